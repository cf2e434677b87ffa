#include <calyx/Constants.h>
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>
#include <calyx/File.h>

#include "TextLines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string_view>
#include <sys/stat.h>

namespace Calyx {

namespace {

constexpr const char* kFunction = "<unknown>";

/// The two fields of a trimmed line, split at its separator (tab if the
/// line holds one, else blank). Returns the number of fields the line
/// splits into; the fields are set only when it is 2.
std::size_t splitFields(std::string_view line, std::string_view& first, std::string_view& second)
{
  if (line.empty()) return 0;
  // One pass counting both separators: peak lines are short, and a loop
  // over their bytes is cheaper than a library search per separator.
  std::size_t tabs = 0;
  std::size_t blanks = 0;
  std::size_t first_tab = 0;
  std::size_t first_blank = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      if (tabs++ == 0) first_tab = i;
    } else if (line[i] == ' ') {
      if (blanks++ == 0) first_blank = i;
    }
  }
  const std::size_t separators = tabs != 0 ? tabs : blanks;
  if (separators == 1) {
    const std::size_t at = tabs != 0 ? first_tab : first_blank;
    first = line.substr(0, at);
    second = line.substr(at + 1);
  }
  return separators + 1;
}

// The messages quote the line as a terminal can show it: a byte-order mark,
// control characters or bytes of a binary file appear as "\xNN".

String fieldCountMessage(unsigned long line_number, std::string_view line, std::size_t count)
{
  return String("Bad data line (") + String(line_number) + "): \"" + String::printableText(line) +
         "\" (got  " + String(static_cast<unsigned long>(count)) + ", expected 2 entries)";
}

String numberMessage(unsigned long line_number, std::string_view line)
{
  return String("Bad data line (") + String(line_number) + "): \"" + String::printableText(line) +
         "\": not a float number.";
}

/// Room for the peaks of the rest of the input, estimated from the lines at
/// hand: exact when the whole input is in the buffer, else the remaining
/// bytes over the mean line length so far, with an eighth more. Capacity
/// that is never filled costs address space, not memory; an input whose
/// later lines are shorter makes the vector grow the usual way.
void reservePeaks(Internal::LineReader& lines, std::size_t size, MSSpectrum<Peak1D>& spectrum)
{
  if (!lines.fill()) return;
  const char* const begin = lines.cursor();
  const auto at_hand = static_cast<std::size_t>(lines.linesEnd() - begin);
  std::size_t count = 0;
  for (const char* at = begin;
       (at = static_cast<const char*>(
            std::memchr(at, '\n', static_cast<std::size_t>(lines.linesEnd() - at)))) != nullptr;
       ++at) {
    ++count;
  }
  std::size_t expected = count + 1;
  if (!lines.atEnd() && size > lines.consumed() + at_hand && count != 0) {
    const std::size_t rest = size - lines.consumed() - at_hand;
    const std::size_t per_line = std::max<std::size_t>(at_hand / count, 1);
    expected += rest / per_line + rest / per_line / 8;
  }
  spectrum.reserve(expected);
  Internal::adviseHugePages(spectrum.data(), spectrum.capacity() * sizeof(Peak1D));
}

} // namespace

DTAFile::DTAFile() = default;
DTAFile::~DTAFile() = default;

void DTAFile::load(const String& filename, MSSpectrum<Peak1D>& spectrum) const
{
  std::ifstream in(filename, std::ios::in);
  struct stat info
  {};
  const bool is_folder = ::stat(filename.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (!in || is_folder) throw Exception::FileNotFound(__FILE__, __LINE__, kFunction, filename);

  // The length, for the buffer and a first estimate of the peak count.
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  const std::size_t size = length > 0 && in ? static_cast<std::size_t>(length) : 0;
  in.clear(in.rdstate() & std::ios::badbit);

  spectrum.clear(true);
  Internal::LineReader lines(in, filename, size);

  // Precursor line.
  std::string_view line;
  lines.nextLine(line);
  line = String::trimmed(line);
  std::string_view first;
  std::string_view second;
  const std::size_t count = splitFields(line, first, second);
  if (count != 2) {
    throw Exception::ParseError(__FILE__, __LINE__, kFunction, fieldCountMessage(1, line, count),
                                filename);
  }
  double mass = 0.0;
  int charge = 0;
  if (!String::tryToDouble(first, mass) || !String::tryToInt(second, charge)) {
    throw Exception::ParseError(__FILE__, __LINE__, kFunction, numberMessage(1, line), filename);
  }
  Precursor precursor;
  const double p = Constants::PROTON_MASS_U;
  precursor.setMZ(charge != 0 ? (mass - p) / static_cast<double>(charge) + p : mass);
  precursor.setCharge(charge);
  spectrum.getPrecursors().push_back(precursor);

  reservePeaks(lines, size, spectrum);
  unsigned long line_number = 2;
  for (;; ++line_number) {
    double mz = 0.0;
    double intensity = 0.0;
    if (lines.fill()) {
      const char* at = lines.cursor();
      if (Internal::readPlainPeakLine(at, lines.linesEnd(), mz, intensity)) {
        spectrum.push_back(Peak1D(mz, Internal::narrowToFloat(intensity)));
        lines.advance(at);
        continue;
      }
    }
    if (!lines.nextLine(line)) break;
    line = String::trimmed(line);
    if (line.empty()) continue;
    const std::size_t fields = splitFields(line, first, second);
    if (fields != 2) {
      throw Exception::ParseError(__FILE__, __LINE__, kFunction,
                                  fieldCountMessage(line_number, line, fields), filename);
    }
    if (!String::tryToDouble(first, mz) || !String::tryToDouble(second, intensity)) {
      throw Exception::ParseError(__FILE__, __LINE__, kFunction, numberMessage(line_number, line),
                                  filename);
    }
    spectrum.push_back(Peak1D(mz, Internal::narrowToFloat(intensity)));
  }

  spectrum.setName(File::basename(filename));
}

void DTAFile::store(const String& filename, const MSSpectrum<Peak1D>& spectrum) const
{
  // The first line is the singly protonated mass and the charge: DTA has no
  // way to say that either is not known (docs/physical_values.md).
  const Precursor* precursor =
      spectrum.getPrecursors().empty() ? nullptr : &spectrum.getPrecursors().front();
  if (precursor == nullptr || precursor->getCharge() <= 0 || !std::isfinite(precursor->getMZ()) ||
      precursor->getMZ() <= 0.0) {
    const String what = precursor == nullptr ? String("no precursor")
                        : precursor->getCharge() <= 0
                            ? "precursor charge " + String(precursor->getCharge())
                            : "precursor m/z " + String(precursor->getMZ());
    throw Exception::InvalidValue(CALYX_HERE, filename +
                                                  ": a DTA file needs a precursor of "
                                                  "positive charge and m/z; the spectrum has " +
                                                  what);
  }
  String content;
  content.reserve(spectrum.size() * 24 + 32);
  const int charge = precursor->getCharge();
  const double p = Constants::PROTON_MASS_U;
  const double mass = (precursor->getMZ() - p) * static_cast<double>(charge) + p;
  content += String(mass) + ' ' + String(charge) + '\n';
  for (const Peak1D& peak : spectrum) {
    content += String(peak.getMZ()) + ' ' + String(peak.getIntensity()) + '\n';
  }
  File::writeAtomically(filename, content);
}

} // namespace Calyx
