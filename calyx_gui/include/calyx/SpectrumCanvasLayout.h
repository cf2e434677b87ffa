#pragma once

#include <calyx/CalyxGuiExport.h>

#include <QColor>
#include <QLine>
#include <QPoint>
#include <QPointF>
#include <QPolygon>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace Calyx {

namespace Internal {
class SpectrumPeakIndex;
}

/// Where everything of one view of a `SpectrumCanvas` goes, in widget
/// pixels: the plot area and its halves, the sticks of every pixel column,
/// the ticks of both axes, the chosen peak labels, the precursor marks, the
/// ruler, the legend and the texts. Computed from the canvas's size, font,
/// view and layers without painting anything; the canvas draws exactly this
/// layout and picks peaks from it with `peakAt()`, so what is drawn and what
/// the mouse hits cannot disagree.
///
/// A layout refers to the canvas's peaks: use it while the canvas and its
/// layers are unchanged.
///
/// ```cpp
/// const SpectrumCanvasLayout layout = canvas->getLayout();
/// for (const SpectrumCanvasLayout::PeakLabel& label : layout.labels)
///   qDebug() << label.text << label.rect;
/// if (auto peak = layout.peakAt(QPoint(300, 200))) qDebug() << peak->layer << peak->index;
/// ```
class CALYX_GUI_EXPORT SpectrumCanvasLayout
{
public:
  /// A peak of the canvas: its layer and its position among the layer's
  /// drawn peaks, in m/z order.
  struct PeakRef
  {
    std::size_t layer = 0;
    std::size_t index = 0;
    bool operator==(const PeakRef&) const = default;
  };

  /// Where the sticks of one half of the plot stand: the whole plot, or in
  /// mirror mode the upper half (sticks upwards) and the lower one (downwards).
  struct Half
  {
    int base = 0;      ///< row of the base line
    int height = 0;    ///< rows available for the highest stick
    bool down = false; ///< sticks grow downwards from the base line
    double max = 1.0;  ///< the value (after the intensity mode) that fills the height

    /// Rows of a stick of `value` (0 for a value that is not above 0).
    int stickHeight(double value) const;
    /// Row of the tip of a stick of `value`.
    int tip(double value) const;
  };

  /// One tick of an axis: its pixel (x for m/z, y for intensity) and label.
  struct Tick
  {
    int position = 0;
    QString text;
    QRect text_rect; ///< where the label is written
  };

  /// A text on a translucent box of the background colour.
  struct TextBox
  {
    QRect box;
    QString text;
    QPoint baseline; ///< left end of the text's base line
  };

  /// The label of a peak: its m/z, or with an annotation its ion ("b5",
  /// "y7²⁺"), above (or, mirrored, below) the stick.
  struct PeakLabel
  {
    QRect rect; ///< the text's rectangle
    QString text;
    double mz = 0.0;
    PeakRef peak;
    QColor color;
    bool ion = false; ///< names an ion of the annotation
  };

  /// A peak that an ion of the annotation explains, drawn over its layer's
  /// stick in the colour of the ion's series.
  struct AnnotatedPeak
  {
    PeakRef peak;
    QLine stick; ///< base to tip
    QColor color;
    char series = 0; ///< 'a', 'b', 'c', 'x', 'y', 'z', or 'p' for the precursor
    QString label;   ///< "b5", "y7²⁺", "y4-H₂O"
  };

  /// One residue of the peptide written above the plot.
  struct SequenceResidue
  {
    QRect rect;
    QString text;
    QPoint baseline;
  };

  /// A cleavage covered by a fragment: a hook at the gap after residue
  /// `after` (1 .. length − 1), above and to the left for an N-terminal ion
  /// (b), below and to the right for a C-terminal one (y).
  struct CleavageMark
  {
    std::size_t after = 0;
    bool n_terminal = true;
    QColor color;
    QPolygon line;
  };

  /// A match's error in the strip under the plot.
  struct ErrorPoint
  {
    QPoint position;
    QColor color;
    double mz = 0.0;    ///< the peak's m/z, Th
    double error = 0.0; ///< observed − theoretical, in the strip's unit
  };

