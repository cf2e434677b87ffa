/*
 * Checks the in-memory parameter tree: the order of entries and sections, typed access,
 * restrictions, tags, removal, copying, merging of defaults and visiting. Each test builds its own
 * Param and shares no state with the others, but within a test the steps build on each other. Two
 * helpers carry much of the work: one turns the iteration order into a list of keys, the other
 * runs an action and returns the message of the exception it must throw. Refusals are mostly
 * checked in pairs, first the exact message and then that the Param equals a copy taken before the
 * call.
 */
#include <calyx/Exception.h>
#include <calyx/Param.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace Calyx;

namespace {

// Iteration yields entries alone, under their full names, so sections without entries do not show
// up here; tests ask getSections for those.
std::vector<String> keys(const Param& p)
{
  std::vector<String> result;
  for (const Param::ParamEntry& e : p) result.push_back(e.key);
  return result;
}

/// Runs `action` and returns the message of the exception of type E it throws.
template <typename E>
std::string messageOf(const std::function<void()>& action)
{
  // An exception of another type is not caught and fails the whole test, so the type is checked
  // along with the message.
  try {
    action();
  } catch (const E& e) {
    return e.getMessage();
  }
  // The failure is recorded in this helper, so table-driven callers set a SCOPED_TRACE to show
  // which row it belongs to. The empty result then fails the caller's comparison too.
  ADD_FAILURE() << "no exception";
  return {};
}

TEST(ParamTest, KeepsTreeOrderAndTypedValues)
{
  Param p;
  EXPECT_TRUE(p.empty());
  // Section a takes its place with this first call. Although "a:z" and "a:inner:w" come after
  // "top" and "b:y", they are listed before them.
  p.setValue("a:x", 1);
  p.setValue("top", "text", "A top-level entry.", {"advanced"});
  p.setValue("b:y", 2.5);
  p.setValue("a:z", DataValue::StringList{"s", "t"});
  // An empty list is a proper value with a type, unlike the empty DataValue that setValue refuses.
  p.setValue("a:inner:w", DataValue::IntList{});
  p.setValue("a:x", 7); // existing: stays in place

  // Entries of one section stay together, in the order they were first added.
  EXPECT_EQ(keys(p), (std::vector<String>{"a:x", "a:z", "a:inner:w", "top", "b:y"}));
  // Nested sections are listed under their full path, each after its parent, and exist without
  // ever being set on their own.
  EXPECT_EQ(p.getSections(), (std::vector<String>{"a", "a:inner", "b"}));
  // Six calls give five entries, since the second "a:x" replaced a value; sections are not
  // counted.
  EXPECT_EQ(p.size(), 5u);
  EXPECT_EQ(p.getInt("a:x"), 7);
  EXPECT_EQ(p.getDouble("b:y"), 2.5);
  EXPECT_EQ(p.getString("top"), "text");
  EXPECT_EQ(p.getStringList("a:z"), (DataValue::StringList{"s", "t"}));
  EXPECT_TRUE(p.getIntList("a:inner:w").empty());
  EXPECT_EQ(p.getDescription("top"), "A top-level entry.");
  EXPECT_TRUE(p.hasTag("top", "advanced"));
  EXPECT_EQ(p.getEntry("a:inner:w").name(), "w");
  EXPECT_EQ(p.getEntry("a:inner:w").section(), "a:inner");
  EXPECT_EQ(p.getEntry("top").section(), "");
  EXPECT_TRUE(p.exists("a:x"));
  EXPECT_FALSE(p.exists("a")); // a section, not an entry
  EXPECT_TRUE(p.hasSection("a:inner"));
  EXPECT_FALSE(p.hasSection("a:x"));
}

TEST(ParamTest, RefusesMissingNamesWrongTypesAndMalformedKeys)
{
  Param p;
  p.setValue("a:n", 3);
  p.setValue("a:list", DataValue::DoubleList{1.0});

  // Names that are not there give ElementNotFound, while a wrong type or a bad name gives
  // InvalidValue. Entries and sections are looked up apart: "a" is no entry and "a:n" is no
  // section.
  EXPECT_EQ(messageOf<Exception::ElementNotFound>([&] { p.getValue("a:m"); }),
            "unknown parameter 'a:m'");
  EXPECT_EQ(messageOf<Exception::ElementNotFound>([&] { p.getInt("a"); }), "unknown parameter 'a'");
  EXPECT_EQ(messageOf<Exception::ElementNotFound>([&] { p.getSectionDescription("a:n"); }),
            "unknown section 'a:n'");
  // The typed getters do not convert, not even from int to double, where no information would be
  // lost.
  EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.getDouble("a:n"); }),
            "parameter \"a:n\" holds an int, not a double");
  EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.getIntList("a:list"); }),
            "parameter \"a:list\" holds a double list, not an int list");

  const std::string malformed =
      ": names are not empty, separated by ':', without empty parts or NUL bytes";
  // The length is given for the last key because a plain C string ends at the NUL, which would
  // leave the well-formed name "a".
  for (const String& key : std::vector<String>{"", ":a", "a:", "a::b", String("a\0b", 3)}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.setValue(key, 1); }),
              "malformed parameter name \"" + key + "\"" + malformed);
  }
  // One name cannot be both an entry and a section, so nothing goes below "a:n" and no value can
  // be set on "a".
  EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.setValue("a:n:deeper", 1); }),
            "parameter name \"a:n:deeper\" runs through the entry \"a:n\"");
  EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.setValue("a", 1); }),
            "parameter name \"a\" names a section");
  EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.setValue("b", DataValue()); }),
            "parameter \"b\": an empty value is refused");
  EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.setSectionDescription("a:n", "x"); }),
            "section name \"a:n\" names an entry");
  // Nothing of the refused calls was created.
  EXPECT_EQ(keys(p), (std::vector<String>{"a:n", "a:list"}));
  EXPECT_EQ(p.getSections(), std::vector<String>{"a"});
}

