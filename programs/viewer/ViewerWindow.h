// The main window of calyx-viewer: a run's chromatogram and spectrum list
// above the selected spectrum, with the annotation fields.
#pragma once

#include <calyx/Types.h>

#include <QMainWindow>

#include <memory>
#include <optional>

class QTableView;

namespace Calyx {
class Spectrum1DWidget;
}

namespace Calyx::Viewer {

class ChromatogramPlot;
class PsmLoader;
class PsmPanel;
class RunLoader;
class SpectrumFilterModel;
class SpectrumListModel;

/// Opens DTA, MGF and mzML (also gzip-compressed) files in the background
/// and shows the run: chromatogram (the file's total ion current, else
/// summed from the spectra, or the base peak trace), the filterable and
/// sortable spectrum list, and the selected spectrum, annotated with the
/// peptide of the toolbar when one is given. The identifications of a
/// search (`openIdentifications`) list beside the spectra; choosing one
/// shows its spectrum annotated with its peptidoform. Errors go to the
/// status bar.
///
/// ```cpp
/// ViewerWindow window;
/// window.setFields(QStringLiteral("LVNELTEFAK/2"), QStringLiteral("20ppm"));
/// window.open(QStringLiteral("run.mzML"));
/// window.show();
/// ```
class ViewerWindow : public QMainWindow
{
  Q_OBJECT

public:
  enum class Trace { TotalIonCurrent, BasePeak };

  explicit ViewerWindow(QWidget* parent = nullptr);
  ~ViewerWindow() override;

  /// Starts loading `filename`; the shown run stays until the new one is
  /// ready. `openFinished` follows.
  void open(const QString& filename);
  /// Stops a running load of a run or of identifications (the button of
  /// the status bar).
  void cancelLoad();
  /// Starts reading the identification results `filename` (mzTab, Sage,
  /// MSFragger) for the run shown; the identifications shown stay until
  /// the new ones are read. `identificationsFinished` follows. Opening
  /// another run removes them.
  void openIdentifications(const QString& filename);
  /// The results file shown ("" for none).
  QString identificationsFile() const;
  /// The file shown ("" for none).
  QString currentFile() const;
  /// File position of the spectrum shown (none while an error is shown in
  /// its place).
  std::optional<Size> currentSpectrum() const;
  /// Shows the spectrum at file position `index` and selects its row; when
  /// it cannot be read, the row is selected and the error is shown in place
  /// of the spectrum (the widget named "spectrumError") and in the status bar.
  void selectSpectrum(Size index);
  /// Selects the listed spectrum nearest to `rt` (s).
  void selectNearestRT(double rt);

  void setFields(const QString& peptide, const QString& tolerance);
  /// The ion series to annotate, letters among "abcxyz".
  void setIonSeries(const QString& letters);
  QString ionSeries() const;
  /// Annotates the shown spectrum with the fields' peptide and tolerance
  /// when it is an MS2 or higher spectrum (an MS1 spectrum is shown without
  /// annotation, and the status bar says so); an empty peptide removes the
  /// annotation. Errors go to the status bar.
  bool annotateFromFields();

  void setTrace(Trace trace);
  /// Only spectra of `level` (0: all) whose precursor m/z lies in the
  /// range (empty text: open) are listed.
  void setFilter(UInt level, const QString& min_mz, const QString& max_mz);

  /// The recent files, newest first.
  QStringList recentFiles() const;
  /// Opens the recent file `filename`, or removes it from the list with a
  /// message when it no longer exists.
  void openRecent(const QString& filename);

  RunLoader* loader() const;
  PsmLoader* psmLoader() const;
  PsmPanel* psmPanel() const;
  SpectrumListModel* listModel() const;
  SpectrumFilterModel* filterModel() const;
  QTableView* listView() const;
  ChromatogramPlot* chromatogram() const;
  Spectrum1DWidget* spectrumWidget() const;

Q_SIGNALS:
  /// The first step of a load is over: the run is shown (`ok`), or the
  /// load failed (`message` says why, naming the file) or was cancelled
  /// (empty `message`).
  void openFinished(bool ok, const QString& message);
  /// Every row of the shown run is listed.
  void listComplete();
  /// The identifications are shown (`ok`), or could not be read (`message`
  /// says why, naming the file), or their reading was cancelled (empty
  /// `message`).
  void identificationsFinished(bool ok, const QString& message);

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  class Private;
  std::unique_ptr<Private> d;
};

} // namespace Calyx::Viewer
