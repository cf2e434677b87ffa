#include "SpectrumCanvasPrivate.h"

#include <calyx/Exception.h>
#include <calyx/File.h>
#include <calyx/MSExperiment.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Calyx {

namespace {

constexpr float no_peak = -std::numeric_limits<float>::infinity();

/// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `target` parts.
double niceStep(double range, int target)
{
  const double raw = range / std::max(1, target);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double r = raw / magnitude;
  const double f = r < 1.5 ? 1.0 : r < 3.0 ? 2.0 : r < 7.0 ? 5.0 : 10.0;
  return f * magnitude;
}

int decimalsFor(double step)
{
  return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 8);
}

QString formatTick(double value, int decimals)
{
  if (std::abs(value) < 1e-12) value = 0.0; // no "-0"
  return QString::number(value, 'f', decimals);
}

/// Intensity text: plain up to 999999, else with an exponent.
QString formatIntensity(double value)
{
  if (std::abs(value) >= 1e6) return QString::number(value, 'e', 2);
  return QString::number(value, 'g', 6);
}

QString labelText(double mz, double view_width)
{
  const int decimals = view_width > 100.0 ? 2 : view_width > 10.0 ? 3 : 4;
  return QString::number(mz, 'f', decimals);
}

} // namespace

// ---------------------------------------------------------------------------
// Private: geometry and view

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

double SpectrumCanvas::Private::columnToMz(const QRect& plot, double x) const
{
  return view_min + (x - plot.left()) * (view_max - view_min) / plot.width();
}

int SpectrumCanvas::Private::mzToColumn(const QRect& plot, double mz) const
{
  const double c = std::floor((mz - view_min) / (view_max - view_min) * plot.width());
  return static_cast<int>(std::clamp(c, -1.0, static_cast<double>(plot.width())));
}

// ---------------------------------------------------------------------------
// Private: envelopes and scaling

const Internal::ColumnEnvelope& SpectrumCanvas::Private::envelope(std::size_t layer_index,
                                                                  int width)
{
  Internal::ColumnEnvelope& env = envelopes[layer_index];
  if (env.valid && env.width == width && env.min_mz == view_min && env.max_mz == view_max)
    return env;
  const Internal::SpectrumPeakIndex& peaks = layers[layer_index].peaks;
  env.min_mz = view_min;
  env.max_mz = view_max;
  env.width = width;
  env.valid = true;
  env.max.assign(static_cast<std::size_t>(width), no_peak);
  env.bounds.assign(static_cast<std::size_t>(width) + 1, 0);
  const std::size_t first = peaks.lowerBound(view_min);
  const std::size_t last = peaks.upperBound(view_max);
  env.bounds.front() = first;
  env.bounds.back() = last;
  const double span = view_max - view_min;
  for (int c = 1; c < width; ++c) {
    const double boundary = view_min + span * c / width;
    env.bounds[static_cast<std::size_t>(c)] =
        peaks.gallop(env.bounds[static_cast<std::size_t>(c) - 1], last, boundary);
  }
  const std::vector<float>& intensity = peaks.intensity();
  for (std::size_t c = 0; c < static_cast<std::size_t>(width); ++c) {
    const std::size_t b = env.bounds[c];
    const std::size_t e = env.bounds[c + 1];
    if (b >= e) continue;
    if (e - b <= 16) {
      float m = intensity[b];
      for (std::size_t i = b + 1; i < e; ++i) m = std::max(m, intensity[i]);
      env.max[c] = m;
    } else {
      env.max[c] = peaks.rangeMax(b, e);
    }
  }
  return env;
}

double SpectrumCanvas::Private::transform(const Internal::SpectrumLayer& layer,
                                          double intensity) const
{
  switch (settings.intensity_mode) {
  case IntensityMode::Relative:
    return layer.peaks.getMaxIntensity() > 0 ? 100.0 * intensity / layer.peaks.getMaxIntensity()
                                             : 0.0;
  case IntensityMode::Log: return std::log10(1.0 + std::max(0.0, intensity));
  case IntensityMode::Absolute: break;
  }
  return intensity;
}

double SpectrumCanvas::Private::visibleMax(bool lower, int width)
{
  double best = 0.0;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    if (isLower(l) != lower) continue;
    const Internal::ColumnEnvelope& env = envelope(l, width);
    float m = no_peak;
    for (float v : env.max) m = std::max(m, v);
    if (m != no_peak) best = std::max(best, transform(layers[l], m));
  }
  if (best > 0.0) return best;
  return settings.intensity_mode == IntensityMode::Relative ? 100.0 : 1.0;
}

// ---------------------------------------------------------------------------
// Private: painting

namespace {

/// Where the sticks of one half of the plot stand.
struct Half
{
  int base = 0;      // row of the base line
  int height = 0;    // rows available for the highest stick
  bool down = false; // sticks grow downwards
  double max = 1.0;  // value that fills the height

