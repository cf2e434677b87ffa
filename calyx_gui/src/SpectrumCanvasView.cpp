// The spectrum canvas's visible m/z range: the full view, zooming and the
// zoom history.

#include "SpectrumCanvasPrivate.h"

#include <algorithm>
#include <cmath>

namespace Calyx {

QRect SpectrumCanvas::Private::plotRect(const QSize& size) const
{
  return QRect(margin_left, margin_top, std::max(10, size.width() - margin_left - margin_right),
               std::max(10, size.height() - margin_top - margin_bottom));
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
    if (std::isfinite(layer.precursor_mz)) {
      lo = std::min(lo, layer.precursor_mz);
      hi = std::max(hi, layer.precursor_mz);
    }
  }
  if (!(lo <= hi)) return {0.0, 1000.0};
  if (hi - lo < 1.0) return {(lo + hi) / 2 - 5.0, (lo + hi) / 2 + 5.0};
  const double pad = (hi - lo) * 0.05;
  return {lo - pad, hi + pad};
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

void SpectrumCanvas::Private::zoomAround(double mz, double factor, bool remember)
{
  if (!(factor > 0.0) || !std::isfinite(mz)) return;
  const auto [full_min, full_max] = fullRange();
  double lo = mz - (mz - view_min) * factor;
  double hi = mz + (view_max - mz) * factor;
  if (hi - lo >= full_max - full_min) {
    lo = full_min;
    hi = full_max;
  }
  setView(lo, hi, remember);
}

} // namespace Calyx
