// Annotating a spectrum's peaks with theoretical ions: closest peak within
// the tolerance, several explanations per peak, mzPAF text and mass error
// kept as data arrays that copies and sorting keep.
#include <calyx/MSSpectrum.h>
#include <calyx/SpectrumAnnotation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Calyx;

namespace {

FragmentIon ion(IonSeries series, Size length, int charge, double mz,
                NeutralLoss loss = NeutralLoss::None)
{
  return {series, length, charge, loss, mz};
}

MSSpectrum<Peak1D> spectrumOf(std::initializer_list<double> mzs)
{
  MSSpectrum<Peak1D> spectrum;
  for (double mz : mzs) spectrum.push_back(Peak1D(mz, 100.0F));
  return spectrum;
}

const MSSpectrum<Peak1D>::StringDataArray& annotations(const MSSpectrum<Peak1D>& spectrum)
{
  for (const auto& array : spectrum.getStringDataArrays()) {
    if (array.getName() == ANNOTATION_ARRAY_NAME) return array;
  }
  throw std::runtime_error("no annotation array");
}

} // namespace

TEST(SpectrumAnnotation, EachIonExplainsItsClosestPeakWithinTheTolerance)
{
  // Peaks (unsorted on purpose): 500.001 is 2 ppm above b4, 500.003 6 ppm
  // (b4 takes the closer one); 300.0 is 20 ppm below y2, outside 10 ppm;
  // 1000.001 is 1 ppm above both y8 and b8-H2O^2, which share it.
  MSSpectrum<Peak1D> spectrum = spectrumOf({1000.001, 500.003, 300.0, 500.001, 200.0});
  const std::vector<FragmentIon> ions = {
      ion(IonSeries::B, 4, 1, 500.0),
      ion(IonSeries::Y, 2, 1, 300.006),
      ion(IonSeries::B, 8, 2, 1000.0, NeutralLoss::Water),
      ion(IonSeries::Y, 8, 1, 1000.0),
      ion(IonSeries::A, 1, 1, 199.0), // far from every peak
      ion(IonSeries::A, 2, 1, std::nan("")),
  };
  EXPECT_EQ(annotateSpectrum(spectrum, ions, MassTolerance::ppm(10)), 3U);

  ASSERT_EQ(spectrum.size(), 5U);
  EXPECT_EQ(spectrum[0].getMZ(), 200.0); // sorted by m/z
  const auto& text = annotations(spectrum);
  ASSERT_EQ(text.size(), 5U);
  const char* const expected[] = {"", "", "b4/2.0ppm", "", "y8/1.0ppm,b8-H2O^2/1.0ppm"};
  for (Size i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text[i], expected[i]);
  }
  const auto& errors = spectrum.getFloatDataArrays().at(0);
  EXPECT_EQ(errors.getName(), "mass error (ppm)");
  ASSERT_EQ(errors.size(), 5U);
  EXPECT_TRUE(std::isnan(errors[0]) && std::isnan(errors[1]) && std::isnan(errors[3]));
  EXPECT_NEAR(errors[2], 2.0, 1e-3);
  EXPECT_NEAR(errors[4], 1.0, 1e-3);

  // Copies keep the annotation; sorting moves it with its peak.
  const MSSpectrum<Peak1D> copy = spectrum;
  EXPECT_EQ(annotations(copy), text);
  MSSpectrum<Peak1D> assigned = spectrumOf({1.0});
  assigned = spectrum;
  EXPECT_EQ(annotations(assigned), text);
}

TEST(SpectrumAnnotation, DaltonTolerancesAndReannotationReplaceTheArrays)
{
  MSSpectrum<Peak1D> spectrum = spectrumOf({147.1, 175.2});
  const std::vector<FragmentIon> ions = {ion(IonSeries::Y, 1, 1, 147.1128),
                                         ion(IonSeries::Y, 1, 1, 175.119)};
  EXPECT_EQ(annotateSpectrum(spectrum, ions, MassTolerance::da(0.02)), 1U);
  EXPECT_EQ(annotations(spectrum)[0], "y1/-0.0128");
  EXPECT_EQ(annotations(spectrum)[1], "");

  EXPECT_EQ(annotateSpectrum(spectrum, ions, MassTolerance::da(0.1)), 2U);
  ASSERT_EQ(spectrum.getStringDataArrays().size(), 1U);
  ASSERT_EQ(spectrum.getFloatDataArrays().size(), 1U);
  EXPECT_EQ(spectrum.getFloatDataArrays()[0].getName(), "mass error (Da)");
  EXPECT_EQ(annotations(spectrum)[1], "y1/0.0810");
  EXPECT_NEAR(spectrum.getFloatDataArrays()[0][1], 0.081, 1e-6);

  // Annotating again with nothing that matches clears every earlier text.
  EXPECT_EQ(annotateSpectrum(spectrum, {}, MassTolerance::ppm(10)), 0U);
  EXPECT_EQ(annotations(spectrum)[0], "");
  EXPECT_EQ(annotations(spectrum)[1], "");
  EXPECT_EQ(spectrum.getFloatDataArrays()[0].getName(), "mass error (ppm)");
  EXPECT_TRUE(std::isnan(spectrum.getFloatDataArrays()[0][1]));

  EXPECT_THROW(MassTolerance::ppm(-1), Exception::InvalidValue);
  EXPECT_THROW(MassTolerance::ppm(1e6), Exception::InvalidValue);
  EXPECT_THROW(MassTolerance::da(std::nan("")), Exception::InvalidValue);
}

