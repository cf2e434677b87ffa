/*
 * Builds small experiments and chromatograms in memory and checks the bounds, peak count and list
 * of MS levels that updateRanges derives from them. Those results are cached: the getters return
 * what the last update left, so a test sets up its data, calls updateRanges and then reads. The
 * builders make spectra and chromatograms from literal values, and one helper compares six bounds
 * at once with an expected set. Further tests cover copies, identifiers and destruction through
 * base class pointers.
 */
#include <calyx/ChromatogramPeak.h>
#include <calyx/MSChromatogram.h>
#include <calyx/MSExperiment.h>
#include <calyx/Peak1D.h>

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include <cmath>
#include <limits>
#include <memory>

using namespace Calyx;
using Chromatogram = MSChromatogram<ChromatogramPeak>;
using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;
using Spectrum = MSSpectrum<Peak1D>;

namespace {

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A negative precursor_mz, the default, leaves the precursor list empty; zero or more adds exactly
// one precursor.
Spectrum spectrum(double rt, UInt level, std::vector<Peak1D> peaks, double precursor_mz = -1)
{
  Spectrum s;
  s.setRetentionTime(rt);
  s.setMsLevel(level);
  for (const Peak1D& p : peaks) s.push_back(p);
  if (precursor_mz >= 0) {
    Precursor p;
    p.setMZ(precursor_mz);
    s.getPrecursors().push_back(p);
  }
  return s;
}

Chromatogram chromatogram(int type, double product_mz, std::vector<ChromatogramPeak> points)
{
  Chromatogram c;
  c.setChromatogramType(type);
  c.getProduct().setMZ(product_mz);
  for (const ChromatogramPeak& p : points) c.push_back(p);
  return c;
}

// The cases fill this by position, so the order of the fields matters: low before high, for RT,
// then m/z, then intensity.
struct Ranges
{
  double rt_lo, rt_hi, mz_lo, mz_hi, int_lo, int_hi;
};

// Compares exactly, with no tolerance. A NaN bound fails here, since NaN equals nothing, not even
// itself.
void expectRanges(const Experiment& e, const Ranges& r)
{
  EXPECT_EQ(e.getMinRT(), r.rt_lo);
  EXPECT_EQ(e.getMaxRT(), r.rt_hi);
  EXPECT_EQ(e.getMinMZ(), r.mz_lo);
  EXPECT_EQ(e.getMaxMZ(), r.mz_hi);
  EXPECT_EQ(e.getMinIntensity(), r.int_lo);
  EXPECT_EQ(e.getMaxIntensity(), r.int_hi);
}

// Inverted bounds, low above high, stand for "no value yet": the first ordinary value lies below
// kMax and above -kMax, so it replaces both.
constexpr Ranges kEmpty{kMax, -kMax, kMax, -kMax, kMax, -kMax};

/// An experiment with two MS1 spectra, one MS2 spectrum and one empty MS3 spectrum.
Experiment threeLevels()
{
  // The caches are not filled here; each caller runs updateRanges itself. The peaks number 2 + 2 +
  // 1 + 0 = 5, spread over four spectra.
  Experiment e;
  e.addSpectrum(spectrum(10, 1, {{400, 5}, {600, 50}}));
  e.addSpectrum(spectrum(11, 2, {{150, 2}, {350, 80}}, 450.5));
  e.addSpectrum(spectrum(12, 1, {{500, 20}}));
  e.addSpectrum(spectrum(13, 3, {}, 300.0));
  return e;
}

} // namespace

TEST(MSChromatogram, UpdateRangesUsesDoublesAsStored)
{
  Chromatogram c;
  c.updateRanges();
  EXPECT_TRUE(c.getPositionRange().isEmpty());
  EXPECT_EQ(c.getIntensityRange().getMinCoordinate(0), kMax);
  c.push_back(ChromatogramPeak(12.5, 300.0));
  c.push_back(ChromatogramPeak(10.0, 450.25));
  // 0.1 has no exact binary form, so a detour through float would give 0.10000000149011612 and
  // fail the exact comparison below.
  c.push_back(ChromatogramPeak(11.0, 0.1));
  c.updateRanges();
  EXPECT_EQ(c.getPositionRange().getMinCoordinate(0), 10.0);
  EXPECT_EQ(c.getPositionRange().getMaxCoordinate(0), 12.5);
  EXPECT_EQ(c.getIntensityRange().getMinCoordinate(0), 0.1); // no float rounding
  EXPECT_EQ(c.getIntensityRange().getMaxCoordinate(0), 450.25);
}

