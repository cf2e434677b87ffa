// The sparse annotation of a spectrum's peaks: mzPAF text made on demand and
// read back (the forms of mzPAF 1.0 it models, every other form kept as
// text), the summaries users ask of it, and renumbering when peaks move.
#include <calyx/PeakAnnotation.h>

#include <calyx/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Calyx;

namespace {

// Builds one match from the parts the tests vary. The remaining fields of IonMatch keep their
// defaults, so a test that needs an isotope sets it on the returned copy.
IonMatch match(Size peak, IonSeries series, Size length, int charge, double error,
               NeutralLoss loss = NeutralLoss::None)
{
  IonMatch m;
  m.peak = peak;
  m.ion.series = series;
  m.ion.length = length;
  m.ion.charge = charge;
  m.ion.loss = loss;
  // One fixed m/z serves all the matches because the error is passed in, not derived from it. The
  // summaries and written text checked with this helper do not depend on the value.
  m.ion.mz = 500.0;
  m.error = error;
  return m;
}

} // namespace

// Four matches on two of four peaks, so that matches sharing a peak, a peak with nothing on it and
// an index past the end are all asked for.
TEST(PeakAnnotation, WritesMzPAFPerPeakOnDemand)
{
  PeakAnnotation ppm(4, MassTolerance::PPM);
  // Charge 2 is written as ^2, while the charge 1 of the next match is left out. 1.25 has an exact
  // binary form and comes out as 1.2, the neighbour with the even last digit.
  ppm.addMatch(match(1, IonSeries::B, 5, 2, 1.25));
  ppm.addMatch(match(1, IonSeries::Y, 3, 1, -2.0, NeutralLoss::Water));
  ppm.addMatch(match(3, IonSeries::Precursor, 7, 3, -0.04)); // rounds to 0.0: no sign
  // A NaN error means that none is known: y4+2i is written without a slash or a number.
  IonMatch isotope = match(3, IonSeries::Y, 4, 1, std::nan(""));
  isotope.ion.isotope = 2;
  ppm.addMatch(isotope);
  ppm.addText(3, "IY");
  EXPECT_EQ(ppm.toMzPAF(0), "");
  EXPECT_EQ(ppm.toMzPAF(1), "b5^2/1.2ppm,y3-H2O/-2.0ppm"); // 1.25 is below the tie
  EXPECT_EQ(ppm.toMzPAF(3), "p^3/0.0ppm,y4+2i,IY");
  EXPECT_EQ(ppm.toMzPAF(9), "");
  // The unit passed here picks only the format, four decimals and no suffix. The stored -2.0 is
  // printed as it stands, with no conversion from ppm.
  EXPECT_EQ(PeakAnnotation::toMzPAF(ppm.getMatches()[1], MassTolerance::Da), "y3-H2O/-2.0000");
  // Counts peaks, not matches: peaks 1 and 3 hold two matches each and count once each.
  EXPECT_EQ(ppm.countExplainedPeaks(), 2U);
  EXPECT_EQ(ppm.getMatchesOf(1).size(), 2U);
  EXPECT_TRUE(ppm.getMatchesOf(2).empty());

  PeakAnnotation da(2, MassTolerance::Da);
  da.addMatch(match(0, IonSeries::Y, 1, 1, -0.0128));
  da.addMatch(match(1, IonSeries::Y, 1, 1, 0.081));
  EXPECT_EQ(da.toMzPAF(0), "y1/-0.0128");
  EXPECT_EQ(da.toMzPAF(1), "y1/0.0810");
}

