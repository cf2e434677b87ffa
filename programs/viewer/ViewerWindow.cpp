#include "ViewerWindow.h"

#include "AnnotationBar.h"
#include "ChromatogramPlot.h"
#include "RunLoader.h"
#include "SpectrumListModel.h"

#include <calyx/MSExperiment.h>
#include <calyx/Param.h>
#include <calyx/Spectrum1DWidget.h>
#include <calyx/SpectrumCanvas.h>

#include <boost/make_shared.hpp>

#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Calyx::Viewer {

namespace {

using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;

const QString recent_key = QStringLiteral("recentFiles");
constexpr int recent_count = 10;

/// An optional bound from a field: empty for none; throws for other text.
std::optional<double> boundOf(const QString& text, const char* which)
{
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  bool ok = false;
  const double value = trimmed.toDouble(&ok);
  if (!ok || !std::isfinite(value)) {
    throw std::invalid_argument(std::string(which) + " precursor m/z '" + trimmed.toStdString() +
                                "' is not a number");
  }
  return value;
}

} // namespace

class ViewerWindow::Private
{
public:
  explicit Private(ViewerWindow* window)
    : q(window)
  {}

  ViewerWindow* q;
  RunLoader* loader = nullptr;
  SpectrumListModel* list = nullptr;
  SpectrumFilterModel* filter = nullptr;
  QTableView* view = nullptr;
  ChromatogramPlot* plot = nullptr;
  QComboBox* trace_choice = nullptr;
  QComboBox* level_choice = nullptr;
  QLineEdit* min_mz = nullptr;
  QLineEdit* max_mz = nullptr;
  Spectrum1DWidget* spectrum_widget = nullptr;
  AnnotationBar* annotation = nullptr;
  QWidget* run_panel = nullptr; // chromatogram and list, hidden for one spectrum
  QMenu* recent_menu = nullptr;
  QProgressBar* progress = nullptr;
  QPushButton* cancel = nullptr;

  std::shared_ptr<OpenedRun> run;
  QString loading;          // the file of the running load
  bool run_pending = false; // the running load has not shown its run yet
  std::optional<Size> shown;
  bool selecting = false;    // the selection follows the shown spectrum
  QElapsedTimer since_trace; // the trace is redrawn at most every 200 ms while rows come

  void buildLayout();
  void buildMenus();
  void buildStatusBar();

  void onOpened(const std::shared_ptr<OpenedRun>& opened);
  void onRows(const std::vector<SpectrumRow>& rows);
  void loadEnded();
  void updateChromatogram();
  void show(Size index, const MSSpectrum<Peak1D>& spectrum);
  void selectRowOf(Size index);
  void step(int delta);
  void applyFilter();
  void addRecent(const QString& filename);
  void removeRecent(const QString& filename);
};

