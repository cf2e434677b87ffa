// Repaint cost of the spectrum canvas (offscreen, 1600 x 900 pixels) for
// spectra of 1,000 to 10,000,000 peaks, m/z uniform over [100, 2000] Th and
// intensities log-uniform over [1, 1e6]; beside it the floor: a bare widget
// that draws one line per pixel column up to that column's precomputed
// maximum, clipped to the widget as the canvas clips to its plot. See
// bench/README.md.
#include <calyx/MSExperiment.h>
#include <calyx/SpectrumCanvas.h>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cmath>
#include <map>
#include <random>

using namespace Calyx;
using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 900;

const boost::shared_ptr<Experiment>& experimentOf(std::size_t peaks)
{
  static std::map<std::size_t, boost::shared_ptr<Experiment>> cache;
  auto& experiment = cache[peaks];
  if (!experiment) {
    experiment = boost::make_shared<Experiment>();
    experiment->resize(1);
    MSSpectrum<Peak1D>& spectrum = (*experiment)[0];
    spectrum.reserve(peaks);
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> position(100.0, 2000.0);
    std::uniform_real_distribution<double> exponent(0.0, 6.0);
    for (std::size_t i = 0; i < peaks; ++i) {
      spectrum.push_back(
          Peak1D(position(random), static_cast<float>(std::pow(10.0, exponent(random)))));
    }
    spectrum.sortByPosition(); // as a peak list arrives from a file
    spectrum.setName("bench.dta");
  }
  return experiment;
}

/// The canvas of the benchmarks, with one layer of `peaks` peaks.
SpectrumCanvas& canvasWith(std::size_t peaks)
{
  static SpectrumCanvas* canvas = nullptr;
  static std::size_t shown = 0;
  if (canvas == nullptr) {
    canvas = new SpectrumCanvas;
    canvas->resize(kWidth, kHeight);
  }
  if (shown != peaks) {
    canvas->clearLayers();
    canvas->addLayer(experimentOf(peaks), "");
    shown = peaks;
  }
  return *canvas;
}

void repaint(QWidget& widget, QImage& image)
{
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  benchmark::DoNotOptimize(image.constBits());
}

/// Bare widget: one vertical line per pixel column up to the column maximum.
class FloorWidget : public QWidget
{
public:
  explicit FloorWidget(std::vector<float> column_max, float max)
    : column_max_(std::move(column_max))
    , max_(max)
  {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

protected:
  void paintEvent(QPaintEvent* /*event*/) override
  {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    QList<QLine> lines;
    lines.reserve(static_cast<qsizetype>(column_max_.size()));
    for (std::size_t c = 0; c < column_max_.size(); ++c) {
      const int h = static_cast<int>(column_max_[c] / max_ * static_cast<float>(height() - 1));
      if (h > 0)
        lines.append(
            QLine(static_cast<int>(c), height() - 1, static_cast<int>(c), height() - 1 - h));
    }
    // Clipped to the drawing area, as the canvas clips its sticks to the
    // plot: Qt fills clipped lines faster.
    painter.setClipRect(rect());
    painter.setPen(QPen(QColor(0x1f, 0x4e, 0x9a), 1));
    painter.drawLines(lines);
  }

private:
  std::vector<float> column_max_;
  float max_;
};

void BM_CanvasRepaintFullView(benchmark::State& state)
{
  SpectrumCanvas& canvas = canvasWith(static_cast<std::size_t>(state.range(0)));
  canvas.resetZoom();
  const double lo = canvas.getVisibleMinMZ();
  const double hi = canvas.getVisibleMaxMZ();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  bool shifted = false;
  for (auto _ : state) {
    // Alternate between two views a hair apart, so that every repaint
    // computes the column maxima afresh (nothing is reused from the last one).
    if (shifted) {
      canvas.zoomBack();
    } else {
      canvas.setVisibleRange(lo + 1e-7, hi + 1e-7);
    }
    shifted = !shifted;
    repaint(canvas, image);
  }
  state.counters["peaks"] = static_cast<double>(state.range(0));
}

void BM_CanvasRepaintSameView(benchmark::State& state)
{
  SpectrumCanvas& canvas = canvasWith(static_cast<std::size_t>(state.range(0)));
  canvas.resetZoom();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) repaint(canvas, image);
}

