/*
 * Builds the viewer's main window and steers the two background loaders, one for runs and one for
 * identifications. Opening a run takes two stages: the `opened` signal swaps in the new run and
 * its first spectrum, then `rowsReady` batches fill the list and the chromatogram until
 * `finished`, `failed` or `cancelled`. Picks in the list or the chromatogram lead to
 * `selectSpectrum`, and a chosen match gets there through `showPsm`, which first fills the toolbar
 * fields that `show` annotates from. `run`, `shown` and `run_pending` are the shared state: they
 * tell the handlers which run is on screen, which spectrum is plotted and which stage a load has
 * reached. Identifications and rows can arrive in either order, so `locatePsms` runs after both.
 */
#include "ViewerWindow.h"

#include "AnnotationBar.h"
#include "ChromatogramPlot.h"
#include "PsmLoader.h"
#include "PsmPanel.h"
#include "PsmTableModel.h"
#include "RunLoader.h"
#include "SpectrumListModel.h"
#include "SpectrumListPanel.h"

#include <calyx/MSExperiment.h>
#include <calyx/Param.h>
#include <calyx/Spectrum1DWidget.h>
#include <calyx/SpectrumCanvas.h>
#include <calyx/SpectrumLocator.h>

#include <boost/make_shared.hpp>

#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Calyx::Viewer {

namespace {

using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;

const QString recent_key = QStringLiteral("recentFiles");
constexpr int recent_count = 10;

} // namespace

// The widgets and loaders are raw pointers because each has a Qt parent that deletes it. This
// class frees none of them.
class ViewerWindow::Private
{
public:
  explicit Private(ViewerWindow* window)
    : q(window)
  {}

  ViewerWindow* q;
  RunLoader* loader = nullptr;
  SpectrumListPanel* panel = nullptr;
  // Match lookups and the computed chromatogram read its rows, which grow in batches while a run
  // is listed.
  SpectrumListModel* list = nullptr; // the panel's
  ChromatogramPlot* plot = nullptr;
  QComboBox* trace_choice = nullptr;
  Spectrum1DWidget* spectrum_widget = nullptr;
  QLabel* spectrum_error = nullptr;         // in place of the spectrum that cannot be shown
  QStackedWidget* spectrum_pages = nullptr; // the spectrum or its error
  AnnotationBar* annotation = nullptr;
  // This is the horizontal splitter of `buildLayout`, which also holds the identifications pane.
  // `onPsmsLoaded` casts it back to QSplitter, so it must stay one.
  QWidget* run_panel = nullptr; // chromatogram and list, hidden for one spectrum
  QMenu* recent_menu = nullptr;
  QProgressBar* progress = nullptr;
  QPushButton* cancel = nullptr;
  PsmLoader* psm_loader = nullptr;
  PsmPanel* psm_panel = nullptr;
  QAction* open_ids = nullptr;
  QLabel* psm_progress = nullptr; // while identifications are read

  // Null until the first run opens. Only `onOpened` assigns it, so a failed or cancelled load
  // leaves the previous run in use.
  std::shared_ptr<OpenedRun> run;
  QString loading;          // the file of the running load
  bool run_pending = false; // the running load has not shown its run yet
  // File position, not a list row. Empty before the first spectrum and while an error page is up,
  // which makes `selectSpectrum` read the file again instead of returning early.
  std::optional<Size> shown;
  // Set in `show` before it annotates, because `annotateFromFields` passes this level on to the
  // annotation bar.
  UInt shown_level = 1;      // MS level of the spectrum shown
  QElapsedTimer since_trace; // the trace is redrawn at most every 200 ms while rows come
  QString psm_file;          // the identifications shown
  // When empty, `showPsm` keeps whatever tolerance the toolbar holds.
  std::optional<MassTolerance> psm_tolerance; // their search's fragment tolerance

  void buildLayout();
  void buildMenus();
  void buildStatusBar();

  void onOpened(const std::shared_ptr<OpenedRun>& opened);
  void onRows(const std::vector<SpectrumRow>& rows);
  void loadEnded();
  void updateCancel();
  void clearPsms();
  void onPsmsLoaded(const std::shared_ptr<LoadedPsms>& loaded);
  void locatePsms();
  void showPsm(int row);
  void updateChromatogram();
  void show(Size index, const MSSpectrum<Peak1D>& spectrum);
  void showError(Size index, const QString& reason);
  void addRecent(const QString& filename);
  void removeRecent(const QString& filename);
};

