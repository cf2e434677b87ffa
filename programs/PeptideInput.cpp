#include "PeptideInput.h"

namespace Calyx::Programs {

std::string chargeProblem(int charge)
{
  if (charge < 0) return "negative charges are not supported";
  if (charge > max_charge) {
    return "charge " + std::to_string(charge) + " is above the maximum " +
           std::to_string(max_charge);
  }
  return {};
}

} // namespace Calyx::Programs
