// Where everything of one view of the spectrum canvas goes: computed from
// the size, the font, the view and the layers, without painting. Painting
// (SpectrumCanvasPainter.cpp) and picking (peakAt) both use it.

#include "SpectrumCanvasPrivate.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace Calyx {

int SpectrumCanvasLayout::Half::stickHeight(double value) const
{
  if (!(value > 0.0)) return 0;
  return static_cast<int>(std::lround(std::min(1.0, value / max) * height));
}

int SpectrumCanvasLayout::Half::tip(double value) const
{
  return down ? base + stickHeight(value) : base - stickHeight(value);
}

double Internal::mzAtPixel(const QRect& plot, double min_mz, double max_mz, double x)
{
  return min_mz + (x - plot.left()) * (max_mz - min_mz) / plot.width();
}

double SpectrumCanvasLayout::mzAt(double x) const
{
  return Internal::mzAtPixel(plot, min_mz, max_mz, x);
}

int SpectrumCanvasLayout::columnOf(double mz) const
{
  const double c = std::floor((mz - min_mz) / (max_mz - min_mz) * plot.width());
  return static_cast<int>(std::clamp(c, -1.0, static_cast<double>(plot.width())));
}

std::optional<SpectrumCanvasLayout::PeakRef> SpectrumCanvasLayout::peakAt(const QPoint& pos) const
{
  if (layers.empty() || !plot.adjusted(-2, -2, 2, 2).contains(pos)) return std::nullopt;
  const int width = plot.width();
  const int column = std::clamp(pos.x() - plot.left(), 0, width - 1);
  // The stick nearest to the cursor, by distance in pixels; on a tie the taller.
  std::optional<std::pair<std::size_t, int>> best; // (layer, column)
  double best_distance = std::numeric_limits<double>::infinity();
  int best_height = -1;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const LayerColumns& columns = layers[l];
    const Half& half = halfOf(l);
    const int from = std::max(0, column - snap_distance);
    const int to = std::min(width - 1, column + snap_distance);
    for (int c = from; c <= to; ++c) {
      const int h = columns.heights[static_cast<std::size_t>(c)];
      if (h < 0) continue;
      const int top = half.down ? half.base : half.base - h;
      const int bottom = half.down ? half.base + h : half.base;
      const double dy = pos.y() < top ? top - pos.y() : pos.y() > bottom ? pos.y() - bottom : 0;
      const double distance = std::hypot(static_cast<double>(c - column), dy);
      if (distance < best_distance || (distance == best_distance && h > best_height)) {
        best_distance = distance;
        best_height = h;
        best = std::pair{l, c};
      }
    }
  }
  if (best) {
    const LayerColumns& columns = layers[best->first];
    const auto c = static_cast<std::size_t>(best->second);
    return PeakRef{best->first, columns.peaks->argMax(columns.bounds[c], columns.bounds[c + 1])};
  }
  // Nothing near the cursor: the nearest visible peak by m/z.
  const double mz = mzAt(pos.x() + 0.5);
  std::optional<PeakRef> nearest;
  double best_gap = std::numeric_limits<double>::infinity();
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Internal::SpectrumPeakIndex& peaks = *layers[l].peaks;
    if (peaks.empty()) continue;
    const std::size_t i = peaks.nearest(mz);
    const double peak_mz = peaks.mz()[i];
    if (peak_mz < min_mz || peak_mz > max_mz) continue;
    if (std::abs(peak_mz - mz) < best_gap) {
      best_gap = std::abs(peak_mz - mz);
      nearest = PeakRef{l, i};
    }
  }
  return nearest;
}

namespace {

using Layout = SpectrumCanvasLayout;

/// A text whose box is `box`, written one pixel below its top.
Layout::TextBox textIn(const QRect& box, int left, const QString& text, const QFontMetrics& fm)
{
  return {box, text, QPoint(left, box.top() + 1 + fm.ascent())};
}

/// The rectangle of `text` written with its base line starting at (x, baseline).
QRect textRect(int x, int baseline, const QString& text, const QFontMetrics& fm)
{
  return QRect(x, baseline - fm.ascent(), fm.horizontalAdvance(text), fm.height());
}

} // namespace

/// Computes a layout step by step; later steps keep clear of the texts that
/// earlier ones placed.
class SpectrumCanvas::Private::LayoutBuilder
{
public:
  LayoutBuilder(SpectrumCanvas::Private& canvas, const QSize& size, const QFont& font)
    : d_(canvas)
    , fm_(font)
  {
    out_.size = size;
    out_.plot = d_.plotRect(size);
    out_.min_mz = d_.view_min;
    out_.max_mz = d_.view_max;
    out_.snap_distance = d_.settings.snap_distance;
  }

