// Peptide sequences: parsing, prefixes and suffixes, weights and fragment ions.
//
// Reference values:
// - Monoisotopic [M+H]+ of the peptides of Bruker Daltonics' "Peptide
//   Calibration Standard II" (bradykinin 1-7, angiotensin II, angiotensin I,
//   ACTH clip 1-17, ACTH clip 18-39), as printed on its data sheet.
// - Molecular formulas of angiotensin II and bradykinin: PubChem; average
//   molecular weights 1046.18 and 1060.21 from the supplier's catalogue
//   (Sigma-Aldrich).
// - y1 ions of tryptic peptides: K 147.1128, R 175.1190 (e.g. R. Aebersold
//   and D. R. Goodlett, Chem. Rev. 101, 269 (2001)).
// - Standard atomic weights: IUPAC 2001 (H 1.00794, C 12.0107, N 14.0067,
//   O 15.9994). Proton mass: CODATA 2018.
#include <calyx/AASequence.h>
#include <calyx/Constants.h>
#include <calyx/Exception.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace Calyx;

TEST(AASequence, CalibrationPeptidesMatchTheirPublishedMasses)
{
  struct Row
  {
    const char* sequence;
    double protonated; // monoisotopic [M+H]+, u
  };
  const Row rows[] = {
      {"RPPGFSP", 757.3992},
      {"DRVYIHPF", 1046.5418},
      {"DRVYIHPFHL", 1296.6848},
      {"SYSMEHFRWGKPVGKKR", 2093.0862},
      {"RPVKVYPNGAEDESAEAFPLEF", 2465.1983},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sequence);
    const AASequence peptide(row.sequence);
    EXPECT_NEAR(peptide.getMonoWeight(Residue::Full, 1), row.protonated, 1e-4);
    EXPECT_NEAR(peptide.getMZ(1), row.protonated, 1e-4);
    EXPECT_NEAR(peptide.getMZ(2), (row.protonated + Constants::PROTON_MASS_U) / 2, 1e-4);
    EXPECT_NEAR(peptide.getMonoWeight(Residue::Full, -1),
                row.protonated - 2 * Constants::PROTON_MASS_U, 1e-4);
  }
}

TEST(AASequence, NeutralPeptidesMatchTheirPublishedFormulasAndWeights)
{
  struct Row
  {
    const char* sequence;
    const char* formula;
    double average; // g/mol
  };
  const Row rows[] = {
      {"DRVYIHPF", "C50H71N13O12", 1046.18},
      {"RPPGFSPFR", "C50H73N15O11", 1060.21},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sequence);
    const AASequence peptide(row.sequence);
    EXPECT_EQ(peptide.getFormula().toString(), row.formula);
    EXPECT_NEAR(peptide.getAverageWeight(), row.average, 0.01);
    EXPECT_NEAR(peptide.getAverageWeight(Residue::Full, 2),
                row.average + 2 * Constants::PROTON_MASS_U, 0.01);
  }
}

TEST(AASequence, FragmentIons)
{
  EXPECT_NEAR(AASequence("K").getMZ(1, Residue::YIon), 147.1128, 1e-4);
  EXPECT_NEAR(AASequence("R").getMZ(1, Residue::YIon), 175.1190, 1e-4);

  // A b ion and the complementary y ion together hold the whole peptide and
  // two protons; a, c, x and z ions differ from b and y by CO, NH3, CO - H2
  // and NH3 (group masses from the NIST isotope masses).
  const AASequence peptide("DFPIANGER");
  const double precursor = peptide.getMonoWeight(Residue::Full, 1);
  for (Size i = 1; i < peptide.size(); ++i) {
    SCOPED_TRACE(i);
    const AASequence prefix = peptide.getPrefix(i);
    const AASequence suffix = peptide.getSuffix(peptide.size() - i);
    const double b = prefix.getMZ(1, Residue::BIon);
    const double y = suffix.getMZ(1, Residue::YIon);
    EXPECT_NEAR(b + y, precursor + Constants::PROTON_MASS_U, 1e-9);
    EXPECT_NEAR(b - prefix.getMZ(1, Residue::AIon), 27.9949146221, 1e-9);
    EXPECT_NEAR(prefix.getMZ(1, Residue::CIon) - b, 17.0265491015, 1e-9);
    EXPECT_NEAR(suffix.getMZ(1, Residue::XIon) - y, 25.9792645579, 1e-9);
    EXPECT_NEAR(y - suffix.getMZ(1, Residue::ZIon), 17.0265491015, 1e-9);
    EXPECT_NEAR(prefix.getMZ(2, Residue::BIon), (b + Constants::PROTON_MASS_U) / 2, 1e-9);
  }
}

