// The spectrum canvas's layout without pixels: where the plot, its halves,
// the sticks, the ticks and the labels go, and which peak a point hits.
//
// Geometry as in tst_spectrum_canvas.cpp: a 592 x 390 canvas has its plot
// area at (72, 44), 500 x 300 pixels; the base line is row 344. The peaks at
// m/z 150, 300 and 450 (400, 1000, 700) with a precursor at 400 give the
// view [135, 465], 0.66 Th per column: sticks at x 94, 322 and 549, 120, 300
// and 210 rows high.
#include <calyx/MSExperiment.h>
#include <calyx/Param.h>
#include <calyx/SpectrumCanvas.h>
#include <calyx/SpectrumCanvasLayout.h>

#include <boost/make_shared.hpp>

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Calyx;

using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;
using PeakList = QList<QPair<double, double>>;
using Layout = SpectrumCanvasLayout;

namespace {

boost::shared_ptr<Experiment> makeExperiment(const PeakList& peaks, double precursor_mz = 0.0)
{
  auto experiment = boost::make_shared<Experiment>();
  experiment->resize(1);
  MSSpectrum<Peak1D>& spectrum = (*experiment)[0];
  for (const auto& [mz, intensity] : peaks)
    spectrum.push_back(Peak1D(mz, static_cast<float>(intensity)));
  spectrum.setName("layout.dta");
  if (precursor_mz > 0.0) {
    Precursor precursor;
    precursor.setMZ(precursor_mz);
    precursor.setCharge(2);
    spectrum.getPrecursors().push_back(precursor);
  }
  return experiment;
}

/// (x, rows) of every stick of a layer.
QList<QPair<int, int>> sticksOf(const Layout::LayerColumns& columns)
{
  QList<QPair<int, int>> sticks;
  for (const QLine& line : columns.sticks)
    sticks.append({line.x1(), std::abs(line.y2() - line.y1()) + 1});
  return sticks;
}

} // namespace

class TestSpectrumCanvasLayout : public QObject
{
  Q_OBJECT

  SpectrumCanvas* canvas_ = nullptr;

private Q_SLOTS:
  void init()
  {
    canvas_ = new SpectrumCanvas;
    canvas_->resize(592, 390);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    canvas_->setFont(font);
    canvas_->addLayer(makeExperiment({{150, 400}, {300, 1000}, {450, 700}}, 400.0), "");
  }
  void cleanup()
  {
    delete canvas_;
    canvas_ = nullptr;
  }

  void plotHalvesAndSticks()
  {
    Layout layout = canvas_->getLayout();
    QCOMPARE(layout.plot, QRect(72, 44, 500, 300));
    QCOMPARE(layout.halves.size(), std::size_t{1});
    QCOMPARE(layout.halves[0].base, 344);
    QCOMPARE(layout.halves[0].height, 300);
    QCOMPARE(layout.halves[0].max, 1000.0);
    QCOMPARE(sticksOf(layout.layers[0]),
             (QList<QPair<int, int>>{{94, 120}, {322, 300}, {549, 210}}));
    QCOMPARE(layout.layers[0].heights[250], 300);
    QCOMPARE(layout.layers[0].heights[251], -1);
    QCOMPARE(layout.precursors.size(), std::size_t{1});
    QCOMPARE(layout.precursors[0].x, 72 + 401); // floor(265 / 0.66)

    // Mirror mode: the second layer hangs from the middle base line.
    canvas_->addLayer(makeExperiment({{200, 500}, {300, 200}}), "");
    canvas_->setMirrorMode(true);
    layout = canvas_->getLayout();
    QCOMPARE(layout.halves.size(), std::size_t{2});
    QCOMPARE(layout.halfOf(0).base, 194);
    QCOMPARE(layout.halfOf(0).down, false);
    QCOMPARE(layout.halfOf(1).base, 194);
    QCOMPARE(layout.halfOf(1).height, 149);
    QCOMPARE(layout.halfOf(1).down, true);
    QCOMPARE(sticksOf(layout.layers[1]), (QList<QPair<int, int>>{{170, 149}, {322, 60}}));
    QCOMPARE(layout.layers[1].sticks.front().y1(), 195);
    QCOMPARE(layout.legend.size(), std::size_t{2});
  }