void ViewerWindow::Private::buildLayout()
{
  plot = new ChromatogramPlot(q);
  trace_choice = new QComboBox(q);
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

  list = new SpectrumListModel(q);
  filter = new SpectrumFilterModel(q);
  filter->setSourceModel(list);
  view = new QTableView(q);
  view->setModel(filter);
  view->setSortingEnabled(true);
  view->sortByColumn(SpectrumListModel::Index, Qt::AscendingOrder);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->verticalHeader()->hide();
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
  view->horizontalHeader()->setStretchLastSection(true);
  view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  level_choice = new QComboBox(q);
  level_choice->addItem(QStringLiteral("all"), 0U);
  for (UInt level = 1; level <= 3; ++level) {
    level_choice->addItem(QStringLiteral("MS%1").arg(level), level);
  }
  min_mz = new QLineEdit(q);
  max_mz = new QLineEdit(q);
  for (QLineEdit* field : {min_mz, max_mz}) {
    field->setMaximumWidth(80);
    field->setClearButtonEnabled(true);
  }
  min_mz->setPlaceholderText(QStringLiteral("min m/z"));
  max_mz->setPlaceholderText(QStringLiteral("max m/z"));
  min_mz->setToolTip(QStringLiteral("Lowest precursor m/z listed; Return applies"));
  max_mz->setToolTip(QStringLiteral("Highest precursor m/z listed; Return applies"));
  QWidget* list_panel = new QWidget(q);
  auto* list_layout = new QVBoxLayout(list_panel);
  list_layout->setContentsMargins(0, 0, 0, 0);
  auto* filter_row = new QHBoxLayout;
  filter_row->addWidget(new QLabel(QStringLiteral("Level:"), q));
  filter_row->addWidget(level_choice);
  filter_row->addWidget(new QLabel(QStringLiteral("Precursor:"), q));
  filter_row->addWidget(min_mz);
  filter_row->addWidget(new QLabel(QStringLiteral("–"), q));
  filter_row->addWidget(max_mz);
  filter_row->addStretch();
  list_layout->addLayout(filter_row);
  list_layout->addWidget(view, 1);

  auto* top = new QSplitter(Qt::Horizontal, q);
  run_panel = top;
  top->addWidget(chromatogram_panel);
  top->addWidget(list_panel);
  top->setStretchFactor(0, 3);
  top->setStretchFactor(1, 2);
  top->setSizes({640, 460});
  spectrum_widget = new Spectrum1DWidget(Param(), q);
  auto* main = new QSplitter(Qt::Vertical, q);
  main->addWidget(top);
  main->addWidget(spectrum_widget);
  main->setStretchFactor(0, 2);
  main->setStretchFactor(1, 3);
  main->setSizes({300, 460});
  q->setCentralWidget(main);

  annotation = new AnnotationBar(q);
  q->addToolBar(annotation);
  QObject::connect(annotation, &AnnotationBar::changed, q, [this] { q->annotateFromFields(); });
  QObject::connect(trace_choice, &QComboBox::currentIndexChanged, q,
                   [this] { updateChromatogram(); });
  QObject::connect(level_choice, &QComboBox::currentIndexChanged, q, [this] { applyFilter(); });
  QObject::connect(min_mz, &QLineEdit::editingFinished, q, [this] { applyFilter(); });
  QObject::connect(max_mz, &QLineEdit::editingFinished, q, [this] { applyFilter(); });
  QObject::connect(plot, &ChromatogramPlot::rtClicked, q,
                   [this](double rt) { q->selectNearestRT(rt); });
  QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, q,
                   [this](const QModelIndex& current) {
                     if (selecting || !current.isValid()) return;
                     const QModelIndex source = filter->mapToSource(current);
                     q->selectSpectrum(list->rows()[static_cast<std::size_t>(source.row())].index);
                   });
}

void ViewerWindow::Private::buildMenus()
{
  QMenu* file = q->menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&Open..."), QKeySequence::Open, q, [this] {
    const QString name = QFileDialog::getOpenFileName(
        q, QStringLiteral("Open spectra"), {},
        QStringLiteral("Spectra (*.mzML *.mzml *.mzML.gz *.mzml.gz *.mgf *.dta);;All (*)"));
    if (!name.isEmpty()) q->open(name);
  });
  recent_menu = file->addMenu(QStringLiteral("Open &Recent"));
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
  QAction* previous =
      view_menu->addAction(QStringLiteral("&Previous spectrum"), q, [this] { step(-1); });
  previous->setShortcut(Qt::Key_Up);
  QAction* next = view_menu->addAction(QStringLiteral("&Next spectrum"), q, [this] { step(1); });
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
  progress->hide();
  cancel->hide();
  QObject::connect(cancel, &QPushButton::clicked, q, [this] { q->cancelLoad(); });
}

void ViewerWindow::Private::loadEnded()
{
  progress->hide();
  cancel->hide();
  loading.clear();
  run_pending = false;
}

