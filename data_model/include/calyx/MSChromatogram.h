#pragma once

#include <calyx/ChromatogramPeak.h>
#include <calyx/DataArrays.h>
#include <calyx/PersistentObject.h>
#include <calyx/RangeManager.h>
#include <calyx/SpectrumSettings.h>
#include <calyx/String.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Calyx {

/// One intensity trace over retention time: its points (a vector of
/// `ChromatogramPeakT`) with the chromatogram settings (type, precursor,
/// product), a persistent identifier, a name and optional data arrays.
///
/// The retention-time and intensity ranges are a cache filled by
/// `updateRanges()`. Copies are deep.
///
/// ```cpp
/// MSChromatogram<ChromatogramPeak> xic;
/// xic.setChromatogramType(ChromatogramSettings::SELECTED_REACTION_MONITORING_CHROMATOGRAM);
/// xic.getProduct().setMZ(524.26);
/// xic.push_back(ChromatogramPeak(12.5, 300.0));
/// ```
template <typename ChromatogramPeakT>
class MSChromatogram : public std::vector<ChromatogramPeakT>,
                       public RangeManager<1>,
                       public ChromatogramSettings,
                       public PersistentObject
{
public:
  using PeakType = ChromatogramPeakT;
  using ContainerType = std::vector<ChromatogramPeakT>;

  /// Described float values, one per point or free-standing.
  class FloatDataArray : public Internal::DataArray<float>
  {
    using Internal::DataArray<float>::DataArray;
  };
  /// Described texts.
  class StringDataArray : public Internal::DataArray<String>
  {
    using Internal::DataArray<String>::DataArray;
  };
  /// Described signed 32-bit integers.
  class IntegerDataArray : public Internal::DataArray<std::int32_t>
  {
    using Internal::DataArray<std::int32_t>::DataArray;
  };

  using FloatDataArrays = std::vector<FloatDataArray>;
  using StringDataArrays = std::vector<StringDataArray>;
  using IntegerDataArrays = std::vector<IntegerDataArray>;

  /// No points, empty ranges, default settings, no name.
  MSChromatogram() = default;
  MSChromatogram(const MSChromatogram&) = default;
  MSChromatogram(MSChromatogram&&) noexcept = default;
  ~MSChromatogram() override = default;

  /// Copies points, ranges, settings, identifier and fields, in that order.
  MSChromatogram& operator=(const MSChromatogram& other)
  {
    if (&other == this) return *this;
    ContainerType::operator=(other);
    RangeManager<1>::operator=(other);
    ChromatogramSettings::operator=(other);
    PersistentObject::operator=(other);
    name = other.name;
    float_data_arrays = other.float_data_arrays;
    string_data_arrays = other.string_data_arrays;
    integer_data_arrays = other.integer_data_arrays;
    return *this;
  }
  MSChromatogram& operator=(MSChromatogram&&) noexcept = default;

  /// Recomputes the retention-time range and the intensity range from the points.
  void updateRanges() override
  {
    resetRanges();
    extendRanges_(ContainerType::begin(), ContainerType::end());
  }

  /// A chromatogram holds no persistent children: does nothing.
  void clearChildIds_() override {}

  /// Removes all points; with `clear_meta_data`, also resets ranges,
  /// identifier, settings, name and data arrays.
  void clear(bool clear_meta_data)
  {
    ContainerType::clear();
    if (!clear_meta_data) return;
    resetRanges();
    clearId(true);
    ChromatogramSettings::operator=(ChromatogramSettings());
    name.clear();
    float_data_arrays.clear();
    string_data_arrays.clear();
    integer_data_arrays.clear();
  }

  const String& getName() const { return name; }
  void setName(const String& new_name) { name = new_name; }

  const FloatDataArrays& getFloatDataArrays() const { return float_data_arrays; }
  FloatDataArrays& getFloatDataArrays() { return float_data_arrays; }
  const StringDataArrays& getStringDataArrays() const { return string_data_arrays; }
  StringDataArrays& getStringDataArrays() { return string_data_arrays; }
  const IntegerDataArrays& getIntegerDataArrays() const { return integer_data_arrays; }
  IntegerDataArrays& getIntegerDataArrays() { return integer_data_arrays; }

  /// Whether the points are in ascending retention-time order.
  bool isSorted() const
  {
    return std::is_sorted(ContainerType::begin(), ContainerType::end(),
                          typename ChromatogramPeakT::PositionLess());
  }

  /// Sorts the points by retention time (stable); data arrays with one value
  /// per point are reordered with them.
  void sortByPosition()
  {
    Internal::sortByPosition(static_cast<ContainerType&>(*this), float_data_arrays,
                             string_data_arrays, integer_data_arrays);
  }

  /// Equal points, settings, identifier, name and data arrays; the cached
  /// ranges are not compared.
  bool operator==(const MSChromatogram& other) const
  {
    return static_cast<const ContainerType&>(*this) == static_cast<const ContainerType&>(other) &&
           ChromatogramSettings::operator==(other) && PersistentObject::operator==(other) &&
           name == other.name && float_data_arrays == other.float_data_arrays &&
           string_data_arrays == other.string_data_arrays &&
           integer_data_arrays == other.integer_data_arrays;
  }

protected:
  String name;
  FloatDataArrays float_data_arrays;
  StringDataArrays string_data_arrays;
  IntegerDataArrays integer_data_arrays;
};

} // namespace Calyx
