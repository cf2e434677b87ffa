// calyx-info: what a peak file holds (format, spectra per MS level, retention
// time and m/z ranges, chromatograms), or one table line per spectrum.
//
// Files are read one spectrum at a time, so a run of any size fits in memory.
//
// Exit status: 0 on success (and for --help), 1 for a file that cannot be
// read or is malformed, 2 for a bad option, a missing argument or an unknown
// file extension. Every error is one line on standard error starting with
// "calyx-info: ".
#include <calyx/Exception.h>
#include <calyx/MGFFile.h>
#include <calyx/MSChromatogram.h>
#include <calyx/MSSpectrum.h>
#include <calyx/MzMLReader.h>

#include "PeakFiles.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace Calyx;

namespace {

// The column list in this text describes the header row and the append order in printTable; the
// three have to change together.
const char* const USAGE =
    R"(Usage: calyx-info [OPTIONS] FILE

Prints what FILE holds: its format, the number of spectra per MS level, the
retention time range (s) and m/z range of the spectra, and the number of
chromatograms. FILE is mzML (.mzML, also gzip-compressed .mzML.gz), MGF (.mgf,
also .mgf.gz) or DTA (.dta: a file, or a folder of .dta files read in name
order), by extension (in any case). The file is read one spectrum at a time.

Options:
  --spectra   print instead a tab-separated table: a header line, then one line
              per spectrum in file order with the columns index (from 0), id
              (native ID; MGF and DTA: the title or file name), ms_level, rt
              (s), precursor_mz, charge, peaks, mz_min, mz_max and tic (sum of
              the intensities). A field is empty where the value is unknown.
              Numbers are the shortest text that reads back to the same double.
  --help      print this text and exit

Exit status: 0 success, 1 the file cannot be read or is malformed, 2 a bad
option, a missing argument or an unknown extension.
)";

// Does not return, which is what lets formatOf dereference its optional after the check. Rows
// already sent to std::cout are flushed by the callers in main before they come here.
[[noreturn]] void fail(int status, const std::string& message)
{
  std::cerr << "calyx-info: " << message << '\n';
  std::exit(status);
}

using Programs::PeakFormat;

// Runs before the file is opened for reading, so an unknown extension is a usage error with status
// 2 and no output.
PeakFormat formatOf(const std::string& filename)
{
  const auto format = Programs::peakFormatOf(filename);
  if (!format) fail(2, Programs::unknownExtension(filename));
  return *format;
}

// Calls `visit` for every spectrum of the file in order; returns the number
// of chromatograms.
std::size_t forEachSpectrum(const std::string& filename, PeakFormat format,
                            const std::function<void(const MSSpectrum<Peak1D>&)>& visit)
{
  // One spectrum object is refilled for each step of the loops below. A visitor gets a reference
  // to it and must copy whatever it wants to keep beyond its call.
  MSSpectrum<Peak1D> spectrum;
  switch (format) {
  case PeakFormat::MzML:
  case PeakFormat::MzMLGz: {
    MzMLReader reader;
    // Set before open so that the check is in force when reading starts.
    reader.setChecksumCheck(true);
    reader.open(String(filename));
    while (reader.next(spectrum)) visit(spectrum);
    // The chromatograms are counted after the loop above has taken the last spectrum. They are
    // read into one reused object and their content is dropped.
    std::size_t chromatograms = 0;
    MSChromatogram<ChromatogramPeak> chromatogram;
    while (reader.nextChromatogram(chromatogram)) ++chromatograms;
    // Warnings are asked for once the whole file has been read, so those raised along the way are
    // included. They go to standard error and do not change the exit status.
    for (const String& warning : reader.getWarnings()) {
      std::cerr << "calyx-info: warning: " << warning << '\n';
    }
    return chromatograms;
  }
  case PeakFormat::MGF:
  case PeakFormat::MGFGz: {
    MGFFile::Reader reader{String(filename)};
    while (reader.next(spectrum)) visit(spectrum);
    // For MGF and DTA the chromatogram count is reported as 0.
    return 0;
  }
  case PeakFormat::DTA:
    for (const std::string& file : Programs::dtaFiles(filename)) {
      Programs::loadDta(file, spectrum);
      visit(spectrum);
    }
    return 0;
  }
  // Each case above returns by itself, so this is reached when format equals none of them.
  return 0;
}

// Smallest and largest value seen so far. It starts inverted, from plus to minus infinity, so the
// first add sets both ends: after add(5) the range is 5 to 5. An untouched range is recognised by
// min > max, with no separate flag.
struct Range
{
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  void add(double value)
  {
    // The order of the arguments matters for NaN: std::min and std::max return their first
    // argument when the comparison is false, so a NaN value leaves both bounds as they were.
    min = std::min(min, value);
    max = std::max(max, value);
  }
  // The comparison is strict because a range holding a single value has min equal to max and is
  // not empty.
  bool empty() const { return min > max; }
};

// Looks at every peak instead of the first and last, so the result does not depend on the peaks
// being sorted by m/z. A spectrum without peaks gives an empty range.
Range mzRange(const MSSpectrum<Peak1D>& spectrum)
{
  Range range;
  for (const Peak1D& peak : spectrum) range.add(peak.getMZ());
  return range;
}

