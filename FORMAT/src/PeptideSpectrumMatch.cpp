#include <calyx/Exception.h>
#include <calyx/ModificationDB.h>
#include <calyx/PeptideSpectrumMatch.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Calyx {

void PeptideSpectrumMatch::clear()
{
  // Field by field rather than from a new record, so that a reader filling
  // the same record match after match keeps the memory of its texts and lists.
  spectrum_ref.clear();
  file_name.clear();
  scan_number.reset();
  spectrum_index.reset();
  rank = 0;
  charge = 0;
  peptide = AASequence();
  calculated_mz = NOT_GIVEN;
  experimental_mz = NOT_GIVEN;
  scores.clear();
  q_value.reset();
  pep.reset();
  probability.reset();
  protein_accessions.clear();
  decoy.reset();
}

double PeptideSpectrumMatch::getScore(std::string_view name) const
{
  for (const auto& [score_name, value] : scores) {
    if (score_name == name) return value;
  }
  return NOT_GIVEN;
}

double modificationMassTolerance(std::string_view written_delta)
{
  constexpr double floor = 0.001;
  const std::size_t point = written_delta.find('.');
  int decimals = 0;
  if (point != std::string_view::npos) {
    for (std::size_t i = point + 1;
         i < written_delta.size() && written_delta[i] >= '0' && written_delta[i] <= '9'; ++i) {
      ++decimals;
    }
  }
  return std::max(floor, 0.5 * std::pow(10.0, -decimals));
}

ModificationRef matchModification(double mono_delta, std::string_view site, double tolerance)
{
  const Modification* best = nullptr;
  std::tuple<double, bool, unsigned> best_key{};
  for (const Modification& record : ModificationDB::getInstance()->getModifications()) {
    const double distance = std::fabs(record.getMonoDelta() - mono_delta);
    if (distance > tolerance) continue;
    bool found = false;
    bool hidden = true;
    for (const Modification::Specificity& specificity : record.getSpecificities()) {
      if (specificity.site != site) continue;
      found = true;
      hidden = hidden && specificity.hidden;
    }
    if (!found) continue;
    const std::tuple<double, bool, unsigned> key{distance, hidden, record.getRecordId()};
    if (best == nullptr || key < best_key) {
      best = &record;
      best_key = key;
    }
  }
  if (best != nullptr) return ModificationRef(*best, ModificationRef::ByTitle);
  return ModificationRef(mono_delta);
}

PsmReader::~PsmReader() = default;

std::optional<MassTolerance> PsmReader::getFragmentTolerance() const
{
  return std::nullopt;
}

} // namespace Calyx
