// Unimod modifications: look-up by title and accession, the helpful error for
// an unknown title, and the mass deltas computed from the element table
// against the monoisotopic deltas that Unimod itself lists.
#include <calyx/Exception.h>
#include <calyx/ModificationDB.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>

using namespace Calyx;

namespace {

/// Title -> (listed monoisotopic delta, listed average delta) read straight
/// from the copy of unimod.xml that the generator compiles in.
std::map<std::string, std::pair<double, double>> listedDeltas()
{
  std::ifstream in(std::string(CALYX_SOURCE_DIR) + "/tools/data/unimod.xml");
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto attribute = [&xml](std::size_t from, const std::string& name) {
    const std::size_t start = xml.find(name + "=\"", from) + name.size() + 2;
    std::string value = xml.substr(start, xml.find('"', start) - start);
    for (const auto& [entity, c] :
         {std::pair{"&gt;", '>'}, std::pair{"&lt;", '<'}, std::pair{"&quot;", '"'},
          std::pair{"&apos;", '\''}, std::pair{"&amp;", '&'}}) {
      for (std::size_t at = value.find(entity); at != std::string::npos;
           at = value.find(entity, at + 1)) {
        value.replace(at, std::string_view(entity).size(), 1, c);
      }
    }
    return value;
  };
  std::map<std::string, std::pair<double, double>> deltas;
  for (std::size_t at = xml.find("<umod:mod "); at != std::string::npos;
       at = xml.find("<umod:mod ", at + 1)) {
    const std::size_t delta = xml.find("<umod:delta ", at);
    deltas[attribute(at, "title")] = {std::stod(attribute(delta, "mono_mass")),
                                      std::stod(attribute(delta, "avge_mass"))};
  }
  return deltas;
}

} // namespace

TEST(ModificationDB, FindsRecordsByTitleAndAccession)
{
  const ModificationDB* db = ModificationDB::getInstance();
  const Modification& oxidation = db->getModification("Oxidation");
  EXPECT_EQ(oxidation.getRecordId(), 35U);
  EXPECT_EQ(oxidation.getAccession(), "UNIMOD:35");
  EXPECT_EQ(oxidation.getFullName(), "Oxidation or Hydroxylation");
  EXPECT_EQ(&db->getModification("UNIMOD:35"), &oxidation);
  EXPECT_EQ(&db->getModification("U:35"), &oxidation);
  EXPECT_EQ(&db->getModification("U:Oxidation"), &oxidation);
  EXPECT_TRUE(oxidation.hasSite("M"));
  EXPECT_FALSE(oxidation.hasSite("N-term"));

  const Modification& phospho = db->getModification("Phospho");
  EXPECT_EQ(phospho.getComposition(), "H O(3) P");
  EXPECT_EQ(phospho.getFormula(), EmpiricalFormula("HO3P"));
  EXPECT_TRUE(phospho.hasSite("S") && phospho.hasSite("T") && phospho.hasSite("Y"));

  const Modification& silac = db->getModification("Label:13C(6)15N(2)");
  EXPECT_TRUE(silac.hasIsotopeLabel());
  EXPECT_EQ(silac.getComposition(), "C(-6) 13C(6) N(-2) 15N(2)");
  EXPECT_THROW(silac.getFormula(), Exception::InvalidValue);

  EXPECT_TRUE(db->getModification("Acetyl").hasSite("N-term"));
  EXPECT_EQ(db->getModifications().size(), 1476U);
  EXPECT_EQ(db->findModification("UNIMOD:999999"), nullptr);
  EXPECT_EQ(db->findModification("UNIMOD:35x"), nullptr);
  EXPECT_EQ(db->findModification("oxidation"), nullptr); // titles keep Unimod's case
}

TEST(ModificationDB, UnknownTitlesNameTheNearTitles)
{
  struct Row
  {
    const char* name;
    const char* what;
  };
  const Row rows[] = {
      {"oxidation", "ElementNotFound: unknown Unimod modification 'oxidation'; did you mean "
                    "'Oxidation', 'Dioxidation' or 'Trioxidation'?"},
      {"Phosho", "ElementNotFound: unknown Unimod modification 'Phosho'; did you mean 'Phospho'?"},
      {"Xyzzy-Nothing-Like-It", "ElementNotFound: unknown Unimod modification "
                                "'Xyzzy-Nothing-Like-It'"},
      {"UNIMOD:0", "ElementNotFound: unknown Unimod modification 'UNIMOD:0'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      ModificationDB::getInstance()->getModification(row.name);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ElementNotFound& e) {
      EXPECT_STREQ(e.what(), row.what);
      EXPECT_EQ(e.getKey(), row.name);
    }
  }
}

TEST(ModificationDB, DeltasFromTheElementTableAgreeWithUnimodsListedDeltas)
{
  const auto listed = listedDeltas();
  const auto& records = ModificationDB::getInstance()->getModifications();
  ASSERT_EQ(listed.size(), records.size());

  double largest = 0.0;
  String worst;
  for (const Modification& m : records) {
    SCOPED_TRACE(m.getTitle());
    const auto it = listed.find(m.getTitle());
    ASSERT_NE(it, listed.end());
    const double difference = std::fabs(m.getMonoDelta() - it->second.first);
    if (difference > largest) {
      largest = difference;
      worst = m.getTitle();
    }
    // Unimod lists six decimals, from element masses that differ from NIST's
    // in the sixth or seventh decimal (iodine by 5e-6 u: Thyroxine, with four,
    // is the farthest at 2.04e-5 u).
    EXPECT_NEAR(m.getMonoDelta(), it->second.first, 2.5e-5);
    // Average weights: Unimod's element weights are older IUPAC values.
    EXPECT_NEAR(m.getAverageDelta(), it->second.second, 0.02 + 1e-4 * std::fabs(it->second.second));
  }
  std::cout << "largest monoisotopic difference: " << largest << " u (" << worst << ")\n";
  RecordProperty("largest_mono_difference", std::to_string(largest));
}

TEST(ModificationDB, CommonDeltasMatchHandComputation)
{
  // Monoisotopic masses of NIST (AME2016 as NIST lists them): H
  // 1.00782503207, C 12, N 14.0030740048, O 15.99491461956, P 30.97376163.
  struct Row
  {
    const char* title;
    double delta;
  };
  const Row rows[] = {
      {"Oxidation", 15.99491461956},                 // O
      {"Phospho", 79.96633052075},                   // H O3 P
      {"Acetyl", 42.0105646837},                     // C2 H2 O
      {"Amidated", -0.9840155826899988},             // H N O-1
      {"Carbamidomethyl", 57.02146372057},           // C2 H3 N O
      {"Label:13C(6)", 6 * (13.00335483507 - 12.0)}, // 13C6 C-6
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    EXPECT_NEAR(ModificationDB::getInstance()->getModification(row.title).getMonoDelta(), row.delta,
                2e-7); // the element table's P is 1.2e-7 u lighter
  }
}
