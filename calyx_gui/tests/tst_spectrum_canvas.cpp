// In-process tests of the spectrum canvas and widget (offscreen platform):
// what a user sees in the rendered image, and what the mouse and keys do.
//
// Geometry used throughout: the canvas is 592 x 390 pixels, so the plot area
// is 500 x 300 pixels with its top-left pixel at (72, 44); the base line is
// row 344. Column c of the plot (x = 72 + c) covers the m/z interval
// [a + c (b - a) / 500, a + (c + 1) (b - a) / 500) of the visible range [a, b].
//
// The default experiment has peaks at m/z 150, 300 and 450 (intensities 400,
// 1000 and 700) and a precursor at m/z 400, so the full view is m/z 150 to
// 450 widened by 5 % on each side: [135, 465], 0.66 Th per pixel. Hence
//   m/z 150 -> column floor(15 / 0.66)  =  22 -> x =  94, height 400/1000 * 300 = 120
//   m/z 300 -> column floor(165 / 0.66) = 250 -> x = 322, height 300 (rows 44..343)
//   m/z 450 -> column floor(315 / 0.66) = 477 -> x = 549, height 210 (rows 134..343)
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>
#include <calyx/MSExperiment.h>
#include <calyx/Param.h>
#include <calyx/Spectrum1DWidget.h>
#include <calyx/SpectrumCanvas.h>

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

using namespace Calyx;

using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;
using PeakList = QList<QPair<double, double>>;

namespace {

const QColor first_layer(0x1f, 0x4e, 0x9a);  // default colour of layer 1
const QColor second_layer(0xc0, 0x39, 0x2b); // default colour of layer 2

boost::shared_ptr<Experiment>
makeExperiment(const PeakList& peaks, const char* name = "test.dta",
               double precursor_mz = std::numeric_limits<double>::quiet_NaN())
{
  auto experiment = boost::make_shared<Experiment>();
  experiment->resize(1);
  MSSpectrum<Peak1D>& spectrum = (*experiment)[0];
  for (const auto& [mz, intensity] : peaks)
    spectrum.push_back(Peak1D(mz, static_cast<float>(intensity)));
  spectrum.setName(name);
  if (!std::isnan(precursor_mz)) {
    Precursor precursor;
    precursor.setMZ(precursor_mz);
    precursor.setCharge(2);
    spectrum.getPrecursors().push_back(precursor);
  }
  return experiment;
}

/// Columns in `row` whose pixel has exactly `color`.
QList<int> columnsOf(const QImage& image, int row, const QColor& color)
{
  QList<int> columns;
  for (int x = 0; x < image.width(); ++x) {
    if (image.pixelColor(x, row) == color) columns << x;
  }
  return columns;
}

void sendWheel(QWidget* widget, QPointF at, int delta)
{
  QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &wheel);
}

} // namespace

class TestSpectrumCanvas : public QObject
{
  Q_OBJECT

  SpectrumCanvas* canvas_ = nullptr;
  boost::shared_ptr<Experiment> experiment_;

  QImage shot() const { return canvas_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

private Q_SLOTS:
  void init()
  {
    canvas_ = new SpectrumCanvas;
    canvas_->resize(592, 390);
    QFont font(QStringLiteral("DejaVu Sans")); // label layout depends on text widths
    font.setPixelSize(12);
    canvas_->setFont(font);
    experiment_ = makeExperiment({{150, 400}, {300, 1000}, {450, 700}}, "test.dta", 400.0);
    canvas_->addLayer(experiment_, "");
    canvas_->show();
    QVERIFY(QTest::qWaitForWindowExposed(canvas_));
  }
  void cleanup()
  {
    delete canvas_;
    canvas_ = nullptr;
  }

  void fontIsAvailable()
  {
    QVERIFY2(!QFontInfo(canvas_->font()).family().isEmpty(),
             "no font found by fontconfig: install fonts-dejavu-core");
  }

  void layerTakesRangesAndNameFromExperiment()
  {
    QCOMPARE(canvas_->getPlotRect(), QRect(72, 44, 500, 300));
    // The experiment arrived with empty ranges; the canvas brought them up to date.
    QCOMPARE(experiment_->getMinMZ(), 150.0);
    QCOMPARE(experiment_->getMaxMZ(), 450.0);
    QCOMPARE(experiment_->getMaxIntensity(), 1000.0);
    QCOMPARE(canvas_->getVisibleMinMZ(), 135.0);
    QCOMPARE(canvas_->getVisibleMaxMZ(), 465.0);
    QCOMPARE(canvas_->getLayerName(0), String("test.dta"));
    QCOMPARE(canvas_->addLayer(makeExperiment({{200, 1}}), "mine"), std::size_t{1});
    QCOMPARE(canvas_->getLayerName(1), String("mine"));
    canvas_->addLayer(makeExperiment({{200, 1}}, ""), "");
    QCOMPARE(canvas_->getLayerName(2), String("layer 3"));
    QVERIFY_THROWS_EXCEPTION(Exception::InvalidValue, canvas_->addLayer(nullptr, ""));
    QVERIFY_THROWS_EXCEPTION(Exception::IndexOverflow, canvas_->getLayerName(3));
  }

  void drawsSticksAtHandComputedPixels_data()
  {
    QTest::addColumn<int>("row");
    QTest::addColumn<QList<int>>("columns");
    QTest::newRow("above the plot") << 43 << QList<int>{};
    QTest::newRow("top row: only the tallest peak") << 44 << QList<int>{322};
    QTest::newRow("row 133: not yet m/z 450") << 133 << QList<int>{322};
    QTest::newRow("row 134: top of m/z 450") << 134 << QList<int>{322, 549};
    QTest::newRow("row 223: not yet m/z 150") << 223 << QList<int>{322, 549};
    QTest::newRow("row 224: top of m/z 150") << 224 << QList<int>{94, 322, 549};
    QTest::newRow("last row above the base line") << 343 << QList<int>{94, 322, 549};
  }
  void drawsSticksAtHandComputedPixels()
  {
    QFETCH(int, row);
    QFETCH(QList<int>, columns);
    QCOMPARE(columnsOf(shot(), row, first_layer), columns);
  }

  void textsAreDrawn()
  {
    const QImage image = shot();
    auto darkPixels = [&](const QRect& area) {
      int count = 0;
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
          count += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
      }
      return count;
    };
    QVERIFY(darkPixels(QRect(250, 352, 150, 36)) > 20); // m/z tick labels and title below the axis
    QVERIFY(darkPixels(QRect(0, 100, 20, 200)) > 20);   // rotated "intensity"
    QVERIFY(darkPixels(QRect(0, 0, 300, 18)) > 50);     // status line
    QVERIFY(canvas_->getStatusText().contains(
        QStringLiteral("test.dta: 3 peaks, precursor m/z 400.0000 (2+)")));
  }