TEST(SpectrumAnnotation, TheoreticalIonsFindTheirPeaks)
{
  // A spectrum made of PEPTIDE's b and y ions, each 3 ppm high, and noise.
  FragmentIonOptions options;
  options.series = "by";
  options.max_charge = 2;
  const auto ions = generateFragmentIons(AASequence("PEPTIDE"), options);
  MSSpectrum<Peak1D> spectrum;
  for (const FragmentIon& i : ions) spectrum.push_back(Peak1D(i.mz * (1 + 3e-6), 10.0F));
  for (double mz = 100.5; mz < 800; mz += 37.0) spectrum.push_back(Peak1D(mz, 1.0F));
  EXPECT_EQ(annotateSpectrum(spectrum, ions, MassTolerance::ppm(5)), ions.size());
  Size annotated = 0;
  for (Size p = 0; p < spectrum.size(); ++p) {
    const String& text = annotations(spectrum)[p];
    if (text.empty()) continue;
    ++annotated;
    EXPECT_NE(text.find("/3.0ppm"), String::npos) << text;
    EXPECT_EQ(spectrum[p].getIntensity(), 10.0F) << text;
  }
  EXPECT_EQ(annotated, ions.size());
}

TEST(SpectrumAnnotation, AgreesWithAClosestPeakSearchForSpreadAndCrowdedIons)
{
  // The ions are put in m/z order by buckets over the spectrum's range,
  // falling back to a sort when they crowd together; ions beyond the range
  // are left out. Each case is checked against the plain definition: per
  // ion, the closest peak within the tolerance.
  struct Case
  {
    const char* name;
    double ion_low, ion_high; // ions uniform over [low, high] Th
    MassTolerance tolerance;
  };
  const Case cases[] = {
      {"spread over and beyond the peaks", 50.0, 2500.0, MassTolerance::ppm(20)},
      {"crowded into a few buckets", 700.0, 700.05, MassTolerance::ppm(50)},
      {"Da tolerance", 100.0, 1000.0, MassTolerance::da(0.05)},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_real_distribution<double> peak_mz(100.0, 2000.0);
    std::uniform_real_distribution<double> ion_mz(c.ion_low, c.ion_high);
    MSSpectrum<Peak1D> spectrum;
    for (int i = 0; i < 3000; ++i) spectrum.push_back(Peak1D(peak_mz(random), 1.0F));
    for (int i = 0; i < 200; ++i) spectrum.push_back(Peak1D(700.0 + 0.00025 * i, 1.0F));
    std::vector<FragmentIon> ions;
    for (Size i = 0; i < 400; ++i) ions.push_back(ion(IonSeries::B, i + 1, 1, ion_mz(random)));
    ions.push_back(ion(IonSeries::Y, 1, 1, std::nan("")));
    spectrum.sortByPosition();

    std::vector<Size> expected(spectrum.size(), 0);
    Size expected_matches = 0;
    for (const FragmentIon& i : ions) {
      if (!std::isfinite(i.mz)) continue;
      const double half = c.tolerance.window(i.mz);
      Size best = spectrum.size();
      for (Size p = 0; p < spectrum.size(); ++p) {
        const double distance = std::fabs(spectrum[p].getMZ() - i.mz);
        if (distance <= half &&
            (best == spectrum.size() || distance < std::fabs(spectrum[best].getMZ() - i.mz))) {
          best = p;
        }
      }
      if (best == spectrum.size()) continue;
      ++expected[best];
      ++expected_matches;
    }
    ASSERT_GT(expected_matches, 0U);
    EXPECT_EQ(annotateSpectrum(spectrum, ions, c.tolerance), expected_matches);
    const auto& text = annotations(spectrum);
    for (Size p = 0; p < spectrum.size(); ++p) {
      const Size explanations =
          text[p].empty() ? 0
                          : 1 + static_cast<Size>(std::count(text[p].begin(), text[p].end(), ','));
      ASSERT_EQ(explanations, expected[p]) << "peak " << p << ": " << text[p];
    }
  }
}