// The rule under test is that match peaks never decrease and stay below the peak count. Equal
// indices are allowed, since one peak can have several explanations. Each row starts with a valid
// match and breaks the rule with the second.
TEST(PeakAnnotation, KeepsItsMatchesByPeakWithinItsPeaks)
{
  struct Row
  {
    const char* name;
    Size first_peak, second_peak;
    const char* message;
  };
  const Row rows[] = {
      {"past the last peak", 0, 4, "peak annotation: peak 4 is past the last of 4 peaks"},
      {"out of order", 2, 1,
       "peak annotation: peak 1 comes after peak 2 (matches go by peak "
       "index)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PeakAnnotation annotation(4, MassTolerance::PPM);
    annotation.addMatch(match(row.first_peak, IonSeries::B, 2, 1, 0.0));
    try {
      annotation.addMatch(match(row.second_peak, IonSeries::B, 3, 1, 0.0));
      // Reached only when nothing was thrown. An exception of another type passes the handler
      // below and fails the test as well.
      ADD_FAILURE() << "no exception";
    } catch (const Exception::InvalidValue& e) {
      EXPECT_EQ(e.getMessage(), row.message);
    }
    // The rejected match must not have been appended, so only the first is left.
    EXPECT_EQ(annotation.getMatches().size(), 1U);
    // setMatches checks the same and changes nothing on failure.
    EXPECT_THROW(annotation.setMatches({match(row.first_peak, IonSeries::B, 2, 1, 0.0),
                                        match(row.second_peak, IonSeries::B, 3, 1, 0.0)}),
                 Exception::InvalidValue);
    EXPECT_EQ(annotation.getMatches().size(), 1U);
  }
}

// Each row is read as the annotation of peak 1, behind an empty one for peak 0, so a reader that
// lost the peak index would be caught. A form that is not modelled must come back unchanged as
// text, not raise an error.
TEST(PeakAnnotation, ReadsTheFormsOfMzPAFItModelsAndKeepsTheRestAsText)
{
  // Peaks at 1000 Th: a ppm error of e is e·0.001 Th.
  struct Row
  {
    const char* text;
    // Differs from the input where several spellings mean the same. For 1@a2/0.0010 the leading 1@
    // is dropped, and 0.0010 Th at 1000 Th becomes 0.001 / 1000 · 1e6 = 1.0 ppm.
    const char* written; // as toMzPAF writes it back; "" when kept as text
    // From here on the fields are placeholders in the rows kept as text, because the loop moves on
    // before comparing them.
    IonSeries series;
    Size length;
    // 1 when the text gives no charge.
    int charge;
    NeutralLoss loss;
    int isotope;
    double error; // ppm; NaN when the text gives none
  };
  const double none = std::nan("");
  const Row rows[] = {
      {"b5^2/1.3ppm", "b5^2/1.3ppm", IonSeries::B, 5, 2, NeutralLoss::None, 0, 1.3},
      {"y3-H2O/-2.0ppm", "y3-H2O/-2.0ppm", IonSeries::Y, 3, 1, NeutralLoss::Water, 0, -2.0},
      {"y12-NH3^3", "y12-NH3^3", IonSeries::Y, 12, 3, NeutralLoss::Ammonia, 0, none},
      {"b7-H3PO4", "b7-H3PO4", IonSeries::B, 7, 1, NeutralLoss::PhosphoricAcid, 0, none},
      {"1@a2/0.0010", "a2/1.0ppm", IonSeries::A, 2, 1, NeutralLoss::None, 0, 1.0}, // Th → ppm
      {"y4+i^+2", "y4+i^2", IonSeries::Y, 4, 2, NeutralLoss::None, 1, none},
      {"z6-2i", "z6-2i", IonSeries::Z, 6, 1, NeutralLoss::None, -2, none},
      {"c3[M+H]/+0.5ppm", "c3/0.5ppm", IonSeries::C, 3, 1, NeutralLoss::None, 0, 0.5},
      {"p^2", "p^2", IonSeries::Precursor, 0, 2, NeutralLoss::None, 0, none},
      {"x9/-1.25ppm", "x9/-1.2ppm", IonSeries::X, 9, 1, NeutralLoss::None, 0, -1.25},
      // Forms kept as text.
      {"IY", "", {}, 0, 0, {}, 0, 0},
      {"m3:5", "", {}, 0, 0, {}, 0, 0},
      {"?", "", {}, 0, 0, {}, 0, 0},
      {"b2-H2O-NH3", "", {}, 0, 0, {}, 0, 0},
      {"y2+H2O", "", {}, 0, 0, {}, 0, 0},
      {"y2-CO", "", {}, 0, 0, {}, 0, 0},
      {"b0", "", {}, 0, 0, {}, 0, 0},
      {"b3^0", "", {}, 0, 0, {}, 0, 0},
      {"b3^-1", "", {}, 0, 0, {}, 0, 0},
      {"y5*0.75", "", {}, 0, 0, {}, 0, 0},
      {"&y5", "", {}, 0, 0, {}, 0, 0},
      {"2@y5", "", {}, 0, 0, {}, 0, 0},
      {"y5/1e3", "", {}, 0, 0, {}, 0, 0},
      {"y5/", "", {}, 0, 0, {}, 0, 0},
      {"y99999999999999999999999", "", {}, 0, 0, {}, 0, 0},
      {"r[TMT127N]", "", {}, 0, 0, {}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::vector<String> texts = {"", row.text};
    const std::vector<double> mzs = {500.0, 1000.0};
    const PeakAnnotation annotation = PeakAnnotation::fromMzPAF(texts, mzs, MassTolerance::PPM);
    EXPECT_EQ(annotation.getPeakCount(), 2U);
    // An empty written form marks a row that must yield one text and no match, even when its
    // beginning, such as y5 in y5*0.75, could be read as an ion.
    if (*row.written == '\0') {
      EXPECT_TRUE(annotation.getMatches().empty());
      ASSERT_EQ(annotation.getTexts().size(), 1U);
      EXPECT_EQ(annotation.getTexts()[0], (PeakAnnotation::Text{1, row.text}));
      EXPECT_EQ(annotation.toMzPAF(1), row.text);
      continue;
    }
    ASSERT_EQ(annotation.getMatches().size(), 1U);
    EXPECT_TRUE(annotation.getTexts().empty());
    const IonMatch& m = annotation.getMatches()[0];
    EXPECT_EQ(m.peak, 1U);
    EXPECT_EQ(m.ion.series, row.series);
    EXPECT_EQ(m.ion.length, row.length);
    EXPECT_EQ(m.ion.charge, row.charge);
    EXPECT_EQ(m.ion.loss, row.loss);
    EXPECT_EQ(m.ion.isotope, row.isotope);
    // NaN is unequal to itself, so it needs its own branch. Without an error the theoretical m/z
    // is unknown too, as the text alone gives no sequence to compute it from. With one it follows
    // from the observed m/z: 1.3 ppm at 1000 Th gives 1000 / 1.0000013, about 999.9987.
    if (std::isnan(row.error)) {
      EXPECT_TRUE(std::isnan(m.error) && std::isnan(m.ion.mz));
    } else {
      // (1 mTh at 1000 Th is 1.000001 ppm of the theoretical m/z.)
      EXPECT_NEAR(m.error, row.error, 1e-5);
      // The theoretical m/z is where the error puts it.
      EXPECT_NEAR(m.ion.mz, 1000.0 / (1 + row.error * 1e-6), 1e-8);
    }
    EXPECT_EQ(annotation.toMzPAF(1), row.written);
  }
}

TEST(PeakAnnotation, ReadsSeveralExplanationsAndThePreciseFirstError)
{
  // Commas inside brackets do not split; the float array's error replaces
  // the text's where it rounds to it.
  const std::vector<String> texts = {"y8/1.0ppm,b8-H2O^2/1.0ppm", "_{a,b},b2/3.0ppm", "b3/2.0ppm"};
  const std::vector<double> mzs = {1000.0, 400.0, 300.0};
  // One value per peak, meant for the first explanation of that peak only. 0.98 rounds to the
  // written 1.0 and is taken, while 1.5 disagrees with the written 2.0 and is ignored.
  const std::vector<float> first_errors = {0.98F, 2.96F, 1.5F};
  const PeakAnnotation annotation =
      PeakAnnotation::fromMzPAF(texts, mzs, MassTolerance::PPM, first_errors);
  ASSERT_EQ(annotation.getMatches().size(), 4U);
  // The expected value is the float widened to double, because 0.98F is not the same number as the
  // double 0.98.
  EXPECT_DOUBLE_EQ(annotation.getMatches()[0].error, double(0.98F));
  EXPECT_DOUBLE_EQ(annotation.getMatches()[1].error, 1.0); // not the first of its peak
  EXPECT_DOUBLE_EQ(annotation.getMatches()[2].error, 3.0); // the first is a text
  EXPECT_DOUBLE_EQ(annotation.getMatches()[3].error, 2.0); // 1.5 does not round to 2.0
  ASSERT_EQ(annotation.getTexts().size(), 1U);
  EXPECT_EQ(annotation.getTexts()[0].text, "_{a,b}");
  EXPECT_EQ(annotation.toMzPAF(1), "b2/3.0ppm,_{a,b}"); // texts after the matches

  // One m/z for three texts: the two lists must have the same length.
  EXPECT_THROW(PeakAnnotation::fromMzPAF(texts, std::vector<double>{1.0}, MassTolerance::PPM),
               Exception::InvalidValue);
}

// A b ion of length n marks cleavage n, and a y ion of length k marks cleavage 6 - k, so both ends
// are indexed from the N-terminus. The matches include ions that are counted by series but must
// leave the coverage alone.
TEST(PeakAnnotation, CountsSeriesAndCoveredCleavages)
{
  // A peptidoform of 6 residues: cleavages 1 to 5.
  PeakAnnotation annotation(10, MassTolerance::PPM);
  annotation.addMatch(match(0, IonSeries::B, 1, 1, 0.0));
  annotation.addMatch(match(1, IonSeries::B, 2, 1, 0.0));
  // The same cleavage as the b2 above at another charge: a separate series count, but no further
  // coverage.
  annotation.addMatch(match(1, IonSeries::B, 2, 2, 0.0, NeutralLoss::Water));
  annotation.addMatch(match(2, IonSeries::Y, 3, 1, 0.0)); // cleavage 3
  annotation.addMatch(match(3, IonSeries::A, 5, 1, 0.0)); // a ions do not count
  // Still one of the two singly charged y ions counted below, yet 6 - 9 is no cleavage, so the
  // coverage has to skip it instead of indexing with it.
  annotation.addMatch(match(4, IonSeries::Y, 9, 1, 0.0)); // longer than the peptidoform
  annotation.addMatch(match(5, IonSeries::Precursor, 6, 2, 0.0));
  // Ordered by series and then by charge. The water-loss b2 counts as a b ion of charge 2.
  const std::vector<PeakAnnotation::SeriesCount> expected = {{IonSeries::A, 1, 1},
                                                             {IonSeries::B, 1, 2},
                                                             {IonSeries::B, 2, 1},
                                                             {IonSeries::Precursor, 2, 1},
                                                             {IonSeries::Y, 1, 2}};
  EXPECT_EQ(annotation.countBySeriesAndCharge(), expected);
  const PeakAnnotation::Coverage coverage = annotation.getCoverage(6);
  EXPECT_EQ(coverage.n_terminal, (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(coverage.c_terminal, (std::vector<bool>{false, false, true, false, false}));
  // The two ends are merged: b gives cleavages 1 and 2, y gives 3. These are adjacent, so the
  // longest run is also 3, although b alone reaches only 2.
  EXPECT_EQ(coverage.covered(), 3U);
  EXPECT_EQ(coverage.longestRun(), 3U);
  // No residues means no cleavages, so the lists are empty and not of length 0 - 1.
  EXPECT_TRUE(annotation.getCoverage(0).n_terminal.empty());
}

TEST(PeakAnnotation, FollowsItsPeaksWhenTheyAreReordered)
{
  PeakAnnotation annotation(3, MassTolerance::PPM);
  annotation.addMatch(match(0, IonSeries::B, 2, 1, 1.0));
  annotation.addMatch(match(0, IonSeries::Y, 1, 1, 2.0));
  annotation.addMatch(match(2, IonSeries::B, 3, 1, 3.0));
  annotation.addText(2, "IY");
  // The peak now at i was at order[i].
  const std::vector<Size> order = {2, 0, 1};
  annotation.reorderPeaks(order);
  EXPECT_EQ(annotation.toMzPAF(0), "b3/3.0ppm,IY");
  EXPECT_EQ(annotation.toMzPAF(1), "b2/1.0ppm,y1/2.0ppm");
  EXPECT_EQ(annotation.toMzPAF(2), "");
  // A copy to show that a refused order changes nothing. {0, 0, 1} repeats peak 0 and loses peak
  // 2, and {0, 1} is too short for three peaks.
  const PeakAnnotation before = annotation;
  EXPECT_THROW(annotation.reorderPeaks(std::vector<Size>{0, 0, 1}), Exception::InvalidValue);
  EXPECT_THROW(annotation.reorderPeaks(std::vector<Size>{0, 1}), Exception::InvalidValue);
  EXPECT_EQ(annotation, before);
}