  int stickHeight(double value) const
  {
    if (!(value > 0.0)) return 0;
    return static_cast<int>(std::lround(std::min(1.0, value / max) * height));
  }
  int tip(double value) const
  {
    return down ? base + stickHeight(value) : base - stickHeight(value);
  }
};

/// Lays out the halves of `plot`: the whole plot in `upper`, or, mirrored,
/// the upper half and the lower one (sticks downwards). `max_of(lower_half)`
/// gives the value that fills a half's height.
template <typename MaxOf>
void splitHalves(const QRect& plot, bool mirror, Half& upper, Half& lower, MaxOf max_of)
{
  if (mirror) {
    upper.height = plot.height() / 2;
    upper.base = plot.top() + upper.height;
    lower.base = upper.base;
    lower.height = plot.bottom() - lower.base;
    lower.down = true;
    lower.max = max_of(true);
  } else {
    upper.height = plot.height();
    upper.base = plot.bottom() + 1;
  }
  upper.max = max_of(false);
}

struct PlacedLabel
{
  QRect rect;
  QString text;
  double mz;
};

} // namespace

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
      if (!layer.peaks.empty() && layer.peaks.getMaxIntensity() <= 0.0F) {
        text += QStringLiteral(", all of intensity 0");
      }
    }
    if (std::isfinite(layer.precursor_mz)) {
      text += QStringLiteral(", precursor m/z %1").arg(QString::number(layer.precursor_mz, 'f', 4));
      if (layer.precursor_charge != 0) text += QStringLiteral(" (%1+)").arg(layer.precursor_charge);
    }
    parts << text;
  }
  return parts.join(QStringLiteral("; "));
}

QString SpectrumCanvas::Private::readOutText() const
{
  if (!hovered) return {};
  const Internal::SpectrumLayer& layer = layers[hovered->layer];
  const double mz = layer.peaks.mz()[hovered->index];
  const double intensity = layer.peaks.intensity()[hovered->index];
  QString text = QStringLiteral("m/z %1   intensity %2")
                     .arg(QString::number(mz, 'f', 4), formatIntensity(intensity));
  if (settings.intensity_mode == IntensityMode::Relative) {
    text += QStringLiteral(" (%1 %)").arg(QString::number(transform(layer, intensity), 'f', 1));
  }
  if (layers.size() > 1) text += QStringLiteral("   ") + layer.name;
  return text;
}

QString SpectrumCanvas::Private::rulerText() const
{
  if (!ruler_start) return {};
  std::optional<Internal::PeakRef> end = ruler_end ? ruler_end : hovered;
  if (!end || *end == *ruler_start) return {};
  const double a = layers[ruler_start->layer].peaks.mz()[ruler_start->index];
  const double b = layers[end->layer].peaks.mz()[end->index];
  const double delta = std::abs(b - a);
  QString text = QStringLiteral("Δm/z %1").arg(QString::number(delta, 'f', 4));
  const QString residues = matchResidues(delta, settings.ruler_tolerance);
  if (!residues.isEmpty()) text += QStringLiteral(" = ") + residues;
  return text;
}

