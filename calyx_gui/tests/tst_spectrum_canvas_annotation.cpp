// The peptide annotation of the spectrum canvas: which peaks the ions of the
// tutorial peptide explain, their labels and colours, the cleavage marks,
// the error strip, the predicted ions of the mirror view and the export.
//
// The tutorial spectrum holds the singly charged b2..b9 and y1..y9 ions of
// LVNELTEFAK (m/z rounded to 1e-4 Th), a few water losses, the precursor and
// noise.
#include <calyx/AASequence.h>
#include <calyx/DTAFile.h>
#include <calyx/FragmentIon.h>
#include <calyx/MSExperiment.h>
#include <calyx/Param.h>
#include <calyx/SpectrumCanvas.h>
#include <calyx/SpectrumCanvasLayout.h>

#include <boost/make_shared.hpp>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace Calyx;

using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;
using Layout = SpectrumCanvasLayout;

namespace {

boost::shared_ptr<Experiment> tutorialExperiment()
{
  auto experiment = boost::make_shared<Experiment>();
  experiment->resize(1);
  DTAFile().load(CALYX_SOURCE_DIR "/data/Tutorial_Spectrum1D.dta", (*experiment)[0]);
  return experiment;
}

QSet<QString> labelsOf(const std::vector<Layout::AnnotatedPeak>& peaks)
{
  QSet<QString> labels;
  for (const Layout::AnnotatedPeak& peak : peaks) labels.insert(peak.label);
  return labels;
}

QStringList expectedIons()
{
  QStringList ions;
  for (int n = 2; n <= 9; ++n) ions << QStringLiteral("b%1").arg(n);
  for (int n = 1; n <= 9; ++n) ions << QStringLiteral("y%1").arg(n);
  return ions;
}

} // namespace

class TestSpectrumCanvasAnnotation : public QObject
{
  Q_OBJECT

  SpectrumCanvas* canvas_ = nullptr;
  boost::shared_ptr<Experiment> experiment_;

private Q_SLOTS:
  void init()
  {
    canvas_ = new SpectrumCanvas;
    canvas_->resize(900, 560);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    canvas_->setFont(font);
    experiment_ = tutorialExperiment();
    canvas_->addLayer(experiment_, "");
  }
  void cleanup()
  {
    delete canvas_;
    canvas_ = nullptr;
    experiment_.reset();
  }

  void tutorialIonsMatchedAndColoured()
  {
    const std::size_t matched =
        canvas_->annotate(AASequence::fromProForma("LVNELTEFAK"), 2, MassTolerance::ppm(20));
    QVERIFY(matched >= 17);
    QCOMPARE(canvas_->getAnnotationPeptide(), QStringLiteral("LVNELTEFAK/2"));
    const Layout layout = canvas_->getLayout();
    const QSet<QString> labels = labelsOf(layout.annotated);
    for (const QString& ion : expectedIons()) {
      QVERIFY2(labels.contains(ion), qPrintable(ion));
    }
    // No b1 was generated into the spectrum, and nothing else pretends to be one.
    QVERIFY(!labels.contains(QStringLiteral("b1")));

    const Param defaults = SpectrumCanvas::getDefaults();
    const auto colors = defaults.getValue("ion_colors").toStringList();
    QCOMPARE(colors.size(), std::size_t{6});
    for (const Layout::AnnotatedPeak& peak : layout.annotated) {
      const auto slot = QStringLiteral("abcxyz").indexOf(QLatin1Char(peak.series));
      if (slot < 0) continue;
      QCOMPARE(peak.color.name(), QString::fromStdString(colors[static_cast<std::size_t>(slot)]));
      // The coloured stick stands on the layer's grey stick of the same column.
      const auto& sticks = layout.layers[0].sticks;
      QVERIFY(std::any_of(sticks.begin(), sticks.end(), [&](const QLine& s) {
        return s.x1() == peak.stick.x1() && s.y2() <= peak.stick.y2();
      }));
    }
    QCOMPARE(layout.layers[0].color.name(),
             QString::fromStdString(defaults.getValue("unmatched_color").toString()));

    // The result stays with the spectrum, as its peak annotation.
    const auto& annotation = (*experiment_)[0].getPeakAnnotation();
    QVERIFY(annotation.has_value());
    QCOMPARE(annotation->getPeakCount(), (*experiment_)[0].size());
    QVERIFY(std::any_of(
        annotation->getMatches().begin(), annotation->getMatches().end(),
        [&](const IonMatch& m) { return annotation->toMzPAF(m.peak).rfind("y7/", 0) == 0; }));
  }

