#pragma once

#include <calyx/CalyxExport.h>

#include <string>
#include <string_view>
#include <vector>

namespace Calyx {

/// Calyx's text type: a `std::string` with the conversions and tests that
/// parsing and reporting need.
///
/// Conversions are strict and locale-free: `toInt()` and `toDouble()` accept
/// optional white space around one whole number and nothing else, and throw
/// `Exception::ConversionError` quoting the text otherwise.
///
/// ```cpp
/// String line("445.12 2");
/// std::vector<String> fields;
/// line.split(' ', fields);          // {"445.12", "2"}
/// double mass = fields[0].toDouble();
/// int charge = fields[1].toInt();
/// ```
class CALYX_EXPORT String : public std::string
{
public:
  String() = default;
  String(const char* text); // NOLINT(google-explicit-constructor): text literals
  String(const char* text, size_type length);
  String(const std::string& text);     // NOLINT(google-explicit-constructor)
  String(std::string&& text) noexcept; // NOLINT(google-explicit-constructor)
  explicit String(std::string_view text);
  String(size_type count, char c);

  /// Decimal text of an integer, e.g. `String(42ul)` is "42".
  explicit String(int value);
  explicit String(unsigned int value);
  explicit String(long value);
  explicit String(unsigned long value);
  explicit String(long long value);
  explicit String(unsigned long long value);
  /// Shortest text that reads back as exactly `value` ("0.1", "1e+300", "nan", "inf").
  explicit String(double value);
  /// Shortest text that reads back as exactly this float ("0.1" for 0.1F).
  explicit String(float value);

  /// Concatenation into a new String.
  String operator+(const char* text) const;
  String operator+(const String& text) const;
  String operator+(const std::string& text) const;
  String operator+(std::string&& text) const;
  String operator+(char c) const;

  /// Strips leading and trailing white space (blank, tab, line feed, carriage
  /// return, vertical tab, form feed) in place.
  String& trim();
  /// The part of `text` without the white space around it (the characters
  /// `trim()` strips), without copying.
  static std::string_view trimmed(std::string_view text);
  /// Whether the byte `c` occurs.
  bool has(unsigned char c) const;
  bool hasPrefix(std::string_view prefix) const;
  bool hasSuffix(std::string_view suffix) const;
  bool hasSubstring(std::string_view part) const;

  /// Replaces `pieces` by the texts between occurrences of `separator`.
  ///
  /// Empty pieces are kept: "1  2" split at a blank gives "1", "", "2"; an
  /// empty text gives no piece at all. With `quote_protect`, separators
  /// between double quotes do not split and the quotes stay in the pieces.
  /// Returns whether the separator occurred (outside quotes).
  bool split(char separator, std::vector<String>& pieces, bool quote_protect = false) const;

  /// The integer written in the text; white space around it and a leading
  /// '+' or '-' are allowed. Throws `Exception::ConversionError` on anything
  /// else, including an empty text or a value outside the range of int.
  int toInt() const;
  /// As `toInt()`, for a 64-bit value.
  long long toLong() const;
  /// The floating-point number written in the text, in decimal or exponent
  /// form, or "inf", "infinity", "nan" (any case); white space around it and
  /// a leading '+' or '-' are allowed. Throws `Exception::ConversionError` on
  /// anything else, including an empty text and magnitudes beyond the double
  /// range.
  double toDouble() const;
  /// As `toDouble()`, rounded to the nearest float; throws when the value
  /// exceeds the float range.
  float toFloat() const;

  /// Non-throwing forms of `toInt()`, `toLong()` and `toDouble()` for any
  /// text: return whether `text` is one whole number by the same rules (white
  /// space around it and one leading sign allowed) and store it in `value`;
  /// `value` is unspecified otherwise. These and the throwing forms are the
  /// one reader of numbers in texts for the whole library (parameter files,
  /// peak lists, editors).
  static bool tryToInt(std::string_view text, int& value) noexcept;
  static bool tryToLong(std::string_view text, long long& value) noexcept;
  static bool tryToDouble(std::string_view text, double& value) noexcept;

  /// The text in double quotes, for messages: `quoted("a b")` is "\"a b\"".
  static String quoted(std::string_view text);
  /// A byte as a message shows it: itself when printable ASCII, else "\xNN".
  static String printable(char c);
  /// The text as a message shows it on a terminal: every byte a terminal
  /// would interpret or cannot show becomes "\xNN" (control characters other
  /// than the tab, DEL, bytes that are not part of valid UTF-8, and the three
  /// bytes of the byte-order mark U+FEFF); tabs, printable ASCII and valid
  /// UTF-8 stay as they are. `printableText("\xEF\xBB\xBF1\x1b")` is
  /// "\\xef\\xbb\\xbf1\\x1b".
  static String printableText(std::string_view text);
  /// The offset of the first character of `text` that an XML 1.0 document
  /// cannot hold, even escaped, or npos when there is none: a byte that is
  /// not part of valid UTF-8, a control character other than tab, line feed
  /// and carriage return, or U+FFFE and U+FFFF. Text written to XML must
  /// have none.
  static std::size_t findNonXmlCharacter(std::string_view text) noexcept;
  /// Text of a format that declares no encoding (MGF, DTA), as UTF-8:
  /// unchanged when it is valid UTF-8, else read as Latin-1 (ISO 8859-1),
  /// every byte one character, so that "caf\xE9" becomes "café" and no byte
  /// is lost.
  static String fromUtf8OrLatin1(std::string_view text);

  String& toUpper();
  String& toLower();
  /// Replaces every occurrence of `from` (not empty) by `to`.
  String& substitute(std::string_view from, std::string_view to);
};

} // namespace Calyx