  void stickColumnsHoldEachColumnsHighestPeak_data()
  {
    QTest::addColumn<double>("min_mz");
    QTest::addColumn<double>("max_mz");
    QTest::newRow("full view") << -1.0 << -1.0;
    QTest::newRow("a few peaks per column") << 400.0 << 460.0;
    QTest::newRow("less than one peak per column") << 500.0 << 500.5;
    QTest::newRow("edge of the data") << 90.0 << 130.0;
  }
  void stickColumnsHoldEachColumnsHighestPeak()
  {
    // 200,000 peaks, many of equal m/z, against a plain scan of every peak.
    QFETCH(double, min_mz);
    QFETCH(double, max_mz);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> position(0, 100000);
    std::uniform_real_distribution<float> intensity(0.0F, 1000.0F);
    auto experiment = boost::make_shared<Experiment>();
    experiment->resize(1);
    MSSpectrum<Peak1D>& spectrum = (*experiment)[0];
    for (int i = 0; i < 200000; ++i)
      spectrum.push_back(Peak1D(100.0 + position(random) * 0.01, intensity(random)));
    canvas_->clearLayers();
    canvas_->addLayer(experiment, "");
    if (min_mz > 0) canvas_->setVisibleRange(min_mz, max_mz);
    const Layout layout = canvas_->getLayout();
    const double lo = layout.min_mz;
    const double hi = layout.max_mz;
    const int width = layout.plot.width();
    std::vector<float> highest(static_cast<std::size_t>(width), -1.0F);
    for (const Peak1D& peak : spectrum) {
      const double mz = peak.getMZ();
      if (mz < lo || mz > hi) continue;
      // Column c holds [lo + (hi - lo) c / width, the next boundary).
      int c = std::clamp(static_cast<int>((mz - lo) / (hi - lo) * width), 0, width - 1);
      while (c > 0 && mz < lo + (hi - lo) * c / width) --c;
      while (c + 1 < width && mz >= lo + (hi - lo) * (c + 1) / width) ++c;
      float& h = highest[static_cast<std::size_t>(c)];
      h = std::max(h, peak.getIntensity());
    }
    const Layout::Half& half = layout.halfOf(0);
    for (int c = 0; c < width; ++c) {
      const float h = highest[static_cast<std::size_t>(c)];
      const int expected = h < 0.0F ? -1 : half.stickHeight(h);
      QVERIFY2(layout.layers[0].heights[static_cast<std::size_t>(c)] == expected,
               qPrintable(QStringLiteral("column %1: %2 rows, expected %3")
                              .arg(c)
                              .arg(layout.layers[0].heights[static_cast<std::size_t>(c)])
                              .arg(expected)));
    }
  }

  void ticksAreRoundAndApart()
  {
    const Layout layout = canvas_->getLayout();
    QStringList texts;
    for (const Layout::Tick& tick : layout.mz_ticks) texts << tick.text;
    QCOMPARE(texts,
             (QStringList{QStringLiteral("150"), QStringLiteral("200"), QStringLiteral("250"),
                          QStringLiteral("300"), QStringLiteral("350"), QStringLiteral("400"),
                          QStringLiteral("450")}));
    QCOMPARE(layout.mz_ticks.front().position, 94 + 1); // lround(15 / 0.66) = 23
    QCOMPARE(layout.intensity_ticks.size(), std::size_t{1});
    const std::vector<Layout::Tick>& y = layout.intensity_ticks[0];
    QCOMPARE(y.front().text, QStringLiteral("0"));
    QCOMPARE(y.front().position, 344);
    QCOMPARE(y.back().text, QStringLiteral("1000"));
    QCOMPARE(y.back().position, 44);
    for (std::size_t i = 1; i < layout.mz_ticks.size(); ++i)
      QVERIFY(!layout.mz_ticks[i].text_rect.intersects(layout.mz_ticks[i - 1].text_rect));
  }

