// The run viewer's window on generated runs: the spectrum list (numeric
// sort, filters, Up/Down), the chromatogram (trace, click to the nearest RT,
// marker), the precursor mark, the annotation following the selection,
// background loading (every format, the first spectrum before the list,
// cancel, bad files, a damaged spectrum), drops and the recent files; the
// identifications of a search beside the list (located in the run, sorted,
// filtered, chosen to show their annotated spectrum, bad results files).
//
// The run of eight spectra, in file order (RT s, MS level, precursor m/z):
//   0: 10 MS1 | 1: 12 MS2 999.5 | 2: 14 MS2 1000.25 (the b/y ions of
//   LVNELTEFAK) | 3: 20 MS1 | 4: 22 MS2 95.5 | 5: 24 MS2 (c/z ions of
//   LVNELTEFAK) 587.8 | 6: 30 MS1 | 7: 31 MS2 none
// The MS1 spectra sum to 100, 300 and 200; their highest peaks are 60, 250
// and 110.
#include <calyx/AASequence.h>
#include <calyx/DTAFile.h>
#include <calyx/FragmentIon.h>
#include <calyx/MGFFile.h>
#include <calyx/MSExperiment.h>
#include <calyx/MzMLFile.h>
#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/Precursor.h>
#include <calyx/Spectrum1DWidget.h>
#include <calyx/SpectrumCanvas.h>
#include <calyx/SpectrumCanvasLayout.h>

#include "viewer/AnnotationBar.h"
#include "viewer/ChromatogramPlot.h"
#include "viewer/PsmLoader.h"
#include "viewer/PsmPanel.h"
#include "viewer/PsmTableModel.h"
#include "viewer/RunLoader.h"
#include "viewer/SpectrumListModel.h"
#include "viewer/ViewerWindow.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

using namespace Calyx;
using Calyx::Viewer::PsmTableModel;
using Calyx::Viewer::SpectrumListModel;
using Calyx::Viewer::ViewerWindow;

namespace {

// Peaks may come in any order, as they are sorted before the spectrum is returned. A NaN
// `precursor_mz` gives a spectrum with an empty precursor list; any other value gives one
// precursor, with the charge fixed at 2.
MSSpectrum<Peak1D> spectrumOf(double rt, UInt level, double precursor_mz,
                              const std::vector<std::pair<double, float>>& peaks)
{
  MSSpectrum<Peak1D> spectrum;
  spectrum.setRetentionTime(rt);
  spectrum.setMsLevel(level);
  // NaN compares unequal even to itself, so the test for "no precursor" has to be isnan and cannot
  // be a comparison with the value passed in.
  if (!std::isnan(precursor_mz)) {
    Precursor precursor;
    precursor.setMZ(precursor_mz);
    precursor.setCharge(2);
    spectrum.getPrecursors().push_back(precursor);
  }
  for (const auto& [mz, intensity] : peaks) {
    Peak1D peak;
    peak.setMZ(mz);
    peak.setIntensity(intensity);
    spectrum.push_back(peak);
  }
  spectrum.sortByPosition();
  return spectrum;
}

// The peptide has ten residues, so nine backbone bonds, and two series such as "by" give 2 x 9 =
// 18 peaks. The tests that expect "18 ions matched" rest on this number; another peptide here
// would change their messages.
std::vector<std::pair<double, float>> ionsOf(const char* series)
{
  FragmentIonOptions options;
  options.series = series;
  std::vector<std::pair<double, float>> peaks;
  for (const FragmentIon& ion :
       generateFragmentIons(AASequence::fromProForma("LVNELTEFAK"), options)) {
    // One intensity for all ions is enough, because the tests count matched ions and do not
    // compare their heights.
    peaks.emplace_back(ion.mz, 100.0F);
  }
  return peaks;
}

/// Writes the run described above; with `tic`, also a total ion current
/// chromatogram of four points.
void writeRun(const QString& filename, bool tic)
{
  // Handed to spectrumOf, this leaves the spectrum without a precursor. Zero would not do, since
  // it would be stored as a precursor at m/z 0.
  const double none = std::nan("");
  MSExperiment<> run;
  run.addSpectrum(spectrumOf(10, 1, none, {{400, 60}, {500, 40}}));
  // The four precursor values sort differently as numbers and as text: 95.5, 587.8, 999.5, 1000.25
  // by number, but 1000.25, 587.8, 95.5, 999.5 by text. A list that compared its displayed strings
  // would therefore fail the sort test.
  run.addSpectrum(spectrumOf(12, 2, 999.5, {{200, 5}}));
  run.addSpectrum(spectrumOf(14, 2, 1000.25, ionsOf("by")));
  run.addSpectrum(spectrumOf(20, 1, none, {{400, 50}, {600, 250}}));
  run.addSpectrum(spectrumOf(22, 2, 95.5, {{80, 5}, {90, 6}}));
  run.addSpectrum(spectrumOf(24, 2, 587.8, ionsOf("cz")));
  run.addSpectrum(spectrumOf(30, 1, none, {{400, 90}, {700, 110}}));
  // An MS2 spectrum without a precursor keeps level and precursor apart: a filter on MS level 2
  // lets it through, a filter on the m/z range does not, and sorting by precursor puts it among
  // the MS1 spectra.
  run.addSpectrum(spectrumOf(31, 2, none, {{150, 1}}));
  if (tic) {
    MSChromatogram<ChromatogramPeak> chromatogram;
    chromatogram.setNativeID("TIC");
    chromatogram.setChromatogramType(ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM);
    // The times 5, 15, 25 and 35 s match no spectrum of the run, so a test can tell from the RTs
    // alone whether a trace was read from the file or summed from the spectra. The first element
    // is written as a std::pair to give the list its type; bare braces alone offer nothing to
    // deduce it from.
    for (const auto& [rt, intensity] :
         {std::pair{5.0, 1.0}, {15.0, 4.0}, {25.0, 2.0}, {35.0, 1.0}}) {
      ChromatogramPeak point;
      point.setRT(rt);
      point.setIntensity(intensity);
      chromatogram.push_back(point);
    }
    run.addChromatogram(chromatogram);
  }
  MzMLFile().store(filename.toStdString(), run);
}

/// The spectra of the list in its displayed order, by file position.
QList<int> listed(const ViewerWindow& window)
{
  // Reads the view's model rather than window.listModel(), so the rows come as sorted and filtered
  // on screen. The Index column holds the file position, which identifies a spectrum whatever row
  // it has moved to.
  QList<int> order;
  const QAbstractItemModel* model = window.listView()->model();
  for (int r = 0; r < model->rowCount(); ++r) {
    order << model->index(r, SpectrumListModel::Index).data().toInt();
  }
  return order;
}

/// Identifications of the run above with native IDs "scan=1" to "scan=8":
/// spectrum 2 (scan=3) is LVNELTEFAK at 2+, one match points to a scan the
/// run does not have.
const char* const run_psms =
    "MTD\tmzTab-version\t1.0.0\n"
    "MTD\tms_run[1]-location\tfile:///data/run.mzML\n"
    "MTD\tpsm_search_engine_score[1]\t[MS, MS:1001331, X!Tandem:hyperscore, ]\n"
    "PSH\tsequence\tPSM_ID\taccession\tmodifications\tspectra_ref\tcharge\t"
    "exp_mass_to_charge\tcalc_mass_to_charge\tsearch_engine_score[1]\topt_global_q-value\t"
    "opt_global_cv_MS:1002217_decoy_peptide\n"
    "PSM\tLVNELTEFAK\t1\tP1\tnull\tms_run[1]:scan=3\t2\t1000.25\tnull\t42.5\t0.001\t0\n"
    "PSM\tLVNELTEFAK\t2\tP1\tnull\tms_run[1]:scan=6\t2\t587.8\tnull\t30.1\t0.02\t0\n"
    "PSM\tPEPTIDE\t3\tDECOY_P2\tnull\tms_run[1]:scan=2\t2\t999.5\tnull\t8.5\t0.2\t1\n"
    "PSM\tAEFVEVTK\t4\tP3\tnull\tms_run[1]:scan=5\t3\t95.5\tnull\t12.25\t0.05\t0\n"
    "PSM\tYLYEIAR\t5\tP4\tnull\tms_run[1]:scan=10\t2\t500.0\tnull\t25\t0.01\t0\n";

/// The spectrum references of the identifications table in its displayed
/// order.
QStringList listedPsms(const ViewerWindow& window)
{
  // As with the spectrum list, the view's model is read so that sorting and filters show. The
  // reference text identifies a match here, because a match whose spectrum is not in the run has
  // no file position.
  QStringList refs;
  const QAbstractItemModel* model = window.psmPanel()->view()->model();
  for (int r = 0; r < model->rowCount(); ++r) {
    refs << model->index(r, PsmTableModel::Spectrum).data().toString();
  }
  return refs;
}

} // namespace

// Each test builds its own ViewerWindow on files that initTestCase writes once into a temporary
// folder. Qt Test runs initTestCase first, then the private slots in order, and calls a slot
// ending in _data to supply the rows of its namesake. Loading runs in the background, so the tests
// wait for signals with QSignalSpy before they look at the window. The application settings are
// shared by all the tests and keep the recent files from one window to the next.
class TestCalyxViewer : public QObject
{
  Q_OBJECT

