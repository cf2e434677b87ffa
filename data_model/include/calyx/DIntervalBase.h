#pragma once

#include <calyx/DPosition.h>
#include <calyx/Types.h>

#include <limits>

namespace Calyx::Internal {

/// A D-dimensional axis-parallel interval (bounding box): a lower corner and
/// an upper corner.
///
/// A default interval is empty: every lower bound is the largest finite
/// double and every upper bound its negative, so that the first value
/// compared against it becomes both bounds. The coordinate setters keep each
/// dimension they touch ordered (lower <= upper) unless a NaN takes part:
/// setting one end past the other drags the other end along.
///
/// ```cpp
/// DIntervalBase<2> box;                  // empty
/// box.setMinCorner(DPosition<2>(4, 6));  // [4, 4] x [6, 6]
/// box.setMaxCorner(DPosition<2>(3, 8));  // [3, 3] x [6, 8]
/// ```
template <UInt D>
class DIntervalBase
{
public:
  using PositionType = DPosition<D>;

  /// The empty interval.
  constexpr DIntervalBase()
    : min_corner(std::numeric_limits<double>::max())
    , max_corner(-std::numeric_limits<double>::max())
  {}
  constexpr DIntervalBase(const DIntervalBase& other) = default;
  ~DIntervalBase() = default;

  /// Copies both corners, unless `other` is this very interval.
  constexpr DIntervalBase& operator=(const DIntervalBase& other)
  {
    if (&other == this) return *this;
    min_corner = other.min_corner;
    max_corner = other.max_corner;
    return *this;
  }

  /// Lower bound of dimension i (i below D, not checked).
  constexpr double getMinCoordinate(UInt i) const { return min_corner[i]; }
  /// Upper bound of dimension i (i below D, not checked).
  constexpr double getMaxCoordinate(UInt i) const { return max_corner[i]; }
  constexpr const PositionType& getMinCorner() const { return min_corner; }
  constexpr const PositionType& getMaxCorner() const { return max_corner; }

  /// Sets the lower bound of dimension i; if it then exceeds the upper
  /// bound, the upper bound takes the same value.
  constexpr void setMinCoordinate(UInt i, double value)
  {
    min_corner[i] = value;
    if (min_corner[i] > max_corner[i]) max_corner[i] = min_corner[i];
  }

  /// Sets the upper bound of dimension i; if the lower bound then exceeds
  /// it, the lower bound takes the same value.
  constexpr void setMaxCoordinate(UInt i, double value)
  {
    max_corner[i] = value;
    if (min_corner[i] > max_corner[i]) min_corner[i] = max_corner[i];
  }

  /// `setMinCoordinate` for dimensions 0 to D-1 in turn.
  constexpr void setMinCorner(const PositionType& corner)
  {
    for (UInt i = 0; i < D; ++i) setMinCoordinate(i, corner[i]);
  }

  /// `setMaxCoordinate` for dimensions 0 to D-1 in turn.
  constexpr void setMaxCorner(const PositionType& corner)
  {
    for (UInt i = 0; i < D; ++i) setMaxCoordinate(i, corner[i]);
  }

  /// Whether some dimension has its lower bound above its upper bound (as
  /// after default construction).
  constexpr bool isEmpty() const
  {
    for (UInt i = 0; i < D; ++i) {
      if (min_corner[i] > max_corner[i]) return true;
    }
    return false;
  }

  /// Whether `position` lies inside, bounds included.
  constexpr bool encloses(const PositionType& position) const
  {
    for (UInt i = 0; i < D; ++i) {
      if (!(position[i] >= min_corner[i] && position[i] <= max_corner[i])) return false;
    }
    return true;
  }

  /// Upper minus lower bound of dimension i.
  constexpr double width(UInt i) const { return max_corner[i] - min_corner[i]; }

  constexpr bool operator==(const DIntervalBase& other) const
  {
    return min_corner == other.min_corner && max_corner == other.max_corner;
  }

  /// The shared empty interval of this dimension count.
  static const DIntervalBase empty;

protected:
  PositionType min_corner;
  PositionType max_corner;
};

template <UInt D>
const DIntervalBase<D> DIntervalBase<D>::empty;

} // namespace Calyx::Internal
