// One reader of numbers for the whole library: the String conversions, both
// readers of parameter files and the DTA and MGF readers accept and refuse
// the same texts, each with its own exact message.
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>
#include <calyx/MGFFile.h>
#include <calyx/ParamXMLFile.h>
#include <calyx/ParamXMLReaders.h>
#include <calyx/String.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Calyx;
namespace fs = std::filesystem;

namespace {

/// A text and what it is: an int, a 64-bit integer, a double (nullopt: not one).
struct NumberCase
{
  // Goes into XML attributes and data lines without escaping, so a row must not hold a quote, an
  // ampersand or a less-than sign.
  std::string text;
  // An empty optional says that the conversion must refuse the text. The three fields are
  // independent: "1.5" has a double alone, while "2147483648" lacks just the int.
  std::optional<int> int_value;
  std::optional<long long> long_value;
  std::optional<double> double_value;
};

// The table feeds all four tests below, so a row added here is tried on the String conversions and
// on the parameter, DTA and MGF readers at once. It is built on the first call and handed out by
// reference.
const std::vector<NumberCase>& numberCases()
{
  // The large rows sit at the limits: 2147483648 is one above the largest 32-bit int,
  // 9223372036854775808 one above the largest 64-bit integer, and 1e400 lies beyond the range of a
  // double. Next to 2^63 doubles are far apart, so 9223372036854775807.0 rounds up and the last
  // two integer rows expect the same double.
  static const std::vector<NumberCase> cases{
      {"5", 5, 5, 5.0},
      {"+5", 5, 5, 5.0},
      {"-5", -5, -5, -5.0},
      {" 5 ", 5, 5, 5.0},
      {"+-5", {}, {}, {}},
      {"-+5", {}, {}, {}},
      {"--5", {}, {}, {}},
      {"++5", {}, {}, {}},
      {"5-", {}, {}, {}},
      {"5+", {}, {}, {}},
      {"+", {}, {}, {}},
      {"-", {}, {}, {}},
      {"", {}, {}, {}},
      {"1.5", {}, {}, 1.5},
      {"-1e3", {}, {}, -1000.0},
      {"+-1.5", {}, {}, {}},
      {"1e400", {}, {}, {}},
      {"0x10", {}, {}, {}},
      {"2147483648", {}, 2147483648LL, 2147483648.0},
      {"9223372036854775807", {}, 9223372036854775807LL, 9223372036854775807.0},
      {"9223372036854775808", {}, {}, 9223372036854775808.0},
      {"1_000", {}, {}, {}},
  };
  return cases;
}

// Looks for the space character alone; " 5 " is the one text of the table that has it.
bool hasBlank(const std::string& text)
{
  return text.find(' ') != std::string::npos;
}

class NumberReadingTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Process id and test name together give each running test its own folder, so tests run in
    // parallel do not overwrite each other's files.
    dir_ = fs::temp_directory_path() /
           ("calyx-numbers-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file of the same name is overwritten, which lets the loops below reuse one name for each
  // case.
  String write(const std::string& content, const std::string& name) const
  {
    // The stream is a temporary that closes at the end of this statement, so the content is
    // written out before a reader opens the file. Binary mode keeps the bytes as given.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return String((dir_ / name).string());
  }

  fs::path dir_;
};

/// A parameter file with one entry "n" of `type` whose value, or for a list
/// whose one item, is `text`; the entry is on line 3.
std::string paramFile(const std::string& type, const std::string& text)
{
  std::string file = "<?xml version=\"1.0\"?>\n<parameters version=\"1\">\n";
  if (type.ends_with(" list")) {
    file += "<entry name=\"n\" type=\"" + type + "\"><item value=\"" + text + "\"/></entry>\n";
  } else {
    file += "<entry name=\"n\" type=\"" + type + "\" value=\"" + text + "\"/>\n";
  }
  return file + "</parameters>\n";
}

/// Reads `content` with each parameter file reader alone and through
/// `ParamXMLFile::load`; expects `value` in entry "n", or else `message`
/// from every reader that refuses.
void expectParamReaders(const std::string& content, const String& file,
                        const std::optional<DataValue>& value, const std::string& message)
{
  // Declared outside the try block because the result of the general reader is compared with that
  // of `load` at the end.
  Param general;
  try {
    Internal::readParamXMLGeneral(content, general, "params.ini");
    EXPECT_TRUE(value) << "general reader accepted";
    if (value) {
      EXPECT_TRUE(general.getValue("n").sameValue(*value)) << general.getValue("n");
    }
  } catch (const Exception::ParseError& e) {
    EXPECT_FALSE(value) << "general reader refused: " << e.getMessage();
    // The general reader puts the line number into its message but not the file name; `load` adds
    // the name in what().
    EXPECT_EQ(e.getMessage(), "line 3: " + message);
  }

  Param scanned;
  String refusal;
  // The fast scan does not throw on a bad number: it returns an outcome and fills `refusal`, whose
  // text carries no line number. Hence the comparison with the bare `message` below.
  const Internal::FastScanOutcome outcome = Internal::scanParamXMLFast(content, scanned, refusal);
  if (value) {
    // A failed ASSERT leaves this helper but not the calling test, so `load` is then skipped for
    // this case and the loop goes on with the next one.
    ASSERT_EQ(outcome, Internal::FastScanOutcome::Read) << refusal;
    EXPECT_TRUE(scanned.getValue("n").sameValue(*value));
  } else {
    ASSERT_EQ(outcome, Internal::FastScanOutcome::Refused);
    EXPECT_EQ(refusal, message);
  }

  Param loaded;
  try {
    ParamXMLFile().load(file, loaded);
    EXPECT_TRUE(value) << "load accepted";
    if (value) {
      // Compares the whole Param, not just the value of "n", so a difference in name, description
      // or restrictions between the two ways of reading shows as well.
      EXPECT_EQ(loaded, general);
    }
  } catch (const Exception::ParseError& e) {
    EXPECT_FALSE(value) << "load refused: " << e.getMessage();
    EXPECT_EQ(std::string(e.what()), file + ": line 3: " + message);
  }
}

/// Loads a DTA file; the message of its ParseError, or "" when it loads.
std::string dtaMessage(const String& file, MSSpectrum<Peak1D>& spectrum)
{
  try {
    DTAFile().load(file, spectrum);
  } catch (const Exception::ParseError& e) {
    return e.getMessage();
  }
  // The empty text stands for success, so callers can compare the result with "" or with the
  // expected message.
  return {};
}

} // namespace

