#pragma once
// Internal state of SpectrumCanvas, shared by its source files:
//   SpectrumCanvas.cpp         the widget: public API, events, menu
//   SpectrumCanvasView.cpp     the visible m/z range, zoom and its history
//   SpectrumCanvasColumns.cpp  per-column maxima and the intensity scale
//   SpectrumCanvasLayout.cpp   where everything goes (SpectrumCanvasLayout)
//   SpectrumCanvasPainter.cpp  draws a layout
//   SpectrumCanvasText.cpp     numbers and texts
//   SpectrumCanvasExport.cpp   images, the export dialog, copied peaks
//   SpectrumCanvasParameters.cpp  appearance parameters

#include "SpectrumPeakIndex.h"

#include <calyx/SpectrumCanvas.h>
#include <calyx/SpectrumCanvasLayout.h>

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace Calyx::Internal {

/// The canvas's appearance and behaviour; defaults as documented in
/// `SpectrumCanvas::getDefaults()`.
struct SpectrumCanvasSettings
{
  QColor background{0xff, 0xff, 0xff};
  QColor axis{0x20, 0x20, 0x20};
  QColor highlight{0xe6, 0x7e, 0x22};
  QColor precursor{0x88, 0x88, 0x88};
  std::vector<QColor> layer_colors{QColor(0x1f, 0x4e, 0x9a), QColor(0xc0, 0x39, 0x2b),
                                   QColor(0x2e, 0x8b, 0x57), QColor(0x8e, 0x44, 0xad),
                                   QColor(0xd3, 0x54, 0x00)};
  int peak_line_width = 1;
  int label_count = 10;
  SpectrumCanvas::IntensityMode intensity_mode = SpectrumCanvas::IntensityMode::Absolute;
  bool mirror = false;
  double ruler_tolerance = 0.02; // Da
  int snap_distance = 10;        // px
  double wheel_zoom_factor = 0.8;
  // Annotation: ion series a, b, c, x, y, z in that order, and peaks no ion explains.
  std::vector<QColor> ion_colors{QColor(0x2e, 0x8b, 0x57), QColor(0x1f, 0x5f, 0xc8),
                                 QColor(0x8e, 0x44, 0xad), QColor(0xb8, 0x86, 0x0b),
                                 QColor(0xd0, 0x2a, 0x1e), QColor(0x00, 0x8b, 0x8b)};
  QColor unmatched{0xa8, 0xa8, 0xa8};

  /// The colour of ion series `series` ('a', 'b', 'c', 'x', 'y', 'z'); the
  /// axis colour for any other (the precursor).
  QColor ionColor(char series) const;
};

/// The first explanation of an annotated peak, read from its mzPAF text.
struct PeakMatch
{
  std::size_t index = 0; // among the layer's drawn peaks
  char series = 0;       // 'a', 'b', ..., 'p' for the precursor
  QString label;         // "b5", "y7²⁺", "y4-H₂O"
  float error = 0.0F;    // observed − theoretical, ppm or Th as the tolerance
};

/// A predicted ion of the annotation and the peak it explains, if any.
struct PredictedIon
{
  double mz = 0.0; // Th
  char series = 0;
  QString label; // "b5", "y7²⁺"
  // Among the annotated layer's drawn peaks; npos when no peak matched.
  std::size_t peak = static_cast<std::size_t>(-1);
};

/// The annotation of one layer with the fragment ions of a peptide.
struct AnnotationState
{
  std::size_t layer = 0;         // the annotated layer
  QString peptide;               // ProForma, with the charge
  std::vector<QString> residues; // one-letter codes, "*" after a modified one
  double tolerance = 0.0;        // ppm or Th
  bool ppm = true;
  std::vector<PeakMatch> matches; // by peak index
  // Cleavage k (after residue k + 1) covered by an N-terminal (b) or a
  // C-terminal (y) ion.
  std::vector<bool> n_cleavage;
  std::vector<bool> c_cleavage;
  std::vector<PredictedIon> predicted; // by m/z
};

/// "b5", "y7²⁺", "y4-H₂O²⁺" from the ion part of an mzPAF explanation
/// ("b5", "y7^2", "y4-H2O^2"); the text unchanged if it is not of that form.
QString ionLabel(const QString& mzpaf);

/// One layer: the shared experiment and the indexed peaks of its first spectrum.
struct SpectrumLayer
{
  SpectrumCanvas::ExperimentSharedPtr experiment;
  QString name;
  QColor color;
  SpectrumPeakIndex peaks;
  std::size_t peak_count = 0;     // all peaks of the spectrum, drawn or not
  std::size_t negative_count = 0; // finite peaks of intensity below 0, drawn as 0
  double precursor_mz = std::numeric_limits<double>::quiet_NaN();
  int precursor_charge = 0;
  double full_min_mz = 0.0; // from the experiment's ranges
  double full_max_mz = -1.0;
};

/// Per-column maxima of one layer for one view.
struct ColumnEnvelope
{
  static constexpr float no_peak = -std::numeric_limits<float>::infinity();
  double min_mz = 0.0;
  double max_mz = 0.0;
  int width = 0;
  bool valid = false;
  std::vector<float> max;          // no_peak: no peak in the column
  std::vector<std::size_t> bounds; // width + 1 peak indices
};

using PeakRef = SpectrumCanvasLayout::PeakRef;

// Numbers and texts (SpectrumCanvasText.cpp).

/// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `target` parts.
double niceStep(double range, int target);
/// The label of a tick at `value` among ticks `step` apart: plain decimals
/// while they take at most 10 characters and the step is at least 1e-4,
/// else an exponent form ("2.5e-30"); "0", never "-0". With `max_chars`,
/// the exponent form is taken also when the plain one is longer.
QString tickText(double value, double step, int max_chars = 10);
/// Intensity text: plain up to 999999, else with an exponent.
QString intensityText(double value);
/// Text of a peak's m/z or intensity for copying: the shortest that reads
/// back as the same value, with an exponent only below 1e-5 or from 1e15 on.
QString exactNumberText(double value);
QString exactNumberText(float value);
/// The label of a peak at `mz` in a view `view_width` Th wide.
QString peakLabelText(double mz, double view_width);
/// "m/z 400.0000 (2+)": a precursor's m/z and charge, as the status line
/// and the mark in the plot write it.
QString precursorText(double mz, int charge);
/// Names of the standard amino-acid residues whose monoisotopic residue mass
/// lies within `tolerance` (Da) of `delta` ("K (Lys)", "I/L (Ile/Leu)", ...),
/// joined by ", "; "" when none matches.
QString matchResidues(double delta, double tolerance);

/// The m/z at widget x coordinate `x` of `plot` showing [min_mz, max_mz]:
/// pixel column c covers [mzAtPixel(left + c), mzAtPixel(left + c + 1)).
double mzAtPixel(const QRect& plot, double min_mz, double max_mz, double x);

/// Draws `layout` with the colours of `settings` in `font` (SpectrumCanvasPainter.cpp).
void paintLayout(QPainter& painter, const SpectrumCanvasLayout& layout,
                 const SpectrumCanvasSettings& settings, const QFont& font);

} // namespace Calyx::Internal

