#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/MSExperiment.h>
#include <calyx/String.h>

namespace Calyx {

/// Whole-file reading and writing of mzML 1.1.
///
/// `load` is built on `MzMLReader` (streaming, indexed or plain, `.gz`
/// read transparently) and takes what it describes. `store` writes indexed
/// mzML 1.1: m/z as zlib-compressed 64-bit floats, intensities as
/// zlib-compressed 32-bit floats, chromatogram times (s) as 64-bit floats,
/// an offset index of every spectrum and chromatogram and the file's SHA-1
/// checksum.
///
/// ```cpp
/// MSExperiment<> experiment;
/// MzMLFile().load("run.mzML.gz", experiment);
/// MzMLFile().store("copy.mzML", experiment);
/// ```
class CALYX_EXPORT MzMLFile
{
public:
  /// Replaces the content of `experiment` by the file's spectra and
  /// chromatograms, in file order. Throws `Exception::FileNotFound` or
  /// `Exception::ParseError` (see `MzMLReader`); the experiment is then
  /// left cleared or partly filled.
  void load(const String& filename, MSExperiment<>& experiment) const;

  /// Writes `experiment` atomically: the file is replaced only once it is
  /// complete. Meta values with a known term ("total ion current", "base
  /// peak m/z", "base peak intensity", "lowest/highest observed m/z",
  /// "filter string", "polarity", "activation method", "collision energy")
  /// are written as cvParams, every other one as a userParam. A spectrum
  /// without native ID gets "index=N". Float data arrays are written as
  /// non-standard data arrays under their name. Throws
  /// `Exception::UnableToCreateFile`.
  void store(const String& filename, const MSExperiment<>& experiment) const;
};

} // namespace Calyx
