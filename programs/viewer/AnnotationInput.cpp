/*
 * Turns peptidoform text into a sequence and a charge that can be used at once; text that cannot
 * be read, holds no residues or carries a refused charge ends in std::invalid_argument quoting it.
 */
#include "AnnotationInput.h"

#include "PeptideInput.h"

#include <calyx/Exception.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace Calyx::Viewer {

std::pair<AASequence, int> parsePeptide(const std::string& text)
{
  int charge = 0;
  AASequence peptide;
  try {
    peptide = AASequence::fromProForma(text, charge);
  } catch (const Exception::BaseException& e) {
    throw std::invalid_argument(
        std::string("peptide '").append(text).append("': ").append(e.what()));
  }
  if (peptide.size() == 0)
    throw std::invalid_argument(std::string("peptide '").append(text).append("' is empty"));
  if (const std::string problem = Programs::chargeProblem(charge); !problem.empty())
    throw std::invalid_argument(
        std::string("peptide '").append(text).append("': ").append(problem));
  // A charge still at 0 becomes 2: "LVNELTEFAK/3" returns 3, plain "LVNELTEFAK" returns 2.
  return {peptide, charge > 0 ? charge : 2};
}

} // namespace Calyx::Viewer
