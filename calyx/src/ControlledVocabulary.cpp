/*
 * Answers lookups and ancestry questions about the PSI-MS terms straight from constant tables,
 * without building an index at run time. A Term holds just its index into PSI_MS_TERMS, and each
 * getter reads that row again, taking text from PSI_MS_TEXT and related terms from PSI_MS_LINKS.
 * Searches by accession or name are binary, so both the term table and PSI_MS_BY_NAME must stay
 * sorted in string_view order. Inside the file PSI_MS_TERM_COUNT stands for "not found"; the
 * public finders turn it into an empty optional.
 */
#include <calyx/ControlledVocabulary.h>

#include "ControlledVocabularyTable.h"

#include <algorithm>

namespace Calyx {

namespace {

using Internal::PSI_MS_BY_NAME;
using Internal::PSI_MS_LINKS;
using Internal::PSI_MS_TERM_COUNT;
using Internal::PSI_MS_TERMS;
using Internal::PSI_MS_TEXT;

// Does no range check: callers must pass an index below PSI_MS_TERM_COUNT, so the not-found result
// of indexOf has to be caught first.
const Internal::ControlledVocabularyRow& row(std::size_t index)
{
  return PSI_MS_TERMS[index];
}

// The view points into the constant text table, so it owns nothing and outlives the Term it was
// asked from. A row's `text` is an offset within its chunk, not within the whole text.
std::string_view accessionOf(const Internal::ControlledVocabularyRow& r)
{
  return {PSI_MS_TEXT[r.text_chunk] + r.text, r.accession_size};
}

std::string_view accessionOf(std::size_t index)
{
  return accessionOf(row(index));
}

/// The name follows the accession and its null character.
std::string_view nameOf(std::size_t index)
{
  const auto& r = row(index);
  return {PSI_MS_TEXT[r.text_chunk] + r.text + r.accession_size + 1, r.name_size};
}

/// The index of the term with this accession, or PSI_MS_TERM_COUNT.
std::size_t indexOf(std::string_view accession)
{
  const auto* first = PSI_MS_TERMS;
  const auto* last = PSI_MS_TERMS + PSI_MS_TERM_COUNT;
  const auto* found =
      std::lower_bound(first, last, accession,
                       [](const Internal::ControlledVocabularyRow& r, std::string_view wanted) {
                         return accessionOf(r) < wanted;
                       });
  const auto index = static_cast<std::size_t>(found - first);
  // For an accession sorting after the last term the search returns the end, which has no row; the
  // range test must therefore come before the comparison.
  return index < PSI_MS_TERM_COUNT && accessionOf(index) == accession ? index : PSI_MS_TERM_COUNT;
}

/// Whether term `index` is `ancestor` or one of its `is_a` descendants. The
/// generator refuses cycles, so the walk ends.
bool descends(std::size_t index, std::size_t ancestor)
{
  // A term counts as its own descendant. Otherwise the walk goes depth first through `is_a`
  // parents only; part-of links and units play no role.
  if (index == ancestor) return true;
  const auto& r = row(index);
  for (std::size_t i = 0; i < r.parent_count; ++i) {
    if (descends(PSI_MS_LINKS[r.first_link + i], ancestor)) return true;
  }
  return false;
}

} // namespace

std::string_view ControlledVocabulary::Term::getAccession() const
{
  return accessionOf(index_);
}

std::string_view ControlledVocabulary::Term::getName() const
{
  return nameOf(index_);
}

bool ControlledVocabulary::Term::isObsolete() const
{
  return row(index_).obsolete;
}

std::vector<ControlledVocabulary::ValueType> ControlledVocabulary::Term::getValueTypes() const
{
  const auto& r = row(index_);
  const auto* first = Internal::PSI_MS_VALUE_TYPES + r.first_value_type;
  return {first, first + r.value_type_count};
}

std::vector<ControlledVocabulary::Term> ControlledVocabulary::Term::getUnits() const
{
  const auto& r = row(index_);
  std::vector<Term> units;
  for (std::size_t i = 0; i < r.unit_count; ++i) {
    // A row's links lie in one run: parents, then units, then part-of targets. With first_link 40
    // and two parents, the units start at 42.
    units.push_back(Term(PSI_MS_LINKS[r.first_link + r.parent_count + i]));
  }
  return units;
}

std::vector<ControlledVocabulary::Term> ControlledVocabulary::Term::getParents() const
{
  const auto& r = row(index_);
  std::vector<Term> parents;
  for (std::size_t i = 0; i < r.parent_count; ++i) {
    parents.push_back(Term(PSI_MS_LINKS[r.first_link + i]));
  }
  return parents;
}

std::vector<ControlledVocabulary::Term> ControlledVocabulary::Term::getPartOf() const
{
  const auto& r = row(index_);
  std::vector<Term> wholes;
  for (std::size_t i = 0; i < r.part_of_count; ++i) {
    // Skips parents and units to reach the last group: with first_link 40, two parents and three
    // units, it starts at 45.
    wholes.push_back(Term(PSI_MS_LINKS[r.first_link + r.parent_count + r.unit_count + i]));
  }
  return wholes;
}

bool ControlledVocabulary::Term::isA(const Term& ancestor) const
{
  return descends(index_, ancestor.index_);
}

const ControlledVocabulary& ControlledVocabulary::psiMs()
{
  static const ControlledVocabulary vocabulary;
  return vocabulary;
}

std::optional<ControlledVocabulary::Term>
ControlledVocabulary::findTerm(std::string_view accession) const
{
  const std::size_t index = indexOf(accession);
  if (index == PSI_MS_TERM_COUNT) return std::nullopt;
  return Term(index);
}

std::optional<ControlledVocabulary::Term>
ControlledVocabulary::findTermByName(std::string_view name) const
{
  const auto* first = PSI_MS_BY_NAME;
  const auto* last = PSI_MS_BY_NAME + PSI_MS_TERM_COUNT;
  const auto* found =
      std::lower_bound(first, last, name, [](std::uint16_t index, std::string_view wanted) {
        // PSI_MS_BY_NAME holds term indices ordered by name, so each probe goes through the index
        // to the name. If several terms share a name, the first in this order is returned.
        return nameOf(index) < wanted;
      });
  if (found == last || nameOf(*found) != name) return std::nullopt;
  return Term(*found);
}

bool ControlledVocabulary::isA(std::string_view accession, std::string_view ancestor) const
{
  const std::size_t index = indexOf(accession);
  const std::size_t ancestor_index = indexOf(ancestor);
  // Needed before the walk: two unknown accessions would both be PSI_MS_TERM_COUNT, and descends
  // would call them equal and return true.
  if (index == PSI_MS_TERM_COUNT || ancestor_index == PSI_MS_TERM_COUNT) return false;
  return descends(index, ancestor_index);
}

std::string_view ControlledVocabulary::getVersion() const
{
  return Internal::PSI_MS_VERSION;
}

std::size_t ControlledVocabulary::size() const
{
  return PSI_MS_TERM_COUNT;
}

} // namespace Calyx