TEST(MSChromatogram, CopiesAreDeepAndKeepIdentifierAndRanges)
{
  Chromatogram source = chromatogram(
      ChromatogramSettings::SELECTED_REACTION_MONITORING_CHROMATOGRAM, 524.26, {{1, 2}, {3, 4}});
  source.setName("y4 transition");
  source.setId(42);
  source.getFloatDataArrays().emplace_back(Chromatogram::FloatDataArray{1.5F, 2.5F});
  source.updateRanges();
  const Chromatogram reference(source);

  Chromatogram copy(source);
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.getId(), 42u);
  EXPECT_EQ(copy.getPositionRange(), source.getPositionRange());
  // The edits reach three depths: a point, a setting and an element inside a nested data array.
  copy[0].setIntensity(99);
  copy.setName("other");
  copy.getFloatDataArrays()[0].push_back(3);
  EXPECT_EQ(source, reference);

  // The chromatogram's own identifier is not a child's, so it survives this call.
  copy.clearChildIds_();
  EXPECT_EQ(copy.getId(), 42u);
  copy.clear(true);
  EXPECT_EQ(copy, Chromatogram());
  EXPECT_TRUE(copy.getPositionRange().isEmpty());
  // Checked at compile time: the two containers must keep distinct array types, not aliases of one
  // type.
  static_assert(!std::is_same_v<Chromatogram::FloatDataArray, Spectrum::FloatDataArray>);
}

TEST(MSExperiment, NewExperimentAndEmptyUpdate)
{
  Experiment e;
  expectRanges(e, kEmpty);
  EXPECT_TRUE(e.getMSLevels().empty());
  EXPECT_EQ(e.getSize(), 0u);
  e.updateRanges();
  expectRanges(e, kEmpty);
  EXPECT_EQ(e.getSize(), 0u);
}

TEST(MSExperiment, MsLevelFilterTable)
{
  // One row per filter value. The expected size counts peaks, not spectra, and -1 selects every
  // level.
  struct Case
  {
    int ms_level;
    std::vector<UInt> levels;
    UInt64 size;
    Ranges ranges;
  };
  const std::vector<Case> cases{
      // every spectrum: RT of all four, m/z and intensity of the three with peaks
      {-1, {1, 2, 3}, 5, {10, 13, 150, 600, 2, 80}},
      // MS1 only; the MS2 spectrum's RT 11 and precursor 450.5 fall inside
      {1, {1}, 3, {10, 12, 400, 600, 5, 50}},
      {2, {2}, 2, {11, 11, 150, 350, 2, 80}},
      // an MS3 spectrum without peaks: its RT only; its precursor plays no part
      {3, {3}, 0, {13, 13, kMax, -kMax, kMax, -kMax}},
      {4, {}, 0, kEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms_level);
    // Built afresh for each row, so no bound cached by an earlier filter can leak into the next.
    Experiment e = threeLevels();
    e.updateRanges(c.ms_level);
    EXPECT_EQ(e.getMSLevels(), c.levels);
    EXPECT_EQ(e.getSize(), c.size);
    expectRanges(e, c.ranges);
  }
}

TEST(MSExperiment, PrecursorRuleWidensPositionOnly)
{
  Experiment e;
  e.addSpectrum(spectrum(10, 1, {{400, 5}}));
  e.addSpectrum(spectrum(30, 2, {{900, 1000}}, 1250.5));
  e.addSpectrum(spectrum(5, 2, {{100, 1}})); // no precursor: nothing
  e.updateRanges(1);
  // With the filter at level 1, the MS2 spectrum at RT 30 adds its RT and its precursor m/z
  // 1250.5, which raise the upper bounds. Its peak at m/z 900 with intensity 1000 is not counted,
  // so intensity stays at 5. The MS2 spectrum at RT 5 has no precursor, so the lower RT bound
  // stays at 10.
  expectRanges(e, {10, 30, 400, 1250.5, 5, 5});
  EXPECT_EQ(e.getSize(), 1u);
  // The MS2 spectra's own ranges were not recomputed.
  EXPECT_TRUE(e[1].getPositionRange().isEmpty());
  EXPECT_FALSE(e[0].getPositionRange().isEmpty());
}

TEST(MSExperiment, ChromatogramPass)
{
  Experiment e;
  // The first two chromatograms carry extreme values on purpose: had either been included, 9999 or
  // 8888 would show as the upper m/z and 1e9 as the upper intensity.
  e.getChromatograms().push_back(
      chromatogram(ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM, 9999, {{1, 1e9}}));
  e.getChromatograms().push_back(
      chromatogram(ChromatogramSettings::EMISSION_CHROMATOGRAM, 8888, {{2, 1e9}}));
  e.getChromatograms().push_back(
      chromatogram(ChromatogramSettings::SELECTED_REACTION_MONITORING_CHROMATOGRAM, 524.25,
                   {{12.5, 300}, {10, 450.25}}));
  e.getChromatograms().push_back(
      chromatogram(ChromatogramSettings::SELECTED_REACTION_MONITORING_CHROMATOGRAM, 700.5, {}));
  e.updateRanges(2); // the level plays no part for chromatograms
  // For the selected reaction monitoring type, the product m/z supplies the m/z bounds and the
  // points supply RT and intensity. The one without points still adds 700.5, while the peak count
  // of 2 comes from the other.
  expectRanges(e, {10, 12.5, 524.25, 700.5, 300, 450.25});
  EXPECT_EQ(e.getSize(), 2u);
  EXPECT_TRUE(e.getMSLevels().empty());
  EXPECT_TRUE(e.getChromatograms()[0].getPositionRange().isEmpty()); // skipped entirely
  EXPECT_EQ(e.getChromatograms()[2].getPositionRange().getMaxCoordinate(0), 12.5);
}

