#include "ParamEntryBuilder.h"

#include <calyx/ParamXMLReaders.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

namespace Calyx::Internal {

namespace {

bool isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

template <std::size_t N>
bool is(std::string_view text, const char (&literal)[N])
{
  return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

/// Scans one text. Each step returns false to decline the text; the builder
/// throws `ParamEntryFault` for an element it refuses.
class FastScanner
{
public:
  /// `text` must stay alive and unchanged while scanning.
  FastScanner(const std::string& text, Param& param)
    : at_(text.c_str())
    , end_(text.c_str() + text.size())
    , builder_(param)
  {}

  FastScanOutcome scan(String& refusal)
  {
    try {
      return scanDocument() ? FastScanOutcome::Read : FastScanOutcome::Declined;
    } catch (ParamEntryFault& fault) {
      refusal = std::move(fault.message);
      return FastScanOutcome::Refused;
    }
  }

private:
  /// Scanning stops at the terminating NUL: at `end_` it ends the text, anywhere
  /// else the text is declined.
  const char* at_;
  const char* end_;
  ParamEntryBuilder builder_;
  /// The attributes of the element just scanned.
  ParamAttributes attributes_;
  /// Whether the element just scanned ended with "/>".
  bool closed_ = false;
  /// Attribute values with entities replaced, one per attribute.
  std::array<std::string, kUnknownAttribute> decoded_;

  /// Characters that end the plain run of an attribute value: quotes, '<',
  /// '&', tabs, line breaks and the terminating NUL.
  static bool stopsValue(char c)
  {
    static constexpr auto kTable = [] {
      std::array<bool, 256> table{};
      for (const unsigned char s : {'\0', '"', '\'', '<', '&', '\t', '\n', '\r'}) table[s] = true;
      return table;
    }();
    return kTable[static_cast<unsigned char>(c)];
  }

  static bool isNameChar(char c)
  {
    static constexpr auto kTable = [] {
      std::array<bool, 256> table{};
      for (int x = 0; x < 256; ++x) {
        table[static_cast<std::size_t>(x)] = (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z') ||
                                             (x >= '0' && x <= '9') || x == '_' || x == '-' ||
                                             x == '.' || x == ':';
      }
      return table;
    }();
    return kTable[static_cast<unsigned char>(c)];
  }

  // The loops below step a local pointer: the compiler keeps it in a register.
  void skipBlanks()
  {
    static constexpr auto kTable = [] {
      std::array<bool, 256> table{};
      for (const unsigned char s : {' ', '\t', '\n', '\r'}) table[s] = true;
      return table;
    }();
    const char* p = at_;
    while (kTable[static_cast<unsigned char>(*p)]) ++p;
    at_ = p;
  }

  /// The first character at or after `p` that `stopsValue`.
  const char* valueEnd(const char* p) const
  {
#if defined(__SSE2__)
    // Sixteen characters at a time while they all lie before the end. Every
    // control character up to '\r' is a candidate; those that do not stop a
    // value are stepped over one by one.
    while (end_ - p >= 16) {
      __m128i chunk{};
      std::memcpy(&chunk, p, sizeof chunk);
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8('\r')), chunk);
      const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\'')));
      const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('<')),
                                         _mm_cmpeq_epi8(chunk, _mm_set1_epi8('&')));
      const auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quotes, marks))));
      if (mask == 0) {
        p += 16;
        continue;
      }
      p += __builtin_ctz(mask);
      if (stopsValue(*p)) return p;
      ++p;
    }