  void zoomHistoryAndReset()
  {
    QSignalSpy changed(canvas_, &SpectrumCanvas::visibleRangeChanged);
    canvas_->setVisibleRange(250.0, 350.0);
    QCOMPARE(changed.count(), 1);
    // m/z 300 -> column 250 again; the other peaks are out of view.
    QCOMPARE(columnsOf(shot(), 300, first_layer), QList<int>{322});
    QVERIFY(canvas_->zoomBack());
    QCOMPARE(canvas_->getVisibleMinMZ(), 135.0);
    QCOMPARE(canvas_->getVisibleMaxMZ(), 465.0);
    QCOMPARE(columnsOf(shot(), 300, first_layer), (QList<int>{94, 322, 549}));
    QVERIFY(!canvas_->zoomBack());

    // Box zoom: drag from x 172 to x 372: m/z 135 + 100 * 0.66 to 135 + 300 * 0.66.
    QTest::mousePress(canvas_, Qt::LeftButton, {}, QPoint(172, 200));
    QTest::mouseMove(canvas_, QPoint(272, 200));
    QTest::mouseRelease(canvas_, Qt::LeftButton, {}, QPoint(372, 200));
    QVERIFY(qAbs(canvas_->getVisibleMinMZ() - 201.0) < 1e-9);
    QVERIFY(qAbs(canvas_->getVisibleMaxMZ() - 333.0) < 1e-9);
    QTest::keyClick(canvas_, Qt::Key_Backspace);
    QCOMPARE(canvas_->getVisibleMinMZ(), 135.0);

    canvas_->setVisibleRange(250.0, 350.0);
    QTest::keyClick(canvas_, Qt::Key_R);
    QCOMPARE(canvas_->getVisibleMinMZ(), 135.0);
    QCOMPARE(canvas_->getVisibleMaxMZ(), 465.0);
    QTest::keyClick(canvas_, Qt::Key_Backspace); // back to the view before the reset
    QCOMPARE(canvas_->getVisibleMinMZ(), 250.0);
  }

  void wheelZoomsAroundCursor()
  {
    // x 322 is m/z 135 + 250 * 0.66 = 300; one step narrows the range to 0.8 of it.
    sendWheel(canvas_, QPointF(322, 200), 120);
    QVERIFY(qAbs(canvas_->getVisibleMinMZ() - 168.0) < 1e-9);
    QVERIFY(qAbs(canvas_->getVisibleMaxMZ() - 432.0) < 1e-9);
    // m/z 300 stays under the cursor, highlighted as the read-out's peak.
    QCOMPARE(columnsOf(shot(), 300, QColor(0xe6, 0x7e, 0x22)), (QList<int>{321, 322}));
    QCOMPARE(canvas_->getReadOut(), QStringLiteral("m/z 300.0000   intensity 1000"));
    sendWheel(canvas_, QPointF(322, 200), -240); // zooming out stops at the full view
    QCOMPARE(canvas_->getVisibleMinMZ(), 135.0);
    QCOMPARE(canvas_->getVisibleMaxMZ(), 465.0);
  }

  void intensityFitsVisiblePeaks()
  {
    // Only m/z 450 (700) is visible in [400, 465]: it fills the height.
    // Column floor(50 / 65 * 500) = 384 -> x 456.
    canvas_->setVisibleRange(400.0, 465.0);
    const QImage image = shot();
    QCOMPARE(columnsOf(image, 44, first_layer), QList<int>{456});
    QCOMPARE(columnsOf(image, 43, first_layer), QList<int>{});
  }

