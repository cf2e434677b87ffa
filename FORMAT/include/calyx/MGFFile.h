#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/ChromatogramPeak.h>
#include <calyx/MSExperiment.h>
#include <calyx/MSSpectrum.h>
#include <calyx/MetaInfoInterface.h>
#include <calyx/Peak1D.h>
#include <calyx/String.h>

#include <cstddef>
#include <map>
#include <memory>

namespace Calyx {

/// Reader and writer of Mascot generic format (MGF) peak lists: any number
/// of MS/MS spectra, each between `BEGIN IONS` and `END IONS`.
///
/// ```
/// # exported by the instrument software
/// CHARGE=2+
/// BEGIN IONS
/// TITLE=scan 1201
/// PEPMASS=523.2813 18340.5
/// CHARGE=2+ and 3+
/// RTINSECONDS=1834.2
/// SCANS=1201
/// 175.119 1200.5
/// 262.151 310 1+
/// END IONS
/// ```
///
/// What the reader makes of a file:
/// - A gzip-compressed file (`.mgf.gz`, one or several members) is read as
///   its text, told apart from a plain one by its first bytes, through the
///   gzip reader of `MzMLReader`; corrupt or truncated compressed data is an
///   `Exception::ParseError` naming the text offset.
/// - Lines are trimmed of white space (so Windows line ends are fine); blank
///   lines and comment lines (first character `#`, `;`, `!` or `/`) are
///   skipped anywhere, and so is a UTF-8 byte-order mark at the start. Line
///   numbers count every line from 1.
/// - Inside a spectrum a line holding `=` is a `KEY=value` line (keys in any
///   case and any order, a later line with the same key wins); any other
///   line is a peak line.
/// - `TITLE` is the spectrum's name. `PEPMASS` is the precursor m/z in Th,
///   optionally followed by its intensity and then a charge (as some search
///   engines write it), which wins over `CHARGE`. `CHARGE` is one charge (`2+`,
///   `3-`, `2`, `+2`) or a list (`2+ and 3+`, `2+,3+`): the precursor takes
///   the first; a list is also kept whole, as an integer list, in the
///   precursor's meta value "possible charges". `RTINSECONDS` is the
///   retention time in s; a range `start-end` sets the start and keeps the
///   text in the meta value "RTINSECONDS". `MSLEVEL` sets the MS level,
///   which is 2 otherwise. A precursor is added when `PEPMASS` or `CHARGE`
///   is given. Every other key (`SCANS` among them) becomes a text meta
///   value of the spectrum under the key as written.
/// - A peak line is m/z (Th) and intensity, separated by blanks or tabs,
///   with an optional third column: the peak's charge (`1+`, `2-`, `2`).
///   Charges go to an integer data array named "charge", one value per peak
///   (0 for peaks without one). The intensity is rounded to the nearest
///   float; one beyond the float range (such as 1e300, which would become
///   infinite) is refused.
/// - `KEY=value` lines before, between or after spectra are global: they are
///   kept as meta values of the experiment, and a global `CHARGE` is the
///   charge of every following spectrum that gives none of its own.
/// - Keys and values are text in UTF-8. MGF declares no encoding, and files
///   from older software are often Latin-1: a key or value that is not valid
///   UTF-8 is read as Latin-1 (ISO 8859-1) and converted, every byte one
///   character (`TITLE=caf\xE9` gives the name "café"), so that nothing is
///   lost and every text can be written to mzML. A control character (other
///   than the tab) in a key or value is refused: no XML file can hold it.
///
/// Values that cannot be physical are refused, as everywhere in Calyx
/// (docs/physical_values.md): a `PEPMASS` m/z or intensity or an
/// `RTINSECONDS` (either end of a range) that is NaN, infinite, beyond the
/// range of a double or negative. `PEPMASS=0` is kept: 0 is the m/z that is
/// not known.
///
/// Anything else is an `Exception::ParseError` whose message names the line
/// and, where there is one, quotes the offending text (unprintable bytes as
/// `\xNN`, and of a longer text the first 40 bytes and the count of the
/// rest, as in `"\x7fELF..." and 4056 more bytes`): a peak line that is not two or three numbers
/// (an m/z alone, without intensity, is refused too), a value that is not what its key needs,
/// `BEGIN IONS` inside a spectrum, `END IONS` or a peak line outside one, and a spectrum still open
/// at the end of the file (the message names the line of its `BEGIN IONS`), and a carriage return
/// inside a line (lines end at line feeds; a file whose lines end in carriage returns alone is
/// refused).
///
/// ```cpp
/// MSExperiment<Peak1D, ChromatogramPeak> experiment;
/// MGFFile().load("data/run.mgf", experiment);
///
/// MGFFile::Reader reader("data/big.mgf");   // one spectrum at a time
/// MSSpectrum<Peak1D> spectrum;
/// while (reader.next(spectrum)) process(spectrum);
/// ```
class CALYX_EXPORT MGFFile
{
public:
  using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;

