// Numbers and texts of the spectrum canvas: tick labels, peak labels, the
// status line, the read-out and the ruler.

#include "SpectrumCanvasPrivate.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace Calyx {

namespace Internal {

// Turns numbers and canvas state into the text the user reads. The free functions format single
// numbers, with a precision that follows the tick step, the view width or the value itself. The
// Private methods read the layers, the hovered peak and the ruler ends and build longer texts from
// such numbers. tickText suits steps like those of niceStep, because the step decides how many
// digits it prints.
double niceStep(double range, int target)
{
  const double raw = range / std::max(1, target);
  // Scales the raw step to between 1 and 10. A range of 730 with target 8 gives raw 91.25,
  // magnitude 10 and r 9.125, so the step becomes 100. The range must be above 0 for the
  // logarithm.
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double r = raw / magnitude;
  const double f = r < 1.5 ? 1.0 : r < 3.0 ? 2.0 : r < 7.0 ? 5.0 : 10.0;
  return f * magnitude;
}

namespace {

/// Decimals that tell ticks `step` apart.
int decimalsFor(double step)
{
  // Step 0.5 has logarithm -0.3, floored to -1, so one decimal; step 20 would give -1 and is
  // clamped to 0. The 1e-9 keeps a power of ten whose logarithm lands slightly low from gaining a
  // decimal.
  return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 8);
}

} // namespace

QString tickText(double value, double step, int max_chars)
{
  // A value that rounding left just off zero counts as zero, which also keeps 0 out of the
  // logarithm below.
  if (std::abs(value) < step * 1e-6) return QStringLiteral("0"); // no "-0"
  if (step >= 1e-4) {
    QString fixed = QString::number(value, 'f', decimalsFor(step));
    if (fixed.size() <= max_chars) return fixed;
  }
  // "1.5e30": as many digits as tell the ticks apart, no "+" and no
  // leading zeros in the exponent.
  const int exponent = static_cast<int>(std::floor(std::log10(std::abs(value))));
  // Value 1235000 with step 1000 has exponents 6 and 3, so 4 digits: "1.235e+06", later shortened
  // to "1.235e6". A value smaller than the step still gets one digit.
  const int digits =
      std::clamp(exponent - static_cast<int>(std::floor(std::log10(step) + 1e-9)) + 1, 1, 17);
  const QString text = QString::number(value, 'e', digits - 1);
  const qsizetype e = text.indexOf(QLatin1Char('e'));
  QString mantissa = text.left(e);
  if (mantissa.contains(QLatin1Char('.'))) {
    while (mantissa.endsWith(QLatin1Char('0'))) mantissa.chop(1);
    if (mantissa.endsWith(QLatin1Char('.'))) mantissa.chop(1);
  }
  return mantissa + QLatin1Char('e') + QString::number(text.mid(e + 1).toInt());
}

QString intensityText(double value)
{
  if (std::abs(value) >= 1e6) return QString::number(value, 'e', 2);
  return QString::number(value, 'g', 6);
}

QString peakLabelText(double mz, double view_width)
{
  const int decimals = view_width > 100.0 ? 2 : view_width > 10.0 ? 3 : 4;
  return QString::number(mz, 'f', decimals);
}

QString precursorText(double mz, int charge)
{
  QString text = QStringLiteral("precursor m/z %1").arg(QString::number(mz, 'f', 4));
  if (charge > 0) text += QStringLiteral(" (%1+)").arg(charge);
  if (charge < 0) text += QStringLiteral(" (%1−)").arg(-charge);
  return text;
}

namespace {

/// Shortest text that reads back as `value`: plain digits for ordinary
/// magnitudes, an exponent only for very large or very small ones.
template <typename Float>
QString roundTripText(Float value)
{
  const Float magnitude = std::abs(value);
  // Zero needs its own test because it fails the lower limit. NaN and infinity fail both tests and
  // take the general format.
  const bool ordinary = value == 0 || (magnitude >= Float(1e-5) && magnitude < Float(1e15));
  std::array<char, 512> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                    ordinary ? std::chars_format::fixed : std::chars_format::general);
  if (error != std::errc()) return QString::number(static_cast<double>(value), 'g', 17);
  return QString::fromLatin1(buffer.data(), static_cast<qsizetype>(end - buffer.data()));
}

} // namespace

