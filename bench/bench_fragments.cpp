// Fragment ions and spectrum annotation. The workload: every b and y ion of
// a 30-residue peptidoform at charges 1 to 3, generated and matched within
// 20 ppm against spectra of 100, 1,000 and 10,000 peaks (a tenth of them a
// few ppm from an ion). BM_Annotate/N times, in the same iterations:
//   calyx   generateFragmentIons into a reused vector + annotateSpectrum into
//           a reused PeakAnnotation (what a program annotating many spectra
//           does), the order of the peaks checked (PeakOrder::Any)
//   sorted  the same, the order vouched for (PeakOrder::Sorted), as the
//           floor assumes it
//   fresh   as calyx, returning a new PeakAnnotation each time
//   floor   the same ions generated into a reused vector, sorted by m/z and
//           located in the peaks by binary search and by a galloping merge
//           (the faster of the two at that size), recording (peak index,
//           ion index, error) into a reused vector
//   copy    one copy of the spectrum's peaks
// and, before the loop, pappsomspp's peptide-spectrum match on the same
// peaks when it was found at configure time, with the reference check that
// both compute the same ions (the largest m/z difference, within 1e-5 Th).
// It reports each time in µs, the ratios to calyx, and the bytes a fresh
// annotation allocates.
#include <calyx/AASequence.h>
#include <calyx/FragmentIon.h>
#include <calyx/MSSpectrum.h>
#include <calyx/SpectrumAnnotation.h>

#ifdef CALYX_HAVE_PAPPSO
#include <annotate_pappso.h>
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

using namespace Calyx;

namespace {

// Bytes allocated while `counting` is set (by any thread; the benchmark has one).
std::atomic<bool> counting{false};
std::atomic<std::size_t> counted_bytes{0};

} // namespace

