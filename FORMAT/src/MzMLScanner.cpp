#include "MzMLScanner.h"

#include <calyx/Exception.h>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>

namespace Calyx::Internal::MzML {

const char* kindName(Kind kind)
{
  return kind == Kind::Spectrum ? "spectrum" : "chromatogram";
}

std::string quote(std::string_view text)
{
  // Built by appending: "\"" + std::string(text) trips a false -Wrestrict of g++ 12 at -O3.
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  return quoted;
}

namespace {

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

} // namespace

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

namespace {

bool isAsciiDigit(char c)
{
  return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// Whether the '&' at `at` starts a reference XML reads without a DTD.
bool knownReference(std::string_view text, std::size_t at)
{
  const std::string_view rest = text.substr(at + 1);
  for (const std::string_view name : {"amp;", "lt;", "gt;", "quot;", "apos;"}) {
    if (rest.starts_with(name)) return true;
  }
  if (!rest.starts_with("#")) return false;
  const bool hex = rest.starts_with("#x");
  std::size_t i = hex ? 2 : 1;
  const std::size_t first = i;
  while (i < rest.size() && (hex ? isHexDigit(rest[i]) : isAsciiDigit(rest[i]))) ++i;
  return i > first && i < rest.size() && rest[i] == ';';
}

/// The first control character other than tab, line feed and carriage return, or npos.
std::size_t findControlCharacter(std::string_view text)
{
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return i;
  }
  return std::string_view::npos;
}

bool isXmlCodePoint(std::uint64_t c)
{
  return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
         (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

} // namespace

std::size_t undefinedReference(std::string_view text)
{
  if (text.find('&') == std::string_view::npos) return std::string_view::npos;
  std::size_t at = 0;
  for (;;) {
    at = text.find_first_of("<&", at);
    if (at == std::string_view::npos) return at;
    if (text[at] == '&') {
      if (!knownReference(text, at)) return at;
      ++at;
      continue;
    }
    // Comments, CDATA sections and the like hold literal text.
    const std::optional<Skip> skip = skippedMarkup(text.substr(at));
    if (!skip) {
      ++at;
      continue;
    }
    const std::size_t stop = text.find(skip->close, at + skip->search_from);
    if (stop == std::string_view::npos) return stop; // unterminated: the parser says so
    at = stop + skip->close.size();
  }
}

std::string undefinedReferenceMessage(std::string_view text, std::size_t at, std::uint64_t offset)
{
  const std::string byte = std::to_string(offset + at);
  // An entity name: up to its ';', if one follows soon, without white space or markup.
  const std::size_t end = text.find_first_of(";<>&\"' \t\r\n", at + 1);
  if (end != std::string_view::npos && text[end] == ';' && end > at + 1 && end - at <= 64) {
    return "undefined entity " + quote(text.substr(at, end + 1 - at)) + " at byte " + byte +
           " (no DTD is read: only &amp; &lt; &gt; &quot; &apos; and character references)";
  }
  return "\"&\" at byte " + byte + " starts no entity or character reference";
}

std::size_t findNonXmlText(std::string_view xml, pugi::xml_encoding encoding)
{
  // In Latin-1 every byte is a character, and only control characters are not text.
  const std::size_t first = encoding == pugi::encoding_latin1 ? findControlCharacter(xml)
                                                              : String::findNonXmlCharacter(xml);
  const std::string_view before = xml.substr(0, first);
  for (std::size_t at = before.find("&#"); at != std::string_view::npos;
       at = before.find("&#", at + 2)) {
    std::string_view digits = before.substr(at + 2);
    int base = 10;
    if (!digits.empty() && digits.front() == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    std::uint64_t code = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
    // A malformed reference is the XML parser's to report.
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && stop != digits.data() && !isXmlCodePoint(code))) {
      return at;
    }
  }
  return first;
}

std::string nonXmlTextMessage(std::string_view xml, std::size_t at, std::uint64_t offset)
{
  return "byte " + std::to_string(offset + at) +
         " is not XML text (bytes that are not UTF-8, or a control character): " +
         String::quoted(String::printableText(xml.substr(at, 12)));
}

void Scanner::open()
{
  if (!input_.open(filename_)) throw Exception::FileNotFound(CALYX_HERE, filename_);
  reset(0);
}

void Scanner::reset(std::uint64_t offset)
{
  if (hash_ && offset != hashed_to_) hash_.reset();
  buffer_offset_ = offset;
  begin_ = end_ = 0;
  eof_ = false;
}

bool Scanner::seek(std::uint64_t offset)
{
  reset(offset);
  return input_.seek(offset);
}

bool Scanner::fill(std::size_t& keep)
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
  // The buffer doubles, but not past what the element limit lets it hold
  // (reserved exactly: a resize alone may double the capacity).
  if (buffer_.size() - end_ < chunk) {
    const std::size_t doubled = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t{buffer_.size()} * 2, element_limit_));
    const std::size_t size = std::max(doubled, end_ + chunk);
    buffer_.reserve(size);
    buffer_.resize(size);
  }
  const std::size_t got =
      input_.read(buffer_.data() + end_, buffer_.size() - end_, filename_, buffer_offset_ + end_);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