  Layout build()
  {
    halves();
    stickColumns();
    annotatedPeaks();
    predictedPeaks();
    zoomBand();
    sequence();
    ionLabels(); // before the precursor texts, which keep clear of them
    predictedLabels();
    precursors();
    highlight();
    axes();
    mzTicks();
    intensityTicks();
    peakLabels();
    ruler();
    legend();
    errorStrip();
    topLine();
    message();
    return std::move(out_);
  }

private:
  void halves();
  void stickColumns();
  void annotatedPeaks();
  void predictedPeaks();
  void sequence();
  void ionLabels();
  void predictedLabels();
  void errorStrip();
  void zoomBand();
  void precursors();
  void highlight();
  void axes();
  void mzTicks();
  void intensityTicks();
  void peakLabels();
  void ruler();
  void legend();
  void topLine();
  void message();

  /// Mirror mode: the second layer, or with an annotation the predicted
  /// ions (measured against predicted, whatever the number of layers),
  /// below the middle base line.
  bool mirror() const
  {
    return d_.settings.mirror && (d_.layers.size() > 1 || (d_.annotation && !d_.layers.empty()));
  }
  bool mirrorPredicted() const { return mirror() && d_.annotation.has_value(); }
  /// The highest row that an upward stick reaches in widget columns
  /// [x0, x1]; the upper base line when none does.
  int upperStickTop(int x0, int x1) const
  {
    int top = out_.halves.front().base;
    for (const Layout::LayerColumns& columns : out_.layers) {
      if (columns.half != 0) continue;
      for (const QLine& stick : columns.sticks) {
        if (stick.x1() >= x0 && stick.x1() <= x1) top = std::min(top, stick.y2());
      }
    }
    return top;
  }
  int width() const { return out_.plot.width(); }
  double span() const { return d_.view_max - d_.view_min; }

  SpectrumCanvas::Private& d_;
  const QFontMetrics fm_;
  Layout out_;
  std::vector<QRect> placed_; // texts placed so far; peak labels keep clear of them
  bool any_peak_ = false;
  bool any_positive_ = false;   // a stick of at least one row
  bool any_above_zero_ = false; // a visible intensity above 0
};

void SpectrumCanvas::Private::LayoutBuilder::halves()
{
  // Halves: the whole plot, or the upper and lower half in mirror mode.
  Layout::Half upper;
  if (mirror()) {
    upper.height = out_.plot.height() / 2;
    upper.base = out_.plot.top() + upper.height;
    Layout::Half lower;
    lower.base = upper.base;
    lower.height = out_.plot.bottom() - lower.base;
    lower.down = true;
    upper.max = d_.visibleMax(false, width());
    // Predicted ions mirror the measured peaks they explain: the same scale.
    lower.max = mirrorPredicted() ? upper.max : d_.visibleMax(true, width());
    out_.halves = {upper, lower};
  } else {
    upper.height = out_.plot.height();
    upper.base = out_.plot.bottom() + 1;
    upper.max = d_.visibleMax(false, width());
    out_.halves = {upper};
  }
}

void SpectrumCanvas::Private::LayoutBuilder::stickColumns()
{
  // Stick columns: one stick per pixel column up to the column's highest peak.
  out_.layers.resize(d_.layers.size());
  for (std::size_t l = 0; l < d_.layers.size(); ++l) {
    Layout::LayerColumns& columns = out_.layers[l];
    const Internal::ColumnEnvelope& env = d_.envelope(l, width());
    columns.color =
        d_.annotation && l == d_.annotation->layer ? d_.settings.unmatched : d_.layers[l].color;
    columns.half = d_.isLower(l) ? 1 : 0;
    columns.bounds = env.bounds;
    columns.peaks = &d_.layers[l].peaks;
    columns.heights.assign(static_cast<std::size_t>(width()), -1);
    columns.sticks.reserve(static_cast<std::size_t>(width()));
    const Layout::Half& half = out_.halves[columns.half];
    for (int c = 0; c < width(); ++c) {
      const float v = env.max[static_cast<std::size_t>(c)];
      if (v == Internal::ColumnEnvelope::no_peak) continue;
      any_peak_ = true;
      any_above_zero_ = any_above_zero_ || v > 0.0F;
      const int h = half.stickHeight(d_.transform(d_.layers[l], v));
      columns.heights[static_cast<std::size_t>(c)] = h;
      if (h <= 0) continue;
      any_positive_ = true;
      const int x = out_.plot.left() + c;
      columns.sticks.push_back(half.down ? QLine(x, half.base + 1, x, half.base + h)
                                         : QLine(x, half.base - 1, x, half.base - h));
    }
  }
}