// checkEntry reports a broken restriction as text and returns an empty text for a value that fits,
// without storing anything. An unknown name still throws.
TEST(ParamTest, CheckEntryNamesTheBrokenRestriction)
{
  Param p;
  p.setValue("i", 5);
  p.setMinInt("i", 0);
  p.setMaxInt("i", 10);
  p.setValue("il", DataValue::IntList{1});
  p.setMinInt("il", 1);
  p.setValue("d", 0.5);
  p.setMinFloat("d", 0.0);
  p.setMaxFloat("d", 1.0);
  // Bounds apply to the elements of a list, so an empty list satisfies them and can take a maximum
  // of 1.
  p.setValue("dl", DataValue::DoubleList{});
  p.setMaxFloat("dl", 1.0);
  p.setValue("s", "a");
  // The second "a" is dropped, so messages and getValidStrings show just "a", "b".
  p.setValidStrings("s", {"a", "b", "a"});
  p.setValue("sl", DataValue::StringList{});
  p.setValidStrings("sl", {"x"});
  p.setValue("free", 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // Elements are counted from one and the first bad one is named: {3, 0, -5} with minimum 1
  // reports element 2, although -5 is too low as well. NaN is neither below nor above a bound, so
  // it has its own wording, and it passes where there are no bounds. -0.0 equals 0.0 and meets the
  // minimum 0. 1.0000000000000002 is the next double after 1 and has to be printed in full to make
  // sense.
  const struct
  {
    const char* key;
    DataValue value;
    std::string message; // empty: accepted
  } rows[] = {
      {"i", 0, ""},
      {"i", 10, ""},
      {"i", -1, "parameter \"i\": -1 is below the minimum 0"},
      {"i", 11, "parameter \"i\": 11 is above the maximum 10"},
      {"i", 1.0, "parameter \"i\" holds an int, not a double"},
      {"il", DataValue::IntList{}, ""},
      {"il", DataValue::IntList{3, 0, -5},
       "parameter \"il\": element 2 (0) is below the minimum 1"},
      {"d", 1.0, ""},
      {"d", 1.0000000000000002, "parameter \"d\": 1.0000000000000002 is above the maximum 1"},
      {"d", -0.0, ""},
      {"d", nan, "parameter \"d\": nan does not satisfy the minimum 0"},
      {"d", -inf, "parameter \"d\": -inf is below the minimum 0"},
      {"dl", DataValue::DoubleList{1, inf},
       "parameter \"dl\": element 2 (inf) is above the maximum 1"},
      {"dl", DataValue::DoubleList{nan},
       "parameter \"dl\": element 1 (nan) does not satisfy the maximum 1"},
      {"s", "b", ""},
      {"s", "c", "parameter \"s\": \"c\" is not one of the valid strings \"a\", \"b\""},
      {"s", "A", "parameter \"s\": \"A\" is not one of the valid strings \"a\", \"b\""},
      {"sl", DataValue::StringList{"x", "x", ""},
       "parameter \"sl\": element 3 (\"\") is not one of the valid strings \"x\""},
      {"free", nan, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(String(row.key) + " = " + row.value.toText());
    EXPECT_EQ(p.checkEntry(row.key, row.value), row.message);
    const Param before = p;
    // Accepted rows are not stored, so `p` keeps its starting values throughout. Rows of another
    // type are left out because setValue does not refuse them: it changes the type of the entry
    // and drops restrictions that no longer fit.
    if (row.message.empty() || row.value.valueType() != p.getValue(row.key).valueType()) continue;
    // setValue enforces what checkEntry reports, and a refusal changes nothing.
    EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.setValue(row.key, row.value); }),
              row.message);
    EXPECT_EQ(p, before);
  }
  EXPECT_NO_THROW(p.validate());
  EXPECT_EQ(p.getValidStrings("s"), (std::vector<String>{"a", "b"}));
  EXPECT_THROW(p.checkEntry("nope", 1), Exception::ElementNotFound);
}