  void extremeValuesGetReadableTicks_data()
  {
    QTest::addColumn<PeakList>("peaks");
    QTest::addColumn<bool>("log");
    QTest::newRow("intensities 1e-30") << PeakList{{100, 1e-30}, {200, 2.5e-30}} << false;
    QTest::newRow("intensities 1e-30, log") << PeakList{{100, 1e-30}, {200, 2.5e-30}} << true;
    QTest::newRow("intensities 1e30") << PeakList{{100, 1e30}, {200, 2.5e30}} << false;
    QTest::newRow("intensities 1e30, log") << PeakList{{100, 1e30}, {200, 2.5e30}} << true;
    QTest::newRow("m/z 1e300") << PeakList{{1e300, 5}, {1.5e300, 7}} << false;
    QTest::newRow("m/z 1e9, 0.001 apart") << PeakList{{1e9, 5}, {1e9 + 0.001, 7}} << false;
    QTest::newRow("m/z 1e-3") << PeakList{{0.001, 5}, {0.0013, 7}} << false;
  }
  void extremeValuesGetReadableTicks()
  {
    QFETCH(PeakList, peaks);
    QFETCH(bool, log);
    canvas_->clearLayers();
    canvas_->addLayer(makeExperiment(peaks), "");
    if (log) canvas_->setIntensityMode(SpectrumCanvas::IntensityMode::Log);
    const Layout layout = canvas_->getLayout();
    // Something is drawn, or said plainly why not; no intensity is called 0.
    QVERIFY2(!layout.message.contains(QStringLiteral("intensity 0")), qPrintable(layout.message));
    QVERIFY(!layout.layers[0].sticks.empty() || !layout.message.isEmpty());
    if (log) QVERIFY(!layout.layers[0].sticks.empty()); // the log scale reaches down to them
    QVERIFY(layout.mz_ticks.size() >= 2);
    QVERIFY(layout.intensity_ticks[0].size() >= 2);
    const QRect canvas(QPoint(0, 0), layout.size);
    auto check = [&](const std::vector<Layout::Tick>& ticks, const QString& axis) {
      QStringList texts;
      for (std::size_t i = 0; i < ticks.size(); ++i) {
        const Layout::Tick& tick = ticks[i];
        texts << tick.text;
        QVERIFY2(tick.text.size() <= 10, qPrintable(axis + QStringLiteral(": ") + tick.text));
        QVERIFY2(canvas.contains(tick.text_rect),
                 qPrintable(axis + QStringLiteral(": ") + tick.text));
        QVERIFY(!tick.text_rect.intersects(layout.mz_title.box));
        for (std::size_t j = 0; j < i; ++j) {
          QVERIFY2(!tick.text_rect.adjusted(-2, 0, 2, 0).intersects(ticks[j].text_rect),
                   qPrintable(axis + QStringLiteral(": ") + tick.text + QStringLiteral(" meets ") +
                              ticks[j].text));
        }
      }
      texts.removeDuplicates();
      QCOMPARE(static_cast<std::size_t>(texts.size()), ticks.size());
    };
    check(layout.mz_ticks, QStringLiteral("m/z"));
    check(layout.intensity_ticks[0], QStringLiteral("intensity"));
    // The intensity labels keep clear of the upright axis title.
    const int title_right = static_cast<int>(layout.intensity_title_origin.x()) + 4;
    for (const Layout::Tick& tick : layout.intensity_ticks[0])
      QVERIFY2(tick.text_rect.left() > title_right, qPrintable(tick.text));
  }

