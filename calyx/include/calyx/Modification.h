#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/EmpiricalFormula.h>
#include <calyx/String.h>

#include <vector>

namespace Calyx {

/// A protein modification from Unimod: its names, accession, the atoms that
/// it adds or removes and the sites where it occurs.
///
/// Records come from `ModificationDB`, compiled from a Unimod snapshot. The
/// mass deltas are computed here from `ElementDB` (natural elements at their
/// monoisotopic or average weight, isotope labels such as 13C at the mass of
/// that isotope), not taken from Unimod's listed values.
///
/// ```cpp
/// const Modification& ox = ModificationDB::getInstance()->getModification("Oxidation");
/// ox.getAccession();          // "UNIMOD:35"
/// ox.getComposition();        // "O"
/// ox.getMonoDelta();          // 15.994915 u
/// ```
class CALYX_EXPORT Modification
{
public:
  /// Where on a peptide or protein a specificity applies.
  enum Position : int { Anywhere, AnyNTerm, AnyCTerm, ProteinNTerm, ProteinCTerm };

  /// One atom kind of the delta: `mass_number` 0 is the natural element,
  /// otherwise the isotope with that mass number (e.g. 13 for 13C).
  struct Atom
  {
    unsigned atomic_number = 0;
    unsigned mass_number = 0;
    long count = 0;
  };

  /// A site where the modification occurs: a one-letter residue code, or
  /// "N-term" / "C-term" for the terminus itself.
  struct Specificity
  {
    String site;
    Position position = Anywhere;
    /// Unimod's classification, e.g. "Post-translational", "Isotopic label".
    String classification;
    /// Unimod hides rare or doubtful specificities from its default lists.
    bool hidden = false;
  };

  /// A record from its Unimod fields; the deltas are computed from `atoms`.
  /// Throws `Exception::ElementNotFound` for an atom that `ElementDB` lacks.
  Modification(String title, String full_name, unsigned record_id, std::vector<Atom> atoms,
               std::vector<Specificity> specificities);

  /// Unimod's title, the name used in peptidoforms, e.g. "Phospho".
  const String& getTitle() const { return title_; }
  /// Unimod's full name, e.g. "Phosphorylation".
  const String& getFullName() const { return full_name_; }
  /// Unimod's record id, e.g. 21.
  unsigned getRecordId() const { return record_id_; }
  /// The accession as a peptidoform writes it, e.g. "UNIMOD:21".
  String getAccession() const;
  const std::vector<Atom>& getAtoms() const { return atoms_; }
  /// The delta in Unimod's notation, e.g. "H O(3) P" or "H(-2) 2H(2)".
  String getComposition() const;
  /// Whether some atom of the delta is a specific isotope (e.g. 13C).
  bool hasIsotopeLabel() const;
  /// The delta as a formula of natural elements. Throws
  /// `Exception::InvalidValue` when `hasIsotopeLabel()`.
  EmpiricalFormula getFormula() const;
  /// Monoisotopic mass delta in u (may be negative).
  double getMonoDelta() const { return mono_delta_; }
  /// Average mass delta in u (may be negative).
  double getAverageDelta() const { return average_delta_; }
  const std::vector<Specificity>& getSpecificities() const { return specificities_; }
  /// Whether some specificity, hidden or not, names this residue's one-letter
  /// code (or "N-term"/"C-term").
  bool hasSite(const String& site) const;

private:
  String title_;
  String full_name_;
  unsigned record_id_ = 0;
  std::vector<Atom> atoms_;
  std::vector<Specificity> specificities_;
  double mono_delta_ = 0.0;
  double average_delta_ = 0.0;
};

/// A modification as a peptidoform carries it: a Unimod record (written by
/// title or by accession) or a bare monoisotopic mass delta such as
/// `+79.966331`. A plain value; records live as long as the process.
class CALYX_EXPORT ModificationRef
{
public:
  /// How the modification was written in the peptidoform.
  enum Notation : int { ByTitle, ByAccession, ByMass };

  /// A Unimod record, printed by title or by accession (not `ByMass`).
  ModificationRef(const Modification& record, Notation notation = ByTitle);
  /// A bare mass delta in u (finite).
  explicit ModificationRef(double mono_delta);

  /// The Unimod record, or nullptr for a bare mass delta.
  const Modification* getRecord() const { return record_; }
  Notation getNotation() const { return notation_; }
  /// Monoisotopic delta in u.
  double getMonoDelta() const;
  /// Average delta in u; a bare mass delta counts as its own average.
  double getAverageDelta() const;
  /// The text inside the brackets: "Oxidation", "UNIMOD:35" or "+15.994915"
  /// (a mass with its sign, shortest text that reads back to the same value).
  String toString() const;

  bool operator==(const ModificationRef& other) const;
  bool operator!=(const ModificationRef& other) const { return !(*this == other); }

private:
  const Modification* record_ = nullptr;
  Notation notation_ = ByMass;
  double mass_ = 0.0;
};

} // namespace Calyx