  void intensityModes()
  {
    // Log: heights log10(1 + I) / log10(1 + 1000); m/z 150: 2.60314 / 3.00043 * 300 = 260.3
    // -> 260 pixels, top row 344 - 260 = 84.
    QTest::keyClick(canvas_, Qt::Key_L);
    QCOMPARE(canvas_->getIntensityMode(), SpectrumCanvas::IntensityMode::Log);
    QImage image = shot();
    QCOMPARE(columnsOf(image, 84, first_layer), (QList<int>{94, 322, 549}));
    QCOMPARE(columnsOf(image, 83, first_layer), (QList<int>{322, 549}));
    // Relative: percent of the highest peak, the same heights as absolute.
    QTest::keyClick(canvas_, Qt::Key_P);
    QCOMPARE(canvas_->getIntensityMode(), SpectrumCanvas::IntensityMode::Relative);
    image = shot();
    QCOMPARE(columnsOf(image, 224, first_layer), (QList<int>{94, 322, 549}));
    QCOMPARE(columnsOf(image, 223, first_layer), (QList<int>{322, 549}));
    QTest::keyClick(canvas_, Qt::Key_A);
    QCOMPARE(canvas_->getIntensityMode(), SpectrumCanvas::IntensityMode::Absolute);
  }

  void mirrorModeDrawsSecondLayerDownwards()
  {
    // Second layer: m/z 200 (500) and 300 (200). Mirror mode: upper half rows
    // 44..193 above the base line 194; lower half rows 195..343 (149 rows).
    // m/z 200 -> column floor(65 / 0.66) = 98 -> x 170, 149 rows down to 343;
    // m/z 300 -> x 322, 200 / 500 * 149 = 59.6 -> 60 rows, 195..254.
    canvas_->addLayer(makeExperiment({{200, 500}, {300, 200}}, "second.dta"), "");
    QTest::keyClick(canvas_, Qt::Key_M);
    QVERIFY(canvas_->isMirrorMode());
    const QImage image = shot();
    QCOMPARE(columnsOf(image, 100, second_layer), QList<int>{});
    QCOMPARE(columnsOf(image, 195, second_layer), (QList<int>{170, 322}));
    QCOMPARE(columnsOf(image, 254, second_layer), (QList<int>{170, 322}));
    QCOMPARE(columnsOf(image, 255, second_layer), QList<int>{170});
    QCOMPARE(columnsOf(image, 343, second_layer), QList<int>{170});
    // The first layer now fills the upper half: m/z 300 from row 44, m/z 150 (400) 60 rows.
    QCOMPARE(columnsOf(image, 44, first_layer), QList<int>{322});
    QCOMPARE(columnsOf(image, 134, first_layer), (QList<int>{94, 322, 549}));
    QCOMPARE(columnsOf(image, 200, first_layer), QList<int>{});
    // The legend in the plot's top-left corner has a swatch of each colour.
    auto inLegend = [&](const QColor& color) {
      qsizetype count = 0;
      for (int y = 46; y < 90; ++y)
        count += columnsOf(image.copy(72, 0, 40, image.height()), y, color).size();
      return count;
    };
    QVERIFY(inLegend(first_layer) > 10);
    QVERIFY(inLegend(second_layer) > 10);
  }

  void readOutSnapsToNearestPeak_data()
  {
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<double>("mz");
    QTest::addColumn<QString>("text");
    QTest::newRow("on the tallest stick")
        << QPoint(322, 200) << 300.0 << QStringLiteral("m/z 300.0000   intensity 1000");
    QTest::newRow("6 pixels beside m/z 150")
        << QPoint(100, 330) << 150.0 << QStringLiteral("m/z 150.0000   intensity 400");
    QTest::newRow("above m/z 450")
        << QPoint(545, 60) << 450.0 << QStringLiteral("m/z 450.0000   intensity 700");
    // No stick within 10 pixels of x 200 (m/z 219.8): the nearest m/z is 150.
    QTest::newRow("far from every stick")
        << QPoint(200, 330) << 150.0 << QStringLiteral("m/z 150.0000   intensity 400");
  }
  void readOutSnapsToNearestPeak()
  {
    QFETCH(QPoint, cursor);
    QFETCH(double, mz);
    QFETCH(QString, text);
    QSignalSpy hovered(canvas_, &SpectrumCanvas::peakHovered);
    QTest::mouseMove(canvas_, cursor);
    QCOMPARE(canvas_->getReadOut(), text);
    QVERIFY(!hovered.isEmpty());
    QCOMPARE(hovered.last().at(0).toDouble(), mz);
  }

