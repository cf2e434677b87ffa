#include <calyx/Exception.h>
#include <calyx/PlainDecimal.h>
#include <calyx/String.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fast_float/fast_float.h>
#include <limits>
#include <type_traits>

namespace Calyx {

namespace {

bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// The plain decimal fast path (see `Internal::readPlainDecimal`) for a
/// whole token, through a padded copy of the text.
bool parsePlainDecimal(const char* first, const char* last, double& value) noexcept
{
  constexpr std::size_t kLongest = 32;
  const auto length = static_cast<std::size_t>(last - first);
  if (length > kLongest) return false;
  char padded[kLongest + Internal::PLAIN_DECIMAL_PADDING] = {};
  std::memcpy(padded, first, length);
  const char* stop = padded;
  return Internal::readPlainDecimal(stop, value) && stop == padded + length;
}

/// Parses one whole number of type T from `text` (surrounding white space and
/// one leading sign allowed). Returns false on anything else.
template <typename T>
bool parseWhole(std::string_view text, T& value) noexcept
{
  text = String::trimmed(text);
  // from_chars takes a '-' itself but never a '+'; a '+' before a '-' is not a number.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  if constexpr (std::is_same_v<T, double>) {
    if (parsePlainDecimal(first, last, value)) return true;
    // fast_float reads the same syntax as std::from_chars, in about half the
    // time; it reports overflow and underflow as infinity and zero, so those
    // results (and failures) are left to std::from_chars to decide.
    auto [stop, error] = fast_float::from_chars(first, last, value);
    if (error == std::errc() && stop == last && std::isfinite(value) && value != 0.0) return true;
  }
  auto [stop, error] = std::from_chars(first, last, value);
  return error == std::errc() && stop == last;
}

bool isPrintableAscii(char c)
{
  return c >= 0x20 && c < 0x7f;
}

/// The length (1 to 4) of the well-formed UTF-8 sequence that starts `text`
/// (not empty), or 0 when its first bytes are not one: a stray continuation
/// byte, a truncated or overlong sequence, a surrogate, or beyond U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text)
{
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The range of the second byte, narrower than 80..BF where the first byte
  // would otherwise allow an overlong form, a surrogate or too large a value.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

/// Whether a well-formed multi-byte sequence is a code point a terminal
/// shows as nothing or acts on: the C1 controls U+0080..U+009F and the
/// byte-order mark U+FEFF.
bool isHiddenCodePoint(std::string_view sequence)
{
  const auto lead = static_cast<unsigned char>(sequence[0]);
  const auto second = static_cast<unsigned char>(sequence[1]);
  if (lead == 0xc2 && second <= 0x9f) return true;
  return sequence == "\xEF\xBB\xBF";
}

template <typename T>
String integerText(T value)
{
  std::array<char, 32> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)error; // 32 characters hold every 64-bit integer
  return String(buffer.data(), static_cast<std::string::size_type>(end - buffer.data()));
}

} // namespace

String::String(const char* text)
  : std::string(text)
{}
String::String(const char* text, size_type length)
  : std::string(text, length)
{}
String::String(const std::string& text)
  : std::string(text)
{}
String::String(std::string&& text) noexcept
  : std::string(std::move(text))
{}
String::String(std::string_view text)
  : std::string(text)
{}
String::String(size_type count, char c)
  : std::string(count, c)
{}
String::String(int value)
  : String(integerText(value))
{}
String::String(unsigned int value)
  : String(integerText(value))
{}
String::String(long value)
  : String(integerText(value))
{}
String::String(unsigned long value)
  : String(integerText(value))
{}
String::String(long long value)
  : String(integerText(value))
{}
String::String(unsigned long long value)
  : String(integerText(value))
{}

String::String(double value)
{
  std::array<char, 32> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)error; // the shortest form of a double has at most 24 characters
  assign(buffer.data(), end);
}

String::String(float value)
{
  std::array<char, 32> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)error; // the shortest form of a float has at most 15 characters
  assign(buffer.data(), end);
}

String String::operator+(const char* text) const
{
  String result(*this);
  result.append(text);
  return result;
}

String String::operator+(const String& text) const
{
  String result(*this);
  result.append(text);
  return result;
}

String String::operator+(const std::string& text) const
{
  String result(*this);
  result.append(text);
  return result;
}

String String::operator+(std::string&& text) const
{
  String result(*this);
  result.append(text);
  return result;
}

String String::operator+(char c) const
{
  String result(*this);
  result.push_back(c);
  return result;
}