  void labelsAreChosenWithoutPainting()
  {
    const Layout layout = canvas_->getLayout();
    QStringList texts;
    for (const Layout::PeakLabel& label : layout.labels) texts << label.text;
    QCOMPARE(texts, (QStringList{QStringLiteral("300.00"), QStringLiteral("450.00"),
                                 QStringLiteral("150.00")}));
    for (const Layout::PeakLabel& label : layout.labels) {
      // Each label stands just above its stick and clear of the others.
      const int x = layout.plot.left() + layout.columnOf(label.mz);
      const int tip =
          layout.halfOf(0).base - layout.layers[0].heights[static_cast<std::size_t>(x - 72)];
      QCOMPARE(label.rect.bottom(), tip - 2);
      QVERIFY(label.rect.left() <= x && x <= label.rect.right());
      for (const Layout::PeakLabel& other : layout.labels) {
        if (&other != &label) QVERIFY(!other.rect.intersects(label.rect));
      }
    }
    QCOMPARE(canvas_->getLabelledPeaks(), (QList<double>{300.0, 450.0, 150.0}));
  }

  void precursorAndRulerTextsKeepClearOfPeaksAndLabels()
  {
    // The precursor's text stands beside its line, clear of every stick
    // and label (m/z 300 at x 322 lies just left of the line at x 473).
    Layout layout = canvas_->getLayout();
    QCOMPARE(layout.precursors.size(), std::size_t{1});
    const QRect box = layout.precursors[0].label.box;
    QVERIFY(layout.plot.contains(box));
    for (const QLine& stick : layout.layers[0].sticks)
      QVERIFY(!QRect(stick.p2(), stick.p1()).normalized().intersects(box));
    for (const Layout::PeakLabel& label : layout.labels) QVERIFY(!label.rect.intersects(box));

    // A ruler from m/z 300 to 428.09 whose text would cover the label of
    // m/z 364 (940) between them: the text moves, the label stays.
    canvas_->clearLayers();
    canvas_->addLayer(makeExperiment({{300, 1000}, {364, 940}, {428.09496, 1000}}), "");
    canvas_->setVisibleRange(250.0, 500.0); // 0.5 Th per pixel: x 172, 300 and 428
    canvas_->show();
    QVERIFY(QTest::qWaitForWindowExposed(canvas_));
    QTest::mouseClick(canvas_, Qt::LeftButton, {}, QPoint(172, 300));
    QTest::mouseClick(canvas_, Qt::LeftButton, {}, QPoint(428, 300));
    layout = canvas_->getLayout();
    QVERIFY(layout.ruler && layout.ruler->complete);
    QCOMPARE(layout.ruler->label.text, QStringLiteral("Δm/z 128.0950 = K (Lys)"));
    QList<double> labelled;
    for (const Layout::PeakLabel& label : layout.labels) {
      labelled << label.mz;
      QVERIFY2(!label.rect.intersects(layout.ruler->label.box), qPrintable(label.text));
    }
    QVERIFY(labelled.contains(364.0));
  }

  // Intensity labels stand whole between the axis title (written upwards
  // at the left edge) and the axis: numbers too wide for that room are
  // written with an exponent, all alike.
  void intensityLabelsFitLeftOfTheAxis_data()
  {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("plain") << 1.0 << QStringList{"0", "200", "400", "600", "800", "1000"};
    QTest::newRow("1e5") << 100.0 << QStringList{"0", "20000", "40000", "60000", "80000", "100000"};
    QTest::newRow("4.2e8") << 4.2e5 << QStringList{"0", "1e8", "2e8", "3e8", "4e8"};
    QTest::newRow("1e9") << 1e6 << QStringList{"0", "2e8", "4e8", "6e8", "8e8", "1e9"};
  }
  void intensityLabelsFitLeftOfTheAxis()
  {
    QFETCH(double, scale);
    QFETCH(QStringList, texts);
    canvas_->clearLayers();
    canvas_->addLayer(makeExperiment({{150, 400 * scale}, {300, 1000 * scale}, {450, 700 * scale}}),
                      "");
    const Layout layout = canvas_->getLayout();
    QCOMPARE(layout.intensity_ticks.size(), std::size_t{1});
    const QFontMetrics fm(canvas_->font());
    // The title's glyphs reach right of its origin by the descent.
    const int title_right = static_cast<int>(layout.intensity_title_origin.x()) + fm.descent();
    QStringList shown;
    for (const Layout::Tick& tick : layout.intensity_ticks[0]) {
      shown << tick.text;
      QVERIFY2(tick.text_rect.left() > title_right, qPrintable(tick.text));
      QVERIFY2(tick.text_rect.right() < layout.plot.left(), qPrintable(tick.text));
    }
    QCOMPARE(shown, texts);
    if (!qEnvironmentVariableIsEmpty("CALYX_SHOTS"))
      canvas_->grab().save(qEnvironmentVariable("CALYX_SHOTS") +
                           QStringLiteral("/intensity_labels_%1.png").arg(QTest::currentDataTag()));
  }

