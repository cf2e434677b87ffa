// The spectrum canvas widget: its public operations, mouse and keys, and
// the context menu. Geometry lives in SpectrumCanvasLayout.cpp, drawing in
// SpectrumCanvasPainter.cpp, export in SpectrumCanvasExport.cpp.

#include "SpectrumCanvasPrivate.h"

#include <calyx/Exception.h>
#include <calyx/MSExperiment.h>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Calyx {

// ---------------------------------------------------------------------------
// Private: interaction

void SpectrumCanvas::Private::updateHover(const QPoint& pos)
{
  // Without a peak near the cursor the result is empty, which ends the hover.
  setHovered(layout(q->size()).peakAt(pos));
}

// Moves the read-out to the neighbouring peak in the view. Each layer offers at most one candidate
// and the nearest of them wins, so layers interleave: with peaks at 100 and 102 in layer 0 and 101
// in layer 1, forward steps read 100, 101, 102 and then 100 again.
void SpectrumCanvas::Private::stepReadOut(int direction)
{
  // Every peak in the view takes a step, in m/z order; layer and index
  // order peaks of the same m/z.
  using Key = std::tuple<double, std::size_t, std::size_t>;
  auto keyOf = [this](const Internal::PeakRef& p) { return Key{mzOf(p), p.layer, p.index}; };
  const bool forward = direction > 0;
  auto step = [&](const std::optional<Key>& from) {
    std::optional<Internal::PeakRef> pick;
    for (std::size_t l = 0; l < layers.size(); ++l) {
      const Internal::SpectrumPeakIndex& peaks = layers[l].peaks;
      const std::size_t first = peaks.lowerBound(view_min);
      const std::size_t last = peaks.upperBound(view_max);
      // A layer without peaks in the view must drop out here, or last - 1 below would name a peak
      // outside it.
      if (first >= last) continue;
      std::optional<Internal::PeakRef> candidate;
      // With no starting point the step enters at the edge of the view: the first peak going
      // forward, the last going back.
      if (!from) {
        candidate = Internal::PeakRef{l, forward ? first : last - 1};
      } else if (forward) {
        // Starts at the first peak of the same m/z and walks past those whose key is not greater,
        // which skips the starting peak but not its later twins. The max keeps a start left of the
        // view from picking a peak outside it.
        std::size_t i = std::max(first, peaks.lowerBound(std::get<0>(*from)));
        while (i < last && keyOf({l, i}) <= *from) ++i;
        if (i < last) candidate = Internal::PeakRef{l, i};
      } else {
        // Here i is one past the candidate, so that it can fall to first without going below zero;
        // the peak taken is i - 1.
        std::size_t i = std::min(last, peaks.upperBound(std::get<0>(*from)));
        while (i > first && keyOf({l, i - 1}) >= *from) --i;
        if (i > first) candidate = Internal::PeakRef{l, i - 1};
      }
      if (candidate && (!pick || (forward ? keyOf(*candidate) < keyOf(*pick)
                                          : keyOf(*candidate) > keyOf(*pick))))
        pick = candidate;
    }
    return pick;
  };
  std::optional<Internal::PeakRef> next =
      step(hovered ? std::optional(keyOf(*hovered)) : std::nullopt);
  // If the hovered peak is the only one in the view, this finds it again and setHovered changes
  // nothing.
  if (!next) next = step(std::nullopt); // wrap around
  if (next) setHovered(next);
}

// The first peak starts the ruler, a second one ends it, and a third starts a new ruler. Giving
// the start peak again leaves the ruler waiting for its end, so a ruler never spans a single peak.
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

// Returns early for an unchanged peak, so mouse moves over the same peak neither repaint nor
// repeat the signal. The signal goes out only when a peak is gained; losing one just repaints. The
// reference must name an existing layer and peak, as both are used as indices unchecked.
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
  // Without tracking, Qt sends move events only while a button is held, and hovering would find no
  // peaks.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background before painting, so each paint has to cover the whole
  // widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
}

