// The element-to-record mapping of the mzML reader: the XML of one
// <spectrum> or <chromatogram> (parsed by pugixml without its <binary>
// payloads) becomes an MSSpectrum or MSChromatogram, with its binary data
// arrays decoded from the scanner's buffer.
#include "MzMLReaderImpl.h"
#include "TextLines.h"

#include <calyx/ControlledVocabulary.h>
#include <calyx/Exception.h>
#include <calyx/SpectrumAnnotation.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Calyx {

namespace Internal::MzML {

// Reads the whole text or reports false. Blanks around the number are dropped first because
// from_chars does not skip them. The words "inf" and "nan" do parse, so a caller that needs a
// finite number must test for that itself, as physical does. After a false return value may have
// changed: "1.5x" stores 1.5 before the leftover "x" is noticed.
bool parseDouble(std::string_view text, double& value)
{
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // from_chars takes a leading minus but no leading plus, so "+1.5" would be refused without this.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: the error code catches text that is no number or is out of range, the
  // stop position catches trailing characters after a good number.
  return error == std::errc() && stop == text.data() + text.size();
}

// Stricter than parseDouble: for an unsigned type from_chars accepts neither a sign nor blanks, so
// "-1", "+5" and " 5" are all refused, as is a count too large for 64 bits.
bool parseUnsigned(std::string_view text, std::uint64_t& value)
{
  if (text.empty()) return false;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && stop == text.data() + text.size();
}

// The text is built once per element as `where` and handed down through the helpers, which put it
// at the head of their error messages.
std::string context(Kind kind, Size ordinal, std::string_view id)
{
  return std::string(kindName(kind)) + " " + std::to_string(ordinal) + " (id " + quote(id) + ")";
}

// Chooses between a number and text for a meta value. A userParam goes by its declared xsd type, a
// cvParam by the value types of its vocabulary term. A userParam "12" of type xsd:int becomes the
// double 12, while the same text with no type stays a string.
DataValue metaValue(const Term& param)
{
  double number = 0;
  bool numeric = false;
  if (!param.cv) {
    const std::string& type = param.type;
    numeric = type == "xsd:double" || type == "xsd:float" || type == "xsd:int" ||
              type == "xsd:integer" || type == "xsd:long";
  } else if (param.term) {
    using Type = ControlledVocabulary::ValueType;
    const std::vector<Type> types = param.term->getValueTypes();
    // all_of is true for an empty list, so the emptiness test is what keeps a term without
    // declared value types from counting as numeric. A term that allows any non-numeric type also
    // stays text.
    numeric = !types.empty() && std::all_of(types.begin(), types.end(), [](Type type) {
      return type == Type::Int || type == Type::Integer || type == Type::NonNegativeInteger ||
             type == Type::PositiveInteger || type == Type::Float || type == Type::Double ||
             type == Type::Decimal;
    });
  }
  // A value that is declared numeric but does not parse is kept as its text and is not an error
  // here.
  if (numeric && parseDouble(param.value, number)) return DataValue(number);
  return DataValue(param.value);
}

bool isA(const Term& param, std::string_view ancestor)
{
  return param.term && ControlledVocabulary::psiMs().isA(param.accession, ancestor);
}

// Prefers the vocabulary's name for the unit over the one written in the file. With an unknown
// unit accession the file's name is used, and the bare accession if there is no name either.
std::string unitOf(const Term& param)
{
  if (param.unit.empty()) return param.unit_name;
  if (const auto unit = ControlledVocabulary::psiMs().findTerm(param.unit)) {
    return std::string(unit->getName());
  }
  return param.unit_name.empty() ? param.unit : param.unit_name;
}

// True when every value is a whole number within 32 bits. NaN fails the comparisons and so makes
// it false; an empty array gives true. Both limits are exact in a double, so the casts in
// furtherArray that follow a true result are well defined.
bool fitInt32(const std::vector<double>& values)
{
  return std::all_of(values.begin(), values.end(), [](double v) {
    return v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v);
  });
}

// Gives the index of the first value that a float cannot hold, or values.size() when there is
// none, which checkFloatRange tests for.
std::size_t beyondFloatRange(const std::vector<double>& values)
{
  // The plain comparison first: it passes nearly every value (and it alone
  // keeps this loop cheap; see bench_mzml).
  const auto beyond = std::find_if(values.begin(), values.end(), [](double v) {
    // The comparison is negated so that NaN, which fails every comparison, also reaches
    // beyondFloat and is judged there together with the infinities.
    return !(std::fabs(v) <= largest_float) && Internal::beyondFloat(v);
  });
  return static_cast<std::size_t>(beyond - values.begin());
}

} // namespace Internal::MzML

using namespace Internal::MzML;

namespace {

/// The nearest float, as `Internal::narrowToFloat` gives it, by a plain cast
/// where the value is in range (inlined in the loops over arrays; see bench_mzml).
float toFloat(double value)
{
  // Casting a finite double outside the float range is undefined behaviour in C++, hence the test
  // before the cast. NaN fails the comparison and takes the narrowToFloat path too.
  return std::fabs(value) <= largest_float ? static_cast<float>(value)
                                           : Internal::narrowToFloat(value);
}

} // namespace
using Codec = Internal::BinaryArrayCodec;

