// Streaming mzML reading: a scanner finds the elements of the run
// (<spectrum>, <chromatogram>) in a reused buffer, and each element's text
// alone is parsed with pugixml, from a copy without the base64 text of its
// <binary> elements (most of the text), which is decoded from the buffer.
// mzML's run is a flat list of such elements, so a full XML parse of the
// file is never needed, and memory follows the largest element rather than
// the file.
#include <calyx/BinaryArrayCodec.h>
#include <calyx/Exception.h>
#include <calyx/MzMLReader.h>

#include <nettle/sha1.h>
#include <pugixml.hpp>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Calyx {

namespace {

using Codec = Internal::BinaryArrayCodec;

enum class Kind { Spectrum, Chromatogram };

const char* kindName(Kind kind)
{
  return kind == Kind::Spectrum ? "spectrum" : "chromatogram";
}

/// One cvParam or userParam, after referenceableParamGroupRefs are resolved.
struct Param
{
  bool cv = true;
  std::string accession;
  std::string name;
  std::string value;
  std::string unit;
  std::string unit_name;
  std::string type; // userParam's type
};

std::string quote(std::string_view text)
{
  return "\"" + std::string(text) + "\"";
}

/// A plain or gzip-compressed file read in chunks, seeking in uncompressed
/// offsets either way. A compressed file keeps access points while it is
/// read (every few MiB of text, at deflate block boundaries, with the 32 KiB
/// window that the text after them refers to), so that a jump backwards
/// resumes decompressing at the last point before the target rather than
/// at the start of the file.
class Input
{
public:
  Input() = default;
  ~Input() { close(); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool open(const std::string& filename)
  {
    close();
    file_ = std::fopen(filename.c_str(), "rb");
    if (file_ == nullptr) return false;
    filename_ = filename;
    std::array<unsigned char, 2> magic{};
    compressed_ =
        std::fread(magic.data(), 1, 2, file_) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    std::rewind(file_);
    position_ = 0;
    if (compressed_) {
      if (inflateInit2(&stream_, gzip_bits) != Z_OK) {
        close();
        return false;
      }
      inflating_ = true;
      input_.resize(1U << 17U);
      points_.clear();
      restart(0, 0, nullptr);
    }
    return true;
  }
  void close()
  {
    if (inflating_) inflateEnd(&stream_);
    inflating_ = false;
    stream_ = z_stream{};
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  bool compressed() const { return compressed_; }
  std::size_t accessPoints() const { return points_.size(); }

  /// Reads up to `size` bytes; 0 at the end. Throws on a corrupt stream.
  std::size_t read(char* data, std::size_t size, const String& filename, std::uint64_t position)
  {
    if (!compressed_) {
      const std::size_t got = std::fread(data, 1, size, file_);
      if (got == 0 && std::ferror(file_) != 0) {
        throw Exception::ParseError(CALYX_HERE,
                                    "cannot read the file after byte " + std::to_string(position) +
                                        ": " + std::strerror(errno),
                                    filename);
      }
      position_ += got;
      return got;
    }
    const auto fail = [&](const std::string& what) {
      throw Exception::ParseError(
          CALYX_HERE, "cannot read the file after byte " + std::to_string(position) + ": " + what,
          filename);
    };
    std::size_t produced = 0;
    // Fills the whole request where it can: fewer, larger reads.
    while (produced < size && !finished_) {
      if (stream_.avail_in == 0) {
        const std::size_t got = std::fread(input_.data(), 1, input_.size(), file_);
        if (got == 0 && std::ferror(file_) != 0) fail(std::strerror(errno));
        input_offset_ += consumed_;
        consumed_ = got;
        stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
        stream_.avail_in = static_cast<uInt>(got);
        if (got == 0) {
          if (produced > 0) break; // what came before the end first
          if (member_started_) {
            throw Exception::ParseError(
                CALYX_HERE, "truncated gzip stream after byte " + std::to_string(position),
                filename);
          }
          finished_ = true;
          break;
        }
      }
      stream_.next_out = reinterpret_cast<Bytef*>(data + produced);
      stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(size - produced, 1U << 30U));
      const uInt before = stream_.avail_out;
      const int status = inflate(&stream_, Z_BLOCK);
      produced += before - stream_.avail_out;
      position_ += before - stream_.avail_out;
      if (status == Z_STREAM_END) {
        endOfMember();
        continue;
      }
      if (status != Z_OK && status != Z_BUF_ERROR) {
        fail(stream_.msg != nullptr ? stream_.msg : "corrupt gzip stream");
      }
      member_started_ = true;
      // At a block boundary inside a member, with enough text since the last point.
      const bool boundary = (stream_.data_type & 128) != 0 && (stream_.data_type & 64) == 0;
      if (boundary &&
          (points_.empty() ? position_ >= spacing : position_ >= points_.back().out + spacing)) {
        addPoint();
      }
    }
    return produced;
  }

  bool seek(std::uint64_t offset)
  {
    if (!compressed_) {
      position_ = offset;
      return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
    }
    // The last access point at or before the offset, else the start: used
    // backwards, and forwards when it lies beyond the current position.
    const auto after =
        std::upper_bound(points_.begin(), points_.end(), offset,
                         [](std::uint64_t value, const Point& point) { return value < point.out; });
    const Point* point = after == points_.begin() ? nullptr : &*std::prev(after);
    if (offset < position_ || (point != nullptr && point->out > position_)) {
      if (point == nullptr) {
        restart(0, 0, nullptr);
      } else {
        restart(point->in, point->out, point);
      }
    }
    // Forwards by reading.
    std::array<char, 1U << 15U> skip{};
    while (position_ < offset) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(skip.size(), offset - position_));
      if (read(skip.data(), want, filename_, position_) == 0) return false;
    }
    return true;
  }

private:
  struct Point
  {
    std::uint64_t in = 0;  // offset in the compressed file of the first whole byte
    int bits = 0;          // bits of the byte before `in` that belong to the point
    std::uint64_t out = 0; // offset in the text
    std::vector<unsigned char> window;
  };

  void addPoint()
  {
    Point point;
    point.in = input_offset_ + (consumed_ - stream_.avail_in);
    point.bits = stream_.data_type & 7;
    point.out = position_;
    point.window.resize(32768);
    uInt length = 0;
    if (inflateGetDictionary(&stream_, point.window.data(), &length) != Z_OK) return;
    point.window.resize(length);
    points_.push_back(std::move(point));
  }

  /// After the end of a gzip member: another may follow.
  void endOfMember()
  {
    if (raw_) {
      // The member's 8-byte trailer is not checked after a jump.
      std::size_t trailer = 8;
      while (trailer > 0) {
        if (stream_.avail_in == 0) {
          input_offset_ += consumed_;
          consumed_ = std::fread(input_.data(), 1, input_.size(), file_);
          stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
          stream_.avail_in = static_cast<uInt>(consumed_);
          if (consumed_ == 0) break;
        }
        const std::size_t take = std::min<std::size_t>(trailer, stream_.avail_in);
        stream_.next_in += take;
        stream_.avail_in -= static_cast<uInt>(take);
        trailer -= take;
      }
    }
    raw_ = false;
    member_started_ = false;
    inflateReset2(&stream_, gzip_bits);
    // Padding zeros after the last member end the file, as gzip allows.
    if (stream_.avail_in == 0) {
      input_offset_ += consumed_;
      consumed_ = std::fread(input_.data(), 1, input_.size(), file_);
      stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
      stream_.avail_in = static_cast<uInt>(consumed_);
    }
    if (stream_.avail_in == 0 || stream_.next_in[0] != 0x1f) finished_ = true;
  }

  /// Decompression resumes at compressed offset `in` (text offset `out`):
  /// the start of the file, or an access point.
  void restart(std::uint64_t in, std::uint64_t out, const Point* point)
  {
    const std::uint64_t from = point != nullptr && point->bits != 0 ? in - 1 : in;
    fseeko(file_, static_cast<off_t>(from), SEEK_SET);
    input_offset_ = from;
    consumed_ = 0;
    stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
    stream_.avail_in = 0;
    finished_ = false;
    position_ = out;
    if (point == nullptr) {
      inflateReset2(&stream_, gzip_bits);
      raw_ = false;
      member_started_ = false;
      return;
    }
    inflateReset2(&stream_, -15);
    raw_ = true;
    member_started_ = true;
    if (point->bits != 0) {
      const int byte = std::fgetc(file_);
      input_offset_ = in;
      if (byte != EOF) inflatePrime(&stream_, point->bits, byte >> (8 - point->bits));
    }
    inflateSetDictionary(&stream_, point->window.data(), static_cast<uInt>(point->window.size()));
  }

