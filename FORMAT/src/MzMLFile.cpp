#include <calyx/BinaryArrayCodec.h>
#include <calyx/ControlledVocabulary.h>
#include <calyx/File.h>
#include <calyx/MzMLFile.h>
#include <calyx/MzMLReader.h>
#include <calyx/SpectrumAnnotation.h>
#include <calyx/Version.h>

#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Calyx {

void MzMLFile::load(const String& filename, MSExperiment<>& experiment) const
{
  MzMLReader reader;
  reader.setChecksumCheck(true);
  reader.open(filename);
  experiment.clear(true);
  static_cast<ExperimentalSettings&>(experiment) = reader.getExperimentalSettings();
  MSSpectrum<Peak1D> spectrum;
  while (reader.next(spectrum)) experiment.addSpectrum(std::move(spectrum));
  MSChromatogram<ChromatogramPeak> chromatogram;
  while (reader.nextChromatogram(chromatogram)) {
    experiment.getChromatograms().push_back(std::move(chromatogram));
  }
}

namespace {

using Codec = Internal::BinaryArrayCodec;

using Vocabulary = ControlledVocabulary;

/// The name the vocabulary gives the term with this accession. Every
/// accession the writer names is in it; the tests write each of them.
std::string_view termName(std::string_view accession)
{
  const auto term = Vocabulary::psiMs().findTerm(accession);
  if (!term) {
    throw Exception::InvalidValue(CALYX_HERE, "internal error: the mzML writer names the term " +
                                                  std::string(accession) +
                                                  ", which the vocabulary does not have");
  }
  return term->getName();
}

/// "MS" for "MS:1000040", "UO" for "UO:0000010": the cvRef of an accession.
std::string_view cvOf(std::string_view accession)
{
  return accession.substr(0, accession.find(':'));
}

/// A term that a meta value named after it is written as, with the unit of
/// its value (an accession, empty without unit).
struct Term
{
  std::string_view accession;
  std::string_view unit;
};

constexpr std::array spectrum_terms = {
    Term{"MS:1000285", ""},           // total ion current
    Term{"MS:1000504", "MS:1000040"}, // base peak m/z
    Term{"MS:1000505", "MS:1000131"}, // base peak intensity, in detector counts
    Term{"MS:1000528", "MS:1000040"}, // lowest observed m/z
    Term{"MS:1000527", "MS:1000040"}, // highest observed m/z
    Term{"MS:1000796", ""},           // spectrum title
};
constexpr std::array scan_terms = {
    Term{"MS:1000512", ""}, // filter string
};
constexpr std::array activation_terms = {
    Term{"MS:1000045", "UO:0000266"}, // collision energy in electronvolt
};

template <std::size_t N>
const Term* findTerm(const std::array<Term, N>& terms, std::string_view name)
{
  for (const Term& term : terms) {
    if (termName(term.accession) == name) return &term;
  }
  return nullptr;
}

/// The term an activation method named `name` (as the reader keeps it) is
/// written as: a current term without value that is a dissociation method
/// (MS:1000044) or a precursor activation attribute (MS:1000510), as
/// `<activation>` takes them; or nothing, for a userParam.
std::optional<Vocabulary::Term> activationTerm(std::string_view name)
{
  const auto term = Vocabulary::psiMs().findTermByName(name);
  if (!term || term->isObsolete() || !term->getValueTypes().empty()) return std::nullopt;
  if (!Vocabulary::psiMs().isA(term->getAccession(), "MS:1000044") &&
      !Vocabulary::psiMs().isA(term->getAccession(), "MS:1000510")) {
    return std::nullopt;
  }
  return term;
}

/// The unit named `unit` (its name, as the reader keeps it, or its
/// accession), or nothing when the vocabulary has no such unit.
std::optional<Vocabulary::Term> unitTerm(std::string_view unit)
{
  auto term = Vocabulary::psiMs().findTermByName(unit);
  if (!term) term = Vocabulary::psiMs().findTerm(unit);
  if (!term || !Vocabulary::psiMs().isA(term->getAccession(), "UO:0000000")) return std::nullopt;
  return term;
}

/// The array term of a binaryDataArray: its accession, the value of its
/// cvParam, its unit (an accession, or empty), and whether the unit is the
/// array's meta value "unit" (then not written again as a userParam).
struct ArrayTerm
{
  std::string_view accession;
  std::string value;
  std::string_view unit;
  bool unit_from_meta = false;
};

/// Whether an array has the name of one that a peak annotation is written
/// as (which it then gives way to).
bool isAnnotationArray(const MetaInfoDescription& array)
{
  return array.getName() == ANNOTATION_ARRAY_NAME ||
         array.getName() == massErrorArrayName(MassTolerance::PPM) ||
         array.getName() == massErrorArrayName(MassTolerance::Da);
}

/// How a further data array is written: as the binary data array term its
/// name names, when the vocabulary has one that is current and not among
/// `taken` (the arrays written from the peaks), else as a non-standard
/// data array with its name as the value. A meta value "unit" naming a unit
/// of the vocabulary (by name or accession) becomes the array's unit.
ArrayTerm arrayTermOf(const MetaInfoDescription& array,
                      std::initializer_list<std::string_view> taken)
{
  ArrayTerm result{"MS:1000786", array.getName(), "", false};
  const auto term = Vocabulary::psiMs().findTermByName(array.getName());
  if (term && !term->isObsolete() && Vocabulary::psiMs().isA(term->getAccession(), "MS:1000513") &&
      term->getAccession() != "MS:1000786" &&
      std::find(taken.begin(), taken.end(), term->getAccession()) == taken.end()) {
    result.accession = term->getAccession();
    result.value.clear();
  }
  const DataValue& unit = array.getMetaValue("unit");
  if (unit.valueType() == DataValue::Type::String) {
    if (const auto unit_term = unitTerm(unit.toText())) {
      result.unit = unit_term->getAccession();
      result.unit_from_meta = true;
    }
  }
  return result;
}

/// The meta value that records the binary data type an array was read
/// with ("64-bit float"): on a further array itself, and on a spectrum or
/// chromatogram for its own arrays as "<array name>: binary data type".
constexpr std::string_view data_type_key = "binary data type";

std::string_view dataTypeTerm(Codec::Precision precision)
{
  switch (precision) {
  case Codec::Precision::Float64: return "MS:1000523"; // 64-bit float
  case Codec::Precision::Int32: return "MS:1000519";   // 32-bit integer
  case Codec::Precision::Int64: return "MS:1000522";   // 64-bit integer
  case Codec::Precision::Float32: break;
  }
  return "MS:1000521"; // 32-bit float
}

/// The precision an array is written in: the binary data type recorded
/// when it was read (the meta value `recorded`, e.g. "64-bit float") where
/// its values fit it, else `usual`; and 64-bit floats where a value would
/// not survive 32 bits (a float or integer type whose values do not fit).
Codec::Precision precisionOf(const DataValue& recorded, const std::vector<double>& values,
                             Codec::Precision usual)
{
  const auto fits = [&values](Codec::Precision precision) {
    return std::all_of(values.begin(), values.end(), [precision](double v) {
      switch (precision) {
      case Codec::Precision::Float32:
        return !std::isfinite(v) || (std::fabs(v) <= std::numeric_limits<float>::max() &&
                                     static_cast<double>(static_cast<float>(v)) == v);
      case Codec::Precision::Int32:
        return v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v);
      case Codec::Precision::Int64:
        return v >= -9223372036854775808.0 && v < 9223372036854775808.0 && v == std::trunc(v);
      case Codec::Precision::Float64: break;
      }
      return true;
    });
  };
  Codec::Precision precision = usual;
  if (recorded.valueType() == DataValue::Type::String) {
    const std::string text = recorded.toText();
    for (const Codec::Precision candidate : {Codec::Precision::Float32, Codec::Precision::Float64,
                                             Codec::Precision::Int32, Codec::Precision::Int64}) {
      if (text == termName(dataTypeTerm(candidate))) precision = candidate;
    }
  }
  if (!fits(precision)) precision = fits(usual) ? usual : Codec::Precision::Float64;
  return precision;
}