// Appends the parameters found directly under node to out, in document order, without clearing it.
// A caller that reuses its vector must clear it first; toSpectrum instead relies on the appending
// to gather the terms of several elements in one list. Parameters of nested elements are not
// visited.
void MzMLReader::Impl::collectParams(const pugi::xml_node& node, std::vector<Term>& out,
                                     const std::string& where) const
{
  for (const pugi::xml_node child : node.children()) {
    const std::string_view name = child.name();
    if (name == "cvParam") {
      Term param;
      param.accession = child.attribute("accession").value();
      param.term = ControlledVocabulary::psiMs().findTerm(param.accession);
      // For a known accession the vocabulary's name replaces the one in the file, so meta values
      // and array types get the same name whatever spelling the file uses. For an absent attribute
      // pugixml returns an empty string, never null.
      param.name =
          param.term ? std::string(param.term->getName()) : child.attribute("name").value();
      param.value = child.attribute("value").value();
      param.unit = child.attribute("unitAccession").value();
      param.unit_name = child.attribute("unitName").value();
      out.push_back(std::move(param));
    } else if (name == "userParam") {
      Term param;
      // Marks the parameter as one without an accession, so that metaValue goes by its type
      // attribute and the matching by name in arrayInfos leaves it alone.
      param.cv = false;
      param.name = child.attribute("name").value();
      param.value = child.attribute("value").value();
      param.type = child.attribute("type").value();
      out.push_back(std::move(param));
    } else if (name == "referenceableParamGroupRef") {
      const char* ref = child.attribute("ref").value();
      const auto group = groups.find(std::string_view(ref));
      if (group == groups.end()) {
        // The lines below dereference group, so this code depends on fail not returning. The same
        // holds for the other calls of fail in these functions.
        fail(where + ": unknown referenceableParamGroup " + quote(ref));
      }
      // The group's terms are copied in at the place of the reference, so later code cannot tell
      // them from terms written out in the element.
      out.insert(out.end(), group->second.begin(), group->second.end());
    }
  }
}

namespace {

/// Converts element text in Latin-1 to UTF-8 in place, moving the places of
/// the cut payloads along (the parser would convert into a copy of its own,
/// where they could not be found).
void latin1ToUtf8(std::string& text, std::vector<Payload>& payloads)
{
  const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  const auto count = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), high));
  // Pure ASCII text is the same in both encodings, so neither the text nor the payload places need
  // to change.
  if (count == 0) return;
  std::string converted;
  // Each byte from 0x80 grows to two bytes and the rest stay single, so this is the exact final
  // size.
  converted.reserve(text.size() + count);
  auto payload = payloads.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The payloads must be in ascending order of name_at, since one pass over the text serves them
    // all. The place is taken before the character at i is appended, so a name that follows one
    // accented letter moves on by one byte.
    for (; payload != payloads.end() && payload->name_at == i; ++payload) {
      payload->name_at = converted.size();
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      converted += text[i];
    } else {
      // The upper two bits go into the lead byte and the lower six into the second. For 0xE9 that
      // is 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
      converted += static_cast<char>(0xc0U | (byte >> 6U));
      converted += static_cast<char>(0x80U | (byte & 0x3fU));
    }
  }
  text.swap(converted);
}

} // namespace

// Returns the element as a node of doc. The in-place parse leaves names and values pointing into
// parsed_text, or into the scanner's buffer after the second attempt, so the node can be used only
// until those buffers or doc change. Text checks come before the parse, because the parser
// rewrites the text it reads.
pugi::xml_node MzMLReader::Impl::parseElement(Scanner& scanner, const Found& found, Kind kind,
                                              Size ordinal)
{
  // A copy without the <binary> payloads is parsed in place: the XML parser
  // need not scan the base64 text, which is decoded from the scanner's
  // buffer (the element has been consumed and hashed).
  char* text = scanner.data() + found.begin;
  const std::string_view whole(text, found.size);
  // The start tag is copied because the second parse below overwrites the scanner's buffer, and
  // the message after it still needs the id. If there is no '>', the minimum falls on the last
  // character and the whole text is taken.
  start_tag.assign(whole.substr(0, std::min(whole.find('>'), whole.size() - 1) + 1));
  // The parser would keep an unknown entity as literal text.
  if (const std::size_t bad = undefinedReference(whole); bad != std::string_view::npos) {
    fail(context(kind, ordinal, Scanner::tagId(start_tag, encoding)) + " at byte " +
         std::to_string(found.offset) + ": " + undefinedReferenceMessage(whole, bad, found.offset));
  }
  cutPayloads(whole, parsed_text, payloads);
  // Every text read must be writable again as XML: checked on the text
  // without payloads (base64 is ASCII), and found again in the whole element
  // for its place in the file.
  if (findNonXmlText(parsed_text, encoding) != std::string_view::npos) {
    // The place found in parsed_text would be too low by the length of the payloads cut before it,
    // so the search is repeated on the whole element.
    const std::size_t at = findNonXmlText(whole, encoding);
    fail(context(kind, ordinal, Scanner::tagId(start_tag, encoding)) + " at byte " +
         std::to_string(found.offset) + ": " + nonXmlTextMessage(whole, at, found.offset));
  }
  // This must come after the check above, which reads the text in its original encoding, and
  // before the parse, which is told that the text is UTF-8 and keeps pointers into the string that
  // the conversion swaps out.
  if (encoding == pugi::encoding_latin1) latin1ToUtf8(parsed_text, payloads);
  pugi::xml_parse_result result = doc.load_buffer_inplace(parsed_text.data(), parsed_text.size(),
                                                          pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    // Parsed again whole, so that the message gives the fault's place in the file.
    payloads.clear();
    // If this parse succeeds where the first failed, the cleared payload list makes binaryText
    // take the base64 from the node itself.
    result = doc.load_buffer_inplace(text, found.size, pugi::parse_default, encoding);
  }
  if (!result) {
    // The parser counts from the start of the element, so the element's offset is added: a fault
    // at 25 in an element that starts at byte 1000 is reported at byte 1025.
    fail(context(kind, ordinal, Scanner::tagId(start_tag, encoding)) + " at byte " +
         std::to_string(found.offset) + ": malformed XML at byte " +
         std::to_string(found.offset + static_cast<std::uint64_t>(result.offset)) + ": " +
         result.description());
  }
  return doc.first_child();
}

