/*
 * Computes the neutral mass from m/z and a signed charge; with charge 0 the m/z is returned as it
 * is.
 */
#include <calyx/Constants.h>
#include <calyx/Precursor.h>

#include <cstdlib>

namespace Calyx {

double Precursor::getUnchargedMass() const
{
  if (charge_ == 0) return mz_;
  // With charge -2 the second term adds two proton masses.
  return mz_ * std::abs(charge_) - charge_ * Constants::PROTON_MASS_U;
}

} // namespace Calyx