void SpectrumCanvas::Private::paint(QPainter& painter, const QSize& size)
{
  const QRect plot = plotRect(size);
  const int width = plot.width();
  painter.fillRect(QRect(QPoint(0, 0), size), settings.background);
  painter.setFont(q->font());
  const QFontMetrics fm(q->font());
  painter.setRenderHint(QPainter::Antialiasing, false);

  // Halves: the whole plot, or the upper and lower half in mirror mode.
  const bool mirror = settings.mirror && layers.size() > 1;
  Half upper;
  Half lower;
  splitHalves(plot, mirror, upper, lower,
              [this, width](bool lower_half) { return visibleMax(lower_half, width); });
  auto halfOf = [&](std::size_t layer) -> const Half& {
    return mirror && layer == 1 ? lower : upper;
  };

  // Rubber band of a box zoom, behind everything.
  if (dragging) {
    QColor band = settings.highlight;
    band.setAlpha(50);
    const int x0 = std::clamp(std::min(press_pos.x(), drag_pos.x()), plot.left(), plot.right());
    const int x1 = std::clamp(std::max(press_pos.x(), drag_pos.x()), plot.left(), plot.right());
    painter.fillRect(QRect(x0, plot.top(), x1 - x0 + 1, plot.height()), band);
  }

  // Texts already placed; peak labels keep clear of them.
  std::vector<PlacedLabel> placed;

  // Precursors: dashed lines over the whole height, once per pixel column.
  std::vector<int> precursor_columns;
  for (const Internal::SpectrumLayer& layer : layers) {
    if (!std::isfinite(layer.precursor_mz)) continue;
    const int c = mzToColumn(plot, layer.precursor_mz);
    if (c < 0 || c >= width) continue;
    if (std::find(precursor_columns.begin(), precursor_columns.end(), c) != precursor_columns.end())
      continue;
    precursor_columns.push_back(c);
    const int x = plot.left() + c;
    painter.setPen(QPen(settings.precursor, 1, Qt::DashLine));
    painter.drawLine(x, plot.top(), x, plot.bottom());
    QPolygon marker;
    marker << QPoint(x - 5, plot.top()) << QPoint(x + 5, plot.top()) << QPoint(x, plot.top() + 7);
    painter.setPen(Qt::NoPen);
    painter.setBrush(settings.precursor);
    painter.drawPolygon(marker);
    painter.setBrush(Qt::NoBrush);
    QString text = QStringLiteral("precursor %1").arg(QString::number(layer.precursor_mz, 'f', 2));
    if (layer.precursor_charge != 0) text += QStringLiteral(" (%1+)").arg(layer.precursor_charge);
    // The text sits low beside the line, clear of the labels of tall peaks.
    const int text_width = fm.horizontalAdvance(text);
    const int tx = x + 6 + text_width < plot.right() ? x + 6 : x - 6 - text_width;
    const QRect box(tx - 2, plot.bottom() - fm.height() - 3, text_width + 4, fm.height() + 2);
    QColor back = settings.background;
    back.setAlpha(210);
    painter.fillRect(box, back);
    painter.setPen(settings.precursor);
    painter.drawText(tx, box.top() + 1 + fm.ascent(), text);
    placed.push_back({box, text, layer.precursor_mz});
  }

  // Sticks: one line per pixel column up to the column's highest peak.
  bool any_peak = false;
  bool any_positive = false;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Internal::ColumnEnvelope& env = envelope(l, width);
    const Half& half = halfOf(l);
    QList<QLine> lines;
    lines.reserve(width);
    for (int c = 0; c < width; ++c) {
      const float v = env.max[static_cast<std::size_t>(c)];
      if (v == no_peak) continue;
      any_peak = true;
      const int h = half.stickHeight(transform(layers[l], v));
      if (h <= 0) continue;
      any_positive = true;
      const int x = plot.left() + c;
      if (half.down) {
        lines.append(QLine(x, half.base + 1, x, half.base + h));
      } else {
        lines.append(QLine(x, half.base - 1, x, half.base - h));
      }
    }
    // Square caps: both end pixels of each stick are drawn.
    painter.setPen(QPen(layers[l].color, settings.peak_line_width, Qt::SolidLine, Qt::SquareCap));
    painter.drawLines(lines);
  }

  // Highlight of the peak under the cursor.
  if (hovered) {
    const Internal::SpectrumLayer& layer = layers[hovered->layer];
    const double mz = layer.peaks.mz()[hovered->index];
    const int c = mzToColumn(plot, mz);
    if (c >= 0 && c < width) {
      const Half& half = halfOf(hovered->layer);
      const int x = plot.left() + c;
      const int tip = half.tip(transform(layer, layer.peaks.intensity()[hovered->index]));
      painter.setPen(QPen(settings.highlight, std::max(2, settings.peak_line_width), Qt::SolidLine,
                          Qt::SquareCap));
      painter.drawLine(x, half.base + (half.down ? 1 : -1), x, tip);
      painter.setRenderHint(QPainter::Antialiasing, true);
      painter.drawEllipse(QPoint(x, tip), 3, 3);
      painter.setRenderHint(QPainter::Antialiasing, false);
    }
  }

  // Axes.
  painter.setPen(QPen(settings.axis, 1));
  painter.drawLine(plot.left() - 1, plot.top(), plot.left() - 1, plot.bottom() + 1);
  painter.drawLine(plot.left() - 1, upper.base, plot.right(), upper.base);
  if (mirror) painter.drawLine(plot.left() - 1, plot.bottom() + 1, plot.right(), plot.bottom() + 1);

  // m/z ticks at round numbers.
  const double span = view_max - view_min;
  const double x_step = niceStep(span, std::max(2, width / 90));
  const int x_decimals = decimalsFor(x_step);
  const int axis_row = plot.bottom() + 1;
  // Ticks are counted, not summed up: a step below the precision of the
  // m/z values must not loop for ever.
  const double first_tick = std::ceil(view_min / x_step);
  for (int k = 0; k < 200; ++k) {
    const double t = (first_tick + k) * x_step;
    if (t > view_max + x_step * 1e-9) break;
    const int x = plot.left() + static_cast<int>(std::lround((t - view_min) / span * width));
    painter.drawLine(x, axis_row, x, axis_row + 4);
    const QString text = formatTick(t, x_decimals);
    painter.drawText(x - fm.horizontalAdvance(text) / 2, axis_row + 6 + fm.ascent(), text);
  }
  const QString x_title = QStringLiteral("m/z");
  painter.drawText(plot.center().x() - fm.horizontalAdvance(x_title) / 2,
                   axis_row + 8 + fm.height() + fm.ascent(), x_title);

  // Intensity ticks: round numbers, or powers of ten on the log scale.
  auto drawYTicks = [&](const Half& half) {
    const auto rowOf = [&](double value) { return half.tip(value); };
    auto tick = [&](double value, const QString& text) {
      const int y = rowOf(value);
      painter.drawLine(plot.left() - 5, y, plot.left() - 1, y);
      painter.drawText(plot.left() - 8 - fm.horizontalAdvance(text), y + fm.ascent() / 2 - 1, text);
    };
    if (settings.intensity_mode == IntensityMode::Log) {
      tick(0.0, QStringLiteral("0"));
      for (int k = 0; k < 40; ++k) {
        const double value = std::log10(1.0 + std::pow(10.0, k));
        if (value > half.max * 1.0001) break;
        tick(value,
             k < 6 ? QString::number(std::pow(10.0, k), 'f', 0) : QStringLiteral("1e%1").arg(k));
      }
      return;
    }
    const double step = niceStep(half.max, std::max(2, half.height / 45));
    const int decimals = decimalsFor(step);
    for (int k = 0; k < 200; ++k) {
      const double t = k * step;
      if (t > half.max * (1 + 1e-9)) break;
      const QString text = half.max >= 1e6 ? QString::number(t, 'g', 3) : formatTick(t, decimals);
      tick(t, text);
    }
  };
  drawYTicks(upper);
  if (mirror) drawYTicks(lower);
  QString y_title = QStringLiteral("intensity");
  if (settings.intensity_mode == IntensityMode::Relative) y_title = QStringLiteral("intensity (%)");
  if (settings.intensity_mode == IntensityMode::Log)
    y_title = QStringLiteral("intensity (log scale)");
  painter.save();
  painter.translate(fm.height() - 2, plot.center().y() + fm.horizontalAdvance(y_title) / 2.0);
  painter.rotate(-90);
  painter.drawText(0, 0, y_title);
  painter.restore();

  // Peak labels, chosen anew for every view.
  labelled.clear();
  labelled_peaks.clear();
  if (settings.label_count > 0) {
    for (std::size_t l = 0; l < layers.size(); ++l) {
      const Internal::ColumnEnvelope& env = envelope(l, width);
      const Half& half = halfOf(l);
      std::vector<std::pair<int, int>> candidates; // (height, column)
      for (int c = 0; c < width; ++c) {
        const float v = env.max[static_cast<std::size_t>(c)];
        if (v == no_peak) continue;
        const int h = half.stickHeight(transform(layers[l], v));
        if (h > 0) candidates.emplace_back(h, c);
      }
      std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
      int count = 0;
      for (const auto& candidate : candidates) {
        const int h = candidate.first;
        const int c = candidate.second;
        if (count >= settings.label_count) break;
        const int x = plot.left() + c;
        // Where the label of a peak in this column goes, given its text.
        auto rectFor = [&](const QString& text) -> std::optional<QRect> {
          const int text_width = fm.horizontalAdvance(text);
          QRect rect(x - text_width / 2, 0, text_width, fm.height());
          if (half.down) {
            rect.moveTop(half.base + h + 2);
            if (rect.bottom() > plot.bottom()) return std::nullopt;
          } else {
            rect.moveBottom(half.base - h - 2);
            if (rect.top() < fm.height() + 4) return std::nullopt; // keep the top line free
          }
          if (rect.left() < plot.left() - 4 || rect.right() > size.width() - 2) return std::nullopt;
          const QRect padded = rect.adjusted(-3, 0, 3, 0);
          const bool overlaps =
              std::any_of(placed.begin(), placed.end(),
                          [&](const PlacedLabel& p) { return p.rect.intersects(padded); });
          if (overlaps) return std::nullopt;
          return padded;
        };
        // Try the column's own m/z first: finding the peak itself costs more.
        if (!rectFor(labelText(columnToMz(plot, x + 0.5), span))) continue;
        const std::size_t index = layers[l].peaks.argMax(
            env.bounds[static_cast<std::size_t>(c)], env.bounds[static_cast<std::size_t>(c) + 1]);
        const double mz = layers[l].peaks.mz()[index];
        const QString text = labelText(mz, span);
        const std::optional<QRect> padded = rectFor(text);
        if (!padded) continue;
        const QRect rect = padded->adjusted(3, 0, -3, 0);
        placed.push_back({*padded, text, mz});
        labelled.append(mz);
        labelled_peaks.push_back(Internal::PeakRef{l, index});
        painter.setPen(layers[l].color.darker(130));
        painter.drawText(rect.left(), rect.top() + fm.ascent(), text);
        ++count;
      }
    }
  }

  // Ruler between two peaks.
  const std::optional<Internal::PeakRef> ruler_to = ruler_end ? ruler_end : hovered;
  if (ruler_start) {
    const Internal::SpectrumLayer& la = layers[ruler_start->layer];
    const int ca = mzToColumn(plot, la.peaks.mz()[ruler_start->index]);
    const Half& ha = halfOf(ruler_start->layer);
    const int ya = ha.tip(transform(la, la.peaks.intensity()[ruler_start->index]));
    painter.setPen(QPen(settings.highlight, 1));
    if (ca >= 0 && ca < width) painter.drawEllipse(QPoint(plot.left() + ca, ya), 4, 4);
    const auto inView = [width](int column) { return column >= 0 && column < width; };
    const int cb =
        ruler_to ? mzToColumn(plot, layers[ruler_to->layer].peaks.mz()[ruler_to->index]) : -1;
    if (ruler_to && !(*ruler_to == *ruler_start) && (inView(ca) || inView(cb))) {
      const Internal::SpectrumLayer& lb = layers[ruler_to->layer];
      const Half& hb = halfOf(ruler_to->layer);
      const int yb = hb.tip(transform(lb, lb.peaks.intensity()[ruler_to->index]));
      const int xa = plot.left() + std::clamp(ca, 0, width - 1);
      const int xb = plot.left() + std::clamp(cb, 0, width - 1);
      const bool down = ha.down && hb.down;
      // The ruler runs just beyond the tip of the shorter stick, across the taller one.
      const int yr = down ? std::min(plot.bottom() - 4, std::min(ya, yb) + 16 + fm.height())
                          : std::max(plot.top() + fm.height() + 6, std::max(ya, yb) - 16);
      painter.setPen(QPen(settings.highlight, 1, Qt::DotLine));
      painter.drawLine(xa, ya, xa, yr);
      painter.drawLine(xb, yb, xb, yr);
      painter.setPen(QPen(settings.highlight, 2));
      painter.drawLine(xa, yr, xb, yr);
      painter.drawLine(xa, yr - 4, xa, yr + 4);
      painter.drawLine(xb, yr - 4, xb, yr + 4);
      const QString text = rulerText();
      const int tw = fm.horizontalAdvance(text);
      const int tx = std::clamp((xa + xb) / 2 - tw / 2, plot.left() + 2,
                                std::max(plot.left() + 2, plot.right() - tw - 2));
      const QRect box(tx - 3, yr - fm.height() - 4, tw + 6, fm.height() + 1);
      QColor back = settings.background;
      back.setAlpha(220);
      painter.fillRect(box, back);
      painter.setPen(settings.axis);
      painter.drawText(tx, yr - 5 - fm.descent(), text);
    }
  }

  // Legend of the layers.
  if (layers.size() > 1) {
    int y = plot.top() + 6;
    for (std::size_t l = 0; l < layers.size(); ++l) {
      QString text = layers[l].name;
      if (mirror && l == 1) text += QStringLiteral(" (mirrored)");
      const QRect box(plot.left() + 6, y, fm.horizontalAdvance(text) + 30, fm.height() + 2);
      QColor back = settings.background;
      back.setAlpha(220);
      painter.fillRect(box, back);
      painter.fillRect(QRect(box.left() + 4, box.center().y() - 1, 16, 3), layers[l].color);
      painter.setPen(settings.axis);
      painter.drawText(box.left() + 26, box.top() + 1 + fm.ascent(), text);
      y += fm.height() + 2;
    }
  }

  // Top line: the read-out of the peak under the cursor on the right, the
  // status on the left in what room is left.
  const QString read_out = readOutText();
  int status_width = size.width() - 8;
  if (!read_out.isEmpty()) {
    const int tw = fm.horizontalAdvance(read_out);
    const QRect box(size.width() - tw - 14, 1, tw + 8, fm.height() + 3);
    painter.setPen(settings.highlight);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setPen(settings.axis);
    painter.drawText(box.left() + 4, box.top() + 1 + fm.ascent(), read_out);
    status_width = box.left() - 12;
  }
  painter.setPen(settings.axis);
  painter.drawText(4, 2 + fm.ascent(),
                   fm.elidedText(statusText(), Qt::ElideRight, std::max(0, status_width)));
  QString message;
  if (layers.empty()) {
    message = QStringLiteral("No spectrum loaded");
  } else if (std::all_of(layers.begin(), layers.end(),
                         [](const auto& l) { return l.peaks.empty(); })) {
    message = QStringLiteral("No peaks to show");
  } else if (!any_peak) {
    message = QStringLiteral("No peaks in this m/z range");
  } else if (!any_positive) {
    message = QStringLiteral("All visible peaks have intensity 0");
  }
  if (!message.isEmpty()) {
    painter.drawText(plot, Qt::AlignCenter, message);
  }
}