void ViewerWindow::Private::onOpened(const std::shared_ptr<OpenedRun>& opened)
{
  run = opened;
  run_pending = false;
  since_trace.invalidate();
  shown.reset();
  list->clear();
  addRecent(opened->filename);
  q->setWindowTitle(QFileInfo(opened->filename).fileName() + QStringLiteral(" — calyx-viewer"));
  updateChromatogram();
  run_panel->setVisible(opened->source->size() > 1);
  SpectrumCanvas* canvas = spectrum_widget->canvas();
  if (opened->first) {
    show(0, *opened->first);
  } else {
    canvas->clearLayers();
    plot->setMarker(std::nan(""));
  }
  q->statusBar()->showMessage(QStringLiteral("Opened %1").arg(opened->filename), 5000);
  Q_EMIT q->openFinished(true, QString());
}

void ViewerWindow::Private::onRows(const std::vector<SpectrumRow>& rows)
{
  list->append(rows);
  if (!since_trace.isValid() || since_trace.elapsed() >= 200) {
    updateChromatogram();
    since_trace.start();
  }
  if (shown && !view->currentIndex().isValid()) selectRowOf(*shown);
}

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
  const bool any_ms1 =
      std::any_of(rows.begin(), rows.end(), [](const SpectrumRow& r) { return r.ms_level == 1; });
  for (const SpectrumRow& row : rows) {
    if (std::isnan(row.rt) || (any_ms1 && row.ms_level != 1)) continue;
    rts.push_back(row.rt);
    intensities.push_back(base_peak ? row.base_peak_intensity : row.total_intensity);
  }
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

void ViewerWindow::Private::show(Size index, const MSSpectrum<Peak1D>& spectrum)
{
  auto experiment = boost::make_shared<Experiment>();
  experiment->addSpectrum(spectrum);
  SpectrumCanvas* canvas = spectrum_widget->canvas();
  canvas->clearLayers();
  // Named after the native ID ("scan=19") where there is one.
  canvas->addLayer(experiment, spectrum.getNativeID());
  shown = index;
  plot->setMarker(spectrum.getRetentionTime() >= 0.0 ? spectrum.getRetentionTime() : std::nan(""));
  selectRowOf(index);
  if (annotation->hasPeptide()) q->annotateFromFields();
}

void ViewerWindow::Private::selectRowOf(Size index)
{
  const std::optional<int> row = list->rowOfSpectrum(index);
  if (!row) return;
  const QModelIndex proxy = filter->mapFromSource(list->index(*row, 0));
  if (!proxy.isValid() || proxy == view->currentIndex()) return;
  selecting = true;
  view->setCurrentIndex(proxy);
  view->scrollTo(proxy);
  selecting = false;
}

void ViewerWindow::Private::step(int delta)
{
  const int rows = filter->rowCount();
  if (rows == 0) return;
  const QModelIndex current = view->currentIndex();
  const int row = current.isValid() ? std::clamp(current.row() + delta, 0, rows - 1) : 0;
  view->setCurrentIndex(filter->index(row, std::max(current.column(), 0)));
}

void ViewerWindow::Private::applyFilter()
{
  std::optional<double> low;
  std::optional<double> high;
  try {
    low = boundOf(min_mz->text(), "lowest");
    high = boundOf(max_mz->text(), "highest");
  } catch (const std::exception& e) {
    q->statusBar()->showMessage(QString::fromStdString(e.what()));
    return;
  }
  filter->setMsLevel(level_choice->currentData().toUInt());
  filter->setPrecursorRange(low, high);
  if (shown) selectRowOf(*shown);
  q->statusBar()->showMessage(
      QStringLiteral("%1 of %2 spectra listed").arg(filter->rowCount()).arg(list->rowCount()),
      5000);
}

