// Annotating a spectrum's peaks with theoretical ions: the closest (or most
// intense) peak within the tolerance, several explanations per peak, a
// sparse result by peak index that the spectrum keeps beside its peaks, and
// the data arrays that carry it in files.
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
  return {series, length, charge, loss, mz, 0};
}

MSSpectrum<Peak1D> spectrumOf(std::initializer_list<double> mzs)
{
  MSSpectrum<Peak1D> spectrum;
  for (double mz : mzs) spectrum.push_back(Peak1D(mz, 100.0F));
  return spectrum;
}

std::vector<String> textsOf(const PeakAnnotation& annotation)
{
  std::vector<String> texts;
  for (Size p = 0; p < annotation.getPeakCount(); ++p) texts.push_back(annotation.toMzPAF(p));
  return texts;
}

} // namespace

TEST(SpectrumAnnotation, EachIonExplainsItsClosestPeakWithinTheTolerance)
{
  // Peaks (unsorted on purpose): 500.001 is 2 ppm above b4, 500.003 6 ppm
  // (b4 takes the closer one); 300.0 is 20 ppm below y2, outside 10 ppm;
  // 1000.001 is 1 ppm above both y8 and b8-H2O^2, which share it.
  MSSpectrum<Peak1D> spectrum = spectrumOf({1000.001, 500.003, 300.0, 500.001, 200.0});
  const MSSpectrum<Peak1D> before = spectrum;
  const std::vector<FragmentIon> ions = {
      ion(IonSeries::B, 4, 1, 500.0),
      ion(IonSeries::Y, 2, 1, 300.006),
      ion(IonSeries::B, 8, 2, 1000.0, NeutralLoss::Water),
      ion(IonSeries::Y, 8, 1, 1000.0),
      ion(IonSeries::A, 1, 1, 199.0), // far from every peak
      ion(IonSeries::A, 2, 1, std::nan("")),
  };
  const PeakAnnotation annotation = annotateSpectrum(spectrum, ions, MassTolerance::ppm(10));
  EXPECT_EQ(spectrum, before); // the peaks stay where they are

  // Sparse, by the spectrum's own peak indices.
  ASSERT_EQ(annotation.getMatches().size(), 3U);
  EXPECT_EQ(annotation.getPeakCount(), 5U);
  EXPECT_EQ(annotation.getErrorUnit(), MassTolerance::PPM);
  const IonMatch& b4 = annotation.getMatches()[2];
  EXPECT_EQ(b4.peak, 3U);
  EXPECT_EQ(b4.ion.getAnnotation(), "b4");
  EXPECT_EQ(b4.ion.mz, 500.0);
  EXPECT_NEAR(b4.error, 2.0, 1e-6);
  EXPECT_EQ(textsOf(annotation),
            (std::vector<String>{"y8/1.0ppm,b8-H2O^2/1.0ppm", "", "", "b4/2.0ppm", ""}));

  // Kept beside the peaks: copies keep it, sorting renumbers it with them.
  spectrum.setPeakAnnotation(annotation);
  const MSSpectrum<Peak1D> copy = spectrum;
  EXPECT_EQ(copy.getPeakAnnotation(), annotation);
  spectrum.sortByPosition();
  ASSERT_TRUE(spectrum.getPeakAnnotation());
  EXPECT_EQ(textsOf(*spectrum.getPeakAnnotation()),
            (std::vector<String>{"", "", "b4/2.0ppm", "", "y8/1.0ppm,b8-H2O^2/1.0ppm"}));
  EXPECT_EQ(*spectrum.getPeakAnnotation(),
            annotateSpectrum(spectrum, ions, MassTolerance::ppm(10)));
  // One made for other peaks is refused; clearing the peaks drops it.
  EXPECT_THROW(spectrum.setPeakAnnotation(PeakAnnotation(4, MassTolerance::PPM)),
               Exception::InvalidValue);
  spectrum.clear(false);
  EXPECT_FALSE(spectrum.getPeakAnnotation());
}

