// The spectrum canvas's visible m/z range: the full view, zooming and the
// zoom history.

#include "SpectrumCanvasPrivate.h"

#include <algorithm>
#include <cmath>

namespace Calyx {

QRect SpectrumCanvas::Private::plotRect(const QSize& size) const
{
  const int top = margin_top + (annotation ? sequence_height : 0);
  const int bottom = margin_bottom + (annotation ? strip_height : 0);
  return QRect(margin_left, top, std::max(10, size.width() - margin_left - margin_right),
               std::max(10, size.height() - top - bottom));
}

std::pair<double, double> SpectrumCanvas::Private::fullRange() const
{
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const Internal::SpectrumLayer& layer : layers) {
    if (layer.full_min_mz <= layer.full_max_mz) {
      lo = std::min(lo, layer.full_min_mz);
      hi = std::max(hi, layer.full_max_mz);
    }
    // A precursor m/z at or below 0 (a negative charge read as positive)
    // is no place on the axis.
    if (std::isfinite(layer.precursor_mz) && layer.precursor_mz > 0.0) {
      lo = std::min(lo, layer.precursor_mz);
      hi = std::max(hi, layer.precursor_mz);
    }
  }
  if (!(lo <= hi)) return {0.0, 1000.0};
  double full_min = lo - (hi - lo) * 0.05;
  double full_max = hi + (hi - lo) * 0.05;
  if (hi - lo < 1.0) {
    full_min = (lo + hi) / 2 - 5.0;
    full_max = (lo + hi) / 2 + 5.0;
  }
  // The margin of data at positive m/z does not reach below 0.
  if (lo >= 0.0 && full_min < 0.0) {
    if (hi - lo < 1.0) full_max -= full_min; // keeps the 10 Th around a single m/z
    full_min = 0.0;
  }
  return {full_min, full_max};
}

void SpectrumCanvas::Private::setView(double min_mz, double max_mz, bool remember)
{
  if (min_mz > max_mz) std::swap(min_mz, max_mz);
  if (!std::isfinite(min_mz) || !std::isfinite(max_mz) || max_mz - min_mz < 1e-6) return;
  if (min_mz == view_min && max_mz == view_max) return;
  if (remember) history.emplace_back(view_min, view_max);
  view_min = min_mz;
  view_max = max_mz;
  hovered.reset(); // the read-out follows the cursor's next move
  Q_EMIT q->visibleRangeChanged(view_min, view_max);
  q->update();
}

std::pair<double, double> SpectrumCanvas::Private::clampedToData(double min_mz, double max_mz) const
{
  const auto [full_min, full_max] = fullRange();
  if (max_mz - min_mz >= full_max - full_min) return {full_min, full_max};
  if (min_mz < full_min) return {full_min, full_min + (max_mz - min_mz)};
  if (max_mz > full_max) return {full_max - (max_mz - min_mz), full_max};
  return {min_mz, max_mz};
}

void SpectrumCanvas::Private::zoomAround(double mz, double factor, bool remember)
{
  if (!(factor > 0.0) || !std::isfinite(mz)) return;
  const auto [lo, hi] = clampedToData(mz - (mz - view_min) * factor, mz + (view_max - mz) * factor);
  setView(lo, hi, remember);
}

void SpectrumCanvas::Private::panBy(double shift)
{
  const auto [lo, hi] = clampedToData(view_min + shift, view_max + shift);
  setView(lo, hi, true);
}

} // namespace Calyx
