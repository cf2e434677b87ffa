#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/EmpiricalFormula.h>
#include <calyx/Modification.h>
#include <calyx/Residue.h>
#include <calyx/String.h>
#include <calyx/Types.h>

#include <iosfwd>
#include <optional>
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
///
/// A sequence may carry modifications (peptidoforms): one per residue, one
/// on each terminus, and fixed modifications that apply to every residue of
/// a kind. They are read and written in the ProForma 2.0 notation of the
/// HUPO Proteomics Standards Initiative:
///
/// ```cpp
/// int charge = 0;
/// AASequence p =
/// AASequence::fromProForma("<[Carbamidomethyl]@C>[Acetyl]-PEM[Oxidation]CT[+79.966331]IDE/2",
/// charge); p.getMonoWeight();          // with every modification's delta p.toProForma(charge); //
/// the same text back
/// ```
///
/// Weights add each modification's delta (`Modification::getMonoDelta()`)
/// to the chain; a fixed modification counts once on every residue it names,
/// in addition to an explicit one there.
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

  /// A peptidoform in ProForma 2.0 notation. Supported: residues (one-letter
  /// codes of `ResidueDB`, either case), a modification in brackets after a
  /// residue (`PEM[Oxidation]TIDE`), on the N-terminus (`[Acetyl]-PEPTIDE`)
  /// and on the C-terminus (`PEPTIDE-[Amidated]`), fixed modifications
  /// before the sequence (`<[Carbamidomethyl]@C>` or `@C,M`) and a charge
  /// suffix (`/2`, which only the overload with `charge` accepts). A
  /// modification is a Unimod title as Unimod writes it (`Oxidation`,
  /// `U:Oxidation`), a Unimod accession (`UNIMOD:35`, `U:35`) or a signed
  /// monoisotopic mass delta in u (`+79.966331`, `-17.026549`). Anything else
  /// (ambiguous positions, labile or cross-linked modifications, other
  /// vocabularies, isotope labels `<13C>`, two modifications on one residue,
  /// chimeric `+` peptidoforms) throws `Exception::ParseError` saying what was
  /// expected and where (character position counting from 1).
  static AASequence fromProForma(const String& text);
  /// As above; `charge` receives the charge suffix (`/2` gives 2, `/-1`
  /// gives -1), or 0 when there is none.
  static AASequence fromProForma(const String& text, int& charge);
  /// ProForma text: fixed modifications, N-terminal modification, residues
  /// with their modifications, C-terminal modification, and `/charge` unless
  /// `charge` is 0. Reads back with `fromProForma` to an equal sequence; an
  /// unmodified sequence gives `toString()`.
  String toProForma(int charge = 0) const;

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

  /// The one-letter codes, e.g. "DFPIANGER" (without modifications).
  String toString() const;

  /// Whether any residue, terminus or fixed modification is set.
  bool isModified() const;
  /// The modification written on the residue at `index`, or nullptr (fixed
  /// modifications are not included). Throws `Exception::IndexOverflow`.
  const ModificationRef* getModification(Size index) const;
  /// Puts `modification` on the residue at `index` (replacing one there).
  /// Throws `Exception::IndexOverflow`.
  void setModification(Size index, const ModificationRef& modification);
  const ModificationRef* getNTerminalModification() const;
  const ModificationRef* getCTerminalModification() const;
  void setNTerminalModification(const ModificationRef& modification);
  void setCTerminalModification(const ModificationRef& modification);
  /// A fixed modification on every residue whose one-letter code is in
  /// `residues` (e.g. "C" or "CM").
  struct FixedModification
  {
    ModificationRef modification;
    String residues;
    bool operator==(const FixedModification& other) const = default;
  };
  /// Adds a fixed modification. Throws `Exception::InvalidValue` when
  /// `residues` is empty or holds a character that is no one-letter code.
  void addFixedModification(const ModificationRef& modification, const String& residues);
  const std::vector<FixedModification>& getFixedModifications() const { return fixed_; }
  /// Monoisotopic delta in u of every modification on the residue at `index`
  /// (its own and the fixed ones); unchecked index.
  double getResidueModificationDelta(Size index) const;
  /// Monoisotopic delta in u of the N-terminal (C-terminal) modification, or 0.
  double getNTerminalDelta() const;
  double getCTerminalDelta() const;
  /// Formula of the neutral chain in the given form (no added protons), with
  /// the formulas of its modifications. Throws `Exception::InvalidValue` for
  /// a modification without one (a bare mass delta, an isotope label).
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
  bool operator==(const AASequence& other) const;
  bool operator!=(const AASequence& other) const { return !(*this == other); }

private:
  EmpiricalFormula unmodifiedFormula_(Residue::ResidueType type) const;
  /// Calls `f` with every modification, a fixed one once per residue it hits.
  template <typename F>
  void forEachModification_(F&& f) const
  {
    for (const auto& m : modifications_) {
      if (m) f(*m);
    }
    if (n_terminal_) f(*n_terminal_);
    if (c_terminal_) f(*c_terminal_);
    for (const FixedModification& fixed : fixed_) {
      for (const Residue* residue : residues_) {
        if (fixed.residues.find(residue->getOneLetterCode()[0]) != String::npos)
          f(fixed.modification);
      }
    }
  }

  /// Records of `ResidueDB`, which lives as long as the process.
  std::vector<const Residue*> residues_;
  /// Per residue, empty while no residue carries a modification.
  std::vector<std::optional<ModificationRef>> modifications_;
  std::optional<ModificationRef> n_terminal_;
  std::optional<ModificationRef> c_terminal_;
  std::vector<FixedModification> fixed_;
};

/// Writes `sequence.toProForma()` (the one-letter codes when unmodified).
CALYX_EXPORT std::ostream& operator<<(std::ostream& os, const AASequence& sequence);

} // namespace Calyx