void SpectrumCanvas::Private::LayoutBuilder::annotatedPeaks()
{
  // Peaks an ion explains, over the grey sticks of the first layer.
  if (!d_.annotation) return;
  const std::size_t l = d_.annotation->layer;
  const Layout::Half& half = out_.halfOf(l);
  const Internal::SpectrumLayer& layer = d_.layers[l];
  for (const Internal::PeakMatch& match : d_.annotation->matches) {
    const int c = out_.columnOf(layer.peaks.mz()[match.index]);
    if (c < 0 || c >= width()) continue;
    const int h = half.stickHeight(d_.transform(layer, layer.peaks.intensity()[match.index]));
    if (h <= 0) continue;
    const int x = out_.plot.left() + c;
    out_.annotated.push_back({Internal::PeakRef{l, match.index},
                              half.down ? QLine(x, half.base + 1, x, half.base + h)
                                        : QLine(x, half.base - 1, x, half.base - h),
                              d_.settings.ionColor(match.series), match.series, match.label});
  }
}

void SpectrumCanvas::Private::LayoutBuilder::predictedPeaks()
{
  // Predicted ions below the base line, on the upper half's scale: as deep
  // as the measured peak each explains stands, a tenth of the half for an
  // ion that explains none.
  if (!d_.annotation || !mirrorPredicted()) return;
  const Layout::Half& half = out_.halves[1];
  const std::size_t l = d_.annotation->layer;
  const Internal::SpectrumLayer& layer = d_.layers[l];
  const int unmatched_rows = std::max(1, half.height / 10);
  for (const Internal::PredictedIon& ion : d_.annotation->predicted) {
    const int c = out_.columnOf(ion.mz);
    if (c < 0 || c >= width()) continue;
    std::optional<Internal::PeakRef> peak;
    int h = unmatched_rows;
    if (ion.peak < layer.peaks.size()) {
      peak = Internal::PeakRef{l, ion.peak};
      h = std::max(1, half.stickHeight(d_.transform(layer, layer.peaks.intensity()[ion.peak])));
    }
    const int x = out_.plot.left() + c;
    out_.predicted.push_back({QLine(x, half.base + 1, x, half.base + h),
                              d_.settings.ionColor(ion.series), ion.mz, ion.label, peak, QRect()});
  }
}

void SpectrumCanvas::Private::LayoutBuilder::predictedLabels()
{
  // Labels under the predicted ions: those that explain a peak first, the
  // deepest first, then the others by m/z; each clear of the texts placed
  // before it and inside the plot.
  if (out_.predicted.empty()) return;
  std::vector<Layout::PredictedPeak*> order;
  for (Layout::PredictedPeak& peak : out_.predicted) order.push_back(&peak);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    if (a->peak.has_value() != b->peak.has_value()) return a->peak.has_value();
    return a->stick.y2() > b->stick.y2();
  });
  for (Layout::PredictedPeak* peak : order) {
    if (peak->label.isEmpty()) continue;
    const int text_width = fm_.horizontalAdvance(peak->label);
    QRect rect(peak->stick.x2() - text_width / 2, peak->stick.y2() + 2, text_width, fm_.height());
    // A stick too deep for the label below it: beside its tip, on the right.
    if (rect.bottom() > out_.plot.bottom())
      rect.moveTopLeft(QPoint(peak->stick.x2() + 3, out_.plot.bottom() - fm_.height()));
    if (rect.top() <= out_.halves[1].base || rect.left() < out_.plot.left() - 4 ||
        rect.right() > out_.size.width() - 2)
      continue;
    const QRect padded = rect.adjusted(-2, 0, 2, 0);
    if (std::any_of(placed_.begin(), placed_.end(),
                    [&](const QRect& p) { return p.intersects(padded); }))
      continue;
    placed_.push_back(padded);
    peak->label_rect = rect;
  }
}

void SpectrumCanvas::Private::LayoutBuilder::sequence()
{
  // The peptide above the plot, one cell per residue, with a hook at each
  // covered cleavage: N-terminal ions above and to the left, C-terminal
  // ones below and to the right.
  if (!d_.annotation) return;
  const Internal::AnnotationState& a = *d_.annotation;
  int cell = 0;
  for (const QString& r : a.residues) cell = std::max(cell, fm_.horizontalAdvance(r));
  cell += 10;
  const int n = static_cast<int>(a.residues.size());
  const int left = std::max(out_.plot.left(), out_.plot.center().x() - n * cell / 2);
  // Above the room that the labels of the highest peaks take.
  const int reach = fm_.height() / 2 + 4;
  const int middle = out_.plot.top() - fm_.height() - 6 - reach;
  const int text_top = middle - fm_.height() / 2;
  for (int i = 0; i < n; ++i) {
    const QString& r = a.residues[static_cast<std::size_t>(i)];
    const int tw = fm_.horizontalAdvance(r);
    const int x = left + i * cell + (cell - tw) / 2;
    const QRect rect(x, text_top, tw, fm_.height());
    out_.sequence.push_back({rect, r, QPoint(x, text_top + fm_.ascent())});
  }
  const int hook = cell / 2 - 1;
  for (std::size_t k = 0; k < a.n_cleavage.size(); ++k) {
    const int x = left + static_cast<int>(k + 1) * cell;
    if (a.n_cleavage[k]) {
      QPolygon line;
      line << QPoint(x, middle + 2) << QPoint(x, middle - reach)
           << QPoint(x - hook, middle - reach);
      out_.cleavages.push_back({k + 1, true, d_.settings.ionColor('b'), line});
    }
  }
  for (std::size_t k = 0; k < a.c_cleavage.size(); ++k) {
    const int x = left + static_cast<int>(k + 1) * cell;
    if (a.c_cleavage[k]) {
      QPolygon line;
      line << QPoint(x, middle - 2) << QPoint(x, middle + reach)
           << QPoint(x + hook, middle + reach);
      out_.cleavages.push_back({k + 1, false, d_.settings.ionColor('y'), line});
    }
  }
  placed_.push_back(QRect(left - cell, middle - reach - 2, (n + 2) * cell, 2 * reach + 5));
}