TEST(ParamTest, RestrictionSettersRefuseWhatDoesNotFit)
{
  Param p;
  p.setValue("i", 5);
  p.setValue("d", DataValue::DoubleList{0.5, 2.0});
  p.setValue("s", "x");
  // Needed for the "crossed" row: a minimum of 9 is above both the value 5 and this maximum, and
  // the message shows that the two bounds are compared before the value. The minimum 6 lies below
  // 8, so there the value is at fault.
  p.setMaxInt("i", 8);

  const struct
  {
    const char* what;
    // The actions refer to `p` itself and run later in the loop, after the copy `before` has been
    // taken.
    std::function<void()> action;
    std::string message;
  } rows[] = {
      {"min above value", [&] { p.setMinInt("i", 6); },
       "parameter \"i\": 5 is below the minimum 6"},
      {"max below value", [&] { p.setMaxFloat("d", 1.0); },
       "parameter \"d\": element 2 (2) is above the maximum 1"},
      {"crossed", [&] { p.setMinInt("i", 9); }, "parameter \"i\": the minimum exceeds the maximum"},
      {"nan bound", [&] { p.setMinFloat("d", std::nan("")); },
       "parameter \"d\": a bound cannot be nan"},
      {"int bound on double", [&] { p.setMinInt("d", 0); },
       "parameter \"d\" holds a double list, which takes no integer bounds"},
      {"float bound on int", [&] { p.setMaxFloat("i", 1); },
       "parameter \"i\" holds an int, which takes no floating-point bounds"},
      {"valid strings on int", [&] { p.setValidStrings("i", {"a"}); },
       "parameter \"i\" holds an int, which takes no valid strings"},
      {"value not valid",
       [&] {
         p.setValidStrings("s", {"a", "b"});
       },
       "parameter \"s\": \"x\" is not one of the valid strings \"a\", \"b\""},
      {"empty tag", [&] { p.addTag("s", ""); }, "parameter \"s\": an empty tag is refused"},
  };
  // One copy serves all rows, since each refused call must leave `p` as it was.
  const Param before = p;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(messageOf<Exception::InvalidValue>(row.action), row.message);
    EXPECT_EQ(p, before);
  }
  EXPECT_THROW(p.setMinInt("missing", 0), Exception::ElementNotFound);

  // Unbounded floating-point ranges are allowed; clearRestrictions lifts them all.
  p.setMinFloat("d", -std::numeric_limits<double>::infinity());
  // An infinite bound is stored as a bound and read back, whereas a bound that was never set gives
  // an empty optional.
  EXPECT_EQ(p.getMinFloat("d"), -std::numeric_limits<double>::infinity());
  EXPECT_FALSE(p.getMaxFloat("d").has_value());
  p.clearRestrictions("i");
  EXPECT_FALSE(p.getMaxInt("i").has_value());
  // 1000 is far above the former maximum of 8, so setting it shows that the restriction is really
  // gone.
  EXPECT_NO_THROW(p.setValue("i", 1000));
}