  /// Reads a file one spectrum at a time; memory is bounded by the largest
  /// spectrum (and a read buffer of 256 KiB).
  class CALYX_EXPORT Reader
  {
  public:
    /// Opens the file; throws `Exception::FileNotFound` when it cannot be
    /// opened for reading.
    explicit Reader(const String& filename);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// Fills `spectrum` (cleared first, `clear(true)`) with the next
    /// spectrum of the file; false, with the spectrum cleared, when there is
    /// none. Throws `Exception::ParseError` as described for the class; the
    /// spectrum then holds part of the spectrum being read, and the reader
    /// must not be used any more.
    bool next(MSSpectrum<Peak1D>& spectrum);

    /// The global `KEY=value` lines read so far (the last value per key).
    const MetaInfoInterface& getGlobalValues() const;

    /// Bytes of the file read up to the end of the last line handed out (for
    /// progress reports and size estimates).
    std::size_t bytesRead() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };

  /// Writes an MGF file a spectrum at a time, as `store` writes a whole
  /// experiment, holding about one spectrum's text: through a temporary file
  /// that replaces the target on `close()`. Destroyed without `close()`, or
  /// after a failure, it leaves the target as it was. Throws what `store`
  /// throws.
  ///
  /// ```cpp
  /// MGFFile::Writer out("run.mgf");
  /// while (reader.next(spectrum)) out.write(spectrum);
  /// out.close();
  /// ```
  class CALYX_EXPORT Writer
  {
  public:
    explicit Writer(const String& filename);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    /// Writes the record's meta values as global `KEY=value` lines; they
    /// hold for the spectra written after them.
    void writeGlobals(const MetaInfoInterface& globals);
    void write(const MSSpectrum<Peak1D>& spectrum);
    /// The meta values left out so far because their names are not MGF
    /// keys (see `store`), counted by name.
    const std::map<String, std::size_t>& leftOut() const;
    /// Completes the file and puts it in place of the target.
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };

  MGFFile();
  ~MGFFile(); // NOLINT(performance-trivially-destructible): part of the library ABI

  /// Replaces the content of `experiment` (`clear(true)` once the file is
  /// open) by the spectra of the file, in file order, and its meta values by
  /// the file's global `KEY=value` lines. Ranges are not updated.
  ///
  /// Throws `Exception::FileNotFound` when the file cannot be opened (the
  /// experiment is untouched) and `Exception::ParseError` when the file is
  /// malformed; the experiment then holds the spectra before the faulty one.
  void load(const String& filename, Experiment& experiment) const;

  /// Writes `experiment`: its meta values as global `KEY=value` lines, then
  /// per spectrum `TITLE` (the name, when not empty), `PEPMASS` (with the
  /// intensity when not 0, and with the charge when it is not the first of
  /// the "possible charges" list), `CHARGE` (the "possible charges" list when the
  /// precursor has one, else its charge when not 0), `RTINSECONDS` (unless
  /// unknown, -1), `MSLEVEL` (when not 2), the spectrum's other meta values
  /// in key order, and the peaks, with the "charge" data array as a third
  /// column when it has one value per peak. Numbers are written in shortest
  /// round-trip form, so `load` reads back the same values.
  ///
  /// Only meta values whose names have the form of the keys search engines
  /// read are written: letters, digits and '_', beginning with a letter
  /// (`SCANS`, `RAWFILE`, `INSTRUMENT`, and any key an MGF file gave). Other
  /// names, such as mzML terms ("total ion current") and vendor user
  /// parameters ("[Thermo Trailer Extra]Monoisotopic M/Z:"), are left out,
  /// since readers would take them for unknown keys or, with a space or a
  /// colon, not for keys at all; `Writer::leftOut` counts them.
  ///
  /// The file is replaced atomically. Throws `Exception::InvalidValue` when
  /// a text to be written holds a line break, for MS level 0, and for a
  /// retention time (other than -1), precursor m/z or precursor intensity
  /// that is NaN, infinite or negative (docs/physical_values.md), and
  /// `Exception::UnableToCreateFile` when the file cannot be written; an
  /// existing file is then left as it was.
  void store(const String& filename, const Experiment& experiment) const;
};

} // namespace Calyx