TEST(AASequence, PrefixesAndSuffixesSplitTheSequence)
{
  const AASequence peptide("DFPIANGER");
  ASSERT_EQ(peptide.size(), 9U);
  for (Size n = 0; n <= peptide.size(); ++n) {
    SCOPED_TRACE(n);
    const AASequence prefix = peptide.getPrefix(n);
    const AASequence suffix = peptide.getSuffix(peptide.size() - n);
    EXPECT_EQ(prefix.size(), n);
    EXPECT_EQ(prefix.toString(), std::string("DFPIANGER").substr(0, n));
    EXPECT_EQ(prefix + suffix, peptide);
  }
  EXPECT_THROW(peptide.getPrefix(10), Exception::IndexOverflow);
  EXPECT_THROW(peptide.getSuffix(10), Exception::IndexOverflow);
  EXPECT_EQ(peptide.toString(), "DFPIANGER");
  EXPECT_EQ(peptide[0].getName(), "Aspartic acid");
  EXPECT_EQ(peptide.getResidue(8).getName(), "Arginine");
  EXPECT_THROW(peptide.getResidue(9), Exception::IndexOverflow);
}

TEST(AASequence, UnknownLettersThrowNamingLetterAndPosition)
{
  struct Row
  {
    const char* text;
    const char* what;
  };
  const Row rows[] = {
      {"DFPIXNGER", "sequence 'DFPIXNGER': unknown one-letter residue code 'X' at position 5"},
      {"dfpianger", "sequence 'dfpianger': unknown one-letter residue code 'd' at position 1"},
      {"PEP TIDE", "sequence 'PEP TIDE': unknown one-letter residue code ' ' at position 4"},
      {"PEPTIDE\n", "sequence 'PEPTIDE\n': unknown one-letter residue code '\\x0a' at position 8"},
      {"B", "sequence 'B': unknown one-letter residue code 'B' at position 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      AASequence peptide(row.text);
      ADD_FAILURE() << "no exception, got " << peptide;
    } catch (const Exception::ParseError& e) {
      EXPECT_STREQ(e.what(), row.what);
    }
  }
}

TEST(AASequence, EmptySequenceIsWater)
{
  const AASequence nothing("");
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(nothing, AASequence());
  EXPECT_EQ(nothing.toString(), "");
  EXPECT_NEAR(nothing.getMonoWeight(), 18.0105646863, 1e-9);
  EXPECT_EQ(nothing.getMonoWeight(Residue::Internal), 0.0);
  EXPECT_THROW(nothing.getMZ(0), Exception::InvalidValue);
}

// What aasequence_tutorial prints: DFPIANGER is C44H67N13O15, whose average
// weight with the IUPAC 2001 standard atomic weights is 1018.0809.
TEST(AASequence, DfpiangerAsTheTutorialPrintsIt)
{
  const AASequence sequence("DFPIANGER");
  EXPECT_EQ(sequence.getFormula().toString(), "C44H67N13O15");
  std::ostringstream printed;
  printed << sequence << " " << sequence.getPrefix(4) << " " << sequence.getSuffix(5) << " "
          << sequence.getAverageWeight(Residue::Full, 0);
  std::ostringstream published;
  published << "DFPIANGER DFPI ANGER " << 44 * 12.0107 + 67 * 1.00794 + 13 * 14.0067 + 15 * 15.9994;
  EXPECT_EQ(printed.str(), published.str());
  EXPECT_EQ(printed.str(), "DFPIANGER DFPI ANGER 1018.08");
}
