#include <calyx/BinaryArrayCodec.h>
#include <calyx/File.h>
#include <calyx/MzMLFile.h>
#include <calyx/MzMLReader.h>
#include <calyx/Version.h>

#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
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

/// A term of the vocabulary that a meta value of this name is written as.
struct Term
{
  std::string_view name;
  std::string_view accession;
  std::string_view unit_cv; // "MS" or "UO", empty without unit
  std::string_view unit_accession;
  std::string_view unit_name;
};

constexpr std::array spectrum_terms = {
    Term{"total ion current", "MS:1000285", "", "", ""},
    Term{"base peak m/z", "MS:1000504", "MS", "MS:1000040", "m/z"},
    Term{"base peak intensity", "MS:1000505", "MS", "MS:1000131", "number of counts"},
    Term{"lowest observed m/z", "MS:1000528", "MS", "MS:1000040", "m/z"},
    Term{"highest observed m/z", "MS:1000527", "MS", "MS:1000040", "m/z"},
    Term{"spectrum title", "MS:1000796", "", "", ""},
};
constexpr std::array scan_terms = {
    Term{"filter string", "MS:1000512", "", "", ""},
};
constexpr std::array activation_terms = {
    Term{"collision energy", "MS:1000045", "UO", "UO:0000266", "electronvolt"},
};
constexpr std::array activation_methods = {
    Term{"collision-induced dissociation", "MS:1000133", "", "", ""},
    Term{"beam-type collision-induced dissociation", "MS:1000422", "", "", ""},
    Term{"electron transfer dissociation", "MS:1000598", "", "", ""},
    Term{"electron capture dissociation", "MS:1000250", "", "", ""},
    Term{"higher energy beam-type collision-induced dissociation", "MS:1002481", "", "", ""},
    Term{"infrared multiphoton dissociation", "MS:1000262", "", "", ""},
};

template <std::size_t N>
const Term* findTerm(const std::array<Term, N>& terms, std::string_view name)
{
  for (const Term& term : terms) {
    if (term.name == name) return &term;
  }
  return nullptr;
}

class Writer
{
public:
  std::string out;

  void escaped(std::string_view text)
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

  void cv(int level, std::string_view accession, std::string_view name, std::string_view value = "",
          const Term* unit = nullptr)
  {
    indent(level);
    out += "<cvParam cvRef=\"MS\" accession=\"";
    out += accession;
    out += "\" name=\"";
    escaped(name);
    out += "\" value=\"";
    escaped(value);
    out += '"';
    if (unit != nullptr && !unit->unit_accession.empty()) {
      out += " unitCvRef=\"";
      out += unit->unit_cv;
      out += "\" unitAccession=\"";
      out += unit->unit_accession;
      out += "\" unitName=\"";
      out += unit->unit_name;
      out += '"';
    }
    out += "/>\n";
  }

  void cvNumber(int level, std::string_view accession, std::string_view name, double value,
                const Term* unit = nullptr)
  {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    cv(level, accession, name, std::string_view(buffer.data(), result.ptr - buffer.data()), unit);
  }

