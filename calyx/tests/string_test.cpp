/*
 * Pins down how Calyx::String is built from numbers, searched, cut, escaped and read back as a
 * number, by comparing results with literal expectations. Larger groups of cases sit in local
 * tables of input and expected result that a loop walks, with SCOPED_TRACE naming the failing row.
 * The parsing tests come in pairs, one for accepted texts and one for refused ones, where a
 * ConversionError must quote the text as given. The closing tests tie both directions together: a
 * number written as text must read back as the same value.
 */
#include <calyx/Exception.h>
#include <calyx/String.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

using Calyx::String;
namespace Exception = Calyx::Exception;

TEST(String, Construction)
{
  EXPECT_EQ(String(), "");
  EXPECT_EQ(String("m/z"), "m/z");
  EXPECT_EQ(String(0ul), "0");
  // The largest unsigned 64-bit value, 2^64 - 1; passing through a signed type or a double on the
  // way would change its digits.
  EXPECT_EQ(String(18446744073709551615ul), "18446744073709551615");
  EXPECT_EQ(String(-42), "-42");
  EXPECT_EQ(String(0.1), "0.1");
  // A float has to be formatted at its own precision: widened to double first, 0.1F would print as
  // 0.10000000149011612.
  EXPECT_EQ(String(0.1F), "0.1");
  EXPECT_EQ(String(1e300), "1e+300");
  EXPECT_EQ(String(std::numeric_limits<double>::infinity()), "inf");
}

TEST(String, ConcatenationGivesNewString)
{
  const String dir("data");
  const String path = dir + "/data/Tutorial_Spectrum1D.dta";
  EXPECT_EQ(path, "data/data/Tutorial_Spectrum1D.dta");
  EXPECT_EQ(dir, "data");
  EXPECT_EQ(dir + String("x") + 'y' + std::string("z"), "dataxyz");
}

TEST(String, TrimStripsOuterWhiteSpaceOnly)
{
  struct Case
  {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {"  a b \t", "a b"}, {"\r\n\v\f x\n", "x"}, {"", ""}, {" \t ", ""}, {"ab", "ab"}}) {
    SCOPED_TRACE(c.in);
    String s(c.in);
    EXPECT_EQ(s.trim(), c.out);
  }
}

TEST(String, HasAndAffixes)
{
  const String s("500.1\t20");
  EXPECT_TRUE(s.has('\t'));
  // 9 is the character code of the tab, so an integer argument has to find the same character as
  // the line before.
  EXPECT_TRUE(s.has(9));
  EXPECT_FALSE(s.has(' '));
  EXPECT_TRUE(s.hasPrefix("500"));
  EXPECT_TRUE(s.hasSuffix("20"));
  EXPECT_TRUE(s.hasSubstring(".1\t"));
  EXPECT_FALSE(s.hasSubstring("x"));
  EXPECT_EQ(String("pePtide").toUpper(), "PEPTIDE");
  EXPECT_EQ(String("PEP").toLower(), "pep");
  EXPECT_EQ(String("a-b-c").substitute("-", "::"), "a::b::c");
  EXPECT_EQ(String::quoted("a b"), "\"a b\"");
  EXPECT_EQ(String::printable('X'), "X");
  EXPECT_EQ(String::printable('\t'), "\\x09");
  // Where char is signed this byte is negative, so it must be taken as unsigned to give two hex
  // digits rather than a sign-extended number.
  EXPECT_EQ(String::printable('\xe9'), "\\xe9");
}

