// Range updates and copies of the peak data model, each beside the loop
// that bounds it: a hand-written strict one-pass min/max loop (the
// algorithm's own limit) and a plain summing loop (the memory floor).
#include <calyx/MSExperiment.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <limits>
#include <random>

using namespace Calyx;
using Spectrum = MSSpectrum<Peak1D>;
using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;

namespace {

// A fixed seed yields the same peaks on each run of a build, which keeps timings comparable. The
// m/z values are drawn at random and left unsorted, so the extremes can lie anywhere and a range
// update cannot read them off the ends.
Spectrum makeSpectrum(Size peaks, unsigned seed)
{
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> mz(100.0, 2000.0);
  std::lognormal_distribution<float> intensity(8.0F, 2.0F);
  Spectrum s;
  s.reserve(peaks);
  for (Size i = 0; i < peaks; ++i) s.push_back(Peak1D(mz(random), intensity(random)));
  return s;
}

// Built on the first call and then shared, so a filtered run that skips its users never pays for
// it. Callers fetch it before their timed loop, which keeps the construction out of the
// measurement.
const Spectrum& bigSpectrum()
{
  static const Spectrum s = makeSpectrum(10'000'000, 1);
  return s;
}

// 1000 spectra of 10,000 peaks make 10 million, the same total as bigSpectrum(), so the per-peak
// times of both groups can be compared directly.
const Experiment& bigExperiment()
{
  static const Experiment e = [] {
    Experiment experiment;
    // The index doubles as the seed, giving each spectrum different peaks.
    for (unsigned i = 0; i < 1000; ++i) {
      Spectrum s = makeSpectrum(10'000, i);
      s.setRetentionTime(i * 0.5);
      experiment.addSpectrum(std::move(s));
    }
    return experiment;
  }();
  return e;
}

/// The strict one-pass loop written by hand: 2D + 2 accumulators.
struct Bounds
{
  // Inverted start values let the first peak replace both ends. The lower limit is -max() because
  // min() of a double is the smallest positive normal value. Without peaks, lo stays above hi.
  double lo = std::numeric_limits<double>::max(), hi = -std::numeric_limits<double>::max();
  double ilo = std::numeric_limits<double>::max(), ihi = -std::numeric_limits<double>::max();
};

// Takes the bounds so far and returns them widened, so a caller can carry one set across many
// spectra.
Bounds handWritten(const std::vector<Peak1D>& peaks, Bounds b = {})
{
  for (const Peak1D& peak : peaks) {
    const double p = peak.getPosition();
    if (p < b.lo) b.lo = p;
    // Not an else branch: the first peak has to set both ends, and a single peak would otherwise
    // leave hi at its start value.
    if (p > b.hi) b.hi = p;
    const double i = peak.getIntensity();
    if (i < b.ilo) b.ilo = i;
    if (i > b.ihi) b.ihi = i;
  }
  return b;
}

// Reads both fields of each peak without any comparison, so its time is mostly that of walking the
// memory.
double summed(const std::vector<Peak1D>& peaks)
{
  double sum = 0;
  for (const Peak1D& peak : peaks)
    sum += peak.getPosition() + static_cast<double>(peak.getIntensity());
  return sum;
}

// Call after the timed loop, when the iteration count is final. The inverted rate is time per peak
// in seconds: 10 million peaks in 10 ms give 1e-9, that is 1 ns.
void perPeak(benchmark::State& state, Size peaks)
{
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * peaks));
  state.counters["ns/peak"] =
      benchmark::Counter(static_cast<double>(state.iterations() * peaks),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Spectrum_updateRanges(benchmark::State& state)
{
  // updateRanges() changes the spectrum, so it works on a copy of the shared one, made before
  // timing starts.
  Spectrum s = bigSpectrum();
  for (auto _ : state) {
    s.updateRanges();
    benchmark::DoNotOptimize(s.getPositionRange());
  }
  perPeak(state, s.size());
}

void BM_Spectrum_handWrittenLoop(benchmark::State& state)
{
  const Spectrum& s = bigSpectrum();
  for (auto _ : state) benchmark::DoNotOptimize(handWritten(s));
  perPeak(state, s.size());
}

void BM_Spectrum_summingLoop(benchmark::State& state)
{
  const Spectrum& s = bigSpectrum();
  for (auto _ : state) benchmark::DoNotOptimize(summed(s));
  perPeak(state, s.size());
}

void BM_Experiment_updateRanges(benchmark::State& state)
{
  // Copied for the same reason as in the single-spectrum benchmark, again outside the timed loop.
  Experiment e = bigExperiment();
  for (auto _ : state) {
    e.updateRanges();
    benchmark::DoNotOptimize(e.getMaxMZ());
  }
  perPeak(state, e.getSize());
}

void BM_Experiment_handWrittenLoop(benchmark::State& state)
{
  const Experiment& e = bigExperiment();
  Size peaks = 0;
  for (auto _ : state) {
    Bounds b;
    // Reset in each iteration, so that after the loop it holds the peaks of one pass, 10 million,
    // which perPeak() multiplies by the iterations.
    peaks = 0;
    for (const Spectrum& s : e) {
      b = handWritten(s, b);
      peaks += s.size();
    }
    benchmark::DoNotOptimize(b);
  }
  perPeak(state, peaks);
}

void BM_Experiment_summingLoop(benchmark::State& state)
{
  const Experiment& e = bigExperiment();
  Size peaks = 0;
  for (auto _ : state) {
    double sum = 0;
    peaks = 0;
    for (const Spectrum& s : e) {
      sum += summed(s);
      peaks += s.size();
    }
    benchmark::DoNotOptimize(sum);
  }
  perPeak(state, peaks);
}

// Counts peak storage only. Both copy benchmarks report this same amount, so their bytes per
// second differ only through time.
Size peakBytes(const Experiment& e)
{
  Size bytes = 0;
  for (const Spectrum& s : e) bytes += s.size() * sizeof(Peak1D);
  return bytes;
}

// The copy is destroyed at the end of each iteration, so freeing its memory is part of the
// measured time, as it is for the buffers in the memcpy benchmark.
void BM_Experiment_copy(benchmark::State& state)
{
  const Experiment& e = bigExperiment();
  for (auto _ : state) {
    Experiment copy(e); // NOLINT(performance-unnecessary-copy-initialization): the copy is measured
    benchmark::DoNotOptimize(copy.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * peakBytes(e)));
}

void BM_memcpy_samePeakBytes(benchmark::State& state)
{
  const Experiment& e = bigExperiment();
  // One fresh buffer per spectrum, as a copy allocates and first-touches its own.
  for (auto _ : state) {
    std::vector<std::vector<Peak1D>> buffers;
    buffers.reserve(e.size());
    for (const Spectrum& s : e) {
      std::vector<Peak1D> buffer;
      // reserve() allocates without writing; resize() would touch each peak once before the memcpy
      // does. The vector's size therefore stays 0, and its elements must not be accessed through
      // it.
      buffer.reserve(s.size());
      std::memcpy(static_cast<void*>(buffer.data()), s.data(), s.size() * sizeof(Peak1D));
      // Moving hands over the allocation, so the peaks are not copied a second time.
      buffers.push_back(std::move(buffer));
    }
    benchmark::DoNotOptimize(buffers.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * peakBytes(e)));
}

} // namespace

// Milliseconds suit these benchmarks, as each iteration passes over 10 million peaks.
BENCHMARK(BM_Spectrum_updateRanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spectrum_handWrittenLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spectrum_summingLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Experiment_updateRanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Experiment_handWrittenLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Experiment_summingLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Experiment_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_samePeakBytes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