void ViewerWindow::Private::buildLayout()
{
  plot = new ChromatogramPlot(q);
  trace_choice = new QComboBox(q);
  // The item order is a contract: `updateChromatogram` tests for index 1 and `setTrace` selects
  // index 0 or 1. A new entry in front would shift both.
  trace_choice->addItem(QStringLiteral("Total ion current"));
  trace_choice->addItem(QStringLiteral("Base peak"));
  QWidget* chromatogram_panel = new QWidget(q);
  auto* chromatogram_layout = new QVBoxLayout(chromatogram_panel);
  chromatogram_layout->setContentsMargins(0, 0, 0, 0);
  auto* trace_row = new QHBoxLayout;
  trace_row->addWidget(new QLabel(QStringLiteral("Chromatogram:"), q));
  trace_row->addWidget(trace_choice);
  trace_row->addStretch();
  chromatogram_layout->addLayout(trace_row);
  chromatogram_layout->addWidget(plot, 1);

  panel = new SpectrumListPanel(q);
  list = panel->model();

  auto* top = new QSplitter(Qt::Horizontal, q);
  run_panel = top;
  top->addWidget(chromatogram_panel);
  top->addWidget(panel);
  psm_panel = new PsmPanel(q);
  psm_panel->hide(); // until identifications are read
  top->addWidget(psm_panel);
  top->setStretchFactor(0, 3);
  top->setStretchFactor(1, 2);
  top->setStretchFactor(2, 3);
  // The third pane starts at 0 because it is hidden. `onPsmsLoaded` deals out new widths when it
  // first appears.
  top->setSizes({640, 460, 0});
  spectrum_widget = new Spectrum1DWidget(Param(), q);
  spectrum_error = new QLabel(q);
  spectrum_error->setObjectName(QStringLiteral("spectrumError"));
  spectrum_error->setAlignment(Qt::AlignCenter);
  spectrum_error->setWordWrap(true);
  spectrum_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  spectrum_error->setStyleSheet(QStringLiteral("QLabel { color: #b00000; }"));
  // A stack, so that the plot and the error text take the same place and exactly one of them is
  // visible.
  spectrum_pages = new QStackedWidget(q);
  spectrum_pages->addWidget(spectrum_widget);
  spectrum_pages->addWidget(spectrum_error);
  auto* main = new QSplitter(Qt::Vertical, q);
  main->addWidget(top);
  main->addWidget(spectrum_pages);
  main->setStretchFactor(0, 2);
  main->setStretchFactor(1, 3);
  main->setSizes({300, 460});
  q->setCentralWidget(main);

  annotation = new AnnotationBar(q);
  q->addToolBar(annotation);
  QObject::connect(annotation, &AnnotationBar::changed, q, [this] { q->annotateFromFields(); });
  // Connected only after the items are added: the first `addItem` moves the index from -1 to 0 and
  // would otherwise already trigger a redraw, at a point where `list` is still null.
  QObject::connect(trace_choice, &QComboBox::currentIndexChanged, q,
                   [this] { updateChromatogram(); });
  QObject::connect(plot, &ChromatogramPlot::rtClicked, q,
                   [this](double rt) { q->selectNearestRT(rt); });
  QObject::connect(panel, &SpectrumListPanel::spectrumChosen, q,
                   [this](Size index) { q->selectSpectrum(index); });
  QObject::connect(panel, &SpectrumListPanel::filterApplied, q,
                   [this](const QString& message) { q->statusBar()->showMessage(message, 5000); });
  QObject::connect(psm_panel, &PsmPanel::psmChosen, q, [this](int row) { showPsm(row); });
  QObject::connect(psm_panel, &PsmPanel::filterRefused, q,
                   [this](const QString& message) { q->statusBar()->showMessage(message); });
}