  QTemporaryDir dir_;
  // The four paths are set in initTestCase, and later tests depend on the files staying as
  // written. A test that needs a damaged or removable file therefore writes or copies one under
  // another name.
  QString run_;
  QString run_tic_;
  QString run_scans_; // the run with native IDs scan=1 to scan=8
  QString psms_;      // its identifications (run_psms)

  /// Opens `filename` and waits for the whole list; false on failure.
  static bool openAll(ViewerWindow& window, const QString& filename)
  {
    // Both spies exist before open() is called, so that no signal can be emitted ahead of the
    // recording.
    QSignalSpy complete(&window, &ViewerWindow::listComplete);
    QSignalSpy finished(&window, &ViewerWindow::openFinished);
    window.open(filename);
    // QSignalSpy::wait counts signals that arrive while it waits, so this relies on openFinished
    // being delivered from the event loop after open() has returned. The first argument of that
    // signal says whether the run was opened; a timeout and a failed load both give false.
    if (!finished.wait(10000) || !finished.front().front().toBool()) return false;
    // The list may already be complete by the time the first wait returns. Waiting again without
    // looking at the spy would then run into the timeout and report a failure.
    return !complete.isEmpty() || complete.wait(10000);
  }

  /// Opens the run with native IDs and its identifications; false on failure.
  bool openRunAndPsms(ViewerWindow& window) const
  {
    // The run has to come first, because the window refuses identifications while no run is open
    // (see identificationsNeedARun).
    if (!openAll(window, run_scans_)) return false;
    QSignalSpy read(&window, &ViewerWindow::identificationsFinished);
    window.openIdentifications(psms_);
    // The spy was made after the run had loaded, so its first entry belongs to this file. False
    // covers a timeout as well as a file that could not be read.
    return read.wait(10000) && read.front().front().toBool();
  }

private Q_SLOTS:
  void initTestCase()
  {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Calyx"));
    // Settings are stored by organization and application name. The viewer itself uses
    // calyx-viewer, so this separate name keeps the clear() below, and the files the tests open,
    // out of a user's own recent files.
    QCoreApplication::setApplicationName(QStringLiteral("tst_calyx_viewer"));
    // Recent files left in the settings by an earlier test run would otherwise show up in this
    // one.
    QSettings().clear();
    QVERIFY(dir_.isValid());
    run_ = dir_.filePath(QStringLiteral("run.mzML"));
    run_tic_ = dir_.filePath(QStringLiteral("run_tic.mzML"));
    writeRun(run_, false);
    writeRun(run_tic_, true);
    MSExperiment<> run;
    MzMLFile().load(run_.toStdString(), run);
    // Scan numbers count from 1 and file positions from 0, so scan=3 in run_psms means position 2
    // and scan=10 lies beyond the eight spectra.
    for (Size i = 0; i < run.size(); ++i) run[i].setNativeID("scan=" + std::to_string(i + 1));
    run_scans_ = dir_.filePath(QStringLiteral("run_scans.mzML"));
    MzMLFile().store(run_scans_.toStdString(), run);
    psms_ = dir_.filePath(QStringLiteral("run.mzTab"));
    QFile psms(psms_);
    QVERIFY(psms.open(QIODevice::WriteOnly));
    // The local QFile is flushed and closed when initTestCase returns, before a test reads the
    // file.
    psms.write(run_psms);
  }

  void listSortsNumericallyByHeaderAndFilters()
  {
    ViewerWindow window;
    QVERIFY(openAll(window, run_));
    QCOMPARE(listed(window), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The list is still in file order at this point, so row 2 is also spectrum 2. After the
    // sorting below, the same row would hold another spectrum.
    const QModelIndex precursor =
        window.listView()->model()->index(2, SpectrumListModel::PrecursorMZ);
    QCOMPARE(precursor.data().toString(), QStringLiteral("1000.2500"));

    // A click on the header sorts by number (95.5 before 999.5 before 1000.25),
    // spectra without precursor first, in file order; a second click reverses.
    QHeaderView* header = window.listView()->horizontalHeader();
    // The left edge of the section plus 5 pixels falls inside the precursor column's header,
    // wherever the columns before it end.
    const QPoint at(header->sectionViewportPosition(SpectrumListModel::PrecursorMZ) + 5, 5);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    // Spectra 0, 3, 6 and 7 have no precursor. After them come 95.5 (4), 587.8 (5), 999.5 (1) and
    // 1000.25 (2).
    QCOMPARE(listed(window), (QList<int>{0, 3, 6, 7, 4, 5, 1, 2}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    // Descending order is the exact reverse, ties included, so the spectra without a precursor run
    // 7, 6, 3, 0.
    QCOMPARE(listed(window), (QList<int>{2, 1, 5, 4, 7, 6, 3, 0}));

    // The filter leaves the descending sort in place: the same order remains with the MS1 spectra
    // 6, 3 and 0 taken out.
    window.setFilter(2, QString(), QString());
    QCOMPARE(listed(window), (QList<int>{2, 1, 5, 4, 7}));
    window.setFilter(2, QStringLiteral("500"), QStringLiteral("999.9"));
    // 999.5 and 587.8 lie within 500 to 999.9. 1000.25 is above and 95.5 below, and spectrum 7 has
    // no value to compare, so a bound excludes it.
    QCOMPARE(listed(window), (QList<int>{1, 5}));
    // No MS1 spectrum of the run has a precursor, so level 1 combined with a lower bound leaves
    // the list empty.
    window.setFilter(1, QStringLiteral("500"), QString());
    QCOMPARE(listed(window), QList<int>{});
    // A bound that is not a number is reported in the status bar with the text as typed, so the
    // user can see which entry was wrong.
    window.setFilter(0, QStringLiteral("abc"), QString());
    QVERIFY2(window.statusBar()->currentMessage().contains(QStringLiteral("'abc'")),
             qPrintable(window.statusBar()->currentMessage()));
  }

  void upAndDownFollowTheSortedFilteredList()
  {
    ViewerWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openAll(window, run_));
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(0));
    window.setFilter(2, QString(), QString());
    // With MS2 spectra by falling RT, the rows are 7 (31 s), 5 (24 s), 4 (22 s), 2 (14 s) and 1
    // (12 s). Starting at 5, Down leads to 4, 2 and 1 and then stays at the last row; Up leads
    // back to 7. In file order the same keys would reach other spectra.
    window.listView()->sortByColumn(SpectrumListModel::RT, Qt::DescendingOrder);
    window.selectSpectrum(5);
    window.listView()->setFocus();
    const std::vector<std::pair<Qt::Key, Size>> steps = {
        {Qt::Key_Down, 4}, {Qt::Key_Down, 2}, {Qt::Key_Down, 1}, {Qt::Key_Down, 1},
        {Qt::Key_Up, 2},   {Qt::Key_Up, 4},   {Qt::Key_Up, 5},   {Qt::Key_Up, 7}};
    // Each step starts from the spectrum the previous one reached, so the order of the entries
    // matters and one wrong step makes the following ones fail too.
    for (const auto& [key, expected] : steps) {
      QTest::keyClick(window.listView(), key);
      QCOMPARE(window.currentSpectrum(), std::optional<Size>(expected));
    }
    // Also with the focus in the spectrum.
    window.spectrumWidget()->canvas()->setFocus();
    // The loop ended at spectrum 7, the top row. A key pressed in the canvas moves through the
    // same sorted and filtered list, so the next one is 5 and not a neighbour by file position.
    QTest::keyClick(window.spectrumWidget()->canvas(), Qt::Key_Down);
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(5));
  }

  void chromatogramTraceClickAndMarker()
  {
    ViewerWindow window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openAll(window, run_));
    Viewer::ChromatogramPlot* plot = window.chromatogram();
    // Summed from the MS1 spectra only.
    QCOMPARE(plot->rts(), (std::vector<double>{10, 20, 30}));
    // Each value is the sum of one MS1 spectrum's peaks: 60 + 40, 50 + 250 and 90 + 110.
    QCOMPARE(plot->intensities(), (std::vector<double>{100, 300, 200}));
    // Switching the trace keeps the RTs and takes each spectrum's highest peak: the third MS1
    // spectrum, with peaks of 90 and 110, now counts 110 and not 200.
    window.setTrace(ViewerWindow::Trace::BasePeak);
    QCOMPARE(plot->intensities(), (std::vector<double>{60, 250, 110}));
    QCOMPARE(plot->marker(), 10.0);