  void rulerNamesResidue()
  {
    canvas_->clearLayers();
    // 428.09496 - 300 = 128.09496 u, the residue mass of lysine (glutamine,
    // 128.05858, is 0.036 away: outside the 0.02 u tolerance).
    canvas_->addLayer(makeExperiment({{300, 1000}, {428.09496, 1000}, {470, 800}}), "");
    canvas_->setVisibleRange(250.0, 500.0); // 0.5 Th per pixel: x 172 and x 428
    QTest::mouseClick(canvas_, Qt::LeftButton, {}, QPoint(172, 300));
    QCOMPARE(canvas_->getRulerText(), QString()); // one end only
    QTest::mouseClick(canvas_, Qt::LeftButton, {}, QPoint(428, 300));
    QCOMPARE(canvas_->getRulerText(), QStringLiteral("Δm/z 128.0950 = K (Lys)"));
    QTest::mouseMove(canvas_, QPoint(300, 300)); // a finished ruler stays put
    QCOMPARE(canvas_->getRulerText(), QStringLiteral("Δm/z 128.0950 = K (Lys)"));
    // From 428.09 to 470 (41.905) no residue matches.
    QTest::mouseClick(canvas_, Qt::LeftButton, {}, QPoint(428, 300));
    QTest::mouseClick(canvas_, Qt::LeftButton, {}, QPoint(512, 300));
    QCOMPARE(canvas_->getRulerText(), QStringLiteral("Δm/z 41.9050"));
    QTest::keyClick(canvas_, Qt::Key_Escape);
    QCOMPARE(canvas_->getRulerText(), QString());
  }

  void keyboardDrivesReadOutAndRuler()
  {
    // The labelled peaks in m/z order: 150, 300, 450; the read-out steps through them.
    QTest::keyClick(canvas_, Qt::Key_Period);
    QCOMPARE(canvas_->getReadOut(), QStringLiteral("m/z 150.0000   intensity 400"));
    QTest::keyClick(canvas_, Qt::Key_Period);
    QCOMPARE(canvas_->getReadOut(), QStringLiteral("m/z 300.0000   intensity 1000"));
    QTest::keyClick(canvas_, Qt::Key_Return);
    QTest::keyClick(canvas_, Qt::Key_Period);
    QTest::keyClick(canvas_, Qt::Key_Return);
    QCOMPARE(canvas_->getRulerText(), QStringLiteral("Δm/z 150.0000"));
    QTest::keyClick(canvas_, Qt::Key_Period); // wraps around
    QCOMPARE(canvas_->getReadOut(), QStringLiteral("m/z 150.0000   intensity 400"));
    QTest::keyClick(canvas_, Qt::Key_Comma);
    QCOMPARE(canvas_->getReadOut(), QStringLiteral("m/z 450.0000   intensity 700"));
  }

  void tutorialSpectrumRulerNamesValine()
  {
    // The tutorial spectrum is LVNELTEFAK (2+): its two highest-m/z labels are
    // y9 (VNELTEFAK, 1050.55) and y8 (NELTEFAK, 951.48), one valine apart
    // (residue mass 99.06841 u).
    auto experiment = boost::make_shared<Experiment>();
    experiment->resize(1);
    DTAFile().load(String(CALYX_SOURCE_DIR) + "/data/Tutorial_Spectrum1D.dta", (*experiment)[0]);
    canvas_->clearLayers();
    canvas_->addLayer(experiment, "");
    QTest::keyClick(canvas_, Qt::Key_Comma);
    QVERIFY2(canvas_->getReadOut().startsWith(QStringLiteral("m/z 1050.5")),
             qPrintable(canvas_->getReadOut()));
    QTest::keyClick(canvas_, Qt::Key_Return);
    // Every visible peak takes a step: five noise peaks lie between y8 and y9.
    for (int i = 0; i < 6; ++i) QTest::keyClick(canvas_, Qt::Key_Comma);
    QVERIFY2(canvas_->getReadOut().startsWith(QStringLiteral("m/z 951.4")),
             qPrintable(canvas_->getReadOut()));
    QTest::keyClick(canvas_, Qt::Key_Return);
    QCOMPARE(canvas_->getRulerText(), QStringLiteral("Δm/z 99.0684 = V (Val)"));
  }

  void periodAndCommaStepThroughEveryVisiblePeak()
  {
    // At full view only the highest peaks get labels, yet the keys reach
    // every peak: b2 (213.16), b3 (327.20) and b5 (569.33) among them.
    auto experiment = boost::make_shared<Experiment>();
    experiment->resize(1);
    DTAFile().load(String(CALYX_SOURCE_DIR) + "/data/Tutorial_Spectrum1D.dta", (*experiment)[0]);
    canvas_->clearLayers();
    canvas_->addLayer(experiment, "");
    QStringList read_outs;
    const std::size_t peaks = (*experiment)[0].size();
    for (std::size_t i = 0; i < peaks; ++i) {
      QTest::keyClick(canvas_, Qt::Key_Period);
      read_outs << canvas_->getReadOut();
    }
    for (const double mz : {213.1598, 327.2027, 569.3293}) {
      const QString text = QStringLiteral("m/z %1   ").arg(mz, 0, 'f', 4);
      QVERIFY2(std::any_of(read_outs.begin(), read_outs.end(),
                           [&](const QString& r) { return r.startsWith(text); }),
               qPrintable(text));
    }
    QVERIFY(read_outs.front().startsWith(QStringLiteral("m/z 147.1128")));
    QVERIFY(read_outs.back().startsWith(QStringLiteral("m/z 1050.5466")));
    QCOMPARE(read_outs.removeDuplicates(), 0); // each peak once
    QTest::keyClick(canvas_, Qt::Key_Period);  // wraps around
    QCOMPARE(canvas_->getReadOut(), read_outs.front());
    QTest::keyClick(canvas_, Qt::Key_Comma);
    QCOMPARE(canvas_->getReadOut(), read_outs.back());
    // Zoomed in, the steps stay in the view.
    canvas_->setVisibleRange(560.0, 600.0);
    QTest::keyClick(canvas_, Qt::Key_Period);
    QVERIFY2(canvas_->getReadOut().startsWith(QStringLiteral("m/z 563.0197")),
             qPrintable(canvas_->getReadOut()));
    QTest::keyClick(canvas_, Qt::Key_Comma); // from the first back to the last in view
    QVERIFY2(canvas_->getReadOut().startsWith(QStringLiteral("m/z 595.3086")),
             qPrintable(canvas_->getReadOut()));
  }

