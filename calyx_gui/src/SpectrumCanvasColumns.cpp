// Per-pixel-column maxima of the canvas's layers and the intensity scale.

#include "SpectrumCanvasPrivate.h"

#include <algorithm>
#include <cmath>

namespace Calyx {

// Returns the layer's highest intensity per pixel column, recomputed only when the view or the
// width has changed. New peak data does not show in that test, so whoever replaces a layer's peaks
// must reset its envelope.
const Internal::ColumnEnvelope& SpectrumCanvas::Private::envelope(std::size_t layer_index,
                                                                  int width)
{
  Internal::ColumnEnvelope& env = envelopes[layer_index];
  if (env.valid && env.width == width && env.min_mz == view_min && env.max_mz == view_max)
    return env;
  env.min_mz = view_min;
  env.max_mz = view_max;
  env.width = width;
  env.valid = true;
  layers[layer_index].peaks.columnMaxima(view_min, view_max, width, env.bounds, env.max,
                                         Internal::ColumnEnvelope::no_peak);
  return env;
}

// Maps an intensity to the axis scale. Relative turns 50 into 25 when the layer's maximum is 200;
// Log turns 999 into 3 with a unit of 1, and negative values into 0.
double SpectrumCanvas::Private::transform(const Internal::SpectrumLayer& layer,
                                          double intensity) const
{
  switch (settings.intensity_mode) {
  case IntensityMode::Relative:
    return layer.peaks.getMaxIntensity() > 0 ? 100.0 * intensity / layer.peaks.getMaxIntensity()
                                             : 0.0;
  case IntensityMode::Log: return std::log10(1.0 + std::max(0.0, intensity) / logUnit());
  case IntensityMode::Absolute: break;
  }
  return intensity;
}

// Shared by all layers so that they stay comparable. Small data needs a smaller unit, or the added
// 1 would flatten it: a highest value of 0.02 gives 10^(-2 - 6).
double SpectrumCanvas::Private::logUnit() const
{
  float highest = 0.0F;
  for (const Internal::SpectrumLayer& layer : layers)
    highest = std::max(highest, layer.peaks.getMaxIntensity());
  if (!(highest > 0.0F) || highest >= 1.0F) return 1.0;
  return std::pow(10.0, std::floor(std::log10(static_cast<double>(highest))) - 6.0);
}

bool SpectrumCanvas::Private::isLower(std::size_t layer) const
{
  // With an annotation the lower half holds the predicted ions instead.
  return settings.mirror && layers.size() > 1 && layer == 1 && !annotation;
}

// Highest scaled value in the upper or lower half. Transforming just the layer's maximum is
// enough, as the scales keep the order of intensities.
double SpectrumCanvas::Private::visibleMax(bool lower, int width)
{
  double best = 0.0;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    if (isLower(l) != lower) continue;
    const Internal::ColumnEnvelope& env = envelope(l, width);
    float m = Internal::ColumnEnvelope::no_peak;
    for (float v : env.max) m = std::max(m, v);
    if (m != Internal::ColumnEnvelope::no_peak) best = std::max(best, transform(layers[l], m));
  }
  if (best > 0.0) return best;
  // An empty half, or one with nothing above zero, still gets a positive maximum to scale by.
  return settings.intensity_mode == IntensityMode::Relative ? 100.0 : 1.0;
}

} // namespace Calyx
