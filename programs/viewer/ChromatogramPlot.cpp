/*
 * Draws a trace scaled to fill the widget and turns left clicks back into retention times.
 * setTrace stores the points and derives the axis ranges once; after that painting, ticks and
 * clicks go through xOfRT and rtAtX, which share those ranges and plotRect, so what is drawn and
 * what a click reports agree at any widget size. Setters only store values and request a repaint,
 * and the ranges are kept non-zero because the mappings divide by them.
 */
#include "ChromatogramPlot.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace Calyx::Viewer {

namespace {

// Pixels around the plot area: intensity labels go to the left, the title above, the RT labels and
// axis title below.
constexpr int left_margin = 60;
constexpr int right_margin = 12;
constexpr int top_margin = 18;
constexpr int bottom_margin = 34;

/// A "nice" step (1, 2 or 5 times a power of ten) for about `count` ticks over `span`.
double tickStep(double span, int count)
{
  // For a span of 1000 and 4 ticks raw is 250 and power is 100; 100 and 200 are too small, so the
  // step is 500. The span must be positive, since its logarithm is taken.
  const double raw = span / std::max(count, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= raw) return factor * power;
  }
  // Reached when raw is above 5 times the power: a span of 3600 with 6 ticks gives raw 600 and a
  // step of 1000.
  return 10.0 * power;
}

} // namespace

ChromatogramPlot::ChromatogramPlot(QWidget* parent)
  : QWidget(parent)
  , marker_(std::nan(""))
{
  setMinimumHeight(120);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  setToolTip(QStringLiteral("Click to show the spectrum nearest in retention time"));
}

ChromatogramPlot::~ChromatogramPlot() = default;

QSize ChromatogramPlot::sizeHint() const
{
  return {600, 180};
}

void ChromatogramPlot::setTrace(std::vector<double> rts, std::vector<double> intensities,
                                const QString& title)
{
  rts_ = std::move(rts);
  intensities_ = std::move(intensities);
  // paintEvent reads both vectors with one index, so the lengths are made equal here: missing
  // intensities become 0, surplus ones are dropped.
  intensities_.resize(rts_.size());
  title_ = title;
  min_rt_ = 0.0;
  max_rt_ = 1.0;
  max_intensity_ = 1.0;
  if (!rts_.empty()) {
    const auto [low, high] = std::minmax_element(rts_.begin(), rts_.end());
    min_rt_ = *low;
    // A single point, or points all at one time, would give a zero range; widening it by 1 s keeps
    // xOfRT from dividing by zero.
    max_rt_ = *high > *low ? *high : *low + 1.0;
    const double top = *std::max_element(intensities_.begin(), intensities_.end());
    // A trace of zeros keeps the maximum of 1.0 and is drawn along the base line.
    if (top > 0.0) max_intensity_ = top;
  }
  update();
}

void ChromatogramPlot::setMarker(double rt)
{
  marker_ = rt;
  update();
}

std::vector<ChromatogramPlot::Tick> ChromatogramPlot::rtTicks() const
{
  std::vector<Tick> ticks;
  const double step = tickStep(max_rt_ - min_rt_, std::max(2, plotRect().width() / 90));
  // Ticks are whole multiples of the step, computed as k * step so that rounding errors do not add
  // up. With a range of 130 to 450 and a step of 100, k runs from 2 to 4. The small allowance
  // keeps a last tick that rounding puts just past the end.
  for (double k = std::ceil(min_rt_ / step); k * step <= max_rt_ + step * 1e-9; k += 1.0) {
    ticks.push_back({k * step, QString::number(k * step, 'g', 6)});
  }
  return ticks;
}

QRect ChromatogramPlot::plotRect() const
{
  return rect().adjusted(left_margin, top_margin, -right_margin, -bottom_margin);
}

double ChromatogramPlot::xOfRT(double rt) const
{
  const QRect area = plotRect();
  // The width minus 1 puts max_rt_ on the last column inside the area: in a 600 pixel wide widget
  // the area starts at 60 and is 528 wide, so the range maps to columns 60 to 587.
  return area.left() + (rt - min_rt_) / (max_rt_ - min_rt_) * (area.width() - 1);
}

double ChromatogramPlot::rtAtX(double x) const
{
  const QRect area = plotRect();
  // Inverse of xOfRT; the lower bound of 1 avoids a division by zero when the area is one column
  // wide.
  return min_rt_ + (x - area.left()) / std::max(area.width() - 1, 1) * (max_rt_ - min_rt_);
}

void ChromatogramPlot::paintEvent(QPaintEvent* /*event*/)
{
  QPainter painter(this);
  const QRect area = plotRect();
  const QColor text = palette().color(QPalette::Text);
  painter.setPen(text);
  painter.drawText(QRect(area.left(), 0, area.width(), top_margin),
                   Qt::AlignLeft | Qt::AlignVCenter, title_);
  // Axes.
  painter.drawLine(area.bottomLeft(), area.bottomRight());
  painter.drawLine(area.bottomLeft(), area.topLeft());
  const QFontMetrics metrics = painter.fontMetrics();
  for (const Tick& tick : rtTicks()) {
    const int x = static_cast<int>(std::lround(xOfRT(tick.rt)));
    painter.drawLine(x, area.bottom(), x, area.bottom() + 4);
    painter.drawText(x - metrics.horizontalAdvance(tick.text) / 2,
                     area.bottom() + 5 + metrics.ascent(), tick.text);
  }
  painter.drawText(QRect(area.left(), height() - metrics.height(), area.width(), metrics.height()),
                   Qt::AlignRight, rtAxisTitle());
  const double istep = tickStep(max_intensity_, 4);
  for (double value = 0.0; value <= max_intensity_ * 1.0001; value += istep) {
    // Pixel rows grow downwards, so the height is subtracted from the bottom: 0 lies on the axis
    // and max_intensity_ on the top row.
    const int y =
        area.bottom() - static_cast<int>(std::lround(value / max_intensity_ * (area.height() - 1)));
    painter.drawLine(area.left() - 4, y, area.left(), y);
    const QString label = QString::number(value, 'g', 3);
    painter.drawText(QRect(0, y - metrics.height() / 2, area.left() - 6, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, label);
  }
  // The trace.
  if (!rts_.empty()) {
    QPainterPath path;
    for (std::size_t i = 0; i < rts_.size(); ++i) {
      const QPointF point(xOfRT(rts_[i]),
                          area.bottom() - intensities_[i] / max_intensity_ * (area.height() - 1));
      if (i == 0) {
        path.moveTo(point);
      } else {
        path.lineTo(point);
      }
    }
    painter.setPen(QPen(QColor(0x1F, 0x5F, 0xC8), 1));
    painter.drawPath(path);
  }
  // A NaN marker, the state before the first setMarker call, draws nothing.
  if (std::isfinite(marker_)) {
    const int x = static_cast<int>(std::lround(xOfRT(marker_)));
    painter.setPen(QPen(QColor(0xD0, 0x2A, 0x1E), 1));
    painter.drawLine(x, area.top(), x, area.bottom());
  }
}

void ChromatogramPlot::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton || rts_.empty()) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QRect area = plotRect();
  // Clicks in the margins count as clicks on the nearest edge, so the reported time stays within
  // the range of the trace.
  const double x = std::clamp(event->position().x(), static_cast<double>(area.left()),
                              static_cast<double>(area.right()));
  Q_EMIT rtClicked(rtAtX(x));
}

} // namespace Calyx::Viewer