namespace Calyx {

class SpectrumCanvas::Private
{
public:
  explicit Private(SpectrumCanvas* canvas)
    : q(canvas)
  {}

  SpectrumCanvas* q;
  Internal::SpectrumCanvasSettings settings;
  std::vector<Internal::SpectrumLayer> layers;
  std::vector<Internal::ColumnEnvelope> envelopes; // one per layer
  std::optional<Internal::AnnotationState> annotation;
  std::size_t current_layer = 0; // the layer that annotate() works on

  double view_min = 0.0;
  double view_max = 1000.0;
  std::vector<std::pair<double, double>> history;
  QElapsedTimer last_wheel;

  // interaction state
  std::optional<Internal::PeakRef> hovered;
  std::optional<Internal::PeakRef> ruler_start;
  std::optional<Internal::PeakRef> ruler_end;
  bool pressing = false;
  QPoint press_pos;
  QPoint drag_pos;
  bool dragging = false; // a zoom band is being dragged
  bool panning = false;  // the press pans the view
  Qt::MouseButton press_button = Qt::NoButton;
  std::pair<double, double> press_view; // the view at the press

  static constexpr int margin_left = 72;
  static constexpr int margin_right = 20;
  static constexpr int margin_top = 44;
  static constexpr int margin_bottom = 46;
  // With an annotation: the sequence line above the plot, the error strip below.
  static constexpr int sequence_height = 34;
  static constexpr int strip_height = 64;
  QRect plotRect(const QSize& size) const;
  double mzAt(const QRect& plot, double x) const
  {
    return Internal::mzAtPixel(plot, view_min, view_max, x);
  }

  // view (SpectrumCanvasView.cpp)
  std::pair<double, double> fullRange() const;
  void setView(double min_mz, double max_mz, bool remember);
  /// [min_mz, max_mz] moved into the full range, or the full range when
  /// it is wider: pans and zooms stay on the data.
  std::pair<double, double> clampedToData(double min_mz, double max_mz) const;
  /// Scales the view by `factor` around `mz` (below 1 zooms in), kept on
  /// the data.
  void zoomAround(double mz, double factor, bool remember);
  /// Moves the view by `shift` Th, kept on the data.
  void panBy(double shift);

  // columns and scale (SpectrumCanvasColumns.cpp)
  const Internal::ColumnEnvelope& envelope(std::size_t layer, int width);
  double transform(const Internal::SpectrumLayer& layer, double intensity) const;
  /// The intensity that counts as 1 on the log scale: 1, or for layers
  /// whose peaks all lie below 1, six decades below the highest of them.
  double logUnit() const;
  /// Whether layer `layer` hangs from the middle base line (mirror mode).
  bool isLower(std::size_t layer) const;
  double visibleMax(bool lower, int width);

  // layout (SpectrumCanvasLayout.cpp)
  class LayoutBuilder;
  SpectrumCanvasLayout layout(const QSize& size);
  /// Draws the current view at `size`.
  void paint(QPainter& painter, const QSize& size);

  // texts (SpectrumCanvasText.cpp)
  QString statusText() const;
  QString readOutText() const;
  QString rulerText() const;

  // interaction (SpectrumCanvas.cpp)
  double mzOf(const Internal::PeakRef& peak) const
  {
    return layers[peak.layer].peaks.mz()[peak.index];
  }
  double intensityOf(const Internal::PeakRef& peak) const
  {
    return layers[peak.layer].peaks.intensity()[peak.index];
  }
  void updateHover(const QPoint& pos);
  void setHovered(const std::optional<Internal::PeakRef>& peak);
  /// Moves the read-out to the next (+1) or previous (-1) peak of the view by
  /// m/z, from the last back to the first and the other way round.
  void stepReadOut(int direction);
  /// A click on `peak`: starts the ruler there, or ends it.
  void rulerAt(const Internal::PeakRef& peak);
};

} // namespace Calyx
