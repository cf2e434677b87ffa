/*
 * Checks the interval type that holds a low and a high corner, and the range manager that widens
 * one interval for positions and one for intensities in a single pass over a sequence of points. A
 * small container derived from the manager drives that pass, either after a reset or on top of the
 * ranges already stored. The tables pin down the edge cases: empty input, NaN, infinities and
 * bounds that cross.
 */
#include <calyx/DIntervalBase.h>
#include <calyx/RangeManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Calyx;
using Internal::DIntervalBase;

namespace {

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Point
{
  double position;
  double intensity;
  double getPosition() const { return position; }
  double getIntensity() const { return intensity; }
};

// The float intensity makes the widening convert to double, unlike Point, which holds doubles
// throughout.
struct Point2
{
  DPosition<2> position;
  float intensity;
  const DPosition<2>& getPosition() const { return position; }
  float getIntensity() const { return intensity; }
};

/// A container over plain points, for driving the one-pass widening.
template <typename P, UInt D>
struct Points : RangeManager<D>
{
  std::vector<P> points;
  // Resetting first makes the result depend on the current points alone; without it, bounds of
  // removed points would linger. The this-> is needed because the base class depends on a template
  // parameter.
  void updateRanges() override
  {
    this->resetRanges();
    this->extendRanges_(points.begin(), points.end());
  }
  // Leaves out the reset, so the stored ranges act as the starting point.
  void extend() { this->extendRanges_(points.begin(), points.end()); }
};

void expectInterval(const DIntervalBase<1>& range, double lo, double hi)
{
  EXPECT_EQ(range.getMinCoordinate(0), lo);
  EXPECT_EQ(range.getMaxCoordinate(0), hi);
}

} // namespace

TEST(DIntervalBase, DefaultAndSharedEmptyAreEmpty)
{
  const DIntervalBase<2> fresh;
  for (UInt i = 0; i < 2; ++i) {
    EXPECT_EQ(fresh.getMinCoordinate(i), kMax);
    EXPECT_EQ(fresh.getMaxCoordinate(i), -kMax);
    EXPECT_EQ(DIntervalBase<2>::empty.getMinCoordinate(i), kMax);
    EXPECT_EQ(DIntervalBase<2>::empty.getMaxCoordinate(i), -kMax);
  }
  expectInterval(DIntervalBase<1>::empty, kMax, -kMax);
  EXPECT_TRUE(fresh.isEmpty());
  EXPECT_EQ(fresh, DIntervalBase<2>::empty);

  // Assigning the shared empty interval to itself changes nothing.
  auto& shared = const_cast<DIntervalBase<1>&>(DIntervalBase<1>::empty);
  shared = DIntervalBase<1>::empty;
  expectInterval(DIntervalBase<1>::empty, kMax, -kMax);
}

TEST(DIntervalBase, SettersDragTheOtherBoundAlong)
{
  DIntervalBase<2> box;
  // The fresh box has -kMax as its upper corner, below the new lower one, so the upper corner is
  // pulled up to (4, 6).
  box.setMinCorner(DPosition<2>(4, 6));
  EXPECT_EQ(box.getMinCorner(), DPosition<2>(4, 6));
  EXPECT_EQ(box.getMaxCorner(), DPosition<2>(4, 6));
  // Each dimension is handled alone: 3 is below the lower x of 4 and drags it down to 3, while 8
  // is above the lower y of 6, which stays.
  box.setMaxCorner(DPosition<2>(3, 8));
  EXPECT_EQ(box.getMaxCorner(), DPosition<2>(3, 8));
  EXPECT_EQ(box.getMinCorner(), DPosition<2>(3, 6));

  struct Case
  {
    bool set_max;
    double value;
    double lo;
    double hi;
  };
  // Each row starts from 5 to 9. An upper bound of 4 or a lower bound of 12 crosses the other side
  // and collapses the interval to that value; 7 and 6 fit and move one side. A NaN lower bound is
  // stored as it is and leaves 9 in place.
  for (const Case& c : std::vector<Case>{{true, 4, 4, 4},
                                         {false, 12, 12, 12},
                                         {true, 7, 5, 7},
                                         {false, 6, 6, 9},
                                         {false, kNaN, kNaN, 9}}) {
    SCOPED_TRACE(c.value);
    DIntervalBase<1> range;
    range.setMinCoordinate(0, 5);
    range.setMaxCoordinate(0, 9);
    if (c.set_max)
      range.setMaxCoordinate(0, c.value);
    else
      range.setMinCoordinate(0, c.value);
    // NaN compares unequal to itself, so EXPECT_EQ cannot check that row.
    if (std::isnan(c.lo))
      EXPECT_TRUE(std::isnan(range.getMinCoordinate(0)));
    else
      EXPECT_EQ(range.getMinCoordinate(0), c.lo);
    EXPECT_EQ(range.getMaxCoordinate(0), c.hi);
  }
}

