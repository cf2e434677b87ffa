// What the parts of the mzML reader share: the reader's state (the header,
// the streaming position, the index) and the terms and arrays of an element.
// MzMLReader.cpp reads the header, streams and indexes; MzMLElements.cpp
// maps an element's XML to a spectrum or chromatogram; MzMLScanner.h finds
// the elements in the text.
#pragma once
#include "MzMLScanner.h"

#include <calyx/BinaryArrayCodec.h>
#include <calyx/ControlledVocabulary.h>
#include <calyx/DataValue.h>
#include <calyx/MzMLReader.h>
#include <calyx/SpectrumSettings.h>

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Calyx {

namespace Internal::MzML {

/// One cvParam or userParam, after referenceableParamGroupRefs are resolved.
/// A cvParam whose accession the vocabulary knows is named as the
/// vocabulary names it; another keeps the file's name.
struct Term
{
  bool cv = true;
  std::optional<ControlledVocabulary::Term> term; // of a known accession
  std::string accession;
  std::string name;
  std::string value;
  std::string unit;
  std::string unit_name;
  std::string type; // userParam's type
};

/// A spectrum's or chromatogram's place in the file, from the index.
struct Entry
{
  std::uint64_t offset = 0;
  std::string id;
};

/// A term's value as a meta value: a number where it reads as one and its
/// type is numeric (the vocabulary's value types of a cvParam, the type
/// attribute of a userParam), else its text.
DataValue metaValue(const Term& param);

/// Whether the param is a cvParam of a term that is `ancestor` or descends
/// from it.
bool isA(const Term& param, std::string_view ancestor);

/// The name of a cvParam's unit: the vocabulary's, else the file's unitName,
/// else its accession; empty without unit.
std::string unitOf(const Term& param);

/// One binary data array of an element, found before decoding.
struct ArrayInfo
{
  BinaryArrayCodec::Encoding encoding;
  bool has_precision = false;
  bool strings = false;  // null-terminated strings rather than numbers
  std::string type;      // "m/z array", "intensity array", "time array", or another name
  std::string data_type; // the binary data type term's name ("64-bit float"); empty if none
  double time_factor = 1.0;
  std::string_view text;
  std::optional<std::uint64_t> encoded_length; // the encodedLength attribute
  std::vector<Term> params;                    // the other terms, kept on an extra array
  std::string unit;                            // of the array type's term

  bool integer() const
  {
    return has_precision && (encoding.precision == BinaryArrayCodec::Precision::Int32 ||
                             encoding.precision == BinaryArrayCodec::Precision::Int64);
  }

  /// Gives an extra array its name, unit and other terms, and its binary
  /// data type as meta value "binary data type" where it is not
  /// `held_as` (the width the array holds its values in).
  void describe(MetaInfoDescription& array, std::string_view held_as) const
  {
    array.setName(type);
    if (!unit.empty()) array.setMetaValue("unit", unit);
    if (!data_type.empty() && data_type != held_as) {
      array.setMetaValue("binary data type", data_type);
    }
    for (const Term& param : params) array.setMetaValue(param.name, metaValue(param));
  }
};

/// A number as mzML writes it (blanks around it and a leading '+' allowed):
/// the whole text or false.
bool parseDouble(std::string_view text, double& value);
/// A count: decimal digits only, the whole text or false.
bool parseUnsigned(std::string_view text, std::uint64_t& value);

/// Where in the file a message is about: "spectrum 3 (id "scan=22")".
std::string context(Kind kind, Size ordinal, std::string_view id);

/// Whether every value is a whole number that a 32-bit integer holds.
bool fitInt32(const std::vector<double>& values);

/// The largest float, the bound of the values held as floats.
constexpr double largest_float = std::numeric_limits<float>::max();

/// The position of the first value that is finite but beyond the range of
/// a 32-bit float (its nearest float would be infinite); `values.size()`
/// when there is none.
std::size_t beyondFloatRange(const std::vector<double>& values);

} // namespace Internal::MzML

namespace MzML = Internal::MzML;

struct MzMLReader::Impl
{
  String filename;
  String start_time_stamp;
  ExperimentalSettings settings;
  std::unique_ptr<MzML::Scanner> stream;
  std::unique_ptr<MzML::Scanner> random;
  std::map<std::string, std::vector<MzML::Term>, std::less<>> groups;
  std::optional<std::uint64_t> spectrum_count_attribute;
  bool check_checksum = false;
  std::uint64_t element_limit = MzMLReader::default_element_size_limit;
  pugi::xml_encoding encoding = pugi::encoding_utf8; // as the XML declaration says
  // What the reader worked around, each once, "file: message".
  std::vector<String> warnings;

  // Streaming state.
  Size next_spectrum = 0;
  Size next_chromatogram = 0;
  bool spectra_done = false;
  bool chromatograms_done = false;
  bool spectra_closed = false; // </spectrumList> or a chromatogram seen
  std::uint64_t run_start = 0; // offset of the first list (or </run>)
  // Where the chromatograms start: after `next` has read them through to
  // the end of the run, `nextChromatogram` reads them again from here.
  std::optional<std::uint64_t> first_chromatogram;

  // Random access.
  bool indexed = false;
  bool file_index = false;
  std::vector<MzML::Entry> spectrum_index;
  std::vector<MzML::Entry> chromatogram_index;
  std::unordered_map<std::string, Size> spectrum_by_id;

  // Reused work space.
  std::string start_tag;
  Internal::BinaryArrayCodec codec;
  std::vector<double> values;
  pugi::xml_document doc;
  // The element text that `doc` was parsed from, without the <binary>
  // payloads, which stay in the scanner's buffer.
  std::string parsed_text;
  std::vector<MzML::Payload> payloads;

  [[noreturn]] void fail(const std::string& message) const
  {
    throw Exception::ParseError(CALYX_HERE, message, filename);
  }

  /// Spectra stand in the spectrum list, before every chromatogram: a
  /// spectrum after either would be missed by streaming.
  void checkOrder(const MzML::Found& found, bool& closed) const
  {
    if (found.what == MzML::Found::Spectrum && closed) {
      fail("<spectrum> at byte " + std::to_string(found.offset) +
           " after the end of the spectrum list or after a chromatogram");
    }
    if (found.what == MzML::Found::SpectrumListEnd || found.what == MzML::Found::Chromatogram)
      closed = true;
  }

  /// Records a warning (once: a repeated one is dropped).
  void warn(const std::string& message);

  /// After </chromatogramList> only </run> may follow: what streaming would
  /// not reach is an error rather than a silent loss. Returns the end of the
  /// text when the file ends there and `may_end` says that is no error.
  std::optional<std::uint64_t> expectRunEnd(MzML::Scanner& scanner, bool may_end = false) const
  {
    const MzML::Found after = scanner.next(MzML::Kind::Chromatogram, 0);
    static constexpr std::array<const char*, 6> names = {
        "<spectrum>", "<chromatogram>", "</spectrumList>", "</chromatogramList>", "</run>", ""};
    if (after.what == MzML::Found::RunEnd) return std::nullopt;
    if (after.what == MzML::Found::EndOfFile) {
      if (may_end) return after.offset;
      fail("truncated file: ends at byte " + std::to_string(after.offset) + " without </run>");
    }
    fail(std::string(names[after.what]) + " at byte " + std::to_string(after.offset) +
         " after </chromatogramList>");
  }

  void readHeader();
  /// At the end of the run read by streaming: compares the file's stated
  /// checksum with its text's.
  void verifyChecksum();
  void parseParamGroups(std::string_view text);
  /// Takes what a section of the header says into `settings`.
  void readSettings(std::string_view section, std::string_view text);
  void collectParams(const pugi::xml_node& node, std::vector<MzML::Term>& out,
                     const std::string& where) const;

  /// At the end of the spectra found by streaming (`found`, the end of
  /// their list or the first chromatogram): reads the rest of the run, so
  /// that a streaming read of the spectra alone checks the whole file (the
  /// chromatograms, the order of the run, the checksum), and leaves the
  /// stream at the first chromatogram for `nextChromatogram`.
  void readRest(MzML::Found found);

  void ensureIndex();
  /// Reads the file's own index into the entries. False when there is none
  /// to read (`problem` empty) or it cannot be used (`problem` says why).
  bool readFileIndex(std::string& problem);
  /// Reads the text of the index at `offset` into `text`, up to its end tag,
  /// in bounded memory.
  void readIndexText(Internal::CompressedInput& input, std::uint64_t offset,
                     std::string& text) const;
  /// Builds the index by one scan of the run. A file that ends early gives
  /// the complete elements and a warning.
  void buildIndex();
  /// Maps the native IDs to positions (the last of equal IDs wins).
  void mapIds();
  /// Drops a wrong file index for one built by a scan, with a warning.
  void rebuildIndex(const std::string& problem);

  /// Parses the found element's text, without its <binary> payloads (read
  /// from `scanner`'s buffer until the next element is found).
  pugi::xml_node parseElement(MzML::Scanner& scanner, const MzML::Found& found, MzML::Kind kind,
                              Size ordinal);
  /// The text of a <binary> element of the parsed element.
  std::string_view binaryText(const pugi::xml_node& binary) const;
  /// Without `decode_arrays` the spectrum gets no peaks and no data arrays
  /// (their text is neither checked nor decoded).
  void toSpectrum(const pugi::xml_node& node, Size ordinal, MSSpectrum<Peak1D>& spectrum,
                  bool decode_arrays = true);
  /// The spectrum at `index` by the index, with or without its arrays;
  /// returns its defaultArrayLength.
  Size spectrumAt(Size index, MSSpectrum<Peak1D>& spectrum, bool decode_arrays);
  /// Decodes one binary data array of the element at `where` into `values`;
  /// fails unless it holds `length` values.
  void decodeArray(const MzML::ArrayInfo& info, const std::string& where, std::uint64_t length);
  /// Fails unless the array's encodedLength (where given) is the length of
  /// its text, with or without its white space.
  void checkEncodedLength(const MzML::ArrayInfo& info, const std::string& where) const;
  /// Decodes an array of null-terminated strings into the new `array`; fails unless it holds
  /// `length` strings, the last one terminated.
  void decodeStrings(const MzML::ArrayInfo& info, const std::string& where, std::uint64_t length,
                     Internal::DataArray<String>& array);
  /// Fails when a value in `values` (of the array `info`) is beyond the
  /// range of the 32-bit float that holds it.
  void checkFloatRange(const MzML::ArrayInfo& info, const std::string& where) const;
  /// Adds `values`, of the array `info` beyond the peaks or points, to
  /// `container` as an integer data array (integers that fit 32 bits) or a
  /// float data array (integers beyond 32 bits only where a float holds
  /// each exactly).
  template <typename Container>
  void furtherArray(const MzML::ArrayInfo& info, const std::string& where,
                    Container& container) const;
  void toChromatogram(const pugi::xml_node& node, Size ordinal,
                      MSChromatogram<ChromatogramPeak>& chromatogram);
  /// Parses the element at `ordinal` of the index, which is rebuilt once
  /// (with a warning) where the file's own index proves wrong.
  void readAt(MzML::Kind kind, Size ordinal, pugi::xml_node& node);
};

} // namespace Calyx