TEST_F(NumberReadingTest, StringConversionsAgreeWithTheirThrowingForms)
{
  for (const NumberCase& c : numberCases()) {
    SCOPED_TRACE("\"" + c.text + "\"");
    const String text(c.text);
    // The results are compared just where a conversion must succeed; what a refused conversion
    // leaves in them is not tested.
    int int_value = 0;
    long long long_value = 0;
    double double_value = 0;
    EXPECT_EQ(String::tryToInt(text, int_value), c.int_value.has_value());
    EXPECT_EQ(String::tryToLong(text, long_value), c.long_value.has_value());
    EXPECT_EQ(String::tryToDouble(text, double_value), c.double_value.has_value());
    if (c.int_value) {
      EXPECT_EQ(int_value, *c.int_value);
      EXPECT_EQ(text.toInt(), *c.int_value);
    } else {
      try {
        (void)text.toInt();
        // Records the failure without throwing, so the long and double conversions of the same
        // text are still checked. An exception of another type would leave the loop and fail the
        // test.
        ADD_FAILURE() << "toInt accepted";
      } catch (const Exception::ConversionError& e) {
        EXPECT_EQ(e.getMessage(), "cannot convert \"" + c.text + "\" to an integer");
      }
    }
    if (c.long_value) {
      EXPECT_EQ(long_value, *c.long_value);
      EXPECT_EQ(text.toLong(), *c.long_value);
    } else {
      try {
        (void)text.toLong();
        ADD_FAILURE() << "toLong accepted";
      } catch (const Exception::ConversionError& e) {
        // The wording is the same as for toInt, and a number out of range gets the same message as
        // a text that is no number at all.
        EXPECT_EQ(e.getMessage(), "cannot convert \"" + c.text + "\" to an integer");
      }
    }
    if (c.double_value) {
      EXPECT_EQ(double_value, *c.double_value);
      EXPECT_EQ(text.toDouble(), *c.double_value);
    } else {
      try {
        (void)text.toDouble();
        ADD_FAILURE() << "toDouble accepted";
      } catch (const Exception::ConversionError& e) {
        EXPECT_EQ(e.getMessage(), "cannot convert \"" + c.text + "\" to a floating-point number");
      }
    }
  }
}

