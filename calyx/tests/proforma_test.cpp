// Peptidoforms in ProForma 2.0 notation: reading, writing back, weights with
// modifications, and the messages for text that is not a peptidoform.
//
// Reference masses by hand from NIST's atomic masses (AME2016 as NIST lists
// them: H 1.00782503207, C 12, N 14.0030740048, O 15.99491461956, P
// 30.97376163, S 31.97207100); PEPTIDE, C34H53N7O15, weighs 799.359964 u.
#include <calyx/AASequence.h>
#include <calyx/Constants.h>
#include <calyx/Exception.h>
#include <calyx/ModificationDB.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace Calyx;

namespace {
// The whole neutral peptide, water included. The modification masses below are differences added
// to it, which is why the amidation is negative: it gains H and N but loses the heavier O.
constexpr double PEPTIDE = 799.3599640267;
constexpr double OXYGEN = 15.99491461956;
constexpr double PHOSPHO = 79.96633052075;         // H O3 P
constexpr double ACETYL = 42.0105646837;           // C2 H2 O
constexpr double AMIDATED = -0.98401558269;        // H N O-1
constexpr double CARBAMIDOMETHYL = 57.02146372057; // C2 H3 N O
// Cysteine and threonine are residue masses without water, so they can be added to a chain that
// already has its ends.
constexpr double CYSTEINE = 103.00918478;          // C3 H5 N O S
constexpr double THREONINE = 101.04767846;         // C4 H7 N O2
} // namespace

