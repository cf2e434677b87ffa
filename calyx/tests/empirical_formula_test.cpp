// Empirical formulas: parsing, Hill-order text, arithmetic and weights.
//
// Reference weights: monoisotopic masses summed by hand from the NIST
// "Atomic Weights and Isotopic Compositions" isotope masses (1H 1.0078250321,
// 12C 12, 14N 14.0030740052, 16O 15.9949146221 u); average molecular weights
// from the NIST Chemistry WebBook (water 18.0153, carbon dioxide 44.0095,
// glucose 180.1559 g/mol).
#include <calyx/EmpiricalFormula.h>
#include <calyx/Exception.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

using namespace Calyx;

// Tables of formula text drive the parser and the writer against each other, then the arithmetic
// operators and the two weights are checked on formulas built the same way. Counts are signed
// throughout, so a formula may describe a loss as well as a molecule. An element whose count
// reaches zero must vanish from text, equality and weight alike. Each test builds its own
// formulas, so the tests share no state and can run in any order.
TEST(EmpiricalFormula, ParsesAndWritesInHillOrder)
{
  struct Row
  {
    const char* text;
    const char* hill;
  };
  // With carbon present, C comes first, then H, then the rest alphabetically; without carbon all
  // symbols are alphabetical, hence "ClNa". Repeated symbols add up: C2H5OH has 5 + 1 = 6 H, and
  // in CO2C-1 the carbon cancels to 0 and is dropped.
  const Row rows[] = {
      {"C6H14N2O2", "C6H14N2O2"},
      {"OH2", "H2O"},
      {"H2O1", "H2O"},
      {"NH3", "H3N"},
      {"NaCl", "ClNa"},
      {"HC", "CH"},
      {"BrC", "CBr"},
      {"C2H5OH", "C2H6O"},
      {"SeC3H7NO2", "C3H7NO2Se"},
      {"H-2O-1", "H-2O-1"},
      {"C+2", "C2"},
      {"C0H2", "H2"},
      {"CO2C-1", "O2"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const EmpiricalFormula formula{String(row.text)};
    EXPECT_EQ(formula.toString(), row.hill);
    std::ostringstream os;
    os << formula;
    EXPECT_EQ(os.str(), row.hill);
    // Written text must parse back to an equal formula, including negative counts and the empty
    // string.
    EXPECT_EQ(EmpiricalFormula(formula.toString()), formula);
  }
}

TEST(EmpiricalFormula, BadTextThrowsNamingItAndThePosition)
{
  struct Row
  {
    const char* text;
    const char* what;
  };
  // Positions count from 1 and point at the start of the offending symbol, sign or count: in "C-H"
  // the sign is at 2. A control character is escaped where it is named, but stays raw in the
  // quoted formula.
  const Row rows[] = {
      {"C6X", "formula 'C6X': unknown element symbol 'X' at position 3"},
      {"Xx2", "formula 'Xx2': unknown element symbol 'Xx' at position 1"},
      {"c6", "formula 'c6': expected an element symbol but found 'c' at position 1"},
      {"Carbon", "formula 'Carbon': expected an element symbol but found 'r' at position 3"},
      {"H2O)", "formula 'H2O)': expected an element symbol but found ')' at position 4"},
      {"H 2", "formula 'H 2': expected an element symbol but found ' ' at position 2"},
      {"H2\n", "formula 'H2\n': expected an element symbol but found '\\x0a' at position 3"},
      {"C6-", "formula 'C6-': expected an element symbol but found '-' at position 3"},
      {"C-H", "formula 'C-H': expected a count after the sign at position 2"},
      {"C99999999999", "formula 'C99999999999': count '99999999999' at position 2 is too large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      EmpiricalFormula formula{String(row.text)};
      ADD_FAILURE() << "no exception, got " << formula;
    } catch (const Exception::ParseError& e) {
      EXPECT_STREQ(e.what(), row.what);
    }
  }
}

TEST(EmpiricalFormula, Arithmetic)
{
  const EmpiricalFormula water("H2O");
  const EmpiricalFormula lysine("C6H14N2O2");
  EXPECT_EQ(EmpiricalFormula("H2") + EmpiricalFormula("O"), water);
  EXPECT_EQ((lysine - water).toString(), "C6H12N2O");
  EXPECT_EQ((water * 3).toString(), "H6O3");
  EXPECT_EQ((water * -1).toString(), "H-2O-1");
  EXPECT_TRUE((water * 0).isEmpty());
  // Cancelled elements must leave no trace, or the comparison with a default-constructed formula
  // would fail.
  const EmpiricalFormula nothing = water - water;
  EXPECT_TRUE(nothing.isEmpty());
  EXPECT_EQ(nothing.toString(), "");
  EXPECT_EQ(nothing.getMonoWeight(), 0.0);
  EXPECT_EQ(nothing, EmpiricalFormula());

  EXPECT_EQ(lysine.getCount("N"), 2);
  // A known element that is absent counts as 0; only an unknown symbol throws.
  EXPECT_EQ(lysine.getCount("S"), 0);
  EXPECT_THROW(lysine.getCount("Xx"), Exception::ElementNotFound);

  // The count 1000000000 itself parses, but its product with the largest long cannot be
  // represented, so the multiplication has to throw instead of wrapping.
  EmpiricalFormula huge("C1000000000");
  EXPECT_THROW(huge *= std::numeric_limits<long>::max(), Exception::InvalidValue);
}

TEST(EmpiricalFormula, WeightsAgreeWithPublishedValues)
{
  struct Row
  {
    const char* formula;
    double mono;    // u
    double average; // g/mol
  };
  const Row rows[] = {
      {"H2O", 18.0105646863, 18.0153},
      {"CO2", 43.9898292442, 44.0095},
      {"C6H12O6", 180.0633881178, 180.1559},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.formula);
    const EmpiricalFormula formula{String(row.formula)};
    EXPECT_NEAR(formula.getMonoWeight(), row.mono, 1e-9);
    // The published averages use the standard atomic weights, the library the
    // mean of each element's representative composition; both agree within
    // the weights' uncertainties (C 12.0107(8), H 1.00794(7), O 15.9994(3)).
    EXPECT_NEAR(formula.getAverageWeight(), row.average, 1e-3);
  }
}