void ViewerWindow::Private::buildMenus()
{
  QMenu* file = q->menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&Open..."), QKeySequence::Open, q, [this] {
    const QString name = QFileDialog::getOpenFileName(
        q, QStringLiteral("Open spectra"), {},
        QStringLiteral(
            "Spectra (*.mzML *.mzml *.mzML.gz *.mzml.gz *.mgf *.mgf.gz *.dta);;All (*)"));
    if (!name.isEmpty()) q->open(name);
  });
  open_ids = file->addAction(QStringLiteral("Open &identifications..."), q, [this] {
    const QString name = QFileDialog::getOpenFileName(
        q, QStringLiteral("Open identifications"), {},
        QStringLiteral("Identifications (*.mzTab *.mztab *.mzid *.pepXML *.pep.xml *.pepxml *.tsv "
                       "*.gz);;All (*)"));
    if (!name.isEmpty()) q->openIdentifications(name);
  });
  open_ids->setEnabled(false); // a run first
  recent_menu = file->addMenu(QStringLiteral("Open &Recent"));
  // The menu is refilled each time it is about to open, so it follows changes to the stored list
  // without being told. The inner lambda captures `name` by value because it runs long after the
  // loop variable is gone.
  QObject::connect(recent_menu, &QMenu::aboutToShow, q, [this] {
    recent_menu->clear();
    const QStringList files = q->recentFiles();
    for (const QString& name : files) {
      recent_menu->addAction(name, q, [this, name] { q->openRecent(name); });
    }
    if (files.isEmpty()) recent_menu->addAction(QStringLiteral("(none)"))->setEnabled(false);
  });
  file->addSeparator();
  file->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, q, [this] { q->close(); });

  QMenu* view_menu = q->menuBar()->addMenu(QStringLiteral("&View"));
  // Up and Down move through the identifications while their table has the
  // focus, else through the spectra.
  const auto step = [this](int delta) {
    // The focus is looked up at the moment of the key press, so the same two shortcuts serve both
    // tables. `onPsmsLoaded` moves the focus to the identifications on purpose.
    if (q->focusWidget() == psm_panel->view()) {
      psm_panel->step(delta);
    } else {
      panel->step(delta);
    }
  };
  // The actions hold their own copy of `step`, since the local one ends with this function.
  QAction* previous =
      view_menu->addAction(QStringLiteral("&Previous spectrum"), q, [step] { step(-1); });
  previous->setShortcut(Qt::Key_Up);
  QAction* next = view_menu->addAction(QStringLiteral("&Next spectrum"), q, [step] { step(1); });
  next->setShortcut(Qt::Key_Down);
}

void ViewerWindow::Private::buildStatusBar()
{
  progress = new QProgressBar(q);
  progress->setMaximumWidth(200);
  progress->setTextVisible(true);
  cancel = new QPushButton(QStringLiteral("Cancel"), q);
  cancel->setToolTip(QStringLiteral("Stop loading; the file shown before stays"));
  q->statusBar()->addPermanentWidget(progress);
  q->statusBar()->addPermanentWidget(cancel);
  psm_progress = new QLabel(q);
  q->statusBar()->addPermanentWidget(psm_progress);
  progress->hide();
  cancel->hide();
  psm_progress->hide();
  QObject::connect(cancel, &QPushButton::clicked, q, [this] { q->cancelLoad(); });
}

// Common end of a run load, whether finished, failed or cancelled. It wipes `loading` and
// `run_pending`, so a handler that needs either must copy it before calling this.
void ViewerWindow::Private::loadEnded()
{
  progress->hide();
  loading.clear();
  run_pending = false;
  updateCancel();
}

// Both loaders share one Cancel button, so the end of one load must not hide it while the other is
// still running. That is why visibility is computed from both and not simply switched off.
void ViewerWindow::Private::updateCancel()
{
  cancel->setVisible(loader->isRunning() || psm_loader->isRunning());
}

// Also stops a read in progress: its matches would otherwise be looked up in a run they were not
// requested for.
void ViewerWindow::Private::clearPsms()
{
  if (psm_loader->isRunning()) psm_loader->cancel();
  psm_file.clear();
  psm_tolerance.reset();
  psm_panel->model()->clear();
  psm_panel->hide();
}

void ViewerWindow::Private::onPsmsLoaded(const std::shared_ptr<LoadedPsms>& loaded)
{
  psm_progress->hide();
  updateCancel();
  psm_file = loaded->filename;
  psm_tolerance = loaded->fragment_tolerance;
  // Counted before the move below, which leaves `loaded->rows` without its contents for the status
  // message.
  const Size count = loaded->rows.size();
  psm_panel->model()->setRows(std::move(loaded->rows));
  // Matches get their spectra before the first one is chosen further down, so that `showPsm` can
  // go straight to the plot.
  locatePsms();
  if (psm_panel->isHidden()) {
    // A third pane: the window grows to make room where the screen has it.
    psm_panel->show();
    const QScreen* screen = q->screen();
    // Grows the width to 1400 at most and never shrinks it. From 1100 wide, a 1920 screen gives
    // 1400 and a 1280 screen gives 1280; a window already 1600 wide stays at 1600. Maximized and
    // full-screen windows are left alone.
    if (!q->isMaximized() && !q->isFullScreen() && screen != nullptr) {
      q->resize(std::max(q->width(), std::min(1400, screen->availableGeometry().width())),
                q->height());
    }
    auto* top = static_cast<QSplitter*>(run_panel);
    top->setSizes({300, 300, 400}); // shares of the width
  }
  q->setWindowTitle(QFileInfo(run->filename).fileName() + QStringLiteral(" · ") +
                    QFileInfo(psm_file).fileName() + QStringLiteral(" — calyx-viewer"));
  // The first one is shown, and Up and Down walk the table.
  if (!psm_panel->view()->currentIndex().isValid()) psm_panel->step(0);
  psm_panel->view()->setFocus();
  q->statusBar()->showMessage(QStringLiteral("Read %1 PSMs (%2) from %3; %4")
                                  .arg(count)
                                  .arg(loaded->format, loaded->filename, psm_panel->statusText()));
  Q_EMIT q->identificationsFinished(true, QString());
}