// Each expected weight is the sum of PEPTIDE and its additions, so a modification that is missed,
// or applied twice, shows up far outside the tolerance. A fixed modification counts once for each
// residue it names: @C,T on PEPCTIDE adds two oxygens, one on C and one on T.
TEST(ProForma, ReadsModificationsAndWeighsThem)
{
  struct Row
  {
    const char* text;
    // Without the protons of the charge suffix: PEPTIDE/2 has the same value as PEPTIDE.
    double mono; // neutral, u
    int charge;
  };
  const Row rows[] = {
      {"PEPTIDE", PEPTIDE, 0},
      {"PEPTIDE/2", PEPTIDE, 2},
      {"PEPT[Phospho]IDE", PEPTIDE + PHOSPHO, 0},
      {"PEPT[UNIMOD:21]IDE", PEPTIDE + PHOSPHO, 0},
      {"PEPT[U:21]IDE/3", PEPTIDE + PHOSPHO, 3},
      {"PEPT[+79.966331]IDE", PEPTIDE + 79.966331, 0},
      {"PEPT[-18.010565]IDE", PEPTIDE - 18.010565, 0},
      {"[Acetyl]-PEPTIDE", PEPTIDE + ACETYL, 0},
      {"PEPTIDE-[Amidated]", PEPTIDE + AMIDATED, 0},
      {"[Acetyl]-PEPT[Phospho]IDE-[Amidated]/2", PEPTIDE + ACETYL + PHOSPHO + AMIDATED, 2},
      {"PEPTIDEM[Oxidation]", PEPTIDE + 131.04048509 + OXYGEN, 0},
      {"<[Carbamidomethyl]@C>PEPCTIDE", PEPTIDE + CYSTEINE + CARBAMIDOMETHYL, 0},
      {"<[Carbamidomethyl]@C>PEPCTIDEC", PEPTIDE + 2 * (CYSTEINE + CARBAMIDOMETHYL), 0},
      {"<[Oxidation]@C,T>PEPCTIDE", PEPTIDE + CYSTEINE + 2 * OXYGEN, 0},
      {"peptide", PEPTIDE, 0}, // ProForma is case insensitive
      {"PEPTIDE/-1", PEPTIDE, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // A value no row expects, so the call must set the charge to 0 itself when the text has no
    // suffix.
    int charge = 99;
    const AASequence peptide = AASequence::fromProForma(row.text, charge);
    EXPECT_EQ(charge, row.charge);
    EXPECT_NEAR(peptide.getMonoWeight(), row.mono, 2e-6);
    // Asking for charge 2 adds two proton masses but does not divide by the charge, so the result
    // is a mass and not an m/z.
    EXPECT_NEAR(peptide.getMonoWeight(Residue::Full, 2), row.mono + 2 * Constants::PROTON_MASS_U,
                2e-6);
  }
  // The first four residues as a b ion: the residue masses plus the phosphate, 504.162130, with no
  // water and no proton. The phosphate must follow the threonine into the prefix.
  EXPECT_NEAR(
      AASequence::fromProForma("PEPT[Phospho]IDE").getPrefix(4).getMonoWeight(Residue::BIon),
      97.05276385 + 129.04259309 + 97.05276385 + THREONINE + PHOSPHO, 2e-6);
}

// These texts are already in the form the writer uses, so they must return character for
// character. Fixed modifications come back as the leading rule and are not spread over the
// residues they apply to.
TEST(ProForma, WritesBackWhatItReads)
{
  const char* const texts[] = {
      "PEPTIDE",
      "PEM[Oxidation]TIDE",
      "[Acetyl]-PEPTIDE",
      "PEPTIDE-[Amidated]",
      "PEPT[+79.966331]IDE",
      "PEPT[-0.984016]IDE",
      "PEPT[UNIMOD:21]IDE",
      "<[Carbamidomethyl]@C>PEPCTIDE",
      "<[Oxidation]@C,M><[UNIMOD:4]@K>[Acetyl]-M[Oxidation]PEPCT[Phospho]IDEK-[Amidated]/3",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    int charge = 0;
    const AASequence peptide = AASequence::fromProForma(text, charge);
    EXPECT_EQ(peptide.toProForma(charge), text);
    // Written without its charge, the peptidoform must still compare equal, so the charge is no
    // part of the sequence. The reader used here takes no charge and would refuse a suffix.
    EXPECT_EQ(AASequence::fromProForma(peptide.toProForma()), peptide);
  }
  // Other spellings of the same peptidoform write one way.
  EXPECT_EQ(AASequence::fromProForma("pem[U:Oxidation]tide").toProForma(), "PEM[Oxidation]TIDE");
  // The short prefix is spelled out, but an accession stays an accession and is not turned into
  // its title.
  EXPECT_EQ(AASequence::fromProForma("PEM[U:35]TIDE").toProForma(), "PEM[UNIMOD:35]TIDE");
  EXPECT_EQ(AASequence::fromProForma("PEM[+15.9949000]TIDE").toProForma(), "PEM[+15.9949]TIDE");

  // Modifications distinguish otherwise equal sequences.
  EXPECT_NE(AASequence::fromProForma("PEM[Oxidation]TIDE"), AASequence("PEMTIDE"));
  // Equality goes by how the modification is given: the title and the accession of oxidation are
  // different here, even though they name the same change.
  EXPECT_NE(AASequence::fromProForma("PEM[Oxidation]TIDE"),
            AASequence::fromProForma("PEM[UNIMOD:35]TIDE"));
  std::ostringstream out;
  out << AASequence::fromProForma("[Acetyl]-PEPTIDE");
  EXPECT_EQ(out.str(), "[Acetyl]-PEPTIDE");
}

// A terminal modification belongs to its end: the prefix keeps the acetyl and drops the amide, and
// the suffix does the reverse. Joining the first 2 and the last 5 of the 7 residues therefore
// restores both ends and the oxidation between them.
TEST(ProForma, PrefixesAndSuffixesKeepTheirModifications)
{
  const AASequence peptide = AASequence::fromProForma("[Acetyl]-PEM[Oxidation]TIDE-[Amidated]");
  EXPECT_EQ(peptide.getPrefix(3).toProForma(), "[Acetyl]-PEM[Oxidation]");
  EXPECT_EQ(peptide.getSuffix(5).toProForma(), "M[Oxidation]TIDE-[Amidated]");
  EXPECT_EQ(peptide.getPrefix(2) + peptide.getSuffix(5), peptide);
  EXPECT_TRUE(peptide.isModified());
  EXPECT_FALSE(AASequence::fromProForma("PEMTIDE").isModified());
  EXPECT_EQ(AASequence::fromProForma("PEMTIDE"), AASequence("PEMTIDE"));
}

// The whole message is compared, so its wording is part of the contract. Positions count
// characters from 1, brackets included: in PEPT[Phospho][Oxidation]IDE the first modification
// fills 5 to 13, which puts the second at 14.
TEST(ProForma, BadTextNamesThePositionAndWhatWasExpected)
{
  struct Row
  {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {"PEM[Oxidatoin]TIDE",
       "unknown modification 'Oxidatoin' at position 4; did you mean 'Oxidation'?"},
      {"PEM[Oxidation", "unclosed '[' at position 4: expected ']' before the end"},
      {"PEBTIDE", "'B' at position 3 is not a residue"},
      {"PEP1TIDE", "expected a residue letter, '[', '-[' or '/' at position 4 but found '1'"},
      {"", "expected at least one residue but the text ends"},
      {"[Acetyl]PEPTIDE",
       "expected '-' after the N-terminal modification that starts at position 1 but found 'P'"},
      {"PEPTIDE-Amidated", "expected '[' of a C-terminal modification at position 9 but found 'A'"},
      {"PEPTIDE-[Amidated]K",
       "expected the end or a charge '/' after the C-terminal modification at position 19 but "
       "found 'K'"},
      {"PEPT[]IDE", "empty modification '[]' at position 5"},
      {"PEPT[+79.9x]IDE",
       "expected a signed mass such as '+79.966331' at position 5 but found '+79.9x'"},
      {"PEPT[MOD:00046]IDE",
       "'MOD:00046' at position 5 is not supported: expected a Unimod title, a Unimod accession "
       "(UNIMOD:35) or a mass delta (+15.9949)"},
      {"PEPT[Phospho][Oxidation]IDE",
       "a second modification on one residue (position 14) is not supported"},
      {"PEPTIDE/0", "expected a non-zero whole charge after '/' at position 8 up to the end, but "
                    "found '0'"},
      {"PEPTIDE/2[+2Na+]", "expected a non-zero whole charge after '/' at position 8 up to the "
                           "end, but found '2[+2Na+]'"},
      {"<13C>PEPTIDE", "expected '[' of a fixed modification after '<' at position 1 (isotope "
                       "labels are not supported)"},
      {"<[Oxidation]@B>PEPTIDE", "expected a residue letter at position 14 but found 'B'"},
      {"<[Oxidation]@M", "expected ',' or '>' at position 15 but the text ends"},
      {"[Phospho]?PEPTIDE", "expected '-' after the N-terminal modification that starts at "
                            "position 1 but found '?'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      // Passing a place for the charge lets the rows with a bad suffix fail on its value and not
      // on its mere presence.
      int charge = 0;
      AASequence::fromProForma(row.text, charge);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), row.message);
      // There is no file to name, so the error carries the full input text in that field.
      EXPECT_EQ(e.getFileName(), "peptidoform '" + std::string(row.text) + "'");
    }
  }
  // Without a place for the charge, a charge suffix is an error, not lost.
  try {
    // The overload without a charge argument must refuse even a well-formed suffix, because the
    // caller would have no way to learn of it.
    AASequence::fromProForma("PEPTIDE/2");
    ADD_FAILURE() << "no exception";
  } catch (const Exception::ParseError& e) {
    EXPECT_EQ(
        e.getMessage(),
        "charge suffix '/2' at position 8 where only a peptidoform without charge is expected");
  }
}

// Phospho adds H, O3 and P to C34H53N7O15, which gives C34H54N7O18P. A bare mass delta says
// nothing about its atoms, so asking for a formula throws instead of returning one that leaves the
// modification out.
TEST(ProForma, FormulasIncludeModificationsThatHaveOne)
{
  EXPECT_EQ(AASequence::fromProForma("PEPT[Phospho]IDE").getFormula(),
            EmpiricalFormula("C34H54N7O18P"));
  EXPECT_THROW(AASequence::fromProForma("PEPT[+79.966]IDE").getFormula(), Exception::InvalidValue);
}