TEST(String, PrintableTextEscapesWhatATerminalWouldActOnOrHide)
{
  // Tabs and backslashes pass through unchanged. Since a backslash is not doubled, shown text such
  // as \x41 may be an escape or may have stood in the input literally.
  const struct
  {
    // A std::string rather than a const char*, so that a row can hold a zero byte: the explicit
    // length 8 covers "nul", the zero and "here", where a C string would end after three
    // characters.
    std::string text;
    std::string shown;
  } rows[] = {
      {"", ""},
      {"plain 1.5\ttab", "plain 1.5\ttab"},
      {"back\\slash \\x41", "back\\slash \\x41"},
      {"Δm/z ≤ 5 ppm, 中文, 😀", "Δm/z ≤ 5 ppm, 中文, 😀"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"\x1b[2J\r\n\x7f\x08", "\\x1b[2J\\x0d\\x0a\\x7f\\x08"},
      {"\xEF\xBB\xBFstart and middle\xEF\xBB\xBF",
       "\\xef\\xbb\\xbfstart and middle\\xef\\xbb\\xbf"},
      {"C1 \xc2\x80 \xc2\x9b \xc2\x9f, not \xc2\xa0",
       "C1 \\xc2\\x80 \\xc2\\x9b \\xc2\\x9f, not \xc2\xa0"},
      // Not UTF-8: stray continuation, truncated, overlong, surrogate, beyond U+10FFFF.
      {"\x80", "\\x80"},
      {"a\xc3", "a\\xc3"},
      {"\xe2\x82z", "\\xe2\\x82z"},
      {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80 \xf5", "\\xf4\\x90\\x80\\x80 \\xf5"},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(String::printableText(row.text), row.shown);
  }
}

// XML 1.0 holds tab, line feed, carriage return and every other character
// from U+0020 but U+FFFE and U+FFFF (surrogates cannot be UTF-8 anyway).
TEST(String, FindNonXmlCharacterNamesTheFirstOffendingByte)
{
  constexpr std::size_t none = std::string_view::npos;
  const struct
  {
    std::string text;
    // A byte offset, not a character count, and for a multi-byte sequence that of its first byte:
    // "truncated " takes bytes 0 to 9, so the incomplete sequence after it is reported at 10.
    std::size_t at;
  } rows[] = {
      {"", none},
      {"tab\tLF\nCR\r & <all> \"fine\"", none},
      {"café Δm/z 中文 😀 \xef\xbf\xbd \xf4\x8f\xbf\xbf", none},
      {"caf\xe9", 3},
      {std::string("nul\0", 4), 3},
      {"bell\x07", 4},
      {"ab\x7f", none}, // DEL is allowed (discouraged) in XML 1.0
      {"C1 \xc2\x85", none},
      {"no \xef\xbf\xbe", 3},
      {"no \xef\xbf\xbf", 3},
      {"truncated \xe2\x82", 10},
      {"surrogate \xed\xa0\x80", 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(String::printableText(row.text));
    EXPECT_EQ(String::findNonXmlCharacter(row.text), row.at);
  }
}

TEST(String, FromUtf8OrLatin1KeepsUtf8AndConvertsLatin1Whole)
{
  // The choice of encoding is made once for the whole text. In the mixed row the final 0xE9 is not
  // valid UTF-8, so the earlier é, bytes C3 A9, is also read as two Latin-1 characters and becomes
  // C3 83 C2 A9.
  const struct
  {
    std::string bytes;
    std::string text;
  } rows[] = {
      {"", ""},
      {"plain", "plain"},
      {"café", "café"},                                   // valid UTF-8 stays
      {"caf\xe9", "caf\xc3\xa9"},                         // Latin-1 é
      {"\xb5m \xe9t\xe9", "\xc2\xb5m \xc3\xa9t\xc3\xa9"}, // every byte of a Latin-1 text
      {"mixed café caf\xe9", "mixed caf\xc3\x83\xc2\xa9 caf\xc3\xa9"}, // not UTF-8 as a whole
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(String::printableText(row.bytes));
    const String text = String::fromUtf8OrLatin1(row.bytes);
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(String::findNonXmlCharacter(text), std::string_view::npos);
  }
}

TEST(String, SplitKeepsEmptyPieces)
{
  struct Case
  {
    const char* text;
    char sep;
    // When set, a separator between double quotes does not split, and the quotes stay in the
    // piece.
    bool quotes;
    std::vector<String> pieces;
    // Tells whether a separator split the text, not whether there are pieces: "12" gives one piece
    // and false, the empty text no piece and false.
    bool found;
  };
  const std::vector<Case> cases{
      {"1 2", ' ', false, {"1", "2"}, true},
      {"1  2", ' ', false, {"1", "", "2"}, true},
      {" 1", ' ', false, {"", "1"}, true},
      {"1 ", ' ', false, {"1", ""}, true},
      {"12", ' ', false, {"12"}, false},
      {"", ' ', false, {}, false},
      {"a\tb c", '\t', false, {"a", "b c"}, true},
      {"a \"b c\" d", ' ', true, {"a", "\"b c\"", "d"}, true},
      {"a \"b c\" d", ' ', false, {"a", "\"b", "c\"", "d"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Filled beforehand to prove that split replaces the vector's content instead of appending,
    // even for the empty text, which must leave it empty.
    std::vector<String> pieces{"stale", "content"};
    EXPECT_EQ(String(c.text).split(c.sep, pieces, c.quotes), c.found);
    EXPECT_EQ(pieces, c.pieces);
  }
}

TEST(String, ToIntAcceptsOneWholeInteger)
{
  struct Case
  {
    const char* text;
    int value;
  };
  // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit a
  // 32-bit int. "007" must be read as decimal, leading zeros included.
  for (const Case& c : std::vector<Case>{{"42", 42},
                                         {" -7 ", -7},
                                         {"+3", 3},
                                         {"\t12\n", 12},
                                         {"2147483647", 2147483647},
                                         {"-2147483648", -2147483647 - 1},
                                         {"007", 7}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(String(c.text).toInt(), c.value);
  }
}

TEST(String, ToIntRejectsEverythingElse)
{
  // Both range limits are overstepped by exactly one, and "1.0" and "1e3" are refused although
  // their values are whole.
  for (const char* text : {"", " ", "1.0", "12a", "a12", "+-1", "--1", "- 1", "2147483648",
                           "-2147483649", "0x10", "1 2", "1e3"}) {
    SCOPED_TRACE(text);
    try {
      (void)String(text).toInt();
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ConversionError& e) {
      EXPECT_EQ(e.getMessage(), std::string("cannot convert \"") + text + "\" to an integer");
      EXPECT_EQ(e.getText(), text);
    }
  }
}

TEST(String, ToDoubleAcceptsNumbersInfAndNan)
{
  struct Case
  {
    const char* text;
    double value;
  };
  const std::vector<Case> cases{
      {"1.5", 1.5},
      {" -2e3 ", -2000.0},
      {"+.5", 0.5},
      {"5.", 5.0},
      {"1E-2", 0.01},
      {"0.1", 0.1},
      {"-0", -0.0},
      {"4.9e-324", 4.9e-324},
      {"inf", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  // Comparison with == cannot tell -0.0 from 0.0 and is false for NaN, so the sign of zero and NaN
  // are checked separately after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(String(c.text).toDouble(), c.value);
  }
  EXPECT_TRUE(std::isnan(String(" nan").toDouble()));
  EXPECT_TRUE(std::signbit(String("-0").toDouble()));
}

TEST(String, ToDoubleRejectsEverythingElse)
{
  // "1e400" must fail instead of turning into infinity, which is accepted only when spelled out.
  for (const char* text : {"", "  ", "abc", "1,5", "1.5.", "1e", "e5", "+-1", "1e400", "-1e400",
                           "0x1p3", "1.5 2", "12a", "in"}) {
    SCOPED_TRACE(text);
    try {
      (void)String(text).toDouble();
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ConversionError& e) {
      EXPECT_EQ(e.getMessage(),
                std::string("cannot convert \"") + text + "\" to a floating-point number");
      // The catch-all base sees the same exception.
      const Exception::BaseException& base = e;
      // Searched for rather than compared, so what() may carry more than the message.
      EXPECT_NE(std::string(base.what()).find(e.getMessage()), std::string::npos);
    }
  }
}

// Results must equal those of std::from_chars exactly, with no tolerance. 999999999999999 has 15
// digits and 9999999999999999 has 16, so they fall on either side of the limit; leading zeros add
// length without adding significant digits.
TEST(String, PlainDecimalsAgreeWithFromChars)
{
  // Around the eight-digit blocks and the 15-digit limit of the exact path.
  for (const char* text :
       {"7", "12345678", "123456789", "1234567.8", "12345678.9", "-0.12345678", "0.000000000000001",
        "999999999999999", "9999999999999999", "99999999.9999999", "1234567890.12345678",
        "00000000000000000001.5", "1.", ".1", "-.5", "1e5", "1.5e-3", "4503599627370497"}) {
    SCOPED_TRACE(text);
    const std::string_view view(text);
    double expected = 0;
    // The return value is not looked at, so a row that from_chars cannot read would leave 0 as the
    // expectation. New rows therefore need a form it accepts, without leading blanks or a plus
    // sign.
    std::from_chars(view.data(), view.data() + view.size(), expected);
    EXPECT_EQ(String(text).toDouble(), expected);
  }
}

TEST(String, ShortestTextRoundTrips)
{
  // 1e-310 lies below the smallest normal double, about 2.2e-308, and so covers subnormal values.
  for (double value : {0.1, 1.0 / 3.0, 1e-310, 123456789.125, -2.5e-8,
                       std::numeric_limits<double>::max(), std::numeric_limits<double>::min()}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(String(String(value)).toDouble(), value);
  }
  // The text lies about 6.6e30 below the largest float, less than half the spacing of 2.0e31
  // there, so it rounds to that maximum.
  EXPECT_EQ(String(" 3.4028234e38 ").toFloat(), std::numeric_limits<float>::max());
  // 1e39 fits a double but not a float, so the range check must apply to the narrower type.
  EXPECT_THROW((void)String("1e39").toFloat(), Exception::ConversionError);
}
