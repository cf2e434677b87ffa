// Chemistry hot paths: formula parsing, peptide parsing with weights, and a
// full b/y fragment ladder as a spectrum annotation would compute it.
// Building the databases themselves is timed once per process by
// `hyperfine -N element_tutorial range_tutorial` (see the README).
#include <calyx/AASequence.h>
#include <calyx/ElementDB.h>
#include <calyx/EmpiricalFormula.h>
#include <calyx/ResidueDB.h>

#include <benchmark/benchmark.h>

using namespace Calyx;

static void BM_ElementLookupByName(benchmark::State& state)
{
  const ElementDB* db = ElementDB::getInstance();
  const String name("Oganesson"); // the last of the table
  for (auto _ : state) {
    benchmark::DoNotOptimize(db->getElement(name).getAverageWeight());
  }
}
BENCHMARK(BM_ElementLookupByName);

static void BM_FormulaParseAndWeigh(benchmark::State& state)
{
  const String text("C44H67N13O15");
  for (auto _ : state) {
    benchmark::DoNotOptimize(EmpiricalFormula(text).getMonoWeight());
  }
}
BENCHMARK(BM_FormulaParseAndWeigh);

static void BM_PeptideParseAndWeigh(benchmark::State& state)
{
  const String text("RPVKVYPNGAEDESAEAFPLEF");
  for (auto _ : state) {
    benchmark::DoNotOptimize(AASequence(text).getMonoWeight(Residue::Full, 2));
  }
}
BENCHMARK(BM_PeptideParseAndWeigh);

static void BM_FragmentLadder(benchmark::State& state)
{
  const AASequence peptide("RPVKVYPNGAEDESAEAFPLEF");
  for (auto _ : state) {
    double sum = 0.0;
    for (Size i = 1; i < peptide.size(); ++i) {
      sum += peptide.getPrefix(i).getMZ(1, Residue::BIon);
      sum += peptide.getSuffix(i).getMZ(1, Residue::YIon);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FragmentLadder);

BENCHMARK_MAIN();
