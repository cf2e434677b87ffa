// The compiled PSI-MS vocabulary: real terms with their names, units, value
// types and ancestry; unknown accessions; and every term of the source file
// found by accession and by name.
#include <calyx/ControlledVocabulary.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using Calyx::ControlledVocabulary;
using ValueType = ControlledVocabulary::ValueType;

namespace {

const ControlledVocabulary& cv()
{
  return ControlledVocabulary::psiMs();
}

std::vector<std::string> accessions(const std::vector<ControlledVocabulary::Term>& terms)
{
  std::vector<std::string> out;
  for (const auto& term : terms) out.emplace_back(term.getAccession());
  return out;
}

std::vector<std::string> names(const std::vector<ControlledVocabulary::Term>& terms)
{
  std::vector<std::string> out;
  for (const auto& term : terms) out.emplace_back(term.getName());
  return out;
}

} // namespace

TEST(ControlledVocabulary, TermsKeepNameUnitsValueTypesParentsAndWholes)
{
  struct Case
  {
    const char* accession;
    const char* name;
    std::vector<std::string> parents;
    std::vector<std::string> units;
    std::vector<std::string> unit_names;
    std::vector<ValueType> value_types;
    std::vector<std::string> part_of;
  };
  const std::vector<Case> cases = {
      {"MS:1003006",
       "mean inverse reduced ion mobility array",
       {"MS:1002893"},
       {"MS:1002814"},
       {"volt-second per square centimeter"},
       {ValueType::Float},
       {}},
      {"MS:1000514", "m/z array", {"MS:1000513"}, {"MS:1000040"}, {"m/z"}, {}, {}},
      {"MS:1000515",
       "intensity array",
       {"MS:1000513"},
       {"MS:1000131", "MS:1000132", "MS:1000814", "MS:1000905", "UO:0000269"},
       {"number of detector counts", "percent of base peak", "counts per second",
        "percent of base peak times 100", "absorbance unit"},
       {},
       {}},
      // Units of the unit ontology are terms of the same table.
      {"MS:1000595",
       "time array",
       {"MS:1000513"},
       {"UO:0000010", "UO:0000031"},
       {"second", "minute"},
       {},
       {}},
      {"MS:1000513", "binary data array", {}, {}, {}, {}, {"MS:1000442", "MS:1000625"}},
      {"MS:1000045",
       "collision energy",
       {"MS:1000510"},
       {"UO:0000266"},
       {"electronvolt"},
       {ValueType::Float},
       {}},
      {"MS:1000511", "ms level", {"MS:1000499"}, {}, {}, {ValueType::Int}, {}},
      {"MS:1000294", "mass spectrum", {"MS:1000524", "MS:1000559"}, {}, {}, {}, {}},
      {"MS:1003276",
       "other attribute value",
       {"MS:1003078"},
       {},
       {},
       {ValueType::String, ValueType::Integer, ValueType::Float, ValueType::ListOfStrings,
        ValueType::ListOfIntegers, ValueType::ListOfFloats},
       {}},
      {"UO:0000010", "second", {"UO:0000003", "UO:0000045"}, {}, {}, {}, {}},
      // A name with an escaped '!' in the source, and one outside ASCII.
      {"MS:1001476", "X!Tandem", {"MS:1001456"}, {}, {}, {}, {}},
      {"MS:1003556", "AXIMA-TOF\u00b2", {"MS:1003946", "MS:1000602"}, {}, {}, {}, {}},
      {"MS:1000786", "non-standard data array", {"MS:1000513"}, {}, {}, {ValueType::String}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accession);
    const auto term = cv().findTerm(c.accession);
    ASSERT_TRUE(term.has_value());
    EXPECT_EQ(term->getAccession(), c.accession);
    EXPECT_EQ(term->getName(), c.name);
    EXPECT_FALSE(term->isObsolete());
    EXPECT_EQ(accessions(term->getParents()), c.parents);
    EXPECT_EQ(accessions(term->getUnits()), c.units);
    EXPECT_EQ(names(term->getUnits()), c.unit_names);
    EXPECT_EQ(term->getValueTypes(), c.value_types);
    EXPECT_EQ(accessions(term->getPartOf()), c.part_of);
  }
}

