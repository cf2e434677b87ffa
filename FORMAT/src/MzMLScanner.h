// The tag scanner of the mzML reader: finds the elements of the run
// (<spectrum>, <chromatogram>, the ends of their lists and of the run) in a
// reused buffer over the file's text, past comments, CDATA sections,
// processing instructions and declarations, and keeps the SHA-1 of the text
// it passes for the file's checksum.
#pragma once
#include "CompressedInput.h"

#include <calyx/String.h>
#include <calyx/Types.h>

#include <nettle/sha1.h>
#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Calyx::Internal::MzML {

enum class Kind { Spectrum, Chromatogram };

/// "spectrum" or "chromatogram".
const char* kindName(Kind kind);

/// The text in double quotes, for messages.
std::string quote(std::string_view text);

/// The character data of a <binary> element, cut out of the element text
/// before the XML parse; `name_at` is where the element's name stands in the
/// text that is parsed.
struct Payload
{
  std::size_t name_at = 0;
  std::string_view text;
};

bool isXmlSpace(char c);

/// Whether `rest` starts with the tag `name` ("<spectrum", "</run"): the name
/// must be followed by white space, '>' or '/', so that "<spectrumList" is not
/// "<spectrum".
bool startsTag(std::string_view rest, std::string_view name);

/// The position of the next tag's '<' in `text` from `from`, past comments,
/// CDATA sections, processing instructions and declarations. Returns npos
/// when there is none in `text`; `resume` then says where to search again
/// once more text follows (a construct whose end is not in `text` yet, or a
/// '<' too close to the end to be told apart, is searched again whole).
/// `lookahead` is how many characters a tag needs to be recognised; `at_end`
/// says that no more text follows.
std::size_t nextTag(std::string_view text, std::size_t from, std::size_t lookahead, bool at_end,
                    std::size_t& resume);

/// Copies `element` into `out` without the character data of its <binary>
/// elements, so that the XML parser does not scan the base64 text again
/// after the scanner; each payload cut is listed in `payloads`, in order.
/// Tags are walked as the scanner walks them (a <binary> in a comment or a
/// CDATA section is no element), and only plain text is cut: a payload
/// holding markup or a reference ('<' other than its end tag, or '&') is left
/// to the parser.
void cutPayloads(std::string_view element, std::string& out, std::vector<Payload>& payloads);

/// The position of the first '&' in `text` that starts no reference XML
/// reads without a DTD (the five predefined entities and character
/// references), outside comments, CDATA sections, processing instructions
/// and declarations; npos when there is none.
std::size_t undefinedReference(std::string_view text);

/// What is wrong with the '&' at `at` in `text` (found by
/// `undefinedReference`), whose first byte is at file offset `offset`.
std::string undefinedReferenceMessage(std::string_view text, std::size_t at, std::uint64_t offset);

/// The offset in the raw XML `xml` of the first character that an XML 1.0
/// document cannot hold (a control character other than tab, line feed and
/// carriage return, or in a UTF-8 file a byte that is not UTF-8), or of a
/// character reference (`&#1;`) to such a character; npos when there is none.
std::size_t findNonXmlText(std::string_view xml, pugi::xml_encoding encoding);

/// The message for a fault found by `findNonXmlText` at `at` in `xml`, whose
/// first byte is at `offset` in the file.
std::string nonXmlTextMessage(std::string_view xml, std::size_t at, std::uint64_t offset);

/// Element text found by the scanner.
struct Found
{
  enum What { Spectrum, Chromatogram, SpectrumListEnd, ChromatogramListEnd, RunEnd, EndOfFile };
  What what = EndOfFile;
  std::uint64_t offset = 0; // of the '<'
  std::size_t begin = 0;    // in the scanner's buffer
  std::size_t size = 0;
  /// For EndOfFile inside an element (scanners that keep going at a cut,
  /// see `Scanner::setStopAtCut`): where that element starts.
  std::optional<std::uint64_t> cut_element;
};

/// Sequential scanner over a reused buffer.
class Scanner
{
public:
  /// `element_limit`: the most bytes of text one element (or one comment or
  /// other markup) may take; a larger one is a ParseError.
  Scanner(const String& filename, std::uint64_t element_limit)
    : filename_(filename)
    , element_limit_(element_limit)
  {}

  void open();
  bool compressed() const { return input_.compressed(); }
  CompressedInput& input() { return input_; }

  /// Starts over at the text offset `offset`, without reading.
  void reset(std::uint64_t offset);
  /// Starts over at the text offset `offset`; false when it lies beyond the end.
  bool seek(std::uint64_t offset);

  std::uint64_t position() const { return buffer_offset_ + begin_; }

  /// Reads more text, keeping [keep, end) (moved to the buffer's start).
  /// Returns false at the end of the file.
  bool fill(std::size_t& keep);

  /// Finds the next element of interest from the current position, past
  /// comments, CDATA sections and processing instructions.
  Found next(Kind context, Size ordinal);

  /// Starts the SHA-1 of the file's text with its first bytes, which the
  /// scanner then continues from where they end.
  void startHash(std::string_view first_bytes);

  /// After </run>: the checksum the file states and the SHA-1 of its text up
  /// to there, or nothing (no hash kept, or no <fileChecksum>).
  std::optional<std::pair<std::string, std::string>> checksums();

  /// Whether a file that ends inside an element gives EndOfFile (with
  /// `cut_element` set and `offset` at the end of the text) rather than an
  /// exception: for building an index of the complete elements.
  void setStopAtCut(bool stop) { stop_at_cut_ = stop; }

  /// Reads the element that must start exactly at the current position.
  std::optional<Found> elementHere(Kind kind, Size ordinal);

  char* data() { return buffer_.data(); }

  /// The encoding the file declares: UTF-8 (the default) or Latin-1.
  void setEncoding(pugi::xml_encoding encoding) { encoding_ = encoding; }

  /// The id attribute of the start tag at `begin` (quoted in messages).
  std::string startTagId(std::size_t begin) const;

  /// The id attribute of the start tag that `rest` begins with ("?" if none).
  static std::string tagId(std::string_view rest,
                           pugi::xml_encoding encoding = pugi::encoding_utf8);

private:
  /// Hashes the text up to the file offset `offset` (still in the buffer).
  void hashTo(std::uint64_t offset);

  Found find(Kind context, Size ordinal);

  /// Fails when the markup at `at` (a comment, CDATA section, processing
  /// instruction or declaration whose end is not in the buffer yet) already
  /// takes more than the element limit.
  void checkMarkupSize(std::size_t at) const;

  /// Fails: the element at `at` is longer than the element limit.
  [[noreturn]] void tooLong(const Found& found, std::size_t at, Kind kind, Size ordinal) const;

  /// Completes `found`, whose start tag is at `at`, up to its end tag
  /// `end_name` ("</spectrum", white space allowed before the '>'); an end
  /// tag inside a comment or CDATA section does not count.
  Found finish(Found found, std::size_t at, std::string_view end_name, Kind kind, Size ordinal);

  static constexpr std::size_t min_chunk = 1U << 16U;
  static constexpr std::size_t max_chunk = 1U << 20U;
  const String& filename_;
  std::uint64_t element_limit_;
  CompressedInput input_;
  std::vector<char> buffer_;
  std::uint64_t buffer_offset_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool stop_at_cut_ = false;
  std::optional<sha1_ctx> hash_;
  std::uint64_t hashed_to_ = 0;
  pugi::xml_encoding encoding_ = pugi::encoding_utf8;
};

} // namespace Calyx::Internal::MzML
