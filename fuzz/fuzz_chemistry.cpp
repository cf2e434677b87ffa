// Fuzz entry point for the chemistry parsers. The first byte chooses the
// parser (even: empirical formula, odd: peptide sequence), the rest is the
// text. Any text either parses or throws ParseError (a formula whose counts
// overflow may throw InvalidValue); what parses writes back to text that
// reads back to the same value, and its weights are finite.
#include <calyx/AASequence.h>
#include <calyx/EmpiricalFormula.h>
#include <calyx/Exception.h>
#include <calyx/String.h>

#include <cmath>
#include <cstdint>

using namespace Calyx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0) return 0;
  const String text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    try {
      const EmpiricalFormula formula(text);
      if (EmpiricalFormula(formula.toString()) != formula) __builtin_trap();
      if (!std::isfinite(formula.getMonoWeight()) || !std::isfinite(formula.getAverageWeight())) {
        __builtin_trap();
      }
    } catch (const Exception::ParseError&) {
    } catch (const Exception::InvalidValue&) {}
  } else {
    try {
      const AASequence sequence(text);
      if (sequence.toString() != text || sequence.size() != text.size()) __builtin_trap();
      const double b = sequence.getMonoWeight(Residue::BIon, 1);
      const double y = sequence.getMonoWeight(Residue::YIon, 1);
      if (!std::isfinite(b) || !(y > b)) __builtin_trap();
    } catch (const Exception::ParseError&) {}
  }
  return 0;
}
