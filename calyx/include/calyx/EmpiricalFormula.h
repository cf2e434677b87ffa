#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/String.h>

#include <iosfwd>
#include <utility>
#include <vector>

namespace Calyx {

/// An empirical formula: how many atoms of each element, e.g. C6H14N2O2.
///
/// Counts may be negative, so a formula can also describe a difference
/// ("H-2O-1": the loss of a water). Weights are computed from `ElementDB`.
///
/// ```cpp
/// EmpiricalFormula water("H2O");
/// EmpiricalFormula lysine("C6H14N2O2");
/// EmpiricalFormula residue = lysine - water;        // C6H12N2O
/// double mono = residue.getMonoWeight();            // 128.094963 u
/// std::cout << residue;                              // "C6H12N2O"
/// ```
class CALYX_EXPORT EmpiricalFormula
{
public:
  /// The empty formula (no atoms, weight 0).
  EmpiricalFormula() = default;
  /// Parses element symbols each followed by an optional signed count, e.g.
  /// "C6H14N2O2", "H-2O-1", "C2H5OH" (repeated symbols add up). A symbol is an
  /// upper-case letter and an optional lower-case one, known to `ElementDB`.
  /// The empty text gives the empty formula. Throws `Exception::ParseError`
  /// naming the offending text and its position (counting from 1).
  explicit EmpiricalFormula(const String& formula);

  /// Atoms of the element with this symbol (0 when absent). Throws
  /// `Exception::ElementNotFound` for an unknown symbol.
  long getCount(const String& symbol) const;
  /// Whether the formula has no atoms.
  bool isEmpty() const { return counts_.empty(); }
  /// Sum of the counts times each element's monoisotopic weight, in u.
  double getMonoWeight() const;
  /// Sum of the counts times each element's average weight, in u.
  double getAverageWeight() const;
  /// Text in Hill order: C, then H, then the other symbols alphabetically;
  /// without carbon all symbols alphabetically. A count of 1 is omitted,
  /// negative counts keep their sign ("H-2O-1"); the empty formula gives "".
  String toString() const;

  EmpiricalFormula& operator+=(const EmpiricalFormula& other);
  EmpiricalFormula& operator-=(const EmpiricalFormula& other);
  /// Multiplies every count by `factor`.
  EmpiricalFormula& operator*=(long factor);
  EmpiricalFormula operator+(const EmpiricalFormula& other) const;
  EmpiricalFormula operator-(const EmpiricalFormula& other) const;
  EmpiricalFormula operator*(long factor) const;
  bool operator==(const EmpiricalFormula& other) const { return counts_ == other.counts_; }
  bool operator!=(const EmpiricalFormula& other) const { return !(*this == other); }

private:
  /// Adds `count` atoms of the element with this atomic number.
  void add_(unsigned atomic_number, long count);

  /// (atomic number, count) by increasing atomic number; no zero counts.
  std::vector<std::pair<unsigned, long>> counts_;
};

/// Writes `formula.toString()`.
CALYX_EXPORT std::ostream& operator<<(std::ostream& os, const EmpiricalFormula& formula);

} // namespace Calyx
