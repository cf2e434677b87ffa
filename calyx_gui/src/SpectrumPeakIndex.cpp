/*
 * Keeps peaks as two parallel arrays sorted by m/z and answers range queries on them. assign() in
 * the header calls clear_, appends the finite peaks and ends with finish_, which sorts if needed
 * and builds the max pyramid and the block starts; the queries rely on that having run. Level 0 of
 * the pyramid is the intensity array itself, and a node at level k covers up to 2^k peaks. The
 * queries work on half-open index ranges and change no member.
 */
#include "SpectrumPeakIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace Calyx::Internal {

// Reserves room for all incoming peaks, so appending does not reallocate. mz_blocks_ is left alone
// here because finish_ refills it.
void SpectrumPeakIndex::clear_(std::size_t capacity)
{
  mz_.clear();
  intensity_.clear();
  levels_.clear();
  dropped_ = 0;
  max_intensity_ = 0.0F;
  mz_.reserve(capacity);
  intensity_.reserve(capacity);
}

void SpectrumPeakIndex::finish_(bool sorted)
{
  if (!sorted) {
    std::vector<std::size_t> order(mz_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices rather than values so that both arrays get the same order; peaks of equal m/z
    // keep their input order.
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return mz_[a] < mz_[b]; });
    std::vector<double> sorted_mz(mz_.size());
    std::vector<float> sorted_intensity(mz_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      sorted_mz[i] = mz_[order[i]];
      sorted_intensity[i] = intensity_[order[i]];
    }
    mz_.swap(sorted_mz);
    intensity_.swap(sorted_intensity);
  }
  // Max pyramid, one pass per level (the levels together hold about n values).
  std::size_t size = intensity_.size();
  const float* below = intensity_.data();
  while (size > 1) {
    // Rounds up so that an odd last value gets a node of its own: 3, 9, 4, 1, 7 becomes 9, 4, 7,
    // then 9, 7, then 9.
    std::vector<float> level((size + 1) / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) level[i / 2] = std::max(below[i], below[i + 1]);
    if (size % 2 == 1) level.back() = below[size - 1];
    levels_.push_back(std::move(level));
    below = levels_.back().data();
    size = levels_.back().size();
  }
  mz_blocks_.clear();
  for (std::size_t i = 0; i < mz_.size(); i += block_) mz_blocks_.push_back(mz_[i]);
  // Must follow the pyramid, which rangeMax reads for long ranges. The floor of 0 means that
  // purely negative intensities report 0.
  if (!intensity_.empty()) max_intensity_ = std::max(0.0F, rangeMax(0, intensity_.size()));
}

std::size_t SpectrumPeakIndex::lowerBound(double mz) const
{
  return static_cast<std::size_t>(std::lower_bound(mz_.begin(), mz_.end(), mz) - mz_.begin());
}

std::size_t SpectrumPeakIndex::upperBound(double mz) const
{
  return static_cast<std::size_t>(std::upper_bound(mz_.begin(), mz_.end(), mz) - mz_.begin());
}

// An empty range gives minus infinity, which rangeMax relies on when an end falls exactly on a
// block boundary.
float SpectrumPeakIndex::scanMax_(std::size_t first, std::size_t last) const
{
  float best = -std::numeric_limits<float>::infinity();
  for (std::size_t i = first; i < last; ++i) best = std::max(best, intensity_[i]);
  return best;
}

float SpectrumPeakIndex::levelMax_(std::size_t k, std::size_t first, std::size_t last,
                                   float best) const
{
  while (first < last) {
    const float* level = level_(k);
    // An odd first is a right child, whose parent would also cover a peak before the range, so it
    // is taken here; an odd last is handled likewise at the other end. From 3 to 8 this takes node
    // 3, then, two levels up, the node covering 4 to 7.
    if (first & 1U) best = std::max(best, level[first++]);
    if (last & 1U) best = std::max(best, level[--last]);
    first >>= 1U;
    last >>= 1U;
    ++k;
  }
  return best;
}

float SpectrumPeakIndex::rangeMax(std::size_t first, std::size_t last) const
{
  if (last - first <= 2 * block_) return scanMax_(first, last);
  // Partial blocks at both ends by a scan (their memory is shared with the
  // neighbouring ranges), whole blocks through the pyramid.
  const std::size_t a = (first + block_ - 1) / block_ * block_;
  // For 100 to 400, a is 128 and b is 384: the scans cover 100 to 127 and 384 to 399, the pyramid
  // nodes 2 to 5 of level 6. More than 128 peaks always leave at least one whole block between a
  // and b.
  const std::size_t b = last / block_ * block_;
  const float ends = std::max(scanMax_(first, a), scanMax_(b, last));
  return levelMax_(block_shift_, a >> block_shift_, b >> block_shift_, ends);
}

