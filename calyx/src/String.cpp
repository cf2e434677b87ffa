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
  if (!parseWhole(*this, value)) {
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
  if (c >= 0x20 && c < 0x7f) return String(1, c);
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  return String("\\x") + kHex[byte >> 4] + kHex[byte & 0xf];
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
