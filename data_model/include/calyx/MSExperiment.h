#pragma once

#include <calyx/ChromatogramPeak.h>
#include <calyx/Exception.h>
#include <calyx/MSChromatogram.h>
#include <calyx/MSSpectrum.h>
#include <calyx/Peak1D.h>
#include <calyx/PersistentObject.h>
#include <calyx/RangeManager.h>
#include <calyx/SpectrumSettings.h>
#include <calyx/Types.h>

#include <algorithm>
#include <vector>

namespace Calyx {

/// One whole measurement: an ordered list of spectra, an ordered list of
/// chromatograms and the experiment's settings, with range bookkeeping over
/// both lists.
///
/// Position dimension 0 is retention time (s), dimension 1 m/z (Th). The
/// ranges, the MS levels and the point count are caches: only
/// `updateRanges()` fills them, and copies carry them over as they stand.
///
/// ```cpp
/// MSExperiment<Peak1D, ChromatogramPeak> experiment;
/// experiment.resize(1);
/// DTAFile().load("scan.dta", experiment[0]);
/// experiment.updateRanges();
/// double highest_mz = experiment.getMaxMZ();
/// ```
template <typename PeakT = Peak1D, typename ChromatogramPeakT = ChromatogramPeak>
class MSExperiment : public RangeManager<2>, public ExperimentalSettings, public PersistentObject
{
public:
  using PeakType = PeakT;
  using ChromatogramPeakType = ChromatogramPeakT;
  using SpectrumType = MSSpectrum<PeakT>;
  using ChromatogramType = MSChromatogram<ChromatogramPeakT>;
  using Iterator = typename std::vector<SpectrumType>::iterator;
  using ConstIterator = typename std::vector<SpectrumType>::const_iterator;

  /// Position dimension of retention time and of m/z.
  static constexpr UInt RT = 0;
  static constexpr UInt MZ = 1;

  /// No spectra, no chromatograms, empty ranges, no MS levels, size 0.
  MSExperiment() = default;
  MSExperiment(const MSExperiment&) = default;
  MSExperiment(MSExperiment&&) noexcept = default;
  MSExperiment& operator=(const MSExperiment&) = default;
  MSExperiment& operator=(MSExperiment&&) noexcept = default;
  ~MSExperiment() override = default;

  // --- spectra ---------------------------------------------------------

  /// Sets the number of spectra: surplus spectra are destroyed, missing ones
  /// appended as default spectra. Chromatograms and caches are untouched.
  void resize(Size n) { spectra.resize(n, SpectrumType()); }
  /// The spectrum at position i; i must be below `size()` (not checked).
  SpectrumType& operator[](Size i) { return spectra[i]; }
  const SpectrumType& operator[](Size i) const { return spectra[i]; }
  /// The spectrum at position i; throws `Exception::IndexOverflow` past the end.
  const SpectrumType& getSpectrum(Size i) const
  {
    if (i >= spectra.size()) throw Exception::IndexOverflow(CALYX_HERE, i, spectra.size());
    return spectra[i];
  }
  SpectrumType& getSpectrum(Size i)
  {
    if (i >= spectra.size()) throw Exception::IndexOverflow(CALYX_HERE, i, spectra.size());
    return spectra[i];
  }
  /// Number of spectra.
  Size size() const { return spectra.size(); }
  bool empty() const { return spectra.empty(); }
  void addSpectrum(const SpectrumType& spectrum) { spectra.push_back(spectrum); }
  void addSpectrum(SpectrumType&& spectrum) { spectra.push_back(std::move(spectrum)); }
  const std::vector<SpectrumType>& getSpectra() const { return spectra; }
  std::vector<SpectrumType>& getSpectra() { return spectra; }
  void setSpectra(const std::vector<SpectrumType>& new_spectra) { spectra = new_spectra; }
  Iterator begin() { return spectra.begin(); }
  Iterator end() { return spectra.end(); }
  ConstIterator begin() const { return spectra.begin(); }
  ConstIterator end() const { return spectra.end(); }

  // --- chromatograms ---------------------------------------------------

  const std::vector<ChromatogramType>& getChromatograms() const { return chromatograms; }
  std::vector<ChromatogramType>& getChromatograms() { return chromatograms; }
  void setChromatograms(const std::vector<ChromatogramType>& new_chromatograms)
  {
    chromatograms = new_chromatograms;
  }
  void addChromatogram(const ChromatogramType& chromatogram)
  {
    chromatograms.push_back(chromatogram);
  }
  /// The chromatogram at position i; throws `Exception::IndexOverflow` past the end.
  const ChromatogramType& getChromatogram(Size i) const
  {
    if (i >= chromatograms.size()) {
      throw Exception::IndexOverflow(CALYX_HERE, i, chromatograms.size());
    }
    return chromatograms[i];
  }

