// Element table and element database.
//
// Reference values:
// - Isotope masses and representative compositions: NIST Standard Reference
//   Database 144, "Atomic Weights and Isotopic Compositions" (Coursey,
//   Schwab, Dragoset), the edition the library's table is taken from.
// - Standard atomic weights with their uncertainties: IUPAC, "Atomic weights
//   of the elements 2001", Pure Appl. Chem. 75, 1107 (2003), as listed in
//   that NIST table.
#include <calyx/Element.h>
#include <calyx/ElementDB.h>
#include <calyx/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>

using namespace Calyx;

namespace {

const ElementDB& db()
{
  return *ElementDB::getInstance();
}

} // namespace

TEST(ElementDB, IsOneDatabasePerProcess)
{
  ElementDB* first = ElementDB::getInstance();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(ElementDB::getInstance(), first);
}

TEST(ElementDB, FindsAnElementByNameSymbolAndAtomicNumber)
{
  struct Row
  {
    const char* name;
    const char* symbol;
    unsigned atomic_number;
  };
  const Row rows[] = {{"Hydrogen", "H", 1},     {"Carbon", "C", 6},   {"Nitrogen", "N", 7},
                      {"Oxygen", "O", 8},       {"Sulfur", "S", 16},  {"Selenium", "Se", 34},
                      {"Technetium", "Tc", 43}, {"Uranium", "U", 92}, {"Oganesson", "Og", 118}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Element& by_name = db().getElement(String(row.name));
    EXPECT_EQ(&db().getElement(String(row.symbol)), &by_name);
    EXPECT_EQ(&db().getElement(row.atomic_number), &by_name);
    EXPECT_EQ(by_name.getName(), row.name);
    EXPECT_EQ(by_name.getSymbol(), row.symbol);
    EXPECT_EQ(by_name.getAtomicNumber(), row.atomic_number);
    EXPECT_TRUE(db().hasElement(String(row.name)));
    EXPECT_TRUE(db().hasElement(String(row.symbol)));
  }
}

TEST(ElementDB, UnknownElementsThrowNamingTheKey)
{
  const char* names[] = {"Carbonium", "carbon", "CARBON", "c", "Xx", "", "Carbon "};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(db().hasElement(String(name)));
    try {
      db().getElement(String(name));
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ElementNotFound& e) {
      EXPECT_EQ(e.getMessage(), std::string("unknown element '") + name + "'");
      EXPECT_EQ(e.getKey(), name);
    }
  }
  for (unsigned z : {0U, 119U, 4000000000U}) {
    SCOPED_TRACE(z);
    EXPECT_FALSE(db().hasElement(z));
    try {
      db().getElement(z);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ElementNotFound& e) {
      EXPECT_EQ(e.getMessage(), "unknown element with atomic number '" + std::to_string(z) + "'");
    }
  }
}

// Guards the whole table against transcription faults: all 118 elements in
// order, names and symbols unique, every isotope mass close to its mass
// number (mass excesses stay below 0.3 u), natural abundances adding up to 1.
TEST(ElementDB, TableIsCompleteAndConsistent)
{
  const auto& elements = db().getElements();
  ASSERT_EQ(elements.size(), 118U);
  std::set<std::string> names;
  std::set<std::string> symbols;
  unsigned with_composition = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& element = elements[i];
    SCOPED_TRACE(element.getSymbol());
    EXPECT_EQ(element.getAtomicNumber(), i + 1);
    EXPECT_TRUE(names.insert(element.getName()).second);
    EXPECT_TRUE(symbols.insert(element.getSymbol()).second);
    ASSERT_FALSE(element.getIsotopes().empty());
    double abundance = 0.0;
    unsigned previous_mass_number = 0;
    for (const Isotope& isotope : element.getIsotopes()) {
      EXPECT_GT(isotope.mass_number, previous_mass_number);
      previous_mass_number = isotope.mass_number;
      EXPECT_LT(std::fabs(isotope.mass - isotope.mass_number), 0.3) << isotope.mass_number;
      abundance += isotope.abundance;
    }
    if (element.hasNaturalComposition()) {
      ++with_composition;
      EXPECT_NEAR(abundance, 1.0, 1e-3);
    }
    EXPECT_GT(element.getMonoWeight(), element.getAtomicNumber());
  }
  // Elements 1 to 83 without technetium and promethium, and Th, Pa, U.
  EXPECT_EQ(with_composition, 84U);
}