SpectrumCanvas::~SpectrumCanvas() = default;

// Adds the experiment's first spectrum as a layer and returns its index. The canvas shares
// ownership of the experiment. A null pointer throws before anything has changed; an experiment
// without spectra still becomes a layer, only without peaks.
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
  // Colours repeat when the layers outnumber them: with four colours, index 5 takes colour 1.
  layer.color = colors.empty() ? QColor(Qt::black) : colors[index % colors.size()];
  if (layer.experiment->size() > 0) {
    const MSSpectrum<Peak1D>& spectrum = (*layer.experiment)[0];
    layer.peaks.assign(spectrum);
    layer.peak_count = spectrum.size();
    const std::vector<float>& intensity = layer.peaks.intensity();
    layer.negative_count = static_cast<std::size_t>(
        std::count_if(intensity.begin(), intensity.end(), [](float v) { return v < 0.0F; }));
    if (!spectrum.getPrecursors().empty()) {
      layer.precursor_mz = spectrum.getPrecursors()[0].getMZ();
      layer.precursor_charge = spectrum.getPrecursors()[0].getCharge();
    }
    // A name passed by the caller wins, then the spectrum's own name, then "layer N" counted from
    // 1.
    if (name.empty()) layer.name = QString::fromStdString(spectrum.getName());
  }
  if (!name.empty()) layer.name = QString::fromStdString(name);
  if (layer.name.isEmpty()) layer.name = QStringLiteral("layer %1").arg(index + 1);
  // The full view comes from the experiment's m/z range (finite values only).
  const double lo = layer.experiment->getMinMZ();
  const double hi = layer.experiment->getMaxMZ();
  // The comparison also rejects an inverted range, such as one that was never filled. The drawn
  // peaks then give the range, their ends being the lowest and highest m/z; with no peaks either,
  // the layer keeps its default range.
  if (std::isfinite(lo) && std::isfinite(hi) && lo <= hi) {
    layer.full_min_mz = lo;
    layer.full_max_mz = hi;
  } else if (!layer.peaks.empty()) {
    layer.full_min_mz = layer.peaks.mz().front();
    layer.full_max_mz = layer.peaks.mz().back();
  }
  d_->layers.push_back(std::move(layer));
  // Envelopes run parallel to the layers and are looked up by the same index, so both lists must
  // grow and shrink together.
  d_->envelopes.emplace_back();
  // Only the first layer sets the view; later ones are laid over whatever range the user has
  // zoomed to.
  if (index == 0) {
    const auto [min_mz, max_mz] = d_->fullRange();
    d_->history.clear();
    d_->setView(min_mz, max_mz, false);
  }
  Q_EMIT layersChanged();
  update();
  return index;
}

