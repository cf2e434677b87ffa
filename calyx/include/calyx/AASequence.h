#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/EmpiricalFormula.h>
#include <calyx/Residue.h>
#include <calyx/String.h>
#include <calyx/Types.h>

#include <iosfwd>
#include <vector>

namespace Calyx {

/// A peptide: a chain of residues from `ResidueDB`, N-terminus first.
///
/// Weights take the form of the chain (`Residue::ResidueType`; `Full` is the
/// neutral peptide with its N-terminal H and C-terminal OH) and a charge: the
/// number of protons added (`Constants::PROTON_MASS_U` each; negative for
/// protons removed).
///
/// ```cpp
/// AASequence peptide("DFPIANGER");
/// peptide.getAverageWeight();                            // 1018.08 u
/// peptide.getMonoWeight(Residue::Full, 2);               // [M+2H]2+
/// AASequence b3 = peptide.getPrefix(3);                  // DFP
/// double mz = b3.getMZ(1, Residue::BIon);                // b3+ m/z in Th
/// double y2 = peptide.getSuffix(2).getMZ(1, Residue::YIon);
/// std::cout << peptide;                                  // "DFPIANGER"
/// ```
class CALYX_EXPORT AASequence
{
public:
  /// The empty sequence.
  AASequence() = default;
  /// A sequence from one-letter codes, e.g. "DFPIANGER". Every character must
  /// be a one-letter code of `ResidueDB` (upper case, no blanks); otherwise
  /// throws `Exception::ParseError` naming the character and its position
  /// (counting from 1). The empty text gives the empty sequence.
  explicit AASequence(const char* sequence);
  explicit AASequence(const String& sequence);

  /// Number of residues.
  Size size() const { return residues_.size(); }
  bool empty() const { return residues_.empty(); }
  /// The residue at `index` (0 = N-terminal); unchecked.
  const Residue& operator[](Size index) const { return *residues_[index]; }
  /// The residue at `index`; throws `Exception::IndexOverflow` past the end.
  const Residue& getResidue(Size index) const;

  /// The first `length` residues as a new sequence (this one is unchanged).
  /// Throws `Exception::IndexOverflow` when `length` exceeds `size()`.
  AASequence getPrefix(Size length) const;
  /// The last `length` residues as a new sequence (this one is unchanged).
  /// Throws `Exception::IndexOverflow` when `length` exceeds `size()`.
  AASequence getSuffix(Size length) const;

  /// The one-letter codes, e.g. "DFPIANGER".
  String toString() const;
  /// Formula of the neutral chain in the given form (no added protons).
  EmpiricalFormula getFormula(Residue::ResidueType type = Residue::Full) const;
  /// Monoisotopic weight in u of the chain in form `type` carrying `charge`
  /// added protons.
  double getMonoWeight(Residue::ResidueType type = Residue::Full, int charge = 0) const;
  /// Average weight in u of the chain in form `type` carrying `charge` added
  /// protons.
  double getAverageWeight(Residue::ResidueType type = Residue::Full, int charge = 0) const;
  /// Monoisotopic m/z in Th: `getMonoWeight(type, charge) / |charge|`. Throws
  /// `Exception::InvalidValue` for charge 0.
  double getMZ(int charge, Residue::ResidueType type = Residue::Full) const;

  /// Concatenation: this chain followed by `other`.
  AASequence operator+(const AASequence& other) const;
  bool operator==(const AASequence& other) const { return residues_ == other.residues_; }
  bool operator!=(const AASequence& other) const { return !(*this == other); }

private:
  /// Records of `ResidueDB`, which lives as long as the process.
  std::vector<const Residue*> residues_;
};

/// Writes the one-letter codes of `sequence`.
CALYX_EXPORT std::ostream& operator<<(std::ostream& os, const AASequence& sequence);

} // namespace Calyx