  // Tall peaks on both sides of the precursor leave no room beside its
  // line: its text goes to the top where it crosses no stick and keeps
  // clear of their labels, which stay.
  void precursorTextBetweenTallPeaksCrossesNone()
  {
    canvas_->clearLayers();
    // View [135, 465] as above: m/z 380 at x 443, 420 at x 503, the
    // precursor's line at x 473.
    canvas_->addLayer(makeExperiment({{150, 300}, {380, 1000}, {420, 950}, {450, 200}}, 400.0), "");
    const Layout layout = canvas_->getLayout();
    QCOMPARE(layout.precursors.size(), std::size_t{1});
    QCOMPARE(layout.precursors[0].x, 473);
    const QRect box = layout.precursors[0].label.box;
    QVERIFY(layout.plot.contains(box));
    for (const QLine& stick : layout.layers[0].sticks)
      QVERIFY2(!QRect(stick.p2(), stick.p1()).normalized().intersects(box),
               qPrintable(QStringLiteral("stick at x %1").arg(stick.x1())));
    QList<double> labelled;
    for (const Layout::PeakLabel& label : layout.labels) {
      labelled << label.mz;
      QVERIFY2(!label.rect.intersects(box), qPrintable(label.text));
    }
    QVERIFY(labelled.contains(380.0));
    QVERIFY(labelled.contains(420.0));
    if (!qEnvironmentVariableIsEmpty("CALYX_SHOTS"))
      canvas_->grab().save(qEnvironmentVariable("CALYX_SHOTS") +
                           QStringLiteral("/precursor_between_tall_peaks.png"));
  }

  void peakAtHitsWhatIsDrawn_data()
  {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<double>("mz"); // 0: nothing
    QTest::newRow("on the tallest stick") << QPoint(322, 200) << 300.0;
    QTest::newRow("tip of m/z 450") << QPoint(549, 134) << 450.0;
    QTest::newRow("above m/z 450, 20 rows") << QPoint(549, 114) << 450.0;
    QTest::newRow("between 150 and 300, nearer 150 by m/z") << QPoint(200, 330) << 150.0;
    QTest::newRow("left of the plot") << QPoint(60, 200) << 0.0;
    QTest::newRow("below the axis") << QPoint(300, 360) << 0.0;
  }
  void peakAtHitsWhatIsDrawn()
  {
    QFETCH(QPoint, point);
    QFETCH(double, mz);
    const Layout layout = canvas_->getLayout();
    const std::optional<Layout::PeakRef> peak = layout.peakAt(point);
    if (mz == 0.0) {
      QVERIFY(!peak);
      return;
    }
    QVERIFY(peak);
    // The hit peak is the one at `mz`: its stick is where the layout drew it.
    const auto& columns = layout.layers[peak->layer];
    const std::size_t column = static_cast<std::size_t>(layout.columnOf(mz));
    QVERIFY(columns.bounds[column] <= peak->index && peak->index < columns.bounds[column + 1]);
  }
};

QTEST_MAIN(TestSpectrumCanvasLayout)
#include "tst_spectrum_canvas_layout.moc"