std::string_view String::trimmed(std::string_view text)
{
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

String& String::trim()
{
  const std::string_view inner = trimmed(*this);
  if (inner.size() != size()) {
    const auto offset = static_cast<size_type>(inner.data() - data());
    const size_type length = inner.size();
    erase(offset + length);
    erase(0, offset);
  }
  return *this;
}

bool String::has(unsigned char c) const
{
  return find(static_cast<char>(c)) != npos;
}

bool String::hasPrefix(std::string_view prefix) const
{
  return starts_with(prefix);
}
bool String::hasSuffix(std::string_view suffix) const
{
  return ends_with(suffix);
}
bool String::hasSubstring(std::string_view part) const
{
  return find(part) != npos;
}

bool String::split(char separator, std::vector<String>& pieces, bool quote_protect) const
{
  pieces.clear();
  if (empty()) return false;
  bool found = false;
  bool in_quotes = false;
  size_type start = 0;
  for (size_type i = 0; i < size(); ++i) {
    const char c = (*this)[i];
    if (quote_protect && c == '"') {
      in_quotes = !in_quotes;
    } else if (c == separator && !in_quotes) {
      pieces.emplace_back(data() + start, i - start);
      start = i + 1;
      found = true;
    }
  }
  pieces.emplace_back(data() + start, size() - start);
  return found;
}

int String::toInt() const
{
  int value = 0;
  if (!parseWhole(*this, value)) {
    throw Exception::ConversionError(CALYX_HERE, *this, "an integer");
  }
  return value;
}

long long String::toLong() const
{
  long long value = 0;
  if (!tryToLong(*this, value)) {
    throw Exception::ConversionError(CALYX_HERE, *this, "an integer");
  }
  return value;
}

double String::toDouble() const
{
  double value = 0;
  if (!parseWhole(*this, value)) {
    throw Exception::ConversionError(CALYX_HERE, *this, "a floating-point number");
  }
  return value;
}

float String::toFloat() const
{
  const double value = toDouble();
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    throw Exception::ConversionError(CALYX_HERE, *this, "a single-precision number");
  }
  return static_cast<float>(value);
}

bool String::tryToInt(std::string_view text, int& value) noexcept
{
  return parseWhole(text, value);
}

bool String::tryToLong(std::string_view text, long long& value) noexcept
{
  return parseWhole(text, value);
}

bool String::tryToDouble(std::string_view text, double& value) noexcept
{
  return parseWhole(text, value);
}

String String::quoted(std::string_view text)
{
  String result("\"");
  result.append(text);
  result += '"';
  return result;
}

String String::printable(char c)
{
  if (isPrintableAscii(c)) return String(1, c);
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  return String("\\x") + kHex[byte >> 4] + kHex[byte & 0xf];
}

String String::printableText(std::string_view text)
{
  String result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8SequenceLength(text.substr(i));
    const bool shown = length > 1 ? !isHiddenCodePoint(text.substr(i, length))
                                  : length == 1 && (isPrintableAscii(text[i]) || text[i] == '\t');
    if (shown) {
      result.append(text.substr(i, length));
      i += length;
      continue;
    }
    // Escape the whole sequence of a hidden code point, else the one bad byte.
    for (const char byte : text.substr(i, std::max<std::size_t>(length, 1))) {
      result += printable(byte);
    }
    i += std::max<std::size_t>(length, 1);
  }
  return result;
}

std::size_t String::findNonXmlCharacter(std::string_view text) noexcept
{
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0) return i;
    if (length == 1 && byte != '\t' && byte != '\n' && byte != '\r') return i;
    // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
    if (length == 3 && text.compare(i, 2, "\xEF\xBF") == 0 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xfeU) == 0xbeU) {
      return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

String String::fromUtf8OrLatin1(std::string_view text)
{
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0) break;
    i += length;
  }
  if (i == text.size()) return String(text);
  String result;
  result.reserve(text.size() + text.size() / 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      result += c;
    } else {
      result += static_cast<char>(0xc0U | (byte >> 6U));
      result += static_cast<char>(0x80U | (byte & 0x3fU));
    }
  }
  return result;
}

String& String::toUpper()
{
  std::transform(begin(), end(), begin(), [](char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return *this;
}

String& String::toLower()
{
  std::transform(begin(), end(), begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return *this;
}

String& String::substitute(std::string_view from, std::string_view to)
{
  if (from.empty()) return *this;
  std::string result;
  result.reserve(size());
  size_type start = 0;
  for (size_type hit = find(from); hit != npos; hit = find(from, start)) {
    result.append(data() + start, hit - start);
    result.append(to);
    start = hit + from.size();
  }
  result.append(data() + start, size() - start);
  assign(std::move(result));
  return *this;
}

} // namespace Calyx
