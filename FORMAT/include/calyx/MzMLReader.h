#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/ChromatogramPeak.h>
#include <calyx/MSChromatogram.h>
#include <calyx/MSSpectrum.h>
#include <calyx/Peak1D.h>
#include <calyx/SpectrumSettings.h>
#include <calyx/String.h>
#include <calyx/Types.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Calyx {

/// Streaming reader of mzML 1.1 files, indexed or plain, gzip-compressed or not.
///
/// The reader hands out one spectrum at a time: it scans the file through a
/// reused buffer, cuts out the text of one `<spectrum>` element and parses
/// only that. Memory is bounded by the largest spectrum (plus the offset
/// index once random access is used), not by the file.
///
/// Random access goes through the file's own offset index when the file is
/// an uncompressed indexed mzML; otherwise an index is built in one pass over
/// the file on first use. Byte offsets in messages and indices count bytes of
/// the uncompressed text. A gzip file (one or several members) is read with
/// access points kept every 4 MiB of text (with their 32 KiB windows, some
/// 8 KiB of memory per MiB of text): a jump, backwards or forwards past a
/// point, decompresses at most 4 MiB. The points are made while reading, so
/// the first jumps into parts not read yet cost a pass up to there (building
/// the index reads the whole file once).
///
/// What a spectrum receives: peaks (m/z array and intensity array), MS level,
/// retention time in seconds (minutes converted), centroid or profile, the
/// native ID, the precursors (selected ion m/z, charge, peak intensity,
/// isolation window offsets; the activation as meta values "activation
/// method" and e.g. "collision energy"), polarity as meta value "polarity"
/// ("positive" or "negative"), and every other cvParam and userParam of the
/// spectrum, its scan list and first scan as a meta value named by the
/// term's name (numbers as doubles where the term's value type is numeric,
/// other values as text, flags as empty strings). Terms are known by the
/// compiled PSI-MS vocabulary (`ControlledVocabulary`): a cvParam whose
/// accession it knows is named as the vocabulary names it, whatever name the
/// file gives; one it does not know keeps the file's name. A spectrum type
/// other than MS1 or MSn spectrum (which the MS level says) becomes the meta
/// value "spectrum type" (e.g. "SRM spectrum"). The activation methods are
/// the dissociation methods and precursor activation attributes that take no
/// value; the instrument is the first instrument model term of the
/// configurations. The terms of
/// further scans (a combined spectrum) become meta values "scan N: <term>",
/// and those of further selected ions of a precursor meta values of the
/// precursor "selected ion N: <term>" (N from 2). Any binary data array
/// term of the vocabulary (by `is_a` ancestry) names an array; further
/// binary arrays become data arrays named after their array term (the
/// value of a "non-standard data array"), with the unit as the
/// vocabulary names it as meta value "unit" and their other terms as meta
/// values: integer arrays (32- or 64-bit) integer data arrays when every
/// value fits 32 bits, arrays of null-terminated strings (MS:1001479)
/// string data arrays, else float data arrays like the rest. A string array
/// must hold exactly defaultArrayLength strings, the last one terminated
/// too. A spectrum's string array named "mzPAF annotation" (with the float
/// array "mass error (ppm)" or "(Da)" beside it, as `MzMLWriter` writes
/// them) becomes its peak annotation (`getPeakAnnotation()`, read by
/// `PeakAnnotation::fromMzPAF`: explanations of forms it does not model
/// stay in it as text) and is not kept as data arrays.
///
/// Widths: the data model holds intensities and further arrays as 32-bit
/// floats (integer arrays as 32-bit integers), m/z, retention times and
/// chromatogram points as doubles. A 64-bit value is rounded to the nearest
/// float; one beyond the float range (e.g. 1e300, which would become
/// infinite) is a `ParseError` naming the spectrum, the array, the point and
/// the value, and so is an integer beyond 32 bits that a float does not hold
/// exactly. So that a copy keeps the width of the file, the binary data type
/// an array was read with is recorded where it is not the one the array is
/// held in: as meta value "binary data type" ("64-bit float", "64-bit
/// integer") of a further array, and as meta values "m/z array: binary data
/// type", "intensity array: binary data type" (spectra) and "time array:
/// binary data type", "intensity array: binary data type" (chromatograms)
/// where the m/z or time array is not 64-bit float or the intensity array
/// not 32-bit float. `MzMLWriter` writes those widths. An unsupported
/// binary data type (16-bit float) or compression (any other compression
/// term of the vocabulary) is a `ParseError` naming the term.
///
/// Not read: the `<contact>`, `<sampleList>` and `<scanSettingsList>`
/// sections; the references from spectra and scans to source files,
/// instrument configurations and data processing; `spotID`; a scan's
/// `<scanWindowList>` beyond its terms (several windows merge); products
/// of spectra beyond their isolation window; chromatogram precursors and
/// products beyond their isolation window and activation.
///
/// A streaming read checks the whole file, whether the caller wants the
/// chromatograms or not: before `next` says that the spectra are over, it
/// reads the rest of the run (each chromatogram decoded and dropped, the
/// order of the run, `</run>`), so that a file cut or damaged after its
/// spectra is an error there and not a silent success. `nextChromatogram`
/// then reads the chromatograms again from the first one (memory stays that
/// of one element). With `setChecksumCheck(true)`, that read also compares
/// the SHA-1 of an indexed file's text with its `<fileChecksum>` (for a
/// `.gz` file, of the uncompressed text); a mismatch is an
/// `Exception::ParseError`. The check is off by default, because hashing
/// the text costs about as much as inflating its arrays; `MzMLFile::load`
/// and the calyx-* programs turn it on. Random access alone never checks it.
///
/// ```cpp
/// MzMLReader reader;
/// reader.open("run.mzML.gz");
/// MSSpectrum<Peak1D> spectrum;
/// while (reader.next(spectrum)) process(spectrum);
/// reader.spectrumById("scan=20", spectrum);
/// ```
///
/// The scanner walks tags past comments, CDATA sections, processing
/// instructions and declarations, so markup-like text inside those is never
/// taken for an element; tags may spread over lines and quote attributes
/// with either quote.
///
/// Memory stays bounded on hostile input: one element's text (a `<spectrum>`
/// or `<chromatogram>` with its arrays) may take at most
/// `getElementSizeLimit()` bytes (1 GiB by default, far more than any real
/// spectrum; settable with `setElementSizeLimit`), else it is refused naming
/// the element and the limit; so is a comment or other markup between
/// elements whose end is not found within that many bytes, and an
/// `<indexList>` longer than that is not used (see the index below). A
/// zlib-compressed array may not inflate beyond the bytes its
/// defaultArrayLength declares (width x count; for numpress the most that
/// count can take): it is refused as soon as its output passes that, and
/// arrays of strings are bounded by the element size limit. The
/// `encodedLength` of a `<binaryDataArray>`, where given, must be the length
/// of its base64 text (white space counted or not).
///
/// Text is handed out in UTF-8. A file whose XML declaration names
/// ISO-8859-1 (as ProteoWizard writes it) is read as Latin-1 and converted;
/// any other file is read as UTF-8, which XML assumes. Text that no XML
/// document can hold, so that it could not be written again (bytes that are
/// not UTF-8 in a UTF-8 file, control characters other than tab, line feed
/// and carriage return, also as character references such as `&#1;`), is
/// refused naming its byte.
///
/// The text is read as XML without a DTD: the five predefined entities
/// (`&amp;` `&lt;` `&gt;` `&quot;` `&apos;`) and character references
/// (`&#38;`, `&#x26;`) are read; any other entity reference, or a bare
/// `&`, in an element, an attribute value or the header is refused naming
/// its byte, rather than being kept as literal text.
///
/// Every failure on bad input is an `Exception::ParseError` naming the file
/// and the spectrum (its position from 0 and native ID) or chromatogram, or
/// the byte offset; a missing file is `Exception::FileNotFound`. What the
/// reader can work around is done, and said once in `getWarnings()`:
///
/// - A file index that cannot be trusted is replaced by one built in one
///   scan of the file, as other mzML readers do. `<indexListOffset>` may
///   point at white space before `<indexList>`. The index is refused when
///   it is malformed, when its offsets do not increase (an entry listed
///   twice or out of place), lie in or after the index, or when the number
///   of spectra it lists differs from the `<spectrumList>` count (an entry
///   missing or added); an entry is checked when it is used (an element of
///   its kind with its native ID must start at its offset), and the first
///   wrong one replaces the whole index. An index built by a scan that
///   proves wrong later (the file changed) is an error.
/// - Random access to a file that ends early (no `</run>`) gives the
///   complete spectra and chromatograms before the end, and a warning
///   saying where the file ends ("truncated file: ends at byte N after K
///   spectra and C chromatograms, inside spectrum K (id ...) at byte M,
///   ..."); with none complete, it is an error. Streaming still fails at
///   the cut, after handing out the complete spectra, so that a full read
///   never passes for a whole file.
/// - Native IDs repeated among the spectra (mzML asks for unique ones) are
///   kept, with one warning naming the first repeat and the spectrum it
///   repeats; `spectrumById` gives the last spectrum with the ID, as other
///   mzML readers do. Only random access (which maps the IDs) looks for
///   them.
///
/// Streaming (`next`) never uses the index.
class CALYX_EXPORT MzMLReader
{
public:
  MzMLReader();
  ~MzMLReader();
  MzMLReader(const MzMLReader&) = delete;
  MzMLReader& operator=(const MzMLReader&) = delete;

