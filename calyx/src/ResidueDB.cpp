/*
 * Builds the list of amino acid residues from a fixed table and finds them by code, name or
 * weight. The constructor first fills `residues_`, then an index of pointers into it by one-letter
 * code. Those pointers, and the references and pointers that the lookups return, hold only while
 * `residues_` keeps its elements in place, so nothing may be added to it later.
 */
#include <calyx/ResidueDB.h>

#include <calyx/Exception.h>

#include <algorithm>
#include <cmath>

namespace Calyx {

namespace {

struct ResidueRow
{
  const char* name;
  const char* three_letter_code;
  const char* one_letter_code;
  const char* free_formula; // the free amino acid, H-NH-CHR-CO-OH
};

// Molecular formulas of the free amino acids (IUPAC-IUB Joint Commission on
// Biochemical Nomenclature, "Nomenclature and symbolism for amino acids and
// peptides", Pure Appl. Chem. 56, 595 (1984); U and O as in the later
// recommendations), ordered by one-letter code.
constexpr ResidueRow RESIDUES[] = {
    {"Alanine", "Ala", "A", "C3H7NO2"},          {"Cysteine", "Cys", "C", "C3H7NO2S"},
    {"Aspartic acid", "Asp", "D", "C4H7NO4"},    {"Glutamic acid", "Glu", "E", "C5H9NO4"},
    {"Phenylalanine", "Phe", "F", "C9H11NO2"},   {"Glycine", "Gly", "G", "C2H5NO2"},
    {"Histidine", "His", "H", "C6H9N3O2"},       {"Isoleucine", "Ile", "I", "C6H13NO2"},
    {"Lysine", "Lys", "K", "C6H14N2O2"},         {"Leucine", "Leu", "L", "C6H13NO2"},
    {"Methionine", "Met", "M", "C5H11NO2S"},     {"Asparagine", "Asn", "N", "C4H8N2O3"},
    {"Pyrrolysine", "Pyl", "O", "C12H21N3O3"},   {"Proline", "Pro", "P", "C5H9NO2"},
    {"Glutamine", "Gln", "Q", "C5H10N2O3"},      {"Arginine", "Arg", "R", "C6H14N4O2"},
    {"Serine", "Ser", "S", "C3H7NO3"},           {"Threonine", "Thr", "T", "C4H9NO3"},
    {"Selenocysteine", "Sec", "U", "C3H7NO2Se"}, {"Valine", "Val", "V", "C5H11NO2"},
    {"Tryptophan", "Trp", "W", "C11H12N2O2"},    {"Tyrosine", "Tyr", "Y", "C9H11NO3"},
};

} // namespace

ResidueDB* ResidueDB::db_ = nullptr;

ResidueDB::ResidueDB()
{
  residues_.reserve(std::size(RESIDUES));
  for (const ResidueRow& row : RESIDUES) {
    residues_.emplace_back(row.name, row.three_letter_code, row.one_letter_code,
                           EmpiricalFormula(row.free_formula));
  }
  // A separate loop, since the addresses are final only when the vector has its full size.
  for (const Residue& residue : residues_) {
    // char may be signed; without the cast a negative code would turn into a huge index. If two
    // rows shared a code, the first would keep it.
    const auto code = static_cast<unsigned char>(residue.getOneLetterCode()[0]);
    if (code < by_code_.size() && by_code_[code] == nullptr) by_code_[code] = &residue;
  }
}

// Compares one-letter code, three-letter code and full name exactly, so "Ala" is found but "ala"
// is not. An unknown name throws.
const Residue& ResidueDB::getResidue(const String& name) const
{
  for (const Residue& residue : residues_) {
    if (residue.getOneLetterCode() == name || residue.getThreeLetterCode() == name ||
        residue.getName() == name) {
      return residue;
    }
  }
  throw Exception::ElementNotFound(CALYX_HERE, "residue", name);
}

// Direct lookup that returns null instead of throwing, for instance for 'B', which has no row.
const Residue* ResidueDB::findByOneLetterCode(char code) const
{
  const auto index = static_cast<unsigned char>(code);
  return index < by_code_.size() ? by_code_[index] : nullptr;
}

// Must use the same comparisons as `getResidue`, or a name reported as present could still throw
// there.
bool ResidueDB::hasResidue(const String& name) const
{
  return std::any_of(residues_.begin(), residues_.end(), [&](const Residue& residue) {
    return residue.getOneLetterCode() == name || residue.getThreeLetterCode() == name ||
           residue.getName() == name;
  });
}

// Returns the residues whose weight in the form `type` lies within `tolerance` of `mass`, limits
// included, closest first. The result is empty if none fits, which is also the case for a negative
// tolerance or a NaN mass.
std::vector<const Residue*> ResidueDB::findByMonoWeight(double mass, double tolerance,
                                                        Residue::ResidueType type) const
{
  std::vector<std::pair<double, const Residue*>> hits;
  for (const Residue& residue : residues_) {
    const double distance = std::fabs(residue.getMonoWeight(type) - mass);
    if (distance <= tolerance) {
      hits.emplace_back(distance, &residue);
    }
  }
  // Equal distances keep the table's order: leucine and isoleucine have the same formula, so
  // isoleucine comes first.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Residue*> result;
  result.reserve(hits.size());
  for (const auto& hit : hits) {
    result.push_back(hit.second);
  }
  return result;
}

} // namespace Calyx