void SpectrumCanvas::Private::LayoutBuilder::ionLabels()
{
  // Labels of the annotated peaks come before any m/z label: the highest
  // first, each clear of the texts placed before it.
  if (!d_.annotation) return;
  const std::size_t l = d_.annotation->layer;
  std::vector<const Layout::AnnotatedPeak*> order;
  for (const Layout::AnnotatedPeak& peak : out_.annotated) order.push_back(&peak);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return std::abs(a->stick.y2() - a->stick.y1()) > std::abs(b->stick.y2() - b->stick.y1());
  });
  const Layout::Half& half = out_.halfOf(l);
  for (const Layout::AnnotatedPeak* peak : order) {
    if (peak->label.isEmpty()) continue;
    const int text_width = fm_.horizontalAdvance(peak->label);
    QRect rect(peak->stick.x2() - text_width / 2, 0, text_width, fm_.height());
    if (half.down) {
      rect.moveTop(peak->stick.y2() + 2);
      if (rect.bottom() > out_.plot.bottom()) continue;
    } else {
      rect.moveBottom(peak->stick.y2() - 2);
      if (rect.top() < fm_.height() + 4) continue;
    }
    if (rect.left() < out_.plot.left() - 4 || rect.right() > out_.size.width() - 2) continue;
    const QRect padded = rect.adjusted(-2, 0, 2, 0);
    if (std::any_of(placed_.begin(), placed_.end(),
                    [&](const QRect& p) { return p.intersects(padded); }))
      continue;
    placed_.push_back(padded);
    out_.labels.push_back({rect, peak->label, d_.layers[l].peaks.mz()[peak->peak.index], peak->peak,
                           peak->color.darker(115), true});
  }
}

void SpectrumCanvas::Private::LayoutBuilder::errorStrip()
{
  // The errors of the matches against m/z, under the m/z axis and its title.
  if (!d_.annotation) return;
  const Internal::AnnotationState& a = *d_.annotation;
  Layout::ErrorStrip strip;
  const int top = out_.plot.bottom() + 1 + Private::margin_bottom - 2;
  strip.rect = QRect(out_.plot.left(), top, out_.plot.width(), Private::strip_height - 8);
  strip.zero_row = strip.rect.center().y();
  strip.tolerance = a.tolerance;
  strip.unit = a.ppm ? QStringLiteral("ppm") : QStringLiteral("Th");
  // The strip spans 1.25 tolerances either side (or the largest error
  // when the tolerance is 0).
  double range = a.tolerance;
  if (!(range > 0.0)) {
    for (const Internal::PeakMatch& m : a.matches)
      range = std::max(range, std::fabs(double{m.error}));
  }
  if (!(range > 0.0)) range = 1.0;
  range *= 1.25;
  const int half_rows = strip.rect.height() / 2 - 2;
  const auto row = [&](double error) {
    return strip.zero_row -
           static_cast<int>(std::lround(std::clamp(error / range, -1.0, 1.0) * half_rows));
  };
  const int band_top = row(a.tolerance);
  strip.band =
      QRect(strip.rect.left(), band_top, strip.rect.width(), row(-a.tolerance) - band_top + 1);
  const QString tol = QString::number(a.tolerance, 'g', 6);
  const auto tick = [&](int y, const QString& text) {
    const int left = out_.plot.left() - 8 - fm_.horizontalAdvance(text);
    strip.ticks.push_back({y, text, textRect(left, y + fm_.ascent() / 2 - 1, text, fm_)});
  };
  tick(row(a.tolerance), QStringLiteral("+%1 %2").arg(tol, strip.unit));
  tick(strip.zero_row, QStringLiteral("0"));
  tick(row(-a.tolerance), QStringLiteral("−%1").arg(tol));
  const Internal::SpectrumLayer& layer = d_.layers[a.layer];
  for (const Internal::PeakMatch& m : a.matches) {
    if (!std::isfinite(m.error)) continue;
    const double mz = layer.peaks.mz()[m.index];
    const int c = out_.columnOf(mz);
    if (c < 0 || c >= width()) continue;
    strip.points.push_back(
        {QPoint(out_.plot.left() + c, row(m.error)), d_.settings.ionColor(m.series), mz, m.error});
  }
  out_.error_strip = std::move(strip);
}

