#pragma once

#include <calyx/CalyxGuiExport.h>
#include <calyx/SpectrumAnnotation.h>
#include <calyx/SpectrumCanvasLayout.h>
#include <calyx/String.h>

#include <boost/shared_ptr.hpp>

#include <QWidget>

#include <cstddef>
#include <memory>

namespace Calyx {

class AASequence;
class Param;
class Peak1D;
struct FragmentIonOptions;
class ChromatogramPeak;
template <typename PeakT, typename ChromatogramPeakT>
class MSExperiment;

/// The drawing surface of the one-dimensional spectrum widget: stick spectra
/// of one or more experiments over m/z, with axes, zoom, read-out, ruler,
/// peak labels, a mirror mode, a peptide annotation and export.
///
/// With an annotation (`annotate()`), the peaks of the current layer that a
/// fragment ion explains take the colour of its series (parameter
/// `ion_colors`) and a label such as "b5", "y7²⁺" or "y4-H₂O", which comes
/// before the m/z labels; the other peaks are drawn in `unmatched_color`.
/// The peptide is written above the plot with a mark at every cleavage that
/// an N-terminal b ion (a hook above, to the left) or a C-terminal y ion (a
/// hook below, to the right) covers; a strip under the m/z axis shows each
/// match's error against m/z, with a zero line and the tolerance band. In
/// mirror mode with an annotation, measured stands against predicted: every
/// layer stays in the upper half and the predicted ions hang below the base
/// line on the same intensity scale, in their series' colours and labelled
/// ("b5", "y7²⁺"). An ion that explains a peak hangs as deep as that peak
/// stands; one that explains none hangs a fixed tenth of the half's height.
///
/// Each layer shows the first spectrum of its experiment. When a layer is
/// added, the canvas brings the experiment's ranges up to date (through the
/// range manager's virtual `updateRanges()`) and keeps an m/z-sorted copy of
/// the spectrum's finite peaks; the experiment itself is not changed
/// otherwise, and the canvas keeps a share of it for as long as the layer
/// exists.
///
/// Mouse: drag over the plot to zoom into an m/z range (Esc cancels the
/// drag); drag with the middle button, or with Shift and the left button, to
/// pan; the wheel zooms around the cursor; pans and zooms stay on the data; hovering snaps the
/// read-out to the stick nearest the cursor (within `snap_distance` pixel columns; the highest peak
/// of that column), or else to the visible peak nearest in m/z; a click on a peak starts the ruler,
/// a second click ends it (Esc removes it); the right button opens a menu with every action.
/// Keyboard: Backspace back, R or Home the full view, + and - zoom, Left and
/// Right pan by a fifth of the view, A / P / L absolute, relative (%) and logarithmic intensity,
/// M mirror mode, . and , move the read-out to the next or previous peak of
/// the view (every peak, labelled or not), Enter or Space there starts or
/// ends the ruler, Ctrl+C copies the
/// visible peaks, Ctrl+S exports.
///
/// Pixel geometry: the plot area is `getPlotRect()`; pixel column c of it
/// (0 <= c < width) covers the m/z interval [a + c (b - a) / width,
/// a + (c + 1) (b - a) / width) of the visible range [a, b], and the stick
/// drawn there reaches the column's highest intensity. The base line is the
/// row just below the plot area; the highest visible intensity reaches its
/// top row. In mirror mode the upper half (height / 2 rows) holds the other
/// layers, the base line is the row below it, and the second layer hangs
/// from it into the rows beneath, each half fitted to its own peaks.
///
/// ```cpp
/// auto experiment = boost::make_shared<MSExperiment<Peak1D, ChromatogramPeak>>();
/// experiment->resize(1);
/// DTAFile().load("scan.dta", (*experiment)[0]);
/// SpectrumCanvas* canvas = widget->canvas();
/// canvas->addLayer(experiment, "");          // named after the spectrum
/// canvas->setVisibleRange(400.0, 600.0);     // m/z, Th
/// canvas->exportSvg("scan.svg");
/// ```
class CALYX_GUI_EXPORT SpectrumCanvas : public QWidget
{
  Q_OBJECT

public:
  using ExperimentType = MSExperiment<Peak1D, ChromatogramPeak>;
  using ExperimentSharedPtr = boost::shared_ptr<ExperimentType>;

  /// How intensities map to heights.
  enum class IntensityMode {
    Absolute, ///< the stored intensity
    Relative, ///< percent of the layer's highest intensity
    Log       ///< log10(1 + intensity / u); u is 1, or six decades below the
              ///< highest intensity when every intensity lies below 1
  };

  explicit SpectrumCanvas(QWidget* parent = nullptr);
  ~SpectrumCanvas() override;

  /// The appearance parameters, their defaults, descriptions and allowed
  /// values (see the description of each entry).
  static Param getDefaults();
  /// Applies appearance parameters over the defaults. A key the canvas does
  /// not know, or a value of the wrong type or outside the allowed values, is
  /// reported on standard error and otherwise ignored.
  void setParameters(const Param& parameters);
  /// The parameters in force: the defaults with the accepted user values.
  Param getParameters() const;

