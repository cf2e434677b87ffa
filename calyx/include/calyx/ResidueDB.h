#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/Residue.h>
#include <calyx/String.h>

#include <array>
#include <vector>

namespace Calyx {

/// The amino acids that a peptide sequence may contain: the 20 standard ones,
/// selenocysteine (U) and pyrrolysine (O).
///
/// One database per process, reached through `getInstance()`; it is built on
/// first use and never destroyed, so references and pointers to its records
/// stay valid for the life of the process.
///
/// ```cpp
/// const ResidueDB* db = ResidueDB::getInstance();
/// const Residue& k = db->getResidue("Lys");        // or "Lysine", or "K"
/// for (const Residue& r : db->getResidues()) { ... }
/// ```
class CALYX_EXPORT ResidueDB
{
public:
  /// The process's database, built on the first call.
  static ResidueDB* getInstance()
  {
    if (db_ == nullptr) {
      db_ = new ResidueDB;
    }
    return db_;
  }

  ResidueDB(const ResidueDB&) = delete;
  ResidueDB& operator=(const ResidueDB&) = delete;

  /// The residue with this full name ("Lysine"), three-letter code ("Lys") or
  /// one-letter code ("K"), matched exactly. Throws
  /// `Exception::ElementNotFound` naming `name` when there is none.
  const Residue& getResidue(const String& name) const;
  /// The residue with this one-letter code, or nullptr.
  const Residue* findByOneLetterCode(char code) const;
  /// Whether `name` is a name or a code of a residue.
  bool hasResidue(const String& name) const;
  /// All residues, ordered by one-letter code.
  const std::vector<Residue>& getResidues() const { return residues_; }
  /// Residues whose monoisotopic weight in the form `type` is within
  /// `tolerance` u of `mass`, nearest first (e.g. the residue that a mass
  /// difference between neighbouring b or y ions stands for; I and L both
  /// match 113.084).
  std::vector<const Residue*> findByMonoWeight(double mass, double tolerance,
                                               Residue::ResidueType type = Residue::Internal) const;

private:
  ResidueDB();

  std::vector<Residue> residues_;
  /// The residue of each one-letter code (ASCII), null where none: the
  /// look-up every peptide parse makes for each residue.
  std::array<const Residue*, 128> by_code_{};
  static ResidueDB* db_;
};

} // namespace Calyx