void SpectrumCanvas::Private::LayoutBuilder::zoomBand()
{
  if (d_.dragging) {
    const int x0 = std::clamp(std::min(d_.press_pos.x(), d_.drag_pos.x()), out_.plot.left(),
                              out_.plot.right());
    const int x1 = std::clamp(std::max(d_.press_pos.x(), d_.drag_pos.x()), out_.plot.left(),
                              out_.plot.right());
    out_.zoom_band = QRect(x0, out_.plot.top(), x1 - x0 + 1, out_.plot.height());
  }
}

void SpectrumCanvas::Private::LayoutBuilder::precursors()
{
  // Precursors, once per pixel column; the text sits low beside the line.
  for (const Internal::SpectrumLayer& layer : d_.layers) {
    if (!std::isfinite(layer.precursor_mz)) continue;
    const int c = out_.columnOf(layer.precursor_mz);
    if (c < 0 || c >= width()) continue;
    const int x = out_.plot.left() + c;
    if (std::any_of(out_.precursors.begin(), out_.precursors.end(),
                    [x](const Layout::Precursor& p) { return p.x == x; }))
      continue;
    const QString text = Internal::precursorText(layer.precursor_mz, layer.precursor_charge);
    const int text_width = fm_.horizontalAdvance(text);
    // Beside the line (right of it, left of it, or across it), where the
    // sticks it spans leave the most room; as low as they let it sit.
    const int right = x + 4;
    const int left = x - 8 - text_width;
    const int top_row = out_.plot.top() + 9;
    std::vector<int> lefts{right, left};
    for (int bx = left + 4; bx < right; bx += 4) lefts.push_back(bx);
    std::optional<QRect> box;
    for (const int bx : lefts) {
      if (bx < out_.plot.left() || bx + text_width + 4 > out_.plot.right()) continue;
      int free_bottom =
          std::min(upperStickTop(bx, bx + text_width + 4) - 3, out_.halves.front().base - 3);
      for (const Layout::PeakLabel& label : out_.labels) {
        if (label.rect.right() >= bx && label.rect.left() <= bx + text_width + 4)
          free_bottom = std::min(free_bottom, label.rect.top() - 3);
      }
      if (free_bottom - (fm_.height() + 2) < top_row) continue;
      if (!box || free_bottom > box->bottom())
        box = QRect(bx, free_bottom - fm_.height() - 1, text_width + 4, fm_.height() + 2);
    }
    if (!box) {
      // No room low beside the line: at the top, in the first place near
      // the line (out to a text's width beyond it) where no stick, and no
      // label above a stick (half a label's width on either side), reaches
      // the text, and no label is in the way; else beside the line, over
      // the sticks.
      const int pad = fm_.horizontalAdvance(QStringLiteral("0000.00")) / 2 + 3;
      std::vector<int> tops = lefts;
      for (int step = 4; step <= text_width + 4; step += 4) {
        tops.push_back(right + step);
        tops.push_back(left - step);
      }
      for (const int bx : tops) {
        if (bx < out_.plot.left() || bx + text_width + 4 > out_.plot.right()) continue;
        const QRect candidate(bx, top_row, text_width + 4, fm_.height() + 2);
        if (upperStickTop(bx - pad, candidate.right() + pad) <=
            candidate.bottom() + fm_.height() + 4)
          continue;
        if (std::any_of(out_.labels.begin(), out_.labels.end(),
                        [&](const Layout::PeakLabel& label) {
                          return label.rect.intersects(candidate.adjusted(-3, 0, 3, 0));
                        }))
          continue;
        box = candidate;
        break;
      }
    }
    if (!box) {
      const int bx = x + 6 + text_width < out_.plot.right() ? right : left;
      box = QRect(bx, top_row, text_width + 4, fm_.height() + 2);
    }
    out_.precursors.push_back({x, textIn(*box, box->left() + 2, text, fm_)});
    placed_.push_back(*box);
  }
}

void SpectrumCanvas::Private::LayoutBuilder::highlight()
{
  // The stick of the peak under the cursor.
  if (d_.hovered) {
    const int c = out_.columnOf(d_.mzOf(*d_.hovered));
    if (c >= 0 && c < width()) {
      const Layout::Half& half = out_.halfOf(d_.hovered->layer);
      const int x = out_.plot.left() + c;
      const int tip =
          half.tip(d_.transform(d_.layers[d_.hovered->layer], d_.intensityOf(*d_.hovered)));
      out_.highlight = QLine(x, half.base + (half.down ? 1 : -1), x, tip);
    }
  }
}

