#pragma once
// Peaks of one layer, sorted by m/z, with a max pyramid over the intensities
// so that the highest peak of any index range is found in O(log n).

#include <cmath>
#include <cstddef>
#include <vector>

namespace Calyx::Internal {

class SpectrumPeakIndex
{
public:
  /// Takes the peaks (any order; anything with `getMZ()` and
  /// `getIntensity()`); peaks whose m/z or intensity is not finite are left
  /// out and counted in `getDroppedCount()`. One pass over the peaks, a sort
  /// only when they are not sorted yet, and one pass to build the pyramid.
  template <typename Peaks>
  void assign(const Peaks& peaks)
  {
    clear_(peaks.size());
    bool sorted = true;
    for (const auto& peak : peaks) {
      const double mz = peak.getMZ();
      const float intensity = peak.getIntensity();
      if (!std::isfinite(mz) || !std::isfinite(intensity)) {
        ++dropped_;
        continue;
      }
      if (!mz_.empty() && mz < mz_.back()) sorted = false;
      mz_.push_back(mz);
      intensity_.push_back(intensity);
    }
    finish_(sorted);
  }

  std::size_t size() const { return mz_.size(); }
  bool empty() const { return mz_.empty(); }
  const std::vector<double>& mz() const { return mz_; }
  const std::vector<float>& intensity() const { return intensity_; }
  std::size_t getDroppedCount() const { return dropped_; }
  /// Highest intensity of all peaks (0 without peaks).
  float getMaxIntensity() const { return max_intensity_; }

  /// First index with m/z >= mz, and first with m/z > mz.
  std::size_t lowerBound(double mz) const;
  std::size_t upperBound(double mz) const;
  /// Index of the highest peak in [first, last); first < last.
  std::size_t argMax(std::size_t first, std::size_t last) const;
  /// Highest intensity in [first, last); first < last.
  float rangeMax(std::size_t first, std::size_t last) const;
  /// Cuts [min_mz, max_mz] into `width` equal columns: `bounds` (width + 1
  /// entries) gets the first peak index of every column and, last, the end
  /// of the range; `max` (width entries) the highest intensity of each
  /// column, or `empty` for a column without peaks. Reads the peaks of a
  /// few columns ahead early, so that a large spectrum costs few memory
  /// waits per column.
  void columnMaxima(double min_mz, double max_mz, int width, std::vector<std::size_t>& bounds,
                    std::vector<float>& max, float empty) const;
  /// Index of the peak nearest to mz (by m/z); the index must not be empty.
  std::size_t nearest(double mz) const;

private:
  void clear_(std::size_t capacity);
  void finish_(bool sorted);

  // Every block_-th m/z, so that searches touch a small array first.
  static constexpr std::size_t block_shift_ = 6;
  static constexpr std::size_t block_ = std::size_t{1} << block_shift_;

  float scanMax_(std::size_t first, std::size_t last) const;
  float levelMax_(std::size_t level, std::size_t first, std::size_t last, float best) const;

  std::vector<double> mz_;
  std::vector<double> mz_blocks_; // mz_[k * block_]
  std::vector<float> intensity_;
  // levels_[k] holds the maxima of blocks of 2^(k+1) peaks.
  std::vector<std::vector<float>> levels_;
  std::size_t dropped_ = 0;
  float max_intensity_ = 0.0F;

  const float* level_(std::size_t k) const
  {
    return k == 0 ? intensity_.data() : levels_[k - 1].data();
  }
  std::size_t levelSize_(std::size_t k) const
  {
    return k == 0 ? intensity_.size() : levels_[k - 1].size();
  }
};

} // namespace Calyx::Internal