  void ionLabelsComeFirst()
  {
    canvas_->annotate(AASequence::fromProForma("LVNELTEFAK"), 2, MassTolerance::ppm(20));
    const Layout layout = canvas_->getLayout();
    const auto first_mz = std::find_if(layout.labels.begin(), layout.labels.end(),
                                       [](const Layout::PeakLabel& l) { return !l.ion; });
    QVERIFY(first_mz != layout.labels.begin());
    QVERIFY(std::none_of(first_mz, layout.labels.end(), [](const auto& l) { return l.ion; }));
    // The highest peak of the spectrum is a y ion: it carries its ion label,
    // and no m/z label sits on any ion label.
    QVERIFY(layout.labels.front().text.startsWith(QLatin1Char('y')));
    for (auto ion = layout.labels.begin(); ion != first_mz; ++ion) {
      for (auto other = first_mz; other != layout.labels.end(); ++other)
        QVERIFY(!ion->rect.intersects(other->rect));
      // The precursor's text keeps clear of the ion labels too.
      for (const Layout::Precursor& precursor : layout.precursors)
        QVERIFY(!ion->rect.intersects(precursor.label.box));
    }
  }

  void cleavageMarks()
  {
    canvas_->annotate(AASequence::fromProForma("LVNELTEFAK"), 2, MassTolerance::ppm(20));
    const Layout layout = canvas_->getLayout();
    QCOMPARE(layout.sequence.size(), std::size_t{10});
    QString written;
    for (const auto& residue : layout.sequence) written += residue.text;
    QCOMPARE(written, QStringLiteral("LVNELTEFAK"));
    QList<std::size_t> n_marks;
    QList<std::size_t> c_marks;
    for (const Layout::CleavageMark& mark : layout.cleavages) {
      (mark.n_terminal ? n_marks : c_marks).append(mark.after);
      // Between residue `after` and the next one; b above and left, y below and right.
      const int gap =
          (layout.sequence[mark.after - 1].rect.right() + layout.sequence[mark.after].rect.left()) /
          2;
      QVERIFY(std::abs(mark.line.first().x() - gap) <= 6);
      const QPoint end = mark.line.last();
      const int middle = layout.sequence[0].rect.center().y();
      QVERIFY(mark.n_terminal ? end.x() < gap && end.y() < middle
                              : end.x() > gap && end.y() > middle);
    }
    // b2..b9 cover the cleavages after residues 2..9; y1..y9 all of them.
    QCOMPARE(n_marks, (QList<std::size_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(c_marks, (QList<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The sequence line lies above the plot and below the top line.
    for (const auto& residue : layout.sequence) {
      QVERIFY(residue.rect.bottom() < layout.plot.top());
      QVERIFY(!residue.rect.intersects(layout.status.box));
    }
  }

  void errorStripWithinTolerance()
  {
    canvas_->annotate(AASequence::fromProForma("LVNELTEFAK"), 2, MassTolerance::ppm(20));
    const Layout layout = canvas_->getLayout();
    QVERIFY(layout.error_strip);
    const Layout::ErrorStrip& strip = *layout.error_strip;
    QCOMPARE(strip.unit, QStringLiteral("ppm"));
    QCOMPARE(strip.tolerance, 20.0);
    QVERIFY(strip.rect.top() > layout.mz_title.box.bottom());
    QVERIFY(strip.rect.bottom() < layout.size.height());
    QCOMPARE(strip.rect.left(), layout.plot.left());
    QCOMPARE(strip.rect.width(), layout.plot.width());
    QVERIFY(strip.band.top() < strip.zero_row && strip.band.bottom() > strip.zero_row);
    QCOMPARE(strip.points.size(), layout.annotated.size());
    int few_ppm = 0;
    for (const Layout::ErrorPoint& point : strip.points) {
      QVERIFY(std::abs(point.error) <= 20.0);
      QVERIFY(strip.band.contains(point.position));
      QCOMPARE(point.position.x(), layout.plot.left() + layout.columnOf(point.mz));
      // Rounding to 1e-4 Th leaves well under 1 ppm above 100 Th.
      if (std::abs(point.error) < 1.0) ++few_ppm;
    }
    QVERIFY(few_ppm >= 17);
  }

  void chargedAndLossLabels()
  {
    // Peaks exactly at chosen ions of a 3+ precursor, with losses asked for.
    const AASequence peptide = AASequence::fromProForma("LVNELTEFAK");
    FragmentIonOptions options;
    options.series = "by";
    options.max_charge = 2;
    options.neutral_losses = true;
    const std::vector<FragmentIon> ions = generateFragmentIons(peptide, options);
    auto experiment = boost::make_shared<Experiment>();
    experiment->resize(1);
    const QStringList wanted{QStringLiteral("y7^2"), QStringLiteral("y5-H2O"),
                             QStringLiteral("b5")};
    for (const FragmentIon& ion : ions) {
      if (wanted.contains(QString::fromStdString(ion.getAnnotation())))
        (*experiment)[0].push_back(Peak1D(ion.mz, 1000.0F));
    }
    QCOMPARE((*experiment)[0].size(), std::size_t{3});
    canvas_->clearLayers();
    canvas_->addLayer(experiment, "");
    canvas_->annotate(peptide, 3, MassTolerance::da(0.002), options);
    const QSet<QString> labels = labelsOf(canvas_->getLayout().annotated);
    QCOMPARE(labels, (QSet<QString>{QStringLiteral("y7²⁺"), QStringLiteral("y5-H₂O"),
                                    QStringLiteral("b5")}));
    QCOMPARE(canvas_->getLayout().error_strip->unit, QStringLiteral("Th"));
  }

  void mirrorShowsPredictedIons()
  {
    canvas_->annotate(AASequence::fromProForma("LVNELTEFAK"), 2, MassTolerance::ppm(20));
    QVERIFY(canvas_->getLayout().predicted.empty());
    canvas_->setMirrorMode(true);
    const Layout layout = canvas_->getLayout();
    QCOMPARE(layout.halves.size(), std::size_t{2});
    const Layout::Half& upper = layout.halves[0];
    const Layout::Half& lower = layout.halves[1];
    QVERIFY(lower.down);
    QCOMPARE(lower.max, upper.max); // one intensity scale for measured and predicted
    // One stick per predicted ion in view (a, b, y ions and losses at 1+).
    FragmentIonOptions options;
    options.series = "aby";
    options.neutral_losses = true;
    std::size_t in_view = 0;
    for (const FragmentIon& ion :
         generateFragmentIons(AASequence::fromProForma("LVNELTEFAK"), options)) {
      if (ion.mz >= layout.min_mz && ion.mz <= layout.max_mz) ++in_view;
    }
    QCOMPARE(layout.predicted.size(), in_view);
    const Param defaults = SpectrumCanvas::getDefaults();
    const auto colors = defaults.getValue("ion_colors").toStringList();
    std::size_t matched = 0;
    QSet<QString> labelled;
    std::vector<QRect> label_rects;
    for (const Layout::PredictedPeak& peak : layout.predicted) {
      QCOMPARE(peak.stick.y1(), lower.base + 1);
      QVERIFY(peak.stick.y2() > lower.base && peak.stick.y2() <= layout.plot.bottom() + 1);
      const auto slot = QStringLiteral("abcxyz").indexOf(peak.label.front());
      QVERIFY(slot >= 0);
      QCOMPARE(peak.color.name(), QString::fromStdString(colors[static_cast<std::size_t>(slot)]));
      const int depth = peak.stick.y2() - lower.base;
      if (peak.peak) {
        // As deep as the measured peak it explains stands (the halves may
        // differ by a row in height).
        ++matched;
        QCOMPARE(peak.peak->layer, std::size_t{0});
        const auto measured =
            std::find_if(layout.annotated.begin(), layout.annotated.end(),
                         [&](const Layout::AnnotatedPeak& a) { return a.peak == *peak.peak; });
        QVERIFY2(measured != layout.annotated.end(), qPrintable(peak.label));
        QVERIFY2(std::abs(depth - (measured->stick.y1() - measured->stick.y2() + 1)) <= 1,
                 qPrintable(peak.label));
      } else {
        QCOMPARE(depth, lower.height / 10);
      }
      if (!peak.label_rect.isEmpty()) {
        labelled.insert(peak.label);
        // Under the tip, or beside it at the plot's bottom.
        QVERIFY(peak.label_rect.top() == peak.stick.y2() + 2 ||
                peak.label_rect.left() == peak.stick.x2() + 3);
        QVERIFY(peak.label_rect.top() > lower.base);
        QVERIFY(peak.label_rect.bottom() <= layout.plot.bottom());
        for (const QRect& other : label_rects) QVERIFY(!other.intersects(peak.label_rect));
        label_rects.push_back(peak.label_rect);
      }
    }
    QVERIFY(matched >= 17);
    // The highest measured peak is a y ion: it mirrors at full depth and
    // keeps its label.
    const auto deepest =
        std::max_element(layout.predicted.begin(), layout.predicted.end(),
                         [](const auto& a, const auto& b) { return a.stick.y2() < b.stick.y2(); });
    QVERIFY(deepest->label.startsWith(QLatin1Char('y')));
    QVERIFY(std::abs(deepest->stick.y2() - lower.base - lower.height) <= 1);
    QVERIFY(labelled.contains(deepest->label));
    // The lower half has intensity ticks of its own now that depths mean intensities.
    QCOMPARE(layout.intensity_ticks.size(), std::size_t{2});
    QVERIFY(!layout.intensity_ticks[1].empty());
    // The measured spectrum stays above the middle base line.
    for (const QLine& stick : layout.layers[0].sticks) QVERIFY(stick.y2() < lower.base);
  }

  void currentLayerAndMirrorWithTwoLayers()
  {
    // The second layer is the tutorial spectrum again; annotating it leaves
    // the first one alone, and the mirror still shows measured against
    // predicted rather than the second layer.
    auto second = tutorialExperiment();
    canvas_->addLayer(second, "second");
    QCOMPARE(canvas_->getCurrentLayer(), std::size_t{0});
    QVERIFY_THROWS_EXCEPTION(Exception::IndexOverflow, canvas_->setCurrentLayer(2));
    canvas_->setCurrentLayer(1);
    QVERIFY(canvas_->annotate(AASequence::fromProForma("LVNELTEFAK"), 2, MassTolerance::ppm(20)) >=
            17);
    const auto has_annotation = [](const Experiment& e) {
      return e[0].getPeakAnnotation().has_value();
    };
    QVERIFY(has_annotation(*second));
    QVERIFY(!has_annotation(*experiment_));

    const Param defaults = SpectrumCanvas::getDefaults();
    Layout layout = canvas_->getLayout();
    QVERIFY(!layout.annotated.empty());
    for (const Layout::AnnotatedPeak& peak : layout.annotated)
      QCOMPARE(peak.peak.layer, std::size_t{1});
    QCOMPARE(layout.layers[1].color.name(),
             QString::fromStdString(defaults.getValue("unmatched_color").toString()));
    QVERIFY(layout.layers[0].color.name() != layout.layers[1].color.name());
    QVERIFY(std::all_of(layout.labels.begin(), layout.labels.end(),
                        [](const auto& l) { return !l.ion || l.peak.layer == 1; }));

    canvas_->setMirrorMode(true);
    layout = canvas_->getLayout();
    QCOMPARE(layout.halves.size(), std::size_t{2});
    QCOMPARE(layout.layers[0].half, std::size_t{0});
    QCOMPARE(layout.layers[1].half, std::size_t{0});
    QVERIFY(!layout.predicted.empty());
    QVERIFY(std::any_of(layout.predicted.begin(), layout.predicted.end(),
                        [](const auto& p) { return p.peak && p.peak->layer == 1; }));
    // Without the annotation the second layer hangs below again.
    canvas_->clearAnnotation();
    layout = canvas_->getLayout();
    QCOMPARE(layout.layers[1].half, std::size_t{1});
    QVERIFY(layout.predicted.empty());
    // clearLayers starts over at the first layer.
    canvas_->clearLayers();
    QCOMPARE(canvas_->getCurrentLayer(), std::size_t{0});
  }

  void exportKeepsAnnotation()
  {
    canvas_->annotate(AASequence::fromProForma("LVNELTEFAK"), 2, MassTolerance::ppm(20));
    QTemporaryDir dir;
    const QString svg_name = dir.filePath(QStringLiteral("annotated.svg"));
    canvas_->exportSvg(svg_name.toStdString());
    QFile svg(svg_name);
    QVERIFY(svg.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(svg.readAll());
    for (const QString& ion : {QStringLiteral(">y7<"), QStringLiteral(">b3<"),
                               QStringLiteral(">+20 ppm<"), QStringLiteral(">K<")})
      QVERIFY2(text.contains(ion), qPrintable(ion));

    // In mirror mode the predicted ions' labels are written too: y7 twice,
    // over its measured peak and under its predicted ion.
    canvas_->setMirrorMode(true);
    canvas_->exportSvg(svg_name.toStdString());
    QFile mirrored(svg_name);
    QVERIFY(mirrored.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(mirrored.readAll()).count(QStringLiteral(">y7<")) >= 2);
    canvas_->setMirrorMode(false);

    // The PNG shows the y colour where the tallest y ion stands.
    const QString png_name = dir.filePath(QStringLiteral("annotated.png"));
    canvas_->exportPng(png_name.toStdString());
    const QImage image(png_name);
    const Layout layout = canvas_->getLayout();
    const auto y = std::find_if(layout.annotated.begin(), layout.annotated.end(),
                                [](const auto& p) { return p.series == 'y'; });
    QVERIFY(y != layout.annotated.end());
    QCOMPARE(image.pixelColor(y->stick.x1(), (y->stick.y1() + y->stick.y2()) / 2).name(),
             y->color.name());
  }

  void clearAndBadInput()
  {
    const QRect plain = canvas_->getPlotRect();
    QVERIFY_THROWS_EXCEPTION(
        Exception::InvalidValue,
        canvas_->annotate(AASequence::fromProForma("PEPTIDE"), 0, MassTolerance::ppm(10)));
    QVERIFY(!canvas_->hasAnnotation());
    QSignalSpy changed(canvas_, &SpectrumCanvas::annotationChanged);
    canvas_->annotate(AASequence::fromProForma("LVNELTEFAK"), 2, MassTolerance::ppm(20));
    QVERIFY(canvas_->getPlotRect().height() < plain.height());
    canvas_->clearAnnotation();
    QCOMPARE(changed.count(), 2);
    const Layout layout = canvas_->getLayout();
    QCOMPARE(layout.plot, plain);
    QVERIFY(layout.annotated.empty() && layout.sequence.empty() && !layout.error_strip);
    QVERIFY(std::none_of(layout.labels.begin(), layout.labels.end(),
                         [](const auto& l) { return l.ion; }));
    canvas_->clearLayers();
    QVERIFY_THROWS_EXCEPTION(
        Exception::InvalidValue,
        canvas_->annotate(AASequence::fromProForma("LVNELTEFAK"), 2, MassTolerance::ppm(20)));
  }
};

QTEST_MAIN(TestSpectrumCanvasAnnotation)
#include "tst_spectrum_canvas_annotation.moc"
