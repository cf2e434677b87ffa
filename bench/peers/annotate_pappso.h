#pragma once
// pappsomspp's peptide-spectrum match as a peer of fragment annotation in
// bench/bench_fragments.cpp. Plain C++ only: no pappso or Qt type shows here,
// so the benchmark compiles without their headers.
#include <cstddef>
#include <memory>
#include <vector>

namespace Peers {

/// pappsomspp's peptide-spectrum match of the b and y ions of one peptidoform
/// at charges 1 to max_charge, within `ppm`.
///
/// The peptidoform is fixed:
/// [Acetyl]-AEQM[Oxidation]KPT[Phospho]DLSGRNVEC[Carbamidomethyl]TYWHAGIPSFDERK
/// (30 residues), built with the PSI-MOD terms MOD:00408 (N-acetyl on the first
/// residue), MOD:00719 (methionine sulfoxide), MOD:00696 (phosphorylated
/// residue) and MOD:00397 (carbamidomethyl).
///
/// How pappso matches (observed on libpappsomspp 0.9.6): every ion is tried at
/// every charge from 1 to the precursor charge it is given, here max_charge;
/// of the peaks within tolerance of an ion it keeps the most intense; a peak
/// matched to one ion is taken out, so no peak is counted for two ions.
class PappsoAnnotator
{
public:
  /// Throws std::invalid_argument for max_charge below 1 or ppm not above 0.
  PappsoAnnotator(int max_charge, double ppm);
  ~PappsoAnnotator();

  /// The peaks to match (m/z ascending); copied into pappso's spectrum once, outside any timing.
  /// Throws std::invalid_argument when the two arrays differ in length.
  void setPeaks(const std::vector<double>& mz, const std::vector<double>& intensity);
  /// One peptide-spectrum match of the peptidoform on the peaks set (this is what is timed):
  /// builds pappso's match object (which computes the fragment ions and matches them) and
  /// returns the number of matched ions.
  std::size_t annotate();
  /// The theoretical m/z in Th of every b and y ion pappso computes for the peptidoform
  /// (for checking that both libraries compute the same ions): b then y, each by length
  /// (1 to 30), then charge (1 to max_charge).
  std::vector<double> ionMZs() const;

private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

} // namespace Peers