TEST(ParamTest, SetValueKeepsOrReplacesEntryDetails)
{
  Param p;
  p.setValue("k", 2, "Described.", {"advanced", "advanced", "input file"});
  p.setMaxInt("k", 3);
  EXPECT_EQ(p.getTags("k"), (std::vector<String>{"advanced", "input file"}));

  // Same type: description, tags and restrictions stay unless new ones are given.
  p.setValue("k", 3);
  EXPECT_EQ(p.getDescription("k"), "Described.");
  EXPECT_EQ(p.getTags("k"), (std::vector<String>{"advanced", "input file"}));
  // The new value 3 equals the maximum, which shows that bounds include their limit.
  EXPECT_EQ(p.getMaxInt("k"), 3);
  // Tags given with a value replace the old ones instead of adding to them; addTag is the way to
  // add.
  p.setValue("k", 1, "New.", {"output file"});
  EXPECT_EQ(p.getDescription("k"), "New.");
  EXPECT_EQ(p.getTags("k"), std::vector<String>{"output file"});

  // Another type drops the restrictions that no longer fit.
  p.setValue("k", "now a text");
  // An integer bound means nothing for a text, so it goes and does not block the change of type.
  EXPECT_FALSE(p.getMaxInt("k").has_value());
  EXPECT_EQ(p.getString("k"), "now a text");

  p.addTag("k", "advanced");
  p.addTag("k", "advanced");
  EXPECT_EQ(p.getTags("k"), (std::vector<String>{"output file", "advanced"}));
  // The result tells whether the tag was there, so the second removal gives false rather than an
  // error.
  EXPECT_TRUE(p.removeTag("k", "output file"));
  EXPECT_FALSE(p.removeTag("k", "output file"));
  EXPECT_EQ(p.getTags("k"), std::vector<String>{"advanced"});
}