  /// Opens the file and reads its header (up to the first spectrum). Throws
  /// `Exception::FileNotFound`, or `Exception::ParseError` when the file is
  /// not mzML.
  void open(const String& filename);

  /// Whether the files opened from now on have their checksum checked by a
  /// streaming read through to the end of the run (see above; off by
  /// default).
  void setChecksumCheck(bool check) { check_checksum_ = check; }
  bool getChecksumCheck() const { return check_checksum_; }

  /// What the reader worked around in the file opened last, each said once
  /// as "FILE: message", in the order met (see above). Grows as the file is
  /// read: a caller shows the new entries after a call.
  const std::vector<String>& getWarnings() const;

  /// The default of `setElementSizeLimit`: 1 GiB.
  static constexpr std::uint64_t default_element_size_limit = std::uint64_t{1} << 30U;

  /// The most bytes of text one element of the files opened from now on may
  /// take (see above); a larger one is an `Exception::ParseError`.
  void setElementSizeLimit(std::uint64_t bytes) { element_size_limit_ = bytes; }
  std::uint64_t getElementSizeLimit() const { return element_size_limit_; }

  /// The file name as passed to `open`.
  const String& getFilename() const;

  /// The run's start time stamp (empty when the file gives none).
  const String& getStartTimeStamp() const;