TEST(MSExperiment, NaNValuesNeverBecomeBounds)
{
  Experiment e;
  // Each value is judged alone: the peak with a NaN m/z still gives intensity 5, the lower bound,
  // and the one with a NaN intensity still gives m/z 200. RT comes from the second spectrum, as
  // the first has NaN.
  e.addSpectrum(spectrum(kNaN, 1, {{kNaN, 5}, {300, 10}}));
  e.addSpectrum(spectrum(20, 1, {{200, std::numeric_limits<float>::quiet_NaN()}, {250, 7}}));
  e.updateRanges();
  expectRanges(e, {20, 20, 200, 300, 5, 10});
}

TEST(MSExperiment, CachesGoStaleAndCopiesCarryThem)
{
  Experiment e = threeLevels();
  e.updateRanges();
  // Growing from four to six appends two spectra without touching the caches. size() reports
  // spectra as they are now, getSize() the peaks counted by the last update.
  e.resize(6);
  e[5].push_back(Peak1D(5000, 1e6F));
  EXPECT_EQ(e.size(), 6u);
  EXPECT_EQ(e.getSize(), 5u);
  EXPECT_EQ(e.getMaxMZ(), 600.0);
  EXPECT_EQ(e[4], Spectrum()); // appended spectra are default spectra

  const Experiment copy(e);
  EXPECT_EQ(copy, e);
  EXPECT_EQ(copy.getSize(), 5u);
  EXPECT_EQ(copy.getMSLevels(), (std::vector<UInt>{1, 2, 3}));
  EXPECT_EQ(copy.getMaxMZ(), 600.0);
  EXPECT_EQ(copy[0].getPositionRange(), e[0].getPositionRange());

  e.updateRanges();
  EXPECT_EQ(e.getMaxMZ(), 5000.0);
  EXPECT_EQ(copy.getMaxMZ(), 600.0); // independent

  // Two spectra with four peaks remain, yet getSize() still reports the 6 of the last update.
  e.resize(2);
  EXPECT_EQ(e.size(), 2u);
  EXPECT_EQ(e.getSize(), 6u);
  e.resize(2);
  EXPECT_EQ(e.size(), 2u);
}

TEST(MSExperiment, ClearChildIdsClearsSpectraOnly)
{
  Experiment e = threeLevels();
  e.setId(1);
  e[0].setId(2);
  e[1].setId(3);
  Chromatogram c;
  c.setId(4);
  e.addChromatogram(c);
  // Zero means no identifier. The experiment's own identifier and its chromatogram's stay as set.
  e.clearChildIds_();
  EXPECT_EQ(e.getId(), 1u);
  EXPECT_EQ(e[0].getId(), 0u);
  EXPECT_EQ(e[1].getId(), 0u);
  EXPECT_EQ(e.getChromatograms()[0].getId(), 4u);
}

TEST(MSExperiment, DeletingThroughEveryBaseDestroysTheWholeObject)
{
  // Under the sanitizer build a partial destruction shows as a leak or a bad free.
  const auto make = [] {
    auto* e = new Experiment(threeLevels());
    e->addChromatogram(chromatogram(0, 1, {{1, 1}}));
    return e;
  };
  // Deleting through a base pointer is defined only if that base has a virtual destructor. Each
  // line takes a fresh object, because the delete ends its life.
  delete static_cast<RangeManager<2>*>(make());
  delete static_cast<ExperimentalSettings*>(make());
  delete static_cast<PersistentObject*>(make());
  delete static_cast<ChromatogramSettings*>(new Chromatogram(chromatogram(0, 1, {{1, 1}})));
  delete static_cast<PersistentObject*>(new Chromatogram(chromatogram(0, 1, {{1, 1}})));

  // Shared ownership as the viewer uses it: the last owner destroys it.
  boost::shared_ptr<Experiment> first(make());
  boost::shared_ptr<Experiment> second = first;
  first.reset();
  EXPECT_EQ(second->size(), 4u);
  second.reset();
  SUCCEED();
}

TEST(MSExperiment, UpdateThroughTheRangeManagerSlot)
{
  Experiment e = threeLevels();
  RangeManager<2>& manager = e;
  // The call goes through the base class, so virtual dispatch must reach the experiment's own pass
  // over its spectra. That pass covers every level: 5 peaks, with 80 from the MS2 spectrum as the
  // highest intensity.
  manager.updateRanges();
  EXPECT_EQ(e.getSize(), 5u);
  EXPECT_EQ(e.getMaxIntensity(), 80.0);
}