Found Scanner::next(Kind context, Size ordinal)
{
  const Found found = find(context, ordinal);
  // Hashed now: the element's text is parsed in place afterwards.
  hashTo(buffer_offset_ + begin_);
  return found;
}

void Scanner::startHash(std::string_view first_bytes)
{
  hash_.emplace();
  sha1_init(&*hash_);
  sha1_update(&*hash_, first_bytes.size(),
              reinterpret_cast<const std::uint8_t*>(first_bytes.data()));
  hashed_to_ = first_bytes.size();
}

std::optional<std::pair<std::string, std::string>> Scanner::checksums()
{
  while (hash_) {
    const std::string_view text(buffer_.data(), end_);
    std::size_t resume = 0;
    const std::size_t at = nextTag(text, begin_, 80, eof_, resume);
    if (at == std::string_view::npos) {
      const bool was_eof = eof_;
      begin_ = resume;
      checkMarkupSize(begin_);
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

void Scanner::hashTo(std::uint64_t offset)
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

Found Scanner::find(Kind context, Size ordinal)
{
  for (;;) {
    const std::string_view text(buffer_.data(), end_);
    std::size_t resume = 0;
    // Enough text to recognise the longest name plus the character after it.
    const std::size_t at = nextTag(text, begin_, 20, eof_, resume);
    if (at == std::string_view::npos) {
      const bool was_eof = eof_;
      begin_ = resume;
      checkMarkupSize(begin_);
      std::size_t keep = begin_;
      if (!fill(keep) && was_eof) return Found{Found::EndOfFile, buffer_offset_ + end_, 0, 0, {}};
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
      return Found{Found::SpectrumListEnd, found.offset, at, 0, {}};
    if (startsTag(rest, "</chromatogramList")) {
      return Found{Found::ChromatogramListEnd, found.offset, at, 0, {}};
    }
    if (startsTag(rest, "</run")) return Found{Found::RunEnd, found.offset, at, 0, {}};
  }
}

std::optional<Found> Scanner::elementHere(Kind kind, Size ordinal)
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

std::string Scanner::startTagId(std::size_t begin) const
{
  return tagId(std::string_view(buffer_.data() + begin, end_ - begin), encoding_);
}

Found Scanner::finish(Found found, std::size_t at, std::string_view end_name, Kind kind,
                      Size ordinal)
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
        if (found.size > element_limit_) tooLong(found, at, kind, ordinal);
        begin_ = close + 1;
        return found;
      }
      ++tag;
    }
    // Without its end in that much text, the element is longer than the limit.
    if (end_ - at >= element_limit_) tooLong(found, at, kind, ordinal);
    const bool was_eof = eof_;
    std::size_t keep = at;
    begin_ = at;
    if (!fill(keep) && was_eof) {
      if (stop_at_cut_) {
        Found end{Found::EndOfFile, buffer_offset_ + end_, begin_, 0, {}};
        end.cut_element = found.offset;
        return end;
      }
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

void Scanner::tooLong(const Found& found, std::size_t at, Kind kind, Size ordinal) const
{
  throw Exception::ParseError(
      CALYX_HERE,
      std::string(kindName(kind)) + " " + std::to_string(ordinal) + " (id " +
          quote(startTagId(at)) + ") at byte " + std::to_string(found.offset) +
          ": longer than the element size limit of " + std::to_string(element_limit_) + " bytes",
      filename_);
}

void Scanner::checkMarkupSize(std::size_t at) const
{
  if (end_ - at < element_limit_) return;
  throw Exception::ParseError(CALYX_HERE,
                              "markup at byte " + std::to_string(buffer_offset_ + at) +
                                  " (a comment, CDATA section, processing instruction or "
                                  "declaration) is longer than the element size limit of " +
                                  std::to_string(element_limit_) + " bytes",
                              filename_);
}

std::string Scanner::tagId(std::string_view rest, pugi::xml_encoding encoding)
{
  const std::size_t close = rest.find('>');
  if (close == std::string_view::npos) return "?";
  std::string tag(rest.substr(0, close));
  if (!tag.empty() && tag.back() == '/') tag.pop_back();
  tag += "/>";
  pugi::xml_document doc;
  if (!doc.load_buffer(tag.data(), tag.size(), pugi::parse_minimal | pugi::parse_escapes,
                       encoding)) {
    return "?";
  }
  const pugi::xml_attribute id = doc.first_child().attribute("id");
  return id ? id.value() : "?";
}

} // namespace Calyx::Internal::MzML