/// "intensity array: binary data type": the meta value of a spectrum or
/// chromatogram that records the data type of its own array `name`.
std::string dataTypeKey(std::string_view name)
{
  return std::string(name) + ": " + std::string(data_type_key);
}

/// The spectrum type term that the meta value "spectrum type" names, if it
/// names a current one.
std::optional<Vocabulary::Term> spectrumTypeOf(const MetaInfoInterface& spectrum)
{
  const DataValue& name = spectrum.getMetaValue("spectrum type");
  if (name.valueType() != DataValue::Type::String) return std::nullopt;
  const auto term = Vocabulary::psiMs().findTermByName(name.toText());
  if (!term || term->isObsolete() || !Vocabulary::psiMs().isA(term->getAccession(), "MS:1000559")) {
    return std::nullopt;
  }
  return term;
}

class Writer
{
public:
  std::string out;

  /// Text that no XML document can hold (a control character), found by
  /// `escaped`; the writer turns it into an `Exception::InvalidValue` naming
  /// the element, which is then left out whole.
  struct NotXmlText
  {
    std::string text;
  };

  /// Appends `text` escaped for an attribute value. Text in Calyx is UTF-8;
  /// text that is not (a file name, or a string set by a program) is written
  /// as Latin-1, as the MGF reader reads it, so that the file stays UTF-8.
  void escaped(std::string_view text)
  {
    if (String::findNonXmlCharacter(text) != std::string_view::npos) {
      const String utf8 = String::fromUtf8OrLatin1(text);
      if (String::findNonXmlCharacter(utf8) != std::string_view::npos) throw NotXmlText{utf8};
      escapedXmlText(utf8);
      return;
    }
    escapedXmlText(text);
  }

