/*
 * Supplies a chromatogram's point type: the position and RT accessors share one field, which the
 * nested comparator orders by and generic sorting code reads.
 */
#pragma once

#include <ostream>

namespace Calyx {

/// One point of a chromatogram: retention time in s and intensity, both doubles.
class ChromatogramPeak
{
public:
  using PositionType = double;
  using IntensityType = double;

  constexpr ChromatogramPeak() = default;
  constexpr ChromatogramPeak(double rt, double value)
    : position(rt)
    , intensity(value)
  {}

  constexpr double getPosition() const { return position; }
  constexpr void setPosition(double rt) { position = rt; }
  constexpr double getRT() const { return position; }
  constexpr void setRT(double rt) { position = rt; }
  constexpr double getIntensity() const { return intensity; }
  constexpr void setIntensity(double value) { intensity = value; }

  // Compares both fields exactly, so a point holding a NaN is unequal even to itself.
  constexpr bool operator==(const ChromatogramPeak&) const = default;

  /// Orders points by retention time.
  struct PositionLess
  {
    constexpr bool operator()(const ChromatogramPeak& a, const ChromatogramPeak& b) const
    {
      return a.position < b.position;
    }
    // The mixed overloads let `std::lower_bound` (point, time) and `std::upper_bound` (time,
    // point) search sorted points by a bare time.
    constexpr bool operator()(const ChromatogramPeak& a, double rt) const
    {
      return a.position < rt;
    }
    constexpr bool operator()(double rt, const ChromatogramPeak& b) const
    {
      return rt < b.position;
    }
  };

private:
  double position = 0.0;
  double intensity = 0.0;
};

inline std::ostream& operator<<(std::ostream& os, const ChromatogramPeak& point)
{
  // Uses the stream's current precision: at the default six digits, 1234.5678 is written as
  // 1234.57.
  return os << point.getPosition() << ' ' << point.getIntensity();
}

} // namespace Calyx