// Prefers the native ID and falls back to the name. Tabs and line breaks become single spaces,
// since they would otherwise start a new column or row: "a", tab, "b" comes out as "a b".
std::string spectrumId(const MSSpectrum<Peak1D>& spectrum)
{
  std::string id = spectrum.getNativeID().empty() ? std::string(spectrum.getName())
                                                  : std::string(spectrum.getNativeID());
  // Keep the table's shape whatever the id holds.
  std::replace_if(
      id.begin(), id.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return id;
}

// Each row must have ten fields and thus nine tabs, whatever is unknown. A first MS1 spectrum
// without retention time, precursor or peaks has 0, its id, 1, three empty fields, 0, two empty
// fields and 0.
void printTable(const std::string& filename, PeakFormat format)
{
  std::cout << "index\tid\tms_level\trt\tprecursor_mz\tcharge\tpeaks\tmz_min\tmz_max\ttic\n";
  std::size_t index = 0;
  std::string line;
  forEachSpectrum(filename, format, [&](const MSSpectrum<Peak1D>& spectrum) {
    // The line buffer is shared by all rows, so it is overwritten here and not appended to. The
    // index counts visited spectra from 0.
    line.assign(std::to_string(index++));
    line.append("\t").append(spectrumId(spectrum));
    line.append("\t").append(std::to_string(spectrum.getMsLevel())).append("\t");
    // A negative retention time means unknown. A NaN also fails this test and leaves the field
    // empty.
    if (spectrum.getRetentionTime() >= 0)
      line.append(Programs::shortestNumber(spectrum.getRetentionTime()));
    line.append("\t");
    // Both branches add exactly one tab, the one between m/z and charge. With several precursors
    // the first one is shown; a charge of 0 is taken as unknown.
    if (!spectrum.getPrecursors().empty()) {
      const Precursor& precursor = spectrum.getPrecursors().front();
      line.append(Programs::shortestNumber(precursor.getMZ())).append("\t");
      if (precursor.getCharge() != 0) line.append(std::to_string(precursor.getCharge()));
    } else {
      line.append("\t");
    }
    line.append("\t").append(std::to_string(spectrum.size())).append("\t");
    const Range range = mzRange(spectrum);
    if (!range.empty())
      line.append(Programs::shortestNumber(range.min))
          .append("\t")
          .append(Programs::shortestNumber(range.max));
    else
      line.append("\t");
    // Summed in double to limit rounding over many peaks; without peaks the total is 0, not an
    // empty field.
    double tic = 0;
    for (const Peak1D& peak : spectrum) tic += peak.getIntensity();
    line.append("\t").append(Programs::shortestNumber(tic)).append("\n");
    // Rows go out as they are made, so those before a damaged spot in the file are still printed.
    std::cout << line;
  });
}

void printSummary(const std::string& filename, PeakFormat format)
{
  // The map is ordered by level, so MS1 is listed before MS2 whatever order the file has them in.
  std::map<unsigned, std::size_t> per_level;
  std::size_t spectra = 0;
  Range rt;
  Range mz;
  const std::size_t chromatograms =
      forEachSpectrum(filename, format, [&](const MSSpectrum<Peak1D>& spectrum) {
        ++spectra;
        ++per_level[spectrum.getMsLevel()];
        if (spectrum.getRetentionTime() >= 0) rt.add(spectrum.getRetentionTime());
        const Range range = mzRange(spectrum);
        // Adding the bounds of an empty range would spoil the total: its plus infinity would
        // become the maximum and its minus infinity the minimum.
        if (!range.empty()) {
          mz.add(range.min);
          mz.add(range.max);
        }
      });
  // The text is put together after the whole file has been read, so a failing read prints no
  // partial summary.
  std::string out;
  out.append("file: ").append(filename).append("\n");
  out.append("format: ").append(Programs::peakFormatName(format)).append("\n");
  out.append("spectra: ").append(std::to_string(spectra)).append("\n");
  for (const auto& [level, count] : per_level) {
    out.append("  MS").append(std::to_string(level)).append(": ");
    out.append(std::to_string(count)).append("\n");
  }
  out.append("retention time (s): ");
  if (rt.empty())
    out.append("unknown\n");
  else
    out.append(Programs::shortestNumber(rt.min))
        .append(" to ")
        .append(Programs::shortestNumber(rt.max))
        .append("\n");
  out.append("m/z: ");
  if (mz.empty())
    out.append("no peaks\n");
  else
    out.append(Programs::shortestNumber(mz.min))
        .append(" to ")
        .append(Programs::shortestNumber(mz.max))
        .append("\n");
  out.append("chromatograms: ").append(std::to_string(chromatograms)).append("\n");
  std::cout << out;
}

} // namespace

int main(int argc, char** argv)
{
  bool table = false;
  std::string filename;
  // Kept apart from filename so that an empty argument still counts as a file given.
  bool have_file = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      return 0;
    }
    if (arg == "--spectra") {
      table = true;
    } else if (arg.starts_with("-") && arg.size() > 1) {
      fail(2, "unknown option '" + std::string(arg) + "' (see --help)");
    } else if (have_file) {
      fail(2, "more than one file: '" + filename + "' and '" + std::string(arg) + "'");
    } else {
      filename = arg;
      have_file = true;
    }
  }
  if (!have_file) fail(2, "missing FILE (see --help)");
  const PeakFormat format = formatOf(filename);
  try {
    if (table)
      printTable(filename, format);
    else
      printSummary(filename, format);
  } catch (const Exception::BaseException& e) {
    // Table rows may already be waiting in std::cout; flushing puts them ahead of the error line.
    std::cout.flush();
    fail(1, e.what());
  } catch (const std::exception& e) {
    std::cout.flush();
    // Other standard exceptions get the file name added, while the message of a BaseException is
    // printed as it is.
    fail(1, "'" + filename + "': " + e.what());
  }
  return 0;
}