  void escapedXmlText(std::string_view text)
  {
    for (const char c : text) {
      switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c;
      }
    }
  }

  void number(double value)
  {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
  }

  void number(std::uint64_t value) { out += std::to_string(value); }

  void indent(int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

  /// Writes a cvParam of the term `accession`, named as the vocabulary
  /// names it, with the unit `unit` (an accession) unless that is empty.
  void cv(int level, std::string_view accession, std::string_view value = "",
          std::string_view unit = "")
  {
    indent(level);
    out += "<cvParam cvRef=\"";
    out += cvOf(accession);
    out += "\" accession=\"";
    out += accession;
    out += "\" name=\"";
    escaped(termName(accession));
    out += "\" value=\"";
    escaped(value);
    out += '"';
    if (!unit.empty()) {
      out += " unitCvRef=\"";
      out += cvOf(unit);
      out += "\" unitAccession=\"";
      out += unit;
      out += "\" unitName=\"";
      escaped(termName(unit));
      out += '"';
    }
    out += "/>\n";
  }

  void cvNumber(int level, std::string_view accession, double value, std::string_view unit = "")
  {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    cv(level, accession, std::string_view(buffer.data(), result.ptr - buffer.data()), unit);
  }

  void metaAsCv(int level, const Term& term, const DataValue& value)
  {
    if (value.valueType() == DataValue::Type::Double || value.valueType() == DataValue::Type::Int) {
      cvNumber(level, term.accession, value.toDouble(), term.unit);
    } else {
      cv(level, term.accession, value.toText(), term.unit);
    }
  }

  void user(int level, std::string_view name, const DataValue& value)
  {
    indent(level);
    out += "<userParam name=\"";
    escaped(name);
    out += "\" value=\"";
    const bool numeric =
        value.valueType() == DataValue::Type::Double || value.valueType() == DataValue::Type::Int;
    if (value.valueType() == DataValue::Type::Double) {
      number(value.toDouble());
    } else {
      escaped(value.toText());
    }
    out += "\" type=\"";
    out += value.valueType() == DataValue::Type::Int ? "xsd:long"
           : numeric                                 ? "xsd:double"
                                                     : "xsd:string";
    out += "\"/>\n";
  }

  void binary(int level, Codec& codec, const std::vector<double>& values,
              const Codec::Encoding& encoding, const ArrayTerm& term,
              const MetaInfoInterface* meta = nullptr)
  {
    encoded.clear();
    codec.encode(values.data(), values.size(), encoding, encoded);
    arrayElement(level, dataTypeTerm(encoding.precision), encoding.compression, term, meta);
  }

  /// Writes a <binaryDataArray> around the text in `encoded`: its data type,
  /// compression and array terms, then the meta values as userParams.
  void arrayElement(int level, std::string_view type, Codec::Compression compression,
                    const ArrayTerm& term, const MetaInfoInterface* meta)
  {
    indent(level);
    out += "<binaryDataArray encodedLength=\"";
    number(static_cast<std::uint64_t>(encoded.size()));
    out += "\">\n";
    cv(level + 1, type);
    cv(level + 1, compression == Codec::Compression::Zlib ? "MS:1000574" : "MS:1000576");
    cv(level + 1, term.accession, term.value, term.unit);
    if (meta != nullptr) {
      for (const String& key : meta->getKeys()) {
        if (term.unit_from_meta && key == "unit") continue;
        if (key == data_type_key) continue; // written as the data type term
        user(level + 1, key, meta->getMetaValue(key));
      }
    }
    indent(level + 1);
    out += "<binary>";
    out += encoded;
    out += "</binary>\n";
    indent(level);
    out += "</binaryDataArray>\n";
  }

  /// Writes `count` strings (the first of `values`, empty ones after
  /// them) as null-terminated strings, each one's bytes and a NUL.
  void strings(int level, Codec& codec, const Internal::DataArray<String>& values,
               std::size_t count, Codec::Compression compression, const ArrayTerm& term)
  {
    bytes.clear();
    for (std::size_t i = 0; i < count; ++i) {
      if (i < values.size()) bytes += values[i];
      bytes += '\0';
    }
    encoded.clear();
    codec.encodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      compression, encoded);
    arrayElement(level, "MS:1001479", compression, term, &values);
  }

  void precursor(int level, const Precursor& precursor, bool with_selected_ion)
  {
    indent(level);
    out += "<precursor";
    if (precursor.metaValueExists("spectrumRef")) {
      out += " spectrumRef=\"";
      escaped(precursor.getMetaValue("spectrumRef").toText());
      out += '"';
    }
    out += ">\n";
    constexpr std::string_view mz_unit = "MS:1000040";
    indent(level + 1);
    out += "<isolationWindow>\n";
    const double target =
        precursor.getMetaValue("isolation window target m/z", precursor.getMZ()).toDouble();
    cvNumber(level + 2, "MS:1000827", target, mz_unit);
    cvNumber(level + 2, "MS:1000828", precursor.getIsolationWindowLowerOffset(), mz_unit);
    cvNumber(level + 2, "MS:1000829", precursor.getIsolationWindowUpperOffset(), mz_unit);
    indent(level + 1);
    out += "</isolationWindow>\n";
    if (with_selected_ion) {
      indent(level + 1);
      out += "<selectedIonList count=\"1\">\n";
      indent(level + 2);
      out += "<selectedIon>\n";
      cvNumber(level + 3, "MS:1000744", precursor.getMZ(), mz_unit);
      if (precursor.getCharge() != 0) {
        cv(level + 3, "MS:1000041", std::to_string(precursor.getCharge()));
      }
      if (precursor.getIntensity() != 0.0) {
        cvNumber(level + 3, "MS:1000042", precursor.getIntensity(), "MS:1000131");
      }
      indent(level + 2);
      out += "</selectedIon>\n";
      indent(level + 1);
      out += "</selectedIonList>\n";
    }
    indent(level + 1);
    out += "<activation>\n";
    std::vector<std::pair<String, DataValue>> users;
    for (const String& key : precursor.getKeys()) {
      const DataValue& value = precursor.getMetaValue(key);
      if (key == "spectrumRef" || key == "isolation window target m/z") continue;
      if (key == "activation method") {
        std::vector<String> methods;
        if (value.valueType() == DataValue::Type::StringList) {
          methods = value.toStringList();
        } else {
          methods.push_back(value.toText());
        }
        for (const String& method : methods) {
          if (const auto term = activationTerm(method)) {
            cv(level + 2, term->getAccession());
          } else {
            users.emplace_back(key, DataValue(method));
          }
        }
      } else if (const Term* term = findTerm(activation_terms, key)) {
        metaAsCv(level + 2, *term, value);
      } else {
        users.emplace_back(key, value);
      }
    }
    for (const auto& [key, value] : users) user(level + 2, key, value);
    indent(level + 1);
    out += "</activation>\n";
    indent(level);
    out += "</precursor>\n";
  }

  std::string encoded;
  std::string bytes; // the null-terminated strings of a string array
};

std::string hex(const std::array<std::uint8_t, SHA1_DIGEST_SIZE>& digest)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string result;
  for (const std::uint8_t byte : digest) {
    result += digits[byte >> 4U];
    result += digits[byte & 15U];
  }
  return result;
}