  static constexpr int gzip_bits = 15 + 16;
  static constexpr std::uint64_t spacing = std::uint64_t{4} << 20U;
  std::FILE* file_ = nullptr;
  String filename_;
  bool compressed_ = false;
  bool inflating_ = false;
  bool raw_ = false;
  bool member_started_ = false;
  bool finished_ = false;
  z_stream stream_{};
  std::vector<char> input_;
  std::uint64_t input_offset_ = 0; // compressed offset of input_'s first byte
  std::size_t consumed_ = 0;       // bytes of input_ filled
  std::uint64_t position_ = 0;     // text offset of the next byte read
  std::vector<Point> points_;
};

/// Markup whose text is not element structure: comments, CDATA sections,
/// processing instructions and declarations (<!DOCTYPE ...>). Gives the text
/// that ends it and where the search for that may start, or nothing for an
/// element tag. `rest` starts at a '<' and holds at least 9 characters or
/// the rest of the file.
struct Skip
{
  std::string_view close;
  std::size_t search_from = 0;
};

std::optional<Skip> skippedMarkup(std::string_view rest)
{
  if (rest.starts_with("<!--")) return Skip{"-->", 4};
  if (rest.starts_with("<![CDATA[")) return Skip{"]]>", 9};
  if (rest.starts_with("<?")) return Skip{"?>", 2};
  if (rest.starts_with("<!")) return Skip{">", 2};
  return std::nullopt;
}

bool isXmlSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// Whether `rest` starts with the tag `name` ("<spectrum", "</run"): the name
/// must be followed by white space, '>' or '/', so that "<spectrumList" is not
/// "<spectrum".
bool startsTag(std::string_view rest, std::string_view name)
{
  if (rest.size() <= name.size() || rest.compare(0, name.size(), name) != 0) return false;
  const char c = rest[name.size()];
  return isXmlSpace(c) || c == '>' || c == '/';
}

/// The position of the next tag's '<' in `text` from `from`, past comments,
/// CDATA sections, processing instructions and declarations. Returns npos
/// when there is none in `text`; `resume` then says where to search again
/// once more text follows (a construct whose end is not in `text` yet, or a
/// '<' too close to the end to be told apart, is searched again whole).
/// `lookahead` is how many characters a tag needs to be recognised; `at_end`
/// says that no more text follows.
std::size_t nextTag(std::string_view text, std::size_t from, std::size_t lookahead, bool at_end,
                    std::size_t& resume)
{
  std::size_t at = from;
  for (;;) {
    at = text.find('<', at);
    if (at == std::string_view::npos) {
      resume = text.size();
      return std::string_view::npos;
    }
    const std::string_view rest = text.substr(at);
    if (rest.size() < std::max<std::size_t>(lookahead, 9) && !at_end) {
      resume = at;
      return std::string_view::npos;
    }
    const std::optional<Skip> skip = skippedMarkup(rest);
    if (!skip) return at;
    const std::size_t stop = rest.find(skip->close, skip->search_from);
    if (stop == std::string_view::npos) {
      resume = at;
      return std::string_view::npos;
    }
    at += stop + skip->close.size();
  }
}

/// The character data of a <binary> element, cut out of the element text
/// before the XML parse; `name_at` is where the element's name stands in the
/// text that is parsed.
struct Payload
{
  std::size_t name_at = 0;
  std::string_view text;
};

/// Copies `element` into `out` without the character data of its <binary>
/// elements, so that the XML parser does not scan the base64 text again
/// after the scanner; each payload cut is listed in `payloads`, in order.
/// Tags are walked as the scanner walks them (a <binary> in a comment or a
/// CDATA section is no element), and only plain text is cut: a payload
/// holding markup or a reference ('<' other than its end tag, or '&') is left
/// to the parser.
void cutPayloads(std::string_view element, std::string& out, std::vector<Payload>& payloads)
{
  static constexpr std::string_view open = "<binary";
  out.clear();
  payloads.clear();
  std::size_t copied = 0; // element text before this is in `out`
  std::size_t resume = 0;
  std::size_t at = 0;
  while ((at = nextTag(element, at, 0, true, resume)) != std::string_view::npos) {
    if (!startsTag(element.substr(at), open)) {
      ++at;
      continue;
    }
    // The start tag ends at the first '>' outside a quoted attribute value.
    const std::size_t name_at = at + 1;
    std::size_t close = at + open.size();
    for (char quoting = 0; close < element.size(); ++close) {
      const char c = element[close];
      if (quoting != 0) {
        if (c == quoting) quoting = 0;
      } else if (c == '"' || c == '\'') {
        quoting = c;
      } else if (c == '>') {
        break;
      }
    }
    if (close == element.size()) break;
    const std::size_t begin = close + 1;
    at = begin;
    if (element[close - 1] == '/') continue; // <binary/>
    const std::size_t end = element.find('<', begin);
    if (end == std::string_view::npos || !startsTag(element.substr(end), "</binary")) continue;
    const std::string_view text = element.substr(begin, end - begin);
    if (text.find('&') != std::string_view::npos) continue;
    out.append(element.substr(copied, begin - copied));
    payloads.push_back(Payload{out.size() - (begin - name_at), text});
    copied = end;
    at = end;
  }
  out.append(element.substr(copied));
}

/// Element text found by the scanner.
struct Found
{
  enum What { Spectrum, Chromatogram, SpectrumListEnd, ChromatogramListEnd, RunEnd, EndOfFile };
  What what = EndOfFile;
  std::uint64_t offset = 0; // of the '<'
  std::size_t begin = 0;    // in the scanner's buffer
  std::size_t size = 0;
};

/// Sequential scanner over a reused buffer.
class Scanner
{
public:
  explicit Scanner(const String& filename)
    : filename_(filename)
  {}

  void open()
  {
    if (!input_.open(filename_)) throw Exception::FileNotFound(CALYX_HERE, filename_);
    reset(0);
  }
  bool compressed() const { return input_.compressed(); }
  Input& input() { return input_; }

  void reset(std::uint64_t offset)
  {
    if (hash_ && offset != hashed_to_) hash_.reset();
    buffer_offset_ = offset;
    begin_ = end_ = 0;
    eof_ = false;
  }

  bool seek(std::uint64_t offset)
  {
    reset(offset);
    return input_.seek(offset);
  }

  std::uint64_t position() const { return buffer_offset_ + begin_; }

  /// Reads more text, keeping [keep, end) (moved to the buffer's start).
  /// Returns false at the end of the file.
  bool fill(std::size_t& keep)
  {
    if (eof_) return false;
    if (keep > 0) {
      hashTo(buffer_offset_ + keep);
      std::memmove(buffer_.data(), buffer_.data() + keep, end_ - keep);
      buffer_offset_ += keep;
      begin_ -= std::min(begin_, keep);
      end_ -= keep;
      keep = 0;
    }
    // Reads grow from 64 KiB to 1 MiB, so that small files stay cheap to open.
    const std::size_t chunk = std::clamp<std::size_t>(end_, min_chunk, max_chunk);
    if (buffer_.size() - end_ < chunk) buffer_.resize(std::max(buffer_.size() * 2, end_ + chunk));
    const std::size_t got =
        input_.read(buffer_.data() + end_, buffer_.size() - end_, filename_, buffer_offset_ + end_);
    if (got == 0) {
      eof_ = true;
      return false;
    }
    end_ += got;
    return true;
  }

  /// Finds the next element of interest from the current position, past
  /// comments, CDATA sections and processing instructions.
  Found next(Kind context, Size ordinal)
  {
    const Found found = find(context, ordinal);
    // Hashed now: the element's text is parsed in place afterwards.
    hashTo(buffer_offset_ + begin_);
    return found;
  }

  /// Starts the SHA-1 of the file's text with its first bytes, which the
  /// scanner then continues from where they end.
  void startHash(std::string_view first_bytes)
  {
    hash_.emplace();
    sha1_init(&*hash_);
    sha1_update(&*hash_, first_bytes.size(),
                reinterpret_cast<const std::uint8_t*>(first_bytes.data()));
    hashed_to_ = first_bytes.size();
  }

