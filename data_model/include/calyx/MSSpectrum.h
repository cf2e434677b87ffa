#pragma once

#include <calyx/DataArrays.h>
#include <calyx/Exception.h>
#include <calyx/Peak1D.h>
#include <calyx/PeakAnnotation.h>
#include <calyx/PersistentObject.h>
#include <calyx/RangeManager.h>
#include <calyx/SpectrumSettings.h>
#include <calyx/String.h>
#include <calyx/Types.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Calyx {

/// One mass spectrum: its peaks (a vector of `PeakT`, in the order they
/// were added) with retention time, MS level, name, settings (precursors
/// among them), a persistent identifier, optional described data arrays and
/// an optional annotation of the peaks with theoretical ions
/// (`PeakAnnotation`, e.g. from `annotateSpectrum`).
///
/// The m/z and intensity ranges are a cache filled by `updateRanges()`;
/// appending peaks does not change them. Copies are deep.
///
/// ```cpp
/// MSSpectrum<Peak1D> spectrum;
/// spectrum.push_back(Peak1D(445.12, 1200.0F));
/// spectrum.setMsLevel(2);
/// spectrum.updateRanges();
/// ```
template <typename PeakT>
class MSSpectrum : public std::vector<PeakT>,
                   public RangeManager<1>,
                   public SpectrumSettings,
                   public PersistentObject
{
public:
  using PeakType = PeakT;
  using ContainerType = std::vector<PeakT>;

  /// Described float values, one per peak or free-standing.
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

  /// No peaks, empty ranges, retention time -1, MS level 1, no name.
  MSSpectrum() = default;
  MSSpectrum(const MSSpectrum&) = default;
  MSSpectrum(MSSpectrum&&) noexcept = default;
  ~MSSpectrum() override = default;

  /// Copies peaks, ranges, settings, identifier and fields, in that order.
  MSSpectrum& operator=(const MSSpectrum& other)
  {
    if (&other == this) return *this;
    ContainerType::operator=(other);
    RangeManager<1>::operator=(other);
    SpectrumSettings::operator=(other);
    PersistentObject::operator=(other);
    retention_time = other.retention_time;
    ms_level = other.ms_level;
    name = other.name;
    float_data_arrays = other.float_data_arrays;
    string_data_arrays = other.string_data_arrays;
    integer_data_arrays = other.integer_data_arrays;
    peak_annotation = other.peak_annotation;
    return *this;
  }
  MSSpectrum& operator=(MSSpectrum&&) noexcept = default;

  /// Recomputes the m/z range and the intensity range from the peaks.
  void updateRanges() override
  {
    resetRanges();
    extendRanges_(ContainerType::begin(), ContainerType::end());
  }

  /// A spectrum holds no persistent children: does nothing.
  void clearChildIds_() override {}

  /// Removes all peaks and the peak annotation; with `clear_meta_data`, also
  /// resets ranges, identifier, settings, retention time, MS level, name and
  /// data arrays.
  void clear(bool clear_meta_data)
  {
    ContainerType::clear();
    peak_annotation.reset();
    if (!clear_meta_data) return;
    resetRanges();
    clearId(true);
    SpectrumSettings::operator=(SpectrumSettings());
    retention_time = -1.0;
    ms_level = 1;
    name.clear();
    float_data_arrays.clear();
    string_data_arrays.clear();
    integer_data_arrays.clear();
  }

  /// Retention time in s; -1 when not known.
  double getRetentionTime() const { return retention_time; }
  void setRetentionTime(double rt) { retention_time = rt; }
  /// MS level: 1 for a survey scan, 2 for MS/MS, ...
  UInt getMsLevel() const { return ms_level; }
  void setMsLevel(UInt level) { ms_level = level; }
  const String& getName() const { return name; }
  void setName(const String& new_name) { name = new_name; }

  const FloatDataArrays& getFloatDataArrays() const { return float_data_arrays; }
  FloatDataArrays& getFloatDataArrays() { return float_data_arrays; }
  const StringDataArrays& getStringDataArrays() const { return string_data_arrays; }
  StringDataArrays& getStringDataArrays() { return string_data_arrays; }
  const IntegerDataArrays& getIntegerDataArrays() const { return integer_data_arrays; }
  IntegerDataArrays& getIntegerDataArrays() { return integer_data_arrays; }

  /// Which ions explain which peaks, if the spectrum was annotated. It
  /// refers to the peaks by index: copies keep it, `sortByPosition()`
  /// renumbers it and `clear()` removes it; after any other change of the
  /// peaks, annotate again (see `PeakAnnotation`).
  const std::optional<PeakAnnotation>& getPeakAnnotation() const { return peak_annotation; }
  /// Keeps `annotation` with the peaks. Throws `Exception::InvalidValue`
  /// when it was made for another number of peaks.
  void setPeakAnnotation(PeakAnnotation annotation)
  {
    if (annotation.getPeakCount() != this->size()) {
      throw Exception::InvalidValue(
          CALYX_HERE, "a peak annotation of " + std::to_string(annotation.getPeakCount()) +
                          " peaks for a spectrum of " + std::to_string(this->size()));
    }
    peak_annotation = std::move(annotation);
  }
  void clearPeakAnnotation() { peak_annotation.reset(); }

  /// Whether the peaks are in ascending m/z order.
  bool isSorted() const
  {
    return std::is_sorted(ContainerType::begin(), ContainerType::end(),
                          typename PeakT::PositionLess());
  }

  /// Sorts the peaks by ascending m/z (stable: equal m/z keep their order);
  /// data arrays with one value per peak are reordered with them, and the
  /// peak annotation (if made for these peaks) renumbered.
  void sortByPosition()
  {
    const std::vector<std::size_t> order =
        Internal::sortByPosition(static_cast<ContainerType&>(*this), float_data_arrays,
                                 string_data_arrays, integer_data_arrays);
    if (!order.empty() && peak_annotation && peak_annotation->getPeakCount() == order.size()) {
      peak_annotation->reorderPeaks(order);
    }
  }

  /// First peak with m/z >= `mz`; the peaks must be sorted by m/z.
  typename ContainerType::const_iterator MZBegin(double mz) const
  {
    return std::lower_bound(ContainerType::begin(), ContainerType::end(), mz,
                            typename PeakT::PositionLess());
  }
  /// First peak with m/z > `mz`; the peaks must be sorted by m/z.
  typename ContainerType::const_iterator MZEnd(double mz) const
  {
    return std::upper_bound(ContainerType::begin(), ContainerType::end(), mz,
                            typename PeakT::PositionLess());
  }

  /// Index of the peak nearest to `mz` (the one below on a tie of distances); the peaks
  /// must be sorted by m/z. Throws `Exception::InvalidValue` when there are
  /// no peaks.
  Size findNearest(double mz) const
  {
    if (this->empty()) {
      throw Exception::InvalidValue(CALYX_HERE, "findNearest on a spectrum without peaks");
    }
    const auto it = MZBegin(mz);
    if (it == ContainerType::begin()) return 0;
    if (it == ContainerType::end()) return this->size() - 1;
    const auto before = it - 1;
    const bool take_before = (mz - before->getPosition()) <= (it->getPosition() - mz);
    return static_cast<Size>((take_before ? before : it) - ContainerType::begin());
  }

  /// Equal peaks, settings, identifier, retention time, MS level, name,
  /// data arrays and peak annotation; the cached ranges are not compared.
  bool operator==(const MSSpectrum& other) const
  {
    return static_cast<const ContainerType&>(*this) == static_cast<const ContainerType&>(other) &&
           static_cast<const SpectrumSettings&>(*this) ==
               static_cast<const SpectrumSettings&>(other) &&
           PersistentObject::operator==(other) && retention_time == other.retention_time &&
           ms_level == other.ms_level && name == other.name &&
           float_data_arrays == other.float_data_arrays &&
           string_data_arrays == other.string_data_arrays &&
           integer_data_arrays == other.integer_data_arrays &&
           peak_annotation == other.peak_annotation;
  }

protected:
  double retention_time = -1.0;
  UInt ms_level = 1;
  String name;
  FloatDataArrays float_data_arrays;
  StringDataArrays string_data_arrays;
  IntegerDataArrays integer_data_arrays;
  std::optional<PeakAnnotation> peak_annotation;
};

} // namespace Calyx
