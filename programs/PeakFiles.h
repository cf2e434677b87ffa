// What the calyx-* programs share about peak files: the formats they know by
// extension, the DTA files of a path, and how numbers are printed.
#pragma once

#include <calyx/MSSpectrum.h>
#include <calyx/Peak1D.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Calyx::Programs {

enum class PeakFormat { MzML, MzMLGz, MGF, MGFGz, DTA };

/// The format of a file name by its extension, in any case (".mzML",
/// ".mzML.gz", ".mgf", ".mgf.gz", ".dta"; a trailing slash is ignored);
/// none for any other name.
std::optional<PeakFormat> peakFormatOf(const std::string& filename);

/// "mzML", "MGF" (also when gzip-compressed) or "DTA".
const char* peakFormatName(PeakFormat format);

/// The text for an unknown extension: "'NAME': unknown file extension
/// (expected .mzML, .mzML.gz, .mgf, .mgf.gz or .dta)".
std::string unknownExtension(const std::string& filename);

/// The DTA files to read for `path`: the file itself, or for a folder every
/// `.dta` file in it (any case) in name order. Throws std::runtime_error when
/// the folder cannot be listed.
std::vector<std::string> dtaFiles(const std::string& path);

/// Reads the DTA file at `path` into `spectrum` (MS level 2) with
/// `DTAFile::load`, then checks its precursor line, which that reader takes
/// as written: a charge that is not positive, or a singly protonated mass
/// that is not finite and positive, cannot be physical and is refused with
/// `Exception::ParseError` naming the file and line 1 (a charge of -2 would
/// give a negative precursor m/z, a charge of 0 an m/z that is the mass).
/// An intensity beyond the float range, which `DTAFile` rounds to
/// infinity, is refused too, naming its line and value.
void loadDta(const std::string& path, MSSpectrum<Peak1D>& spectrum);

/// Reads the spectrum at position `index` (from 0) of the peak file
/// `filename` into `spectrum`, the format by extension: an mzML file by its
/// index, an MGF file read up to it, for DTA the file itself (index 0) or
/// the index-th DTA file of a folder. Throws `Exception::IndexOverflow`
/// when the file holds fewer spectra, std::invalid_argument for an unknown
/// extension, and the readers' exceptions for a file they cannot read.
void readSpectrum(const std::string& filename, Size index, MSSpectrum<Peak1D>& spectrum);

/// Compresses the file `plain` into the gzip file `filename` (one member)
/// through an atomic file, a piece of 1 MiB at a time, calling
/// `before_piece` before each (a program may stop there by throwing).
/// `plain` is removed once open: nothing is left should the program be
/// killed. Throws std::runtime_error with the reason ("cannot read back the
/// written text", "cannot start gzip compression", "gzip compression
/// failed"), and what the atomic file throws.
void gzipFile(const std::string& plain, const std::string& filename,
              const std::function<void()>& before_piece = {});

/// The shortest text that reads back to the same double (std::to_chars).
std::string shortestNumber(double value);

} // namespace Calyx::Programs