std::size_t SpectrumPeakIndex::argMax(std::size_t first, std::size_t last) const
{
  // Find the highest node covering part of the range, then descend to the leaf.
  std::size_t best_level = 0;
  std::size_t best_index = first;
  float best = intensity_[first];
  std::size_t k = 0;
  auto consider = [&](std::size_t index) {
    const float value = level_(k)[index];
    // On a tie the node considered earlier stays, so the result need not be the leftmost of equal
    // peaks.
    if (value > best) {
      best = value;
      best_level = k;
      best_index = index;
    }
  };
  while (first < last) {
    if (first & 1U) consider(first++);
    if (last & 1U) consider(--last);
    first >>= 1U;
    last >>= 1U;
    ++k;
  }
  while (best_level > 0) {
    --best_level;
    const std::size_t left = best_index * 2;
    const float* level = level_(best_level);
    // The last node of a level may have no right child. Otherwise the larger child holds the
    // node's maximum, and the left one is taken when both are equal.
    const bool right_holds = left + 1 < levelSize_(best_level) && level[left + 1] > level[left];
    best_index = right_holds ? left + 1 : left;
  }
  return best_index;
}

void SpectrumPeakIndex::columnMaxima(double min_mz, double max_mz, int width,
                                     std::vector<std::size_t>& bounds, std::vector<float>& max,
                                     float empty) const
{
  const auto columns = static_cast<std::size_t>(std::max(0, width));
  bounds.assign(columns + 1, 0);
  max.assign(columns, empty);
  const std::size_t first = lowerBound(min_mz);
  const std::size_t last = upperBound(max_mz);
  bounds.front() = first;
  bounds.back() = last;
  if (columns == 0) return;
  const double span = max_mz - min_mz;
  auto boundary = [&](std::size_t c) {
    return min_mz + span * static_cast<double>(c) / static_cast<double>(columns);
  };
  // First the block of every column boundary, from the small array of block
  // starts; then the exact index inside the block, with the blocks of a few
  // columns ahead already on their way from memory.
  std::vector<std::size_t> block(columns + 1, first / block_);
  const std::size_t blocks = mz_blocks_.size();
  for (std::size_t c = 1; c < columns; ++c) {
    const double mz = boundary(c);
    std::size_t b = block[c - 1];
    std::size_t step = 1;
    // Boundaries rise from column to column, so the search starts at the previous block and
    // doubles its stride, then halves it to settle. From block 10 to 15 it goes to 11 and 13,
    // fails at 17, then reaches 15 and fails at 16.
    while (b + step < blocks && mz_blocks_[b + step] < mz) {
      b += step;
      step *= 2;
    }
    while (step > 1) {
      step /= 2;
      if (b + step < blocks && mz_blocks_[b + step] < mz) b += step;
    }
    block[c] = b; // mz_blocks_[b] < mz <= mz_blocks_[b + 1], or b is the first block
  }
  constexpr std::size_t ahead = 8;
  auto prefetchBlock = [&](std::size_t c) {
    const std::size_t start = block[c] * block_;
    for (std::size_t i = start; i < std::min(mz_.size(), start + block_ + 1); i += 8)
      __builtin_prefetch(&mz_[i]);
  };
  for (std::size_t c = 1; c < std::min(columns, ahead); ++c) prefetchBlock(c);
  for (std::size_t c = 1; c < columns; ++c) {
    if (c + ahead < columns) prefetchBlock(c + ahead);
    const std::size_t from = bounds[c - 1];
    const std::size_t start = std::max(from, block[c] * block_);
    const std::size_t end = std::max(start, std::min(last, block[c] * block_ + block_ + 1));
    // A peak exactly on a boundary belongs to the column on its right. Starting no earlier than
    // the previous bound keeps the bounds in rising order.
    bounds[c] = static_cast<std::size_t>(
        std::lower_bound(mz_.begin() + static_cast<std::ptrdiff_t>(start),
                         mz_.begin() + static_cast<std::ptrdiff_t>(end), boundary(c)) -
        mz_.begin());
  }
  // The maxima: the partial blocks at a column's ends are scanned, so their
  // intensities are fetched ahead as well.
  auto prefetchEnds = [&](std::size_t c) {
    const std::size_t b = bounds[c];
    const std::size_t from = b / block_ * block_;
    for (std::size_t i = from; i < std::min(intensity_.size(), from + 2 * block_); i += 16)
      __builtin_prefetch(&intensity_[i]);
  };
  for (std::size_t c = 0; c < std::min(columns + 1, ahead); ++c) prefetchEnds(c);
  for (std::size_t c = 0; c < columns; ++c) {
    if (c + ahead <= columns) prefetchEnds(c + ahead);
    const std::size_t b = bounds[c];
    const std::size_t e = bounds[c + 1];
    if (b >= e) continue;
    max[c] = e - b <= 16 ? scanMax_(b, e) : rangeMax(b, e);
  }
}

std::size_t SpectrumPeakIndex::nearest(double mz) const
{
  const std::size_t i = lowerBound(mz);
  if (i == 0) return 0;
  if (i == mz_.size()) return mz_.size() - 1;
  // A peak at equal distance on both sides resolves to the lower m/z.
  return (mz - mz_[i - 1]) <= (mz_[i] - mz) ? i - 1 : i;
}

} // namespace Calyx::Internal