  void rulerNamesEveryMatchingResidue_data()
  {
    QTest::addColumn<double>("second_mz");
    QTest::addColumn<QString>("text");
    // Q (128.05858) and K (128.09496) both lie within 0.02 u of 128.0768;
    // the nearer is named first.
    QTest::newRow("two residues") << 428.0768 << QStringLiteral("Δm/z 128.0768 = K (Lys), Q (Gln)");
    // Half of I/L (113.08406) apart: fragments of charge 2.
    QTest::newRow("charge 2") << 356.542 << QStringLiteral("Δm/z 56.5420 = I/L (Ile/Leu) at 2+");
  }
  void rulerNamesEveryMatchingResidue()
  {
    QFETCH(double, second_mz);
    QFETCH(QString, text);
    canvas_->clearLayers();
    canvas_->addLayer(makeExperiment({{300, 1000}, {second_mz, 1000}}), "");
    canvas_->setVisibleRange(250.0, 500.0); // 0.5 Th per pixel
    QTest::mouseClick(canvas_, Qt::LeftButton, {}, QPoint(172, 300));
    QTest::mouseClick(canvas_, Qt::LeftButton, {},
                      QPoint(72 + static_cast<int>((second_mz - 250.0) / 0.5), 300));
    QCOMPARE(canvas_->getRulerText(), text);
  }

  void labelsAvoidOverlapAndFollowZoom()
  {
    canvas_->clearLayers();
    Param p;
    p.setValue("label_count", 3);
    canvas_->setParameters(p);
    // 300 and 302 lie 3 pixels apart in the full view [135, 465], their tips
    // 3 rows apart: one label.
    canvas_->addLayer(makeExperiment({{150, 400}, {300, 1000}, {302, 990}, {450, 700}}), "");
    QCOMPARE(canvas_->getLabelledPeaks(), (QList<double>{300.0, 450.0, 150.0}));
    canvas_->setVisibleRange(298.0, 304.0); // 2 Th are now 166 pixels
    QCOMPARE(canvas_->getLabelledPeaks(), (QList<double>{300.0, 302.0}));
    canvas_->setVisibleRange(100.0, 250.0);
    QCOMPARE(canvas_->getLabelledPeaks(), QList<double>{150.0});
  }

  void parametersOverrideDefaultsAndUnknownKeysAreReported()
  {
    Param p;
    p.setValue("layer_colors", DataValue::StringList{"#00ff00"});
    p.setValue("no_such_key", 1);
    p.setValue("peak_line_width", 99);
    p.setValue("intensity_mode", "log");
    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    canvas_->setParameters(p);
    std::cerr.rdbuf(old);
    const QString warnings = QString::fromStdString(captured.str());
    QVERIFY2(warnings.contains(QStringLiteral("unknown parameter 'no_such_key'")),
             qPrintable(warnings));
    QVERIFY2(warnings.contains(QStringLiteral("peak_line_width")), qPrintable(warnings));
    QCOMPARE(canvas_->getParameters().getInt("peak_line_width"), 1);
    QCOMPARE(canvas_->getIntensityMode(), SpectrumCanvas::IntensityMode::Log);
    QCOMPARE(columnsOf(shot(), 200, QColor(0, 255, 0)), (QList<int>{94, 322, 549}));
    QVERIFY(SpectrumCanvas::getDefaults().getDescription("label_count").size() > 10);
  }

