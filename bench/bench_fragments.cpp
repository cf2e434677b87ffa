// Fragment ions and spectrum annotation: every ion of a 30-residue
// peptidoform at charges 1 to 3 (six series, neutral losses), matched
// against a 10,000-peak spectrum, beside one pass copying that spectrum's
// peaks. BM_AnnotateVsCopy times both in the same iterations and reports
// their ratio (target: at most 2).
#include <calyx/AASequence.h>
#include <calyx/FragmentIon.h>
#include <calyx/MSSpectrum.h>
#include <calyx/SpectrumAnnotation.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

using namespace Calyx;

namespace {

const char* const PEPTIDOFORM =
    "[Acetyl]-AEQM[Oxidation]KPT[Phospho]DLLSGRNVEC[Carbamidomethyl]TYWHAGIPSFDERK/3";

FragmentIonOptions options()
{
  FragmentIonOptions o;
  o.series = "abcxyz";
  o.max_charge = 3;
  o.neutral_losses = true;
  return o;
}

/// 10,000 peaks from 100 to 2,000 Th, a tenth of them near theoretical ions.
MSSpectrum<Peak1D> makeSpectrum(const std::vector<FragmentIon>& ions)
{
  std::mt19937 random(42);
  std::uniform_real_distribution<double> mz(100.0, 2000.0);
  std::normal_distribution<double> ppm(0.0, 3.0);
  MSSpectrum<Peak1D> spectrum;
  for (int i = 0; i < 10000; ++i) {
    const double position = i % 10 == 0 ? ions[static_cast<std::size_t>(i / 10) % ions.size()].mz *
                                              (1 + ppm(random) * 1e-6)
                                        : mz(random);
    spectrum.push_back(Peak1D(position, 100.0F));
  }
  spectrum.sortByPosition();
  return spectrum;
}

} // namespace

static void BM_GenerateIons(benchmark::State& state)
{
  int charge = 0;
  const AASequence peptide = AASequence::fromProForma(PEPTIDOFORM, charge);
  std::vector<FragmentIon> ions;
  for (auto _ : state) {
    generateFragmentIons(peptide, options(), ions);
    benchmark::DoNotOptimize(ions.data());
  }
  state.counters["ions"] = static_cast<double>(ions.size());
}
BENCHMARK(BM_GenerateIons);

static void BM_CopyPeaks(benchmark::State& state)
{
  int charge = 0;
  const AASequence peptide = AASequence::fromProForma(PEPTIDOFORM, charge);
  const MSSpectrum<Peak1D> spectrum = makeSpectrum(generateFragmentIons(peptide, options()));
  for (auto _ : state) {
    std::vector<Peak1D> copy(spectrum.begin(), spectrum.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyPeaks);

static void BM_GenerateAndAnnotate(benchmark::State& state)
{
  int charge = 0;
  const AASequence peptide = AASequence::fromProForma(PEPTIDOFORM, charge);
  MSSpectrum<Peak1D> spectrum = makeSpectrum(generateFragmentIons(peptide, options()));
  std::vector<FragmentIon> ions;
  Size matched = 0;
  for (auto _ : state) {
    generateFragmentIons(peptide, options(), ions);
    matched = annotateSpectrum(spectrum, ions, MassTolerance::ppm(10));
    benchmark::DoNotOptimize(matched);
  }
  state.counters["ions"] = static_cast<double>(ions.size());
  state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(BM_GenerateAndAnnotate);

/// Both in every iteration, timed apart: the ratio of their summed times.
static void BM_AnnotateVsCopy(benchmark::State& state)
{
  using Clock = std::chrono::steady_clock;
  int charge = 0;
  const AASequence peptide = AASequence::fromProForma(PEPTIDOFORM, charge);
  MSSpectrum<Peak1D> spectrum = makeSpectrum(generateFragmentIons(peptide, options()));
  std::vector<FragmentIon> ions;
  Clock::duration copying{};
  Clock::duration annotating{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::vector<Peak1D> copy(spectrum.begin(), spectrum.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    generateFragmentIons(peptide, options(), ions);
    benchmark::DoNotOptimize(annotateSpectrum(spectrum, ions, MassTolerance::ppm(10)));
    const auto t2 = Clock::now();
    copying += t1 - t0;
    annotating += t2 - t1;
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(annotating) / std::chrono::duration<double>(copying);
  state.counters["copy_us"] =
      benchmark::Counter(std::chrono::duration<double, std::micro>(copying).count(),
                         benchmark::Counter::kAvgIterations);
  state.counters["annotate_us"] =
      benchmark::Counter(std::chrono::duration<double, std::micro>(annotating).count(),
                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AnnotateVsCopy);
BENCHMARK_MAIN();
