// What the calyx-* programs share about peak files: the formats they know by
// extension, the DTA files of a path, and how numbers are printed.
#pragma once

#include <calyx/MSSpectrum.h>
#include <calyx/Peak1D.h>

#include <optional>
#include <string>
#include <vector>

namespace Calyx::Programs {

enum class PeakFormat { MzML, MzMLGz, MGF, DTA };

/// The format of a file name by its extension, in any case (".mzML",
/// ".mzML.gz", ".mgf", ".dta"; a trailing slash is ignored); none for any
/// other name.
std::optional<PeakFormat> peakFormatOf(const std::string& filename);

/// "mzML" (also for gzip-compressed mzML), "MGF" or "DTA".
const char* peakFormatName(PeakFormat format);

/// The text for an unknown extension: "'NAME': unknown file extension
/// (expected .mzML, .mzML.gz, .mgf or .dta)".
std::string unknownExtension(const std::string& filename);

/// The DTA files to read for `path`: the file itself, or for a folder every
/// `.dta` file in it (any case) in name order. Throws std::runtime_error when
/// the folder cannot be listed.
std::vector<std::string> dtaFiles(const std::string& path);

/// Loads one DTA file as an MS/MS spectrum (MS level 2). `DTAFile` rounds
/// an intensity beyond the float range to infinity; the programs refuse it
/// instead: `Exception::ParseError` naming the file, the line and the value.
void loadDta(const std::string& file, MSSpectrum<Peak1D>& spectrum);

/// The shortest text that reads back to the same double (std::to_chars).
std::string shortestNumber(double value);

} // namespace Calyx::Programs