void* operator new(std::size_t size)
{
  if (counting.load(std::memory_order_relaxed)) {
    counted_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

namespace {

const char* const PEPTIDOFORM =
    "[Acetyl]-AEQM[Oxidation]KPT[Phospho]DLSGRNVEC[Carbamidomethyl]TYWHAGIPSFDERK/3";

FragmentIonOptions options()
{
  FragmentIonOptions o;
  o.series = "by";
  o.max_charge = 3;
  return o;
}

const MassTolerance TOLERANCE = MassTolerance::ppm(20);

/// `size` peaks from 100 to 2,000 Th, every tenth within a few ppm of an ion.
MSSpectrum<Peak1D> makeSpectrum(const std::vector<FragmentIon>& ions, int size)
{
  std::mt19937 random(42);
  std::uniform_real_distribution<double> mz(100.0, 2000.0);
  std::uniform_real_distribution<float> intensity(1.0F, 1000.0F);
  std::normal_distribution<double> ppm(0.0, 3.0);
  MSSpectrum<Peak1D> spectrum;
  for (int i = 0; i < size; ++i) {
    const double position = i % 10 == 0 ? ions[static_cast<std::size_t>(i / 10) % ions.size()].mz *
                                              (1 + ppm(random) * 1e-6)
                                        : mz(random);
    spectrum.push_back(Peak1D(position, intensity(random)));
  }
  spectrum.sortByPosition();
  return spectrum;
}

/// The floor's record of a match.
struct FloorMatch
{
  std::size_t peak;
  std::size_t ion;
  double error;
};

/// The floor: sort the ions, locate each in the peaks (sorted) by binary
/// search (`gallop` false) or by galloping on from the previous ion's place.
void floorMatch(const std::vector<Peak1D>& mzs, const std::vector<FragmentIon>& ions, bool gallop,
                std::vector<std::pair<double, std::size_t>>& keys, std::vector<FloorMatch>& out)
{
  const auto below = [](const Peak1D& peak, double mz) { return peak.getMZ() < mz; };
  keys.clear();
  for (std::size_t i = 0; i < ions.size(); ++i) keys.emplace_back(ions[i].mz, i);
  std::sort(keys.begin(), keys.end());
  out.clear();
  const double t = TOLERANCE.getValue() * 1e-6;
  auto first = mzs.begin();
  for (const auto& [mz, ion] : keys) {
    const double low = mz - mz * t;
    const double high = mz + mz * t;
    if (gallop) {
      std::ptrdiff_t step = 1;
      auto bound = first;
      while (bound != mzs.end() && bound->getMZ() < low) {
        first = bound;
        bound = mzs.end() - bound > step ? bound + step : mzs.end();
        step *= 2;
      }
      first = std::lower_bound(first, bound, low, below);
    } else {
      first = std::lower_bound(mzs.begin(), mzs.end(), low, below);
    }
    auto best = mzs.end();
    for (auto p = first; p != mzs.end() && p->getMZ() <= high; ++p) {
      if (best == mzs.end() || std::fabs(p->getMZ() - mz) < std::fabs(best->getMZ() - mz)) best = p;
    }
    if (best != mzs.end()) {
      out.push_back(
          {static_cast<std::size_t>(best - mzs.begin()), ion, (best->getMZ() - mz) / mz * 1e6});
    }
  }
}

double microseconds(std::chrono::steady_clock::duration d)
{
  return std::chrono::duration<double, std::micro>(d).count();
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

static void BM_Annotate(benchmark::State& state)
{
  using Clock = std::chrono::steady_clock;
  int charge = 0;
  const AASequence peptide = AASequence::fromProForma(PEPTIDOFORM, charge);
  std::vector<FragmentIon> ions = generateFragmentIons(peptide, options());
  const MSSpectrum<Peak1D> spectrum = makeSpectrum(ions, static_cast<int>(state.range(0)));
  const std::vector<Peak1D>& peaks = spectrum;

  // Bytes that one fresh annotation allocates (its scratch space warmed up).
  benchmark::DoNotOptimize(annotateSpectrum(spectrum, ions, TOLERANCE));
  counted_bytes = 0;
  counting = true;
  const PeakAnnotation counted = annotateSpectrum(spectrum, ions, TOLERANCE);
  counting = false;
  state.counters["matches"] = static_cast<double>(counted.getMatches().size());
  state.counters["bytes"] = static_cast<double>(counted_bytes.load());
  state.counters["peak_bytes"] = static_cast<double>(spectrum.size() * sizeof(Peak1D));

#ifdef CALYX_HAVE_PAPPSO
  {
    std::vector<double> mzs;
    std::vector<double> intensities;
    for (const Peak1D& peak : spectrum) {
      mzs.push_back(peak.getMZ());
      intensities.push_back(peak.getIntensity());
    }
    Peers::PappsoAnnotator pappso(3, TOLERANCE.getValue());
    pappso.setPeaks(mzs, intensities);
    benchmark::DoNotOptimize(pappso.annotate()); // warm-up
    Clock::duration spent{};
    int runs = 0;
    while (runs < 5 || (spent < std::chrono::milliseconds(300) && runs < 1000)) {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(pappso.annotate());
      spent += Clock::now() - t0;
      ++runs;
    }
    state.counters["pappso_us"] = microseconds(spent) / runs;

    // The reference check: both libraries compute the same ions. pappso
    // lists b then y, each by length from 1, then charge from 1.
    const std::vector<double> reference = pappso.ionMZs();
    const Size length = peptide.size() - 1;
    double largest = 0.0;
    Size compared = 0;
    for (const FragmentIon& ion : ions) {
      if (ion.loss != NeutralLoss::None || ion.isotope != 0 || ion.length > length) continue;
      const Size series = ion.series == IonSeries::B ? 0 : 1;
      const Size at = (series * length + ion.length - 1) * 3 + static_cast<Size>(ion.charge - 1);
      if (at >= reference.size()) continue;
      largest = std::max(largest, std::abs(ion.mz - reference[at]));
      ++compared;
    }
    if (compared != reference.size() || largest > 1e-5) {
      state.SkipWithError("Calyx's b and y ions differ from pappsomspp's");
    }
    state.counters["pappso_max_mz_diff"] = largest;
  }
#endif

  PeakAnnotation annotation;
  std::vector<std::pair<double, std::size_t>> keys;
  std::vector<FloorMatch> floor_matches;
  Clock::duration calyx{}, sorted{}, fresh{}, binary{}, gallop{}, copying{};
  for (auto _ : state) {
    const auto t_1 = Clock::now();
    generateFragmentIons(peptide, options(), ions);
    annotateSpectrum(spectrum, ions, TOLERANCE, annotation);
    benchmark::DoNotOptimize(annotation.getMatches().data());
    const auto t0 = Clock::now();
    generateFragmentIons(peptide, options(), ions);
    annotateSpectrum(spectrum, ions, TOLERANCE, annotation, PeakChoice::Closest, PeakOrder::Sorted);
    benchmark::DoNotOptimize(annotation.getMatches().data());
    const auto t1 = Clock::now();
    generateFragmentIons(peptide, options(), ions);
    benchmark::DoNotOptimize(annotateSpectrum(spectrum, ions, TOLERANCE));
    const auto t2 = Clock::now();
    generateFragmentIons(peptide, options(), ions);
    floorMatch(peaks, ions, false, keys, floor_matches);
    benchmark::DoNotOptimize(floor_matches.data());
    const auto t3 = Clock::now();
    generateFragmentIons(peptide, options(), ions);
    floorMatch(peaks, ions, true, keys, floor_matches);
    benchmark::DoNotOptimize(floor_matches.data());
    const auto t4 = Clock::now();
    std::vector<Peak1D> copy(spectrum.begin(), spectrum.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t5 = Clock::now();
    calyx += t0 - t_1;
    sorted += t1 - t0;
    fresh += t2 - t1;
    binary += t3 - t2;
    gallop += t4 - t3;
    copying += t5 - t4;
  }
  if (floor_matches.size() != annotation.getMatches().size()) {
    state.SkipWithError("the floor and annotateSpectrum found different matches");
  }
  const double n = static_cast<double>(state.iterations());
  const double calyx_us = microseconds(calyx) / n;
  const double floor_us = std::min(microseconds(binary), microseconds(gallop)) / n;
  const double sorted_us = microseconds(sorted) / n;
  state.counters["calyx_us"] = calyx_us;
  state.counters["sorted_us"] = sorted_us;
  state.counters["sorted_vs_floor"] = sorted_us / floor_us;
  state.counters["fresh_us"] = microseconds(fresh) / n;
  state.counters["floor_us"] = floor_us;
  state.counters["floor_by"] = microseconds(binary) <= microseconds(gallop) ? 0 : 1; // 1: gallop
  state.counters["copy_us"] = microseconds(copying) / n;
  state.counters["vs_floor"] = calyx_us / floor_us;
  state.counters["vs_copy"] = calyx_us / (microseconds(copying) / n);
#ifdef CALYX_HAVE_PAPPSO
  state.counters["pappso_x"] = state.counters["pappso_us"] / calyx_us;
#endif
}
BENCHMARK(BM_Annotate)->Arg(100)->Arg(1000)->Arg(10000);

BENCHMARK_MAIN();