constexpr std::string_view mz_unit = "MS:1000040";
constexpr std::string_view counts_unit = "MS:1000131"; // number of detector counts
constexpr std::string_view second_unit = "UO:0000010";
/// The chromatogram type terms, in the order of ChromatogramSettings' types.
constexpr std::array<std::string_view, 9> chromatogram_types = {
    "MS:1000810", // ion current chromatogram
    "MS:1000235", // total ion current chromatogram
    "MS:1000627", // selected ion current chromatogram
    "MS:1000628", // basepeak chromatogram
    "MS:1001472", // selected ion monitoring chromatogram
    "MS:1001473", // selected reaction monitoring chromatogram
    "MS:1000811", // electromagnetic radiation chromatogram
    "MS:1000812", // absorption chromatogram
    "MS:1000813", // emission chromatogram
};

// Room kept for what is only known at the end: the file content terms and
// the list counts, filled in (padded with spaces) before the checksum.
constexpr std::size_t content_room = 240;
constexpr std::size_t count_room = 32;

} // namespace

struct MzMLWriter::Impl
{
  String filename;
  std::optional<File::AtomicFile> file;
  std::optional<Contents> contents; // announced up front: a single pass
  Writer w;
  Codec codec;
  std::vector<double> values;
  std::uint64_t flushed = 0; // bytes written to the file so far
  sha1_ctx sha{};
  std::vector<std::pair<std::string, std::uint64_t>> spectrum_offsets;
  std::vector<std::pair<std::string, std::uint64_t>> chromatogram_offsets;
  // The ids written so far with their indices: mzML holds each id once.
  std::unordered_map<std::string, std::size_t> spectrum_ids;
  std::unordered_map<std::string, std::size_t> chromatogram_ids;
  bool ms1 = false;
  bool msn = false;
  std::uint64_t content_at = 0;
  std::uint64_t spectrum_count_at = 0;
  std::uint64_t chromatogram_count_at = 0;
  enum class State { Spectra, SpectrumList, Chromatograms, ChromatogramList, Closed };
  State state = State::Closed;

  ~Impl() { abandon(); }
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  [[noreturn]] void fail(const std::string& reason, int error)
  {
    abandon();
    throw Exception::UnableToCreateFile(CALYX_HERE, filename,
                                        error != 0 ? reason + ": " + std::strerror(error) : reason);
  }

  void abandon()
  {
    file.reset();
    state = State::Closed;
  }

  /// Runs a step on the file; when it fails, the writer is closed with
  /// nothing left behind.
  template <typename Step>
  auto onFile(Step step)
  {
    try {
      return step(*file);
    } catch (...) {
      abandon();
      throw;
    }
  }

  void writeAll(std::string_view text)
  {
    onFile([text](File::AtomicFile& out) { out.write(text); });
  }

  /// Moves the text formatted so far to the file (and the checksum).
  void flush()
  {
    if (contents) {
      sha1_update(&sha, w.out.size(), reinterpret_cast<const std::uint8_t*>(w.out.data()));
    }
    writeAll(w.out);
    flushed += w.out.size();
    w.out.clear();
  }

  std::uint64_t position() const { return flushed + w.out.size(); }

  /// How the `values` of a spectrum's or chromatogram's own array `name`
  /// are written: zlib-compressed, in the precision `precisionOf` gives for
  /// its recorded binary data type (the meta value "<name>: binary data
  /// type" of `owner`).
  Codec::Encoding ownEncoding(const MetaInfoInterface& owner, std::string_view name,
                              Codec::Precision usual) const
  {
    return {precisionOf(owner.getMetaValue(dataTypeKey(name)), values, usual),
            Codec::Compression::Zlib, Codec::Numpress::None};
  }

  /// How the `values` of a further array are written (its meta value
  /// "binary data type").
  Codec::Encoding encodingOf(const MetaInfoInterface& array, Codec::Precision usual) const
  {
    return {precisionOf(array.getMetaValue(std::string(data_type_key)), values, usual),
            Codec::Compression::Zlib, Codec::Numpress::None};
  }

  /// Appends one element (`what`, e.g. "spectrum 3") by `append`: when it
  /// throws, the text not yet written and the lists are as before, so that a
  /// refused element leaves the file as it was.
  template <typename Append>
  void element(const std::string& what, Append append)
  {
    const std::size_t text_size = w.out.size();
    const std::size_t spectra = spectrum_offsets.size();
    const std::size_t chromatograms = chromatogram_offsets.size();
    const bool had_ms1 = ms1;
    const bool had_msn = msn;
    const auto undo = [&] {
      w.out.resize(text_size);
      spectrum_offsets.resize(spectra);
      chromatogram_offsets.resize(chromatograms);
      ms1 = had_ms1;
      msn = had_msn;
    };
    try {
      append();
    } catch (const Writer::NotXmlText& bad) {
      undo();
      throw Exception::InvalidValue(CALYX_HERE,
                                    filename + ": " + what + ": mzML cannot hold " +
                                        String::quoted(String::printableText(bad.text)) +
                                        ", which holds a control character");
    } catch (...) {
      undo();
      throw;
    }
  }

  /// Writes `text` over the room kept at `at`, padded with spaces.
  void patch(std::uint64_t at, std::string text, std::size_t room)
  {
    if (text.size() > room) fail("internal error: no room for " + text, 0);
    text.resize(room, ' ');
    onFile([at, &text](File::AtomicFile& out) { out.writeAt(at, text); });
  }

  /// Opens a spectrum or chromatogram list: with its count when the
  /// contents were announced, else with room for it, kept at `count_at`.
  void openList(const char* name, std::size_t count, std::uint64_t& count_at)
  {
    std::string& out = w.out;
    out.append("      <").append(name).append(" ");
    if (contents) {
      out.append("count=\"").append(std::to_string(count)).append("\"");
    } else {
      count_at = position();
      out.append(count_room, ' ');
    }
    out += " defaultDataProcessingRef=\"calyx_processing\">\n";
  }

