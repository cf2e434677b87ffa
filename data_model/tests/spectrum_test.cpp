/*
 * Checks the spectrum container and its peak type: default values, clearing, copying, range
 * updates, destruction through base classes, and sorting with lookup by m/z. Most tests start from
 * one fully populated spectrum and compare the result with a freshly built one, so an unintended
 * change shows as inequality. Ranges are stored values that change only on an explicit update, so
 * several tests check them apart from the peaks.
 */
#include <calyx/MSSpectrum.h>
#include <calyx/Peak1D.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace Calyx;
using Spectrum = MSSpectrum<Peak1D>;

namespace {

constexpr double kMax = std::numeric_limits<double>::max();

// An empty range is stored inverted, with the minimum at the largest double and the maximum at its
// negative, so it cannot be mistaken for a range around real values.
void expectEmptyRanges(const Spectrum& s)
{
  EXPECT_EQ(s.getPositionRange().getMinCoordinate(0), kMax);
  EXPECT_EQ(s.getPositionRange().getMaxCoordinate(0), -kMax);
  EXPECT_EQ(s.getIntensityRange().getMinCoordinate(0), kMax);
  EXPECT_EQ(s.getIntensityRange().getMaxCoordinate(0), -kMax);
}

/// A spectrum with peaks, ranges, meta data, identifier and data arrays.
Spectrum filledSpectrum()
{
  // The peaks go in with descending m/z, so the stored ranges (99.25 to 100.5 and 3.0 to 7.5)
  // cannot come from simply taking the first and last peak. Tests rely on every call building an
  // equal spectrum.
  Spectrum s;
  s.push_back(Peak1D(100.5, 3.0F));
  s.push_back(Peak1D(99.25, 7.5F));
  s.updateRanges();
  s.setRetentionTime(1234.5);
  s.setMsLevel(2);
  s.setName("scan 42");
  s.setId(987654321);
  Precursor p;
  p.setMZ(445.12);
  s.getPrecursors().push_back(p);
  s.setNativeID("scan=42");
  s.getFloatDataArrays().emplace_back(Spectrum::FloatDataArray{0.5F, 0.25F});
  s.getFloatDataArrays()[0].setName("ion mobility");
  s.getStringDataArrays().emplace_back(Spectrum::StringDataArray{"b2", "y1"});
  s.getIntegerDataArrays().emplace_back(Spectrum::IntegerDataArray{1, 2});
  return s;
}

/// Counts the calls that reach the identifier machinery's child hook.
struct CountingSpectrum : Spectrum
{
  int child_clears = 0;
  void clearChildIds_() override { ++child_clears; }
};

} // namespace

TEST(Peak1D, DefaultsAndAccessors)
{
  Peak1D peak;
  EXPECT_EQ(peak.getPosition(), 0.0);
  EXPECT_EQ(peak.getIntensity(), 0.0F);
  peak.setPosition(500.25);
  peak.setIntensity(0.1F);
  EXPECT_EQ(peak, Peak1D(500.25, 0.1F));
  // Comparing values alone would not notice a return type widened to double.
  static_assert(std::is_same_v<decltype(peak.getIntensity()), float>);
}

TEST(MSSpectrum, DefaultSpectrum)
{
  const Spectrum s;
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.getRetentionTime(), -1.0);
  EXPECT_EQ(s.getMsLevel(), 1u);
  EXPECT_EQ(s.getName(), "");
  EXPECT_TRUE(s.getFloatDataArrays().empty());
  EXPECT_TRUE(s.getStringDataArrays().empty());
  EXPECT_TRUE(s.getIntegerDataArrays().empty());
  EXPECT_EQ(static_cast<const SpectrumSettings&>(s), SpectrumSettings());
  EXPECT_EQ(s.getId(), 0u);
  expectEmptyRanges(s);
}

TEST(MSSpectrum, ClearKeepingMetaData)
{
  Spectrum s = filledSpectrum();
  s.clear(false);
  EXPECT_TRUE(s.empty());
  Spectrum expected = filledSpectrum();
  // Empties just the peak list through the container base, which gives the state that clear(false)
  // has to match.
  expected.ContainerType::clear();
  EXPECT_EQ(s, expected);
  // The ranges are stale, as they were.
  EXPECT_EQ(s.getPositionRange().getMinCoordinate(0), 99.25);
  EXPECT_EQ(s.getIntensityRange().getMaxCoordinate(0), 7.5);
}

TEST(MSSpectrum, ClearWithMetaDataGivesDefaults)
{
  CountingSpectrum s;
  // Assigning through the base reference replaces the spectrum part and leaves the counter at 0,
  // so the later count of 1 comes from clear(true) alone.
  static_cast<Spectrum&>(s) = filledSpectrum();
  s.clear(true);
  EXPECT_EQ(static_cast<const Spectrum&>(s), Spectrum());
  EXPECT_EQ(s.child_clears, 1);
  expectEmptyRanges(s);
  // The lists stay usable.
  s.getFloatDataArrays().emplace_back();
  EXPECT_EQ(s.getFloatDataArrays().size(), 1u);
}