/// The layout alone (what goes where, no pixels) of an unchanged view.
void BM_CanvasLayoutSameView(benchmark::State& state)
{
  SpectrumCanvas& canvas = canvasWith(static_cast<std::size_t>(state.range(0)));
  canvas.resetZoom();
  for (auto _ : state) {
    SpectrumCanvasLayout layout = canvas.getLayout();
    benchmark::DoNotOptimize(layout.labels.data());
  }
}

/// The layout alone after a view change: column maxima computed anew.
void BM_CanvasLayoutFullView(benchmark::State& state)
{
  SpectrumCanvas& canvas = canvasWith(static_cast<std::size_t>(state.range(0)));
  canvas.resetZoom();
  const double lo = canvas.getVisibleMinMZ();
  const double hi = canvas.getVisibleMaxMZ();
  bool shifted = false;
  for (auto _ : state) {
    if (shifted) {
      canvas.zoomBack();
    } else {
      canvas.setVisibleRange(lo + 1e-7, hi + 1e-7);
    }
    shifted = !shifted;
    SpectrumCanvasLayout layout = canvas.getLayout();
    benchmark::DoNotOptimize(layout.labels.data());
  }
}

void BM_CanvasRepaintZoomed1Percent(benchmark::State& state)
{
  SpectrumCanvas& canvas = canvasWith(static_cast<std::size_t>(state.range(0)));
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  bool shifted = false;
  for (auto _ : state) {
    canvas.setVisibleRange(1040.5 + (shifted ? 1e-7 : 0.0), 1059.5); // 19 Th of 1900: 1 %
    shifted = !shifted;
    repaint(canvas, image);
  }
}

void BM_CanvasAddLayer(benchmark::State& state)
{
  const auto& experiment = experimentOf(static_cast<std::size_t>(state.range(0)));
  SpectrumCanvas canvas;
  canvas.resize(kWidth, kHeight);
  for (auto _ : state) {
    canvas.addLayer(experiment, "");
    state.PauseTiming();
    canvas.clearLayers();
    state.ResumeTiming();
  }
}

/// Yardstick for BM_CanvasAddLayer: one pass over the peaks that copies
/// m/z and intensity into two fresh vectors.
void BM_OnePassCopy(benchmark::State& state)
{
  const MSSpectrum<Peak1D>& spectrum = (*experimentOf(static_cast<std::size_t>(state.range(0))))[0];
  for (auto _ : state) {
    std::vector<double> mz;
    std::vector<float> intensity;
    mz.reserve(spectrum.size());
    intensity.reserve(spectrum.size());
    for (const Peak1D& peak : spectrum) {
      mz.push_back(peak.getMZ());
      intensity.push_back(peak.getIntensity());
    }
    benchmark::DoNotOptimize(mz.data());
    benchmark::DoNotOptimize(intensity.data());
  }
}

void BM_FloorPerColumn(benchmark::State& state)
{
  // Column maxima of the same data, computed beforehand (not timed).
  const MSSpectrum<Peak1D>& spectrum = (*experimentOf(static_cast<std::size_t>(state.range(0))))[0];
  std::vector<float> column_max(kWidth, 0.0F);
  float max = 0.0F;
  for (const Peak1D& peak : spectrum) {
    const auto c = static_cast<std::size_t>((peak.getMZ() - 100.0) / 1900.0 * kWidth);
    column_max[std::min<std::size_t>(c, kWidth - 1)] =
        std::max(column_max[std::min<std::size_t>(c, kWidth - 1)], peak.getIntensity());
    max = std::max(max, peak.getIntensity());
  }
  FloorWidget widget(std::move(column_max), max);
  widget.resize(kWidth, kHeight);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) repaint(widget, image);
}

} // namespace

BENCHMARK(BM_CanvasRepaintFullView)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasRepaintSameView)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorPerColumn)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasLayoutFullView)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasLayoutSameView)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasRepaintZoomed1Percent)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasAddLayer)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OnePassCopy)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", "1");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