  /// Adds the first spectrum of `experiment` as a new layer, drawn in the
  /// next layer colour; an empty `name` names the layer after the spectrum
  /// (or "layer N" when the spectrum has no name). Updates the experiment's
  /// ranges; the first layer also sets the full view. Returns the layer's
  /// index. Throws `Exception::InvalidValue` for a null pointer.
  std::size_t addLayer(ExperimentSharedPtr experiment, const String& name);
  /// Removes every layer and releases the canvas's shares.
  void clearLayers();
  std::size_t getLayerCount() const;
  /// Name of layer i; throws `Exception::IndexOverflow` past the end.
  String getLayerName(std::size_t i) const;

  /// The visible m/z range, in Th.
  double getVisibleMinMZ() const;
  double getVisibleMaxMZ() const;
  /// Shows m/z [min_mz, max_mz] (swapped if given in reverse) and puts the
  /// previous view on the zoom history. Ignores a range that is not finite
  /// or narrower than 1e-6 Th.
  void setVisibleRange(double min_mz, double max_mz);
  /// Shows the previous view of the zoom history; false if there is none.
  bool zoomBack();
  /// Shows all peaks and precursors of all layers (history keeps the old view).
  void resetZoom();
  /// Zooms by `factor` (< 1 zooms in) keeping `mz` at the same pixel column.
  void zoomAround(double mz, double factor);
  /// Number of views on the zoom history.
  std::size_t getZoomHistorySize() const;

  void setIntensityMode(IntensityMode mode);
  IntensityMode getIntensityMode() const;
  /// Mirror mode: the second layer (or, with an annotation, the predicted
  /// ions) is drawn downwards from a middle base line.
  void setMirrorMode(bool on);
  bool isMirrorMode() const;

  /// The layer that `annotate()` works on: 0 at first and after
  /// `clearLayers()`. An existing annotation stays with its layer. Throws
  /// `Exception::IndexOverflow` past the last layer.
  void setCurrentLayer(std::size_t layer);
  std::size_t getCurrentLayer() const;

  /// Annotates the current layer's spectrum with the singly to (charge − 1)-fold
  /// charged a, b and y ions of `peptide` (at least 1+) and their neutral
  /// losses: `annotate(peptide, charge, tolerance, options)` with those options.
  /// Returns the number of ions that matched a peak.
  std::size_t annotate(const AASequence& peptide, int charge, MassTolerance tolerance);
  /// Annotates the current layer's spectrum with the ions of `peptide` that
  /// `options` asks for; `charge` is the precursor's (1 or more) and is
  /// written with the peptide. Each ion explains the closest peak within
  /// `tolerance` (ppm of the ion's m/z, or Th) as `annotateSpectrum` does: the
  /// result is kept with the spectrum (`MSSpectrum::getPeakAnnotation`), so
  /// the layer's experiment is changed and its spectrum sorted by m/z;
  /// copies and exports keep it (an mzML file as the mzPAF string array and
  /// the mass error array). Replaces an earlier annotation. Throws `Exception::InvalidValue`
  /// without a layer, for an empty peptide or a charge below 1. Returns the number of ions that
  /// matched a peak.
  std::size_t annotate(const AASequence& peptide, int charge, MassTolerance tolerance,
                       const FragmentIonOptions& options);
  /// Removes the annotation from the view (the peak annotation stored on
  /// the spectrum stays).
  void clearAnnotation();
  bool hasAnnotation() const;
  /// The annotated peptide as ProForma with its charge ("LVNELTEFAK/2"),
  /// "" without an annotation.
  QString getAnnotationPeptide() const;

  /// The plot area in widget pixels.
  QRect getPlotRect() const;
  /// Where everything of the current view goes at the canvas's size and
  /// font: what a repaint would draw and what the mouse would hit.
  SpectrumCanvasLayout getLayout() const;
  /// The read-out text ("" while the cursor is not near a peak).
  QString getReadOut() const;
  /// The ruler text ("" without a ruler), e.g. "Δm/z 128.0950 = K (Lys)":
  /// every residue within the ruler tolerance, nearest first, and those that
  /// fit the difference of doubly charged fragments ("... = I/L (Ile/Leu) at 2+").
  QString getRulerText() const;
  /// Removes the ruler.
  void clearRuler();
  /// The m/z values of the peaks labelled in the current view, by falling
  /// intensity.
  QList<double> getLabelledPeaks() const;
  /// The status line shown above the plot (what is shown, what is not).
  QString getStatusText() const;

  /// The peaks of every layer inside the visible m/z range, as
  /// tab-separated lines "m/z<TAB>intensity" after a header line; with
  /// more than one layer each line starts with the layer name.
  QString getVisiblePeaksText() const;
  /// Puts `getVisiblePeaksText()` on the clipboard.
  void copyVisiblePeaks() const;
  /// Writes what is on screen as PNG or SVG (with real text), replacing the
  /// file atomically. Throws `Exception::UnableToCreateFile` on failure.
  void exportPng(const String& filename) const;
  void exportSvg(const String& filename) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

Q_SIGNALS:
  /// The visible m/z range changed (Th).
  void visibleRangeChanged(double min_mz, double max_mz);
  /// The read-out snapped to a peak (m/z in Th, intensity as stored).
  void peakHovered(double mz, double intensity, const QString& layer);
  /// A layer was added or the layers were cleared.
  void layersChanged();
  /// An annotation was set or removed.
  void annotationChanged();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  void exportWithDialog_();

  class Private;
  std::unique_ptr<Private> d_;
};

} // namespace Calyx