// ---------------------------------------------------------------------------
// Private: interaction

std::optional<Internal::PeakRef> SpectrumCanvas::Private::peakNear(const QPoint& pos)
{
  const QRect plot = plotRect(q->size());
  if (layers.empty() || !plot.adjusted(-2, -2, 2, 2).contains(pos)) return std::nullopt;
  const int width = plot.width();
  const int column = std::clamp(pos.x() - plot.left(), 0, width - 1);
  const bool mirror = settings.mirror && layers.size() > 1;
  // The same halves as in paint().
  Half upper;
  Half lower;
  splitHalves(plot, mirror, upper, lower,
              [this, width](bool lower_half) { return visibleMax(lower_half, width); });

  std::optional<Internal::PeakRef> best;
  double best_distance = std::numeric_limits<double>::infinity();
  int best_height = -1;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Internal::ColumnEnvelope& env = envelope(l, width);
    const Half& half = mirror && l == 1 ? lower : upper;
    const int from = std::max(0, column - settings.snap_distance);
    const int to = std::min(width - 1, column + settings.snap_distance);
    for (int c = from; c <= to; ++c) {
      const float v = env.max[static_cast<std::size_t>(c)];
      if (v == no_peak) continue;
      const int h = half.stickHeight(transform(layers[l], v));
      const int top = half.down ? half.base : half.base - h;
      const int bottom = half.down ? half.base + h : half.base;
      const double dy = pos.y() < top ? top - pos.y() : pos.y() > bottom ? pos.y() - bottom : 0;
      const double distance = std::hypot(static_cast<double>(c - column), dy);
      if (distance < best_distance || (distance == best_distance && h > best_height)) {
        best_distance = distance;
        best_height = h;
        const std::size_t index = layers[l].peaks.argMax(
            env.bounds[static_cast<std::size_t>(c)], env.bounds[static_cast<std::size_t>(c) + 1]);
        best = Internal::PeakRef{l, index};
      }
    }
  }
  if (best) return best;
  // Nothing near the cursor: the nearest visible peak by m/z.
  const double mz = columnToMz(plot, pos.x() + 0.5);
  double best_gap = std::numeric_limits<double>::infinity();
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Internal::SpectrumPeakIndex& peaks = layers[l].peaks;
    if (peaks.empty()) continue;
    const std::size_t i = peaks.nearest(mz);
    const double peak_mz = peaks.mz()[i];
    if (peak_mz < view_min || peak_mz > view_max) continue;
    if (std::abs(peak_mz - mz) < best_gap) {
      best_gap = std::abs(peak_mz - mz);
      best = Internal::PeakRef{l, i};
    }
  }
  return best;
}