  std::string contentTerms(bool with_ms1, bool with_msn)
  {
    Writer terms;
    if (with_ms1) terms.cv(4, "MS:1000579"); // MS1 spectrum
    if (with_msn) terms.cv(4, "MS:1000580"); // MSn spectrum
    return std::move(terms.out);
  }

  /// Refuses a spectrum or chromatogram whose id one written before has.
  void checkUnique(const char* kind, const std::unordered_map<std::string, std::size_t>& ids,
                   const std::string& id, std::size_t index) const
  {
    const auto known = ids.find(id);
    if (known == ids.end()) return;
    throw Exception::InvalidValue(CALYX_HERE, filename + ": " + kind + " " + std::to_string(index) +
                                                  " (id \"" + id + "\"): " + kind + " " +
                                                  std::to_string(known->second) +
                                                  " has that id; mzML holds each id once");
  }

  /// Refuses string data arrays that null-terminated strings cannot hold.
  /// Called before a byte of their spectrum or chromatogram (`what`, with
  /// `points` peaks or points, named `points_name`) is written: a refused
  /// one leaves the file as it was.
  template <typename StringArrays>
  void checkStrings(const std::string& what, const StringArrays& arrays, std::size_t points,
                    const char* points_name) const
  {
    for (const auto& array : arrays) {
      const auto where = [&] {
        return filename + ": " + what + ", string data array \"" + array.getName() + "\": ";
      };
      if (array.size() > points) {
        throw Exception::InvalidValue(CALYX_HERE, where() + std::to_string(array.size()) +
                                                      " strings for " + std::to_string(points) +
                                                      " " + points_name);
      }
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (array[i].find('\0') != std::string::npos) {
          throw Exception::InvalidValue(CALYX_HERE, where() + "string " + std::to_string(i) +
                                                        " holds a NUL byte, which a "
                                                        "null-terminated string cannot");
        }
      }
    }
  }

  /// A spectrum's peak annotation as the two arrays written for it.
  using AnnotationArrays =
      std::pair<MSSpectrum<Peak1D>::StringDataArray, MSSpectrum<Peak1D>::FloatDataArray>;

  /// Writes the data arrays beyond the peaks' or points': each numeric one
  /// padded with zeros to `points` values, each string one with empty
  /// strings. `taken` are the array terms already written. With
  /// `annotation`, its error array follows the float arrays and its text
  /// array the string arrays, in place of the container's own arrays of
  /// those names.
  template <typename Container>
  void furtherArrays(const Container& container, std::size_t points,
                     std::initializer_list<std::string_view> taken,
                     const AnnotationArrays* annotation = nullptr);

  void header(const String& start_time_stamp);
  void spectrum(const MSSpectrum<Peak1D>& spectrum);
  void chromatogram(const MSChromatogram<ChromatogramPeak>& chromatogram);
  void finish();
  std::string checksumOfFile();
};

void MzMLWriter::Impl::header(const String& start_time_stamp)
{
  std::string& out = w.out;
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml "
         "http://psidev.info/files/ms/mzML/xsd/mzML1.1.2_idx.xsd\">\n"
         "  <mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n"
         "    <cvList count=\"2\">\n"
         "      <cv id=\"MS\" fullName=\"Proteomics Standards Initiative Mass Spectrometry "
         "Ontology\" URI=\"https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/"
         "psi-ms.obo\"/>\n"
         "      <cv id=\"UO\" fullName=\"Unit Ontology\" "
         "URI=\"http://ontologies.berkeleybop.org/uo.obo\"/>\n"
         "    </cvList>\n"
         "    <fileDescription>\n"
         "      <fileContent>\n";
  if (contents) {
    out += contentTerms(contents->ms1, contents->msn);
  } else {
    content_at = position();
    out.append(content_room, ' ');
    out += '\n';
  }
  out += "      </fileContent>\n"
         "    </fileDescription>\n"
         "    <softwareList count=\"1\">\n"
         "      <software id=\"calyx\" version=\"";
  out += VERSION_STRING;
  out += "\">\n";
  w.cv(4, "MS:1000799", "Calyx"); // custom unreleased software tool
  out += "      </software>\n"
         "    </softwareList>\n"
         "    <instrumentConfigurationList count=\"1\">\n"
         "      <instrumentConfiguration id=\"IC\">\n";
  w.cv(4, "MS:1000031"); // instrument model
  out += "      </instrumentConfiguration>\n"
         "    </instrumentConfigurationList>\n"
         "    <dataProcessingList count=\"1\">\n"
         "      <dataProcessing id=\"calyx_processing\">\n"
         "        <processingMethod order=\"0\" softwareRef=\"calyx\">\n";
  w.cv(5, "MS:1000544"); // Conversion to mzML
  out += "        </processingMethod>\n"
         "      </dataProcessing>\n"
         "    </dataProcessingList>\n"
         "    <run id=\"run\" defaultInstrumentConfigurationRef=\"IC\"";
  if (!start_time_stamp.empty()) {
    out += " startTimeStamp=\"";
    w.escaped(start_time_stamp);
    out += '"';
  }
  out += ">\n";
}