// Rebuilds the lookup from every row listed so far and assigns spectra to all matches again. It
// can therefore be called repeatedly as the list grows, and does nothing without a run or without
// matches.
void ViewerWindow::Private::locatePsms()
{
  PsmTableModel* psms = psm_panel->model();
  if (psms->rowCount() == 0 || !run) return;
  // The list's rows carry each spectrum's native ID and title; rows not
  // listed yet (a list still loading) are located when it is complete.
  SpectrumLocator locator;
  for (const SpectrumRow& row : list->rows()) locator.add(row.index, row.native_id, row.title);
  const QModelIndex current = psm_panel->view()->currentIndex();
  // The view is sorted and filtered, so its row is mapped back to an index into the model's
  // `rows()`, with -1 for no choice.
  const int chosen = current.isValid() ? psm_panel->filterModel()->mapToSource(current).row() : -1;
  // Remembered before `locate` changes it. Only a choice that goes from no spectrum to a found one
  // is shown below; otherwise a user who has moved on to another spectrum would be pulled back
  // whenever the list completes.
  const bool chosen_unlocated =
      chosen >= 0 && !psms->rows()[static_cast<std::size_t>(chosen)].spectrum;
  psms->locate([&locator](const PeptideSpectrumMatch& psm) { return locator.find(psm); });
  // The counts are sized by the whole run and not by the rows listed so far, so each file position
  // has a slot.
  list->setMatchCounts(psms->matchesPerSpectrum(run->source->size()));
  psm_panel->updateStatus();
  // The chosen match's spectrum may have been listed only now.
  if (chosen_unlocated && psms->rows()[static_cast<std::size_t>(chosen)].spectrum) {
    showPsm(chosen);
  }
}

// Fills the toolbar first and switches the spectrum afterwards, because `show` annotates from the
// fields. `row` is an index into the model's rows, not a row of the sorted view; a value out of
// range is ignored.
void ViewerWindow::Private::showPsm(int row)
{
  const std::vector<PsmRow>& rows = psm_panel->model()->rows();
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
  const PsmRow& chosen = rows[static_cast<std::size_t>(row)];
  // The charge of the match, else the precursor's of its spectrum.
  int charge = chosen.psm.charge;
  // A charge of 0 counts as not given. A match with charge 0 on a spectrum listed with charge 2 is
  // written with 2; if the spectrum has no listed row, 0 is passed on.
  if (charge == 0 && chosen.spectrum) {
    const std::optional<int> listed = list->rowOfSpectrum(*chosen.spectrum);
    if (listed) charge = list->rows()[static_cast<std::size_t>(*listed)].charge;
  }
  const QString peptide = QString::fromStdString(chosen.psm.peptide.toProForma(charge));
  QString tolerance = annotation->tolerance();
  if (psm_tolerance) {
    // The unit is appended without a space, so a value of 20 in PPM becomes "20ppm" and 0.5 in the
    // other unit becomes "0.5Da".
    tolerance = QString::number(psm_tolerance->getValue()) +
                (psm_tolerance->getUnit() == MassTolerance::PPM ? QStringLiteral("ppm")
                                                                : QStringLiteral("Da"));
  }
  annotation->setFields(peptide, tolerance);
  // The fields already show the peptide here, but the spectrum on screen stays as it was.
  if (!chosen.spectrum) {
    q->statusBar()->showMessage(QStringLiteral("The spectrum of %1 (%2) is not in the run")
                                    .arg(peptide, QString::fromStdString(chosen.psm.spectrum_ref)));
    return;
  }
  // `selectSpectrum` returns early for the spectrum already shown and would leave the old
  // peptide's annotation in place, so this case annotates directly.
  if (shown == *chosen.spectrum) {
    q->annotateFromFields();
  } else {
    q->selectSpectrum(*chosen.spectrum);
  }
}

