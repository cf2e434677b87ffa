#pragma once

#include <calyx/MetaInfoInterface.h>
#include <calyx/String.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace Calyx::Internal {

/// A described array of values that accompanies the points of a container
/// (e.g. ion mobility per peak): the description first, then the values.
template <typename T>
class DataArray : public MetaInfoDescription, public std::vector<T>
{
public:
  DataArray() = default;
  DataArray(std::initializer_list<T> values)
    : std::vector<T>(values)
  {}

  bool operator==(const DataArray& other) const
  {
    return static_cast<const MetaInfoDescription&>(*this) ==
               static_cast<const MetaInfoDescription&>(other) &&
           static_cast<const std::vector<T>&>(*this) == static_cast<const std::vector<T>&>(other);
  }
};

/// Reorders every array that has one value per point by `order` (the new
/// position i takes the old value order[i]); other arrays stay as they are.
template <typename ArrayList, typename Index>
void permuteDataArrays(ArrayList& arrays, const std::vector<Index>& order)
{
  for (auto& array : arrays) {
    if (array.size() != order.size()) continue;
    const std::vector<typename ArrayList::value_type::value_type> values(array.begin(),
                                                                         array.end());
    for (std::size_t i = 0; i < order.size(); ++i) array[i] = values[order[i]];
  }
}

/// Sorts `points` by ascending position (stable: equal positions keep their
/// order) and reorders every data array that has one value per point with
/// them. Returns the order applied (the point now at i was at order[i]), or
/// nothing when the points were sorted already.
template <typename Point, typename... ArrayLists>
std::vector<std::size_t> sortByPosition(std::vector<Point>& points, ArrayLists&... arrays)
{
  const auto less = typename Point::PositionLess();
  if (std::is_sorted(points.begin(), points.end(), less)) return {};
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&points](std::size_t a, std::size_t b) {
    return points[a].getPosition() < points[b].getPosition();
  });
  std::vector<Point> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(points[i]);
  points.swap(sorted);
  (permuteDataArrays(arrays, order), ...);
  return order;
}

} // namespace Calyx::Internal