TEST(ParamTest, SetEntryChecksTheWholeEntry)
{
  Param p;
  // The same entry is changed and offered again several times below; what the Param has stored
  // must not follow these changes.
  Param::ParamEntry e;
  e.key = "sec:n";
  e.value = DataValue::IntList{1, 2};
  e.min_int = 1;
  e.tags = {"t", "t"};
  p.setEntry(e);
  EXPECT_EQ(p.getEntry("sec:n").tags, std::vector<String>{"t"});
  EXPECT_EQ(p.getMinInt("sec:n"), 1);

  e.max_int = 0;
  EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.setEntry(e); }),
            "parameter \"sec:n\": the minimum exceeds the maximum");
  // Each fault is taken back before the next is put in, so every refusal has a single cause.
  e.max_int.reset();
  e.min_float = 0.0;
  EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.setEntry(e); }),
            "parameter \"sec:n\" holds an int list, which takes no floating-point bounds");
  e.min_float.reset();
  e.value = DataValue::IntList{0};
  EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.setEntry(e); }),
            "parameter \"sec:n\": element 1 (0) is below the minimum 1");
  // The values of the first setEntry are still there after three refusals.
  EXPECT_EQ(p.getIntList("sec:n"), (DataValue::IntList{1, 2}));

  // addEntry takes new names only, for entries and sections alike.
  e.value = DataValue::IntList{5};
  EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.addEntry(e); }), "duplicate name \"sec:n\"");
  e.key = "sec";
  // "sec" was never added by itself, but setEntry created it as the section of "sec:n", which is
  // enough to make the name taken.
  EXPECT_EQ(messageOf<Exception::InvalidValue>([&] { p.addEntry(e); }), "duplicate name \"sec\"");
  e.key = "sec:m";
  p.addEntry(e);
  EXPECT_EQ(keys(p), (std::vector<String>{"sec:n", "sec:m"}));
}

TEST(ParamTest, RemoveTakesEntriesAndSectionsAndPrunesEmptySections)
{
  Param p;
  p.setValue("a:b:c", 1);
  p.setValue("a:b:d", 2);
  p.setValue("a:e", 3);
  p.setValue("kept:x", 4);
  p.setSectionDescription("kept", "Stays when empty.");
  p.setValue("f", 5);

  // Removing an unknown or even a malformed name just returns false, whereas setValue throws for a
  // malformed one.
  EXPECT_FALSE(p.remove("a:b:zzz"));
  EXPECT_FALSE(p.remove("a::b"));
  EXPECT_TRUE(p.remove("a:b:c"));
  EXPECT_TRUE(p.hasSection("a:b"));
  EXPECT_TRUE(p.remove("a:b:d")); // a:b is left empty and goes
  EXPECT_FALSE(p.hasSection("a:b"));
  EXPECT_TRUE(p.hasSection("a")); // still holds a:e
  EXPECT_TRUE(p.remove("kept:x"));
  EXPECT_TRUE(p.hasSection("kept")); // has a description
  EXPECT_TRUE(p.remove("a"));        // a whole section
  EXPECT_EQ(keys(p), std::vector<String>{"f"});
  // Section a went with its content, while the described section stays although it holds nothing.
  EXPECT_EQ(p.getSections(), std::vector<String>{"kept"});
  EXPECT_EQ(p.size(), 1u);

  // A removed name can come back, now at the end.
  p.setValue("a:e", 6);
  // "a:e" used to come before "f". Its section was removed too, so both are created anew behind
  // "f".
  EXPECT_EQ(keys(p), (std::vector<String>{"f", "a:e"}));
  p.clear();
  EXPECT_TRUE(p.empty());
  // clear also drops "kept", which removing its last entry had left in place.
  EXPECT_TRUE(p.getSections().empty());
  EXPECT_EQ(p.begin(), p.end());
}