// Replaces the shown run. The old run's matches, rows and `shown` are dropped before anything new
// is drawn, and `openFinished` comes last so that a receiver finds the window in its new state.
void ViewerWindow::Private::onOpened(const std::shared_ptr<OpenedRun>& opened)
{
  run = opened;
  run_pending = false;
  clearPsms(); // they were the previous run's
  open_ids->setEnabled(true);
  // An invalid timer makes the first batch of rows draw at once instead of waiting out an interval
  // begun for the previous run.
  since_trace.invalidate();
  // Positions restart with each run. A leftover 0 from the old run would make `selectSpectrum(0)`
  // believe the new run's first spectrum is already on screen.
  shown.reset();
  list->clear();
  addRecent(opened->filename);
  q->setWindowTitle(QFileInfo(opened->filename).fileName() + QStringLiteral(" — calyx-viewer"));
  updateChromatogram();
  // With a single spectrum there is nothing to choose from, so the whole upper part is hidden.
  run_panel->setVisible(opened->source->size() > 1);
  SpectrumCanvas* canvas = spectrum_widget->canvas();
  if (opened->first) {
    show(0, *opened->first);
  } else {
    canvas->clearLayers();
    spectrum_pages->setCurrentWidget(spectrum_widget);
    plot->setMarker(std::nan(""));
  }
  // Warnings stay until the next message.
  if (opened->warnings.isEmpty()) {
    q->statusBar()->showMessage(QStringLiteral("Opened %1").arg(opened->filename), 5000);
  } else {
    q->statusBar()->showMessage(opened->warnings.join(QStringLiteral("; ")));
  }
  Q_EMIT q->openFinished(true, QString());
}

// Each redraw goes through all rows again, hence the 200 ms limit. After a redraw at 0 ms, a batch
// at 80 ms is only appended and one at 210 ms redraws. Rows left undrawn at the end are picked up
// by the redraw in the loader's end handlers.
void ViewerWindow::Private::onRows(const std::vector<SpectrumRow>& rows)
{
  list->append(rows);
  if (!since_trace.isValid() || since_trace.elapsed() >= 200) {
    updateChromatogram();
    since_trace.start();
  }
}

// The file's own total ion current is used when it has points. Otherwise, and for the base peak
// trace, the points come from the rows listed so far, so the trace can change as more rows arrive.
void ViewerWindow::Private::updateChromatogram()
{
  const bool base_peak = trace_choice->currentIndex() == 1;
  std::vector<double> rts;
  std::vector<double> intensities;
  if (!base_peak && run && run->tic && !run->tic->empty()) {
    for (const ChromatogramPeak& point : *run->tic) {
      rts.push_back(point.getRT());
      intensities.push_back(point.getIntensity());
    }
    plot->setTrace(std::move(rts), std::move(intensities),
                   QStringLiteral("Total ion current (from the file)"));
    return;
  }
  // From the spectra: the survey scans when there are any.
  const std::vector<SpectrumRow>& rows = list->rows();
  // MS2 and higher scans would mix fragment intensities into the survey trace, so they count only
  // when no MS1 row is listed. The test is repeated on each call, as the first MS1 row may come in
  // a later batch.
  const bool any_ms1 =
      std::any_of(rows.begin(), rows.end(), [](const SpectrumRow& r) { return r.ms_level == 1; });
  for (const SpectrumRow& row : rows) {
    // Rows without an RT cannot be placed on the axis, and a NaN would also break the ordering
    // that the sort below requires.
    if (std::isnan(row.rt) || (any_ms1 && row.ms_level != 1)) continue;
    rts.push_back(row.rt);
    intensities.push_back(base_peak ? row.base_peak_intensity : row.total_intensity);
  }
  // Sorts indices and not values, so that each intensity stays with its RT. RTs 5, 3, 4 with
  // intensities 10, 20, 30 give the order 1, 2, 0 and thus 3/20, 4/30, 5/10. Equal RTs keep their
  // list order.
  std::vector<std::size_t> order(rts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rts[a] < rts[b]; });
  std::vector<double> sorted_rts;
  std::vector<double> sorted_intensities;
  for (const std::size_t i : order) {
    sorted_rts.push_back(rts[i]);
    sorted_intensities.push_back(intensities[i]);
  }
  const QString what =
      base_peak ? QStringLiteral("Base peak") : QStringLiteral("Total ion current");
  plot->setTrace(
      std::move(sorted_rts), std::move(sorted_intensities),
      what + (any_ms1 ? QStringLiteral(" of the MS1 spectra") : QStringLiteral(" of the spectra")));
}