void SpectrumCanvas::Private::updateHover(const QPoint& pos)
{
  setHovered(peakNear(pos));
}

void SpectrumCanvas::Private::stepReadOut(int direction)
{
  // The labelled peaks of the current view, by m/z.
  QImage scratch(q->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  {
    QPainter painter(&scratch);
    paint(painter, q->size());
  }
  if (labelled_peaks.empty()) return;
  std::vector<Internal::PeakRef> peaks = labelled_peaks;
  auto mzOf = [this](const Internal::PeakRef& p) { return layers[p.layer].peaks.mz()[p.index]; };
  std::sort(peaks.begin(), peaks.end(),
            [&](const auto& a, const auto& b) { return mzOf(a) < mzOf(b); });
  if (!hovered) {
    setHovered(direction > 0 ? peaks.front() : peaks.back());
    return;
  }
  const double now = mzOf(*hovered);
  if (direction > 0) {
    auto next =
        std::find_if(peaks.begin(), peaks.end(), [&](const auto& p) { return mzOf(p) > now; });
    setHovered(next == peaks.end() ? peaks.front() : *next);
  } else {
    auto previous =
        std::find_if(peaks.rbegin(), peaks.rend(), [&](const auto& p) { return mzOf(p) < now; });
    setHovered(previous == peaks.rend() ? peaks.back() : *previous);
  }
}

void SpectrumCanvas::Private::rulerAt(const Internal::PeakRef& peak)
{
  if (!ruler_start || ruler_end) {
    ruler_start = peak;
    ruler_end.reset();
  } else if (!(peak == *ruler_start)) {
    ruler_end = peak;
  }
  q->update();
}

void SpectrumCanvas::Private::setHovered(const std::optional<Internal::PeakRef>& now)
{
  if (now == hovered) return;
  hovered = now;
  if (hovered) {
    const Internal::SpectrumLayer& layer = layers[hovered->layer];
    Q_EMIT q->peakHovered(layer.peaks.mz()[hovered->index], layer.peaks.intensity()[hovered->index],
                          layer.name);
  }
  q->update();
}

// ---------------------------------------------------------------------------
// SpectrumCanvas

SpectrumCanvas::SpectrumCanvas(QWidget* parent)
  : QWidget(parent)
  , d_(std::make_unique<Private>(this))
{
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
}

SpectrumCanvas::~SpectrumCanvas() = default;

std::size_t SpectrumCanvas::addLayer(ExperimentSharedPtr experiment, const String& name)
{
  if (!experiment)
    throw Exception::InvalidValue(CALYX_HERE, "addLayer: the experiment pointer is null");
  // The experiment may arrive with stale ranges: bring them up to date
  // through the range manager's virtual slot.
  RangeManager<2>& ranges = *experiment;
  ranges.updateRanges();

  Internal::SpectrumLayer layer;
  const std::size_t index = d_->layers.size();
  layer.experiment = std::move(experiment);
  const std::vector<QColor>& colors = d_->settings.layer_colors;
  layer.color = colors.empty() ? QColor(Qt::black) : colors[index % colors.size()];
  if (layer.experiment->size() > 0) {
    const MSSpectrum<Peak1D>& spectrum = (*layer.experiment)[0];
    layer.peaks.assign(spectrum);
    layer.peak_count = spectrum.size();
    if (!spectrum.getPrecursors().empty()) {
      layer.precursor_mz = spectrum.getPrecursors()[0].getMZ();
      layer.precursor_charge = spectrum.getPrecursors()[0].getCharge();
    }
    if (name.empty()) layer.name = QString::fromStdString(spectrum.getName());
  }
  if (!name.empty()) layer.name = QString::fromStdString(name);
  if (layer.name.isEmpty()) layer.name = QStringLiteral("layer %1").arg(index + 1);
  // The full view comes from the experiment's m/z range (finite values only).
  const double lo = layer.experiment->getMinMZ();
  const double hi = layer.experiment->getMaxMZ();
  if (std::isfinite(lo) && std::isfinite(hi) && lo <= hi) {
    layer.full_min_mz = lo;
    layer.full_max_mz = hi;
  } else if (!layer.peaks.empty()) {
    layer.full_min_mz = layer.peaks.mz().front();
    layer.full_max_mz = layer.peaks.mz().back();
  }
  d_->layers.push_back(std::move(layer));
  d_->envelopes.emplace_back();
  if (index == 0) {
    const auto [min_mz, max_mz] = d_->fullRange();
    d_->history.clear();
    d_->setView(min_mz, max_mz, false);
  }
  Q_EMIT layersChanged();
  update();
  return index;
}

void SpectrumCanvas::clearLayers()
{
  d_->layers.clear();
  d_->envelopes.clear();
  d_->hovered.reset();
  d_->ruler_start.reset();
  d_->ruler_end.reset();
  d_->history.clear();
  Q_EMIT layersChanged();
  update();
}

std::size_t SpectrumCanvas::getLayerCount() const
{
  return d_->layers.size();
}

String SpectrumCanvas::getLayerName(std::size_t i) const
{
  if (i >= d_->layers.size()) throw Exception::IndexOverflow(CALYX_HERE, i, d_->layers.size());
  return String(d_->layers[i].name.toStdString());
}

double SpectrumCanvas::getVisibleMinMZ() const
{
  return d_->view_min;
}
double SpectrumCanvas::getVisibleMaxMZ() const
{
  return d_->view_max;
}

void SpectrumCanvas::setVisibleRange(double min_mz, double max_mz)
{
  d_->setView(min_mz, max_mz, true);
}

bool SpectrumCanvas::zoomBack()
{
  if (d_->history.empty()) return false;
  const auto [min_mz, max_mz] = d_->history.back();
  d_->history.pop_back();
  d_->setView(min_mz, max_mz, false);
  return true;
}

void SpectrumCanvas::resetZoom()
{
  const auto [min_mz, max_mz] = d_->fullRange();
  d_->setView(min_mz, max_mz, true);
}

void SpectrumCanvas::zoomAround(double mz, double factor)
{
  d_->zoomAround(mz, factor, true);
}

std::size_t SpectrumCanvas::getZoomHistorySize() const
{
  return d_->history.size();
}

void SpectrumCanvas::setIntensityMode(IntensityMode mode)
{
  d_->settings.intensity_mode = mode;
  update();
}

SpectrumCanvas::IntensityMode SpectrumCanvas::getIntensityMode() const
{
  return d_->settings.intensity_mode;
}

void SpectrumCanvas::setMirrorMode(bool on)
{
  d_->settings.mirror = on;
  update();
}

bool SpectrumCanvas::isMirrorMode() const
{
  return d_->settings.mirror;
}

QRect SpectrumCanvas::getPlotRect() const
{
  return d_->plotRect(size());
}

QString SpectrumCanvas::getReadOut() const
{
  return d_->readOutText();
}

QString SpectrumCanvas::getRulerText() const
{
  return d_->rulerText();
}

void SpectrumCanvas::clearRuler()
{
  d_->ruler_start.reset();
  d_->ruler_end.reset();
  update();
}

QList<double> SpectrumCanvas::getLabelledPeaks() const
{
  // The labels depend on fonts and geometry: lay them out as a paint would.
  QImage scratch(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  QPainter painter(&scratch);
  d_->paint(painter, size());
  return d_->labelled;
}

QString SpectrumCanvas::getStatusText() const
{
  return d_->statusText();
}

QString SpectrumCanvas::getVisiblePeaksText() const
{
  const bool several = d_->layers.size() > 1;
  QString text =
      several ? QStringLiteral("layer\tm/z\tintensity\n") : QStringLiteral("m/z\tintensity\n");
  for (const Internal::SpectrumLayer& layer : d_->layers) {
    const std::size_t first = layer.peaks.lowerBound(d_->view_min);
    const std::size_t last = layer.peaks.upperBound(d_->view_max);
    for (std::size_t i = first; i < last; ++i) {
      if (several) text += layer.name + QLatin1Char('\t');
      text += QString::fromStdString(String(layer.peaks.mz()[i])) + QLatin1Char('\t') +
              QString::fromStdString(String(layer.peaks.intensity()[i])) + QLatin1Char('\n');
    }
  }
  return text;
}

void SpectrumCanvas::copyVisiblePeaks() const
{
  QApplication::clipboard()->setText(getVisiblePeaksText());
}

void SpectrumCanvas::exportPng(const String& filename) const
{
  QImage image(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  {
    QPainter painter(&image);
    d_->paint(painter, size());
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) {
    throw Exception::UnableToCreateFile(CALYX_HERE, filename,
                                        "the image could not be encoded as PNG");
  }
  File::writeAtomically(
      filename, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void SpectrumCanvas::exportSvg(const String& filename) const
{
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size());
    generator.setViewBox(QRect(QPoint(0, 0), size()));
    generator.setTitle(QStringLiteral("Spectrum"));
    generator.setDescription(d_->statusText());
    QPainter painter(&generator);
    d_->paint(painter, size());
  }
  File::writeAtomically(
      filename, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QSize SpectrumCanvas::sizeHint() const
{
  return {900, 520};
}
QSize SpectrumCanvas::minimumSizeHint() const
{
  return {300, 200};
}

void SpectrumCanvas::paintEvent(QPaintEvent* /*event*/)
{
  QPainter painter(this);
  d_->paint(painter, size());
}

void SpectrumCanvas::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  d_->hovered.reset();
}

void SpectrumCanvas::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  d_->pressing = true;
  d_->dragging = false;
  d_->press_pos = event->position().toPoint();
  d_->drag_pos = d_->press_pos;
}

void SpectrumCanvas::mouseMoveEvent(QMouseEvent* event)
{
  const QPoint pos = event->position().toPoint();
  if (d_->pressing) {
    d_->drag_pos = pos;
    if (std::abs(pos.x() - d_->press_pos.x()) >= 4) d_->dragging = true;
    if (d_->dragging) {
      update();
      return;
    }
  }
  d_->updateHover(pos);
}

void SpectrumCanvas::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton || !d_->pressing) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  d_->pressing = false;
  const QPoint pos = event->position().toPoint();
  const QRect plot = getPlotRect();
  if (d_->dragging) {
    d_->dragging = false;
    const int x0 = std::clamp(std::min(d_->press_pos.x(), pos.x()), plot.left(), plot.right() + 1);
    const int x1 = std::clamp(std::max(d_->press_pos.x(), pos.x()), plot.left(), plot.right() + 1);
    if (x1 - x0 >= 2) d_->setView(d_->columnToMz(plot, x0), d_->columnToMz(plot, x1), true);
    update();
    return;
  }
  // A click: start or end the ruler at the peak under the cursor.
  if (const std::optional<Internal::PeakRef> peak = d_->peakNear(pos)) d_->rulerAt(*peak);
}

void SpectrumCanvas::wheelEvent(QWheelEvent* event)
{
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0.0 || d_->layers.empty()) return;
  const QRect plot = getPlotRect();
  const double mz = d_->columnToMz(plot, event->position().x());
  const double factor = std::pow(d_->settings.wheel_zoom_factor, steps);
  // One history entry per burst of wheel turns.
  const bool remember = !d_->last_wheel.isValid() || d_->last_wheel.elapsed() > 600;
  d_->last_wheel.start();
  d_->zoomAround(mz, factor, remember);
  d_->updateHover(event->position().toPoint());
  event->accept();
}