TEST(SpectrumAnnotation, DaltonTolerancesAndTheMostIntensePeak)
{
  MSSpectrum<Peak1D> spectrum = spectrumOf({147.1, 175.2});
  const std::vector<FragmentIon> ions = {ion(IonSeries::Y, 1, 1, 147.1128),
                                         ion(IonSeries::Y, 1, 1, 175.119)};
  EXPECT_EQ(textsOf(annotateSpectrum(spectrum, ions, MassTolerance::da(0.02))),
            (std::vector<String>{"y1/-0.0128", ""}));
  const PeakAnnotation wide = annotateSpectrum(spectrum, ions, MassTolerance::da(0.1));
  EXPECT_EQ(wide.getErrorUnit(), MassTolerance::Da);
  EXPECT_EQ(textsOf(wide), (std::vector<String>{"y1/-0.0128", "y1/0.0810"}));
  EXPECT_TRUE(annotateSpectrum(spectrum, {}, MassTolerance::ppm(10)).getMatches().empty());

  // Three peaks within 10 ppm of b2: the closest rule takes the one on the
  // ion, the most intense rule the strongest (the closer of equal ones).
  MSSpectrum<Peak1D> crowded;
  crowded.push_back(Peak1D(399.998, 100.0F));
  crowded.push_back(Peak1D(400.0, 50.0F));
  crowded.push_back(Peak1D(400.001, 100.0F));
  crowded.push_back(Peak1D(400.002, 1000.0F)); // 5 ppm
  const std::vector<FragmentIon> b2 = {ion(IonSeries::B, 2, 1, 400.0)};
  EXPECT_EQ(annotateSpectrum(crowded, b2, MassTolerance::ppm(10)).getMatches().at(0).peak, 1U);
  EXPECT_EQ(annotateSpectrum(crowded, b2, MassTolerance::ppm(10), PeakChoice::MostIntense)
                .getMatches()
                .at(0)
                .peak,
            3U);
  crowded[3].setIntensity(100.0F);
  EXPECT_EQ(annotateSpectrum(crowded, b2, MassTolerance::ppm(10), PeakChoice::MostIntense)
                .getMatches()
                .at(0)
                .peak,
            2U);

  // Two peaks as close to the ion (exactly: 0.5 is a binary fraction): the
  // closest rule takes the lower m/z, whatever the order of the peaks.
  MSSpectrum<Peak1D> tie;
  tie.push_back(Peak1D(399.5, 1.0F));
  tie.push_back(Peak1D(400.5, 1.0F));
  EXPECT_EQ(annotateSpectrum(tie, b2, MassTolerance::da(0.5)).getMatches().at(0).peak, 0U);
  std::swap(tie[0], tie[1]);
  EXPECT_EQ(annotateSpectrum(tie, b2, MassTolerance::da(0.5)).getMatches().at(0).peak, 1U);

  EXPECT_THROW(MassTolerance::ppm(-1), Exception::InvalidValue);
  EXPECT_THROW(MassTolerance::ppm(1e6), Exception::InvalidValue);
  EXPECT_THROW(MassTolerance::da(std::nan("")), Exception::InvalidValue);
}

TEST(SpectrumAnnotation, TheoreticalIonsFindTheirPeaksAndExplainTheirIntensity)
{
  // A spectrum made of PEPTIDE's b and y ions, each 3 ppm high, and noise.
  FragmentIonOptions options;
  options.series = "by";
  options.max_charge = 2;
  const auto ions = generateFragmentIons(AASequence("PEPTIDE"), options);
  MSSpectrum<Peak1D> spectrum;
  for (const FragmentIon& i : ions) spectrum.push_back(Peak1D(i.mz * (1 + 3e-6), 10.0F));
  for (double mz = 100.5; mz < 800; mz += 37.0) spectrum.push_back(Peak1D(mz, 1.0F));
  const Size noise = spectrum.size() - ions.size();
  spectrum.push_back(Peak1D(900.0, std::nanf(""))); // counts for nothing
  spectrum.sortByPosition();
  const PeakAnnotation annotation = annotateSpectrum(spectrum, ions, MassTolerance::ppm(5));
  ASSERT_EQ(annotation.getMatches().size(), ions.size());
  for (const IonMatch& m : annotation.getMatches()) {
    SCOPED_TRACE(m.ion.getAnnotation());
    EXPECT_NEAR(m.error, 3.0, 1e-6);
    EXPECT_EQ(spectrum[m.peak].getIntensity(), 10.0F);
  }
  EXPECT_EQ(annotation.countExplainedPeaks(), ions.size());
  const double explained = 10.0 * static_cast<double>(ions.size());
  EXPECT_DOUBLE_EQ(explainedIntensityFraction(spectrum, annotation),
                   explained / (explained + static_cast<double>(noise)));
  EXPECT_EQ(annotation.getCoverage(7).covered(), 6U);
  EXPECT_THROW(explainedIntensityFraction(spectrumOf({1.0}), annotation), Exception::InvalidValue);
}