// An int in a parameter file has 64 bits, so `long_value` decides here: "2147483648" loads as an
// int parameter although tryToInt refuses it.
TEST_F(NumberReadingTest, ParameterFileReadersReadValuesBoundsAndItemsAlike)
{
  for (const NumberCase& c : numberCases()) {
    SCOPED_TRACE("\"" + c.text + "\"");
    const std::string quoted = "\"" + c.text + "\"";
    const std::string not_integer = " is not an integer (64-bit)";
    const std::string not_double = " is not a floating-point number";
    const auto integer = [&c]() -> std::optional<DataValue> {
      if (!c.long_value) return std::nullopt;
      return DataValue(*c.long_value);
    };
    const auto floating = [&c]() -> std::optional<DataValue> {
      if (!c.double_value) return std::nullopt;
      return DataValue(*c.double_value);
    };
    {
      SCOPED_TRACE("int value");
      const std::string content = paramFile("int", c.text);
      expectParamReaders(content, write(content, "int.ini"), integer(),
                         "parameter \"n\": value " + quoted + not_integer);
    }
    {
      SCOPED_TRACE("int list item");
      const std::string content = paramFile("int list", c.text);
      std::optional<DataValue> list;
      // An unset optional means that the file is refused, which is not the same as an empty list,
      // a value in its own right.
      if (c.long_value) list = DataValue(DataValue::IntList{*c.long_value});
      expectParamReaders(content, write(content, "ints.ini"), list,
                         "parameter \"n\": value " + quoted + not_integer);
    }
    {
      SCOPED_TRACE("double value");
      const std::string content = paramFile("double", c.text);
      expectParamReaders(content, write(content, "double.ini"), floating(),
                         "parameter \"n\": value " + quoted + not_double);
    }
    {
      SCOPED_TRACE("int minimum");
      // The entry holds the smallest 64-bit integer and no row equals it, so a bound that converts
      // is still broken. The file is refused either way, which is why no value is expected. The
      // message prints the number read, not its text: "+5" and " 5 " both end in "below the
      // minimum 5".
      const std::string content =
          "<?xml version=\"1.0\"?>\n<parameters version=\"1\">\n"
          "<entry name=\"n\" type=\"int\" value=\"-9223372036854775808\" min=\"" +
          c.text + "\"/>\n</parameters>\n";
      // A bound that reads is above the value; one that does not is refused as such.
      const std::string message =
          c.long_value ? "parameter \"n\": -9223372036854775808 is below the minimum " +
                             String(*c.long_value)
                       : "parameter \"n\": minimum " + quoted + not_integer;
      expectParamReaders(content, write(content, "min.ini"), std::nullopt, message);
    }
  }
}

