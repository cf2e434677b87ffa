#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/MSSpectrum.h>
#include <calyx/Peak1D.h>
#include <calyx/String.h>

namespace Calyx {

/// Reader and writer of DTA peak lists: one MS/MS spectrum per file.
///
/// The first line holds the precursor's singly protonated mass (u) and its
/// charge; every further non-blank line holds one peak, m/z and intensity.
/// Fields are separated by one tab, or, on a line without tabs, by one blank.
///
/// ```
/// 1021.4920 2
/// 175.1190 1200.5
/// 262.1510 310
/// ```
///
/// ```cpp
/// MSSpectrum<Peak1D> spectrum;
/// DTAFile().load("data/scan.dta", spectrum);
/// double precursor_mz = spectrum.getPrecursors()[0].getMZ();
/// ```
class CALYX_EXPORT DTAFile
{
public:
  DTAFile();
  ~DTAFile(); // NOLINT(performance-trivially-destructible): part of the library ABI

  /// Fills `spectrum` from the named file, strictly.
  ///
  /// The spectrum is cleared (`clear(true)`) once the file is open; then one
  /// precursor is appended (m/z from mass and charge: (mass - p) / z + p,
  /// p the proton mass; the mass itself for charge 0), one peak per peak
  /// line in file order (intensity rounded to the nearest float), and the
  /// name is set to the file's base name. Ranges are not updated.
  ///
  /// Throws `Exception::FileNotFound` when the file cannot be opened (the
  /// spectrum is untouched) and `Exception::ParseError` naming the file, the
  /// line number (blank lines counted) and the trimmed line when a line has
  /// not exactly two fields or a field is not a number; the spectrum then
  /// holds what was read before that line, without a name.
  void load(const String& filename, MSSpectrum<Peak1D>& spectrum) const;

  /// Writes `spectrum` as a DTA file: its first precursor's singly
  /// protonated mass and charge, then one line per peak, every number in
  /// shortest round-trip form.
  ///
  /// A DTA file cannot say that the charge is not known (a charge of 0 would
  /// be read back as a different precursor m/z by other readers), so a
  /// spectrum without a precursor, or whose first precursor's charge is not
  /// positive or whose m/z is not finite and positive, is refused with
  /// `Exception::InvalidValue` naming the file (docs/physical_values.md);
  /// nothing is written then.
  ///
  /// The file is replaced atomically: a temporary file in the same folder is
  /// written, flushed and renamed over the target. Throws
  /// `Exception::UnableToCreateFile` when that fails; an existing target is
  /// then left as it was.
  void store(const String& filename, const MSSpectrum<Peak1D>& spectrum) const;
};

} // namespace Calyx