QString exactNumberText(double value)
{
  return roundTripText(value);
}

// Kept apart from the double overload because the shortest text depends on the type: 0.1F gives
// "0.1" here, but "0.10000000149011612" once widened to double.
QString exactNumberText(float value)
{
  return roundTripText(value);
}

} // namespace Internal

QString SpectrumCanvas::Private::statusText() const
{
  if (layers.empty()) return QStringLiteral("No spectrum loaded");
  QStringList parts;
  for (const Internal::SpectrumLayer& layer : layers) {
    QString text = layer.name + QStringLiteral(": ");
    if (layer.peak_count == 0) {
      text += QStringLiteral("no peaks");
    } else {
      text += layer.peak_count == 1 ? QStringLiteral("1 peak")
                                    : QStringLiteral("%1 peaks").arg(layer.peak_count);
      if (layer.peaks.getDroppedCount() > 0) {
        text += QStringLiteral(", %1 not drawn (m/z or intensity not a number)")
                    .arg(layer.peaks.getDroppedCount());
      }
      if (layer.negative_count > 0) {
        text += QStringLiteral(", %1 of negative intensity (drawn as 0)").arg(layer.negative_count);
      }
      // The index never reports a maximum below 0, so this means no drawn peak rises above 0.
      // Without the empty() test, a layer whose peaks were all dropped would also claim intensity
      // 0.
      if (!layer.peaks.empty() && layer.peaks.getMaxIntensity() <= 0.0F) {
        text += layer.negative_count > 0 ? QStringLiteral(", none above 0")
                                         : QStringLiteral(", all of intensity 0");
      }
    }
    if (std::isfinite(layer.precursor_mz)) {
      text += QStringLiteral(", ") +
              Internal::precursorText(layer.precursor_mz, layer.precursor_charge);
    }
    parts << text;
  }
  return parts.join(QStringLiteral("; "));
}

QString SpectrumCanvas::Private::readOutText() const
{
  if (!hovered) return {};
  const Internal::SpectrumLayer& layer = layers[hovered->layer];
  const double intensity = intensityOf(*hovered);
  QString text =
      QStringLiteral("m/z %1   intensity %2")
          .arg(QString::number(mzOf(*hovered), 'f', 4), Internal::intensityText(intensity));
  if (settings.intensity_mode == IntensityMode::Relative) {
    text += QStringLiteral(" (%1 %)").arg(QString::number(transform(layer, intensity), 'f', 1));
  }
  if (layers.size() > 1) text += QStringLiteral("   ") + layer.name;
  return text;
}

QString SpectrumCanvas::Private::rulerText() const
{
  if (!ruler_start) return {};
  // A fixed ruler end wins; until there is one, the ruler follows the hovered peak.
  const std::optional<Internal::PeakRef> end = ruler_end ? ruler_end : hovered;
  if (!end || *end == *ruler_start) return {};
  const double delta = std::abs(mzOf(*end) - mzOf(*ruler_start));
  QString text = QStringLiteral("Δm/z %1").arg(QString::number(delta, 'f', 4));
  // Singly charged fragments differ by a residue mass; doubly charged ones
  // by half of it (within twice the tolerance, as m/z errors double too).
  QStringList names;
  const QString single = Internal::matchResidues(delta, settings.ruler_tolerance);
  if (!single.isEmpty()) names << single;
  // A delta of 28.5107 doubles to 57.0214, the residue mass of glycine, and so can be named as a
  // 2+ match.
  const QString twice = Internal::matchResidues(2.0 * delta, 2.0 * settings.ruler_tolerance);
  if (!twice.isEmpty()) names << twice + QStringLiteral(" at 2+");
  if (!names.isEmpty()) text += QStringLiteral(" = ") + names.join(QStringLiteral(" or "));
  return text;
}

} // namespace Calyx