void SpectrumCanvas::keyPressEvent(QKeyEvent* event)
{
  const double center = (d_->view_min + d_->view_max) / 2;
  const double span = d_->view_max - d_->view_min;
  if (event->matches(QKeySequence::Copy)) {
    copyVisiblePeaks();
    return;
  }
  if (event->matches(QKeySequence::Save)) {
    exportWithDialog_();
    return;
  }
  switch (event->key()) {
  case Qt::Key_Backspace:
  case Qt::Key_Back: zoomBack(); return;
  case Qt::Key_R:
  case Qt::Key_Home: resetZoom(); return;
  case Qt::Key_Plus:
  case Qt::Key_Equal: zoomAround(center, 0.5); return;
  case Qt::Key_Minus: zoomAround(center, 2.0); return;
  case Qt::Key_Left: setVisibleRange(d_->view_min - span * 0.2, d_->view_max - span * 0.2); return;
  case Qt::Key_Right: setVisibleRange(d_->view_min + span * 0.2, d_->view_max + span * 0.2); return;
  case Qt::Key_A: setIntensityMode(IntensityMode::Absolute); return;
  case Qt::Key_P: setIntensityMode(IntensityMode::Relative); return;
  case Qt::Key_L: setIntensityMode(IntensityMode::Log); return;
  case Qt::Key_M: setMirrorMode(!isMirrorMode()); return;
  case Qt::Key_Escape: clearRuler(); return;
  case Qt::Key_Period: d_->stepReadOut(+1); return;
  case Qt::Key_Comma: d_->stepReadOut(-1); return;
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_Space:
    if (d_->hovered) d_->rulerAt(*d_->hovered);
    return;
  default: QWidget::keyPressEvent(event);
  }
}