// Puts a spectrum that has already been read on screen and brings marker, list row and annotation
// in line. `index` is its file position.
void ViewerWindow::Private::show(Size index, const MSSpectrum<Peak1D>& spectrum)
{
  // The canvas takes its layer as an experiment, so the spectrum is wrapped in one of its own.
  auto experiment = boost::make_shared<Experiment>();
  experiment->addSpectrum(spectrum);
  SpectrumCanvas* canvas = spectrum_widget->canvas();
  canvas->clearLayers();
  // Named after the native ID ("scan=19") where there is one.
  canvas->addLayer(experiment, spectrum.getNativeID());
  spectrum_pages->setCurrentWidget(spectrum_widget);
  shown = index;
  shown_level = spectrum.getMsLevel();
  // A negative retention time is taken as none, and NaN is passed in its place.
  plot->setMarker(spectrum.getRetentionTime() >= 0.0 ? spectrum.getRetentionTime() : std::nan(""));
  panel->showSpectrum(index);
  if (annotation->hasPeptide()) q->annotateFromFields();
}

void ViewerWindow::Private::showError(Size index, const QString& reason)
{
  // Nothing of the spectrum shown before stays on screen: its plot and
  // header would be taken for the selected one's.
  spectrum_widget->canvas()->clearLayers();
  // With no spectrum recorded as shown, selecting the same row again tries the read once more.
  shown.reset();
  spectrum_error->setText(
      QStringLiteral("Spectrum %1 cannot be shown:\n%2").arg(index).arg(reason));
  spectrum_pages->setCurrentWidget(spectrum_error);
  const std::vector<SpectrumRow>& rows = list->rows();
  // The RT comes from the list, since the spectrum itself could not be read. The row at this
  // position is trusted only if it carries the same file index; a row not listed yet gives NaN.
  plot->setMarker(index < rows.size() && rows[index].index == index ? rows[index].rt
                                                                    : std::nan(""));
  panel->showSpectrum(index);
}

void ViewerWindow::Private::addRecent(const QString& filename)
{
  // Stored as an absolute path, so that a file opened by a relative name is not listed twice and
  // is still found from another working directory.
  const QString path = QFileInfo(filename).absoluteFilePath();
  QSettings settings;
  QStringList files = settings.value(recent_key).toStringList();
  // Removing before prepending moves a known file to the front: A, B, C becomes B, A, C when B is
  // opened again. An eleventh file pushes out the oldest.
  files.removeAll(path);
  files.prepend(path);
  while (files.size() > recent_count) files.removeLast();
  settings.setValue(recent_key, files);
}

// Compares the text exactly, so `filename` must be an entry as `recentFiles` returns it. A
// relative path matches nothing.
void ViewerWindow::Private::removeRecent(const QString& filename)
{
  QSettings settings;
  QStringList files = settings.value(recent_key).toStringList();
  files.removeAll(filename);
  settings.setValue(recent_key, files);
}