// Finds the payload that was cut from a <binary> element. In-place parsing leaves the node's name
// as a pointer into parsed_text, and its distance from the start of that text is the name_at
// recorded for the payload. A node without a recorded payload gives its own text, and a missing
// <binary> gives empty text.
std::string_view MzMLReader::Impl::binaryText(const pugi::xml_node& binary) const
{
  const char* name = binary.name();
  // The name may point outside parsed_text, and the built-in < on pointers into different buffers
  // has no specified result. std::less guarantees a consistent order.
  const std::less<const char*> before;
  if (!payloads.empty() && !before(name, parsed_text.data()) &&
      before(name, parsed_text.data() + parsed_text.size())) {
    const auto at = static_cast<std::size_t>(name - parsed_text.data());
    // The binary search needs the payloads in ascending order of name_at, an order that
    // latin1ToUtf8 keeps. lower_bound may stop at a later payload, hence the test for equality
    // after it.
    const auto payload =
        std::lower_bound(payloads.begin(), payloads.end(), at,
                         [](const Payload& p, std::size_t where) { return p.name_at < where; });
    if (payload != payloads.end() && payload->name_at == at) return payload->text;
  }
  return binary.child_value();
}

namespace {

/// Fills `arrays` from a <binaryDataArrayList>.
std::vector<ArrayInfo>
arrayInfos(const pugi::xml_node& list, const std::string& where,
           const std::function<void(const pugi::xml_node&, std::vector<Term>&)>& params_of,
           const std::function<void(const std::string&)>& fail,
           const std::function<std::string_view(const pugi::xml_node&)>& text_of)
{
  std::vector<ArrayInfo> arrays;
  std::vector<Term> params;
  for (const pugi::xml_node array : list.children("binaryDataArray")) {
    ArrayInfo info;
    params.clear();
    params_of(array, params);
    bool zlib = false;
    // The number counts the arrays already finished, so messages number the arrays from 0.
    const auto array_number = [&arrays] { return std::to_string(arrays.size()); };
    for (const Term& param : params) {
      const std::string& a = param.accession;
      if (isA(param, "MS:1000518")) { // binary data type
        static const std::map<std::string_view, Codec::Precision> precisions = {
            {"MS:1000521", Codec::Precision::Float32},
            {"MS:1000523", Codec::Precision::Float64},
            {"MS:1000519", Codec::Precision::Int32},
            {"MS:1000522", Codec::Precision::Int64}};
        if (a == "MS:1001479") {
          info.strings = true;
        } else if (const auto precision = precisions.find(a); precision != precisions.end()) {
          info.encoding.precision = precision->second, info.has_precision = true;
          info.data_type = param.name;
        } else {
          std::string message = where;
          message += ": binary data array " + array_number() + " has the binary data type ";
          message += quote(param.name) + " (" + a;
          message += "), which is not supported (32- or 64-bit float or integer, or "
                     "null-terminated strings)";
          fail(message);
        }
      } else if (isA(param, "MS:1000572") ||
                 (param.cv && !param.term &&
                  (param.name.find("compression") != std::string::npos ||
                   param.name.find("Numpress") != std::string::npos))) {
        // A binary data compression type (by its name where the vocabulary
        // does not know it).
        if (a == "MS:1000574") {
          // Only a flag is set here, because zlib can be combined with a Numpress scheme, given
          // either as two terms in any order or as one combined term such as MS:1002746.
          zlib = true;
        } else if (a == "MS:1002312") {
          info.encoding.numpress = Codec::Numpress::Linear;
        } else if (a == "MS:1002313") {
          info.encoding.numpress = Codec::Numpress::Pic;
        } else if (a == "MS:1002314") {
          info.encoding.numpress = Codec::Numpress::Slof;
        } else if (a == "MS:1002746") {
          info.encoding.numpress = Codec::Numpress::Linear, zlib = true;
        } else if (a == "MS:1002747") {
          info.encoding.numpress = Codec::Numpress::Pic, zlib = true;
        } else if (a == "MS:1002748") {
          info.encoding.numpress = Codec::Numpress::Slof, zlib = true;
        } else if (a != "MS:1000576") { // no compression
          std::string message = where;
          message += ": unsupported binary data compression " + quote(param.name);
          message += " (" + a + ")";
          fail(message);
        }
      } else if (info.type.empty() &&
                 (isA(param, "MS:1000513") ||
                  (param.cv && !param.term && param.name.size() > 6 &&
                   param.name.compare(param.name.size() - 6, 6, " array") == 0))) {
        // A binary data array term (by its name where the vocabulary does
        // not know it); a non-standard one is named by its value.
        info.type = a == "MS:1000786" && !param.value.empty() ? param.value : param.name;
        info.unit = unitOf(param);
        // Times given in minutes get a factor that toChromatogram applies to each value: 2.5
        // minutes become 150 seconds.
        if (a == "MS:1000595" && (param.unit == "UO:0000031" || param.unit == "MS:1000038")) {
          info.time_factor = 60.0; // minutes
        }
      } else {
        // A second array term also ends up here, since only the first one sets the type; it is
        // then kept as an ordinary parameter.
        info.params.push_back(param);
      }
    }
    if (zlib) info.encoding.compression = Codec::Compression::Zlib;
    if (info.strings && (info.has_precision || info.encoding.numpress != Codec::Numpress::None)) {
      fail(where + ": binary data array " + std::to_string(arrays.size()) +
           " gives both null-terminated strings and a numeric encoding");
    }
    // A Numpress array may leave out the precision, and strings have none; for other arrays the
    // width of the values would be unknown.
    if (!info.has_precision && !info.strings && info.encoding.numpress == Codec::Numpress::None) {
      fail(where + ": binary data array " + std::to_string(arrays.size()) +
           " gives no precision (32- or 64-bit float or integer)");
    }
    if (info.type.empty()) {
      fail(where + ": binary data array " + std::to_string(arrays.size()) + " gives no array type");
    }
    info.text = text_of(array.child("binary"));
    // The attribute is optional. Its value is only stored here and compared with the text by
    // checkEncodedLength once the array has been decoded.
    if (const pugi::xml_attribute encoded = array.attribute("encodedLength")) {
      std::uint64_t value = 0;
      if (!parseUnsigned(encoded.value(), value)) {
        fail(where + ": binary data array " + std::to_string(arrays.size()) +
             " has encodedLength " + quote(encoded.value()) + ", not a count");
      }
      info.encoded_length = value;
    }
    arrays.push_back(info);
  }
  return arrays;
}

// A missing attribute is refused in the same way as a malformed one; the message then shows an
// empty value.
std::uint64_t lengthAttribute(const pugi::xml_node& node, const char* name,
                              const std::string& where,
                              const std::function<void(const std::string&)>& fail)
{
  const pugi::xml_attribute attribute = node.attribute(name);
  std::uint64_t value = 0;
  if (!attribute || !parseUnsigned(attribute.value(), value)) {
    fail(where + ": " + name + " " + quote(attribute.value()) + " is not a count");
  }
  return value;
}

double toDouble(const Term& param, const std::string& where,
                const std::function<void(const std::string&)>& fail)
{
  double value = 0;
  if (!parseDouble(param.value, value)) {
    fail(where + ": cvParam " + quote(param.name) + " has value " + quote(param.value) +
         ", not a number");
  }
  return value;
}

/// For a number that `parseDouble` does not read because a double cannot
/// hold it: +1 when it is too large ("1e400"), -1 when too small ("1e-400");
/// else 0.
int outOfDoubleRange(std::string_view text)
{
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars gives the same error for a number that is too large and one that is too small, so
  // the sign of the exponent has to tell them apart. Text with trailing characters is no number at
  // all and gives 0.
  if (error != std::errc::result_out_of_range || stop != text.data() + text.size()) return 0;
  const std::size_t exponent = text.find_first_of("eE");
  return exponent != std::string_view::npos && text.substr(exponent + 1, 1) == "-" ? -1 : 1;
}

/// A value that describes the spectrum as a whole and so must be physical
/// (docs/physical_values.md): finite and not negative. NaN, infinity, a
/// number beyond the range of a double and a negative value are refused as
/// the text they are; none is dropped or kept as "not known". A number too
/// small for a double is 0.
double physical(const Term& param, const std::string& where,
                const std::function<void(const std::string&)>& fail)
{
  double value = 0;
  if (parseDouble(param.value, value)) {
    // A NaN, infinite or negative value has parsed but does not return here; it leaves the if
    // chain and reaches the failure at the end.
    if (std::isfinite(value) && value >= 0.0) return value;
  } else if (const int range = outOfDoubleRange(param.value); range == 0) {
    return toDouble(param, where, fail); // not a number
  } else if (range < 0) {
    return 0.0;
  }
  fail(where + ": cvParam " + quote(param.name) + " has value " + quote(param.value) +
       ", which cannot be physical (finite and not negative only)");
  return value;
}

// Exactly one of precursor and product must be non-null, as the reference to the meta values below
// dereferences whichever is given. The isolation window is read the same way for both;
// spectrumRef, selected ions and activation exist only for a precursor.
void readPrecursorLike(
    const pugi::xml_node& node, const std::string& where,
    const std::function<void(const pugi::xml_node&, std::vector<Term>&)>& params_of,
    const std::function<void(const std::string&)>& fail, Precursor* precursor, Product* product)
{
  std::vector<Term> params;
  MetaInfoInterface& meta = precursor != nullptr ? static_cast<MetaInfoInterface&>(*precursor)
                                                 : static_cast<MetaInfoInterface&>(*product);
  double target = 0;
  bool has_target = false;
  if (const pugi::xml_node window = node.child("isolationWindow")) {
    params_of(window, params);
    for (const Term& param : params) {
      if (param.accession == "MS:1000827") {
        target = physical(param, where, fail), has_target = true;
      } else if (param.accession == "MS:1000828") {
        const double v = physical(param, where, fail);
        precursor != nullptr ? precursor->setIsolationWindowLowerOffset(v)
                             : product->setIsolationWindowLowerOffset(v);
      } else if (param.accession == "MS:1000829") {
        const double v = physical(param, where, fail);
        precursor != nullptr ? precursor->setIsolationWindowUpperOffset(v)
                             : product->setIsolationWindowUpperOffset(v);
      } else {
        meta.setMetaValue(param.name, metaValue(param));
      }
    }
  }
  // The isolation target serves as the m/z at first. A selected ion with its own m/z overrides it
  // further down, so this has to come before the ions are read.
  if (has_target) precursor != nullptr ? precursor->setMZ(target) : product->setMZ(target);
  if (precursor == nullptr) return;
  if (const char* ref = node.attribute("spectrumRef").value(); *ref != '\0') {
    precursor->setMetaValue("spectrumRef", ref);
  }
  // Selected ions after the first keep their terms as meta values
  // "selected ion N: <term>" (N from 2).
  Size ion_number = 0;
  for (const pugi::xml_node ion : node.child("selectedIonList").children("selectedIon")) {
    // The first ion is only counted here, because it fills the precursor's own fields below.
    if (++ion_number == 1) continue;
    params.clear();
    params_of(ion, params);
    for (const Term& param : params) {
      precursor->setMetaValue("selected ion " + std::to_string(ion_number) + ": " + param.name,
                              metaValue(param));
    }
  }
  // The first selected ion gives the precursor's values.
  if (const pugi::xml_node ion = node.child("selectedIonList").child("selectedIon")) {
    params.clear();
    params_of(ion, params);
    for (const Term& param : params) {
      if (param.accession == "MS:1000744") {
        precursor->setMZ(physical(param, where, fail));
        // The isolation target is kept where it differs from the selected ion.
        if (has_target && target != precursor->getMZ()) {
          // With a target of 500.3 and a selected ion at 500.27, the precursor's m/z becomes
          // 500.27 and 500.3 is kept under this name. Equal values leave no meta value.
          precursor->setMetaValue("isolation window target m/z", target);
        }
      } else if (param.accession == "MS:1000041") {
        const double charge = toDouble(param, where, fail);
        // The range test is negated so that NaN is refused too, and it bounds the number before
        // the cast to int. "2.0" is accepted as 2, while "2.5" fails the whole-number test.
        if (!(charge >= -1e6 && charge <= 1e6) || charge != std::trunc(charge)) {
          fail(where + ": charge state " + quote(param.value) + " is not a small integer");
        }
        precursor->setCharge(static_cast<int>(charge));
      } else if (param.accession == "MS:1000042") {
        precursor->setIntensity(physical(param, where, fail));
      } else {
        precursor->setMetaValue(param.name, metaValue(param));
      }
    }
  }
  if (const pugi::xml_node activation = node.child("activation")) {
    params.clear();
    params_of(activation, params);
    // Method names are collected first because their number decides the form of the meta value:
    // one is stored as a plain string, several as a list. Terms with a value, such as an energy,
    // are stored under their own names.
    std::vector<String> methods;
    for (const Term& param : params) {
      // A method: a dissociation method or precursor activation attribute
      // that takes no value.
      if (param.value.empty() && (isA(param, "MS:1000044") || isA(param, "MS:1000510")) &&
          param.term->getValueTypes().empty()) {
        methods.emplace_back(param.name);
      } else {
        precursor->setMetaValue(param.name, metaValue(param));
      }
    }
    if (methods.size() == 1) precursor->setMetaValue("activation method", methods.front());
    if (methods.size() > 1) precursor->setMetaValue("activation method", DataValue(methods));
  }
}

/// "1e+300": the shortest text that reads back as the value (as a double
/// or, for a float, as a float).
template <typename Number>
std::string numberText(Number value)
{
  // The shortest form of a double takes at most 24 characters, so 32 are enough and the error code
  // of to_chars need not be examined.
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

/// Records the binary data type of a spectrum's or chromatogram's own array
/// as the meta value "<array>: binary data type" where it differs from
/// `usual` (what the writer writes by default), so that a copy keeps it.
void keepDataType(const ArrayInfo& info, std::string_view usual, MetaInfoInterface& owner)
{
  // data_type is empty when the file names no numeric type, as a Numpress array may; nothing is
  // recorded then.
  if (!info.data_type.empty() && info.data_type != usual) {
    owner.setMetaValue(info.type + ": binary data type", info.data_type);
  }
}

} // namespace

// Decodes one numeric array into the member values, which the next call overwrites, so the caller
// has to use them up first. On return values.size() equals length, which lets the callers index
// both the values and the resized peaks up to length.
void MzMLReader::Impl::decodeArray(const ArrayInfo& info, const std::string& where,
                                   std::uint64_t length)
{
  try {
    // The declared count bounds a zlib stream's inflation (never "unknown").
    codec.decode(info.text, info.encoding, values,
                 static_cast<std::size_t>(std::min<std::uint64_t>(length, Codec::unknown - 1)));
  } catch (const Exception::InvalidValue& e) {
    fail(where + ", " + info.type + ": " + e.getMessage());
  }
  checkEncodedLength(info, where);
  if (values.size() != length) {
    fail(where + ", " + info.type + ": " + std::to_string(values.size()) +
         " values, but defaultArrayLength is " + std::to_string(length));
  }
}

// Passes when no encodedLength was given or when it equals the text's size. Otherwise the
// characters that are not white space are counted, since base64 may be broken over lines: 8
// characters with a line break before and after are 10 in the text, and an encodedLength of 8 is
// accepted.
void MzMLReader::Impl::checkEncodedLength(const ArrayInfo& info, const std::string& where) const
{
  if (!info.encoded_length || *info.encoded_length == info.text.size()) return;
  const auto characters = static_cast<std::uint64_t>(
      std::count_if(info.text.begin(), info.text.end(), [](char c) { return !isXmlSpace(c); }));
  if (characters == *info.encoded_length) return;
  fail(where + ", " + info.type + ": encodedLength is " + std::to_string(*info.encoded_length) +
       " but the binary holds " + std::to_string(characters) + " base64 characters");
}

void MzMLReader::Impl::decodeStrings(const ArrayInfo& info, const std::string& where,
                                     std::uint64_t length, Internal::DataArray<String>& array)
{
  std::string_view bytes;
  try {
    // Strings have no fixed width: their inflated bytes are bounded by the
    // element size limit.
    bytes = codec.decodeBytes(info.text, info.encoding.compression,
                              static_cast<std::size_t>(element_limit));
  } catch (const Exception::InvalidValue& e) {
    fail(where + ", " + info.type + ": " + e.getMessage());
  }
  checkEncodedLength(info, where);
  // The loop below depends on this: without a final NUL, find would return npos, end + 1 would
  // wrap round to 0, and the loop would start again from the first string without end.
  if (!bytes.empty() && bytes.back() != '\0') {
    fail(where + ", " + info.type + ": the last string is not terminated by a NUL byte");
  }
  // Every string ends in one NUL, so the NULs count the strings, empty ones included. No bytes at
  // all are zero strings, which fits a length of 0.
  const auto count = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\0'));
  if (count != length) {
    fail(where + ", " + info.type + ": " + std::to_string(count) +
         (count == 1 ? " string" : " strings") + ", but defaultArrayLength is " +
         std::to_string(length));
  }
  info.describe(array, "");
  array.reserve(count);
  for (std::size_t start = 0; start < bytes.size();) {
    // For the bytes "ab", NUL, NUL, "c", NUL the ends are at 2, 3 and 5, which gives "ab", an
    // empty string and "c"; start then equals the size and the loop stops.
    const std::size_t end = bytes.find('\0', start);
    array.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
}

// Looks at the array that decodeArray left in values. Only the range is checked; the rounding of a
// double to the nearest float is accepted. Points are numbered from 0 in the message.
void MzMLReader::Impl::checkFloatRange(const ArrayInfo& info, const std::string& where) const
{
  const std::size_t at = beyondFloatRange(values);
  if (at == values.size()) return;
  fail(where + ", " + info.type + ": value " + numberText(values[at]) + " (point " +
       std::to_string(at) + ") is beyond the range of the 32-bit float that holds it (at most " +
       numberText(std::numeric_limits<float>::max()) + ")");
}

// Stores an array that is not one of the peaks' own two. Integers that all fit 32 bits become an
// integer array, everything else a float array, and the choice is made for the array as a whole:
// one larger value moves all of them to floats.
template <typename Container>
void MzMLReader::Impl::furtherArray(const ArrayInfo& info, const std::string& where,
                                    Container& container) const
{
  if (info.integer() && fitInt32(values)) {
    typename Container::IntegerDataArray array;
    info.describe(array, "32-bit integer");
    array.reserve(values.size());
    for (const double v : values) array.push_back(static_cast<std::int32_t>(v));
    container.getIntegerDataArrays().push_back(std::move(array));
    return;
  }
  if (info.integer()) {
    // Integers beyond 32 bits are held as floats where a float holds each exactly.
    const auto inexact = std::find_if(values.begin(), values.end(), [](double v) {
      // Above 2^24 a float no longer holds every integer: 3000000000 survives the round trip,
      // 3000000001 does not and is refused with its position.
      return static_cast<double>(Internal::narrowToFloat(v)) != v;
    });
    if (inexact != values.end()) {
      fail(where + ", " + info.type + ": integer " + numberText(*inexact) + " (point " +
           std::to_string(inexact - values.begin()) +
           ") is held neither by a 32-bit integer nor exactly by a 32-bit float");
    }
  }
  checkFloatRange(info, where);
  typename Container::FloatDataArray array;
  info.describe(array, "32-bit float");
  array.reserve(values.size());
  for (const double v : values) array.push_back(toFloat(v));
  container.getFloatDataArrays().push_back(std::move(array));
}

// Fills the spectrum in a fixed order: attributes, terms, precursors and products, then the binary
// arrays. With decode_arrays false it stops after the array descriptions, so no peaks or further
// arrays are stored and the declared length is not compared with the data, although a faulty array
// description still fails.
void MzMLReader::Impl::toSpectrum(const pugi::xml_node& node, Size ordinal,
                                  MSSpectrum<Peak1D>& spectrum, bool decode_arrays)
{
  const std::string id = node.attribute("id").value();
  const std::string where = context(Kind::Spectrum, ordinal, id);
  const auto fail_here = [this](const std::string& message) { fail(message); };
  const auto params_of = [this, &where](const pugi::xml_node& n, std::vector<Term>& out) {
    collectParams(n, out, where);
  };
  if (!node.attribute("id")) fail(where + ": <spectrum> has no id attribute");
  const std::uint64_t length = lengthAttribute(node, "defaultArrayLength", where, fail_here);

  spectrum.clear(true);
  spectrum.setNativeID(id);
  std::vector<Term> params;
  params_of(node, params);
  for (const pugi::xml_node scan_list : node.children("scanList")) {
    // The terms of the spectrum, its scan list and its first scan with its windows all go into one
    // list, so the loop below treats them alike wherever the file puts them.
    params_of(scan_list, params);
    Size scan_number = 0;
    for (const pugi::xml_node scan : scan_list.children("scan")) {
      // The first scan describes the spectrum; further ones (of a combined
      // spectrum) keep their terms as meta values "scan N: <term>" (N from 2).
      std::vector<Term> further;
      std::vector<Term>& into = ++scan_number == 1 ? params : further;
      params_of(scan, into);
      for (const pugi::xml_node window : scan.child("scanWindowList").children("scanWindow")) {
        params_of(window, into);
      }
      // For the first scan this list is empty, since its terms went into params, and the loop does
      // nothing.
      for (const Term& param : further) {
        spectrum.setMetaValue("scan " + std::to_string(scan_number) + ": " + param.name,
                              metaValue(param));
      }
    }
  }
  // The exact accessions are tested before the isA test on spectrum types. MS1 and MSn spectrum
  // are themselves spectrum types, and would otherwise be recorded as a "spectrum type" meta
  // value.
  for (const Term& param : params) {
    const std::string& a = param.accession; // empty for a userParam
    if (a == "MS:1000511") {
      const double level = toDouble(param, where, fail_here);
      // The range test comes first so that the cast to UInt is defined, and its negated form
      // refuses NaN. "2.5" is cast to 2, differs from it and is refused.
      if (!(level >= 1 && level <= 1000) ||
          level != static_cast<double>(static_cast<UInt>(level))) {
        fail(where + ": ms level " + quote(param.value) + " is not a level from 1");
      }
      spectrum.setMsLevel(static_cast<UInt>(level));
    } else if (a == "MS:1000127") {
      spectrum.setType(SpectrumSettings::SpectrumType::Centroid);
    } else if (a == "MS:1000128") {
      spectrum.setType(SpectrumSettings::SpectrumType::Profile);
    } else if (a == "MS:1000130") {
      spectrum.setMetaValue("polarity", "positive");
    } else if (a == "MS:1000129") {
      spectrum.setMetaValue("polarity", "negative");
    } else if (a == "MS:1000016") {
      double rt = physical(param, where, fail_here);
      // Retention times are stored in seconds: 5.5 minutes become 330. Any other unit, or none,
      // leaves the number as it is.
      if (param.unit == "UO:0000031" || param.unit == "MS:1000038") rt *= 60.0;
      spectrum.setRetentionTime(rt);
    } else if (a == "MS:1000579" || a == "MS:1000580" || a == "MS:1000795") {
      // MS1 / MSn spectrum: what the ms level says; no combination: one scan,
      // as the writer writes it.
    } else if (isA(param, "MS:1000559")) {
      // Another spectrum type (SRM spectrum, mass spectrum, ...).
      spectrum.setMetaValue("spectrum type", param.name);
    } else {
      spectrum.setMetaValue(param.name, metaValue(param));
    }
  }

  for (const pugi::xml_node precursor_node : node.child("precursorList").children("precursor")) {
    Precursor precursor;
    readPrecursorLike(precursor_node, where, params_of, fail_here, &precursor, nullptr);
    spectrum.getPrecursors().push_back(std::move(precursor));
  }
  for (const pugi::xml_node product_node : node.child("productList").children("product")) {
    Product product;
    readPrecursorLike(product_node, where, params_of, fail_here, nullptr, &product);
    spectrum.getProducts().push_back(std::move(product));
  }
  const std::vector<ArrayInfo> arrays =
      arrayInfos(node.child("binaryDataArrayList"), where, params_of, fail_here,
                 [this](const pugi::xml_node& binary) { return binaryText(binary); });
  if (!decode_arrays) {
    // The binary data types of the peaks' arrays, as a full read records them.
    for (const char* type : {"m/z array", "intensity array"}) {
      // Takes the first array of the type, as the full read does when it fills the peaks.
      const auto info = std::find_if(arrays.begin(), arrays.end(),
                                     [type](const ArrayInfo& a) { return a.type == type; });
      if (info != arrays.end()) {
        keepDataType(*info, info->type == "m/z array" ? "64-bit float" : "32-bit float", spectrum);
      }
    }
    return;
  }
  bool has_mz = false;
  bool has_intensity = false;
  for (const ArrayInfo& info : arrays) {
    if (info.strings) {
      // Each string array is filled in place as a new last element of the spectrum's list, and it
      // never counts as the m/z or intensity array.
      decodeStrings(info, where, length, spectrum.getStringDataArrays().emplace_back());
      continue;
    }
    decodeArray(info, where, length);
    // Only the first m/z array fills the peaks. A second one falls through to furtherArray and is
    // kept as a data array.
    if (info.type == "m/z array" && !has_mz) {
      has_mz = true;
      // The m/z and intensity arrays may come in either order. Whichever is second resizes to the
      // same length, so the values already set in the peaks stay.
      spectrum.resize(length);
      for (std::size_t i = 0; i < length; ++i) spectrum[i].setMZ(values[i]);
      keepDataType(info, "64-bit float", spectrum);
    } else if (info.type == "intensity array" && !has_intensity) {
      has_intensity = true;
      // The intensities are narrowed to float below, so a value that a float cannot hold is
      // refused first with its position.
      checkFloatRange(info, where);
      spectrum.resize(length);
      for (std::size_t i = 0; i < length; ++i) {
        spectrum[i].setIntensity(toFloat(values[i]));
      }
      keepDataType(info, "32-bit float", spectrum);
    } else {
      furtherArray(info, where, spectrum);
    }
  }
  // A spectrum of length 0 may leave out its arrays. If both are missing, the message names the
  // m/z array.
  if (length > 0 && (!has_mz || !has_intensity)) {
    fail(where + ": defaultArrayLength is " + std::to_string(length) + " but there is no " +
         (has_mz ? "intensity array" : "m/z array"));
  }
  // An mzPAF array becomes the spectrum's peak annotation; explanations of
  // forms it does not model stay in it as text.
  Internal::takeAnnotationDataArrays(spectrum);
}

// Follows the same steps as toSpectrum, with a time array in place of m/z, at most one precursor
// and one product read as direct children, and always with the arrays decoded.
void MzMLReader::Impl::toChromatogram(const pugi::xml_node& node, Size ordinal,
                                      MSChromatogram<ChromatogramPeak>& chromatogram)
{
  const std::string id = node.attribute("id").value();
  const std::string where = context(Kind::Chromatogram, ordinal, id);
  const auto fail_here = [this](const std::string& message) { fail(message); };
  const auto params_of = [this, &where](const pugi::xml_node& n, std::vector<Term>& out) {
    collectParams(n, out, where);
  };
  if (!node.attribute("id")) fail(where + ": <chromatogram> has no id attribute");
  const std::uint64_t length = lengthAttribute(node, "defaultArrayLength", where, fail_here);

  chromatogram.clear(true);
  chromatogram.setNativeID(id);
  std::vector<Term> params;
  params_of(node, params);
  static const std::map<std::string, int, std::less<>> types = {
      {"MS:1000810", ChromatogramSettings::MASS_CHROMATOGRAM},
      {"MS:1000235", ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM},
      {"MS:1000627", ChromatogramSettings::SELECTED_ION_CURRENT_CHROMATOGRAM},
      {"MS:1000628", ChromatogramSettings::BASEPEAK_CHROMATOGRAM},
      {"MS:1001472", ChromatogramSettings::SELECTED_ION_MONITORING_CHROMATOGRAM},
      {"MS:1001473", ChromatogramSettings::SELECTED_REACTION_MONITORING_CHROMATOGRAM},
      {"MS:1000811", ChromatogramSettings::ELECTROMAGNETIC_RADIATION_CHROMATOGRAM},
      {"MS:1000812", ChromatogramSettings::ABSORPTION_CHROMATOGRAM},
      {"MS:1000813", ChromatogramSettings::EMISSION_CHROMATOGRAM},
  };
  for (const Term& param : params) {
    const auto type = types.find(param.accession);
    // Terms outside the table become meta values. If a chromatogram carries several type terms,
    // each sets the type in turn and the last one stands.
    if (param.cv && type != types.end()) {
      chromatogram.setChromatogramType(type->second);
    } else {
      chromatogram.setMetaValue(param.name, metaValue(param));
    }
  }
  if (const pugi::xml_node precursor = node.child("precursor")) {
    readPrecursorLike(precursor, where, params_of, fail_here, &chromatogram.getPrecursor(),
                      nullptr);
  }
  if (const pugi::xml_node product = node.child("product")) {
    readPrecursorLike(product, where, params_of, fail_here, nullptr, &chromatogram.getProduct());
  }

  const std::vector<ArrayInfo> arrays =
      arrayInfos(node.child("binaryDataArrayList"), where, params_of, fail_here,
                 [this](const pugi::xml_node& binary) { return binaryText(binary); });
  bool has_time = false;
  bool has_intensity = false;
  for (const ArrayInfo& info : arrays) {
    if (info.strings) {
      decodeStrings(info, where, length, chromatogram.getStringDataArrays().emplace_back());
      continue;
    }
    decodeArray(info, where, length);
    if (info.type == "time array" && !has_time) {
      has_time = true;
      chromatogram.resize(length);
      // time_factor turns minutes into seconds, so 1.5 minutes are stored as a retention time of
      // 90.
      for (std::size_t i = 0; i < length; ++i) chromatogram[i].setRT(values[i] * info.time_factor);
      keepDataType(info, "64-bit float", chromatogram);
    } else if (info.type == "intensity array" && !has_intensity) {
      has_intensity = true;
      chromatogram.resize(length);
      for (std::size_t i = 0; i < length; ++i) chromatogram[i].setIntensity(values[i]);
      keepDataType(info, "32-bit float", chromatogram);
    } else {
      furtherArray(info, where, chromatogram);
    }
  }
  // As for spectra, only a chromatogram of length 0 may lack one of its two arrays; the time array
  // is named if both are missing.
  if (length > 0 && (!has_time || !has_intensity)) {
    fail(where + ": defaultArrayLength is " + std::to_string(length) + " but there is no " +
         (has_time ? "intensity array" : "time array"));
  }
}

} // namespace Calyx