  /// Removes spectra and chromatograms; with `clear_meta_data`, also resets
  /// settings, identifier and caches.
  void clear(bool clear_meta_data)
  {
    spectra.clear();
    chromatograms.clear();
    if (!clear_meta_data) return;
    resetRanges();
    ms_levels.clear();
    total_size = 0;
    ExperimentalSettings::operator=(ExperimentalSettings());
    clearId(true);
  }

  // --- cached ranges ---------------------------------------------------

  /// Recomputes the ranges, MS levels and point count over every spectrum
  /// and chromatogram; the same as `updateRanges(-1)`.
  void updateRanges() override { updateRanges(-1); }

  /// Recomputes the ranges, MS levels and point count.
  ///
  /// With a negative `ms_level` every spectrum counts, otherwise only those
  /// of that MS level. With `ms_level` 1, MS/MS spectra add their retention
  /// time and their first precursor's m/z to the position range. Every
  /// chromatogram except total ion current (1) and emission (8) traces adds
  /// its product m/z and its points. Counted spectra and chromatograms with
  /// points have their own ranges recomputed.
  void updateRanges(Int ms_level)
  {
    ms_levels.clear();
    resetRanges();
    total_size = 0;
    if (spectra.empty() && chromatograms.empty()) return;

    for (SpectrumType& s : spectra) {
      if (ms_level < 0 || s.getMsLevel() == static_cast<UInt>(ms_level)) {
        if (std::find(ms_levels.begin(), ms_levels.end(), s.getMsLevel()) == ms_levels.end()) {
          ms_levels.push_back(s.getMsLevel());
        }
        total_size += s.size();
        extend_(pos_range, RT, s.getRetentionTime(), s.getRetentionTime());
        if (s.empty()) continue;
        s.updateRanges();
        extend_(pos_range, MZ, s.getPositionRange().getMinCoordinate(0),
                s.getPositionRange().getMaxCoordinate(0));
        extend_(int_range, 0, s.getIntensityRange().getMinCoordinate(0),
                s.getIntensityRange().getMaxCoordinate(0));
      }
      if (ms_level == 1 && s.getMsLevel() == 2 && !s.getPrecursors().empty()) {
        extend_(pos_range, RT, s.getRetentionTime(), s.getRetentionTime());
        const double mz = s.getPrecursors()[0].getMZ();
        extend_(pos_range, MZ, mz, mz);
      }
    }
    std::sort(ms_levels.begin(), ms_levels.end());

    for (ChromatogramType& c : chromatograms) {
      const int type = c.getChromatogramType();
      if (type == ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM ||
          type == ChromatogramSettings::EMISSION_CHROMATOGRAM) {
        continue;
      }
      const double product_mz = c.getProduct().getMZ();
      extend_(pos_range, MZ, product_mz, product_mz);
      if (c.empty()) continue;
      total_size += c.size();
      c.updateRanges();
      extend_(pos_range, RT, c.getPositionRange().getMinCoordinate(0),
              c.getPositionRange().getMaxCoordinate(0));
      extend_(int_range, 0, c.getIntensityRange().getMinCoordinate(0),
              c.getIntensityRange().getMaxCoordinate(0));
    }
  }

  /// The distinct MS levels of the spectra counted by the last range update, ascending.
  const std::vector<UInt>& getMSLevels() const { return ms_levels; }
  /// The number of peaks and chromatogram points counted by the last range update.
  UInt64 getSize() const { return total_size; }

  /// Bounds as of the last range update (retention time in s, m/z in Th).
  double getMinRT() const { return pos_range.getMinCoordinate(RT); }
  double getMaxRT() const { return pos_range.getMaxCoordinate(RT); }
  double getMinMZ() const { return pos_range.getMinCoordinate(MZ); }
  double getMaxMZ() const { return pos_range.getMaxCoordinate(MZ); }
  double getMinIntensity() const { return int_range.getMinCoordinate(0); }
  double getMaxIntensity() const { return int_range.getMaxCoordinate(0); }

  /// Clears the identifiers of all spectra (chromatograms are left alone).
  void clearChildIds_() override
  {
    for (SpectrumType& s : spectra) s.clearId(true);
  }

  /// Equal spectra, chromatograms, settings and identifier; the caches are
  /// not compared.
  bool operator==(const MSExperiment& other) const
  {
    return ExperimentalSettings::operator==(other) && PersistentObject::operator==(other) &&
           chromatograms == other.chromatograms && spectra == other.spectra;
  }

protected:
  std::vector<UInt> ms_levels;
  UInt64 total_size = 0;
  std::vector<ChromatogramType> chromatograms;
  std::vector<SpectrumType> spectra;

private:
  /// Lowers dimension d of `range` to `lo` and raises it to `hi`, each only
  /// when strictly beyond the current bound (so a NaN changes nothing).
  template <typename Range>
  static void extend_(Range& range, UInt d, double lo, double hi)
  {
    if (lo < range.getMinCoordinate(d)) range.setMinCoordinate(d, lo);
    if (hi > range.getMaxCoordinate(d)) range.setMaxCoordinate(d, hi);
  }
};

} // namespace Calyx