void SpectrumCanvas::Private::LayoutBuilder::axes()
{
  // Axes.
  out_.axes.emplace_back(out_.plot.left() - 1, out_.plot.top(), out_.plot.left() - 1,
                         out_.plot.bottom() + 1);
  out_.axes.emplace_back(out_.plot.left() - 1, out_.halves[0].base, out_.plot.right(),
                         out_.halves[0].base);
  if (mirror())
    out_.axes.emplace_back(out_.plot.left() - 1, out_.plot.bottom() + 1, out_.plot.right(),
                           out_.plot.bottom() + 1);
}

void SpectrumCanvas::Private::LayoutBuilder::mzTicks()
{
  // m/z ticks at round numbers, fewer until their labels stand apart.
  // Ticks are counted, not summed up: a step below the precision of the
  // m/z values must not loop for ever.
  const int axis_row = out_.plot.bottom() + 1;
  for (int target = std::max(2, width() / 90);; target = std::max(1, target * 2 / 3)) {
    out_.mz_ticks.clear();
    const double step = Internal::niceStep(span(), target);
    const double first_tick = std::ceil(d_.view_min / step);
    for (int k = 0; k < 200; ++k) {
      const double t = (first_tick + k) * step;
      if (t > d_.view_max + step * 1e-9) break;
      const int x =
          out_.plot.left() + static_cast<int>(std::lround((t - d_.view_min) / span() * width()));
      const QString text = Internal::tickText(t, step);
      QRect rect =
          textRect(x - fm_.horizontalAdvance(text) / 2, axis_row + 6 + fm_.ascent(), text, fm_);
      // The outermost labels stay inside the canvas.
      rect.moveLeft(std::clamp(rect.left(), 0, std::max(0, out_.size.width() - rect.width())));
      out_.mz_ticks.push_back({x, text, rect});
    }
    const bool apart = std::adjacent_find(out_.mz_ticks.begin(), out_.mz_ticks.end(),
                                          [](const Layout::Tick& a, const Layout::Tick& b) {
                                            return a.text == b.text ||
                                                   a.text_rect.right() + 8 >= b.text_rect.left();
                                          }) == out_.mz_ticks.end();
    if (apart || target == 1) break;
  }
  const QString x_title = QStringLiteral("m/z");
  const int x_title_left = out_.plot.center().x() - fm_.horizontalAdvance(x_title) / 2;
  const int x_title_baseline = axis_row + 8 + fm_.height() + fm_.ascent();
  out_.mz_title = {textRect(x_title_left, x_title_baseline, x_title, fm_), x_title,
                   QPoint(x_title_left, x_title_baseline)};
}

void SpectrumCanvas::Private::LayoutBuilder::intensityTicks()
{
  // Intensity ticks: round numbers, or powers of ten on the log scale, a
  // line of text apart at least.
  const bool log = d_.settings.intensity_mode == SpectrumCanvas::IntensityMode::Log;
  const double unit = d_.logUnit();
  out_.intensity_title = d_.settings.intensity_mode == SpectrumCanvas::IntensityMode::Relative
                             ? QStringLiteral("intensity (%)")
                         : log ? QStringLiteral("intensity (log scale)")
                               : QStringLiteral("intensity");
  // Written upwards: the glyphs reach from the origin's column leftwards by
  // the ascent and rightwards by the descent.
  out_.intensity_title_origin = QPointF(
      fm_.height() - 2, out_.plot.center().y() + fm_.horizontalAdvance(out_.intensity_title) / 2.0);
  // The labels stand between the title and the axis.
  const int labels_left = fm_.height() - 2 + fm_.descent() + 3;
  for (const Layout::Half& half : out_.halves) {
    std::vector<Layout::Tick>& ticks = out_.intensity_ticks.emplace_back();
    auto tick = [&](double value, const QString& text) {
      const int y = half.tip(value);
      if (!ticks.empty() && std::abs(y - ticks.back().position) < fm_.height() + 2) return;
      const int left = out_.plot.left() - 8 - fm_.horizontalAdvance(text);
      ticks.push_back({y, text, textRect(left, y + fm_.ascent() / 2 - 1, text, fm_)});
    };
    if (log) {
      tick(0.0, QStringLiteral("0"));
      // Every power of ten, or every second, fifth or tenth when they crowd.
      const double rows_per_decade = half.height / std::max(1.0, half.max);
      int stride = 1;
      for (const int s : {1, 2, 5, 10}) {
        stride = s;
        if (rows_per_decade * s >= fm_.height() + 2) break;
      }
      const int first_power = static_cast<int>(std::lround(std::log10(unit)));
      for (int k = 0; k < 400; ++k) {
        const double value = std::log10(1.0 + std::pow(10.0, k));
        if (value > half.max * 1.0001) break;
        if ((first_power + k) % stride != 0) continue;
        const int power = first_power + k;
        tick(value, power >= 0 && power < 6 ? QString::number(std::pow(10.0, power), 'f', 0)
                                            : QStringLiteral("1e%1").arg(power));
      }
      continue;
    }
    // Plain numbers while every label fits the room ("400000000" does not),
    // else all in the exponent form ("4e8").
    const double step = Internal::niceStep(half.max, std::max(2, half.height / 45));
    for (const int max_chars : {10, 0}) {
      ticks.clear();
      for (int k = 0; k < 200; ++k) {
        const double t = k * step;
        if (t > half.max * (1 + 1e-9)) break;
        tick(t, Internal::tickText(t, step, max_chars));
      }
      if (std::all_of(ticks.begin(), ticks.end(),
                      [&](const Layout::Tick& t) { return t.text_rect.left() >= labels_left; }))
        break;
    }
  }
}

