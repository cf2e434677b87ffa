#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/String.h>

#include <vector>

namespace Calyx {

/// One isotope of an element: mass number, relative atomic mass and
/// representative natural abundance.
struct Isotope
{
  /// Number of nucleons (A), e.g. 13 for carbon-13.
  unsigned mass_number = 0;
  /// Relative atomic mass in u (the mass of the neutral atom).
  double mass = 0.0;
  /// Fraction of the element's atoms (0 to 1); 0 for an isotope without a
  /// representative natural abundance.
  double abundance = 0.0;
};

/// A chemical element with its isotopes.
///
/// Records come from `ElementDB`, whose table cites its source; an element is
/// a plain value that callers may copy.
///
/// ```cpp
/// Element carbon = ElementDB::getInstance()->getElement("Carbon");
/// double mono = carbon.getMonoWeight();        // 12 (carbon-12)
/// double average = carbon.getAverageWeight();  // 12.0107...
/// ```
class CALYX_EXPORT Element
{
public:
  /// An element from its isotopes. The weights are derived here: the
  /// monoisotopic weight is the mass of the most abundant isotope, the average
  /// weight the abundance-weighted mean of all isotope masses (abundances are
  /// normalised to sum 1). When no isotope has an abundance (an element
  /// without a stable composition), both weights are the mass of the isotope
  /// with mass number `reference_mass_number`. Throws
  /// `Exception::InvalidValue` when neither gives a weight (no abundance and
  /// no isotope with that mass number) or an abundance is negative.
  Element(String name, String symbol, unsigned atomic_number, std::vector<Isotope> isotopes,
          unsigned reference_mass_number = 0);

  /// Full English name, e.g. "Carbon".
  const String& getName() const { return name_; }
  /// Chemical symbol, e.g. "C".
  const String& getSymbol() const { return symbol_; }
  /// Number of protons (Z).
  unsigned getAtomicNumber() const { return atomic_number_; }
  /// Mass in u of the most abundant isotope (of the reference isotope for an
  /// element without natural composition).
  double getMonoWeight() const { return mono_weight_; }
  /// Abundance-weighted mean of the isotope masses in u (for an element
  /// without natural composition: the mass of its reference isotope).
  double getAverageWeight() const { return average_weight_; }
  /// Known isotopes, by increasing mass number.
  const std::vector<Isotope>& getIsotopes() const { return isotopes_; }
  /// Whether some isotope has a natural abundance.
  bool hasNaturalComposition() const;

private:
  String name_;
  String symbol_;
  unsigned atomic_number_ = 0;
  std::vector<Isotope> isotopes_;
  double mono_weight_ = 0.0;
  double average_weight_ = 0.0;
};

} // namespace Calyx