TEST(SpectrumAnnotation, TravelsAsTheMzPAFAndErrorDataArrays)
{
  MSSpectrum<Peak1D> spectrum = spectrumOf({200.0, 300.0, 500.001, 1000.001});
  const std::vector<FragmentIon> ions = {ion(IonSeries::B, 4, 1, 500.0),
                                         ion(IonSeries::Y, 8, 1, 1000.0),
                                         ion(IonSeries::B, 8, 2, 1000.0, NeutralLoss::Water)};
  spectrum.setPeakAnnotation(annotateSpectrum(spectrum, ions, MassTolerance::ppm(10)));
  const auto [texts, errors] =
      Internal::annotationDataArrays(spectrum, *spectrum.getPeakAnnotation());
  EXPECT_EQ(texts.getName(), ANNOTATION_ARRAY_NAME);
  EXPECT_EQ(std::vector<String>(texts.begin(), texts.end()),
            (std::vector<String>{"", "", "b4/2.0ppm", "y8/1.0ppm,b8-H2O^2/1.0ppm"}));
  EXPECT_EQ(errors.getName(), "mass error (ppm)");
  ASSERT_EQ(errors.size(), 4U);
  EXPECT_TRUE(std::isnan(errors[0]) && std::isnan(errors[1]));
  EXPECT_EQ(errors[2], static_cast<float>(spectrum.getPeakAnnotation()->getMatches()[0].error));

  // Read back: the arrays become the annotation again, with the first
  // error of each peak at float precision and the others as the text says.
  MSSpectrum<Peak1D> read = spectrumOf({200.0, 300.0, 500.001, 1000.001});
  read.getStringDataArrays().push_back(texts);
  read.getFloatDataArrays().push_back(errors);
  Internal::takeAnnotationDataArrays(read);
  EXPECT_TRUE(read.getStringDataArrays().empty());
  EXPECT_TRUE(read.getFloatDataArrays().empty());
  ASSERT_TRUE(read.getPeakAnnotation());
  EXPECT_EQ(textsOf(*read.getPeakAnnotation()), textsOf(*spectrum.getPeakAnnotation()));
  const auto& matches = read.getPeakAnnotation()->getMatches();
  ASSERT_EQ(matches.size(), 3U);
  EXPECT_EQ(matches[0].error, static_cast<double>(errors[2]));
  EXPECT_EQ(matches[2].error, 1.0);
  EXPECT_EQ(matches[2].ion.getAnnotation(), "b8-H2O^2");

  // A stale annotation is refused rather than written against other peaks.
  MSSpectrum<Peak1D> stale = spectrum;
  stale.push_back(Peak1D(1500.0, 1.0F));
  EXPECT_THROW(Internal::annotationDataArrays(stale, *stale.getPeakAnnotation()),
               Exception::InvalidValue);
}

TEST(SpectrumAnnotation, AgreesWithAPlainSearchOfEveryPeak)
{
  // The ions are put in m/z order by buckets over the spectrum's range
  // (a sort when they crowd together), and each is found by a galloping
  // search from the last; ions beyond the range are left out. Peaks out of
  // order, or with a NaN m/z, go through a sorted index. Each case is
  // checked against the plain definition: per ion, the closest (or most
  // intense) of all peaks within the tolerance.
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
    std::uniform_real_distribution<double> peak_mz(100.0, 2000.0);
    std::uniform_real_distribution<double> ion_mz(c.ion_low, c.ion_high);
    std::uniform_int_distribution<int> intensity(1, 20);
    MSSpectrum<Peak1D> sorted;
    for (int i = 0; i < 3000; ++i) {
      sorted.push_back(Peak1D(peak_mz(random), static_cast<float>(intensity(random))));
    }
    for (int i = 0; i < 200; ++i) {
      sorted.push_back(Peak1D(700.0 + 0.00025 * i, static_cast<float>(intensity(random))));
    }
    sorted.sortByPosition();
    MSSpectrum<Peak1D> shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    shuffled.push_back(Peak1D(std::nan(""), 1000.0F));
    std::vector<FragmentIon> ions;
    for (Size i = 0; i < 400; ++i) ions.push_back(ion(IonSeries::B, i + 1, 1, ion_mz(random)));
    ions.push_back(ion(IonSeries::Y, 1, 1, std::nan("")));

    for (const PeakChoice choice : {PeakChoice::Closest, PeakChoice::MostIntense}) {
      for (const MSSpectrum<Peak1D>* spectrum : {&sorted, &shuffled}) {
        SCOPED_TRACE(std::string(c.name) + (spectrum == &sorted ? ", sorted" : ", shuffled") +
                     (choice == PeakChoice::Closest ? ", closest" : ", most intense"));
        // Pairs of (peak, ion length), by peak.
        std::vector<std::pair<Size, Size>> expected;
        for (const FragmentIon& i : ions) {
          const Size none = spectrum->size();
          Size best = none;
          for (Size p = 0; p < spectrum->size(); ++p) {
            const double distance = std::fabs((*spectrum)[p].getMZ() - i.mz);
            if (!(distance <= c.tolerance.window(i.mz))) continue;
            const double best_distance =
                best == none ? INFINITY : std::fabs((*spectrum)[best].getMZ() - i.mz);
            const float level = (*spectrum)[p].getIntensity();
            const float best_level = best == none ? -1.0F : (*spectrum)[best].getIntensity();
            const bool better =
                choice == PeakChoice::Closest
                    ? distance < best_distance
                    : level > best_level || (level == best_level && distance < best_distance);
            if (better) best = p;
          }
          if (best != none) expected.emplace_back(best, i.length);
        }
        ASSERT_GT(expected.size(), 0U);
        const PeakAnnotation annotation = annotateSpectrum(*spectrum, ions, c.tolerance, choice);
        std::vector<std::pair<Size, Size>> found;
        for (const IonMatch& m : annotation.getMatches()) found.emplace_back(m.peak, m.ion.length);
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
      }
    }
  }
}
