#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/MSExperiment.h>
#include <calyx/String.h>
#include <calyx/Types.h>

#include <memory>
#include <optional>

namespace Calyx {

/// Writes indexed mzML 1.1 one spectrum and chromatogram at a time, with
/// memory bounded by one spectrum (plus the native IDs and offsets of the
/// index). The text goes to a temporary file beside the target, which
/// `close` renames over it: a writer destroyed without `close`, or one whose
/// write failed, leaves nothing behind and the target as it was.
///
/// The file is UTF-8. Text in Calyx is UTF-8; text that is not (a file
/// name, or a string a program set) is written as Latin-1 (ISO 8859-1)
/// converted to UTF-8, as the MGF reader reads it. A text that XML cannot
/// hold even so (a control character other than tab, line feed and
/// carriage return) makes `write` refuse its spectrum or chromatogram with
/// `Exception::InvalidValue`. So does an id (the native ID, or "index=N"
/// for one without) that a spectrum, or chromatogram, written before has:
/// mzML holds each id once.
///
/// The spectrum list's count and the file content terms stand before the
/// spectra. When `open` is told the contents, they are written as given and
/// the SHA-1 checksum is computed while writing; otherwise room is kept for
/// them and filled in by `close`, which then reads the file back once for
/// the checksum. The checksum always covers the final bytes.
///
/// Every term is named as the compiled vocabulary names it
/// (`ControlledVocabulary`). The data arrays of a spectrum or chromatogram
/// beyond its peaks or points are named by their array term when their
/// name is the name of a current binary data array term other than those
/// written from the peaks (m/z, intensity) or points (time, intensity):
/// e.g. "mean inverse reduced ion mobility array" (MS:1003006), as
/// `MzMLReader` names them. Other arrays are named by a "non-standard data
/// array" term (MS:1000786) whose value is their name. A meta value "unit"
/// that names a unit of the vocabulary (by name or accession) becomes the
/// array term's unit; every other meta value is a userParam. Float arrays
/// are written as 32-bit floats, integer arrays as 32-bit integers, m/z and
/// times as 64-bit floats and intensities as 32-bit floats, except where
/// `MzMLReader` recorded another binary data type (meta value "binary data
/// type" of an array, "<array>: binary data type" of a spectrum or
/// chromatogram): that type is written, the values held in 32 bits widened,
/// where the values fit it. Where a value would not survive 32 bits (a
/// chromatogram intensity such as 0.1, held as a double) the array is
/// written as 64-bit floats. A spectrum's meta value "spectrum type" that
/// names a spectrum type term of the vocabulary is written as that term in
/// place of MS1 or MSn spectrum. A spectrum's peak annotation
/// (`getPeakAnnotation()`) is written as two arrays after the others: the
/// float array "mass error (ppm)" (or "(Da)") with each peak's first error
/// and the string array "mzPAF annotation" with each peak's mzPAF text (in
/// place of arrays of those names the spectrum holds itself); an annotation
/// made for another number of peaks is refused. String
/// arrays are written as
/// zlib-compressed null-terminated strings (MS:1001479): each string's bytes
/// and a NUL, one string per point (a shorter array is padded with empty
/// strings). A string holding a NUL byte, or an array with more strings than
/// points, cannot be written that way: `write` refuses the spectrum or
/// chromatogram with `Exception::InvalidValue` before writing any of it,
/// and the file stays as it was. So is a spectrum whose retention time
/// (other than -1, not known), precursor m/z or precursor intensity is NaN,
/// infinite or negative (docs/physical_values.md): such a value is neither
/// written as "nan" nor left out.
///
/// ```cpp
/// MzMLWriter writer;
/// writer.open("out.mzML", reader.getStartTimeStamp());
/// while (reader.next(spectrum)) writer.write(spectrum);
/// writer.close();
/// ```
class CALYX_EXPORT MzMLWriter
{
public:
  /// What the file will hold, when known before writing.
  struct Contents
  {
    Size spectra = 0;
    Size chromatograms = 0;
    bool ms1 = false; // some spectrum of MS level 1
    bool msn = false; // some spectrum of MS level 2 or higher
  };

  MzMLWriter();
  /// Removes the temporary file unless `close` completed.
  ~MzMLWriter();
  MzMLWriter(const MzMLWriter&) = delete;
  MzMLWriter& operator=(const MzMLWriter&) = delete;

  /// Starts the file (a writer may be opened again after `close`). Throws
  /// `Exception::UnableToCreateFile`.
  void open(const String& filename, const String& start_time_stamp = "",
            const std::optional<Contents>& contents = std::nullopt);
  /// Writes the next spectrum; every spectrum comes before the first
  /// chromatogram (else `Exception::InvalidValue`, as for a string array
  /// that cannot be written). Throws
  /// `Exception::UnableToCreateFile` when the text cannot be written.
  void write(const MSSpectrum<Peak1D>& spectrum);
  /// Writes the next chromatogram (`Exception::InvalidValue` for a string
  /// array that cannot be written).
  void write(const MSChromatogram<ChromatogramPeak>& chromatogram);
  /// Completes the file and renames it over the target. Throws
  /// `Exception::UnableToCreateFile`, or `Exception::InvalidValue` when the
  /// contents given to `open` were not what was written; the temporary
  /// file is removed then.
  void close();
  /// Spectra written since `open`.
  Size spectraWritten() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

/// Whole-file reading and writing of mzML 1.1.
///
/// `load` is built on `MzMLReader` (streaming, indexed or plain, `.gz`
/// read transparently) and takes what it describes. `store` writes indexed
/// mzML 1.1: m/z as zlib-compressed 64-bit floats, intensities as
/// zlib-compressed 32-bit floats, chromatogram times (s) as 64-bit floats
/// (or the widths recorded when read, see `MzMLWriter`),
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

  /// Writes `experiment` atomically through `MzMLWriter`: the file is
  /// replaced only once it is complete. Meta values with a known term
  /// ("total ion current", "base peak m/z", "base peak intensity",
  /// "lowest/highest observed m/z", "filter string", "polarity", "collision
  /// energy") are written as cvParams, and so is each "activation method"
  /// that names a dissociation method or a precursor activation attribute
  /// without value in the vocabulary; every other one is a userParam. A
  /// spectrum without native ID gets "index=N". The data arrays of spectra
  /// and chromatograms are written as `MzMLWriter` describes. Not written:
  /// the experiment's instrument, source files and meta values, and
  /// spectrum products. Throws `Exception::UnableToCreateFile`, or
  /// `Exception::InvalidValue` for a string array `MzMLWriter` refuses.
  void store(const String& filename, const MSExperiment<>& experiment) const;
};

} // namespace Calyx
