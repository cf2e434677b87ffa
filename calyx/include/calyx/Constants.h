#pragma once

/// Physical constants, in the units that mass spectrometry uses.
///
/// Values: CODATA 2018 recommended values of the fundamental physical
/// constants (E. Tiesinga et al., Rev. Mod. Phys. 93, 025010 (2021);
/// NIST, https://physics.nist.gov/cuu/Constants/).
namespace Calyx::Constants {

/// Proton mass in unified atomic mass units (u): 1.007 276 466 621(53).
inline constexpr double PROTON_MASS_U = 1.007276466621;
/// Neutron mass in u: 1.008 664 915 95(49).
inline constexpr double NEUTRON_MASS_U = 1.00866491595;
/// Electron mass in u: 5.485 799 090 65(16) e-4.
inline constexpr double ELECTRON_MASS_U = 5.48579909065e-4;
/// Avogadro constant in 1/mol (exact since 2019).
inline constexpr double AVOGADRO = 6.02214076e23;
/// Mass difference between carbon-13 and carbon-12 in u, from the atomic
/// masses of AME2016 as listed by NIST (13.003 354 835 07 - 12).
inline constexpr double C13C12_MASSDIFF_U = 1.00335483507;

} // namespace Calyx::Constants