TEST(ControlledVocabulary, IsAFollowsAncestry)
{
  struct Case
  {
    const char* accession;
    const char* ancestor;
    bool expected;
  };
  const std::vector<Case> cases = {
      // Every kind of binary data array, however deep.
      {"MS:1003006", "MS:1000513", true}, // through ion mobility array
      {"MS:1000514", "MS:1000513", true},
      {"MS:1000595", "MS:1000513", true},
      {"MS:1000786", "MS:1000513", true}, // non-standard data array
      // Activations: beam-type CID through collision-induced dissociation.
      {"MS:1000422", "MS:1000044", true},
      {"MS:1000422", "MS:1000133", true},
      {"MS:1000598", "MS:1000044", true}, // electron transfer dissociation
      {"MS:1002481", "MS:1000044", true}, // higher energy beam-type CID
      // Spectrum types, through mass spectrum.
      {"MS:1000579", "MS:1000559", true}, // MS1 spectrum
      {"MS:1000580", "MS:1000559", true}, // MSn spectrum
      {"MS:1000789", "MS:1000559", true}, // enhanced multiply charged spectrum
      {"MS:1000804", "MS:1000559", true}, // electromagnetic radiation spectrum
      // A term is itself; ancestry runs one way only.
      {"MS:1000513", "MS:1000513", true},
      {"MS:1000513", "MS:1000514", false},
      {"MS:1000044", "MS:1000422", false},
      // Neither part_of nor has_units is ancestry.
      {"MS:1000513", "MS:1000442", false},
      {"MS:1000514", "MS:1000040", false},
      // Siblings and strangers.
      {"MS:1000514", "MS:1000515", false},
      {"MS:1000127", "MS:1000559", false}, // centroid spectrum is a representation
      {"MS:1000422", "MS:1000513", false},
      // Unknown accessions on either side.
      {"MS:9999999", "MS:1000513", false},
      {"MS:1000514", "MS:9999999", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.accession) + " is_a " + c.ancestor);
    EXPECT_EQ(cv().isA(c.accession, c.ancestor), c.expected);
    const auto term = cv().findTerm(c.accession);
    const auto ancestor = cv().findTerm(c.ancestor);
    if (term && ancestor) {
      EXPECT_EQ(term->isA(*ancestor), c.expected);
    }
  }
}

TEST(ControlledVocabulary, UnknownAccessionsAndNamesGiveNothing)
{
  for (const char* accession : {"MS:9999999", "MS:100051", "MS:10005140", "ms:1000514",
                                "MS: 1000514", "MS:1000514 ", "1000514", "MS:", "", "UO:9999999"}) {
    SCOPED_TRACE(accession);
    EXPECT_FALSE(cv().findTerm(accession).has_value());
  }
  for (const char* name : {"M/Z array", "m/z  array", "m/z array ", "no such term", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(cv().findTermByName(name).has_value());
  }
}

TEST(ControlledVocabulary, ObsoleteTermsStayNamedAndLoseByName)
{
  const auto old_second = cv().findTerm("MS:1000039");
  ASSERT_TRUE(old_second.has_value());
  EXPECT_EQ(old_second->getName(), "second");
  EXPECT_TRUE(old_second->isObsolete());

  struct Case
  {
    const char* name;
    const char* accession;
  };
  const std::vector<Case> cases = {
      {"second", "UO:0000010"},                          // over the obsolete MS:1000039
      {"peak intensity", "MS:1000042"},                  // over the obsolete MS:1000232
      {"DIA isolation window count", "MS:4000194"},      // two current terms: the lower
      {"consecutive reaction monitoring", "MS:1000244"}, // both obsolete: the lower
      {"m/z array", "MS:1000514"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto term = cv().findTermByName(c.name);
    ASSERT_TRUE(term.has_value());
    EXPECT_EQ(term->getAccession(), c.accession);
  }
}

TEST(ControlledVocabulary, VersionAndSize)
{
  EXPECT_EQ(cv().getVersion(), "4.1.257");
  EXPECT_EQ(cv().size(), 4009U);
  EXPECT_EQ(&ControlledVocabulary::psiMs(), &cv());
}

/// Every term of the source file, read here independently of the generator:
/// found by its accession with its name, and found by its name.
TEST(ControlledVocabulary, EveryTermOfTheSourceIsFound)
{
  std::ifstream in(std::string(CALYX_SOURCE_DIR) + "/tools/data/psi-ms.obo");
  ASSERT_TRUE(in) << "cannot read tools/data/psi-ms.obo";
  std::map<std::string, std::string> terms;
  std::string line;
  std::string id;
  bool in_term = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      in_term = line == "[Term]";
      id.clear();
    } else if (in_term && line.rfind("id: ", 0) == 0) {
      id = line.substr(4);
    } else if (in_term && line.rfind("name: ", 0) == 0) {
      // The value starts at its first character that is not a space.
      std::string name;
      for (std::size_t i = line.find_first_not_of(' ', 6); i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i; // OBO escapes: "X\!Tandem"
        name += line[i];
      }
      terms[id] = name;
    }
  }
  ASSERT_EQ(terms.size(), cv().size());
  for (const auto& [accession, name] : terms) {
    SCOPED_TRACE(accession);
    const auto term = cv().findTerm(accession);
    ASSERT_TRUE(term.has_value());
    EXPECT_EQ(term->getName(), name);
    const auto by_name = cv().findTermByName(name);
    ASSERT_TRUE(by_name.has_value());
    EXPECT_EQ(by_name->getName(), name);
  }
}
