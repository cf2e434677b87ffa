/*
 * Checks the parameter file format from both ends: what `store` writes must come back equal
 * through `load`, and hand-written files must give the expected Param or an exact error. Each test
 * works in a temporary folder of its own, made before it and removed after it, with one
 * ParamXMLFile used for all its calls. Failures are checked for their side effects too: a failed
 * load leaves the Param as it was, and a failed store leaves the old file and no temporary one.
 * The last test reads a sample file from the source tree and checks that it shows every feature of
 * the format.
 */
#include <calyx/Exception.h>
#include <calyx/ParamXMLFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace Calyx;
namespace fs = std::filesystem;

namespace Calyx {
// Failures show a Param as the text of its file.
void PrintTo(const Param& param, std::ostream* os)
{
  *os << '\n' << ParamXMLFile().toText(param);
}
} // namespace Calyx

namespace {

class ParamXMLFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Process id and test name keep folders apart when tests run at the same time.
    dir_ = fs::temp_directory_path() /
           ("calyx-param-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  String path(const std::string& name) const { return String((dir_ / name).string()); }

  // Replaces a file of the same name, so the loops can write one case after another to the default
  // name.
  String write(const std::string& content, const std::string& name = "params.ini") const
  {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return path(name);
  }

  // Reads in binary mode so that line ends are compared byte for byte with the text that toText
  // gives.
  static std::string read(const String& file)
  {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  /// The names in the test folder, to see that no temporary file is left.
  std::set<std::string> folderContent() const
  {
    // A set compares equal whatever order the directory is listed in.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
  // Serves many loads and stores in a row, also after failed ones, so anything it kept from an
  // earlier call would show up in a later case.
  ParamXMLFile file_;
};

constexpr double inf = std::numeric_limits<double>::infinity();

TEST_F(ParamXMLFileTest, RoundTripsEveryTypeAndAwkwardText)
{
  // Each text is used as value, description, tag and list item. By the XML rules, plain line
  // breaks and tabs in an attribute become blanks, and \x01 and \x1f are not allowed in XML 1.0 at
  // all, so these texts survive only if the writer encodes them. The positions matter: texts[4] is
  // used again below.
  const std::vector<std::string> texts = {
      "",
      " ",
      "  blanks around  ",
      "quotes \" and ' and markup <a href=\"x\">&amp;</a> ]]> &",
      "lines\nbreak\r\nhere\rand\ttab\n",
      "\n",
      "non-ASCII: Δm/z ≤ 5 ppm, Ångström, 中文, 😀",
      "control \x01\x1f\x7f bytes",
      "a, b; c:d",
  };
  // Covers the edges of the format: 5e-324 is the smallest double above zero,
  // 2.2250738585072014e-308 the smallest normal one and 1.7976931348623157e308 the largest. 0.1
  // and 1/3 have no exact decimal form of few digits. -0.0 must stay at index 2, where the sign
  // check below looks for it.
  const std::vector<double> doubles = {0.1,
                                       1.0 / 3.0,
                                       -0.0,
                                       5e-324,
                                       2.2250738585072014e-308,
                                       1.7976931348623157e308,
                                       -1e-300,
                                       123456789012345680.0,
                                       inf,
                                       -inf,
                                       std::numeric_limits<double>::quiet_NaN()};

  const std::vector<std::pair<const char*, std::function<void(Param&)>>> rows = {
      {"empty", [](Param&) {}},
      {"int extremes",
       [](Param& p) {
         p.setValue("min", DataValue(std::numeric_limits<std::int64_t>::min()));
         p.setValue("max", DataValue(std::numeric_limits<std::int64_t>::max()));
         p.setValue("zero", 0);
       }},
      {"doubles",
       [&](Param& p) {
         // The keys run d0, d1, d2 and so on, so "d2" holds -0.0; no other row has an entry of
         // that name.
         for (std::size_t i = 0; i < doubles.size(); ++i)
           p.setValue(std::string("d").append(std::to_string(i)), doubles[i]);
         p.setValue("list", DataValue::DoubleList(doubles));
       }},
      {"texts",
       [&](Param& p) {
         for (std::size_t i = 0; i < texts.size(); ++i) {
           const String key = std::string("t").append(std::to_string(i));
           p.setValue(key, texts[i], texts[i]);
           // An empty tag is refused by addTag, so the first text is left out here.
           if (!texts[i].empty()) p.addTag(key, texts[i]);
         }
         p.setValue("list", DataValue::StringList(texts.begin(), texts.end()));
         p.setValue("odd name <&\"'> é", 1);
         p.setSectionDescription("sec", texts[4]);
       }},
      {"empty lists and empty sections",
       [](Param& p) {
         // An empty list and a list of one empty text are different values, so the file has to
         // tell them apart.
         p.setValue("i", DataValue::IntList{});
         p.setValue("d", DataValue::DoubleList{});
         p.setValue("s", DataValue::StringList{});
         p.setValue("one", DataValue::StringList{""});
         p.setSectionDescription("described", "Nothing inside.");
         // Sets an empty description just to create the section. Neither "outer" nor "inner" holds
         // an entry, yet both must be in the file.
         p.setSectionDescription("outer:inner", "");
       }},
      {"restrictions",
       [](Param& p) {
         p.setValue("i", 3, "Bounded.", {"advanced"});
         p.setMinInt("i", -5);
         p.setMaxInt("i", std::numeric_limits<std::int64_t>::max());
         p.setValue("il", DataValue::IntList{1, 2});
         p.setMinInt("il", 1);
         p.setValue("d", 0.5);
         // An infinite minimum is not the same as none, so it has to be written and read back as a
         // bound.
         p.setMinFloat("d", -inf);
         p.setMaxFloat("d", 0.75);
         p.setValue("dl", DataValue::DoubleList{1e-3});
         p.setMinFloat("dl", 1e-3);
         p.setValue("s", "b", "", {"input file"});
         // One string holds a comma and the list below holds an empty text, so the valid strings
         // could not be stored joined by commas.
         p.setValidStrings("s", {"b", "a", "with, comma"});
         p.setValue("sl", DataValue::StringList{"x"}, "", {"output file"});
         p.setValidStrings("sl", {"x", ""});
       }},
      {"order across sections",
       [](Param& p) {
         // The calls jump between sections on purpose. The entries of "b" stay together ahead of
         // "a" although "b:w" and "b:c:v" are set after it, and the file has to give back this
         // tree order, not the order of the calls.
         p.setValue("z", 1);
         p.setValue("b:y", 2);
         p.setSectionDescription("b:c", "Deeper.");
         p.setValue("b:c:x", 3);
         p.setValue("a", 4);
         p.setValue("b:w", 5);
         p.setValue("b:c:v", 6);
       }},
  };

  for (const auto& [what, fill] : rows) {
    SCOPED_TRACE(what);
    Param original;
    fill(original);
    // Every row writes to the same name, so each store after the first also replaces an existing
    // file.
    const String name = path("round.ini");
    file_.store(name, original);
    Param loaded;
    file_.load(name, loaded);
    // NaN counts as equal to NaN in this comparison, so the row of doubles can pass.
    EXPECT_EQ(loaded, original);
    // Stable: storing what was read gives the same text.
    EXPECT_EQ(file_.toText(loaded), read(name));
    // Exactness beyond ==: the sign of zero.
    if (loaded.exists("d2")) {
      // -0.0 equals 0.0, so a lost sign would go unnoticed in the comparison above.
      EXPECT_TRUE(std::signbit(loaded.getDouble("d2")));
      EXPECT_TRUE(std::signbit(loaded.getDoubleList("list")[2]));
    }
  }
}

TEST_F(ParamXMLFileTest, LoadReplacesTheContentAndReadsAHandWrittenFile)
{
  // White space around numbers, comments, a byte-order mark, CR LF line
  // ends and the five predefined entities are all fine.
  const String name = write(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<!-- written by hand -->\r\n"
      "<parameters version=\"1\">\r\n"
      "  <section name=\"s\" description=\"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;\">\r\n"
      "    <entry name=\"n\" type=\"int\" value=\" +42 \" min=\"0\"/>\r\n"
      "    <entry name=\"l\" type=\"double list\">\r\n"
      "      <!-- one item -->\r\n"
      "      <item value=\"1e3\"/>\r\n"
      "    </entry>\r\n"
      "  </section>\r\n"
      "</parameters>\r\n");
  Param param;
  // Must be gone after the load: the file replaces the content and is not merged into it.
  param.setValue("old", 1);
  file_.load(name, param);

  // Built through the setters, so the file is compared with what a program would make: " +42 " is
  // 42, 1e3 is 1000.0 and the entities are plain characters.
  Param expected;
  expected.setSectionDescription("s", "a <b> & \"c\" 'd'");
  expected.setValue("s:n", 42);
  expected.setMinInt("s:n", 0);
  expected.setValue("s:l", DataValue::DoubleList{1000.0});
  EXPECT_EQ(param, expected);
}

TEST_F(ParamXMLFileTest, LoadReadsCharacterReferencesAndInstructionsAfterPlainEntries)
{
  // Plain entries first, then what only the full XML reader takes: the
  // result must be the same as for a file written that way throughout.
  const String name =
      write("<parameters version=\"1\">\n"
            "  <section name=\"s\" description=\"plain\">\n"
            "    <entry name=\"a\" type=\"int\" value=\"1\"/>\n"
            "    <entry name=\"b\" type=\"string list\"><item value=\"x\"/></entry>\n"
            "  </section>\n"
            "  <?editor keep?>\n"
            "  <entry name=\"c\" type=\"string\" value=\"one&#10;two&#9;&#x41;\"/>\n"
            "</parameters>\n");
  Param param;
  file_.load(name, param);

  Param expected;
  expected.setSectionDescription("s", "plain");
  expected.setValue("s:a", 1);
  expected.setValue("s:b", DataValue::StringList{"x"});
  // The three references stand for a line feed (10), a tab (9) and the letter A (hexadecimal 41).
  // Given as references, the first two are kept and do not turn into blanks.
  expected.setValue("c", "one\ntwo\tA");
  // The comparison takes in the whole Param, so an entry lost where the reading changes over from
  // plain entries to the full reader would show.
  EXPECT_EQ(param, expected);
}

TEST_F(ParamXMLFileTest, LoadFailuresNameFileLineAndEntry)
{
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<parameters version=\"1\">\n";
  const struct
  {
    std::string content; // after `head` unless it starts with '!'
    std::string message; // after "<file>: "
  } rows[] = {
      // Malformed XML, with the parser's own description.
      {"<entry name=\"a\" type=\"int\" value=\"1\">\n</entyr>\n</parameters>\n",
       "line 4: malformed XML: Start-end tags mismatch"},
      {"<entry name=a/>\n</parameters>\n",
       "line 3: malformed XML: Error parsing element attribute"},
      {"!", "line 1: no <parameters> element"},
      {"!<?xml version=\"1.0\"?>\n<params version=\"1\"/>\n",
       "line 2: the top-level element is <params>, not <parameters>"},
      {"!<parameters/>", "line 1: <parameters> without a version attribute"},
      {"!<parameters version=\"2\"/>",
       "line 1: unsupported format version \"2\" (this library reads version 1)"},
      {"!<parameters version=\"1\" name=\"x\"/>", "line 1: unknown attribute name of <parameters>"},
      {"!<parameters version=\"1\"/>\n<parameters version=\"1\"/>\n",
       "line 2: a second top-level element <parameters>"},
      {"!<parameters version=\"1\"/>\n\ntrailing text\n",
       "line 3: text outside the <parameters> element"},
      // Structure.
      {"<param name=\"a\"/>\n</parameters>\n", "line 3: unknown element <param> in <parameters>"},
      {"<entry name=\"a\" type=\"int\" value=\"1\" default=\"2\"/>\n</parameters>\n",
       "line 3: unknown attribute default of <entry>"},
      {"<section name=\"s\">\n\n  <entry name=\"a\" type=\"int\" value=\"1\">\n    <default "
       "value=\"1\"/>\n"
       "  </entry>\n</section>\n</parameters>\n",
       "line 6: unknown element <default> in <entry>"},
      {"<entry name=\"a\" type=\"int\" value=\"1\">\n  5\n</entry>\n</parameters>\n",
       "line 4: unexpected text \"5\" in <entry>"},
      {"<entry type=\"int\" value=\"1\"/>\n</parameters>\n",
       "line 3: <entry> without a name attribute"},
      {"<section name=\"\"/>\n</parameters>\n", "line 3: <section> with an empty name"},
      {"<entry name=\"a:b\" type=\"int\" value=\"1\"/>\n</parameters>\n",
       "line 3: the name \"a:b\" contains ':', which separates sections"},
      {"<section name=\"s\">\n<entry name=\"a\" type=\"int\" value=\"1\"/>\n<section "
       "name=\"a\"/>\n</section>\n"
       "</parameters>\n",
       "line 5: duplicate name \"s:a\""},
      {"<entry name=\"a\" value=\"1\"/>\n</parameters>\n",
       "line 3: parameter \"a\" without a type attribute"},
      {"<entry name=\"a\" type=\"float\" value=\"1\"/>\n</parameters>\n",
       "line 3: parameter \"a\": unknown type \"float\" (known: int, double, string, int list, "
       "double list, "
       "string list)"},
      {"<entry name=\"a\" type=\"string\"/>\n</parameters>\n",
       "line 3: parameter \"a\" without a value attribute"},
      {"<entry name=\"a\" type=\"int list\" value=\"1\"/>\n</parameters>\n",
       "line 3: parameter \"a\": a list takes <item> elements, not a value attribute"},
      {"<entry name=\"a\" type=\"int\" value=\"1\">\n<item "
       "value=\"2\"/>\n</entry>\n</parameters>\n",
       "line 4: parameter \"a\": <item> in an entry of type int"},
      {"<entry name=\"a\" type=\"string list\">\n<item/>\n</entry>\n</parameters>\n",
       "line 4: parameter \"a\": <item> without a value attribute"},
      {"<entry name=\"a\" type=\"string\" value=\"x\">\n<tag "
       "value=\"\"/>\n</entry>\n</parameters>\n",
       "line 3: parameter \"a\": an empty tag is refused"},
      // Values and bounds that do not convert.
      {"<section name=\"s\">\n<entry name=\"n\" type=\"int\" "
       "value=\"1.5\"/>\n</section>\n</parameters>\n",
       "line 4: parameter \"s:n\": value \"1.5\" is not an integer (64-bit)"},
      {"<entry name=\"n\" type=\"int\" value=\"9223372036854775808\"/>\n</parameters>\n",
       "line 3: parameter \"n\": value \"9223372036854775808\" is not an integer (64-bit)"},
      {"<entry name=\"d\" type=\"double\" value=\"1,5\"/>\n</parameters>\n",
       "line 3: parameter \"d\": value \"1,5\" is not a floating-point number"},
      {"<entry name=\"d\" type=\"double\" value=\"1e400\"/>\n</parameters>\n",
       "line 3: parameter \"d\": value \"1e400\" is not a floating-point number"},
      {"<entry name=\"l\" type=\"double list\">\n<item value=\"1\"/>\n<item "
       "value=\"\"/>\n</entry>\n</parameters>\n",
       "line 5: parameter \"l\": value \"\" is not a floating-point number"},
      {"<entry name=\"d\" type=\"double\" value=\"1\" min=\"low\"/>\n</parameters>\n",
       "line 3: parameter \"d\": minimum \"low\" is not a floating-point number"},
      {"<entry name=\"n\" type=\"int\" value=\"1\" max=\"1e3\"/>\n</parameters>\n",
       "line 3: parameter \"n\": maximum \"1e3\" is not an integer (64-bit)"},
      {"<entry name=\"s\" type=\"string\" value=\"x\" min=\"0\"/>\n</parameters>\n",
       "line 3: parameter \"s\": an entry of type string takes no minimum (only numbers have "
       "bounds)"},
      {"<entry name=\"n\" type=\"int\" value=\"1\">\n<valid "
       "value=\"1\"/>\n</entry>\n</parameters>\n",
       "line 3: parameter \"n\" holds an int, which takes no valid strings"},
      // Restrictions broken.
      {"<entry name=\"n\" type=\"int\" value=\"7\" max=\"5\"/>\n</parameters>\n",
       "line 3: parameter \"n\": 7 is above the maximum 5"},
      {"<entry name=\"d\" type=\"double\" value=\"1\" min=\"2\" max=\"0\"/>\n</parameters>\n",
       "line 3: parameter \"d\": the minimum exceeds the maximum"},
      {"<entry name=\"d\" type=\"double\" value=\"1\" min=\"nan\"/>\n</parameters>\n",
       "line 3: parameter \"d\": a bound cannot be nan"},
      {"<entry name=\"l\" type=\"int list\" min=\"0\">\n<item value=\"3\"/>\n<item "
       "value=\"-1\"/>\n</entry>\n"
       "</parameters>\n",
       "line 3: parameter \"l\": element 2 (-1) is below the minimum 0"},
      {"\n\n<entry name=\"m\" type=\"string\" value=\"fast\">\n<valid "
       "value=\"slow\"/>\n</entry>\n</parameters>\n",
       "line 5: parameter \"m\": \"fast\" is not one of the valid strings \"slow\""},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.content);
    // The mark '!' is cut off and the rest is the whole file, so the row "!" stands for an empty
    // one. The look at the first character needs every row to have at least one.
    const std::string content =
        row.content.front() == '!' ? row.content.substr(1) : head + row.content;
    const String name = write(content);
    Param param;
    // Gives the Param some content, so that a load which clears or fills it before it fails is
    // noticed.
    param.setValue("kept", 1);
    const Param before = param;
    try {
      file_.load(name, param);
      ADD_FAILURE() << "loaded";
    } catch (const Exception::ParseError& e) {
      // what() begins with the file name as it was passed to `load`, followed by the line and the
      // message.
      EXPECT_EQ(std::string(e.what()), name + ": " + row.message);
      EXPECT_EQ(e.getFileName(), name);
    }
    EXPECT_EQ(param, before); // a failed load changes nothing
  }
}

TEST_F(ParamXMLFileTest, LoadOfAMissingFileOrFolderThrowsFileNotFound)
{
  Param param;
  // A folder can exist and still not be read as a file; it gives the same exception type, with
  // another reason.
  for (const auto& [name, reason] : {std::pair{path("missing.ini"), "file not found"},
                                     std::pair{String(dir_.string()), "is a folder, not a file"}}) {
    SCOPED_TRACE(name);
    try {
      file_.load(name, param);
      ADD_FAILURE() << "loaded";
    } catch (const Exception::FileNotFound& e) {
      EXPECT_EQ(std::string(e.what()), name + ": " + reason);
    }
  }
}

TEST_F(ParamXMLFileTest, FailedStoreLeavesTheOldFileIntact)
{
  Param big;
  // 200 values of 31 characters make 6200 bytes even without markup, well above the limit of 1000
  // set below.
  for (int i = 0; i < 200; ++i)
    big.setValue("entry" + std::to_string(i), "some text to make the file long");
  const String target = write("old content\n", "target.ini");
  // Taken while the folder holds just the target, to be compared after the failed write.
  const std::set<std::string> before = folderContent();

  // A write that fails midway (here: the file size limit, as a full disk would).
  // Nothing is reported while the limit holds, so that test output is not cut.
  std::string message = "stored";
  {
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with an error instead, and `store` can report it.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // Lowers the soft limit alone. A process may raise that again up to the hard limit, whereas a
    // lowered hard limit could not be undone without privileges.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
      file_.store(target, big);
    } catch (const Exception::UnableToCreateFile& e) {
      // Kept for later, since a test report written now could run into the limit as well. If
      // nothing is thrown, the text stays "stored" and the comparison below fails.
      message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // Comes after the old limit is back, because with the default handler in place a write past
    // 1000 bytes would still end the process.
    std::signal(SIGXFSZ, old_handler);
  }
  EXPECT_EQ(message, target + ": cannot write: write failed: File too large");
  EXPECT_EQ(read(target), "old content\n");
  EXPECT_EQ(folderContent(), before); // no temporary file left behind

  // A text the format cannot carry is refused before anything is written.
  Param nul;
  // The length is given so that the NUL becomes part of the text instead of ending it.
  nul.setValue("sec:t", std::string("a\0b", 3));
  try {
    file_.store(target, nul);
    ADD_FAILURE() << "stored";
  } catch (const Exception::InvalidValue& e) {
    // The refusal names the entry and is an InvalidValue, not an UnableToCreateFile, because the
    // fault lies in the Param and not in the disk.
    EXPECT_EQ(e.getMessage(),
              "cannot store the value of parameter \"sec:t\": it holds a NUL byte, which the "
              "parameter file format cannot carry");
  }
  EXPECT_EQ(read(target), "old content\n");

  // No folder to write in, and a folder in the way.
  const struct
  {
    // The path serves as the start of the expected message as well. Each reason ends with the
    // error text of the system.
    String name;
    std::string reason;
  } rows[] = {
      {path("no/such/folder.ini"), "cannot create a temporary file: No such file or directory"},
      {path("sub"), "the name is a folder: Is a directory"},
  };
  // Has to exist before the loop, where it stands in the way of a file of the same name.
  fs::create_directory(dir_ / "sub");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      file_.store(row.name, big);
      ADD_FAILURE() << "stored";
    } catch (const Exception::UnableToCreateFile& e) {
      EXPECT_EQ(std::string(e.what()), row.name + ": cannot write: " + row.reason);
    }
  }
  // The folder is neither replaced nor used for a temporary file.
  EXPECT_TRUE(fs::is_empty(dir_ / "sub"));