  /// After </run>: the checksum the file states and the SHA-1 of its text up
  /// to there, or nothing (no hash kept, or no <fileChecksum>).
  std::optional<std::pair<std::string, std::string>> checksums()
  {
    while (hash_) {
      const std::string_view text(buffer_.data(), end_);
      std::size_t resume = 0;
      const std::size_t at = nextTag(text, begin_, 80, eof_, resume);
      if (at == std::string_view::npos) {
        const bool was_eof = eof_;
        begin_ = resume;
        std::size_t keep = begin_;
        if (!fill(keep) && was_eof) return std::nullopt;
        continue;
      }
      begin_ = at + 1;
      if (!startsTag(text.substr(at), "<fileChecksum")) continue;
      const std::size_t close = text.find('>', at);
      const std::size_t value_end = text.find('<', close);
      if (close == std::string_view::npos || value_end == std::string_view::npos) break;
      hashTo(buffer_offset_ + close + 1);
      if (!hash_) break;
      std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
      sha1_digest(&*hash_, digest.size(), digest.data());
      hash_.reset();
      static constexpr char digits[] = "0123456789abcdef";
      std::string computed;
      for (const std::uint8_t byte : digest) {
        computed += digits[byte >> 4U];
        computed += digits[byte & 15U];
      }
      std::string stated(text.substr(close + 1, value_end - close - 1));
      while (!stated.empty() && isXmlSpace(stated.back())) stated.pop_back();
      while (!stated.empty() && isXmlSpace(stated.front())) stated.erase(0, 1);
      for (char& c : stated) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return std::make_pair(stated, computed);
    }
    return std::nullopt;
  }

private:
  /// Hashes the text up to the file offset `offset` (still in the buffer).
  void hashTo(std::uint64_t offset)
  {
    if (!hash_ || offset <= hashed_to_) return;
    if (hashed_to_ < buffer_offset_) {
      hash_.reset(); // a gap: no checksum to compare
      return;
    }
    const std::size_t from = hashed_to_ - buffer_offset_;
    sha1_update(&*hash_, offset - hashed_to_,
                reinterpret_cast<const std::uint8_t*>(buffer_.data() + from));
    hashed_to_ = offset;
  }

  Found find(Kind context, Size ordinal)
  {
    for (;;) {
      const std::string_view text(buffer_.data(), end_);
      std::size_t resume = 0;
      // Enough text to recognise the longest name plus the character after it.
      const std::size_t at = nextTag(text, begin_, 20, eof_, resume);
      if (at == std::string_view::npos) {
        const bool was_eof = eof_;
        begin_ = resume;
        std::size_t keep = begin_;
        if (!fill(keep) && was_eof) return Found{Found::EndOfFile, buffer_offset_ + end_, 0, 0};
        continue;
      }
      const std::string_view rest = text.substr(at);
      Found found;
      found.offset = buffer_offset_ + at;
      if (startsTag(rest, "<spectrum")) {
        found.what = Found::Spectrum;
        return finish(found, at, "</spectrum", Kind::Spectrum, ordinal);
      }
      if (startsTag(rest, "<chromatogram")) {
        found.what = Found::Chromatogram;
        return finish(found, at, "</chromatogram", Kind::Chromatogram,
                      context == Kind::Chromatogram ? ordinal : 0);
      }
      begin_ = at + 1;
      if (startsTag(rest, "</spectrumList"))
        return Found{Found::SpectrumListEnd, found.offset, at, 0};
      if (startsTag(rest, "</chromatogramList")) {
        return Found{Found::ChromatogramListEnd, found.offset, at, 0};
      }
      if (startsTag(rest, "</run")) return Found{Found::RunEnd, found.offset, at, 0};
    }
  }

public:
  /// Reads the element that must start exactly at the current position.
  std::optional<Found> elementHere(Kind kind, Size ordinal)
  {
    std::size_t keep = begin_;
    while (end_ - begin_ < 20 && fill(keep)) {}
    const std::string_view name = kind == Kind::Spectrum ? "<spectrum" : "<chromatogram";
    const std::string_view rest(buffer_.data() + begin_, end_ - begin_);
    if (rest.size() <= name.size() || rest.compare(0, name.size(), name) != 0 ||
        std::string_view(" \t\r\n>").find(rest[name.size()]) == std::string_view::npos) {
      return std::nullopt;
    }
    Found found;
    found.what = kind == Kind::Spectrum ? Found::Spectrum : Found::Chromatogram;
    found.offset = position();
    return finish(found, begin_, kind == Kind::Spectrum ? "</spectrum" : "</chromatogram", kind,
                  ordinal);
  }

  char* data() { return buffer_.data(); }

  /// The id attribute of the start tag at `begin` (quoted in messages).
  std::string startTagId(std::size_t begin) const
  {
    return tagId(std::string_view(buffer_.data() + begin, end_ - begin));
  }

  /// The id attribute of the start tag that `rest` begins with ("?" if none).
  static std::string tagId(std::string_view rest)
  {
    const std::size_t close = rest.find('>');
    if (close == std::string_view::npos) return "?";
    std::string tag(rest.substr(0, close));
    if (!tag.empty() && tag.back() == '/') tag.pop_back();
    tag += "/>";
    pugi::xml_document doc;
    if (!doc.load_buffer(tag.data(), tag.size(), pugi::parse_minimal | pugi::parse_escapes)) {
      return "?";
    }
    const pugi::xml_attribute id = doc.first_child().attribute("id");
    return id ? id.value() : "?";
  }

private:
  /// Completes `found`, whose start tag is at `at`, up to its end tag
  /// `end_name` ("</spectrum", white space allowed before the '>'); an end
  /// tag inside a comment or CDATA section does not count.
  Found finish(Found found, std::size_t at, std::string_view end_name, Kind kind, Size ordinal)
  {
    std::size_t from = at + 1;
    for (;;) {
      const std::string_view text(buffer_.data(), end_);
      std::size_t resume = 0;
      std::size_t tag = from;
      while ((tag = nextTag(text, tag, end_name.size() + 1, eof_, resume)) !=
             std::string_view::npos) {
        if (startsTag(text.substr(tag), end_name)) {
          const std::size_t close = text.find('>', tag);
          if (close == std::string_view::npos) {
            resume = tag;
            break;
          }
          found.begin = at;
          found.size = close + 1 - at;
          begin_ = close + 1;
          return found;
        }
        ++tag;
      }
      const bool was_eof = eof_;
      std::size_t keep = at;
      begin_ = at;
      if (!fill(keep) && was_eof) {
        throw Exception::ParseError(CALYX_HERE,
                                    std::string(kindName(kind)) + " " + std::to_string(ordinal) +
                                        " (id " + quote(startTagId(begin_)) + ") at byte " +
                                        std::to_string(found.offset) + ": truncated file, no " +
                                        std::string(end_name) + "> before the end",
                                    filename_);
      }
      // Search again only over the new text.
      from = begin_ + (resume - at);
      at = begin_;
    }
  }

  static constexpr std::size_t min_chunk = 1U << 16U;
  static constexpr std::size_t max_chunk = 1U << 20U;
  const String& filename_;
  Input input_;
  std::vector<char> buffer_;
  std::uint64_t buffer_offset_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::optional<sha1_ctx> hash_;
  std::uint64_t hashed_to_ = 0;
};

bool parseDouble(std::string_view text, double& value)
{
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && stop == text.data() + text.size();
}

bool parseUnsigned(std::string_view text, std::uint64_t& value)
{
  if (text.empty()) return false;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && stop == text.data() + text.size();
}

struct Entry
{
  std::uint64_t offset = 0;
  std::string id;
};

struct ArrayInfo; // one binary data array of an element, found before decoding

} // namespace

struct MzMLReader::Impl
{
  String filename;
  String start_time_stamp;
  ExperimentalSettings settings;
  std::unique_ptr<Scanner> stream;
  std::unique_ptr<Scanner> random;
  std::map<std::string, std::vector<Param>, std::less<>> groups;
  std::optional<std::uint64_t> spectrum_count_attribute;
  bool check_checksum = false;

  // Streaming state.
  Size next_spectrum = 0;
  Size next_chromatogram = 0;
  bool spectra_done = false;
  bool chromatograms_done = false;
  bool spectra_closed = false;  // </spectrumList> or a chromatogram seen
  std::uint64_t run_start = 0;  // offset of the first list (or </run>)
  std::optional<Found> pending; // an element found while looking for the other kind

  // Random access.
  bool indexed = false;
  bool file_index = false;
  std::vector<Entry> spectrum_index;
  std::vector<Entry> chromatogram_index;
  std::unordered_map<std::string, Size> spectrum_by_id;