  /// The strip of match errors against m/z: the same columns as the plot,
  /// the error upwards, with a zero line and the tolerance band.
  struct ErrorStrip
  {
    QRect rect;
    int zero_row = 0;
    QRect band;              ///< ± the tolerance
    double tolerance = 0.0;  ///< in `unit`
    QString unit;            ///< "ppm" or "Th"
    std::vector<Tick> ticks; ///< −tolerance, 0, +tolerance
    std::vector<ErrorPoint> points;
  };

  /// A predicted ion of the annotation, drawn downwards in mirror mode: as
  /// deep as the peak it explains stands (same scale as the upper half), or
  /// a tenth of the half's height when it explains none.
  struct PredictedPeak
  {
    QLine stick; ///< base to tip
    QColor color;
    double mz = 0.0;
    QString label;               ///< "b5", "y7²⁺", "y4-H₂O"
    std::optional<PeakRef> peak; ///< the measured peak it explains
    /// Under the tip, or beside it when the stick reaches the plot's bottom;
    /// empty when the label does not fit.
    QRect label_rect;
  };

  /// The sticks of one layer: one per pixel column of the plot.
  struct LayerColumns
  {
    QColor color;
    std::size_t half = 0;     ///< index into `halves`
    std::vector<int> heights; ///< per column: -1 without a peak, else the stick's rows
    std::vector<QLine> sticks;
    std::vector<std::size_t> bounds; ///< peaks [bounds[c], bounds[c + 1]) lie in column c
    const Internal::SpectrumPeakIndex* peaks = nullptr;
  };

  /// A precursor: a dashed line over the plot's height with a marker at the
  /// top and its m/z written beside it.
  struct Precursor
  {
    int x = 0;
    TextBox label;
  };

  /// The ruler between two peaks.
  struct Ruler
  {
    std::optional<QPoint> start_mark; ///< circle at the first peak, when in view
    bool complete = false;            ///< both ends known and one of them in view
    QPoint start_tip;
    QPoint end_tip;
    int row = 0; ///< row of the horizontal bar
    TextBox label;
  };

  /// One entry of the legend of the layers.
  struct LegendEntry
  {
    QRect box;
    QRect swatch;
    QColor color;
    QString text;
    QPoint baseline;
  };

  QSize size;
  QRect plot;
  double min_mz = 0.0; ///< the visible m/z range, Th
  double max_mz = 0.0;
  std::vector<Half> halves; ///< one, or two in mirror mode (upper first)
  std::vector<LayerColumns> layers;
  std::vector<Tick> mz_ticks;
  std::vector<std::vector<Tick>> intensity_ticks; ///< per half
  TextBox mz_title;
  QString intensity_title;
  QPointF intensity_title_origin; ///< written upwards from here
  std::vector<PeakLabel> labels;  ///< in the order chosen (highest first per layer)
  std::vector<Precursor> precursors;
  std::optional<QRect> zoom_band;
  std::vector<QLine> axes;
  std::optional<QLine> highlight; ///< the stick of the peak under the cursor, base to tip
  std::optional<Ruler> ruler;
  std::vector<LegendEntry> legend;
  // With an annotation (else empty):
  std::vector<AnnotatedPeak> annotated;  ///< in view, by m/z
  std::vector<SequenceResidue> sequence; ///< above the plot
  std::vector<CleavageMark> cleavages;   ///< N-terminal marks first
  std::optional<ErrorStrip> error_strip; ///< under the m/z axis
  std::vector<PredictedPeak> predicted;  ///< mirror mode with an annotation, by m/z
  std::optional<TextBox> read_out;       ///< framed, at the right of the top line
  TextBox status;                        ///< the top line, elided to fit
  QString message;                       ///< "No peaks in this m/z range" etc., centred in the plot
  int snap_distance = 10;

  /// The half of the plot that layer `layer` draws in.
  const Half& halfOf(std::size_t layer) const { return halves[layers[layer].half]; }
  /// The peak that a pointer at `pos` means: the highest peak of the nearest
  /// stick within `snap_distance` columns (distance in pixels to the
  /// stick), else the visible peak nearest in m/z; nothing outside the plot
  /// (2 pixels of slack) or without visible peaks.
  std::optional<PeakRef> peakAt(const QPoint& pos) const;
  /// The m/z at the left edge of pixel column x (a widget x coordinate).
  double mzAt(double x) const;
  /// The plot column (0 .. plot width - 1) of `mz`; -1 left of the view,
  /// the plot width right of it.
  int columnOf(double mz) const;
};

} // namespace Calyx