  // A successful store replaces the file.
  file_.store(target, big);
  Param back;
  file_.load(target, back);
  EXPECT_EQ(back, big);
}

TEST_F(ParamXMLFileTest, TutorialFileUsesEveryFeature)
{
  Param param;
  // CALYX_SOURCE_DIR comes from the build, so the test finds the file whatever folder it is
  // started in.
  file_.load(String(CALYX_SOURCE_DIR) + "/data/Tutorial_ParamEditor.ini", param);
  std::set<DataValue::Type> types;
  bool int_bounds = false, float_bounds = false, valid_strings = false, advanced = false;
  bool input_file = false, output_file = false, nested = false;
  for (const Param::ParamEntry& e : param) {
    SCOPED_TRACE(e.key);
    types.insert(e.value.valueType());
    // The flags gather over all entries, so it is enough for a feature to appear in one of them.
    int_bounds |= e.min_int.has_value() || e.max_int.has_value();
    float_bounds |= e.min_float.has_value() || e.max_float.has_value();
    valid_strings |= !e.valid_strings.empty();
    advanced |= e.hasTag("advanced");
    input_file |= e.hasTag("input file");
    output_file |= e.hasTag("output file");
    // A colon within the section path means at least two levels, as in "a:inner".
    nested |= e.section().has(':');
    // Asked of each entry, unlike the flags: the sample has to explain everything it shows.
    EXPECT_FALSE(e.description.empty());
  }
  // The six types are int, double, string and a list of each.
  EXPECT_EQ(types.size(), 6u);
  EXPECT_TRUE(int_bounds && float_bounds && valid_strings && advanced && input_file &&
              output_file && nested);
  for (const String& section : param.getSections()) {
    // Sections need a description too, and a failure names the one that lacks it.
    EXPECT_FALSE(param.getSectionDescription(section).empty()) << section;
  }
}

} // namespace
