/*
 * Loads the modification tables into records and finds them by number or title. The constructor
 * copies the rows in table order and builds a second index sorted by title, so both kinds of
 * lookup are binary searches. When a required name is not found, an edit distance over the titles
 * picks close ones for the error text.
 */
#include <calyx/ModificationDB.h>

#include <calyx/Exception.h>

#include "ModificationTable.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <string_view>
#include <utility>

namespace Calyx {

ModificationDB* ModificationDB::db_ = nullptr;

namespace {

// Folds ASCII letters only and ignores the locale; other bytes pass through unchanged.
char lower(char c)
{
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Edit distance between `a` and `b` ignoring case (insertions, deletions,
/// substitutions), stopping early once every path exceeds `limit`.
std::size_t distance(std::string_view a, std::string_view b, std::size_t limit)
{
  const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  // The lengths alone force at least this many insertions or deletions, so the table need not be
  // filled.
  if (gap > limit) return limit + 1;
  // One row of the edit table is enough: row[j] holds the distance between the first i letters of
  // a and the first j of b, starting with i = 0.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t best = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before row[j] is overwritten, because the next column needs it as its diagonal.
      const std::size_t above = row[j];
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
      best = std::min(best, row[j]);
    }
    // The smallest value of a row never falls in later rows, so the result can no longer come
    // within the limit.
    if (best > limit) return limit + 1;
  }
  return row[b.size()];
}

/// Whether `text` starts with `prefix`, ignoring case.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

/// An unknown title, with the titles near it appended to the one-line text.
class UnknownModification : public Exception::ElementNotFound
{
public:
  UnknownModification(const char* file, int line, const char* function, const std::string& name,
                      const std::vector<String>& near)
    : ElementNotFound(file, line, function, "Unimod modification", name)
  {
    std::string text = getName() + ": " + getMessage();
    if (!near.empty()) {
      text += "; did you mean ";
      for (std::size_t i = 0; i < near.size(); ++i) {
        // Three titles read as 'A', 'B' or 'C'; two are joined by "or" alone.
        if (i > 0) text += i + 1 == near.size() ? " or " : ", ";
        text += "'" + near[i] + "'";
      }
      text += "?";
    }
    setWhat_(std::move(text));
  }
};

} // namespace

ModificationDB::ModificationDB()
{
  using namespace Internal;
  modifications_.reserve(MODIFICATION_COUNT);
  for (std::size_t m = 0; m < MODIFICATION_COUNT; ++m) {
    const ModificationRow& row = MODIFICATIONS[m];
    std::vector<Modification::Atom> atoms;
    // A row names its atoms as a start and a count within one shared array; the sites below work
    // the same way.
    for (std::size_t a = row.first_atom; a < row.first_atom + row.atom_count; ++a) {
      const ModificationAtomRow& atom = MODIFICATION_ATOMS[a];
      atoms.push_back({atom.atomic_number, atom.mass_number, atom.count});
    }
    std::vector<Modification::Specificity> sites;
    for (std::size_t s = row.first_site; s < row.first_site + row.site_count; ++s) {
      const ModificationSiteRow& site = MODIFICATION_SITES[s];
      sites.push_back({site.site, site.position, site.classification, site.hidden});
    }
    modifications_.emplace_back(row.title, row.full_name, row.accession, std::move(atoms),
                                std::move(sites));
  }
  by_title_.resize(modifications_.size());
  std::iota(by_title_.begin(), by_title_.end(), std::size_t{0});
  // Sorts positions and not the records, which must keep their table order for the search by
  // record id.
  std::sort(by_title_.begin(), by_title_.end(), [this](std::size_t a, std::size_t b) {
    return modifications_[a].getTitle() < modifications_[b].getTitle();
  });
}

const Modification* ModificationDB::findByRecordId(unsigned record_id) const
{
  // Relies on the records being in ascending order of id. The constructor keeps the table's order
  // and does not sort, so the table has to be in that order.
  const auto it =
      std::lower_bound(modifications_.begin(), modifications_.end(), record_id,
                       [](const Modification& m, unsigned id) { return m.getRecordId() < id; });
  return it != modifications_.end() && it->getRecordId() == record_id ? &*it : nullptr;
}

const Modification* ModificationDB::findModification(const String& name) const
{
  std::string_view text(name);
  bool accession = false;
  if (startsWithNoCase(text, "UNIMOD:")) {
    text.remove_prefix(7);
    accession = true;
  } else if (startsWithNoCase(text, "U:")) {
    text.remove_prefix(2);
    accession = true;
  }
  // Only a digit after the prefix makes it a number: "UNIMOD:35" looks up id 35, while "U:" before
  // a title falls through to the title search.
  if (accession && !text.empty() && text.front() >= '0' && text.front() <= '9') {
    unsigned id = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Trailing characters or a number too large for unsigned count as not found, not as a title.
    if (error != std::errc() || stop != text.data() + text.size()) return nullptr;
    return findByRecordId(id);
  }
  // The prefix is matched without case, but the title must match exactly. The comparison must
  // order titles as the constructor's sort does.
  const auto it = std::lower_bound(
      by_title_.begin(), by_title_.end(), text, [this](std::size_t index, std::string_view key) {
        return std::string_view(modifications_[index].getTitle()) < key;
      });
  if (it != by_title_.end() && modifications_[*it].getTitle() == text) {
    return &modifications_[*it];
  }
  return nullptr;
}

// Near titles are searched only on failure, as that compares the name with the whole list.
const Modification& ModificationDB::getModification(const String& name) const
{
  const Modification* found = findModification(name);
  if (found != nullptr) return *found;
  throw UnknownModification(CALYX_HERE, name, getNearTitles(name));
}

std::vector<String> ModificationDB::getNearTitles(const String& name, std::size_t count) const
{
  // Up to a third of the letters may differ, at least one and at most three.
  const std::size_t limit = std::clamp<std::size_t>(name.size() / 3, 1, 3);
  std::vector<std::pair<std::size_t, std::size_t>> scored; // (distance, index)
  for (std::size_t index : by_title_) {
    const std::size_t d = distance(name, modifications_[index].getTitle(), limit);
    if (d <= limit) scored.emplace_back(d, index);
  }
  // Stability keeps titles of equal distance in alphabetical order, since they were collected
  // through by_title_.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<String> titles;
  for (std::size_t i = 0; i < scored.size() && i < count; ++i) {
    titles.push_back(modifications_[scored[i].second].getTitle());
  }
  return titles;
}

} // namespace Calyx