#endif
    while (!stopsValue(*p)) ++p;
    return p;
  }

  /// White space and comments; false for a comment without its end.
  bool skipBlanksAndComments()
  {
    while (true) {
      skipBlanks();
      if (!startsWith("<!--")) return true;
      const char* end = std::strstr(at_ + 4, "-->");
      if (end == nullptr) return false;
      at_ = end + 3;
    }
  }

  /// Steps over `literal` if the text goes on with it.
  template <std::size_t N>
  bool skip(const char (&literal)[N])
  {
    if (!startsWith(literal)) return false;
    at_ += N - 1;
    return true;
  }

  template <std::size_t N>
  bool startsWith(const char (&literal)[N]) const
  {
    // Stops at the first difference, so never reads past the terminating NUL.
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (at_[i] != literal[i]) return false;
    }
    return true;
  }

  std::string_view name()
  {
    const char* start = at_;
    const char* p = at_;
    while (isNameChar(*p)) ++p;
    at_ = p;
    return {start, static_cast<std::size_t>(p - start)};
  }

  /// The five predefined entities of `raw` replaced, into `out`.
  static bool decode(std::string_view raw, std::string& out)
  {
    out.clear();
    while (true) {
      const auto amp = raw.find('&');
      out.append(raw.substr(0, amp));
      if (amp == std::string_view::npos) return true;
      raw.remove_prefix(amp);
      static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{
          {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
      const auto entity = std::find_if(kEntities.begin(), kEntities.end(), [raw](const auto& e) {
        return raw.substr(0, e.first.size()) == e.first;
      });
      if (entity == kEntities.end()) return false;
      out += entity->second;
      raw.remove_prefix(entity->first.size());
    }
  }

  /// The attributes of an element whose name was just scanned, up to and
  /// with its ">" or "/>"; each must be one of `allowed` and appear once.
  bool scanAttributes(unsigned allowed)
  {
    attributes_.present = 0;
    while (true) {
      if (*at_ == '>') {
        ++at_;
        closed_ = false;
        return true;
      }
      if (*at_ == '/') {
        if (at_[1] != '>') return false;
        at_ += 2;
        closed_ = true;
        return true;
      }
      if (!isBlank(*at_)) return false;
      skipBlanks();
      if (*at_ == '>' || *at_ == '/') continue;
      const ParamAttribute id = paramAttributeNamed(name());
      if (id == kUnknownAttribute || (allowed & attributeBit(id)) == 0 || attributes_.has(id)) {
        return false;
      }
      skipBlanks();
      if (*at_ != '=') return false;
      ++at_;
      skipBlanks();
      const char quote = *at_;
      if (quote != '"' && quote != '\'') return false;
      const char* start = ++at_;
      bool escaped = false;
      while (true) {
        at_ = valueEnd(at_);
        if (*at_ == quote) break;
        if (*at_ == '&') {
          escaped = true;
        } else if (*at_ != '"' && *at_ != '\'') {
          return false;
        }
        ++at_;
      }
      std::string_view value(start, static_cast<std::size_t>(at_ - start));
      ++at_;
      if (escaped) {
        if (!decode(value, decoded_[id])) return false;
        value = decoded_[id];
      }
      attributes_.set(id, value);
    }
  }

  /// The end tag of `element` after its "</".
  bool scanEndTag(std::string_view element)
  {
    if (name() != element) return false;
    skipBlanks();
    if (*at_ != '>') return false;
    ++at_;
    return true;
  }

  bool scanDocument()
  {
    skip("\xEF\xBB\xBF"); // a byte order mark
    if (!skipBlanksAndComments()) return false;
    if (skip("<?xml")) {
      if (!isBlank(*at_) && *at_ != '?') return false;
      // Skipped up to "?>", which must come before any '<' or NUL.
      while (*at_ != '\0' && *at_ != '<' && !(at_[0] == '?' && at_[1] == '>')) ++at_;
      if (*at_ != '?') return false;
      at_ += 2;
    }
    if (!skipBlanksAndComments()) return false;
    if (!skip("<parameters") || !scanAttributes(ROOT_ATTRIBUTES)) return false;
    // The general reader checks the whole document before the root's
    // version, so a wrong version is left to it.
    try {
      ParamEntryBuilder::checkRoot(attributes_);
    } catch (const ParamEntryFault&) {
      return false;
    }
    if (!closed_ && !scanContent(String(), PARAM_FILE_ROOT)) return false;
    return skipBlanksAndComments() && at_ == end_;
  }

  /// The sections and entries of the section `path` up to and with its end tag.
  bool scanContent(const String& path, std::string_view element)
  {
    while (true) {
      if (!skipBlanksAndComments() || *at_ != '<') return false;
      ++at_;
      if (*at_ == '/') {
        ++at_;
        return scanEndTag(element);
      }
      const std::string_view child = name();
      if (is(child, "entry")) {
        if (!scanEntry(path)) return false;
      } else if (is(child, "section")) {
        if (!scanAttributes(SECTION_ATTRIBUTES)) return false;
        const String key = builder_.addSection(path, attributes_);
        if (!closed_ && !scanContent(key, "section")) return false;
      } else {
        return false;
      }
    }
  }

  bool scanEntry(const String& path)
  {
    if (!scanAttributes(ENTRY_ATTRIBUTES)) return false;
    builder_.beginEntry(path, attributes_);
    if (!closed_ && !scanEntryContent()) return false;
    builder_.finishEntry();
    return true;
  }

  /// The <tag>, <valid> and <item> elements of an entry up to and with its end tag.
  bool scanEntryContent()
  {
    while (true) {
      if (!skipBlanksAndComments() || *at_ != '<') return false;
      ++at_;
      if (*at_ == '/') {
        ++at_;
        return scanEndTag("entry");
      }
      const std::string_view child = name();
      if (!scanAttributes(ENTRY_CHILD_ATTRIBUTES)) return false;
      // The general reader looks inside an element before its attributes'
      // meaning; so does this scanner, which takes only empty ones.
      if (!closed_ && (!skipBlanksAndComments() || !skip("</") || !scanEndTag(child))) return false;
      builder_.addEntryChild(child, attributes_);
    }
  }
};

} // namespace

FastScanOutcome scanParamXMLFast(const std::string& text, Param& param, String& refusal)
{
  return FastScanner(text, param).scan(refusal);
}

} // namespace Calyx::Internal
