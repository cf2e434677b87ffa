#pragma once

#include <calyx/Types.h>

#include <array>
#include <ostream>

namespace Calyx {

/// A point of D coordinates (doubles), dimension 0 first; e.g. (retention
/// time in s, m/z in Th) for D = 2.
///
/// ```cpp
/// DPosition<2> p(8.15, 47.11);
/// double rt = p[0];
/// ```
template <UInt D>
class DPosition
{
public:
  static constexpr UInt DIMENSION = D;

  /// All coordinates 0.
  constexpr DPosition() = default;
  /// Every coordinate set to `value`.
  constexpr explicit DPosition(double value) { coordinates_.fill(value); }
  /// (x, y) for D = 2.
  constexpr DPosition(double x, double y) requires(D == 2)
    : coordinates_{x, y}
  {}

  /// Coordinate of dimension i; i must be below D (not checked).
  constexpr double operator[](UInt i) const { return coordinates_[i]; }
  constexpr double& operator[](UInt i) { return coordinates_[i]; }

  constexpr bool operator==(const DPosition&) const = default;

  constexpr auto begin() const { return coordinates_.begin(); }
  constexpr auto end() const { return coordinates_.end(); }

private:
  std::array<double, D> coordinates_{};
};

/// Writes the coordinates separated by blanks.
template <UInt D>
std::ostream& operator<<(std::ostream& os, const DPosition<D>& position)
{
  for (UInt i = 0; i < D; ++i) {
    if (i != 0) os << ' ';
    os << position[i];
  }
  return os;
}

} // namespace Calyx