ViewerWindow::ViewerWindow(QWidget* parent)
  : QMainWindow(parent)
  , d(new Private(this))
{
  d->loader = new RunLoader(this);
  d->psm_loader = new PsmLoader(this);
  d->buildLayout();
  d->buildMenus();
  d->buildStatusBar();
  // Without this, Qt delivers no drag or drop events to the window.
  setAcceptDrops(true);

  connect(d->loader, &RunLoader::opened, this,
          [this](const std::shared_ptr<OpenedRun>& run) { d->onOpened(run); });
  connect(d->loader, &RunLoader::rowsReady, this,
          [this](const std::vector<SpectrumRow>& rows) { d->onRows(rows); });
  connect(d->loader, &RunLoader::progress, this, [this](qulonglong done, qulonglong total) {
    if (total == 0) {
      // A range of 0 to 0 turns the bar into a busy indicator, used while the total is unknown.
      d->progress->setRange(0, 0);
      return;
    }
    // QProgressBar counts in int, so both values are capped at 2^30 before the cast from 64 bits.
    d->progress->setRange(0, static_cast<int>(std::min<qulonglong>(total, 1U << 30)));
    d->progress->setValue(static_cast<int>(std::min<qulonglong>(done, 1U << 30)));
  });
  connect(d->loader, &RunLoader::warned, this, [this](const QStringList& warnings) {
    // Collected on the run, so that the message at the end of listing can repeat them together
    // with the ones from opening.
    if (d->run) d->run->warnings << warnings;
  });
  connect(d->loader, &RunLoader::finished, this, [this] {
    d->loadEnded();
    // Draws the rows that the 200 ms limit in `onRows` held back, then looks up matches whose
    // spectra were listed after the identifications were read.
    d->updateChromatogram();
    d->locatePsms();
    const QString listed = QStringLiteral("%1 spectra listed").arg(d->list->rowCount());
    if (d->run && !d->run->warnings.isEmpty()) {
      statusBar()->showMessage(listed + QStringLiteral("; ") +
                               d->run->warnings.join(QStringLiteral("; ")));
    } else {
      statusBar()->showMessage(listed, 5000);
    }
    Q_EMIT listComplete();
  });
  connect(d->loader, &RunLoader::failed, this, [this](const QString& message) {
    // Read before `loadEnded` resets it. It tells a file that never opened from an error during
    // listing, for which `onOpened` has already emitted `openFinished(true)`; a second emission
    // would report the same load twice.
    const bool pending = d->run_pending;
    d->loadEnded();
    statusBar()->showMessage(QStringLiteral("Cannot open %1").arg(message));
    if (pending) {
      Q_EMIT openFinished(false, message);
    } else {
      d->updateChromatogram(); // the rows listed before the error
      d->locatePsms();
    }
  });
  connect(d->loader, &RunLoader::cancelled, this, [this] {
    const bool pending = d->run_pending;
    // Copied for the message, as `loadEnded` clears the name.
    const QString file = d->loading;
    d->loadEnded();
    if (pending) {
      const QString message = QStringLiteral("Loading %1 cancelled").arg(file);
      statusBar()->showMessage(message, 5000);
      Q_EMIT openFinished(false, QString());
    } else {
      d->updateChromatogram();
      statusBar()->showMessage(QStringLiteral("Listing stopped: %1 of %2 spectra listed")
                                   .arg(d->list->rowCount())
                                   .arg(d->run ? d->run->source->size() : 0),
                               5000);
    }
  });

  connect(d->psm_loader, &PsmLoader::progress, this, [this](qulonglong done) {
    d->psm_progress->setText(QStringLiteral("Reading identifications: %1 PSMs").arg(done));
  });
  connect(d->psm_loader, &PsmLoader::loaded, this,
          [this](const std::shared_ptr<LoadedPsms>& loaded) { d->onPsmsLoaded(loaded); });
  connect(d->psm_loader, &PsmLoader::failed, this, [this](const QString& message) {
    d->psm_progress->hide();
    d->updateCancel();
    statusBar()->showMessage(QStringLiteral("Cannot open identifications: %1").arg(message));
    Q_EMIT identificationsFinished(false, message);
  });
  connect(d->psm_loader, &PsmLoader::cancelled, this, [this] {
    d->psm_progress->hide();
    d->updateCancel();
    Q_EMIT identificationsFinished(false, QString());
  });

  setWindowTitle(QStringLiteral("calyx-viewer"));
  resize(1100, 760);
}

// Defined here because the header only declares `Private`, and `unique_ptr` needs the complete
// type to delete it.
ViewerWindow::~ViewerWindow() = default;

// Only starts the load. `run` and the plot stay untouched until `onOpened`, which is what lets a
// failed or cancelled load leave the old run on screen.
void ViewerWindow::open(const QString& filename)
{
  if (d->run_pending) {
    // The run being loaded is given up for the new one.
    d->loader->cancel();
  }
  d->loading = filename;
  d->run_pending = true;
  d->progress->setRange(0, 0);
  d->progress->show();
  d->cancel->show();
  statusBar()->showMessage(QStringLiteral("Opening %1").arg(filename));
  d->loader->start(filename);
}

void ViewerWindow::cancelLoad()
{
  d->loader->cancel();
  if (d->psm_loader->isRunning()) {
    d->psm_loader->cancel();
    statusBar()->showMessage(QStringLiteral("Reading identifications cancelled"), 5000);
  }
}

void ViewerWindow::openIdentifications(const QString& filename)
{
  // Matches are looked up in the run's spectra and `onPsmsLoaded` uses `run` without a check, so
  // no read may start without one. The refusal signal is emitted before this call returns.
  if (!d->run) {
    const QString message =
        QStringLiteral("%1: open a run before its identifications").arg(filename);
    statusBar()->showMessage(QStringLiteral("Cannot open identifications: %1").arg(message));
    Q_EMIT identificationsFinished(false, message);
    return;
  }
  d->psm_progress->setText(QStringLiteral("Reading identifications: 0 PSMs"));
  d->psm_progress->show();
  d->cancel->show();
  statusBar()->showMessage(QStringLiteral("Opening identifications %1").arg(filename));
  d->psm_loader->start(filename);
}

