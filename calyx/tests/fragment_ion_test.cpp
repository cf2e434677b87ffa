// Theoretical fragment ions and the precursor.
//
// Reference values computed by hand from NIST's atomic masses (AME2016 as
// NIST lists them: H 1.00782503207, C 12, N 14.0030740048, O 15.99491461956,
// P 30.97376163) and the CODATA 2018 proton mass 1.007276466621, with the
// textbook formulas (mzPAF 1.0 table of primary series): b = Σ + H+,
// a = b − CO, c = b + NH3, y = Σ + H2O + H+, x = y + CO − H2,
// z• = y − NH3 + H. For PEPTIDE: residues P 97.05276385, E 129.04259309,
// T 101.04767846, I 113.08406398, D 115.02694303.
#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Calyx;

namespace {

const FragmentIon* find(const std::vector<FragmentIon>& ions, const String& annotation)
{
  const auto it = std::find_if(ions.begin(), ions.end(), [&](const FragmentIon& ion) {
    return ion.getAnnotation() == annotation;
  });
  return it == ions.end() ? nullptr : &*it;
}

} // namespace

TEST(FragmentIons, PeptideLaddersMatchHandComputedMasses)
{
  FragmentIonOptions options;
  options.max_charge = 2;
  const auto ions = generateFragmentIons(AASequence("PEPTIDE"), options);
  ASSERT_EQ(ions.size(), 6U * 6U * 2U);

  struct Row
  {
    const char* annotation;
    double mz;
  };
  const Row rows[] = {
      {"a2", 199.107719}, {"b1", 98.060040},  {"b2", 227.102633},   {"b6", 653.314083},
      {"c3", 341.181946}, {"x2", 289.066642}, {"y1", 148.060434},   {"y6", 703.314477},
      {"z1", 132.041710}, {"z5", 558.253159}, {"b2^2", 114.054955}, {"y3^2", 188.589359},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.annotation);
    const FragmentIon* ion = find(ions, row.annotation);
    ASSERT_NE(ion, nullptr);
    EXPECT_NEAR(ion->mz, row.mz, 2e-6);
  }
  EXPECT_EQ(ions.front().getName(), "a1");
  EXPECT_EQ(ions.back().getName(), "z6");
  EXPECT_NEAR(getPrecursorMZ(AASequence("PEPTIDE"), 1), 800.367240, 2e-6);
  EXPECT_NEAR(getPrecursorMZ(AASequence("PEPTIDE"), 2), 400.687258, 2e-6);
}

TEST(FragmentIons, ModificationsMoveTheIonsThatHoldThem)
{
  FragmentIonOptions options;
  options.series = "by";
  const auto plain = generateFragmentIons(AASequence("PEPTIDE"), options);
  const auto modified = generateFragmentIons(
      AASequence::fromProForma("[Acetyl]-PEPT[Phospho]IDE-[Amidated]"), options);
  ASSERT_EQ(plain.size(), modified.size());
  const double acetyl = 42.0105646837;
  const double phospho = 79.96633052075;
  const double amidated = -0.98401558269;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(plain[i].getAnnotation());
    const FragmentIon& ion = plain[i];
    double shift = 0;
    if (ion.series == IonSeries::B) shift = acetyl + (ion.length >= 4 ? phospho : 0);
    if (ion.series == IonSeries::Y) shift = amidated + (ion.length >= 4 ? phospho : 0);
    EXPECT_EQ(modified[i].getAnnotation(), ion.getAnnotation());
    // The element table's masses (1995 evaluation) differ from those above
    // in the ninth decimal, phosphorus's in the seventh.
    EXPECT_NEAR(modified[i].mz - ion.mz, shift, 2e-7);
  }
}

TEST(FragmentIons, NeutralLossesOnlyWhereTheResiduesAllowThem)
{
  FragmentIonOptions options;
  options.series = "by";
  options.neutral_losses = true;
  const auto ions = generateFragmentIons(AASequence::fromProForma("GAS[Phospho]GK"), options);
  // b1 G, b2 GA: nothing to lose; b3 has S (water) and the phosphate.
  EXPECT_NE(find(ions, "b2"), nullptr);
  EXPECT_EQ(find(ions, "b2-H2O"), nullptr);
  ASSERT_NE(find(ions, "b3-H2O"), nullptr);
  ASSERT_NE(find(ions, "b3-H3PO4"), nullptr);
  EXPECT_EQ(find(ions, "b3-NH3"), nullptr);
  EXPECT_NEAR(find(ions, "b3")->mz - find(ions, "b3-H3PO4")->mz, 97.97689520445, 2e-7);
  EXPECT_NEAR(find(ions, "b3")->mz - find(ions, "b3-H2O")->mz, 18.0105646837, 1e-8);
  // y1 K loses ammonia, y2 GK too, y3 adds the phosphoserine.
  ASSERT_NE(find(ions, "y1-NH3"), nullptr);
  EXPECT_NEAR(find(ions, "y1")->mz - find(ions, "y1-NH3")->mz, 17.0265491015, 1e-8);
  EXPECT_EQ(find(ions, "y2-H3PO4"), nullptr);
  EXPECT_NE(find(ions, "y3-H3PO4"), nullptr);
}

TEST(FragmentIons, BadOptionsAreRefused)
{
  FragmentIonOptions options;
  options.series = "bq";
  EXPECT_THROW(generateFragmentIons(AASequence("PEPTIDE"), options), Exception::InvalidValue);
  options.series = "b";
  options.max_charge = 0;
  EXPECT_THROW(generateFragmentIons(AASequence("PEPTIDE"), options), Exception::InvalidValue);
  options.max_charge = 1;
  EXPECT_THROW(generateFragmentIons(AASequence(), options), Exception::InvalidValue);
  EXPECT_THROW(getPrecursorMZ(AASequence("PEPTIDE"), 0), Exception::InvalidValue);
  EXPECT_TRUE(generateFragmentIons(AASequence("K"), options).empty());
  options.series = "ybyb";
  const auto ions = generateFragmentIons(AASequence("PEPTIDE"), options);
  ASSERT_EQ(ions.size(), 12U);
  EXPECT_EQ(ions.front().getName(), "y1");
  EXPECT_EQ(ions.back().getName(), "b6");
}