  void awkwardSpectraDrawAndSayWhatTheyShow_data()
  {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::addColumn<PeakList>("peaks");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QList<int>>("top_row_columns");
    QTest::newRow("no peaks") << PeakList{} << QStringLiteral("x.dta: no peaks") << QList<int>{};
    // One peak: the view is m/z 495 to 505, the peak in column 250.
    QTest::newRow("one peak") << PeakList{{500, 10}} << QStringLiteral("x.dta: 1 peak")
                              << QList<int>{322};
    QTest::newRow("negative intensities")
        << PeakList{{100, -5}, {200, 10}}
        << QStringLiteral("x.dta: 2 peaks, 1 of negative intensity (drawn as 0)")
        << QList<int>{549};
    QTest::newRow("only negative intensities")
        << PeakList{{100, -5}, {200, -1}}
        << QStringLiteral("x.dta: 2 peaks, 2 of negative intensity (drawn as 0), none above 0")
        << QList<int>{};
    QTest::newRow("zero intensities")
        << PeakList{{100, 0}, {200, 0}} << QStringLiteral("x.dta: 2 peaks, all of intensity 0")
        << QList<int>{};
    // Unsorted peaks are drawn where they belong: m/z 300 in column 250.
    QTest::newRow("unsorted") << PeakList{{450, 700}, {300, 1000}, {150, 400}}
                              << QStringLiteral("x.dta: 3 peaks") << QList<int>{322};
    // Extreme values: the view is the middle m/z 1e9 + 0.0005 +- 5, m/z 1e9 in
    // column floor(4.9995 * 50) = 249.
    QTest::newRow("extreme values") << PeakList{{1e9, 3.4e38}, {1e9 + 0.001, 1}}
                                    << QStringLiteral("x.dta: 2 peaks") << QList<int>{321};
    // Peaks with a NaN are not drawn; m/z 100 still counts for the view,
    // [95, 205], so m/z 200 falls in column floor(105 / 110 * 500) = 477.
    QTest::newRow("NaN values")
        << PeakList{{100, nan}, {200, 5}, {nan, 3}}
        << QStringLiteral("x.dta: 3 peaks, 2 not drawn (m/z or intensity not a number)")
        << QList<int>{549};
  }
  void awkwardSpectraDrawAndSayWhatTheyShow()
  {
    QFETCH(PeakList, peaks);
    QFETCH(QString, status);
    QFETCH(QList<int>, top_row_columns);
    canvas_->clearLayers();
    canvas_->addLayer(makeExperiment(peaks, "x.dta"), "");
    QCOMPARE(canvas_->getStatusText(), status);
    const QImage image = shot();
    QCOMPARE(columnsOf(image, 44, first_layer), top_row_columns);
    QTest::mouseMove(canvas_, QPoint(300, 200)); // hover and read-out must cope too
    QTest::mouseClick(canvas_, Qt::LeftButton, {}, QPoint(300, 200));
    sendWheel(canvas_, QPointF(300, 200), 120);
    QVERIFY(!canvas_->grab().isNull());
    // The narrowest view, finer than the m/z values' precision at 1e9.
    canvas_->setVisibleRange(canvas_->getVisibleMinMZ(), canvas_->getVisibleMinMZ() + 1e-6);
    QTest::keyClick(canvas_, Qt::Key_L);
    QVERIFY(!canvas_->grab().isNull());
  }

  void viewStaysOnTheData()
  {
    // From m/z 10 to 2000 the 5 % margin would reach m/z -89.5.
    canvas_->clearLayers();
    canvas_->addLayer(makeExperiment({{10, 5}, {1000, 9}, {2000, 7}}), "");
    QCOMPARE(canvas_->getVisibleMinMZ(), 0.0);
    QCOMPARE(canvas_->getVisibleMaxMZ(), 2099.5);
    // Zooming in and out near the left edge, and panning past either end.
    sendWheel(canvas_, QPointF(80, 200), 360);
    sendWheel(canvas_, QPointF(500, 200), -120);
    QVERIFY(canvas_->getVisibleMinMZ() >= 0.0);
    for (int i = 0; i < 10; ++i) QTest::keyClick(canvas_, Qt::Key_Left);
    QCOMPARE(canvas_->getVisibleMinMZ(), 0.0);
    for (int i = 0; i < 30; ++i) QTest::keyClick(canvas_, Qt::Key_Right);
    QCOMPARE(canvas_->getVisibleMaxMZ(), 2099.5);
    QVERIFY(canvas_->getVisibleMinMZ() > 0.0);

    // A precursor of charge -2 read from a DTA file lies at negative m/z;
    // the axis does not stretch to it, the status names it.
    auto experiment = makeExperiment({{100, 5}, {500, 9}});
    Precursor precursor;
    precursor.setMZ(-600.0);
    precursor.setCharge(-2);
    (*experiment)[0].getPrecursors().push_back(precursor);
    canvas_->clearLayers();
    canvas_->addLayer(experiment, "");
    QCOMPARE(canvas_->getVisibleMinMZ(), 80.0);
    QCOMPARE(canvas_->getVisibleMaxMZ(), 520.0);
    QVERIFY2(canvas_->getStatusText().endsWith(QStringLiteral("precursor m/z -600.0000 (2−)")),
             qPrintable(canvas_->getStatusText()));
  }

