// Draws a SpectrumCanvasLayout: no decisions about where things go, only
// colours, pens and the order of drawing.

#include "SpectrumCanvasPrivate.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>

#include <algorithm>

namespace Calyx::Internal {

namespace {

/// A text on a box of the background colour that lets what is under it shine through.
void drawTextBox(QPainter& painter, const SpectrumCanvasLayout::TextBox& text,
                 const SpectrumCanvasSettings& settings, const QColor& pen)
{
  QColor back = settings.background;
  // An alpha of 220 out of 255 is about 86% opaque. Only this copy is changed, so the colour in
  // the settings stays as it is.
  back.setAlpha(220);
  painter.fillRect(text.box, back);
  painter.setPen(pen);
  painter.drawText(text.baseline, text.text);
}

// Draws one axis's tick marks and their texts with the painter's current pen and font. Only the
// extent of mark across the axis counts: its x values for a vertical axis, its y values for a
// horizontal one. The position along the axis comes from each tick, so callers pass 0 for the
// unused coordinates.
void drawTicks(QPainter& painter, const std::vector<SpectrumCanvasLayout::Tick>& ticks,
               const QLine& mark, bool vertical_axis, int ascent)
{
  for (const SpectrumCanvasLayout::Tick& tick : ticks) {
    if (vertical_axis) {
      painter.drawLine(mark.x1(), tick.position, mark.x2(), tick.position);
    } else {
      painter.drawLine(tick.position, mark.y1(), tick.position, mark.y2());
    }
    // drawText() takes the baseline, not the top of the text, hence the added ascent.
    painter.drawText(tick.text_rect.left(), tick.text_rect.top() + ascent, tick.text);
  }
}

} // namespace

// Paints back to front: whatever is drawn later covers what came before, so moving a block changes
// what stays visible. Pen, brush, clip and antialiasing carry over from block to block, and
// several blocks rely on the state left by the one before.
void paintLayout(QPainter& painter, const SpectrumCanvasLayout& layout,
                 const SpectrumCanvasSettings& settings, const QFont& font)
{
  const QRect& plot = layout.plot;
  painter.fillRect(QRect(QPoint(0, 0), layout.size), settings.background);
  painter.setFont(font);
  // The ascent must come from the same font the painter was given, or the texts would sit too high
  // or low in their rectangles.
  const int ascent = QFontMetrics(font).ascent();
  painter.setRenderHint(QPainter::Antialiasing, false);

  // The band goes under the peaks, so the sticks keep their full colour while a range is being
  // dragged.
  if (layout.zoom_band) {
    QColor band = settings.highlight;
    band.setAlpha(50);
    painter.fillRect(*layout.zoom_band, band);
  }

  for (const SpectrumCanvasLayout::Precursor& precursor : layout.precursors) {
    painter.setPen(QPen(settings.precursor, 1, Qt::DashLine));
    painter.drawLine(precursor.x, plot.top(), precursor.x, plot.bottom());
    QPolygon marker;
    // A triangle 10 pixels wide whose tip points down, 7 pixels below the top of the plot, onto
    // the dashed line.
    marker << QPoint(precursor.x - 5, plot.top()) << QPoint(precursor.x + 5, plot.top())
           << QPoint(precursor.x, plot.top() + 7);
    painter.setPen(Qt::NoPen);
    painter.setBrush(settings.precursor);
    painter.drawPolygon(marker);
    // Without this reset, the outlines drawn later, such as the circle on the highlighted peak,
    // would be filled with the precursor colour.
    painter.setBrush(Qt::NoBrush);
    drawTextBox(painter, precursor.label, settings, settings.precursor);
  }

  // The sticks stay inside the plot; with the clip set, Qt also fills the
  // lines faster.
  painter.setClipRect(plot);
  for (const SpectrumCanvasLayout::LayerColumns& columns : layout.layers) {
    // Square caps: both end pixels of each stick are drawn.
    painter.setPen(QPen(columns.color, settings.peak_line_width, Qt::SolidLine, Qt::SquareCap));
    painter.drawLines(columns.sticks.data(), static_cast<int>(columns.sticks.size()));
  }
  // One pixel wider than the plain sticks, so an annotated peak covers the layer stick beneath it:
  // with the default width of 1 these are 2 wide. The flat caps keep the wider pen from reaching
  // past the ends of the stick.
  const int ion_width = settings.peak_line_width + 1;
  for (const SpectrumCanvasLayout::AnnotatedPeak& peak : layout.annotated) {
    painter.setPen(QPen(peak.color, ion_width, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(peak.stick);
  }
  for (const SpectrumCanvasLayout::PredictedPeak& peak : layout.predicted) {
    painter.setPen(QPen(peak.color, ion_width, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(peak.stick);
  }
  // Everything from here on may reach outside the plot; axes, ticks and titles would be cut off if
  // the clip stayed on.
  painter.setClipping(false);

  if (layout.highlight) {
    // At least 2 pixels wide, so the highlight stands out even with sticks of width 1; a width of
    // 4 is used as it is.
    painter.setPen(QPen(settings.highlight, std::max(2, settings.peak_line_width), Qt::SolidLine,
                        Qt::SquareCap));
    painter.drawLine(*layout.highlight);
    // Antialiasing is on only for the round shape; the straight lines need it off to stay sharp on
    // the pixel grid.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawEllipse(layout.highlight->p2(), 3, 3);
    painter.setRenderHint(QPainter::Antialiasing, false);
  }

  painter.setPen(QPen(settings.axis, 1));
  for (const QLine& axis : layout.axes) painter.drawLine(axis);
  // QRect::bottom() is the last row inside the plot, so the marks start one row below it and cover
  // five rows, down to axis_row + 4.
  const int axis_row = plot.bottom() + 1;
  drawTicks(painter, layout.mz_ticks, QLine(0, axis_row, 0, axis_row + 4), false, ascent);
  painter.drawText(layout.mz_title.baseline, layout.mz_title.text);
  // Each set of ticks is marked in the five columns just left of the plot.
  for (const auto& ticks : layout.intensity_ticks)
    drawTicks(painter, ticks, QLine(plot.left() - 5, 0, plot.left() - 1, 0), true, ascent);
  painter.save();
  // Moving the origin to the title's start before rotating lets the text be drawn at (0, 0),
  // reading upwards. The restore() is needed because all later drawing uses unrotated coordinates.
  painter.translate(layout.intensity_title_origin);
  painter.rotate(-90);
  painter.drawText(0, 0, layout.intensity_title);
  painter.restore();

  for (const SpectrumCanvasLayout::PeakLabel& label : layout.labels) {
    painter.setPen(label.color);
    painter.drawText(label.rect.left(), label.rect.top() + ascent, label.text);
  }
  for (const SpectrumCanvasLayout::PredictedPeak& peak : layout.predicted) {
    // An empty rectangle means that this predicted peak has no label to draw; its stick was
    // already drawn above.
    if (peak.label_rect.isEmpty()) continue;
    painter.setPen(peak.color.darker(115));
    painter.drawText(peak.label_rect.left(), peak.label_rect.top() + ascent, peak.label);
  }

  // Cleavage marks are drawn only along with a sequence.
  if (!layout.sequence.empty()) {
    painter.setPen(settings.axis);
    for (const SpectrumCanvasLayout::SequenceResidue& residue : layout.sequence)
      painter.drawText(residue.baseline, residue.text);
    for (const SpectrumCanvasLayout::CleavageMark& mark : layout.cleavages) {
      painter.setPen(QPen(mark.color, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      painter.drawPolyline(mark.line);
    }
  }

  if (layout.error_strip) {
    const SpectrumCanvasLayout::ErrorStrip& strip = *layout.error_strip;
    QColor band = settings.precursor;
    band.setAlpha(40);
    painter.fillRect(strip.band, band);
    painter.setPen(QPen(settings.axis, 1));
    // A one-pixel pen makes drawRect() cover one column and one row more than the rectangle's
    // size, so it is shrunk by one to keep the frame within strip.rect.
    painter.drawRect(strip.rect.adjusted(0, 0, -1, -1));
    painter.drawLine(strip.rect.left(), strip.zero_row, strip.rect.right(), strip.zero_row);
    drawTicks(painter, strip.ticks, QLine(strip.rect.left() - 5, 0, strip.rect.left() - 1, 0), true,
              ascent);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const SpectrumCanvasLayout::ErrorPoint& point : strip.points) {
      painter.setPen(QPen(point.color.darker(110), 1));
      painter.setBrush(point.color);
      painter.drawEllipse(point.position, 3, 3);
    }
    // The ruler's start circle and the read-out frame below are outlines and need the empty brush.
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
  }

  if (layout.ruler) {
    const SpectrumCanvasLayout::Ruler& ruler = *layout.ruler;
    painter.setPen(QPen(settings.highlight, 1));
    // The start circle can appear alone, while the ruler still lacks its second end; the lines and
    // the label wait for complete.
    if (ruler.start_mark) painter.drawEllipse(*ruler.start_mark, 4, 4);
    if (ruler.complete) {
      const QPoint a = ruler.start_tip;
      const QPoint b = ruler.end_tip;
      painter.setPen(QPen(settings.highlight, 1, Qt::DotLine));
      // Dotted lines lead from both peak tips to the ruler's row, where the solid line joins them
      // between two end marks reaching 4 pixels up and down.
      painter.drawLine(a.x(), a.y(), a.x(), ruler.row);
      painter.drawLine(b.x(), b.y(), b.x(), ruler.row);
      painter.setPen(QPen(settings.highlight, 2));
      painter.drawLine(a.x(), ruler.row, b.x(), ruler.row);
      painter.drawLine(a.x(), ruler.row - 4, a.x(), ruler.row + 4);
      painter.drawLine(b.x(), ruler.row - 4, b.x(), ruler.row + 4);
      drawTextBox(painter, ruler.label, settings, settings.axis);
    }
  }

  for (const SpectrumCanvasLayout::LegendEntry& entry : layout.legend) {
    drawTextBox(painter, {entry.box, entry.text, entry.baseline}, settings, settings.axis);
    // The swatch comes after the text box, whose nearly opaque fill would otherwise dull its
    // colour.
    painter.fillRect(entry.swatch, entry.color);
  }

  if (layout.read_out) {
    painter.setPen(settings.highlight);
    painter.drawRect(layout.read_out->box.adjusted(0, 0, -1, -1));
    painter.setPen(settings.axis);
    painter.drawText(layout.read_out->baseline, layout.read_out->text);
  }
  // This pen also serves the message, which is centred over the plot when there is one.
  painter.setPen(settings.axis);
  painter.drawText(layout.status.baseline, layout.status.text);
  if (!layout.message.isEmpty()) painter.drawText(plot, Qt::AlignCenter, layout.message);
}

} // namespace Calyx::Internal

namespace Calyx {

// Computes the layout for the requested size and draws it at once, so the same view can be painted
// at sizes other than the widget's. The font is the widget's, not the one set on the painter.
void SpectrumCanvas::Private::paint(QPainter& painter, const QSize& size)
{
  Internal::paintLayout(painter, layout(size), settings, q->font());
}

} // namespace Calyx