void ViewerWindow::Private::addRecent(const QString& filename)
{
  const QString path = QFileInfo(filename).absoluteFilePath();
  QSettings settings;
  QStringList files = settings.value(recent_key).toStringList();
  files.removeAll(path);
  files.prepend(path);
  while (files.size() > recent_count) files.removeLast();
  settings.setValue(recent_key, files);
}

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
  d->buildLayout();
  d->buildMenus();
  d->buildStatusBar();
  setAcceptDrops(true);

  connect(d->loader, &RunLoader::opened, this,
          [this](const std::shared_ptr<OpenedRun>& run) { d->onOpened(run); });
  connect(d->loader, &RunLoader::rowsReady, this,
          [this](const std::vector<SpectrumRow>& rows) { d->onRows(rows); });
  connect(d->loader, &RunLoader::progress, this, [this](qulonglong done, qulonglong total) {
    if (total == 0) {
      d->progress->setRange(0, 0);
      return;
    }
    d->progress->setRange(0, static_cast<int>(std::min<qulonglong>(total, 1U << 30)));
    d->progress->setValue(static_cast<int>(std::min<qulonglong>(done, 1U << 30)));
  });
  connect(d->loader, &RunLoader::finished, this, [this] {
    d->loadEnded();
    d->updateChromatogram();
    statusBar()->showMessage(QStringLiteral("%1 spectra listed").arg(d->list->rowCount()), 5000);
    Q_EMIT listComplete();
  });
  connect(d->loader, &RunLoader::failed, this, [this](const QString& message) {
    const bool pending = d->run_pending;
    d->loadEnded();
    statusBar()->showMessage(QStringLiteral("Cannot open %1").arg(message));
    if (pending) {
      Q_EMIT openFinished(false, message);
    } else {
      d->updateChromatogram(); // the rows listed before the error
    }
  });
  connect(d->loader, &RunLoader::cancelled, this, [this] {
    const bool pending = d->run_pending;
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

  setWindowTitle(QStringLiteral("calyx-viewer"));
  resize(1100, 760);
}

ViewerWindow::~ViewerWindow() = default;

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
  if (!d->run || index >= d->run->source->size()) return;
  if (d->shown == index) {
    d->selectRowOf(index);
    return;
  }
  MSSpectrum<Peak1D> spectrum;
  try {
    d->run->source->spectrum(index, spectrum);
  } catch (const std::exception& e) {
    statusBar()->showMessage(
        QStringLiteral("Cannot show spectrum %1: %2").arg(index).arg(QString::fromUtf8(e.what())));
    return;
  }
  d->show(index, spectrum);
}

void ViewerWindow::selectNearestRT(double rt)
{
  const int rows = d->filter->rowCount();
  int best = -1;
  double best_distance = 0.0;
  for (int r = 0; r < rows; ++r) {
    const QModelIndex source = d->filter->mapToSource(d->filter->index(r, 0));
    const double row_rt = d->list->rows()[static_cast<std::size_t>(source.row())].rt;
    if (std::isnan(row_rt)) continue;
    const double distance = std::abs(row_rt - rt);
    if (best < 0 || distance < best_distance) {
      best = r;
      best_distance = distance;
    }
  }
  if (best < 0) return;
  const QModelIndex current = d->view->currentIndex();
  d->view->setCurrentIndex(d->filter->index(best, std::max(current.column(), 0)));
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
  const bool ok = d->annotation->annotate(d->spectrum_widget->canvas(), message);
  statusBar()->showMessage(message);
  return ok;
}

void ViewerWindow::setTrace(Trace trace)
{
  d->trace_choice->setCurrentIndex(trace == Trace::BasePeak ? 1 : 0);
}

void ViewerWindow::setFilter(UInt level, const QString& min_mz, const QString& max_mz)
{
  const QSignalBlocker block(d->level_choice);
  const int item = d->level_choice->findData(level);
  d->level_choice->setCurrentIndex(std::max(item, 0));
  d->min_mz->setText(min_mz);
  d->max_mz->setText(max_mz);
  d->applyFilter();
}

QStringList ViewerWindow::recentFiles() const
{
  return QSettings().value(recent_key).toStringList();
}

void ViewerWindow::openRecent(const QString& filename)
{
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

SpectrumListModel* ViewerWindow::listModel() const
{
  return d->list;
}

SpectrumFilterModel* ViewerWindow::filterModel() const
{
  return d->filter;
}

QTableView* ViewerWindow::listView() const
{
  return d->view;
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