  void panWithMouseAndKeysAndCancelWithEscape()
  {
    canvas_->setVisibleRange(200.0, 300.0); // 0.2 Th per pixel
    const std::size_t history = canvas_->getZoomHistorySize();
    auto view = [this] {
      return qMakePair(canvas_->getVisibleMinMZ(), canvas_->getVisibleMaxMZ());
    };
    auto near = [](QPair<double, double> a, QPair<double, double> b) {
      return std::abs(a.first - b.first) < 1e-9 && std::abs(a.second - b.second) < 1e-9;
    };
    // The middle button drags the spectrum: 100 pixels right show 20 Th further left.
    QTest::mousePress(canvas_, Qt::MiddleButton, {}, QPoint(300, 200));
    QTest::mouseMove(canvas_, QPoint(350, 200));
    QTest::mouseMove(canvas_, QPoint(400, 200));
    QTest::mouseRelease(canvas_, Qt::MiddleButton, {}, QPoint(400, 200));
    QVERIFY(near(view(), {180.0, 280.0}));
    QCOMPARE(canvas_->getZoomHistorySize(), history + 1); // one entry for the whole pan
    QVERIFY(canvas_->zoomBack());
    QVERIFY(near(view(), {200.0, 300.0}));
    // Shift with the left button does the same.
    QTest::mousePress(canvas_, Qt::LeftButton, Qt::ShiftModifier, QPoint(400, 200));
    QTest::mouseMove(canvas_, QPoint(300, 200));
    QTest::mouseRelease(canvas_, Qt::LeftButton, Qt::ShiftModifier, QPoint(300, 200));
    QVERIFY(near(view(), {220.0, 320.0}));
    QCOMPARE(canvas_->getRulerText(), QString());
    // The arrow keys pan by a fifth of the view.
    QTest::keyClick(canvas_, Qt::Key_Left);
    QVERIFY(near(view(), {200.0, 300.0}));
    // Esc cancels a zoom drag in progress: the release then zooms nothing.
    const std::size_t before = canvas_->getZoomHistorySize();
    QTest::mousePress(canvas_, Qt::LeftButton, {}, QPoint(150, 200));
    QTest::mouseMove(canvas_, QPoint(350, 200));
    QTest::keyClick(canvas_, Qt::Key_Escape);
    QTest::mouseRelease(canvas_, Qt::LeftButton, {}, QPoint(350, 200));
    QVERIFY(near(view(), {200.0, 300.0}));
    QCOMPARE(canvas_->getZoomHistorySize(), before);
    // ... and a pan in progress, back to where it started.
    QTest::mousePress(canvas_, Qt::MiddleButton, {}, QPoint(300, 200));
    QTest::mouseMove(canvas_, QPoint(400, 200));
    QTest::keyClick(canvas_, Qt::Key_Escape);
    QTest::mouseRelease(canvas_, Qt::MiddleButton, {}, QPoint(400, 200));
    QVERIFY(near(view(), {200.0, 300.0}));
    QCOMPARE(canvas_->getZoomHistorySize(), before);
  }

  void largeSpectrumShowsColumnMaxima()
  {
    // 100,000 peaks of intensity 1, 200 per pixel column of the view [0, 500]
    // (1 Th per column), and two tall ones: m/z 100.5 (1000) in column 100,
    // m/z 250.25 (500) in column 250, 150 rows high. Intensity 1 rounds to
    // no height at all.
    auto experiment = boost::make_shared<Experiment>();
    experiment->resize(1);
    MSSpectrum<Peak1D>& spectrum = (*experiment)[0];
    for (int i = 0; i < 100000; ++i) spectrum.push_back(Peak1D(i * 0.005 + 0.0025, 1.0F));
    spectrum.push_back(Peak1D(100.5, 1000.0F));
    spectrum.push_back(Peak1D(250.25, 500.0F));
    canvas_->clearLayers();
    canvas_->addLayer(experiment, "");
    canvas_->setVisibleRange(0.0, 500.0);
    const QImage image = shot();
    QCOMPARE(columnsOf(image, 343, first_layer), (QList<int>{172, 322}));
    QCOMPARE(columnsOf(image, 194, first_layer), (QList<int>{172, 322}));
    QCOMPARE(columnsOf(image, 193, first_layer), QList<int>{172});
    QCOMPARE(canvas_->getLabelledPeaks(), (QList<double>{100.5, 250.25}));
    QTest::mouseMove(canvas_, QPoint(322, 300));
    QCOMPARE(canvas_->getReadOut(), QStringLiteral("m/z 250.2500   intensity 500"));
  }

