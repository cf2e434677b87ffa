// Linking search results to a run's spectra: registering 1,000 to 100,000
// spectra by native ID (as from an mzML index), and `find` for references by
// native ID, by scan number alone and unresolved, at each size. `find` should
// not grow with the run.
#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/SpectrumLocator.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Calyx;

namespace {

std::vector<std::string> nativeIds(Size count)
{
  std::vector<std::string> ids;
  ids.reserve(count);
  for (Size i = 0; i < count; ++i) {
    ids.push_back("controllerType=0 controllerNumber=1 scan=" + std::to_string(i + 1));
  }
  return ids;
}

SpectrumLocator locatorOf(const std::vector<std::string>& ids)
{
  SpectrumLocator locator;
  for (Size i = 0; i < ids.size(); ++i) locator.add(i, ids[i]);
  return locator;
}

} // namespace

static void BM_LocatorRegister(benchmark::State& state)
{
  const auto ids = nativeIds(static_cast<Size>(state.range(0)));
  for (auto _ : state) {
    SpectrumLocator locator = locatorOf(ids);
    benchmark::DoNotOptimize(locator.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LocatorRegister)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// range(1): 0 the native ID (Sage's scannr), 1 a scan number of an mzTab
// reference, 2 a scan the run lacks.
static void BM_LocatorFind(benchmark::State& state)
{
  const Size count = static_cast<Size>(state.range(0));
  const SpectrumLocator locator = locatorOf(nativeIds(count));
  std::vector<PeptideSpectrumMatch> psms(1000);
  for (Size i = 0; i < psms.size(); ++i) {
    const Size scan = (i * 7919) % count + 1;
    PeptideSpectrumMatch& psm = psms[i];
    switch (state.range(1)) {
    case 0:
      psm.spectrum_ref = "controllerType=0 controllerNumber=1 scan=" + std::to_string(scan);
      break;
    case 1: psm.spectrum_ref = "ms_run[1]:scan=" + std::to_string(scan); break;
    default: psm.spectrum_ref = "ms_run[1]:scan=" + std::to_string(count + scan); break;
    }
  }
  Size found = 0;
  for (auto _ : state) {
    for (const PeptideSpectrumMatch& psm : psms) found += locator.find(psm).has_value() ? 1 : 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(psms.size()));
}
BENCHMARK(BM_LocatorFind)->ArgsProduct({{1000, 100000}, {0, 1, 2}});
BENCHMARK_MAIN();
