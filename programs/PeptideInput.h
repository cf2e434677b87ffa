// What the calyx-* programs accept as a peptidoform's charge, so that every
// program refuses the same charges with the same reason.
#pragma once

#include <string>

namespace Calyx::Programs {

/// The highest precursor charge the programs compute fragment ions for.
inline constexpr int max_charge = 100;

/// Why `charge` (the "/Z" of a peptidoform, 0 when none is written) cannot
/// be used: "negative charges are not supported" or "charge 1000 is above the
/// maximum 100"; empty when it can.
std::string chargeProblem(int charge);

} // namespace Calyx::Programs