void MzMLWriter::Impl::spectrum(const MSSpectrum<Peak1D>& spectrum)
{
  std::string& out = w.out;
  const std::size_t index = spectrum_offsets.size();
  const std::string id = spectrum.getNativeID().empty() ? "index=" + std::to_string(index)
                                                        : std::string(spectrum.getNativeID());
  checkUnique("spectrum", spectrum_ids, id, index);
  checkStrings("spectrum " + std::to_string(index) + " (id \"" + id + "\")",
               spectrum.getStringDataArrays(), spectrum.size(), "peaks");
  // The peak annotation is written as its mzPAF texts and errors.
  std::optional<AnnotationArrays> annotation;
  if (const auto& peak_annotation = spectrum.getPeakAnnotation()) {
    try {
      annotation = Internal::annotationDataArrays(spectrum, *peak_annotation);
    } catch (const Exception::InvalidValue& e) {
      throw Exception::InvalidValue(CALYX_HERE, filename + ": spectrum " + std::to_string(index) +
                                                    " (id \"" + id + "\"): " + e.getMessage());
    }
    checkStrings("spectrum " + std::to_string(index) + " (id \"" + id + "\")",
                 std::vector<MSSpectrum<Peak1D>::StringDataArray>(1, annotation->first),
                 spectrum.size(), "peaks");
  }
  // Values that cannot be physical are refused rather than written as
  // "nan" (docs/physical_values.md); -1 is the retention time not known.
  const auto checkPhysical = [&](double value, const char* what) {
    if (std::isfinite(value) && value >= 0.0) return;
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    throw Exception::InvalidValue(CALYX_HERE, filename + ": spectrum " + std::to_string(index) +
                                                  " (id \"" + id + "\"): the " + what + " " +
                                                  std::string(text.data(), written.ptr) +
                                                  " cannot be written (only finite values, "
                                                  "not negative)");
  };
  if (spectrum.getRetentionTime() != -1.0) {
    checkPhysical(spectrum.getRetentionTime(), "retention time");
  }
  for (const Precursor& precursor : spectrum.getPrecursors()) {
    checkPhysical(precursor.getMZ(), "precursor m/z");
    checkPhysical(precursor.getIntensity(), "precursor intensity");
  }
  // A spectrum list holds at least one spectrum: it starts with the first.
  if (index == 0) openList("spectrumList", contents ? contents->spectra : 0, spectrum_count_at);
  (spectrum.getMsLevel() == 1 ? ms1 : msn) = true;
  w.indent(4);
  spectrum_offsets.emplace_back(id, position());
  out += "<spectrum index=\"" + std::to_string(index) + "\" id=\"";
  w.escaped(id);
  out += "\" defaultArrayLength=\"" + std::to_string(spectrum.size()) + "\">\n";
  w.cv(5, "MS:1000511", std::to_string(spectrum.getMsLevel())); // ms level
  // The spectrum type: one named by the meta value "spectrum type" (SRM
  // spectrum, ...), else MS1 or MSn spectrum.
  const auto type = spectrumTypeOf(spectrum);
  w.cv(5, type ? type->getAccession() : spectrum.getMsLevel() == 1 ? "MS:1000579" : "MS:1000580");
  if (spectrum.getType() == SpectrumSettings::SpectrumType::Centroid) {
    w.cv(5, "MS:1000127"); // centroid spectrum
  } else if (spectrum.getType() == SpectrumSettings::SpectrumType::Profile) {
    w.cv(5, "MS:1000128"); // profile spectrum
  }
  std::vector<std::pair<String, DataValue>> users;
  std::vector<std::pair<const Term*, DataValue>> scan_params;
  for (const String& key : spectrum.getKeys()) {
    const DataValue& value = spectrum.getMetaValue(key);
    if (key == dataTypeKey("m/z array") || key == dataTypeKey("intensity array")) continue;
    if (key == "spectrum type" && type) continue;
    if (key == "polarity" && value.toText() == "positive") {
      w.cv(5, "MS:1000130"); // positive scan
    } else if (key == "polarity" && value.toText() == "negative") {
      w.cv(5, "MS:1000129"); // negative scan
    } else if (const Term* term = findTerm(spectrum_terms, key)) {
      w.metaAsCv(5, *term, value);
    } else if (const Term* scan_term = findTerm(scan_terms, key)) {
      scan_params.emplace_back(scan_term, value);
    } else {
      users.emplace_back(key, value);
    }
  }
  for (const auto& [key, value] : users) w.user(5, key, value);
  out += "          <scanList count=\"1\">\n";
  w.cv(6, "MS:1000795"); // no combination
  out += "            <scan>\n";
  if (spectrum.getRetentionTime() != -1.0) {
    w.cvNumber(7, "MS:1000016", spectrum.getRetentionTime(), second_unit); // scan start time
  }
  for (const auto& [term, value] : scan_params) w.metaAsCv(7, *term, value);
  out += "            </scan>\n"
         "          </scanList>\n";
  if (!spectrum.getPrecursors().empty()) {
    out += "          <precursorList count=\"" + std::to_string(spectrum.getPrecursors().size()) +
           "\">\n";
    for (const Precursor& precursor : spectrum.getPrecursors()) w.precursor(6, precursor, true);
    out += "          </precursorList>\n";
  }
  std::size_t arrays = 2 + spectrum.getIntegerDataArrays().size();
  for (const auto& array : spectrum.getFloatDataArrays()) {
    if (!annotation || !isAnnotationArray(array)) ++arrays;
  }
  for (const auto& array : spectrum.getStringDataArrays()) {
    if (!annotation || !isAnnotationArray(array)) ++arrays;
  }
  if (annotation) arrays += 2;
  out += "          <binaryDataArrayList count=\"" + std::to_string(arrays) + "\">\n";
  values.resize(spectrum.size());
  for (std::size_t i = 0; i < spectrum.size(); ++i) values[i] = spectrum[i].getMZ();
  w.binary(6, codec, values, ownEncoding(spectrum, "m/z array", Codec::Precision::Float64),
           {"MS:1000514", "", mz_unit});
  for (std::size_t i = 0; i < spectrum.size(); ++i) values[i] = spectrum[i].getIntensity();
  w.binary(6, codec, values, ownEncoding(spectrum, "intensity array", Codec::Precision::Float32),
           {"MS:1000515", "", counts_unit});
  furtherArrays(spectrum, spectrum.size(), {"MS:1000514", "MS:1000515"},
                annotation ? &*annotation : nullptr);
  out += "          </binaryDataArrayList>\n"
         "        </spectrum>\n";
}