void SpectrumCanvas::Private::LayoutBuilder::peakLabels()
{
  // Peak labels, chosen anew for every view: the highest sticks first, each
  // label clear of the texts placed before it.
  for (std::size_t l = 0; l < d_.layers.size() && d_.settings.label_count > 0; ++l) {
    const Layout::LayerColumns& columns = out_.layers[l];
    const Layout::Half& half = out_.halfOf(l);
    std::vector<std::pair<int, int>> candidates; // (height, column)
    for (int c = 0; c < width(); ++c) {
      const int h = columns.heights[static_cast<std::size_t>(c)];
      if (h > 0) candidates.emplace_back(h, c);
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    int count = 0;
    for (const auto& [h, c] : candidates) {
      if (count >= d_.settings.label_count) break;
      const int x = out_.plot.left() + c;
      // A label is centred on its column: where a placed text already covers
      // the column at the label's rows, no text fits, so none is measured.
      const int label_top = half.down ? half.base + h + 2 : half.base - h - 1 - fm_.height();
      const int label_bottom = label_top + fm_.height() - 1;
      if (std::any_of(placed_.begin(), placed_.end(), [&](const QRect& p) {
            return p.left() <= x && x <= p.right() && p.top() <= label_bottom &&
                   label_top <= p.bottom();
          }))
        continue;
      // Where the label of a peak in this column goes, given its text.
      auto rectFor = [&, h = h](const QString& text) -> std::optional<QRect> {
        const int text_width = fm_.horizontalAdvance(text);
        QRect rect(x - text_width / 2, 0, text_width, fm_.height());
        if (half.down) {
          rect.moveTop(half.base + h + 2);
          if (rect.bottom() > out_.plot.bottom()) return std::nullopt;
        } else {
          rect.moveBottom(half.base - h - 2);
          if (rect.top() < fm_.height() + 4) return std::nullopt; // keep the top line free
        }
        if (rect.left() < out_.plot.left() - 4 || rect.right() > out_.size.width() - 2)
          return std::nullopt;
        const QRect padded = rect.adjusted(-3, 0, 3, 0);
        if (std::any_of(placed_.begin(), placed_.end(),
                        [&](const QRect& p) { return p.intersects(padded); }))
          return std::nullopt;
        return rect;
      };
      // Try the column's own m/z first: finding the peak itself costs more.
      if (!rectFor(Internal::peakLabelText(out_.mzAt(x + 0.5), span()))) continue;
      const auto column = static_cast<std::size_t>(c);
      const std::size_t index =
          d_.layers[l].peaks.argMax(columns.bounds[column], columns.bounds[column + 1]);
      const double mz = d_.layers[l].peaks.mz()[index];
      const QString text = Internal::peakLabelText(mz, span());
      const std::optional<QRect> rect = rectFor(text);
      if (!rect) continue;
      placed_.push_back(rect->adjusted(-3, 0, 3, 0));
      out_.labels.push_back(
          {*rect, text, mz, Internal::PeakRef{l, index}, columns.color.darker(130), false});
      ++count;
    }
  }
}

void SpectrumCanvas::Private::LayoutBuilder::ruler()
{
  // Ruler between two peaks: it runs just beyond the tip of the shorter
  // stick, across the taller one.
  if (d_.ruler_start) {
    Layout::Ruler ruler;
    const int ca = out_.columnOf(d_.mzOf(*d_.ruler_start));
    const Layout::Half& ha = out_.halfOf(d_.ruler_start->layer);
    const int ya =
        ha.tip(d_.transform(d_.layers[d_.ruler_start->layer], d_.intensityOf(*d_.ruler_start)));
    const auto inView = [this](int column) { return column >= 0 && column < width(); };
    if (inView(ca)) ruler.start_mark = QPoint(out_.plot.left() + ca, ya);
    const std::optional<Internal::PeakRef> ruler_to = d_.ruler_end ? d_.ruler_end : d_.hovered;
    const int cb = ruler_to ? out_.columnOf(d_.mzOf(*ruler_to)) : -1;
    if (ruler_to && !(*ruler_to == *d_.ruler_start) && (inView(ca) || inView(cb))) {
      const Layout::Half& hb = out_.halfOf(ruler_to->layer);
      const int yb = hb.tip(d_.transform(d_.layers[ruler_to->layer], d_.intensityOf(*ruler_to)));
      const int xa = out_.plot.left() + std::clamp(ca, 0, width() - 1);
      const int xb = out_.plot.left() + std::clamp(cb, 0, width() - 1);
      const int yr = ha.down && hb.down
                         ? std::min(out_.plot.bottom() - 4, std::min(ya, yb) + 16 + fm_.height())
                         : std::max(out_.plot.top() + fm_.height() + 6, std::max(ya, yb) - 16);
      ruler.complete = true;
      ruler.start_tip = QPoint(xa, ya);
      ruler.end_tip = QPoint(xb, yb);
      ruler.row = yr;
      const QString text = d_.rulerText();
      const int tw = fm_.horizontalAdvance(text);
      const int tx = std::clamp((xa + xb) / 2 - tw / 2, out_.plot.left() + 2,
                                std::max(out_.plot.left() + 2, out_.plot.right() - tw - 2));
      // Above the bar, else below it or higher up, clear of the peak
      // labels; where no place is free, the labels under it give way.
      const QRect above(tx - 3, yr - fm_.height() - 4, tw + 6, fm_.height() + 1);
      QRect box = above;
      for (const int dy : {0, fm_.height() + 9, -(fm_.height() + 2), -2 * (fm_.height() + 2)}) {
        const QRect candidate = above.translated(0, dy);
        if (candidate.top() < out_.plot.top() || candidate.bottom() > out_.plot.bottom()) continue;
        if (std::none_of(placed_.begin(), placed_.end(),
                         [&](const QRect& p) { return p.intersects(candidate); })) {
          box = candidate;
          break;
        }
      }
      std::erase_if(out_.labels,
                    [&](const Layout::PeakLabel& label) { return label.rect.intersects(box); });
      ruler.label = {box, text, QPoint(tx, box.bottom() - 1 - fm_.descent())};
    }
    out_.ruler = ruler;
  }
}

void SpectrumCanvas::Private::LayoutBuilder::legend()
{
  // Legend of the layers.
  if (d_.layers.size() > 1) {
    int y = out_.plot.top() + 6;
    for (std::size_t l = 0; l < d_.layers.size(); ++l) {
      QString text = d_.layers[l].name;
      if (d_.isLower(l)) text += QStringLiteral(" (mirrored)");
      const QRect box(out_.plot.left() + 6, y, fm_.horizontalAdvance(text) + 30, fm_.height() + 2);
      out_.legend.push_back({box, QRect(box.left() + 4, box.center().y() - 1, 16, 3),
                             d_.layers[l].color, text,
                             QPoint(box.left() + 26, box.top() + 1 + fm_.ascent())});
      y += fm_.height() + 2;
    }
  }
}

void SpectrumCanvas::Private::LayoutBuilder::topLine()
{
  // Top line: the read-out of the peak under the cursor on the right, the
  // status on the left in what room is left.
  const QString read_out = d_.readOutText();
  int status_width = out_.size.width() - 8;
  if (!read_out.isEmpty()) {
    const int tw = fm_.horizontalAdvance(read_out);
    const QRect box(out_.size.width() - tw - 14, 1, tw + 8, fm_.height() + 3);
    out_.read_out = textIn(box, box.left() + 4, read_out, fm_);
    status_width = box.left() - 12;
  }
  const QString status = fm_.elidedText(d_.statusText(), Qt::ElideRight, std::max(0, status_width));
  out_.status = {textRect(4, 2 + fm_.ascent(), status, fm_), status, QPoint(4, 2 + fm_.ascent())};
}

void SpectrumCanvas::Private::LayoutBuilder::message()
{
  if (d_.layers.empty()) {
    out_.message = QStringLiteral("No spectrum loaded");
  } else if (std::all_of(d_.layers.begin(), d_.layers.end(),
                         [](const auto& l) { return l.peaks.empty(); })) {
    out_.message = QStringLiteral("No peaks to show");
  } else if (!any_peak_) {
    out_.message = QStringLiteral("No peaks in this m/z range");
  } else if (!any_positive_ && any_above_zero_) {
    out_.message = QStringLiteral("The visible peaks are too low for this scale");
  } else if (!any_positive_) {
    out_.message = QStringLiteral("All visible peaks have intensity 0");
  }
}

SpectrumCanvasLayout SpectrumCanvas::Private::layout(const QSize& size)
{
  return LayoutBuilder(*this, size, q->font()).build();
}

} // namespace Calyx