// The annotation, the hovered peak and the ruler all refer to layers or peaks by index, so they
// have to go together with the layers. The view keeps its range until the next first layer sets a
// new one.
void SpectrumCanvas::clearLayers()
{
  d_->layers.clear();
  d_->envelopes.clear();
  d_->annotation.reset();
  d_->current_layer = 0;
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

// Returns false when there is no earlier view.
bool SpectrumCanvas::zoomBack()
{
  if (d_->history.empty()) return false;
  // The pair is copied, so the values outlast the pop_back below. The view is then set without
  // remembering it, or going back would add the entry again.
  const auto [min_mz, max_mz] = d_->history.back();
  d_->history.pop_back();
  d_->setView(min_mz, max_mz, false);
  return true;
}

void SpectrumCanvas::resetZoom()
{
  const auto [min_mz, max_mz] = d_->fullRange();
  // The view being left is remembered, so Backspace returns from the full view to the zoomed one.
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

SpectrumCanvasLayout SpectrumCanvas::getLayout() const
{
  return d_->layout(size());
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

// Gives the m/z of the peaks that carry a label at the widget's current size; the layout is worked
// out anew on each call.
QList<double> SpectrumCanvas::getLabelledPeaks() const
{
  QList<double> labelled;
  for (const SpectrumCanvasLayout::PeakLabel& label : d_->layout(size()).labels)
    labelled.append(label.mz);
  return labelled;
}

QString SpectrumCanvas::getStatusText() const
{
  return d_->statusText();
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
  // A new size moves the peaks, so the hovered one may no longer lie under the cursor.
  d_->hovered.reset();
}

// Only records where a gesture starts. The move handler decides whether it becomes a drag, and the
// release handler whether it zooms, ends a pan or counts as a click.
void SpectrumCanvas::mousePressEvent(QMouseEvent* event)
{
  // The middle button, or Shift with the left one, pans; the left button
  // alone zooms into the dragged m/z range or, clicked, sets the ruler.
  const bool pan = event->button() == Qt::MiddleButton ||
                   (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
  if (!pan && event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  d_->pressing = true;
  d_->dragging = false;
  d_->panning = pan;
  d_->press_button = event->button();
  // The view at the press is the base for panning, the history entry of the whole pan, and what
  // Escape restores.
  d_->press_view = {d_->view_min, d_->view_max};
  d_->press_pos = event->position().toPoint();
  d_->drag_pos = d_->press_pos;
}

void SpectrumCanvas::mouseMoveEvent(QMouseEvent* event)
{
  const QPoint pos = event->position().toPoint();
  if (d_->pressing && d_->panning) {
    // The m/z under the cursor at the press follows the cursor.
    const auto [lo, hi] = d_->press_view;
    // Converts pixels to m/z from the press position, not from the last move, so rounding does not
    // build up. Dragging 80 pixels to the right on an 800-pixel plot showing 400 to 800 gives a
    // shift of -40, hence 360 to 760 before clamping.
    const double shift = (d_->press_pos.x() - pos.x()) * (hi - lo) / getPlotRect().width();
    const auto [new_lo, new_hi] = d_->clampedToData(lo + shift, hi + shift);
    // Not remembered here, or each mouse move would add a history entry.
    d_->setView(new_lo, new_hi, false);
    return;
  }
  if (d_->pressing) {
    d_->drag_pos = pos;
    // Smaller movements still count as a click, so a slightly unsteady hand can set the ruler.
    // Once set, the flag stays even if the cursor returns to the start.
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
  // Ignores a second button let go during the gesture, and the release that follows an Escape,
  // which has already cleared the pressing flag.
  if (event->button() != d_->press_button || !d_->pressing) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  d_->pressing = false;
  const QPoint pos = event->position().toPoint();
  const QRect plot = getPlotRect();
  if (d_->panning) {
    d_->panning = false;
    // One history entry for the whole pan.
    if (d_->press_view != std::pair{d_->view_min, d_->view_max})
      d_->history.push_back(d_->press_view);
    return;
  }
  if (d_->dragging) {
    d_->dragging = false;
    // QRect::right() is the last pixel inside, so the far edge is one more: a plot from 60 with
    // width 800 ends at 860. Clamping lets a drag that leaves the plot zoom up to its edge.
    const int x0 = std::clamp(std::min(d_->press_pos.x(), pos.x()), plot.left(), plot.right() + 1);
    const int x1 = std::clamp(std::max(d_->press_pos.x(), pos.x()), plot.left(), plot.right() + 1);
    // A drag brought back to its start, or one wholly beside the plot, leaves less than two pixels
    // and does not zoom.
    if (x1 - x0 >= 2) d_->setView(d_->mzAt(plot, x0), d_->mzAt(plot, x1), true);
    update();
    return;
  }
  // A click: start or end the ruler at the peak under the cursor.
  if (const std::optional<Internal::PeakRef> peak = d_->layout(size()).peakAt(pos))
    d_->rulerAt(*peak);
}

void SpectrumCanvas::wheelEvent(QWheelEvent* event)
{
  // Qt reports 120 units per notch of a common wheel; finer devices give fractions of a step, and
  // purely horizontal scrolling gives zero.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0.0 || d_->layers.empty()) return;
  const QRect plot = getPlotRect();
  const double mz = d_->mzAt(plot, event->position().x());
  // As a power, equal turns in both directions cancel: with a setting of 0.8, two steps up scale
  // the span by 0.64 and two steps down by 1.5625.
  const double factor = std::pow(d_->settings.wheel_zoom_factor, steps);
  // One history entry per burst of wheel turns.
  const bool remember = !d_->last_wheel.isValid() || d_->last_wheel.elapsed() > 600;
  // Restarted on each turn, so a burst lasts as long as its pauses stay within 600 ms, however
  // long it is overall.
  d_->last_wheel.start();
  d_->zoomAround(mz, factor, remember);
  // Zooming moves the peaks under a resting cursor, so the hover is looked up again.
  d_->updateHover(event->position().toPoint());
  event->accept();
}

void SpectrumCanvas::keyPressEvent(QKeyEvent* event)
{
  const double center = (d_->view_min + d_->view_max) / 2;
  const double span = d_->view_max - d_->view_min;
  // The shortcuts with modifiers are tested first, since the switch below looks at the key alone.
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
  // Halves the visible span about its centre. The equals key shares the plus sign on many
  // keyboards, so no Shift is needed.
  case Qt::Key_Equal: zoomAround(center, 0.5); return;
  case Qt::Key_Minus: zoomAround(center, 2.0); return;
  case Qt::Key_Left: d_->panBy(-span * 0.2); return;
  case Qt::Key_Right: d_->panBy(span * 0.2); return;
  case Qt::Key_A: setIntensityMode(IntensityMode::Absolute); return;
  case Qt::Key_P: setIntensityMode(IntensityMode::Relative); return;
  case Qt::Key_L: setIntensityMode(IntensityMode::Log); return;
  case Qt::Key_M: setMirrorMode(!isMirrorMode()); return;
  case Qt::Key_Escape:
    if (d_->pressing) {
      // Cancels the zoom or pan in progress, the ruler stays.
      if (d_->panning) d_->setView(d_->press_view.first, d_->press_view.second, false);
      d_->pressing = false;
      d_->dragging = false;
      d_->panning = false;
      update();
    } else {
      clearRuler();
    }
    return;
  case Qt::Key_Period: d_->stepReadOut(+1); return;
  case Qt::Key_Comma: d_->stepReadOut(-1); return;
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_Space:
    // Keyboard counterpart of a click: the peak reached with the period and comma keys becomes a
    // ruler end.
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

// Built anew each time, so the enabled and checked states match the canvas at that moment. Qt
// shows the text after a tab in the shortcut column; it is only a label, and keyPressEvent handles
// the keys themselves.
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
  const bool predicted = d_->annotation.has_value();
  QAction* mirror = menu.addAction(predicted ? QStringLiteral("Mirror predicted ions\tM")
                                             : QStringLiteral("Mirror second layer\tM"),
                                   this, [this] { setMirrorMode(!isMirrorMode()); });
  mirror->setCheckable(true);
  mirror->setChecked(d_->settings.mirror);
  // Mirroring needs something for the lower half: a second layer or the predicted ions of an
  // annotation.
  mirror->setEnabled(d_->layers.size() > 1 || predicted);
  QAction* ruler =
      menu.addAction(QStringLiteral("Remove ruler\tEsc"), this, [this] { clearRuler(); });
  ruler->setEnabled(d_->ruler_start.has_value());
  menu.addSeparator();
  menu.addAction(QStringLiteral("Copy visible peaks\tCtrl+C"), this,
                 [this] { copyVisiblePeaks(); });
  menu.addAction(QStringLiteral("Export image…\tCtrl+S"), this, [this] { exportWithDialog_(); });
  menu.exec(event->globalPos());
}

} // namespace Calyx