QString ViewerWindow::identificationsFile() const
{
  return d->psm_file;
}

QString ViewerWindow::currentFile() const
{
  return d->run ? d->run->filename : QString();
}

std::optional<Size> ViewerWindow::currentSpectrum() const
{
  return d->shown;
}

void ViewerWindow::selectSpectrum(Size index)
{
  // Checked against the run and not the list, so a spectrum that is filtered out or not listed yet
  // can still be shown. With 8 spectra, 0 to 7 are valid; anything else is ignored.
  if (!d->run || index >= d->run->source->size()) return;
  if (d->shown == index) {
    // Nothing is read or drawn again, but the current row may have moved away from this spectrum
    // and is set back.
    d->panel->showSpectrum(index);
    return;
  }
  MSSpectrum<Peak1D> spectrum;
  // Spectra are read on demand, so a read error can surface here long after the run was opened. It
  // is turned into the error page and does not leave this method.
  try {
    d->run->source->spectrum(index, spectrum);
  } catch (const std::exception& e) {
    const QString reason = QString::fromUtf8(e.what());
    d->showError(index, reason);
    statusBar()->showMessage(QStringLiteral("Cannot show spectrum %1: %2").arg(index).arg(reason));
    return;
  }
  d->show(index, spectrum);
}

void ViewerWindow::selectNearestRT(double rt)
{
  d->panel->selectNearestRT(rt);
}

void ViewerWindow::setFields(const QString& peptide, const QString& tolerance)
{
  d->annotation->setFields(peptide, tolerance);
}

void ViewerWindow::setIonSeries(const QString& letters)
{
  d->annotation->setIonSeries(letters);
}

QString ViewerWindow::ionSeries() const
{
  return d->annotation->ionSeries();
}

bool ViewerWindow::annotateFromFields()
{
  QString message;
  const bool ok = d->annotation->annotate(d->spectrum_widget->canvas(), d->shown_level, message);
  statusBar()->showMessage(message);
  return ok;
}

void ViewerWindow::setTrace(Trace trace)
{
  // Changing the index makes the combo box signal redraw the chromatogram; setting the index it
  // already has does nothing.
  d->trace_choice->setCurrentIndex(trace == Trace::BasePeak ? 1 : 0);
}

void ViewerWindow::setFilter(UInt level, const QString& min_mz, const QString& max_mz)
{
  d->panel->setFilter(level, min_mz, max_mz);
}

QStringList ViewerWindow::recentFiles() const
{
  return QSettings().value(recent_key).toStringList();
}

void ViewerWindow::openRecent(const QString& filename)
{
  // Checked up front so that a vanished file is dropped from the list and the current run is not
  // disturbed by a load bound to fail.
  if (!QFileInfo::exists(filename)) {
    d->removeRecent(filename);
    statusBar()->showMessage(
        QStringLiteral("%1 no longer exists; removed from the recent files").arg(filename));
    return;
  }
  open(filename);
}

RunLoader* ViewerWindow::loader() const
{
  return d->loader;
}

PsmLoader* ViewerWindow::psmLoader() const
{
  return d->psm_loader;
}

PsmPanel* ViewerWindow::psmPanel() const
{
  return d->psm_panel;
}

SpectrumListModel* ViewerWindow::listModel() const
{
  return d->list;
}

SpectrumFilterModel* ViewerWindow::filterModel() const
{
  return d->panel->filterModel();
}

QTableView* ViewerWindow::listView() const
{
  return d->panel->view();
}

ChromatogramPlot* ViewerWindow::chromatogram() const
{
  return d->plot;
}

Spectrum1DWidget* ViewerWindow::spectrumWidget() const
{
  return d->spectrum_widget;
}

void ViewerWindow::dragEnterEvent(QDragEnterEvent* event)
{
  const QList<QUrl> urls = event->mimeData()->urls();
  // Qt sends a drop only if the drag was accepted here. Just the first URL is examined, matching
  // `dropEvent`, which opens that one and ignores the rest.
  if (!urls.isEmpty() && urls.front().isLocalFile()) event->acceptProposedAction();
}

void ViewerWindow::dropEvent(QDropEvent* event)
{
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.front().isLocalFile()) return;
  event->acceptProposedAction();
  open(urls.front().toLocalFile());
}

} // namespace Calyx::Viewer