TEST(ParamTest, CopiesAreDeepAndCompareEveryDetail)
{
  Param p;
  p.setValue("s:d", std::numeric_limits<double>::quiet_NaN(), "Not a number.");
  p.setValue("s:l", DataValue::DoubleList{1.0, std::nan("")});
  p.setValue("s:n", 4);
  p.setSectionDescription("s", "Section.");
  // Even an empty description creates the section, which gives the "empty section" change below
  // something to remove.
  p.setSectionDescription("empty", "");

  Param copy = p;
  EXPECT_EQ(copy, p); // NaN equals NaN here
  copy.setValue("s:d", 1.0);
  // The copy now holds 1.0 while the original still holds NaN, so the two share no values.
  EXPECT_TRUE(std::isnan(p.getDouble("s:d")));

  // Each change touches one detail alone. The maximum 4, for example, fits the value 4 and leaves
  // it as it is.
  const std::vector<std::pair<const char*, std::function<void(Param&)>>> changes = {
      {"value", [](Param& q) { q.setValue("s:l", DataValue::DoubleList{1.0}); }},
      {"description", [](Param& q) { q.setDescription("s:d", "Other."); }},
      {"tag", [](Param& q) { q.addTag("s:d", "advanced"); }},
      {"restriction", [](Param& q) { q.setMaxInt("s:n", 4); }},
      {"section description", [](Param& q) { q.setSectionDescription("s", "Other."); }},
      {"empty section", [](Param& q) { q.remove("empty"); }},
      {"order",
       [](Param& q) {
         // The value is copied out before the entry is removed. Setting it again with the same
         // description restores everything but the place: "s:d" now comes last in its section.
         const DataValue d = q.getValue("s:d");
         q.remove("s:d");
         q.setValue("s:d", d, "Not a number.");
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    Param q = p;
    change(q);
    EXPECT_NE(q, p);
  }

  Param moved = std::move(copy);
  EXPECT_EQ(moved.getDouble("s:d"), 1.0);
  // A moved-from Param is empty and usable.
  EXPECT_TRUE(copy.empty()); // NOLINT(bugprone-use-after-move)
  copy.setValue("x", 1);
  EXPECT_EQ(copy.size(), 1u);
}

TEST(ParamTest, SetDefaultsFillsInAndKeepsUserValues)
{
  Param defaults;
  defaults.setValue("pp:sn", 1.0, "Signal to noise.", {"advanced"});
  defaults.setMinFloat("pp:sn", 0.0);
  defaults.setValue("pp:width", 2, "Width.");
  defaults.setValue("pp:inner:flag", "off");
  defaults.setSectionDescription("pp", "Peak picking.");
  // An entry here, while the user has a section of that name; the two cannot both exist in one
  // Param.
  defaults.setValue("clash", 1);

  Param user;
  user.setValue("pp:sn", 3.5, "", {"input file"});
  user.setValue("extra", "kept");
  user.setValue("clash:sub", 2); // a section here, an entry in the defaults

  // Missing entries go into their sections, so "pp:width" lands next to "pp:sn" and before
  // "extra". The default "clash" is left out because the user's section holds the name: three user
  // entries and two new ones make five.
  user.setDefaults(defaults);
  EXPECT_EQ(keys(user),
            (std::vector<String>{"pp:sn", "pp:width", "pp:inner:flag", "extra", "clash:sub"}));
  EXPECT_EQ(user.getDouble("pp:sn"), 3.5);
  // The user's description was empty, so the default one fills it. Tags are merged, with the
  // user's first.
  EXPECT_EQ(user.getDescription("pp:sn"), "Signal to noise.");
  EXPECT_EQ(user.getTags("pp:sn"), (std::vector<String>{"input file", "advanced"}));
  EXPECT_FALSE(user.getMinFloat("pp:sn").has_value()); // the user's restrictions stay
  // An entry the user lacks is taken over whole, with its description as well as its value.
  EXPECT_EQ(user.getEntry("pp:width"), defaults.getEntry("pp:width"));
  EXPECT_EQ(user.getSectionDescription("pp"), "Peak picking.");
  EXPECT_EQ(user.size(), 5u);
}

TEST(ParamTest, VisitOpensAndClosesSectionsInOrder)
{
  Param p;
  p.setValue("a:x", 1);
  p.setSectionDescription("a:empty", "Nothing yet.");
  p.setValue("b", 2);
  std::string trace;
  // The three callbacks get the opening of a section, an entry and the closing of a section. An
  // empty section is opened and closed as well, and "a" closes before the top-level "b" is
  // reported.
  p.visit([&](const String& path, const String& d) { trace += "<" + path + "|" + d + ">"; },
          [&](const Param::ParamEntry& e) { trace += e.key + ";"; },
          [&](const String& path) { trace += "</" + path + ">"; });
  EXPECT_EQ(trace, "<a|>a:x;<a:empty|Nothing yet.></a:empty></a>b;");
}

} // namespace
