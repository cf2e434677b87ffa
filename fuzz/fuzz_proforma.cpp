// Fuzz entry point for the ProForma peptidoform reader. Any text either
// reads or throws ParseError; what reads writes back to text that reads to
// an equal peptidoform with the same charge, and its fragment ions (up to
// charge 3) come out in the promised number.
#include <calyx/AASequence.h>
#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>
#include <calyx/String.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace Calyx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const String text(reinterpret_cast<const char*>(data), size);
  int charge = 0;
  AASequence peptide;
  try {
    peptide = AASequence::fromProForma(text, charge);
  } catch (const Exception::ParseError&) {
    return 0;
  }
  const String written = peptide.toProForma(charge);
  int charge_again = 0;
  const AASequence again = AASequence::fromProForma(written, charge_again);
  if (again != peptide || charge_again != charge || again.toProForma(charge) != written) {
    __builtin_trap();
  }
  if (peptide.size() <= 64) {
    FragmentIonOptions options;
    options.max_charge = charge > 3 || charge < -3 ? 3 : std::max(1, charge < 0 ? -charge : charge);
    options.neutral_losses = true;
    const auto ions = generateFragmentIons(peptide, options);
    std::size_t plain = 0;
    for (const FragmentIon& ion : ions) plain += ion.loss == NeutralLoss::None ? 1 : 0;
    if (plain != 6 * (peptide.size() - 1) * static_cast<std::size_t>(options.max_charge)) {
      __builtin_trap();
    }
  }
  return 0;
}