template <typename Container>
void MzMLWriter::Impl::furtherArrays(const Container& container, std::size_t points,
                                     std::initializer_list<std::string_view> taken,
                                     const AnnotationArrays* annotation)
{
  // Each named by its term where the vocabulary has one.
  const auto writeFloats = [&](const auto& array) {
    values.assign(array.begin(), array.end());
    values.resize(points, 0.0); // defaultArrayLength holds for every array
    w.binary(6, codec, values, encodingOf(array, Codec::Precision::Float32),
             arrayTermOf(array, taken), &array);
  };
  for (const auto& array : container.getFloatDataArrays()) {
    if (!annotation || !isAnnotationArray(array)) writeFloats(array);
  }
  if (annotation) writeFloats(annotation->second);
  for (const auto& array : container.getIntegerDataArrays()) {
    values.assign(array.begin(), array.end());
    values.resize(points, 0.0);
    w.binary(6, codec, values, encodingOf(array, Codec::Precision::Int32),
             arrayTermOf(array, taken), &array);
  }
  for (const auto& array : container.getStringDataArrays()) {
    if (annotation && isAnnotationArray(array)) continue;
    w.strings(6, codec, array, points, Codec::Compression::Zlib, arrayTermOf(array, taken));
  }
  if (annotation) {
    w.strings(6, codec, annotation->first, points, Codec::Compression::Zlib,
              arrayTermOf(annotation->first, taken));
  }
}

void MzMLWriter::Impl::chromatogram(const MSChromatogram<ChromatogramPeak>& chromatogram)
{
  std::string& out = w.out;
  const std::size_t index = chromatogram_offsets.size();
  const std::string id = chromatogram.getNativeID().empty()
                             ? "index=" + std::to_string(index)
                             : std::string(chromatogram.getNativeID());
  checkUnique("chromatogram", chromatogram_ids, id, index);
  checkStrings("chromatogram " + std::to_string(index) + " (id \"" + id + "\")",
               chromatogram.getStringDataArrays(), chromatogram.size(), "points");
  if (state == State::SpectrumList) out += "      </spectrumList>\n";
  if (index == 0) {
    openList("chromatogramList", contents ? contents->chromatograms : 0, chromatogram_count_at);
  }
  w.indent(4);
  chromatogram_offsets.emplace_back(id, position());
  out += "<chromatogram index=\"" + std::to_string(index) + "\" id=\"";
  w.escaped(id);
  out += "\" defaultArrayLength=\"" + std::to_string(chromatogram.size()) + "\">\n";
  const int type = chromatogram.getChromatogramType();
  w.cv(5, chromatogram_types[type >= 0 && type < 9 ? static_cast<std::size_t>(type) : 0]);
  for (const String& key : chromatogram.getKeys()) {
    if (key == dataTypeKey("time array") || key == dataTypeKey("intensity array")) continue;
    w.user(5, key, chromatogram.getMetaValue(key));
  }
  const Precursor& precursor = chromatogram.getPrecursor();
  if (precursor.getMZ() != 0.0 || !precursor.isMetaEmpty()) w.precursor(5, precursor, false);
  const Product& product = chromatogram.getProduct();
  if (product.getMZ() != 0.0) {
    out += "          <product>\n"
           "            <isolationWindow>\n";
    w.cvNumber(7, "MS:1000827", product.getMZ(), mz_unit); // isolation window target m/z
    out += "            </isolationWindow>\n"
           "          </product>\n";
  }
  const std::size_t arrays = 2 + chromatogram.getFloatDataArrays().size() +
                             chromatogram.getIntegerDataArrays().size() +
                             chromatogram.getStringDataArrays().size();
  out += "          <binaryDataArrayList count=\"" + std::to_string(arrays) + "\">\n";
  values.resize(chromatogram.size());
  for (std::size_t i = 0; i < chromatogram.size(); ++i) values[i] = chromatogram[i].getRT();
  w.binary(6, codec, values, ownEncoding(chromatogram, "time array", Codec::Precision::Float64),
           {"MS:1000595", "", second_unit});
  for (std::size_t i = 0; i < chromatogram.size(); ++i) {
    values[i] = chromatogram[i].getIntensity();
  }
  w.binary(6, codec, values,
           ownEncoding(chromatogram, "intensity array", Codec::Precision::Float32),
           {"MS:1000515", "", counts_unit});
  furtherArrays(chromatogram, chromatogram.size(), {"MS:1000595", "MS:1000515"});
  out += "          </binaryDataArrayList>\n"
         "        </chromatogram>\n";
}

std::string MzMLWriter::Impl::checksumOfFile()
{
  // The text up to the checksum, read back once the reserved room is filled.
  sha1_ctx context{};
  sha1_init(&context);
  std::vector<char> chunk(1U << 20U);
  std::uint64_t offset = 0;
  while (offset < flushed) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), flushed - offset));
    const std::size_t got =
        onFile([&](File::AtomicFile& out) { return out.readAt(offset, chunk.data(), want); });
    if (got == 0) fail("cannot read back the written text", EIO);
    sha1_update(&context, static_cast<std::size_t>(got),
                reinterpret_cast<const std::uint8_t*>(chunk.data()));
    offset += static_cast<std::uint64_t>(got);
  }
  std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
  sha1_digest(&context, digest.size(), digest.data());
  return hex(digest);
}