TEST(RangeManager, OnePassWideningTable)
{
  struct Case
  {
    const char* what;
    std::vector<Point> points;
    double pos_lo, pos_hi, int_lo, int_hi;
  };
  // NaN is skipped per value, so a point may count for one range and not the other. All NaN
  // differs from no points: the lower bound also ends at -kMax, as when untouched bounds are set
  // in turn and the upper drags the lower along. A single +inf is not below kMax, so the lower
  // bound stays kMax; -inf mirrors this.
  const std::vector<Case> cases{
      {"no points", {}, kMax, -kMax, kMax, -kMax},
      {"one point", {{500.25, 10}}, 500.25, 500.25, 10, 10},
      {"NaN among values", {{kNaN, 5}, {200, kNaN}, {100, 7}, {kNaN, kNaN}}, 100, 200, 5, 7},
      {"all NaN", {{kNaN, kNaN}, {kNaN, kNaN}}, -kMax, -kMax, -kMax, -kMax},
      {"infinities among values", {{-kInf, 1}, {10, 2}, {kInf, 3}}, -kInf, kInf, 1, 3},
      {"single +inf", {{kInf, kInf}}, kMax, kInf, kMax, kInf},
      {"single -inf", {{-kInf, -kInf}}, -kInf, -kMax, -kInf, -kMax},
      {"equal values", {{3, 1}, {3, 1}}, 3, 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Points<Point, 1> container;
    container.points = c.points;
    container.updateRanges();
    expectInterval(container.getPositionRange(), c.pos_lo, c.pos_hi);
    expectInterval(container.getIntensityRange(), c.int_lo, c.int_hi);
  }
}

TEST(RangeManager, WideningStartsFromTheCurrentRangesAndReadsFloatsExactly)
{
  Points<Point2, 2> container;
  container.points = {{DPosition<2>(10, 500), 0.1F}, {DPosition<2>(12, 400), 2.0F}};
  container.updateRanges();
  // The corners mix points: 10 comes from the first and 400 from the second.
  EXPECT_EQ(container.getPositionRange().getMinCorner(), DPosition<2>(10, 400));
  EXPECT_EQ(container.getPositionRange().getMaxCorner(), DPosition<2>(12, 500));
  // This is the float 0.1F written out as a double; the literal 0.1 would not match.
  EXPECT_EQ(container.getIntensityRange().getMinCoordinate(0), 0.10000000149011612);

  // Without a reset, further points only widen; an empty sequence changes nothing.
  container.points = {{DPosition<2>(11, 450), 1.0F}, {DPosition<2>(13, 600), 3.0F}};
  // (11, 450) lies inside the stored box and changes nothing; (13, 600) moves the upper corner.
  container.extend();
  EXPECT_EQ(container.getPositionRange().getMinCorner(), DPosition<2>(10, 400));
  EXPECT_EQ(container.getPositionRange().getMaxCorner(), DPosition<2>(13, 600));
  container.points.clear();
  container.extend();
  EXPECT_EQ(container.getPositionRange().getMaxCorner(), DPosition<2>(13, 600));
  EXPECT_EQ(container.getIntensityRange().getMaxCoordinate(0), 3.0);

  // Copies carry the stored ranges; a reset empties both.
  Points<Point2, 2> copy(container);
  EXPECT_EQ(copy.getPositionRange().getMaxCorner(), DPosition<2>(13, 600));
  copy.resetRanges();
  EXPECT_TRUE(copy.getIntensityRange().isEmpty());
  EXPECT_TRUE(copy.getPositionRange().isEmpty());
}