TEST(MSSpectrum, CopiesAreDeepAndCarryStoredRanges)
{
  const Spectrum source = filledSpectrum();
  Spectrum copy(source);
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.getId(), 987654321u);
  EXPECT_EQ(copy.getPositionRange(), source.getPositionRange());
  copy.push_back(Peak1D(1000, 1));
  copy.setName("renamed");
  // Writes inside a nested array, where storage shared with the source would show up in the
  // comparison below.
  copy.getFloatDataArrays()[0][0] = 9.0F;
  copy.getStringDataArrays()[0].push_back("z");
  copy.getPrecursors()[0].setMZ(1.0);
  EXPECT_EQ(source, filledSpectrum());

  Spectrum assigned;
  assigned = source;
  EXPECT_EQ(assigned, source);
  EXPECT_EQ(assigned.getIntensityRange(), source.getIntensityRange());

  // A copy of a spectrum whose ranges were never updated has empty ranges.
  Spectrum never_updated;
  never_updated.push_back(Peak1D(1, 1));
  expectEmptyRanges(Spectrum(never_updated));
}

TEST(MSSpectrum, SelfAssignmentChangesNothing)
{
  Spectrum s = filledSpectrum();
  Spectrum& alias = s;
  s = alias;
  EXPECT_EQ(s, filledSpectrum());
  EXPECT_EQ(s.getPositionRange().getMaxCoordinate(0), 100.5);
}

TEST(MSSpectrum, UpdateRanges)
{
  Spectrum s;
  s.push_back(Peak1D(100.5, 3.0F));
  s.push_back(Peak1D(99.25, 7.5F));
  expectEmptyRanges(s); // appending does not update
  s.updateRanges();
  EXPECT_EQ(s.getPositionRange().getMinCoordinate(0), 99.25);
  EXPECT_EQ(s.getPositionRange().getMaxCoordinate(0), 100.5);
  EXPECT_EQ(s.getIntensityRange().getMinCoordinate(0), 3.0);
  EXPECT_EQ(s.getIntensityRange().getMaxCoordinate(0), 7.5);
  // The old ranges outlive this call, so the update that follows must reset them to empty, not
  // merely widen them.
  s.ContainerType::clear();
  s.updateRanges();
  expectEmptyRanges(s);

  // Through the range manager's virtual slot.
  s.push_back(Peak1D(5, 0.1F));
  RangeManager<1>& manager = s;
  manager.updateRanges();
  // 0.1F widened to double is not 0.1, hence the long literal.
  EXPECT_EQ(s.getIntensityRange().getMaxCoordinate(0), 0.10000000149011612);
}

TEST(MSSpectrum, ClearChildIdsChangesNothing)
{
  Spectrum s = filledSpectrum();
  s.clearChildIds_();
  EXPECT_EQ(s, filledSpectrum());
}

TEST(MSSpectrum, DeletingThroughAnyPolymorphicBaseDestroysAll)
{
  // Under the sanitizer build a partial destruction shows as a leak.
  std::unique_ptr<PersistentObject> through_id(new Spectrum(filledSpectrum()));
  through_id.reset();
  std::unique_ptr<RangeManager<1>> through_ranges(new Spectrum(filledSpectrum()));
  through_ranges.reset();
  SUCCEED();
}

TEST(MSSpectrum, SortAndSearchByMz)
{
  Spectrum s;
  for (double mz : {300.0, 100.0, 200.0, 100.0})
    s.push_back(Peak1D(mz, static_cast<float>(mz / 100)));
  // The third value of 1.5 tells the two peaks at 100.0 apart: after sorting, 1 still precedes
  // 1.5, so equal positions keep their insertion order.
  s.getFloatDataArrays().emplace_back(Spectrum::FloatDataArray{3, 1, 2, 1.5F});
  s.getIntegerDataArrays().emplace_back(Spectrum::IntegerDataArray{7}); // not one per peak
  EXPECT_FALSE(s.isSorted());
  s.sortByPosition();
  EXPECT_TRUE(s.isSorted());
  EXPECT_EQ(s[0].getMZ(), 100.0);
  EXPECT_EQ(s[3].getMZ(), 300.0);
  EXPECT_EQ(static_cast<const std::vector<float>&>(s.getFloatDataArrays()[0]),
            (std::vector<float>{1, 1.5F, 2, 3}));
  // With one value for four peaks there is nothing to reorder by, and the array must keep its
  // size.
  EXPECT_EQ(s.getIntegerDataArrays()[0].size(), 1u);

  struct Case
  {
    double mz;
    Size index;
  };
  // The sorted positions are 100, 100, 200, 300. At 149.9 the distances are 49.9 and 50.1, so the
  // answer is index 1, the later duplicate; the tie at 150 also goes to the lower side, and 150.1
  // moves on to index 2. Targets outside the data give the first or last index.
  for (const Case& c : std::vector<Case>{{0, 0}, {149.9, 1}, {150, 1}, {150.1, 2}, {1e6, 3}}) {
    SCOPED_TRACE(c.mz);
    EXPECT_EQ(s.findNearest(c.mz), c.index);
  }
  // Both bounds are inclusive: the span starts at the first 100 and ends just past 200, covering
  // three peaks.
  EXPECT_EQ(s.MZEnd(200) - s.MZBegin(100), 3);
  EXPECT_THROW((void)Spectrum().findNearest(1), Exception::InvalidValue);
}