  void exportsWhatIsOnScreen()
  {
    QTemporaryDir dir;
    const String png(dir.filePath(QStringLiteral("shot.png")).toStdString());
    const String svg(dir.filePath(QStringLiteral("shot.svg")).toStdString());
    canvas_->exportPng(png);
    const QImage image(QString::fromStdString(png));
    QCOMPARE(image.size(), QSize(592, 390));
    QCOMPARE(columnsOf(image.convertToFormat(QImage::Format_RGB32), 44, first_layer),
             QList<int>{322});
    canvas_->exportSvg(svg);
    QFile file(QString::fromStdString(svg));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.contains("<text"));
    QVERIFY(content.contains(">m/z<"));
    QVERIFY(content.contains(">300.00<")); // the label of the tallest peak
    QVERIFY_THROWS_EXCEPTION(Exception::UnableToCreateFile,
                             canvas_->exportPng(String(
                                 dir.filePath(QStringLiteral("no/such/dir/x.png")).toStdString())));
  }

  void copiesVisiblePeaksAsTabSeparatedText()
  {
    canvas_->setVisibleRange(250.0, 460.0);
    QCOMPARE(canvas_->getVisiblePeaksText(),
             QStringLiteral("m/z\tintensity\n300\t1000\n450\t700\n"));
    QTest::keyClick(canvas_, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("m/z\tintensity\n300\t1000\n450\t700\n"));
    canvas_->addLayer(makeExperiment({{260.5, 2}}), "b");
    QCOMPARE(canvas_->getVisiblePeaksText(),
             QStringLiteral(
                 "layer\tm/z\tintensity\ntest.dta\t300\t1000\ntest.dta\t450\t700\nb\t260.5\t2\n"));
  }

  void copiedNumbersReadBackExactly()
  {
    // Plain digits where a person writes them, an exponent only for the
    // extremes, and every value reads back as stored.
    canvas_->clearLayers();
    canvas_->addLayer(makeExperiment({{100.5, 100000},
                                      {1234.56789012345, 0.1},
                                      {1500, 3.4e38},
                                      {1600, 1e-7},
                                      {1700, 123456.5}}),
                      "");
    canvas_->resetZoom();
    const QString text = canvas_->getVisiblePeaksText();
    QCOMPARE(text, QStringLiteral("m/z\tintensity\n"
                                  "100.5\t100000\n"
                                  "1234.56789012345\t0.1\n"
                                  "1500\t3.4e+38\n"
                                  "1600\t1e-07\n"
                                  "1700\t123456.5\n"));
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
    const MSSpectrum<Peak1D> spectrum = (*makeExperiment({{100.5, 100000},
                                                          {1234.56789012345, 0.1},
                                                          {1500, 3.4e38},
                                                          {1600, 1e-7},
                                                          {1700, 123456.5}}))[0];
    for (int i = 0; i < lines.size(); ++i) {
      const QStringList fields = lines[i].split(QLatin1Char('\t'));
      QCOMPARE(fields[0].toDouble(), spectrum[static_cast<std::size_t>(i)].getMZ());
      QCOMPARE(fields[1].toFloat(), spectrum[static_cast<std::size_t>(i)].getIntensity());
    }
  }

  void exportDialogAddsTheChosenFormatsExtension_data()
  {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QByteArray>("start"); // the file's first bytes
    QTest::newRow("PNG, no extension")
        << QStringLiteral("PNG image (*.png)") << QStringLiteral("plot")
        << QStringLiteral("plot.png") << QByteArray("\x89PNG");
    QTest::newRow("SVG, no extension")
        << QStringLiteral("SVG drawing (*.svg)") << QStringLiteral("plot")
        << QStringLiteral("plot.svg") << QByteArray("<?xml");
    QTest::newRow("extension typed")
        << QStringLiteral("PNG image (*.png)") << QStringLiteral("figure.svg")
        << QStringLiteral("figure.svg") << QByteArray("<?xml");
  }
  void exportDialogAddsTheChosenFormatsExtension()
  {
    QFETCH(QString, filter);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    QFETCH(QByteArray, start);
    QTemporaryDir dir;
    bool answered = false;
    // The user picks the format, types a name and presses Save.
    QTimer::singleShot(0, this, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      dialog->setDirectory(dir.path());
      dialog->selectNameFilter(filter);
      Q_EMIT dialog->filterSelected(filter);
      dialog->selectFile(typed);
      answered = true;
      QMetaObject::invokeMethod(dialog, "accept"); // the Save button
    });
    QTest::keyClick(canvas_, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(answered);
    QFile file(QDir(dir.path()).filePath(saved));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(QDir(dir.path()).entryList().join(u' ')));
    QVERIFY(file.read(start.size()) == start);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{saved});
  }

  void widgetShowsCanvasAndNamesLayerInTitle()
  {
    auto* widget = new Spectrum1DWidget(Param(), nullptr);
    QVERIFY(widget->canvas() != nullptr);
    widget->canvas()->addLayer(makeExperiment({{100, 1}}, "scan.dta"), "");
    QCOMPARE(widget->windowTitle(), QStringLiteral("Spectrum viewer – scan.dta"));
    // The hints below the canvas name the pan and take at most two lines,
    // even in a small window.
    auto* hints = widget->findChild<QLabel*>();
    QVERIFY(hints != nullptr);
    QVERIFY(hints->toolTip().contains(QStringLiteral("pan")));
    widget->show();
    for (const QSize size : {QSize(900, 560), QSize(420, 300), QSize(320, 240)}) {
      widget->resize(size);
      QVERIFY(QTest::qWaitForWindowExposed(widget));
      QApplication::processEvents();
      const int line = QFontMetrics(hints->font()).lineSpacing();
      QVERIFY2(hints->isHidden() || hints->height() <= 2 * line + 8,
               qPrintable(QStringLiteral("%1 x %2: hints %3 pixels high")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(hints->height())));
      QVERIFY(widget->canvas()->height() >= size.height() * 3 / 4);
    }
    delete widget;
  }
};

QTEST_MAIN(TestSpectrumCanvas)
#include "tst_spectrum_canvas.moc"
