/*
 * Holds a position and an intensity as a small value usable in constant expressions, with
 * comparators that let standard algorithms sort peaks or search them by a bare m/z.
 */
#pragma once

#include <ostream>

namespace Calyx {

/// One peak of a mass spectrum: m/z in Th (double) and intensity (float).
class Peak1D
{
public:
  using PositionType = double;
  using IntensityType = float;

  constexpr Peak1D() = default;
  constexpr Peak1D(double mz, float value)
    : position(mz)
    , intensity(value)
  {}

  constexpr double getPosition() const { return position; }
  constexpr void setPosition(double mz) { position = mz; }
  constexpr double getMZ() const { return position; }
  constexpr void setMZ(double mz) { position = mz; }
  constexpr float getIntensity() const { return intensity; }
  constexpr void setIntensity(float value) { intensity = value; }

  // Compares both members exactly, without a tolerance; a peak holding a NaN is unequal even to
  // itself.
  constexpr bool operator==(const Peak1D&) const = default;

  /// Orders peaks by m/z.
  struct PositionLess
  {
    constexpr bool operator()(const Peak1D& a, const Peak1D& b) const
    {
      return a.position < b.position;
    }
    // `std::lower_bound` calls this form, element first, and `std::upper_bound` the next, value
    // first; `MZBegin` and `MZEnd` need one each.
    constexpr bool operator()(const Peak1D& a, double mz) const { return a.position < mz; }
    constexpr bool operator()(double mz, const Peak1D& b) const { return mz < b.position; }
  };

  /// Orders peaks by intensity.
  struct IntensityLess
  {
    constexpr bool operator()(const Peak1D& a, const Peak1D& b) const
    {
      return a.intensity < b.intensity;
    }
  };

private:
  double position = 0.0;
  float intensity = 0.0F;
};

inline std::ostream& operator<<(std::ostream& os, const Peak1D& peak)
{
  // Follows the stream's precision: at the default six digits, 445.12345 prints as 445.123.
  return os << peak.getPosition() << ' ' << peak.getIntensity();
}

} // namespace Calyx