TEST(Element, MonoWeightIsTheMassOfTheMostAbundantIsotope)
{
  struct Row
  {
    const char* symbol;
    double mass; // u, NIST
  };
  const Row rows[] = {{"H", 1.0078250321},  {"C", 12.0},         {"N", 14.0030740052},
                      {"O", 15.9949146221}, {"P", 30.97376151},  {"S", 31.97207069},
                      {"Se", 79.9165218},   {"Cl", 34.96885271}, {"U", 238.0507826}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.symbol);
    EXPECT_NEAR(db().getElement(String(row.symbol)).getMonoWeight(), row.mass, 1e-10);
  }
}

TEST(Element, AverageWeightAgreesWithTheStandardAtomicWeight)
{
  struct Row
  {
    const char* symbol;
    double weight;      // IUPAC 2001
    double uncertainty; // of the last digits
  };
  const Row rows[] = {
      {"H", 1.00794, 0.00007}, {"C", 12.0107, 0.0008},      {"N", 14.0067, 0.0002},
      {"O", 15.9994, 0.0003},  {"Na", 22.989770, 0.000002}, {"P", 30.973761, 0.000002},
      {"S", 32.065, 0.005},    {"Cl", 35.453, 0.002},       {"Fe", 55.845, 0.002},
      {"Se", 78.96, 0.03},     {"Br", 79.904, 0.001},       {"U", 238.02891, 0.00003}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.symbol);
    EXPECT_NEAR(db().getElement(String(row.symbol)).getAverageWeight(), row.weight,
                row.uncertainty);
  }
}

TEST(Element, ElementWithoutCompositionUsesItsReferenceIsotope)
{
  // Technetium: no stable isotope; NIST gives [98], technetium-98 weighs 97.907216 u.
  const Element& tc = db().getElement(String("Tc"));
  EXPECT_FALSE(tc.hasNaturalComposition());
  EXPECT_DOUBLE_EQ(tc.getMonoWeight(), 97.907216);
  EXPECT_DOUBLE_EQ(tc.getAverageWeight(), 97.907216);
  // Oganesson: [294] without a tabulated mass; the mass number stands in.
  EXPECT_DOUBLE_EQ(db().getElement(118U).getAverageWeight(), 294.0);
}

TEST(Element, WeightsFromGivenIsotopes)
{
  // Abundances need not be normalised: 3 parts of mass 10 and 1 part of mass 11.
  Element made_up("Testium", "Ts", 1, {{11, 11.0, 1.0}, {10, 10.0, 3.0}});
  EXPECT_DOUBLE_EQ(made_up.getMonoWeight(), 10.0);
  EXPECT_DOUBLE_EQ(made_up.getAverageWeight(), 10.25);
  EXPECT_EQ(made_up.getIsotopes().front().mass_number, 10U);

  Element reference("Testium", "Ts", 1, {{10, 10.0, 0.0}, {12, 12.01, 0.0}}, 12);
  EXPECT_DOUBLE_EQ(reference.getMonoWeight(), 12.01);
  EXPECT_DOUBLE_EQ(reference.getAverageWeight(), 12.01);

  EXPECT_THROW(Element("Testium", "Ts", 1, {{10, 10.0, 0.0}}, 12), Exception::InvalidValue);
  EXPECT_THROW(Element("Testium", "Ts", 1, {{10, 10.0, -0.5}, {11, 11.0, 1.5}}),
               Exception::InvalidValue);
}

// What element_tutorial prints: carbon-12 weighs 12 u exactly (definition of
// the unit), and carbon's standard atomic weight is 12.0107(8).
TEST(Element, CarbonAsTheTutorialPrintsIt)
{
  Element carbon(db().getElement(String("Carbon")));
  std::ostringstream printed;
  printed << carbon.getName() << " " << carbon.getSymbol() << " " << carbon.getMonoWeight() << " "
          << carbon.getAverageWeight();
  std::ostringstream published;
  published << "Carbon C " << 12.0 << " " << 12.0107;
  EXPECT_EQ(printed.str(), published.str());
  EXPECT_EQ(printed.str(), "Carbon C 12 12.0107");
}
