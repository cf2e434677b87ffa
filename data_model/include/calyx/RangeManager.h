#pragma once

#include <calyx/DIntervalBase.h>
#include <calyx/Types.h>

#include <type_traits>

namespace Calyx {

/// Range bookkeeping of a container of points: the bounding interval of the
/// points' positions (D dimensions) and of their intensities.
///
/// The ranges are a cache: adding or changing points never touches them; a
/// container recomputes them in its `updateRanges()`. All comparisons are
/// strict, so a NaN never becomes a bound.
///
/// ```cpp
/// spectrum.updateRanges();
/// double lowest_mz = spectrum.getPositionRange().getMinCoordinate(0);
/// double highest = spectrum.getIntensityRange().getMaxCoordinate(0);
/// ```
template <UInt D>
class RangeManager
{
public:
  using PositionRangeType = Internal::DIntervalBase<D>;
  using IntensityRangeType = Internal::DIntervalBase<1>;

  RangeManager() = default;
  RangeManager(const RangeManager&) = default;
  RangeManager& operator=(const RangeManager&) = default;
  virtual ~RangeManager() = default;

  /// Recomputes both ranges from the container's contents.
  virtual void updateRanges() = 0;

  /// Intensity bounds as of the last `updateRanges()`; coordinate 0 is intensity.
  const IntensityRangeType& getIntensityRange() const { return int_range; }
  /// Position bounds as of the last `updateRanges()`.
  const PositionRangeType& getPositionRange() const { return pos_range; }

  /// Makes both ranges empty.
  void resetRanges()
  {
    int_range = Internal::DIntervalBase<1>::empty;
    pos_range = Internal::DIntervalBase<D>::empty;
  }

protected:
  /// Widens both ranges over the points in [first, last), in one pass.
  ///
  /// Each point offers `getPosition()` (a double for D = 1, else a position
  /// indexable by dimension) and `getIntensity()`, both read as doubles. The
  /// ranges are written once, at the end.
  template <typename Iterator>
  void extendRanges_(Iterator first, Iterator last)
  {
    if (first == last) return;
    typename PositionRangeType::PositionType lo = pos_range.getMinCorner();
    typename PositionRangeType::PositionType hi = pos_range.getMaxCorner();
    double ilo = int_range.getMinCoordinate(0);
    double ihi = int_range.getMaxCoordinate(0);
    for (; first != last; ++first) {
      for (UInt i = 0; i < D; ++i) {
        const double p = coordinate_(*first, i);
        if (p < lo[i]) lo[i] = p;
        if (p > hi[i]) hi[i] = p;
      }
      const double intensity = static_cast<double>(first->getIntensity());
      if (intensity < ilo) ilo = intensity;
      if (intensity > ihi) ihi = intensity;
    }
    pos_range.setMinCorner(lo);
    pos_range.setMaxCorner(hi);
    int_range.setMinCoordinate(0, ilo);
    int_range.setMaxCoordinate(0, ihi);
  }

  IntensityRangeType int_range;
  PositionRangeType pos_range;

private:
  template <typename Point>
  static double coordinate_(const Point& point, [[maybe_unused]] UInt i)
  {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(point.getPosition())>>) {
      return static_cast<double>(point.getPosition());
    } else {
      return static_cast<double>(point.getPosition()[i]);
    }
  }
};

} // namespace Calyx
