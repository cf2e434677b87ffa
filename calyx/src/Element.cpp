/*
 * Builds an element from its isotopes and derives both of its weights once, in the constructor.
 * Isotopes with an abundance decide the weights; only when none has one does the reference isotope
 * supply both. A constructed element thus has its weights set, or the constructor has thrown
 * InvalidValue.
 */
#include <calyx/Element.h>

#include <calyx/Exception.h>

#include <algorithm>
#include <utility>

namespace Calyx {

Element::Element(String name, String symbol, unsigned atomic_number, std::vector<Isotope> isotopes,
                 unsigned reference_mass_number)
  : name_(std::move(name))
  , symbol_(std::move(symbol))
  , atomic_number_(atomic_number)
  , isotopes_(std::move(isotopes))
{
  std::sort(isotopes_.begin(), isotopes_.end(),
            [](const Isotope& a, const Isotope& b) { return a.mass_number < b.mass_number; });

  double total = 0.0;
  double weighted = 0.0;
  const Isotope* most_abundant = nullptr;
  for (const Isotope& isotope : isotopes_) {
    // Written as a negation so that NaN is refused too, since every comparison with NaN is false.
    if (!(isotope.abundance >= 0.0)) {
      throw Exception::InvalidValue(CALYX_HERE, "element " + symbol_ + ": isotope " +
                                                    std::to_string(isotope.mass_number) +
                                                    " has a negative abundance");
    }
    if (isotope.abundance > 0.0) {
      total += isotope.abundance;
      weighted += isotope.abundance * isotope.mass;
      // The strict comparison keeps the earlier isotope on a tie, which after the sort is the one
      // with the lower mass number.
      if (most_abundant == nullptr || isotope.abundance > most_abundant->abundance) {
        most_abundant = &isotope;
      }
    }
  }

  if (most_abundant != nullptr) {
    mono_weight_ = most_abundant->mass;
    // Dividing by the total lets abundances be fractions or percentages. Masses 10 and 11 with
    // abundances 20 and 80 give 1080 / 100 = 10.8, and a mono weight of 11.
    average_weight_ = weighted / total;
    return;
  }
  const auto reference =
      std::find_if(isotopes_.begin(), isotopes_.end(), [&](const Isotope& isotope) {
        return isotope.mass_number == reference_mass_number;
      });
  if (reference == isotopes_.end()) {
    throw Exception::InvalidValue(CALYX_HERE, "element " + symbol_ +
                                                  ": no isotope has an abundance and there is "
                                                  "no reference isotope " +
                                                  std::to_string(reference_mass_number));
  }
  mono_weight_ = reference->mass;
  average_weight_ = reference->mass;
}

bool Element::hasNaturalComposition() const
{
  return std::any_of(isotopes_.begin(), isotopes_.end(),
                     [](const Isotope& isotope) { return isotope.abundance > 0.0; });
}

} // namespace Calyx