void SpectrumCanvas::leaveEvent(QEvent* event)
{
  QWidget::leaveEvent(event);
  if (d_->hovered) {
    d_->hovered.reset();
    update();
  }
}

void SpectrumCanvas::contextMenuEvent(QContextMenuEvent* event)
{
  QMenu menu(this);
  QAction* back = menu.addAction(QStringLiteral("Back\tBackspace"), this, [this] { zoomBack(); });
  back->setEnabled(!d_->history.empty());
  menu.addAction(QStringLiteral("Full view\tR"), this, [this] { resetZoom(); });
  menu.addSeparator();
  auto addMode = [&](const QString& text, IntensityMode mode) {
    QAction* action = menu.addAction(text, this, [this, mode] { setIntensityMode(mode); });
    action->setCheckable(true);
    action->setChecked(d_->settings.intensity_mode == mode);
  };
  addMode(QStringLiteral("Absolute intensity\tA"), IntensityMode::Absolute);
  addMode(QStringLiteral("Relative intensity (%)\tP"), IntensityMode::Relative);
  addMode(QStringLiteral("Logarithmic intensity\tL"), IntensityMode::Log);
  QAction* mirror = menu.addAction(QStringLiteral("Mirror second layer\tM"), this,
                                   [this] { setMirrorMode(!isMirrorMode()); });
  mirror->setCheckable(true);
  mirror->setChecked(d_->settings.mirror);
  mirror->setEnabled(d_->layers.size() > 1);
  QAction* ruler =
      menu.addAction(QStringLiteral("Remove ruler\tEsc"), this, [this] { clearRuler(); });
  ruler->setEnabled(d_->ruler_start.has_value());
  menu.addSeparator();
  menu.addAction(QStringLiteral("Copy visible peaks\tCtrl+C"), this,
                 [this] { copyVisiblePeaks(); });
  menu.addAction(QStringLiteral("Export image…\tCtrl+S"), this, [this] { exportWithDialog_(); });
  menu.exec(event->globalPos());
}

void SpectrumCanvas::exportWithDialog_()
{
  QString selected;
  const QString file = QFileDialog::getSaveFileName(
      this, QStringLiteral("Export spectrum"), QStringLiteral("spectrum.png"),
      QStringLiteral("PNG image (*.png);;SVG drawing (*.svg)"), &selected);
  if (file.isEmpty()) return;
  try {
    if (file.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
      exportSvg(String(file.toStdString()));
    } else {
      exportPng(String(file.toStdString()));
    }
  } catch (const Exception::BaseException& e) {
    QMessageBox::warning(this, QStringLiteral("Export failed"), QString::fromUtf8(e.what()));
  }
}

} // namespace Calyx
