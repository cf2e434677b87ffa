#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/Modification.h>
#include <calyx/String.h>

#include <vector>

namespace Calyx {

/// The Unimod modifications compiled into libCalyx (a 2018 snapshot of
/// unimod.org, 1,476 records; see tools/generate_unimod_data.py).
///
/// One database per process, reached through `getInstance()`; built on first
/// use and never destroyed, so references to its records stay valid.
///
/// ```cpp
/// const ModificationDB* db = ModificationDB::getInstance();
/// const Modification& p = db->getModification("Phospho");
/// const Modification& same = db->getModification("UNIMOD:21");   // or "U:21"
/// ```
class CALYX_EXPORT ModificationDB
{
public:
  /// The process's database, built on the first call.
  static ModificationDB* getInstance()
  {
    if (db_ == nullptr) {
      db_ = new ModificationDB;
    }
    return db_;
  }

  ModificationDB(const ModificationDB&) = delete;
  ModificationDB& operator=(const ModificationDB&) = delete;

  /// The modification with this title, matched exactly as Unimod writes it
  /// ("Oxidation", "Carbamidomethyl"), or with this accession ("UNIMOD:35",
  /// "U:35"). Throws `Exception::ElementNotFound` when there is none; its
  /// `what()` ends with up to five titles close to the name ("...; did you
  /// mean 'Oxidation'?"): the same letters in another case, or a few apart.
  const Modification& getModification(const String& name) const;
  /// The record with this title or accession, or nullptr.
  const Modification* findModification(const String& name) const;
  /// The record with this Unimod record id (35 for UNIMOD:35), or nullptr.
  const Modification* findByRecordId(unsigned record_id) const;
  /// Titles close to `name`, nearest first, at most `count`.
  std::vector<String> getNearTitles(const String& name, std::size_t count = 5) const;
  /// All records, by increasing record id.
  const std::vector<Modification>& getModifications() const { return modifications_; }

private:
  ModificationDB();

  std::vector<Modification> modifications_;
  /// Indices into `modifications_` sorted by title.
  std::vector<std::size_t> by_title_;
  static ModificationDB* db_;
};

} // namespace Calyx