  void metaAsCv(int level, const Term& term, const DataValue& value)
  {
    if (value.valueType() == DataValue::Type::Double || value.valueType() == DataValue::Type::Int) {
      cvNumber(level, term.accession, term.name, value.toDouble(), &term);
    } else {
      cv(level, term.accession, term.name, value.toText(), &term);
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
              const Codec::Encoding& encoding, std::string_view array_accession,
              std::string_view array_name, std::string_view array_value, const Term* unit,
              const MetaInfoInterface* meta = nullptr)
  {
    encoded.clear();
    codec.encode(values.data(), values.size(), encoding, encoded);
    const auto [type_accession, type_name] =
        encoding.precision == Codec::Precision::Float64 ? std::pair("MS:1000523", "64-bit float")
        : encoding.precision == Codec::Precision::Int32 ? std::pair("MS:1000519", "32-bit integer")
                                                        : std::pair("MS:1000521", "32-bit float");
    arrayElement(level, type_accession, type_name, encoding.compression, array_accession,
                 array_name, array_value, unit, meta);
  }

  /// Writes a <binaryDataArray> around the text in `encoded`: its data type,
  /// compression and array terms, then the meta values as userParams.
  void arrayElement(int level, std::string_view type_accession, std::string_view type_name,
                    Codec::Compression compression, std::string_view array_accession,
                    std::string_view array_name, std::string_view array_value, const Term* unit,
                    const MetaInfoInterface* meta)
  {
    indent(level);
    out += "<binaryDataArray encodedLength=\"";
    number(static_cast<std::uint64_t>(encoded.size()));
    out += "\">\n";
    cv(level + 1, type_accession, type_name);
    if (compression == Codec::Compression::Zlib) {
      cv(level + 1, "MS:1000574", "zlib compression");
    } else {
      cv(level + 1, "MS:1000576", "no compression");
    }
    cv(level + 1, array_accession, array_name, array_value, unit);
    if (meta != nullptr) {
      for (const String& key : meta->getKeys()) user(level + 1, key, meta->getMetaValue(key));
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
               std::size_t count, Codec::Compression compression)
  {
    bytes.clear();
    for (std::size_t i = 0; i < count; ++i) {
      if (i < values.size()) bytes += values[i];
      bytes += '\0';
    }
    encoded.clear();
    codec.encodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      compression, encoded);
    arrayElement(level, "MS:1001479", "null-terminated ASCII string", compression, "MS:1000786",
                 "non-standard data array", values.getName(), nullptr, &values);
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
    static constexpr Term mz_unit{"", "", "MS", "MS:1000040", "m/z"};
    indent(level + 1);
    out += "<isolationWindow>\n";
    const double target =
        precursor.getMetaValue("isolation window target m/z", precursor.getMZ()).toDouble();
    cvNumber(level + 2, "MS:1000827", "isolation window target m/z", target, &mz_unit);
    cvNumber(level + 2, "MS:1000828", "isolation window lower offset",
             precursor.getIsolationWindowLowerOffset(), &mz_unit);
    cvNumber(level + 2, "MS:1000829", "isolation window upper offset",
             precursor.getIsolationWindowUpperOffset(), &mz_unit);
    indent(level + 1);
    out += "</isolationWindow>\n";
    if (with_selected_ion) {
      indent(level + 1);
      out += "<selectedIonList count=\"1\">\n";
      indent(level + 2);
      out += "<selectedIon>\n";
      cvNumber(level + 3, "MS:1000744", "selected ion m/z", precursor.getMZ(), &mz_unit);
      if (precursor.getCharge() != 0) {
        cv(level + 3, "MS:1000041", "charge state", std::to_string(precursor.getCharge()));
      }
      if (precursor.getIntensity() != 0.0) {
        static constexpr Term counts{"", "", "MS", "MS:1000131", "number of counts"};
        cvNumber(level + 3, "MS:1000042", "peak intensity", precursor.getIntensity(), &counts);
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
          if (const Term* term = findTerm(activation_methods, method)) {
            cv(level + 2, term->accession, term->name);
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

constexpr Term mz_unit{"", "", "MS", "MS:1000040", "m/z"};
constexpr Term counts_unit{"", "", "MS", "MS:1000131", "number of counts"};
constexpr Term second_unit{"", "", "UO", "UO:0000010", "second"};
constexpr Codec::Encoding mz_encoding{Codec::Precision::Float64, Codec::Compression::Zlib,
                                      Codec::Numpress::None};
constexpr Codec::Encoding intensity_encoding{Codec::Precision::Float32, Codec::Compression::Zlib,
                                             Codec::Numpress::None};
constexpr Codec::Encoding integer_encoding{Codec::Precision::Int32, Codec::Compression::Zlib,
                                           Codec::Numpress::None};
constexpr Codec::Encoding time_encoding{Codec::Precision::Float64, Codec::Compression::Zlib,
                                        Codec::Numpress::None};

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> chromatogram_types = {{
    {"MS:1000810", "ion current chromatogram"},
    {"MS:1000235", "total ion current chromatogram"},
    {"MS:1000627", "selected ion current chromatogram"},
    {"MS:1000628", "basepeak chromatogram"},
    {"MS:1001472", "selected ion monitoring chromatogram"},
    {"MS:1001473", "selected reaction monitoring chromatogram"},
    {"MS:1000811", "electromagnetic radiation chromatogram"},
    {"MS:1000812", "absorption chromatogram"},
    {"MS:1000813", "emission chromatogram"},
}};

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
    if (with_ms1) terms.cv(4, "MS:1000579", "MS1 spectrum");
    if (with_msn) terms.cv(4, "MS:1000580", "MSn spectrum");
    return std::move(terms.out);
  }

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
  w.cv(4, "MS:1000799", "custom unreleased software tool", "Calyx");
  out += "      </software>\n"
         "    </softwareList>\n"
         "    <instrumentConfigurationList count=\"1\">\n"
         "      <instrumentConfiguration id=\"IC\">\n";
  w.cv(4, "MS:1000031", "instrument model");
  out += "      </instrumentConfiguration>\n"
         "    </instrumentConfigurationList>\n"
         "    <dataProcessingList count=\"1\">\n"
         "      <dataProcessing id=\"calyx_processing\">\n"
         "        <processingMethod order=\"0\" softwareRef=\"calyx\">\n";
  w.cv(5, "MS:1000544", "Conversion to mzML");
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
  // Checked before a byte of the spectrum is written: a refused spectrum
  // leaves the file as it was.
  for (const auto& array : spectrum.getStringDataArrays()) {
    const auto where = [&] {
      return filename + ": spectrum " + std::to_string(index) + " (id \"" + id +
             "\"), string data array \"" + array.getName() + "\": ";
    };
    if (array.size() > spectrum.size()) {
      throw Exception::InvalidValue(CALYX_HERE, where() + std::to_string(array.size()) +
                                                    " strings for " +
                                                    std::to_string(spectrum.size()) + " peaks");
    }
    for (std::size_t i = 0; i < array.size(); ++i) {
      if (array[i].find('\0') != std::string::npos) {
        throw Exception::InvalidValue(CALYX_HERE, where() + "string " + std::to_string(i) +
                                                      " holds a NUL byte, which a "
                                                      "null-terminated string cannot");
      }
    }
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
  w.cv(5, "MS:1000511", "ms level", std::to_string(spectrum.getMsLevel()));
  if (spectrum.getMsLevel() == 1) {
    w.cv(5, "MS:1000579", "MS1 spectrum");
  } else {
    w.cv(5, "MS:1000580", "MSn spectrum");
  }
  if (spectrum.getType() == SpectrumSettings::SpectrumType::Centroid) {
    w.cv(5, "MS:1000127", "centroid spectrum");
  } else if (spectrum.getType() == SpectrumSettings::SpectrumType::Profile) {
    w.cv(5, "MS:1000128", "profile spectrum");
  }
  std::vector<std::pair<String, DataValue>> users;
  std::vector<std::pair<const Term*, DataValue>> scan_params;
  for (const String& key : spectrum.getKeys()) {
    const DataValue& value = spectrum.getMetaValue(key);
    if (key == "polarity" && value.toText() == "positive") {
      w.cv(5, "MS:1000130", "positive scan");
    } else if (key == "polarity" && value.toText() == "negative") {
      w.cv(5, "MS:1000129", "negative scan");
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
  w.cv(6, "MS:1000795", "no combination");
  out += "            <scan>\n";
  if (spectrum.getRetentionTime() != -1.0) {
    w.cvNumber(7, "MS:1000016", "scan start time", spectrum.getRetentionTime(), &second_unit);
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
  const std::size_t arrays = 2 + spectrum.getFloatDataArrays().size() +
                             spectrum.getIntegerDataArrays().size() +
                             spectrum.getStringDataArrays().size();
  out += "          <binaryDataArrayList count=\"" + std::to_string(arrays) + "\">\n";
  values.resize(spectrum.size());
  for (std::size_t i = 0; i < spectrum.size(); ++i) values[i] = spectrum[i].getMZ();
  w.binary(6, codec, values, mz_encoding, "MS:1000514", "m/z array", "", &mz_unit);
  for (std::size_t i = 0; i < spectrum.size(); ++i) values[i] = spectrum[i].getIntensity();
  w.binary(6, codec, values, intensity_encoding, "MS:1000515", "intensity array", "", &counts_unit);
  for (const auto& array : spectrum.getFloatDataArrays()) {
    values.assign(array.begin(), array.end());
    values.resize(spectrum.size(), 0.0); // defaultArrayLength holds for every array
    w.binary(6, codec, values, intensity_encoding, "MS:1000786", "non-standard data array",
             array.getName(), nullptr, &array);
  }
  for (const auto& array : spectrum.getIntegerDataArrays()) {
    values.assign(array.begin(), array.end());
    values.resize(spectrum.size(), 0.0);
    w.binary(6, codec, values, integer_encoding, "MS:1000786", "non-standard data array",
             array.getName(), nullptr, &array);
  }
  for (const auto& array : spectrum.getStringDataArrays()) {
    w.strings(6, codec, array, spectrum.size(), Codec::Compression::Zlib);
  }
  out += "          </binaryDataArrayList>\n"
         "        </spectrum>\n";
}

void MzMLWriter::Impl::chromatogram(const MSChromatogram<ChromatogramPeak>& chromatogram)
{
  std::string& out = w.out;
  const std::size_t index = chromatogram_offsets.size();
  if (index == 0) {
    openList("chromatogramList", contents ? contents->chromatograms : 0, chromatogram_count_at);
  }
  const std::string id = chromatogram.getNativeID().empty()
                             ? "index=" + std::to_string(index)
                             : std::string(chromatogram.getNativeID());
  w.indent(4);
  chromatogram_offsets.emplace_back(id, position());
  out += "<chromatogram index=\"" + std::to_string(index) + "\" id=\"";
  w.escaped(id);
  out += "\" defaultArrayLength=\"" + std::to_string(chromatogram.size()) + "\">\n";
  const int type = chromatogram.getChromatogramType();
  const auto& [accession, name] =
      chromatogram_types[type >= 0 && type < 9 ? static_cast<std::size_t>(type) : 0];
  w.cv(5, accession, name);
  for (const String& key : chromatogram.getKeys()) w.user(5, key, chromatogram.getMetaValue(key));
  const Precursor& precursor = chromatogram.getPrecursor();
  if (precursor.getMZ() != 0.0 || !precursor.isMetaEmpty()) w.precursor(5, precursor, false);
  const Product& product = chromatogram.getProduct();
  if (product.getMZ() != 0.0) {
    out += "          <product>\n"
           "            <isolationWindow>\n";
    w.cvNumber(7, "MS:1000827", "isolation window target m/z", product.getMZ(), &mz_unit);
    out += "            </isolationWindow>\n"
           "          </product>\n";
  }
  out += "          <binaryDataArrayList count=\"2\">\n";
  values.resize(chromatogram.size());
  for (std::size_t i = 0; i < chromatogram.size(); ++i) values[i] = chromatogram[i].getRT();
  w.binary(6, codec, values, time_encoding, "MS:1000595", "time array", "", &second_unit);
  for (std::size_t i = 0; i < chromatogram.size(); ++i) {
    values[i] = chromatogram[i].getIntensity();
  }
  w.binary(6, codec, values, intensity_encoding, "MS:1000515", "intensity array", "", &counts_unit);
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
  d.header(start_time_stamp);
  d.state = Impl::State::Spectra;
}

void MzMLWriter::write(const MSSpectrum<Peak1D>& spectrum)
{
  Impl& d = *impl_;
  if (d.state != Impl::State::Spectra && d.state != Impl::State::SpectrumList) {
    throw Exception::InvalidValue(CALYX_HERE, d.filename + ": a spectrum after a chromatogram or "
                                                           "outside open() and close()");
  }
  d.spectrum(spectrum);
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
  if (d.state == Impl::State::SpectrumList) d.w.out += "      </spectrumList>\n";
  d.chromatogram(chromatogram);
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