void MzMLWriter::Impl::finish()
{
  if (contents && (contents->spectra != spectrum_offsets.size() ||
                   contents->chromatograms != chromatogram_offsets.size())) {
    const std::string message = "announced " + std::to_string(contents->spectra) + " spectra and " +
                                std::to_string(contents->chromatograms) + " chromatograms, but " +
                                std::to_string(spectrum_offsets.size()) + " and " +
                                std::to_string(chromatogram_offsets.size()) + " were written";
    abandon();
    throw Exception::InvalidValue(CALYX_HERE, filename + ": " + message);
  }
  std::string& out = w.out;
  if (state == State::SpectrumList) out += "      </spectrumList>\n";
  if (state == State::ChromatogramList) out += "      </chromatogramList>\n";
  out += "    </run>\n"
         "  </mzML>\n";
  const std::uint64_t index_offset = position() + 2;
  const std::size_t index_count = 1 + (chromatogram_offsets.empty() ? 0 : 1);
  out += "  <indexList count=\"" + std::to_string(index_count) + "\">\n";
  const auto writeIndex = [this, &out](const char* name, const auto& offsets) {
    out += "    <index name=\"";
    out += name;
    out += "\">\n";
    for (const auto& [id, offset] : offsets) {
      out += "      <offset idRef=\"";
      w.escaped(id);
      out += "\">" + std::to_string(offset) + "</offset>\n";
      if (out.size() > (1U << 20U)) flush();
    }
    out += "    </index>\n";
  };
  writeIndex("spectrum", spectrum_offsets);
  if (!chromatogram_offsets.empty()) writeIndex("chromatogram", chromatogram_offsets);
  out += "  </indexList>\n"
         "  <indexListOffset>" +
         std::to_string(index_offset) +
         "</indexListOffset>\n"
         "  <fileChecksum>";
  flush();
  std::string checksum;
  if (contents) {
    std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
    sha1_digest(&sha, digest.size(), digest.data());
    checksum = hex(digest);
  } else {
    patch(content_at, contentTerms(ms1, msn), content_room);
    if (!spectrum_offsets.empty()) {
      patch(spectrum_count_at, "count=\"" + std::to_string(spectrum_offsets.size()) + "\"",
            count_room);
    }
    if (!chromatogram_offsets.empty()) {
      patch(chromatogram_count_at, "count=\"" + std::to_string(chromatogram_offsets.size()) + "\"",
            count_room);
    }
    checksum = checksumOfFile();
  }
  out += checksum;
  out += "</fileChecksum>\n"
         "</indexedmzML>\n";
  writeAll(out);
  out.clear();
  onFile([](File::AtomicFile& target) { target.commit(); });
  abandon(); // committed: nothing left to remove
}

MzMLWriter::MzMLWriter()
  : impl_(std::make_unique<Impl>())
{}

MzMLWriter::~MzMLWriter() = default;

void MzMLWriter::open(const String& filename, const String& start_time_stamp,
                      const std::optional<Contents>& contents)
{
  impl_ = std::make_unique<Impl>();
  Impl& d = *impl_;
  d.filename = filename;
  d.contents = contents;
  d.file.emplace(filename);
  sha1_init(&d.sha);
  try {
    d.header(start_time_stamp);
  } catch (const Writer::NotXmlText& bad) {
    d.abandon();
    throw Exception::InvalidValue(CALYX_HERE, filename + ": the header: mzML cannot hold " +
                                                  String::quoted(String::printableText(bad.text)) +
                                                  ", which holds a control character");
  }
  d.state = Impl::State::Spectra;
}

void MzMLWriter::write(const MSSpectrum<Peak1D>& spectrum)
{
  Impl& d = *impl_;
  if (d.state != Impl::State::Spectra && d.state != Impl::State::SpectrumList) {
    throw Exception::InvalidValue(CALYX_HERE, d.filename + ": a spectrum after a chromatogram or "
                                                           "outside open() and close()");
  }
  d.element("spectrum " + std::to_string(d.spectrum_offsets.size()), [&] { d.spectrum(spectrum); });
  d.spectrum_ids.emplace(d.spectrum_offsets.back().first, d.spectrum_offsets.size() - 1);
  d.state = Impl::State::SpectrumList;
  if (d.w.out.size() > (1U << 20U)) d.flush();
}

void MzMLWriter::write(const MSChromatogram<ChromatogramPeak>& chromatogram)
{
  Impl& d = *impl_;
  if (d.state == Impl::State::Closed) {
    throw Exception::InvalidValue(CALYX_HERE,
                                  d.filename + ": a chromatogram outside open() and close()");
  }
  d.element("chromatogram " + std::to_string(d.chromatogram_offsets.size()),
            [&] { d.chromatogram(chromatogram); });
  d.chromatogram_ids.emplace(d.chromatogram_offsets.back().first,
                             d.chromatogram_offsets.size() - 1);
  d.state = Impl::State::ChromatogramList;
  if (d.w.out.size() > (1U << 20U)) d.flush();
}

void MzMLWriter::close()
{
  if (impl_->state == Impl::State::Closed) return;
  impl_->finish();
}

Size MzMLWriter::spectraWritten() const
{
  return impl_->spectrum_offsets.size();
}

void MzMLFile::store(const String& filename, const MSExperiment<>& experiment) const
{
  MzMLWriter::Contents contents;
  contents.spectra = experiment.getSpectra().size();
  contents.chromatograms = experiment.getChromatograms().size();
  for (const auto& spectrum : experiment.getSpectra()) {
    (spectrum.getMsLevel() == 1 ? contents.ms1 : contents.msn) = true;
  }
  MzMLWriter writer;
  writer.open(filename, experiment.getDateTime(), contents);
  for (const auto& spectrum : experiment.getSpectra()) writer.write(spectrum);
  for (const auto& chromatogram : experiment.getChromatograms()) writer.write(chromatogram);
  writer.close();
}

} // namespace Calyx
