#pragma once

#include <calyx/AASequence.h>
#include <calyx/CalyxExport.h>
#include <calyx/String.h>
#include <calyx/Types.h>

#include <vector>

namespace Calyx {

/// Series of theoretical ions, named by their mzPAF letter.
///
/// With Σ the summed monoisotopic masses of the (modified) residues of the
/// fragment, N and C the deltas of the N- and C-terminal modifications and
/// z the charge, the neutral masses are
///
/// | series | neutral mass                    |
/// |--------|---------------------------------|
/// | a      | Σ + N − CO                      |
/// | b      | Σ + N                           |
/// | c      | Σ + N + NH3                     |
/// | x      | Σ + C + CO2                     |
/// | y      | Σ + C + H2O                     |
/// | z      | Σ + C + H2O − NH3 + H  (= y − NH2) |
///
/// and the m/z is (mass + z · proton) / z. `Z` is the radical z• ion of
/// electron-transfer and electron-capture spectra, one hydrogen atom heavier
/// than the even-electron z ion of Biemann's nomenclature
/// (`Residue::ZIon`, y − NH3). This is mzPAF's convention for "z"; there the
/// other variants are written as z with a hydrogen gained or lost: "z+H" for
/// the z+1 ion (z• + H) and "z-H" for Biemann's z. The precursor `P` is the
/// whole peptidoform (mzPAF "p").
enum class IonSeries : char {
  A = 'a',
  B = 'b',
  C = 'c',
  X = 'x',
  Y = 'y',
  Z = 'z',
  Precursor = 'p'
};

/// A neutral molecule lost from a fragment. Water is lost from fragments
/// holding S, T, E or D; ammonia from fragments holding R, K, N or Q;
/// phosphoric acid from fragments holding a phosphorylated residue
/// (Unimod "Phospho", UNIMOD:21). At most one loss per ion.
enum class NeutralLoss : int { None, Water, Ammonia, PhosphoricAcid };

/// Formula of a loss as mzPAF writes it ("H2O", "NH3", "H3PO4"); "" for None.
CALYX_EXPORT const char* neutralLossFormula(NeutralLoss loss);

/// One theoretical ion of a peptidoform.
struct CALYX_EXPORT FragmentIon
{
  IonSeries series = IonSeries::B;
  /// Number of residues (the ordinal, b3 has 3); the precursor's is the
  /// sequence length.
  Size length = 0;
  /// Number of protons added (1 or more).
  int charge = 1;
  NeutralLoss loss = NeutralLoss::None;
  /// Monoisotopic m/z in Th (of the isotope peak, for `isotope` other than 0).
  double mz = 0.0;
  /// Isotope peak: 0 the monoisotopic one, 1 the next (one neutron heavier),
  /// -1 one below. `generateFragmentIons` makes monoisotopic ions only; the
  /// others come from annotations read from files.
  int isotope = 0;

  /// Series letter and length, e.g. "b3", "y12"; "p" for the precursor.
  String getName() const;
  /// The ion in mzPAF notation without mass error, e.g. "b3", "y5-H2O^2",
  /// "y4+i", "p^3".
  String getAnnotation() const;
  /// Appends `getAnnotation()` to `text`.
  void appendAnnotation(String& text) const;
};

/// Which ions `generateFragmentIons` computes.
struct CALYX_EXPORT FragmentIonOptions
{
  /// Series letters among "abcxyz" (order kept in the output; a repeated
  /// letter counts once).
  String series = "abcxyz";
  /// Ions are computed for every charge from 1 to `max_charge` (at least 1).
  int max_charge = 1;
  /// Also the ions less water, ammonia or phosphoric acid where they apply.
  bool neutral_losses = false;
  /// Also the precursor at each charge (series `P`, after the fragments).
  bool precursor = false;
};

/// Every fragment ion of `peptide` of the chosen series, lengths 1 to
/// size() − 1, for charges 1 to `options.max_charge`: by series (in the
/// order of `options.series`), then length, then charge, then loss. Masses
/// come from the element table and the CODATA proton mass. Throws
/// `Exception::InvalidValue` for a letter outside "abcxyz", a charge below 1,
/// or an empty peptide.
CALYX_EXPORT std::vector<FragmentIon> generateFragmentIons(const AASequence& peptide,
                                                           const FragmentIonOptions& options);
/// As above, into `ions` (cleared first), reusing its storage.
CALYX_EXPORT void generateFragmentIons(const AASequence& peptide, const FragmentIonOptions& options,
                                       std::vector<FragmentIon>& ions);

/// Monoisotopic m/z in Th of the peptidoform carrying `charge` protons
/// (with all its modifications). Throws `Exception::InvalidValue` for
/// charge 0.
CALYX_EXPORT double getPrecursorMZ(const AASequence& peptide, int charge);

} // namespace Calyx