TEST_F(NumberReadingTest, DTAReaderReadsFieldsLikeTheStringConversions)
{
  for (const NumberCase& c : numberCases()) {
    // A blank would split the field, an empty field changes the field count.
    if (c.text.empty() || hasBlank(c.text)) continue;
    SCOPED_TRACE("\"" + c.text + "\"");
    {
      SCOPED_TRACE("charge");
      MSSpectrum<Peak1D> spectrum;
      // The first line of a DTA file holds the precursor and its charge. The charge is read as an
      // int, yet a refusal speaks of a float: "500 1.5" gives "not a float number".
      const std::string message = dtaMessage(write("500 " + c.text + "\n", "charge.dta"), spectrum);
      if (c.int_value) {
        EXPECT_EQ(message, "");
        ASSERT_EQ(spectrum.getPrecursors().size(), 1u);
        EXPECT_EQ(spectrum.getPrecursors()[0].getCharge(), *c.int_value);
      } else {
        EXPECT_EQ(message, "Bad data line (1): \"500 " + c.text + "\": not a float number.");
      }
    }
    // The zero merely fills the table below for texts that are refused; their rows compare the
    // message alone.
    const double value = c.double_value.value_or(0.0);
    const struct
    {
      // Puts the text into the first field, the second field and both. The third line separates
      // its fields with a tab instead of a blank.
      std::string line;
      double mz;
      double intensity;
    } peak_lines[] = {{c.text + " 1", value, 1.0},
                      {"100 " + c.text, 100.0, value},
                      {c.text + "\t" + c.text, value, value}};
    for (const auto& peak_line : peak_lines) {
      SCOPED_TRACE("peak line " + peak_line.line);
      MSSpectrum<Peak1D> spectrum;
      const std::string message =
          dtaMessage(write("500 1\n" + peak_line.line + "\n", "peak.dta"), spectrum);
      if (c.double_value) {
        EXPECT_EQ(message, "");
        ASSERT_EQ(spectrum.size(), 1u);
        EXPECT_EQ(spectrum[0].getMZ(), peak_line.mz);
        // Intensities are kept as float, so the expected double is narrowed the same way before
        // the exact comparison.
        EXPECT_EQ(spectrum[0].getIntensity(), static_cast<float>(peak_line.intensity));
      } else {
        EXPECT_EQ(message, "Bad data line (2): \"" + peak_line.line + "\": not a float number.");
      }
    }
  }
}

TEST_F(NumberReadingTest, MGFReaderReadsPeaksLikeTheStringConversions)
{
  // The table, and texts at the edges of the one-pass decimal reading (15
  // digits, 22 after the point) that plain peak lines take; a leading blank
  // sends the same line through the general path, which must agree.
  std::vector<std::string> texts{"123456789012345",
                                 "1234567890123456",
                                 "0.1234567890123456789012",
                                 "0.00000000000000000000001",
                                 "-0.0",
                                 "000000000000000000001.5",
                                 "1.",
                                 ".5",
                                 "-.5",
                                 "1.5e",
                                 "1e+5",
                                 "0.30000000000000004"};
  for (const NumberCase& c : numberCases()) {
    if (!c.text.empty() && !hasBlank(c.text)) texts.push_back(c.text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE("\"" + text + "\"");
    // The extra texts have no expected values of their own, so String::tryToDouble supplies them.
    // The first test ties that function to the table.
    double value = 0.0;
    const bool number = String::tryToDouble(text, value);
    for (const std::string& line : {text + " 1", "100\t" + text, text + " " + text}) {
      for (const char* indent : {"", " "}) {
        SCOPED_TRACE("peak line \"" + std::string(indent) + line + "\"");
        const String file =
            write("BEGIN IONS\n" + std::string(indent) + line + "\nEND IONS\n", "peaks.mgf");
        MGFFile::Experiment experiment;
        try {
          MGFFile().load(file, experiment);
          EXPECT_TRUE(number) << "load accepted";
          ASSERT_EQ(experiment.size(), 1u);
          ASSERT_EQ(experiment[0].size(), 1u);
          const Peak1D& peak = experiment[0][0];
          // Works out from the line where the text stands. For ".5" the three lines give the peaks
          // (0.5, 1), (100, 0.5) and (0.5, 0.5).
          const double mz = line.rfind("100\t", 0) == 0 ? 100.0 : value;
          const double intensity = line == text + " 1" ? 1.0 : value;
          // Bit for bit: a zero keeps its sign.
          EXPECT_EQ(std::signbit(peak.getMZ()), std::signbit(mz));
          // Equality alone would let 0.0 pass for -0.0, hence the separate look at the sign.
          EXPECT_EQ(peak.getMZ(), mz);
          EXPECT_EQ(peak.getIntensity(), static_cast<float>(intensity));
        } catch (const Exception::ParseError& e) {
          EXPECT_FALSE(number) << "load refused: " << e.getMessage();
          // The expected message quotes `line` without the indent, so both ways of reading must
          // report the same text for an indented and a plain line.
          EXPECT_EQ(e.getMessage(),
                    "line 2: not a peak line of m/z, intensity and an optional charge: \"" + line +
                        "\"");
        }
      }
    }
  }
}
