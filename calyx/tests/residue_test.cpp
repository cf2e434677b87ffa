// Residues and the residue database.
//
// Reference values:
// - Residue masses (amino acid less water, monoisotopic and average, in u):
//   the amino-acid table of Unimod (unimod.org, "Amino acid" reference data;
//   D. M. Creasy and J. S. Cottrell, Proteomics 4, 1534 (2004)).
// - Free amino acid formulas: IUPAC-IUB JCBN, "Nomenclature and symbolism
//   for amino acids and peptides", Pure Appl. Chem. 56, 595 (1984).
// - Group masses for the residue forms, summed by hand from the NIST isotope
//   masses 1H 1.0078250321, 12C 12, 14N 14.0030740052, 16O 15.9949146221 u.
// - Standard atomic weights: IUPAC 2001 (H 1.00794, C 12.0107, N 14.0067,
//   O 15.9994).
#include <calyx/Exception.h>
#include <calyx/Residue.h>
#include <calyx/ResidueDB.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

using namespace Calyx;

namespace {

const ResidueDB& db()
{
  return *ResidueDB::getInstance();
}

} // namespace

TEST(ResidueDB, IsOneDatabasePerProcess)
{
  ResidueDB* first = ResidueDB::getInstance();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(ResidueDB::getInstance(), first);
}

TEST(ResidueDB, AllResiduesWithPublishedMasses)
{
  struct Row
  {
    const char* one;
    const char* three;
    const char* name;
    const char* free_formula;
    double mono;    // residue, u
    double average; // residue, u
  };
  const Row rows[] = {
      {"A", "Ala", "Alanine", "C3H7NO2", 71.037114, 71.0779},
      {"C", "Cys", "Cysteine", "C3H7NO2S", 103.009185, 103.1429},
      {"D", "Asp", "Aspartic acid", "C4H7NO4", 115.026943, 115.0874},
      {"E", "Glu", "Glutamic acid", "C5H9NO4", 129.042593, 129.114},
      {"F", "Phe", "Phenylalanine", "C9H11NO2", 147.068414, 147.1739},
      {"G", "Gly", "Glycine", "C2H5NO2", 57.021464, 57.0513},
      {"H", "His", "Histidine", "C6H9N3O2", 137.058912, 137.1393},
      {"I", "Ile", "Isoleucine", "C6H13NO2", 113.084064, 113.1576},
      {"K", "Lys", "Lysine", "C6H14N2O2", 128.094963, 128.1723},
      {"L", "Leu", "Leucine", "C6H13NO2", 113.084064, 113.1576},
      {"M", "Met", "Methionine", "C5H11NO2S", 131.040485, 131.1961},
      {"N", "Asn", "Asparagine", "C4H8N2O3", 114.042927, 114.1026},
      {"O", "Pyl", "Pyrrolysine", "C12H21N3O3", 237.147727, 237.2982},
      {"P", "Pro", "Proline", "C5H9NO2", 97.052764, 97.1152},
      {"Q", "Gln", "Glutamine", "C5H10N2O3", 128.058578, 128.1292},
      {"R", "Arg", "Arginine", "C6H14N4O2", 156.101111, 156.1857},
      {"S", "Ser", "Serine", "C3H7NO3", 87.032028, 87.0773},
      {"T", "Thr", "Threonine", "C4H9NO3", 101.047679, 101.1039},
      {"U", "Sec", "Selenocysteine", "C3H7NO2Se", 150.953636, 150.0379},
      {"V", "Val", "Valine", "C5H11NO2", 99.068414, 99.1311},
      {"W", "Trp", "Tryptophan", "C11H12N2O2", 186.079313, 186.2099},
      {"Y", "Tyr", "Tyrosine", "C9H11NO3", 163.063329, 163.1733},
  };
  ASSERT_EQ(db().getResidues().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const Residue& residue = db().getResidue(String(row.name));
    EXPECT_EQ(&db().getResidues()[i], &residue); // ordered by one-letter code
    EXPECT_EQ(&db().getResidue(String(row.three)), &residue);
    EXPECT_EQ(&db().getResidue(String(row.one)), &residue);
    EXPECT_EQ(db().findByOneLetterCode(row.one[0]), &residue);
    EXPECT_TRUE(db().hasResidue(String(row.three)));
    EXPECT_EQ(residue.getName(), row.name);
    EXPECT_EQ(residue.getThreeLetterCode(), row.three);
    EXPECT_EQ(residue.getOneLetterCode(), row.one);
    EXPECT_EQ(residue.getFormula().toString(), row.free_formula);
    EXPECT_NEAR(residue.getMonoWeight(Residue::Internal), row.mono, 1e-5);
    // Unimod's averages use the standard atomic weights, the library the mean
    // of each element's representative composition; they agree within the
    // weights' uncertainties (sulfur: 32.0662 against 32.065(5)).
    EXPECT_NEAR(residue.getAverageWeight(Residue::Internal), row.average, 2e-3);
  }
}