  /// What the header says of the run: the start time stamp, the instrument
  /// (its model term), the source files' names (joined by ", "), and as
  /// meta values "file content", "software" ("name version" per software),
  /// "instrument components" ("source: ..."), "data processing" ("terms
  /// (software id)" per processing method), "source file checksum" (text
  /// lists; a checksum is any data file checksum type term), and the other
  /// instrument configuration terms (e.g. "instrument serial number").
  const ExperimentalSettings& getExperimentalSettings() const;

  /// Fills `spectrum` (cleared first) with the next spectrum in file order;
  /// false after the last one, once the rest of the run is read and checked
  /// (see above). Independent of the random-access calls. After
  /// `nextChromatogram` has passed the spectra, false.
  bool next(MSSpectrum<Peak1D>& spectrum);

  /// Fills `chromatogram` with the next chromatogram in file order; false
  /// after the last one. May be used after, or instead of, `next`.
  bool nextChromatogram(MSChromatogram<ChromatogramPeak>& chromatogram);

  /// Number of spectra (reads or builds the index).
  Size size();
  /// Number of chromatograms (reads or builds the index).
  Size chromatogramCount();

  /// The spectrum at position `index` (from 0) in the file.
  /// Throws `Exception::IndexOverflow` for an index past the end.
  void spectrum(Size index, MSSpectrum<Peak1D>& spectrum);
  /// The spectrum at position `index` as `spectrum()` gives it, but without
  /// peaks and data arrays, which are not decoded (the binary data types
  /// of the m/z and intensity arrays are recorded as by `spectrum()`): a
  /// cheap look at RT, MS level and precursors. Returns the number of peaks
  /// (the element's defaultArrayLength).
  Size spectrumMetadata(Size index, MSSpectrum<Peak1D>& spectrum);
  /// The native ID of the spectrum at position `index` as the index lists
  /// it (reads or builds the index), without reading the spectrum: cheap for
  /// every spectrum of a run. An entry of the file's own index is checked
  /// against its element only when that element is read at random.
  /// Throws `Exception::IndexOverflow` for an index past the end.
  String spectrumNativeID(Size index);
  /// The spectrum with the given native ID.
  /// Throws `Exception::ElementNotFound` when no spectrum has it.
  void spectrumById(const String& native_id, MSSpectrum<Peak1D>& spectrum);
  /// The chromatogram at position `index` (from 0) in the file.
  void chromatogram(Size index, MSChromatogram<ChromatogramPeak>& chromatogram);

  /// True when random access uses the index stored in the file, false when
  /// the reader built its own (plain or compressed file). Reads the index.
  bool usesFileIndex();

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
  bool check_checksum_ = false;
  std::uint64_t element_size_limit_ = default_element_size_limit;
};

} // namespace Calyx