  // Reused work space.
  std::string start_tag;
  Codec codec;
  std::vector<double> values;
  pugi::xml_document doc;
  // The element text that `doc` was parsed from, without the <binary>
  // payloads, which stay in the scanner's buffer.
  std::string parsed_text;
  std::vector<Payload> payloads;

  [[noreturn]] void fail(const std::string& message) const
  {
    throw Exception::ParseError(CALYX_HERE, message, filename);
  }

  /// Spectra stand in the spectrum list, before every chromatogram: a
  /// spectrum after either would be missed by streaming.
  void checkOrder(const Found& found, bool& closed) const
  {
    if (found.what == Found::Spectrum && closed) {
      fail("<spectrum> at byte " + std::to_string(found.offset) +
           " after the end of the spectrum list or after a chromatogram");
    }
    if (found.what == Found::SpectrumListEnd || found.what == Found::Chromatogram) closed = true;
  }

  /// After </chromatogramList> only </run> may follow: what streaming would
  /// not reach is an error rather than a silent loss.
  void expectRunEnd(Scanner& scanner) const
  {
    const Found after = scanner.next(Kind::Chromatogram, 0);
    static constexpr std::array<const char*, 6> names = {
        "<spectrum>", "<chromatogram>", "</spectrumList>", "</chromatogramList>", "</run>", ""};
    if (after.what == Found::RunEnd) return;
    if (after.what == Found::EndOfFile) {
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
  void collectParams(const pugi::xml_node& node, std::vector<Param>& out,
                     const std::string& where) const;

  void ensureIndex();
  bool readFileIndex();
  void buildIndex();

  /// Parses the found element's text, without its <binary> payloads (read
  /// from `scanner`'s buffer until the next element is found).
  pugi::xml_node parseElement(Scanner& scanner, const Found& found, Kind kind, Size ordinal);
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
  void decodeArray(const ArrayInfo& info, const std::string& where, std::uint64_t length);
  /// Decodes an array of null-terminated strings into the new `array`; fails unless it holds
  /// `length` strings, the last one terminated.
  void decodeStrings(const ArrayInfo& info, const std::string& where, std::uint64_t length,
                     Internal::DataArray<String>& array);
  void toChromatogram(const pugi::xml_node& node, Size ordinal,
                      MSChromatogram<ChromatogramPeak>& chromatogram);
  void readAt(Kind kind, Size ordinal, const Entry& entry, pugi::xml_node& node);
};

namespace {

/// Where in the file a message is about: "spectrum 3 (id "scan=22")".
std::string context(Kind kind, Size ordinal, std::string_view id)
{
  return std::string(kindName(kind)) + " " + std::to_string(ordinal) + " (id " + quote(id) + ")";
}

DataValue metaValue(const Param& param)
{
  double number = 0;
  if (!param.cv) {
    const std::string& type = param.type;
    if ((type == "xsd:double" || type == "xsd:float" || type == "xsd:int" ||
         type == "xsd:integer" || type == "xsd:long") &&
        parseDouble(param.value, number)) {
      return DataValue(number);
    }
    return DataValue(param.value);
  }
  if (parseDouble(param.value, number)) return DataValue(number);
  return DataValue(param.value);
}

/// Whether every value is a whole number that a 32-bit integer holds.
bool fitInt32(const std::vector<double>& values)
{
  return std::all_of(values.begin(), values.end(), [](double v) {
    return v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v);
  });
}

struct ArrayInfo
{
  Codec::Encoding encoding;
  bool has_precision = false;
  bool strings = false; // null-terminated strings rather than numbers
  std::string type;     // "m/z array", "intensity array", "time array", or another name
  double time_factor = 1.0;
  std::string_view text;
  std::vector<Param> params; // the other terms, kept on an extra array
  std::string unit;          // of the array type's term

  bool integer() const
  {
    return has_precision && (encoding.precision == Codec::Precision::Int32 ||
                             encoding.precision == Codec::Precision::Int64);
  }

  /// Gives an extra array its name, unit and other terms.
  void describe(MetaInfoDescription& array) const
  {
    array.setName(type);
    if (!unit.empty()) array.setMetaValue("unit", unit);
    for (const Param& param : params) array.setMetaValue(param.name, metaValue(param));
  }
};

} // namespace

MzMLReader::MzMLReader()
  : impl_(std::make_unique<Impl>())
{}

MzMLReader::~MzMLReader() = default;

const String& MzMLReader::getFilename() const
{
  return impl_->filename;
}

const String& MzMLReader::getStartTimeStamp() const
{
  return impl_->start_time_stamp;
}

const ExperimentalSettings& MzMLReader::getExperimentalSettings() const
{
  return impl_->settings;
}

void MzMLReader::open(const String& filename)
{
  impl_ = std::make_unique<Impl>();
  impl_->filename = filename;
  impl_->check_checksum = check_checksum_;
  impl_->stream = std::make_unique<Scanner>(impl_->filename);
  impl_->stream->open();
  impl_->readHeader();
}

void MzMLReader::Impl::readHeader()
{
  // Everything before the first element of the run: root, param groups,
  // <run>. The tags are walked past comments, CDATA sections and processing
  // instructions, so that text inside those cannot be taken for markup.
  std::string header;
  std::vector<char> chunk(1U << 16U);
  Input& input = stream->input();
  constexpr std::size_t npos = std::string::npos;
  std::size_t stop = npos;
  std::size_t root_at = npos;
  // Sections of the header read whole: [start tag, end tag) positions.
  static constexpr std::array<std::string_view, 5> section_names = {
      "referenceableParamGroupList", "fileDescription", "softwareList",
      "instrumentConfigurationList", "dataProcessingList"};
  std::array<std::pair<std::size_t, std::size_t>, section_names.size()> sections;
  sections.fill({npos, npos});
  std::size_t run_at = npos;
  std::size_t misplaced = npos;
  std::string misplaced_name;
  std::size_t walked = 0;
  bool at_end = false;
  while (stop == npos && !at_end && header.size() <= (64U << 20U)) {
    const std::size_t got = input.read(chunk.data(), chunk.size(), filename, header.size());
    at_end = got == 0;
    header.append(chunk.data(), got);
    std::size_t resume = 0;
    for (;;) {
      const std::size_t tag = nextTag(header, walked, 32, at_end, resume);
      if (tag == npos) {
        walked = resume;
        break;
      }
      const std::string_view rest = std::string_view(header).substr(tag);
      if (root_at == npos) root_at = tag;
      if (startsTag(rest, "<spectrumList") || startsTag(rest, "<chromatogramList") ||
          startsTag(rest, "</run")) {
        // The start tag that ends the header is read whole (for its count).
        if (header.find('>', tag) == npos) {
          walked = tag;
          break;
        }
        stop = tag;
        break;
      }
      for (std::size_t i = 0; i < section_names.size(); ++i) {
        auto& [begin, end] = sections[i];
        if (begin == npos && startsTag(rest, std::string("<").append(section_names[i])))
          begin = tag;
        if (end == npos && startsTag(rest, std::string("</").append(section_names[i]))) end = tag;
      }
      if (run_at == npos && startsTag(rest, "<run")) run_at = tag;
      // Elements of the run before its first list would be missed by streaming.
      for (const char* name : {"<spectrum", "</spectrumList", "<chromatogram"}) {
        if (misplaced == npos && startsTag(rest, name)) misplaced = tag, misplaced_name = name;
      }
      walked = tag + 1;
    }
  }

  if (root_at == npos) fail("not an mzML file: no XML element found");
  const std::size_t name_end = header.find_first_of(" \t\r\n/>", root_at + 1);
  const std::string root =
      header.substr(root_at + 1, (name_end == npos ? header.size() : name_end) - root_at - 1);
  if (root != "mzML" && root != "indexedmzML") {
    fail("not an mzML file: the root element is <" + root.substr(0, 40) +
         ">, expected <mzML> or <indexedmzML>");
  }
  indexed = root == "indexedmzML";
  if (stop == npos) {
    fail("truncated file: no <spectrumList>, <chromatogramList> or </run> after the header (" +
         std::to_string(header.size()) + " bytes)");
  }
  header.resize(header.find('>', stop) + 1);
  run_start = stop;
  if (misplaced != npos) {
    fail(misplaced_name + "> at byte " + std::to_string(misplaced) +
         " before <spectrumList>, <chromatogramList> or </run>");
  }

  for (std::size_t i = 0; i < section_names.size(); ++i) {
    const auto [begin, end] = sections[i];
    if (begin == npos) continue;
    if (end == npos || end < begin) {
      fail("malformed header: <" + std::string(section_names[i]) + "> has no end tag");
    }
    const std::string_view text =
        std::string_view(header).substr(begin, header.find('>', end) + 1 - begin);
    if (i == 0) {
      parseParamGroups(text);
    } else {
      readSettings(section_names[i], text);
    }
  }

  // The <run> start tag and the spectrum list's count.
  const auto attribute = [&](std::size_t begin, const char* name) -> std::optional<std::string> {
    if (begin == npos) return std::nullopt;
    const std::size_t end = header.find('>', begin);
    if (end == npos) return std::nullopt;
    std::string text = header.substr(begin, end - begin);
    if (!text.empty() && text.back() == '/') text.pop_back();
    text += "/>";
    pugi::xml_document tag_doc;
    if (!tag_doc.load_buffer(text.data(), text.size(), pugi::parse_minimal | pugi::parse_escapes)) {
      return std::nullopt;
    }
    const pugi::xml_attribute value = tag_doc.first_child().attribute(name);
    if (!value) return std::nullopt;
    return std::string(value.value());
  };
  if (const auto time = attribute(run_at, "startTimeStamp")) start_time_stamp = *time;
  settings.setDateTime(start_time_stamp);
  const bool spectrum_list = startsTag(std::string_view(header).substr(stop), "<spectrumList");
  if (const auto count = attribute(spectrum_list ? stop : npos, "count")) {
    std::uint64_t value = 0;
    if (!parseUnsigned(*count, value))
      fail("<spectrumList> count " + quote(*count) + " is not a number");
    spectrum_count_attribute = value;
  }

  // Streaming starts over at the beginning; the scanner skips the header
  // quickly. An indexed file's checksum is computed along the way, if asked.
  if (indexed && check_checksum) stream->startHash(std::string_view(header).substr(0, run_start));
  stream->seek(run_start);
}

void MzMLReader::Impl::parseParamGroups(std::string_view text)
{
  std::string copy(text);
  pugi::xml_document groups_doc;
  const pugi::xml_parse_result result = groups_doc.load_buffer_inplace(copy.data(), copy.size());
  if (!result) {
    fail(std::string("malformed <referenceableParamGroupList>: ") + result.description());
  }
  for (const pugi::xml_node group : groups_doc.first_child().children("referenceableParamGroup")) {
    std::vector<Param> params;
    collectParams(group, params, "referenceableParamGroup " + quote(group.attribute("id").value()));
    groups[group.attribute("id").value()] = std::move(params);
  }
}

void MzMLReader::Impl::readSettings(std::string_view section, std::string_view text)
{
  std::string copy(text);
  pugi::xml_document section_doc;
  const pugi::xml_parse_result result = section_doc.load_buffer_inplace(copy.data(), copy.size());
  if (!result) {
    fail("malformed <" + std::string(section) + "> in the header: " + result.description());
  }
  const pugi::xml_node root = section_doc.first_child();
  const std::string where = "<" + std::string(section) + ">";
  std::vector<Param> params;
  // Names of the terms without value (what a thing is), for a list entry.
  const auto termNames = [&params]() {
    std::string names;
    for (const Param& param : params) {
      if (!param.cv || !param.value.empty()) continue;
      if (!names.empty()) names += ", ";
      names += param.name;
    }
    return names;
  };
  if (section == "fileDescription") {
    params.clear();
    collectParams(root.child("fileContent"), params, where);
    std::vector<String> content;
    content.reserve(params.size());
    for (const Param& param : params) content.emplace_back(param.name);
    if (!content.empty()) settings.setMetaValue("file content", DataValue(content));
    std::string sources;
    std::vector<String> checksums;
    for (const pugi::xml_node file : root.child("sourceFileList").children("sourceFile")) {
      if (!sources.empty()) sources += ", ";
      sources += file.attribute("name").value();
      params.clear();
      collectParams(file, params, where);
      for (const Param& param : params) {
        if (param.accession == "MS:1000568" || param.accession == "MS:1000569") { // MD5, SHA-1
          checksums.emplace_back(param.name + " " + param.value);
        }
      }
    }
    settings.setSourceFile(sources);
    if (!checksums.empty()) settings.setMetaValue("source file checksum", DataValue(checksums));
  } else if (section == "softwareList") {
    std::vector<String> software;
    for (const pugi::xml_node node : root.children("software")) {
      params.clear();
      collectParams(node, params, where);
      std::string entry = termNames();
      for (const Param& param : params) {
        if (param.cv && !param.value.empty()) entry += (entry.empty() ? "" : ", ") + param.value;
      }
      if (entry.empty()) entry = node.attribute("id").value();
      if (const char* version = node.attribute("version").value(); *version != '\0') {
        entry += std::string(" ") + version;
      }
      software.emplace_back(entry);
    }
    if (!software.empty()) settings.setMetaValue("software", DataValue(software));
  } else if (section == "instrumentConfigurationList") {
    std::vector<String> components;
    for (const pugi::xml_node node : root.children("instrumentConfiguration")) {
      params.clear();
      collectParams(node, params, where);
      // The model is the term without value (or "instrument model"'s value).
      for (const Param& param : params) {
        if (!settings.getInstrument().empty()) break;
        if (param.cv && param.accession == "MS:1000031" && !param.value.empty()) {
          settings.setInstrument(param.value);
        } else if (param.cv && param.value.empty() && param.accession != "MS:1000031") {
          settings.setInstrument(param.name);
        }
      }
      for (const Param& param : params) {
        if (!param.value.empty()) settings.setMetaValue(param.name, metaValue(param));
      }
      for (const pugi::xml_node component : node.child("componentList").children()) {
        params.clear();
        collectParams(component, params, where);
        const std::string names = termNames();
        if (!names.empty()) components.emplace_back(std::string(component.name()) + ": " + names);
      }
    }
    if (!components.empty()) settings.setMetaValue("instrument components", DataValue(components));
  } else if (section == "dataProcessingList") {
    std::vector<String> processing;
    for (const pugi::xml_node node : root.children("dataProcessing")) {
      for (const pugi::xml_node method : node.children("processingMethod")) {
        params.clear();
        collectParams(method, params, where);
        const std::string names = termNames();
        if (!names.empty()) {
          processing.emplace_back(names + " (" + method.attribute("softwareRef").value() + ")");
        }
      }
    }
    if (!processing.empty()) settings.setMetaValue("data processing", DataValue(processing));
  }
}

void MzMLReader::Impl::collectParams(const pugi::xml_node& node, std::vector<Param>& out,
                                     const std::string& where) const
{
  for (const pugi::xml_node child : node.children()) {
    const std::string_view name = child.name();
    if (name == "cvParam") {
      Param param;
      param.accession = child.attribute("accession").value();
      param.name = child.attribute("name").value();
      param.value = child.attribute("value").value();
      param.unit = child.attribute("unitAccession").value();
      param.unit_name = child.attribute("unitName").value();
      out.push_back(std::move(param));
    } else if (name == "userParam") {
      Param param;
      param.cv = false;
      param.name = child.attribute("name").value();
      param.value = child.attribute("value").value();
      param.type = child.attribute("type").value();
      out.push_back(std::move(param));
    } else if (name == "referenceableParamGroupRef") {
      const char* ref = child.attribute("ref").value();
      const auto group = groups.find(std::string_view(ref));
      if (group == groups.end()) {
        fail(where + ": unknown referenceableParamGroup " + quote(ref));
      }
      out.insert(out.end(), group->second.begin(), group->second.end());
    }
  }
}

pugi::xml_node MzMLReader::Impl::parseElement(Scanner& scanner, const Found& found, Kind kind,
                                              Size ordinal)
{
  // A copy without the <binary> payloads is parsed in place: the XML parser
  // need not scan the base64 text, which is decoded from the scanner's
  // buffer (the element has been consumed and hashed).
  char* text = scanner.data() + found.begin;
  const std::string_view whole(text, found.size);
  start_tag.assign(whole.substr(0, std::min(whole.find('>'), whole.size() - 1) + 1));
  cutPayloads(whole, parsed_text, payloads);
  pugi::xml_parse_result result = doc.load_buffer_inplace(parsed_text.data(), parsed_text.size(),
                                                          pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    // Parsed again whole, so that the message gives the fault's place in the file.
    payloads.clear();
    result = doc.load_buffer_inplace(text, found.size, pugi::parse_default, pugi::encoding_utf8);
  }
  if (!result) {
    fail(context(kind, ordinal, Scanner::tagId(start_tag)) + " at byte " +
         std::to_string(found.offset) + ": malformed XML at byte " +
         std::to_string(found.offset + static_cast<std::uint64_t>(result.offset)) + ": " +
         result.description());
  }
  return doc.first_child();
}

std::string_view MzMLReader::Impl::binaryText(const pugi::xml_node& binary) const
{
  const char* name = binary.name();
  const std::less<const char*> before;
  if (!payloads.empty() && !before(name, parsed_text.data()) &&
      before(name, parsed_text.data() + parsed_text.size())) {
    const auto at = static_cast<std::size_t>(name - parsed_text.data());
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
           const std::function<void(const pugi::xml_node&, std::vector<Param>&)>& params_of,
           const std::function<void(const std::string&)>& fail,
           const std::function<std::string_view(const pugi::xml_node&)>& text_of)
{
  std::vector<ArrayInfo> arrays;
  std::vector<Param> params;
  for (const pugi::xml_node array : list.children("binaryDataArray")) {
    ArrayInfo info;
    params.clear();
    params_of(array, params);
    bool zlib = false;
    for (const Param& param : params) {
      const std::string& a = param.accession;
      if (a == "MS:1000521") {
        info.encoding.precision = Codec::Precision::Float32, info.has_precision = true;
      } else if (a == "MS:1000523") {
        info.encoding.precision = Codec::Precision::Float64, info.has_precision = true;
      } else if (a == "MS:1000519") {
        info.encoding.precision = Codec::Precision::Int32, info.has_precision = true;
      } else if (a == "MS:1000522") {
        info.encoding.precision = Codec::Precision::Int64, info.has_precision = true;
      } else if (a == "MS:1001479") {
        info.strings = true;
      } else if (a == "MS:1000576") {
      } else if (a == "MS:1000574") {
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
      } else if (a == "MS:1000514") {
        info.type = "m/z array";
      } else if (a == "MS:1000515") {
        info.type = "intensity array";
      } else if (a == "MS:1000595") {
        info.type = "time array";
        if (param.unit == "UO:0000031") info.time_factor = 60.0;
      } else if (a == "MS:1000786") {
        info.type = param.value.empty() ? param.name : param.value;
        info.unit = param.unit_name.empty() ? param.unit : param.unit_name;
      } else if (param.cv && (param.name.find("compression") != std::string::npos ||
                              param.name.find("Numpress") != std::string::npos)) {
        std::string message = where;
        message += ": unsupported binary data compression " + quote(param.name);
        message += " (" + a + ")";
        fail(message);
      } else if (param.cv && info.type.empty() && param.name.size() > 6 &&
                 param.name.compare(param.name.size() - 6, 6, " array") == 0) {
        info.type = param.name;
        info.unit = param.unit_name.empty() ? param.unit : param.unit_name;
      } else {
        info.params.push_back(param);
      }
    }
    if (zlib) info.encoding.compression = Codec::Compression::Zlib;
    if (info.strings && (info.has_precision || info.encoding.numpress != Codec::Numpress::None)) {
      fail(where + ": binary data array " + std::to_string(arrays.size()) +
           " gives both null-terminated strings and a numeric encoding");
    }
    if (!info.has_precision && !info.strings && info.encoding.numpress == Codec::Numpress::None) {
      fail(where + ": binary data array " + std::to_string(arrays.size()) +
           " gives no precision (32- or 64-bit float or integer)");
    }
    if (info.type.empty()) {
      fail(where + ": binary data array " + std::to_string(arrays.size()) + " gives no array type");
    }
    info.text = text_of(array.child("binary"));
    arrays.push_back(info);
  }
  return arrays;
}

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

double toDouble(const Param& param, const std::string& where,
                const std::function<void(const std::string&)>& fail)
{
  double value = 0;
  if (!parseDouble(param.value, value)) {
    fail(where + ": cvParam " + quote(param.name) + " has value " + quote(param.value) +
         ", not a number");
  }
  return value;
}

void readPrecursorLike(
    const pugi::xml_node& node, const std::string& where,
    const std::function<void(const pugi::xml_node&, std::vector<Param>&)>& params_of,
    const std::function<void(const std::string&)>& fail, Precursor* precursor, Product* product)
{
  std::vector<Param> params;
  MetaInfoInterface& meta = precursor != nullptr ? static_cast<MetaInfoInterface&>(*precursor)
                                                 : static_cast<MetaInfoInterface&>(*product);
  double target = 0;
  bool has_target = false;
  if (const pugi::xml_node window = node.child("isolationWindow")) {
    params_of(window, params);
    for (const Param& param : params) {
      if (param.accession == "MS:1000827") {
        target = toDouble(param, where, fail), has_target = true;
      } else if (param.accession == "MS:1000828") {
        const double v = toDouble(param, where, fail);
        precursor != nullptr ? precursor->setIsolationWindowLowerOffset(v)
                             : product->setIsolationWindowLowerOffset(v);
      } else if (param.accession == "MS:1000829") {
        const double v = toDouble(param, where, fail);
        precursor != nullptr ? precursor->setIsolationWindowUpperOffset(v)
                             : product->setIsolationWindowUpperOffset(v);
      } else {
        meta.setMetaValue(param.name, metaValue(param));
      }
    }
  }
  if (has_target) precursor != nullptr ? precursor->setMZ(target) : product->setMZ(target);
  if (precursor == nullptr) return;
  if (const char* ref = node.attribute("spectrumRef").value(); *ref != '\0') {
    precursor->setMetaValue("spectrumRef", ref);
  }
  // Selected ions after the first keep their terms as meta values
  // "selected ion N: <term>" (N from 2).
  Size ion_number = 0;
  for (const pugi::xml_node ion : node.child("selectedIonList").children("selectedIon")) {
    if (++ion_number == 1) continue;
    params.clear();
    params_of(ion, params);
    for (const Param& param : params) {
      precursor->setMetaValue("selected ion " + std::to_string(ion_number) + ": " + param.name,
                              metaValue(param));
    }
  }
  // The first selected ion gives the precursor's values.
  if (const pugi::xml_node ion = node.child("selectedIonList").child("selectedIon")) {
    params.clear();
    params_of(ion, params);
    for (const Param& param : params) {
      if (param.accession == "MS:1000744") {
        precursor->setMZ(toDouble(param, where, fail));
        // The isolation target is kept where it differs from the selected ion.
        if (has_target && target != precursor->getMZ()) {
          precursor->setMetaValue("isolation window target m/z", target);
        }
      } else if (param.accession == "MS:1000041") {
        const double charge = toDouble(param, where, fail);
        if (!(charge >= -1e6 && charge <= 1e6) || charge != std::trunc(charge)) {
          fail(where + ": charge state " + quote(param.value) + " is not a small integer");
        }
        precursor->setCharge(static_cast<int>(charge));
      } else if (param.accession == "MS:1000042") {
        precursor->setIntensity(toDouble(param, where, fail));
      } else {
        precursor->setMetaValue(param.name, metaValue(param));
      }
    }
  }
  if (const pugi::xml_node activation = node.child("activation")) {
    params.clear();
    params_of(activation, params);
    std::vector<String> methods;
    for (const Param& param : params) {
      if (param.cv && param.value.empty()) {
        methods.emplace_back(param.name);
      } else {
        precursor->setMetaValue(param.name, metaValue(param));
      }
    }
    if (methods.size() == 1) precursor->setMetaValue("activation method", methods.front());
    if (methods.size() > 1) precursor->setMetaValue("activation method", DataValue(methods));
  }
}

} // namespace

void MzMLReader::Impl::decodeArray(const ArrayInfo& info, const std::string& where,
                                   std::uint64_t length)
{
  try {
    codec.decode(info.text, info.encoding, values, length);
  } catch (const Exception::InvalidValue& e) {
    fail(where + ", " + info.type + ": " + e.getMessage());
  }
  if (values.size() != length) {
    fail(where + ", " + info.type + ": " + std::to_string(values.size()) +
         " values, but defaultArrayLength is " + std::to_string(length));
  }
}

void MzMLReader::Impl::decodeStrings(const ArrayInfo& info, const std::string& where,
                                     std::uint64_t length, Internal::DataArray<String>& array)
{
  std::string_view bytes;
  try {
    bytes = codec.decodeBytes(info.text, info.encoding.compression);
  } catch (const Exception::InvalidValue& e) {
    fail(where + ", " + info.type + ": " + e.getMessage());
  }
  if (!bytes.empty() && bytes.back() != '\0') {
    fail(where + ", " + info.type + ": the last string is not terminated by a NUL byte");
  }
  const auto count = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\0'));
  if (count != length) {
    fail(where + ", " + info.type + ": " + std::to_string(count) +
         (count == 1 ? " string" : " strings") + ", but defaultArrayLength is " +
         std::to_string(length));
  }
  info.describe(array);
  array.reserve(count);
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = bytes.find('\0', start);
    array.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
}

void MzMLReader::Impl::toSpectrum(const pugi::xml_node& node, Size ordinal,
                                  MSSpectrum<Peak1D>& spectrum, bool decode_arrays)
{
  const std::string id = node.attribute("id").value();
  const std::string where = context(Kind::Spectrum, ordinal, id);
  const auto fail_here = [this](const std::string& message) { fail(message); };
  const auto params_of = [this, &where](const pugi::xml_node& n, std::vector<Param>& out) {
    collectParams(n, out, where);
  };
  if (!node.attribute("id")) fail(where + ": <spectrum> has no id attribute");
  const std::uint64_t length = lengthAttribute(node, "defaultArrayLength", where, fail_here);

  spectrum.clear(true);
  spectrum.setNativeID(id);
  std::vector<Param> params;
  params_of(node, params);
  for (const pugi::xml_node scan_list : node.children("scanList")) {
    params_of(scan_list, params);
    Size scan_number = 0;
    for (const pugi::xml_node scan : scan_list.children("scan")) {
      // The first scan describes the spectrum; further ones (of a combined
      // spectrum) keep their terms as meta values "scan N: <term>" (N from 2).
      std::vector<Param> further;
      std::vector<Param>& into = ++scan_number == 1 ? params : further;
      params_of(scan, into);
      for (const pugi::xml_node window : scan.child("scanWindowList").children("scanWindow")) {
        params_of(window, into);
      }
      for (const Param& param : further) {
        spectrum.setMetaValue("scan " + std::to_string(scan_number) + ": " + param.name,
                              metaValue(param));
      }
    }
  }
  for (const Param& param : params) {
    const std::string& a = param.accession; // empty for a userParam
    if (a == "MS:1000511") {
      const double level = toDouble(param, where, fail_here);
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
      double rt = toDouble(param, where, fail_here);
      if (param.unit == "UO:0000031" || param.unit == "MS:1000038") rt *= 60.0;
      spectrum.setRetentionTime(rt);
    } else if (a == "MS:1000579" || a == "MS:1000580" || a == "MS:1000795") {
      // MS1 / MSn spectrum: what the ms level says; no combination: one scan,
      // as the writer writes it.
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
  if (!decode_arrays) return;

  const std::vector<ArrayInfo> arrays =
      arrayInfos(node.child("binaryDataArrayList"), where, params_of, fail_here,
                 [this](const pugi::xml_node& binary) { return binaryText(binary); });
  bool has_mz = false;
  bool has_intensity = false;
  for (const ArrayInfo& info : arrays) {
    if (info.strings) {
      decodeStrings(info, where, length, spectrum.getStringDataArrays().emplace_back());
      continue;
    }
    decodeArray(info, where, length);
    if (info.type == "m/z array" && !has_mz) {
      has_mz = true;
      spectrum.resize(length);
      for (std::size_t i = 0; i < length; ++i) spectrum[i].setMZ(values[i]);
    } else if (info.type == "intensity array" && !has_intensity) {
      has_intensity = true;
      spectrum.resize(length);
      for (std::size_t i = 0; i < length; ++i) {
        spectrum[i].setIntensity(static_cast<float>(values[i]));
      }
    } else if (info.integer() && fitInt32(values)) {
      MSSpectrum<Peak1D>::IntegerDataArray array;
      info.describe(array);
      array.reserve(values.size());
      for (const double v : values) array.push_back(static_cast<std::int32_t>(v));
      spectrum.getIntegerDataArrays().push_back(std::move(array));
    } else {
      MSSpectrum<Peak1D>::FloatDataArray array;
      info.describe(array);
      array.reserve(values.size());
      for (const double v : values) array.push_back(static_cast<float>(v));
      spectrum.getFloatDataArrays().push_back(std::move(array));
    }
  }
  if (length > 0 && (!has_mz || !has_intensity)) {
    fail(where + ": defaultArrayLength is " + std::to_string(length) + " but there is no " +
         (has_mz ? "intensity array" : "m/z array"));
  }
}

void MzMLReader::Impl::toChromatogram(const pugi::xml_node& node, Size ordinal,
                                      MSChromatogram<ChromatogramPeak>& chromatogram)
{
  const std::string id = node.attribute("id").value();
  const std::string where = context(Kind::Chromatogram, ordinal, id);
  const auto fail_here = [this](const std::string& message) { fail(message); };
  const auto params_of = [this, &where](const pugi::xml_node& n, std::vector<Param>& out) {
    collectParams(n, out, where);
  };
  if (!node.attribute("id")) fail(where + ": <chromatogram> has no id attribute");
  const std::uint64_t length = lengthAttribute(node, "defaultArrayLength", where, fail_here);

  chromatogram.clear(true);
  chromatogram.setNativeID(id);
  std::vector<Param> params;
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
  for (const Param& param : params) {
    const auto type = types.find(param.accession);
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
      for (std::size_t i = 0; i < length; ++i) chromatogram[i].setRT(values[i] * info.time_factor);
    } else if (info.type == "intensity array" && !has_intensity) {
      has_intensity = true;
      chromatogram.resize(length);
      for (std::size_t i = 0; i < length; ++i) chromatogram[i].setIntensity(values[i]);
    } else if (info.integer() && fitInt32(values)) {
      MSChromatogram<ChromatogramPeak>::IntegerDataArray array;
      info.describe(array);
      for (const double v : values) array.push_back(static_cast<std::int32_t>(v));
      chromatogram.getIntegerDataArrays().push_back(std::move(array));
    } else {
      MSChromatogram<ChromatogramPeak>::FloatDataArray array;
      info.describe(array);
      for (const double v : values) array.push_back(static_cast<float>(v));
      chromatogram.getFloatDataArrays().push_back(std::move(array));
    }
  }
  if (length > 0 && (!has_time || !has_intensity)) {
    fail(where + ": defaultArrayLength is " + std::to_string(length) + " but there is no " +
         (has_time ? "intensity array" : "time array"));
  }
}

void MzMLReader::Impl::verifyChecksum()
{
  const auto sums = stream->checksums();
  if (sums && sums->first != sums->second) {
    fail("SHA-1 checksum mismatch: <fileChecksum> states " + quote(sums->first) +
         " but the text gives " + quote(sums->second));
  }
}

bool MzMLReader::next(MSSpectrum<Peak1D>& spectrum)
{
  Impl& d = *impl_;
  if (d.spectra_done) return false;
  for (;;) {
    Found found;
    if (d.pending) {
      found = *d.pending;
    } else {
      found = d.stream->next(Kind::Spectrum, d.next_spectrum);
    }
    switch (found.what) {
    case Found::Spectrum: {
      d.pending.reset();
      const Size ordinal = d.next_spectrum++;
      const pugi::xml_node node = d.parseElement(*d.stream, found, Kind::Spectrum, ordinal);
      d.toSpectrum(node, ordinal, spectrum);
      return true;
    }
    case Found::Chromatogram:
      // The spectra are over; keep the chromatogram for nextChromatogram.
      d.pending = found;
      d.spectra_done = true;
      d.spectra_closed = true;
      return false;
    case Found::SpectrumListEnd:
      d.spectra_done = true;
      d.spectra_closed = true;
      if (d.spectrum_count_attribute && *d.spectrum_count_attribute != d.next_spectrum) {
        d.fail("<spectrumList> count is " + std::to_string(*d.spectrum_count_attribute) +
               " but it holds " + std::to_string(d.next_spectrum) + " spectra");
      }
      return false;
    case Found::ChromatogramListEnd:
      d.expectRunEnd(*d.stream);
      d.spectra_done = true;
      d.chromatograms_done = true;
      d.verifyChecksum();
      return false;
    case Found::RunEnd:
      d.spectra_done = true;
      d.chromatograms_done = true;
      d.verifyChecksum();
      return false;
    case Found::EndOfFile:
      d.fail("truncated file: ends at byte " + std::to_string(found.offset) + " after " +
             std::to_string(d.next_spectrum) + " spectra, without </run>");
    }
  }
}

bool MzMLReader::nextChromatogram(MSChromatogram<ChromatogramPeak>& chromatogram)
{
  Impl& d = *impl_;
  if (d.chromatograms_done) return false;
  for (;;) {
    Found found;
    if (d.pending && d.pending->what == Found::Chromatogram) {
      found = *d.pending;
      d.pending.reset();
    } else {
      found = d.stream->next(Kind::Chromatogram, d.next_chromatogram);
    }
    switch (found.what) {
    case Found::Chromatogram: {
      d.spectra_closed = true;
      const Size ordinal = d.next_chromatogram++;
      const pugi::xml_node node = d.parseElement(*d.stream, found, Kind::Chromatogram, ordinal);
      d.toChromatogram(node, ordinal, chromatogram);
      return true;
    }
    case Found::Spectrum:
      // Spectra not read by next() are skipped.
      d.checkOrder(found, d.spectra_closed);
      ++d.next_spectrum;
      continue;
    case Found::SpectrumListEnd: d.spectra_closed = true; continue;
    case Found::ChromatogramListEnd:
      d.expectRunEnd(*d.stream);
      d.chromatograms_done = true;
      d.spectra_done = true;
      d.verifyChecksum();
      return false;
    case Found::RunEnd:
      d.chromatograms_done = true;
      d.spectra_done = true;
      d.verifyChecksum();
      return false;
    case Found::EndOfFile:
      d.fail("truncated file: ends at byte " + std::to_string(found.offset) + " after " +
             std::to_string(d.next_chromatogram) + " chromatograms, without </run>");
    }
  }
}

bool MzMLReader::Impl::readFileIndex()
{
  if (!indexed || random->compressed()) return false;
  Input& input = random->input();
  // The offset of <indexList> stands near the end of the file.
  std::string tail;
  {
    std::FILE* file = std::fopen(filename.c_str(), "rb");
    if (file == nullptr) return false;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    const long from = size > 4096 ? size - 4096 : 0;
    std::fseek(file, from, SEEK_SET);
    tail.resize(static_cast<std::size_t>(size - from));
    tail.resize(std::fread(tail.data(), 1, tail.size(), file));
    std::fclose(file);
  }
  const std::size_t tag = tail.rfind("<indexListOffset>");
  if (tag == std::string::npos) return false;
  const std::size_t value_begin = tag + std::strlen("<indexListOffset>");
  const std::size_t value_end = tail.find("</indexListOffset>", value_begin);
  std::uint64_t offset = 0;
  if (value_end == std::string::npos ||
      !parseUnsigned(std::string_view(tail).substr(value_begin, value_end - value_begin), offset)) {
    fail("malformed <indexListOffset> near the end of the file");
  }
  if (!input.seek(offset)) {
    fail("<indexListOffset> " + std::to_string(offset) + " lies beyond the end of the file");
  }
  std::string text;
  std::vector<char> chunk(1U << 16U);
  for (;;) {
    const std::size_t got = input.read(chunk.data(), chunk.size(), filename, offset + text.size());
    if (got == 0) break;
    text.append(chunk.data(), got);
  }
  if (text.compare(0, 10, "<indexList") != 0) {
    fail("<indexListOffset> " + std::to_string(offset) + " does not point to <indexList>");
  }
  const std::size_t end = text.find("</indexList>");
  if (end == std::string::npos)
    fail("<indexList> at byte " + std::to_string(offset) + " has no end tag");
  text.resize(end + std::strlen("</indexList>"));
  pugi::xml_document index_doc;
  const pugi::xml_parse_result result = index_doc.load_buffer_inplace(text.data(), text.size());
  if (!result) {
    fail("malformed <indexList> at byte " + std::to_string(offset) + ": " + result.description());
  }
  for (const pugi::xml_node index : index_doc.first_child().children("index")) {
    const std::string_view name = index.attribute("name").value();
    std::vector<Entry>* entries = name == "spectrum"       ? &spectrum_index
                                  : name == "chromatogram" ? &chromatogram_index
                                                           : nullptr;
    if (entries == nullptr) continue;
    for (const pugi::xml_node entry : index.children("offset")) {
      Entry e;
      e.id = entry.attribute("idRef").value();
      if (!parseUnsigned(entry.child_value(), e.offset)) {
        fail("index of " + std::string(name) + " " + std::to_string(entries->size()) + " (id " +
             quote(e.id) + "): offset " + quote(entry.child_value()) + " is not a number");
      }
      entries->push_back(std::move(e));
    }
  }
  return true;
}

void MzMLReader::Impl::buildIndex()
{
  spectrum_index.clear();
  chromatogram_index.clear();
  random->seek(run_start);
  bool closed = false;
  for (;;) {
    const Kind kind = Kind::Spectrum;
    const Found found = random->next(kind, spectrum_index.size());
    checkOrder(found, closed);
    if (found.what == Found::RunEnd) return;
    if (found.what == Found::ChromatogramListEnd) {
      expectRunEnd(*random);
      return;
    }
    if (found.what == Found::EndOfFile) {
      fail("truncated file: ends at byte " + std::to_string(found.offset) + " without </run>");
    }
    if (found.what != Found::Spectrum && found.what != Found::Chromatogram) continue;
    auto& entries = found.what == Found::Spectrum ? spectrum_index : chromatogram_index;
    entries.push_back(Entry{found.offset, random->startTagId(found.begin)});
  }
}

void MzMLReader::Impl::ensureIndex()
{
  if (random) return;
  random = std::make_unique<Scanner>(filename);
  random->open();
  file_index = readFileIndex();
  if (!file_index) buildIndex();
  spectrum_by_id.clear();
  for (Size i = 0; i < spectrum_index.size(); ++i) spectrum_by_id.emplace(spectrum_index[i].id, i);
}

void MzMLReader::Impl::readAt(Kind kind, Size ordinal, const Entry& entry, pugi::xml_node& node)
{
  const std::string where = std::string("index of ") + context(kind, ordinal, entry.id);
  if (!random->seek(entry.offset)) {
    fail(where + " points to byte " + std::to_string(entry.offset) +
         ", beyond the end of the file");
  }
  const std::optional<Found> found = random->elementHere(kind, ordinal);
  if (!found) {
    fail(where + " points to byte " + std::to_string(entry.offset) + ", where no <" +
         kindName(kind) + "> starts");
  }
  node = parseElement(*random, *found, kind, ordinal);
  const std::string id = node.attribute("id").value();
  if (id != entry.id) {
    fail(where + " points to byte " + std::to_string(entry.offset) + ", which holds " +
         kindName(kind) + " id " + quote(id));
  }
}

Size MzMLReader::size()
{
  impl_->ensureIndex();
  return impl_->spectrum_index.size();
}

Size MzMLReader::chromatogramCount()
{
  impl_->ensureIndex();
  return impl_->chromatogram_index.size();
}

bool MzMLReader::usesFileIndex()
{
  impl_->ensureIndex();
  return impl_->file_index;
}

Size MzMLReader::Impl::spectrumAt(Size index, MSSpectrum<Peak1D>& spectrum, bool decode_arrays)
{
  ensureIndex();
  if (index >= spectrum_index.size()) {
    throw Exception::IndexOverflow(CALYX_HERE, index, spectrum_index.size());
  }
  pugi::xml_node node;
  readAt(Kind::Spectrum, index, spectrum_index[index], node);
  toSpectrum(node, index, spectrum, decode_arrays);
  return static_cast<Size>(node.attribute("defaultArrayLength").as_ullong());
}

void MzMLReader::spectrum(Size index, MSSpectrum<Peak1D>& spectrum)
{
  impl_->spectrumAt(index, spectrum, true);
}

Size MzMLReader::spectrumMetadata(Size index, MSSpectrum<Peak1D>& spectrum)
{
  return impl_->spectrumAt(index, spectrum, false);
}

void MzMLReader::spectrumById(const String& native_id, MSSpectrum<Peak1D>& spectrum)
{
  Impl& d = *impl_;
  d.ensureIndex();
  const auto it = d.spectrum_by_id.find(native_id);
  if (it == d.spectrum_by_id.end()) {
    throw Exception::ElementNotFound(CALYX_HERE, "spectrum native ID in " + d.filename, native_id);
  }
  this->spectrum(it->second, spectrum);
}

void MzMLReader::chromatogram(Size index, MSChromatogram<ChromatogramPeak>& chromatogram)
{
  Impl& d = *impl_;
  d.ensureIndex();
  if (index >= d.chromatogram_index.size()) {
    throw Exception::IndexOverflow(CALYX_HERE, index, d.chromatogram_index.size());
  }
  pugi::xml_node node;
  d.readAt(Kind::Chromatogram, index, d.chromatogram_index[index], node);
  d.toChromatogram(node, index, chromatogram);
}

} // namespace Calyx