    struct Click
    {
      double rt;
      Size expected;
    };
    // 21.4 s is 0.6 s from spectrum 4 (22 s) and 1.4 s from spectrum 3 (20 s), so 4 is chosen. 29
    // s is nearest to 30 s. At 100 s the answer is spectrum 6 at 30 s and not 7 at 31 s, so a
    // click beyond the trace counts as its end; likewise 0 s counts as the start at 10 s.
    for (const Click& click : {Click{21.4, 4}, Click{29.0, 6}, Click{100.0, 6}, Click{0.0, 0}}) {
      // Rounding to a whole pixel shifts the clicked RT slightly. The chosen times keep clear of
      // the midpoints between neighbouring spectra, such as 21 s between 20 and 22 s, so that this
      // shift does not change the result.
      const QPoint at(static_cast<int>(std::lround(plot->xOfRT(click.rt))),
                      plot->plotRect().center().y());
      QTest::mouseClick(plot, Qt::LeftButton, {}, at);
      QCOMPARE(window.currentSpectrum(), std::optional<Size>(click.expected));
    }
    // The axis is in seconds, as the list: round numbers within 10 to 30 s.
    QCOMPARE(Viewer::ChromatogramPlot::rtAxisTitle(), QStringLiteral("RT (s)"));
    QStringList ticks;
    // The labels are compared as text, which also fixes the step of 5 s and the absence of
    // decimals.
    for (const Viewer::ChromatogramPlot::Tick& tick : plot->rtTicks()) ticks << tick.text;
    const QStringList seconds = {QStringLiteral("10"), QStringLiteral("15"), QStringLiteral("20"),
                                 QStringLiteral("25"), QStringLiteral("30")};
    QCOMPARE(ticks, seconds);
    QCOMPARE(window.listView()->model()->headerData(SpectrumListModel::RT, Qt::Horizontal),
             QVariant(QStringLiteral("RT (s)")));
    // With CALYX_SHOTS set to a folder, a picture of the window is also saved there for a person
    // to look at. It takes no part in the checks.
    if (!qEnvironmentVariableIsEmpty("CALYX_SHOTS"))
      window.grab().save(qEnvironmentVariable("CALYX_SHOTS") +
                         QStringLiteral("/chromatogram_seconds.png"));
    // The marker stands at the shown spectrum's RT, drawn in red.
    QCOMPARE(plot->marker(), 10.0);
    // The last click of the loop, at 0 s, left spectrum 0 shown with the marker at 10 s. Selecting
    // in the list has to move the marker too, not just clicks in the plot.
    window.selectSpectrum(3);
    QCOMPARE(plot->marker(), 20.0);
    const QImage image = plot->grab().toImage();
    // The image is read at widget coordinates, which fits a device pixel ratio of 1; a grab at a
    // higher ratio has more pixels than the widget has points. Two pixels below the top edge is
    // inside the plot, where the marker line has to reach.
    const int x = static_cast<int>(std::lround(plot->xOfRT(20.0)));
    QCOMPARE(image.pixelColor(x, plot->plotRect().top() + 2), QColor(0xD0, 0x2A, 0x1E));