TEST(ResidueDB, UnknownResiduesThrowNamingTheKey)
{
  const char* names[] = {"lysine", "LYS", "k", "X", "B", "", "Lysine ", "Lys K"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(db().hasResidue(String(name)));
    try {
      db().getResidue(String(name));
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ElementNotFound& e) {
      EXPECT_EQ(e.getMessage(), std::string("unknown residue '") + name + "'");
    }
  }
  EXPECT_EQ(db().findByOneLetterCode('X'), nullptr);
  EXPECT_EQ(db().findByOneLetterCode('\0'), nullptr);
}

// Each form of lysine differs from the internal residue by the group that the
// form adds; group masses summed by hand from the NIST isotope masses.
TEST(Residue, FormsAddTheirTerminalGroups)
{
  struct Row
  {
    Residue::ResidueType type;
    const char* formula;
    double added; // u, relative to the internal residue C6H12N2O
  };
  const Row rows[] = {
      {Residue::Full, "C6H14N2O2", 18.0105646863},      // + H2O
      {Residue::Internal, "C6H12N2O", 0.0},             //
      {Residue::NTerminal, "C6H13N2O", 1.0078250321},   // + H
      {Residue::CTerminal, "C6H13N2O2", 17.0027396542}, // + OH
      {Residue::AIon, "C5H12N2", -27.9949146221},       // - CO
      {Residue::BIon, "C6H12N2O", 0.0},                 //
      {Residue::CIon, "C6H15N3O", 17.0265491015},       // + NH3
      {Residue::XIon, "C7H12N2O3", 43.9898292442},      // + CO2
      {Residue::YIon, "C6H14N2O2", 18.0105646863},      // + H2O
      {Residue::ZIon, "C6H11NO2", 0.9840155848},        // + H2O - NH3
  };
  const Residue& lysine = db().getResidue("K");
  const double internal = lysine.getMonoWeight(Residue::Internal);
  for (const Row& row : rows) {
    SCOPED_TRACE(Residue::getResidueTypeName(row.type));
    EXPECT_EQ(lysine.getFormula(row.type).toString(), row.formula);
    EXPECT_NEAR(lysine.getMonoWeight(row.type) - internal, row.added, 1e-9);
  }
  EXPECT_EQ(Residue::Full, 0);
  EXPECT_THROW(lysine.getFormula(Residue::ResidueType(42)), Exception::InvalidValue);
  EXPECT_THROW(Residue::getResidueTypeName(Residue::SizeOfResidueType), Exception::InvalidValue);
}

TEST(ResidueDB, FindsResiduesByMassDifference)
{
  auto codes = [](double mass, double tolerance) {
    std::string text;
    for (const Residue* residue : db().findByMonoWeight(mass, tolerance)) {
      text += residue->getOneLetterCode();
    }
    return text;
  };
  EXPECT_EQ(codes(128.09496, 0.001), "K");
  EXPECT_EQ(codes(128.05858, 0.001), "Q");
  EXPECT_EQ(codes(128.08, 0.03), "KQ"); // nearest first
  EXPECT_EQ(codes(113.08406, 0.001), "IL");
  EXPECT_EQ(codes(0.0, 1.0), "");
  EXPECT_EQ(db().findByMonoWeight(146.10553, 0.001, Residue::Full).size(), 1U);
}

// What residue_tutorial prints: free lysine, C6H14N2O2, with the IUPAC 2001
// standard atomic weights weighs 146.18756, printed with six digits.
TEST(Residue, LysineAsTheTutorialPrintsIt)
{
  Residue lysine(db().getResidue(String("Lysine")));
  std::ostringstream printed;
  printed << lysine.getName() << " " << lysine.getThreeLetterCode() << " "
          << lysine.getOneLetterCode() << " " << lysine.getAverageWeight(Residue::Full);
  std::ostringstream published;
  published << "Lysine Lys K " << 6 * 12.0107 + 14 * 1.00794 + 2 * 14.0067 + 2 * 15.9994;
  EXPECT_EQ(printed.str(), published.str());
  EXPECT_EQ(printed.str(), "Lysine Lys K 146.188");
}