    // With MS2 spectra only listed, a click picks among them.
    window.setFilter(2, QString(), QString());
    // Spectrum 3 stands exactly at 20 s but is filtered out. Of the MS2 spectra left, 4 at 22 s is
    // 2 s away and 5 at 24 s is 4 s away, so 4 is chosen.
    QTest::mouseClick(plot, Qt::LeftButton, {},
                      QPoint(static_cast<int>(std::lround(plot->xOfRT(20.0))), 50));
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(4));
  }

  void fileChromatogramIsPreferred()
  {
    ViewerWindow window;
    QVERIFY(openAll(window, run_tic_));
    // These are the four points writeRun stored as the chromatogram. The MS1 spectra would have
    // given 10, 20 and 30 s.
    QCOMPARE(window.chromatogram()->rts(), (std::vector<double>{5, 15, 25, 35}));
    QVERIFY(window.chromatogram()->title().contains(QStringLiteral("from the file")));
    // The file holds a total ion current and no base peak trace, so for this choice the window
    // computes the trace from the MS1 spectra and the RTs change with it.
    window.setTrace(ViewerWindow::Trace::BasePeak);
    QCOMPARE(window.chromatogram()->rts(), (std::vector<double>{10, 20, 30}));
  }

  void precursorIsMarkedAndAnnotationFollowsSelection()
  {
    ViewerWindow window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The fields are filled before a run is open. The peptide then waits there and is applied when
    // a suitable spectrum is selected.
    window.setFields(QStringLiteral("LVNELTEFAK/2"), QStringLiteral("20ppm"));
    QVERIFY(openAll(window, run_));
    SpectrumCanvas* canvas = window.spectrumWidget()->canvas();
    QStatusBar* status = window.statusBar();

    window.selectSpectrum(2);
    QCOMPARE(canvas->getLayout().precursors.size(), std::size_t{1});
    QVERIFY2(canvas->getLayout().precursors[0].label.text.contains(QStringLiteral("1000.25")),
             qPrintable(canvas->getLayout().precursors[0].label.text));
    QCOMPARE(canvas->getAnnotationPeptide(), QStringLiteral("LVNELTEFAK/2"));
    // At 2+ the fragment charges run from 1 to 1, so nine b and nine y ions are looked for, and
    // spectrum 2 was built from exactly these.
    QCOMPARE(status->currentMessage(), QStringLiteral("LVNELTEFAK/2: 18 ions matched"));

    // Another spectrum is annotated anew: the b and y ions are not in it...
    window.selectSpectrum(5);
    QCOMPARE(status->currentMessage(), QStringLiteral("LVNELTEFAK/2: 0 ions matched"));
    // ...its c and z ions are.
    window.setIonSeries(QStringLiteral("cz"));
    // Changing the series annotates the spectrum already on screen again, without a new selection.
    // Spectrum 5 holds nine c and nine z ions.
    QCOMPARE(status->currentMessage(), QStringLiteral("LVNELTEFAK/2: 18 ions matched"));
    window.selectSpectrum(2);
    // The chosen series stays in force at the next selection: spectrum 2 holds b and y ions, so
    // looking for c and z ions finds none.
    QCOMPARE(status->currentMessage(), QStringLiteral("LVNELTEFAK/2: 0 ions matched"));
    // An MS1 spectrum is shown as it is: fragment ions are not looked for.
    window.selectSpectrum(0);
    // The precursor mark of the spectrum shown before has to go as well, since spectrum 0 has no
    // precursor.
    QVERIFY(canvas->getLayout().precursors.empty());
    QVERIFY(canvas->getAnnotationPeptide().isEmpty());
    QVERIFY(canvas->getLayout().annotated.empty());
    QCOMPARE(status->currentMessage(),
             QStringLiteral("LVNELTEFAK/2 not annotated: the spectrum shown is MS1, fragment ions "
                            "are matched in MS2 and higher spectra"));
    // Passing over an MS1 spectrum loses neither the peptide nor the series: the c and z ions are
    // matched again with the fields left alone.
    window.selectSpectrum(5);
    QCOMPARE(status->currentMessage(), QStringLiteral("LVNELTEFAK/2: 18 ions matched"));
  }

  // A newly opened run starts on its first spectrum, MS1 here: the peptide
  // stays in its field but is not applied to it.
  void peptideIsNotAppliedToTheMs1SpectrumOfANewRun()
  {
    ViewerWindow window;
    window.setFields(QStringLiteral("LVNELTEFAK/2"), QStringLiteral("20ppm"));
    const QString dta = dir_.filePath(QStringLiteral("ms2.dta"));
    MSExperiment<> run;
    MzMLFile().load(run_.toStdString(), run);
    // The DTA file holds spectrum 2 alone, so opening it shows an MS2 spectrum at once and the
    // peptide is applied. That gives the window an annotation which opening the run afterwards has
    // to clear.
    DTAFile().store(dta.toStdString(), run[2]);
    QVERIFY(openAll(window, dta));
    SpectrumCanvas* canvas = window.spectrumWidget()->canvas();
    QCOMPARE(canvas->getAnnotationPeptide(), QStringLiteral("LVNELTEFAK/2"));
    QVERIFY(openAll(window, run_));
    // The same window now shows another file. An annotation left from the DTA spectrum would still
    // be visible in the checks that follow.
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(0));
    QVERIFY(canvas->getAnnotationPeptide().isEmpty());
    QVERIFY(canvas->getLayout().annotated.empty());
  }

  // The peptide field takes the charges the programs take, with the reason
  // in the status line; the tolerance's unit in any case.
  void annotationFieldsAreChecked_data()
  {
    // Column names and types have to agree with the QFETCH calls of the test, which look the
    // values up by name.
    QTest::addColumn<QString>("peptide");
    QTest::addColumn<QString>("tolerance");
    QTest::addColumn<QString>("message");
    QTest::newRow("negative charge")
        << "LVNELTEFAK/-2"
        << "20ppm"
        << "Cannot annotate: peptide 'LVNELTEFAK/-2': negative charges are not supported";
    QTest::newRow("huge charge")
        << "LVNELTEFAK/1000000"
        << "20ppm"
        << "Cannot annotate: peptide 'LVNELTEFAK/1000000': charge 1000000 is above the maximum "
           "100";
    // 100 is the largest charge accepted. The count stays at 18 although fragment charges above 1
    // are tried as well, so they add no further match in this spectrum.
    QTest::newRow("highest charge") << "LVNELTEFAK/100"
                                    << "20ppm"
                                    << "LVNELTEFAK/100: 18 ions matched";
    QTest::newRow("PPM") << "LVNELTEFAK/2"
                         << "20PPM"
                         << "LVNELTEFAK/2: 18 ions matched";
    QTest::newRow("da") << "LVNELTEFAK/2"
                        << "0.02da"
                        << "LVNELTEFAK/2: 18 ions matched";
    QTest::newRow("DA with a blank") << "LVNELTEFAK/2"
                                     << "0.02 DA"
                                     << "LVNELTEFAK/2: 18 ions matched";
    QTest::newRow("no unit") << "LVNELTEFAK/2"
                             << "0.02"
                             << "Cannot annotate: tolerance '0.02' needs a unit: ppm or Da";
  }
  void annotationFieldsAreChecked()
  {
    QFETCH(QString, peptide);
    QFETCH(QString, tolerance);
    QFETCH(QString, message);
    ViewerWindow window;
    QVERIFY(openAll(window, run_));
    // An MS2 spectrum has to be shown before the fields are applied. On spectrum 0, which is MS1,
    // the status bar would carry the message about the MS level instead of the one under test.
    window.selectSpectrum(2);
    window.setFields(peptide, tolerance);
    window.annotateFromFields();
    QCOMPARE(window.statusBar()->currentMessage(), message);
    SpectrumCanvas* canvas = window.spectrumWidget()->canvas();
    // Both sides are truth values: a message starting with "Cannot" must go with an empty
    // annotation, and a successful one with a peptide set on the canvas. One comparison so covers
    // good and bad rows.
    QCOMPARE(canvas->getAnnotationPeptide().isEmpty(),
             message.startsWith(QStringLiteral("Cannot")));
  }

  void opensEveryFormat_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("precursors");
    // One entry for each spectrum of the run, in file order. An empty string means that the
    // precursor column stays blank.
    const QStringList all = {QString(),
                             QStringLiteral("999.5000"),
                             QStringLiteral("1000.2500"),
                             QString(),
                             QStringLiteral("95.5000"),
                             QStringLiteral("587.8000"),
                             QString(),
                             QString()};
    QTest::newRow("mzML") << "run.mzML" << all;
    QTest::newRow("mzML.gz") << "run.mzML.gz" << all;
    // The MGF and the DTA folder are written from spectra 1, 2, 4 and 5, the ones with a
    // precursor, so just these four values are expected.
    QTest::newRow("MGF") << "run.mgf" << QStringList{all[1], all[2], all[4], all[5]};
    QTest::newRow("MGF.gz") << "run.mgf.gz" << QStringList{all[1], all[2], all[4], all[5]};
    QTest::newRow("DTA") << "scan.dta" << QStringList{all[2]};
    QTest::newRow("DTA folder") << "scans.dta" << QStringList{all[1], all[2], all[4], all[5]};
  }

  void opensEveryFormat()
  {
    QFETCH(QString, name);
    QFETCH(QStringList, precursors);
    // The prefix keeps the copies apart from the shared files: the first row is named run.mzML
    // like run_ itself, and QFile::copy does not overwrite a file that exists.
    const QString path = dir_.filePath(QStringLiteral("formats_") + name);
    MSExperiment<> run;
    MzMLFile().load(run_.toStdString(), run);
    // The text of `from` gzip-compressed into `path`.
    const auto gzip = [&path](const QString& from) {
      QFile plain(from);
      // On failure QVERIFY and QCOMPARE record it and return from the enclosing function, which
      // here is the lambda. The test body goes on, though the test already counts as failed.
      QVERIFY(plain.open(QIODevice::ReadOnly));
      const QByteArray text = plain.readAll();
      gzFile out = gzopen(path.toLocal8Bit().constData(), "wb");
      QVERIFY(out != nullptr);
      QCOMPARE(gzwrite(out, text.constData(), static_cast<unsigned>(text.size())), text.size());
      // gzclose writes out what is still buffered along with the gzip trailer, so the file is
      // complete only after it has succeeded.
      QCOMPARE(gzclose(out), Z_OK);
    };
    // The order of the branches matters for the names ending in .dta: "scans.dta" has to be caught
    // as a folder before the general .dta branch would write a single file. The .mgf branch serves
    // both the plain and the compressed name.
    if (name.endsWith(QStringLiteral(".mzML.gz"))) {
      gzip(run_);
    } else if (name.contains(QStringLiteral(".mgf"))) {
      MGFFile::Experiment ms2;
      for (const Size i : {1U, 2U, 4U, 5U}) ms2.addSpectrum(run[i]);
      const QString plain = dir_.filePath(QStringLiteral("formats_plain.mgf"));
      // For the compressed row the text first goes to an intermediate file, which is then
      // compressed into the path that is opened. The plain row is written there directly.
      MGFFile().store((name.endsWith(QStringLiteral(".gz")) ? plain : path).toStdString(), ms2);
      if (name.endsWith(QStringLiteral(".gz"))) gzip(plain);
    } else if (name == QStringLiteral("scans.dta")) {
      // A folder of .dta files, read in name order as the other programs do.
      QVERIFY(QDir().mkpath(path));
      // The names become scan1, scan2, scan4 and scan5. With one digit each, name order equals run
      // order and the expected precursors can be listed in the order of the run.
      for (const Size i : {1U, 2U, 4U, 5U})
        DTAFile().store(QStringLiteral("%1/scan%2.dta").arg(path).arg(i).toStdString(), run[i]);
    } else if (name.endsWith(QStringLiteral(".dta"))) {
      DTAFile().store(path.toStdString(), run[2]);
    } else {
      QVERIFY(QFile::copy(run_, path));
    }
    ViewerWindow window;
    QVERIFY(openAll(window, path));
    QCOMPARE(window.currentFile(), path);
    QStringList listed_precursors;
    const QAbstractItemModel* model = window.listView()->model();
    for (int r = 0; r < model->rowCount(); ++r) {
      listed_precursors << model->index(r, SpectrumListModel::PrecursorMZ).data().toString();
    }
    QCOMPARE(listed_precursors, precursors);
    // One layer and spectrum 0 current show that the first spectrum is on screen in each format,
    // not just listed.
    QCOMPARE(window.spectrumWidget()->canvas()->getLayerCount(), std::size_t{1});
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(0));
  }

  void firstSpectrumComesBeforeTheList()
  {
    // A run of 400 spectra: the window shows spectrum 0 when the loader
    // hands over the run, before any row of the list, which then fills in
    // batches.
    const QString path = dir_.filePath(QStringLiteral("long.mzML"));
    MSExperiment<> run;
    for (int i = 0; i < 400; ++i) {
      // Even positions are MS1 without a precursor, odd ones MS2 with 400 + i, so 1 gives 401 and
      // 399 gives 799. Of the 400 spectra, 200 are MS1, which is the number of chromatogram points
      // expected at the end.
      run.addSpectrum(spectrumOf(i, 1 + i % 2, i % 2 == 0 ? std::nan("") : 400.0 + i,
                                 {{300.0, 1.0F + static_cast<float>(i)}}));
    }
    MzMLFile().store(path.toStdString(), run);
    ViewerWindow window;
    QSignalSpy rows(window.loader(), &Viewer::RunLoader::rowsReady);
    QSignalSpy complete(&window, &ViewerWindow::listComplete);
    // The state is judged inside the openFinished handler and kept in this flag. Once the test's
    // own wait returns, the rows have arrived and the moment between the first spectrum and the
    // list can no longer be seen.
    bool shown_first = false;
    connect(&window, &ViewerWindow::openFinished, this, [&](bool ok) {
      shown_first = ok && rows.isEmpty() && window.listModel()->rowCount() == 0 &&
                    window.currentSpectrum() == std::optional<Size>(0) &&
                    window.spectrumWidget()->canvas()->getLayerCount() == 1;
    });
    window.open(path);
    QVERIFY(complete.wait(10000));
    QVERIFY(shown_first);
    // More than one signal shows that the rows came in batches. A shorter run might fit into one,
    // which is why this test writes its own long file.
    QVERIFY(rows.size() > 1);
    QCOMPARE(window.listModel()->rowCount(), 400);
    QCOMPARE(window.chromatogram()->rts().size(), std::size_t{200});
  }

  void cancelKeepsThePreviousRun()
  {
    ViewerWindow window;
    QVERIFY(openAll(window, run_));
    window.selectSpectrum(3);
    QSignalSpy finished(&window, &ViewerWindow::openFinished);
    window.open(run_tic_);
    // No event has been processed since open(), so the load cannot have been reported as finished
    // and there is still something to cancel.
    QVERIFY(window.loader()->isRunning());
    window.cancelLoad();
    QVERIFY(!window.loader()->isRunning());
    // The count is checked without waiting, so cancelLoad has to emit openFinished before it
    // returns.
    QCOMPARE(finished.size(), 1);
    // The empty message sets a cancelled load apart from a failed one. The main program depends on
    // this: with a message it prints the error and exits with 2, without one it leaves the window
    // open.
    QCOMPARE(finished.front(), (QVariantList{false, QString()}));
    // Whatever the worker had read by then is dropped.
    QTest::qWait(300);
    QCOMPARE(window.currentFile(), run_);
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(3));
    // The file being opened carries its own chromatogram at 5, 15, 25 and 35 s, so these RTs show
    // that the earlier run is still the one in place.
    QCOMPARE(window.chromatogram()->rts(), (std::vector<double>{10, 20, 30}));
    QCOMPARE(window.listModel()->rowCount(), 8);
    QVERIFY(window.statusBar()->currentMessage().contains(QStringLiteral("cancelled")));
  }

  void badFileIsReportedWithItsName_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // `reason` is a part of the expected message; an empty one accepts any wording as long as the
    // file is named. In `content`, the words "cut", "empty" and "folder" are instructions to the
    // test on what to create and are not written to the file.
    QTest::addColumn<QString>("reason");
    // With empty content the test creates nothing, so the path does not exist when it is opened.
    QTest::newRow("missing") << "none.mzML" << QByteArray() << "file not found";
    QTest::newRow("not mzML") << "text.mzML" << QByteArray("hello\n") << "";
    QTest::newRow("truncated in the first spectrum")
        << "cut.mzML" << QByteArray("cut") << "truncated file";
    // The bad peak stands on the second line of the text, and the message has to lead there.
    QTest::newRow("bad MGF") << "bad.mgf" << QByteArray("BEGIN IONS\n100 x\nEND IONS\n")
                             << "line 2";
    QTest::newRow("unknown type") << "scan.txt" << QByteArray("1 2\n") << "unknown file extension";
    QTest::newRow("empty mzML") << "empty.mzML" << QByteArray("empty") << "the file is empty";
    QTest::newRow("empty MGF") << "empty.mgf" << QByteArray("empty") << "the file is empty";
    QTest::newRow("empty DTA") << "empty.dta" << QByteArray("empty") << "the file is empty";
    QTest::newRow("MGF without spectra")
        << "none.mgf" << QByteArray("# comment\nCHARGE=2+\n") << "no spectrum in the file";
    QTest::newRow("DTA with a negative charge")
        << "minus.dta" << QByteArray("999.5 -2\n100 1\n") << "charge -2 is not positive";
    QTest::newRow("DTA folder without DTA files")
        << "nothing.dta" << QByteArray("folder") << "the folder holds no .dta file";
  }

  void badFileIsReportedWithItsName()
  {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = dir_.filePath(name);
    if (content == "cut") {
      QFile original(run_);
      QVERIFY(original.open(QIODevice::ReadOnly));
      const QByteArray text = original.readAll();
      // The blank in "<spectrum " keeps the search from stopping at the <spectrumList> element.
      // The text ends 40 bytes after the start of the first spectrum, so not even the one to be
      // shown first can be read. Having changed, `content` is then written to disk by the last
      // branch below.
      content = text.left(text.indexOf("<spectrum ") + 40);
    }
    if (content == "empty") {
      QFile file(path);
      // Opening for writing creates the file, and with nothing written it stays at zero bytes.
      QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (content == "folder") {
      QVERIFY(QDir().mkpath(path));
    } else if (!content.isEmpty()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    ViewerWindow window;
    // A good run is opened first, so that the last checks can tell whether the failed load left
    // the file name and the eight rows alone.
    QVERIFY(openAll(window, run_));
    QSignalSpy finished(&window, &ViewerWindow::openFinished);
    window.open(path);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.front().front().toBool(), false);
    // The path is asked for in the signal as well as in the status bar, because the main program
    // prints the signal's message to the console.
    QVERIFY(finished.front().at(1).toString().contains(path));
    const QString message = window.statusBar()->currentMessage();
    QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
    QCOMPARE(window.currentFile(), run_);
    QCOMPARE(window.listModel()->rowCount(), 8);
  }

  void damagedIndexOrEndIsWorkedAroundAndSaid_data()
  {
    // `damage` is the key the test's branches compare with, so its text has to match there
    // exactly; the last branch takes everything else, here "cut". In `says`, %1 stands for the
    // path, which is known only when the test runs.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("says");
    QTest::newRow("index offset at the white space before the index")
        << "index list offset - 3" << 8 << "8 spectra listed";
    QTest::newRow("an entry off by 7")
        << "entry 5 + 7" << 8
        << "8 spectra listed; %1: the file's index is wrong (index of spectrum 5";
    QTest::newRow("an entry missing") << "entry 3 removed" << 8
                                      << "8 spectra listed; %1: the file's index is wrong (it "
                                         "lists 7 spectra but the <spectrumList> count is 8)";
    QTest::newRow("cut in spectrum 5")
        << "cut" << 5 << "5 spectra listed; %1: truncated file: ends at byte ";
  }

  void damagedIndexOrEndIsWorkedAroundAndSaid()
  {
    QFETCH(QString, damage);
    QFETCH(int, rows);
    QFETCH(QString, says);
    QFile original(run_);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray text = original.readAll();
    // The n-th entry of the spectrum index: its start and the offset's digits.
    const auto entry = [&text](int n) {
      qsizetype at = text.indexOf("<index name=\"spectrum\">");
      // The loop runs n + 1 times, so n = 0 ends at the first <offset> after the start of the
      // spectrum index. Starting each search at `at + 1` moves it past the entry just found.
      for (int i = 0; i <= n; ++i) at = text.indexOf("<offset ", at + 1);
      const qsizetype digits = text.indexOf('>', at) + 1;
      return std::tuple{at, digits, text.indexOf('<', digits) - digits};
    };
    if (damage == QStringLiteral("index list offset - 3")) {
      // 17 is the length of "<indexListOffset>", which places `at` on the first digit of the
      // number.
      const qsizetype at = text.indexOf("<indexListOffset>") + 17;
      const qsizetype size = text.indexOf('<', at) - at;
      text.replace(at, size, QByteArray::number(text.mid(at, size).toLongLong() - 3));
    } else if (damage == QStringLiteral("entry 5 + 7")) {
      const auto [at, digits, size] = entry(5);
      // The index follows the spectra in the file, so a number that grows by a digit here does not
      // move any spectrum.
      text.replace(digits, size, QByteArray::number(text.mid(digits, size).toLongLong() + 7));
    } else if (damage == QStringLiteral("entry 3 removed")) {
      const auto [at, digits, size] = entry(3);
      // Removes the entry up to and including its line break. Seven entries then stand against a
      // spectrum count of 8, which is how the mismatch can be noticed.
      text.remove(at, text.indexOf('\n', at) + 1 - at);
    } else {
      qsizetype at = 0;
      // Six finds lead to the start of spectrum 5. Keeping 100 bytes of it leaves spectra 0 to 4
      // whole, hence the five rows expected. The index at the end of the file is lost with the
      // rest.
      for (int i = 0; i <= 5; ++i) at = text.indexOf("<spectrum ", at + 1);
      text.truncate(at + 100);
    }
    // The rows that expect eight spectra share one file name, so each of them has to write the
    // file anew.
    const QString path = dir_.filePath(QStringLiteral("damaged_%1.mzML").arg(rows));
    QFile damaged(path);
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(text);
    // The data has to be on disk before the window opens the same path a few steps later.
    damaged.close();

    ViewerWindow window;
    QVERIFY2(openAll(window, path), qPrintable(window.statusBar()->currentMessage()));
    QCOMPARE(window.listModel()->rowCount(), rows);
    const QString message = window.statusBar()->currentMessage();
    // The path is filled in only where there is a %1, since QString::arg warns about a string that
    // has no place for it.
    const QString expected = says.contains(QStringLiteral("%1")) ? says.arg(path) : says;
    QVERIFY2(message.startsWith(expected), qPrintable(message));
    // Showing the last listed spectrum checks that the rows lead to readable places in the file,
    // not just that their number is right.
    window.selectSpectrum(rows - 1);
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(rows - 1));
  }

  void cancelWhileListingKeepsTheRunAndStopsTheList()
  {
    ViewerWindow window;
    // Cancel as soon as the run is shown: rows already on their way are
    // dropped too.
    connect(&window, &ViewerWindow::openFinished, &window, &ViewerWindow::cancelLoad);
    QSignalSpy finished(&window, &ViewerWindow::openFinished);
    QSignalSpy complete(&window, &ViewerWindow::listComplete);
    window.open(run_);
    QVERIFY(finished.wait(10000));
    // The run had been opened when the cancel came, so the load still counts as successful.
    // Cancelling at this stage stops the list and leaves the run and its first spectrum in place.
    QCOMPARE(finished.front().front().toBool(), true);
    QVERIFY(!window.loader()->isRunning());
    // Lets the event loop run for a while, so that rows or a completion already queued by the
    // worker would be delivered and noticed.
    QTest::qWait(300);
    QVERIFY(complete.isEmpty());
    QCOMPARE(window.currentFile(), run_);
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(0));
    QCOMPARE(window.listModel()->rowCount(), 0);
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Listing stopped: 0 of 8 spectra listed"));
  }

  void damagedSpectrumStopsTheListNotTheRun()
  {
    // The last spectrum's first array made unreadable, the offsets kept.
    QFile original(run_);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray text = original.readAll();
    // Finds the last spectrum first and then the first <binary> element after it, so the damage
    // falls into spectrum 7 alone.
    const qsizetype at = text.indexOf("<binary>", text.lastIndexOf("<spectrum "));
    QVERIFY(at > 0);
    // 8 is the length of "<binary>". Four characters replace four, so every byte offset stays
    // right, and '@' does not belong to the base64 alphabet, so the array cannot be decoded.
    text.replace(at + 8, 4, "@@@@");
    const QString path = dir_.filePath(QStringLiteral("damaged.mzML"));
    QFile damaged(path);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write(text);
    damaged.close();

    ViewerWindow window;
    // The loader's own signal is awaited because the run itself opens well here; the error comes
    // later, while the list is being read.
    QSignalSpy failed(window.loader(), &Viewer::RunLoader::failed);
    window.open(path);
    QVERIFY(failed.wait(10000));
    const QString message = window.statusBar()->currentMessage();
    QVERIFY2(message.contains(path) && message.contains(QStringLiteral("spectrum 7")),
             qPrintable(message));
    QCOMPARE(window.currentFile(), path);
    // Spectra 0 to 6 are listed before the damage is met. All three MS1 spectra are among them,
    // which is why the chromatogram below is complete.
    QCOMPARE(window.listModel()->rowCount(), 7);
    QCOMPARE(window.chromatogram()->rts(), (std::vector<double>{10, 20, 30}));
    // Spectrum 7 has no row, but it can still be asked for by its position. The attempt fails and
    // must not leave spectrum 0 on screen as if it were the one selected.
    window.selectSpectrum(7);
    QCOMPARE(window.currentSpectrum(), std::nullopt); // spectrum 0 is no longer shown
    QCOMPARE(window.spectrumWidget()->canvas()->getLayerCount(), std::size_t{0});
    QVERIFY2(
        window.statusBar()->currentMessage().startsWith(QStringLiteral("Cannot show spectrum 7: ")),
        qPrintable(window.statusBar()->currentMessage()));
  }

  void undecodableSpectrumShowsItsErrorInPlaceOfThePlot()
  {
    // Every spectrum's intensity sums in the file, so the list is read from
    // the metadata alone and lists spectrum 7, whose first array is then
    // made unreadable.
    MSExperiment<> run;
    MzMLFile().load(run_.toStdString(), run);
    for (MSSpectrum<Peak1D>& spectrum : run) {
      spectrum.setMetaValue("total ion current", 1.0);
      spectrum.setMetaValue("base peak intensity", 1.0);
    }
    const QString path = dir_.filePath(QStringLiteral("undecodable.mzML"));
    MzMLFile().store(path.toStdString(), run);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray text = file.readAll();
    const qsizetype at = text.indexOf("<binary>", text.lastIndexOf("<spectrum "));
    QVERIFY(at > 0);
    // As in the test before, the replacement keeps the length. The file is changed after it was
    // stored, because the writer would not produce such an array itself.
    text.replace(at + 8, 4, "@@@@");
    // ReadWrite keeps the old content and reading has left the position at the end. Since the text
    // is as long as before, writing from the start replaces the file exactly.
    QVERIFY(file.seek(0));
    file.write(text);
    file.close();

    ViewerWindow window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setFields(QStringLiteral("LVNELTEFAK/2"), QStringLiteral("20ppm"));
    QVERIFY(openAll(window, path));
    QCOMPARE(window.listModel()->rowCount(), 8);
    // Spectrum 5 matches none of the b and y ions, but the peptide is still set on the canvas.
    // This gives the failing selection below an annotation to clear.
    window.selectSpectrum(5);
    SpectrumCanvas* canvas = window.spectrumWidget()->canvas();
    QCOMPARE(canvas->getAnnotationPeptide(), QStringLiteral("LVNELTEFAK/2"));

    // Its row is selected, the error stands in place of the plot, and
    // nothing of spectrum 5 (plot, header, annotation) stays on screen.
    window.listView()->setFocus();
    // The first Down reaches spectrum 6, which is fine, and the second reaches the damaged
    // spectrum 7.
    QTest::keyClick(window.listView(), Qt::Key_Down);
    QTest::keyClick(window.listView(), Qt::Key_Down);
    QVERIFY2(
        window.statusBar()->currentMessage().startsWith(QStringLiteral("Cannot show spectrum 7: ")),
        qPrintable(window.statusBar()->currentMessage()));
    QCOMPARE(window.currentSpectrum(), std::nullopt);
    QCOMPARE(canvas->getLayerCount(), std::size_t{0});
    QVERIFY(canvas->getAnnotationPeptide().isEmpty());
    QVERIFY(!window.spectrumWidget()->isVisibleTo(&window));
    // The label is looked up by its object name, so renaming it in the window breaks this test.
    auto* error = window.findChild<QLabel*>(QStringLiteral("spectrumError"));
    QVERIFY(error);
    QVERIFY(error->isVisibleTo(&window));
    QVERIFY2(error->text().startsWith(QStringLiteral("Spectrum 7 cannot be shown:\n") + path),
             qPrintable(error->text()));
    const QModelIndex current = window.listView()->currentIndex();
    QCOMPARE(current.siblingAtColumn(SpectrumListModel::Index).data().toInt(), 7);
    // The marker follows the selected row and not the plot: 31 s is the RT of spectrum 7, although
    // no peak of it can be shown.
    QCOMPARE(window.chromatogram()->marker(), 31.0);
    if (!qEnvironmentVariableIsEmpty("CALYX_SHOTS"))
      window.grab().save(qEnvironmentVariable("CALYX_SHOTS") +
                         QStringLiteral("/spectrum_error.png"));

    // A good spectrum takes its place again.
    QTest::keyClick(window.listView(), Qt::Key_Up);
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(6));
    QCOMPARE(canvas->getLayerCount(), std::size_t{1});
    QVERIFY(window.spectrumWidget()->isVisibleTo(&window));
    QVERIFY(!error->isVisibleTo(&window));
  }

  void recentFilesAndDrop()
  {
    // The tests before this one have opened files too, and the exact comparison of the recent
    // files below needs an empty start.
    QSettings().clear();
    const QString copy = dir_.filePath(QStringLiteral("copy.mzML"));
    QVERIFY(QFile::copy(run_, copy));
    {
      // The inner block destroys this window before the next one is made, so the second window can
      // know the recent files only from the settings.
      ViewerWindow window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QVERIFY(openAll(window, run_));
      // Dropped onto the window.
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(copy)});
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      // sendEvent delivers the event before it returns, so the mime data on the stack outlives
      // both events. The enter event comes first, as in a real drag, where a window that does not
      // accept it is not offered the drop.
      QCoreApplication::sendEvent(&window, &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      // The spy stands ready before the drop, since the drop itself starts the load.
      QSignalSpy finished(&window, &ViewerWindow::openFinished);
      QCoreApplication::sendEvent(&window, &drop);
      QVERIFY2(finished.wait(10000), qPrintable(window.statusBar()->currentMessage()));
      QCOMPARE(window.currentFile(), copy);
    }
    // Kept for the next window; a file that is gone leaves the list.
    ViewerWindow window;
    // The file opened last comes first.
    QCOMPARE(window.recentFiles(), (QStringList{copy, run_}));
    QVERIFY(QFile::remove(copy));
    window.openRecent(copy);
    QCOMPARE(window.recentFiles(), QStringList{run_});
    QCOMPARE(window.statusBar()->currentMessage(),
             copy + QStringLiteral(" no longer exists; removed from the recent files"));
    // The second window has opened nothing: the attempt to open the missing file must not start a
    // load or set a file name.
    QVERIFY(window.currentFile().isEmpty());
  }

  void identificationsAreListedAndLocatedInTheRun()
  {
    ViewerWindow window;
    QVERIFY(openRunAndPsms(window));
    QCOMPARE(window.identificationsFile(), psms_);
    Viewer::PsmPanel* panel = window.psmPanel();
    QVERIFY(panel->isVisibleTo(&window));
    // File order until a header is clicked; the run's position of each
    // match's spectrum, a dash where the run has none.
    QCOMPARE(listedPsms(window),
             (QStringList{QStringLiteral("ms_run[1]:scan=3"), QStringLiteral("ms_run[1]:scan=6"),
                          QStringLiteral("ms_run[1]:scan=2"), QStringLiteral("ms_run[1]:scan=5"),
                          QStringLiteral("ms_run[1]:scan=10")}));
    const QAbstractItemModel* model = panel->view()->model();
    QStringList positions;
    for (int r = 0; r < model->rowCount(); ++r)
      positions << model->index(r, PsmTableModel::RunIndex).data().toString();
    // Scans 3, 6, 2 and 5 are positions 2, 5, 1 and 4. Scan 10 is beyond the eight spectra and
    // gets the dash.
    QCOMPARE(positions, (QStringList{QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("1"),
                                     QStringLiteral("4"), QStringLiteral("–")}));
    // The texts of the first row in column order. The comparison below runs up to ColumnCount, so
    // a new column needs an entry here at its place.
    const QStringList first = {QStringLiteral("ms_run[1]:scan=3"),
                               QStringLiteral("2"),
                               QString(),
                               QStringLiteral("2"),
                               QStringLiteral("LVNELTEFAK"),
                               QStringLiteral("42.5"),
                               QStringLiteral("0.001"),
                               QStringLiteral("target"),
                               QStringLiteral("P1")};
    QStringList texts;
    for (int c = 0; c < PsmTableModel::ColumnCount; ++c)
      texts << model->index(0, c).data().toString();
    QCOMPARE(texts, first);
    // The header takes the name of the score from the file's metadata, where it is the third part
    // of the psm_search_engine_score entry.
    QCOMPARE(model->headerData(PsmTableModel::Score, Qt::Horizontal).toString(),
             QStringLiteral("X!Tandem:hyperscore"));
    QCOMPARE(panel->statusText(), QStringLiteral("5 of 5 PSMs; 1 not found in the run"));
    QVERIFY2(window.statusBar()->currentMessage().startsWith(
                 QStringLiteral("Read 5 PSMs (mzTab) from ") + psms_),
             qPrintable(window.statusBar()->currentMessage()));

    // The spectrum list counts the matches of each spectrum.
    QStringList counts;
    for (int r = 0; r < window.listModel()->rowCount(); ++r)
      counts << window.listModel()->index(r, SpectrumListModel::PSMs).data().toString();
    // Four of the five matches are counted, one each at spectra 1, 2, 4 and 5. The match to scan
    // 10 has no row to be counted in.
    QCOMPARE(counts, (QStringList{QString(), QStringLiteral("1"), QStringLiteral("1"), QString(),
                                  QStringLiteral("1"), QStringLiteral("1"), QString(), QString()}));

    // Another run takes the identifications away.
    QVERIFY(openAll(window, run_));
    // The matches are located by the spectra of one run, so they must not stay beside another.
    // Table, panel, file name and the counts in the spectrum list are all checked.
    QCOMPARE(panel->model()->rowCount(), 0);
    QVERIFY(!panel->isVisibleTo(&window));
    QVERIFY(window.identificationsFile().isEmpty());
    QVERIFY(window.listModel()->index(2, SpectrumListModel::PSMs).data().toString().isEmpty());
  }

  void identificationsSortByHeader_data()
  {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("scans"); // ascending; descending is the reverse
    // Numbers as numbers (8.5 before 12.25), texts with their digits as
    // numbers (scan=10 last), absent values (no run position) first, ties
    // in file order.
    QTest::newRow("score") << int(PsmTableModel::Score)
                           << QStringList{QStringLiteral("2"), QStringLiteral("5"),
                                          QStringLiteral("10"), QStringLiteral("6"),
                                          QStringLiteral("3")};
    // The q-values in this order are 0.001, 0.01, 0.02, 0.05 and 0.2.
    QTest::newRow("q-value") << int(PsmTableModel::QValue)
                             << QStringList{QStringLiteral("3"), QStringLiteral("10"),
                                            QStringLiteral("6"), QStringLiteral("5"),
                                            QStringLiteral("2")};
    QTest::newRow("spectrum") << int(PsmTableModel::Spectrum)
                              << QStringList{QStringLiteral("2"), QStringLiteral("3"),
                                             QStringLiteral("5"), QStringLiteral("6"),
                                             QStringLiteral("10")};
    QTest::newRow("run position") << int(PsmTableModel::RunIndex)
                                  << QStringList{QStringLiteral("10"), QStringLiteral("2"),
                                                 QStringLiteral("3"), QStringLiteral("5"),
                                                 QStringLiteral("6")};
    // Scans 3, 6, 2 and 10 all have charge 2 and keep their file order; scan 5, at 3+, comes last.
    QTest::newRow("charge") << int(PsmTableModel::Charge)
                            << QStringList{QStringLiteral("3"), QStringLiteral("6"),
                                           QStringLiteral("2"), QStringLiteral("10"),
                                           QStringLiteral("5")};
  }
  void identificationsSortByHeader()
  {
    QFETCH(int, column);
    QFETCH(QStringList, scans);
    ViewerWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openRunAndPsms(window));
    QStringList ascending;
    for (const QString& scan : scans) ascending << QStringLiteral("ms_run[1]:scan=") + scan;
    QHeaderView* header = window.psmPanel()->view()->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + 5, 5);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(listedPsms(window), ascending);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QStringList descending = ascending;
    // Reversing the whole list also reverses the ties, so the four matches at 2+ run 10, 2, 6, 3
    // when the charge is sorted downwards.
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(listedPsms(window), descending);
  }

  void identificationsFilter_data()
  {
    QTest::addColumn<QString>("max_q");
    QTest::addColumn<bool>("hide_decoys");
    QTest::addColumn<QString>("peptide");
    QTest::addColumn<int>("charge");
    QTest::addColumn<QStringList>("scans");
    QTest::addColumn<QString>("status");
    const auto scans = [](std::initializer_list<const char*> list) {
      QStringList refs;
      for (const char* scan : list) refs << QStringLiteral("ms_run[1]:scan=") + QLatin1String(scan);
      return refs;
    };
    // An empty q-value, an empty peptide and a charge of 0 each mean no restriction. The number
    // not found in the run is counted over all matches, so it stays 1 even in rows where the
    // filter hides scan 10.
    QTest::newRow("none") << "" << false << "" << 0 << scans({"3", "6", "2", "5", "10"})
                          << "5 of 5 PSMs; 1 not found in the run";
    QTest::newRow("q-value at most 0.02 (bound included)")
        << "0.02" << false << "" << 0 << scans({"3", "6", "10"})
        << "3 of 5 PSMs; 1 not found in the run";
    QTest::newRow("hide decoys") << "" << true << "" << 0 << scans({"3", "6", "5", "10"})
                                 << "4 of 5 PSMs; 1 not found in the run";
    QTest::newRow("peptide contains, any case") << "" << false << "eltef" << 0 << scans({"3", "6"})
                                                << "2 of 5 PSMs; 1 not found in the run";
    QTest::newRow("charge 3") << "" << false << "" << 3 << scans({"5"})
                              << "1 of 5 PSMs; 1 not found in the run";
    // A q-value of at most 0.05 leaves scans 3, 6, 5 and 10. All four are targets and contain an
    // E; scan 5 then drops out because its charge is 3.
    QTest::newRow("all together") << "0.05" << true << "E" << 2 << scans({"3", "6", "10"})
                                  << "3 of 5 PSMs; 1 not found in the run";
  }
  void identificationsFilter()
  {
    QFETCH(QString, max_q);
    QFETCH(bool, hide_decoys);
    QFETCH(QString, peptide);
    QFETCH(int, charge);
    QFETCH(QStringList, scans);
    QFETCH(QString, status);
    ViewerWindow window;
    QVERIFY(openRunAndPsms(window));
    window.psmPanel()->setFilter(max_q, hide_decoys, peptide, charge);
    QCOMPARE(listedPsms(window), scans);
    QCOMPARE(window.psmPanel()->statusText(), status);
  }

  void badMaximumQValueIsRefused()
  {
    ViewerWindow window;
    QVERIFY(openRunAndPsms(window));
    // A filter that has an effect is set first: 0.001 and 0.01 pass, 0.02, 0.05 and 0.2 do not. If
    // a refused value cleared or replaced it, the two rows expected here would change.
    window.psmPanel()->setFilter(QStringLiteral("0.01"), false, QString(), 0);
    const QStringList kept = {QStringLiteral("ms_run[1]:scan=3"),
                              QStringLiteral("ms_run[1]:scan=10")};
    QCOMPARE(listedPsms(window), kept);
    // The filter applied before stays.
    for (const QString& text :
         {QStringLiteral("1.5"), QStringLiteral("-0.1"), QStringLiteral("low")}) {
      // The three values are a number above 1, a number below 0 and a text that is no number. All
      // get the same message.
      window.psmPanel()->setFilter(text, false, QString(), 0);
      QCOMPARE(window.statusBar()->currentMessage(),
               QStringLiteral("maximum q-value '%1' is not a number from 0 to 1").arg(text));
      QCOMPARE(listedPsms(window), kept);
    }
  }

  void choosingAnIdentificationShowsItsSpectrumAnnotated()
  {
    ViewerWindow window;
    window.resize(1200, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setFields(QString(), QStringLiteral("0.02Da"));
    QVERIFY(openRunAndPsms(window));
    SpectrumCanvas* canvas = window.spectrumWidget()->canvas();
    QTableView* table = window.psmPanel()->view();
    // The first identification is shown at once, annotated within the
    // tolerance of the field (the file states none), and the table has the
    // focus.
    QCOMPARE(window.focusWidget(), table);
    // Opening the run had shown spectrum 0. Reading the identifications moves on to the spectrum
    // of the first match, scan 3.
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(2));
    QCOMPARE(canvas->getAnnotationPeptide(), QStringLiteral("LVNELTEFAK/2"));
    QVERIFY(!canvas->getLayout().annotated.empty());
    auto* bar = window.findChild<Viewer::AnnotationBar*>();
    QVERIFY(bar);
    QCOMPARE(bar->tolerance(), QStringLiteral("0.02Da"));

    // Sorted by score, the best (shown) last: Up and Down walk the scores.
    table->sortByColumn(PsmTableModel::Score, Qt::AscendingOrder);
    struct Step
    {
      Qt::Key key;
      Size spectrum;
      QString message;
    };
    // The scores upwards from the last row are 42.5, 30.1, 25, 12.25 and 8.5, so Up leads to scans
    // 6, 10, 5 and 2. At the top row another Up changes nothing. Spectrum 5 shows 0 matches
    // because it holds c and z ions while b and y are looked for.
    const std::vector<Step> steps = {
        {Qt::Key_Up, 5, QStringLiteral("LVNELTEFAK/2: 0 ions matched")},
        // Not in the run: the spectrum shown stays, the status bar says so.
        {Qt::Key_Up, 5,
         QStringLiteral("The spectrum of YLYEIAR/2 (ms_run[1]:scan=10) is not in the run")},
        {Qt::Key_Up, 4, QStringLiteral("AEFVEVTK/3: 0 ions matched")},
        {Qt::Key_Up, 1, QStringLiteral("PEPTIDE/2: 0 ions matched")},
        {Qt::Key_Up, 1, QStringLiteral("PEPTIDE/2: 0 ions matched")},
        {Qt::Key_Down, 4, QStringLiteral("AEFVEVTK/3: 0 ions matched")}};
    for (const Step& step : steps) {
      QTest::keyClick(table, step.key);
      QCOMPARE(window.currentSpectrum(), std::optional<Size>(step.spectrum));
      QCOMPARE(window.statusBar()->currentMessage(), step.message);
      // The spectrum list follows.
      QCOMPARE(window.listView()->currentIndex().siblingAtColumn(SpectrumListModel::Index).data(),
               QVariant(QString::number(step.spectrum)));
    }
    QCOMPARE(canvas->getAnnotationPeptide(), QStringLiteral("AEFVEVTK/3"));
    // The current row is the second of five. Ten steps down go past the end and stop at the last
    // row, the match with score 42.5 on spectrum 2.
    window.psmPanel()->step(10);
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(2));
    if (!qEnvironmentVariableIsEmpty("CALYX_SHOTS"))
      window.grab().save(qEnvironmentVariable("CALYX_SHOTS") +
                         QStringLiteral("/viewer_identifications.png"));
  }

  void badIdentificationsFileIsReported_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "none.mzTab" << QByteArray() << "file not found";
    QTest::newRow("no results table")
        << "table.tsv" << QByteArray("scan\tpeptide\n1\tPEPTIDE\n")
        << "line 1: not an mzTab file, an mzIdentML file, a Sage results.sage.tsv, an MSFragger "
           "psm.tsv or a pepXML file";
    QTest::newRow("empty") << "empty.mzTab" << QByteArray("\n") << "not an mzTab file";
    QTest::newRow("bad row after good ones")
        << "bad.mzTab"
        << QByteArray(run_psms) +
               "PSM\tPEPTIDE\t6\tP1\tnull\tms_run[1]:scan=1\tx\t1\tnull\t1\t0.1\t0\n"
        << "line 10";
  }
  void badIdentificationsFileIsReported()
  {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = dir_.filePath(name);
    if (!content.isEmpty()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    ViewerWindow window;
    QVERIFY(openRunAndPsms(window));
    // This spy is made after the good file has been read, so its first entry belongs to the bad
    // one.
    QSignalSpy read(&window, &ViewerWindow::identificationsFinished);
    window.openIdentifications(path);
    QVERIFY(read.wait(10000));
    QCOMPARE(read.front().front().toBool(), false);
    const QString error = read.front().at(1).toString();
    QVERIFY2(error.contains(path) && error.contains(reason), qPrintable(error));
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Cannot open identifications: ") + error);
    // The identifications shown before stay.
    QCOMPARE(window.identificationsFile(), psms_);
    QCOMPARE(window.psmPanel()->model()->rowCount(), 5);
  }

  void identificationsNeedARun()
  {
    ViewerWindow window;
    QSignalSpy read(&window, &ViewerWindow::identificationsFinished);
    window.openIdentifications(psms_);
    // The refusal is reported before openIdentifications returns, so no wait is needed, and the
    // loader is not started.
    QCOMPARE(read.size(), 1);
    QCOMPARE(
        read.front(),
        (QVariantList{false, psms_ + QStringLiteral(": open a run before its identifications")}));
    QVERIFY(!window.psmLoader()->isRunning());
    // The menu offers them once a run is open.
    QAction* open_ids = nullptr;
    for (QAction* action : window.findChildren<QAction*>()) {
      // The entry is found by its full text, the & of the shortcut included, so a change of the
      // menu text has to be made here too.
      if (action->text() == QStringLiteral("Open &identifications...")) open_ids = action;
    }
    QVERIFY(open_ids);
    QVERIFY(!open_ids->isEnabled());
    QVERIFY(openAll(window, run_scans_));
    QVERIFY(open_ids->isEnabled());
  }

  // A search that states its fragment tolerance annotates with it (the
  // readers that know one hand it over with the matches).
  void fragmentToleranceOfTheSearchIsUsed()
  {
    ViewerWindow window;
    window.setFields(QString(), QStringLiteral("20ppm"));
    QVERIFY(openAll(window, run_scans_));
    // The result of a search is put together by hand and sent through the loader's signal. No
    // results file is read, so the .mzid named here need not exist.
    auto loaded = std::make_shared<Viewer::LoadedPsms>();
    loaded->filename = dir_.filePath(QStringLiteral("stated.mzid"));
    loaded->format = QStringLiteral("mzIdentML");
    loaded->fragment_tolerance = MassTolerance::da(0.5);
    PeptideSpectrumMatch psm;
    // The reference is the bare native ID without the ms_run[1]: prefix of the mzTab rows; it has
    // to be located in the run all the same, at position 2.
    psm.spectrum_ref = "scan=3";
    psm.charge = 2;
    psm.peptide = AASequence::fromProForma("LVNELTEFAK");
    loaded->rows.push_back(Viewer::psmRowOf(psm));
    QSignalSpy read(&window, &ViewerWindow::identificationsFinished);
    // Window and loader are driven from the test's thread, and the window has to handle the signal
    // during the emission: the next check counts the result without waiting.
    Q_EMIT window.psmLoader()->loaded(loaded);
    QCOMPARE(read.size(), 1);
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(2));
    auto* bar = window.findChild<Viewer::AnnotationBar*>();
    QVERIFY(bar);
    // The tolerance of the search replaces the 20ppm in the field and does not just apply behind
    // it, so the user sees what was used.
    QCOMPARE(bar->tolerance(), QStringLiteral("0.5Da"));
    QCOMPARE(window.spectrumWidget()->canvas()->getAnnotationPeptide(),
             QStringLiteral("LVNELTEFAK/2"));
  }

  // Identifications read while the list still loads are located once it is
  // complete, whichever comes first; the first one is then shown.
  void identificationsReadWhileTheListLoads()
  {
    const QString path = dir_.filePath(QStringLiteral("long_scans.mzML"));
    MSExperiment<> run;
    for (int i = 0; i < 400; ++i) {
      // Only the last of the 400 spectra holds the b and y ions. The single match points to
      // scan=400, position 399, which has no row until the list is nearly done, so it cannot be
      // located early.
      MSSpectrum<Peak1D> spectrum = spectrumOf(
          i, 2, 500.0,
          i == 399 ? ionsOf("by") : std::vector<std::pair<double, float>>{{300.0, 1.0F}});
      spectrum.setNativeID("scan=" + std::to_string(i + 1));
      run.addSpectrum(spectrum);
    }
    MzMLFile().store(path.toStdString(), run);
    const QString ids = dir_.filePath(QStringLiteral("long.mzTab"));
    QFile file(ids);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("MTD\tmzTab-version\t1.0.0\n"
               "PSH\tsequence\tPSM_ID\taccession\tmodifications\tspectra_ref\tcharge\t"
               "exp_mass_to_charge\tcalc_mass_to_charge\n"
               "PSM\tLVNELTEFAK\t1\tP1\tnull\tms_run[1]:scan=400\t2\tnull\tnull\n");
    file.close();

    ViewerWindow window;
    QSignalSpy complete(&window, &ViewerWindow::listComplete);
    QSignalSpy read(&window, &ViewerWindow::identificationsFinished);
    // The identifications are requested as soon as the run is shown, when its list is still being
    // filled. `ids` is captured by value, and naming the window as context ends the connection
    // with it.
    connect(&window, &ViewerWindow::openFinished, &window,
            [&window, ids] { window.openIdentifications(ids); });
    window.open(path);
    // The spy is looked at again after a failed wait, so a result that had been recorded before
    // the wait began counts too.
    QVERIFY(read.wait(10000) || !read.isEmpty());
    QCOMPARE(read.front().front().toBool(), true);
    // Either of the two may finish first, so the list's completion may already be on record here.
    // The checks that follow need both.
    QVERIFY(!complete.isEmpty() || complete.wait(10000));
    QCOMPARE(window.psmPanel()->statusText(),
             QStringLiteral("1 of 1 PSMs; 0 not found in the run"));
    QCOMPARE(window.currentSpectrum(), std::optional<Size>(399));
    QCOMPARE(window.spectrumWidget()->canvas()->getAnnotationPeptide(),
             QStringLiteral("LVNELTEFAK/2"));
    QCOMPARE(window.listModel()->index(399, SpectrumListModel::PSMs).data().toString(),
             QStringLiteral("1"));
  }
};

// QTEST_MAIN creates the QApplication that the widgets need before it runs the tests. The moc
// output is included below it because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TestCalyxViewer)
#include "tst_calyx_viewer.moc"
