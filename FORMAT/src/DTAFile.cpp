#include <calyx/Constants.h>
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>
#include <calyx/File.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>
#include <sys/stat.h>

namespace Calyx {

namespace {

constexpr const char* kFunction = "<unknown>";

bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view line)
{
  while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
  while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
  return line;
}

/// The two fields of a trimmed line, split at its separator (tab if the
/// line holds one, else blank). Returns the number of fields the line
/// splits into; the fields are set only when it is 2.
std::size_t splitFields(std::string_view line, std::string_view& first, std::string_view& second)
{
  if (line.empty()) return 0;
  const char separator = line.find('\t') != std::string_view::npos ? '\t' : ' ';
  const auto at = line.find(separator);
  if (at == std::string_view::npos) return 1;
  const std::size_t count =
      2 + static_cast<std::size_t>(
              std::count(line.begin() + static_cast<long>(at) + 1, line.end(), separator));
  if (count == 2) {
    first = line.substr(0, at);
    second = line.substr(at + 1);
  }
  return count;
}

/// Rounds to the nearest float the way IEEE arithmetic does, magnitudes
/// beyond the float range becoming infinite, without the undefined
/// behaviour of an out-of-range cast.
float narrowToFloat(double value)
{
  constexpr double largest = std::numeric_limits<float>::max();
  // Halfway between the largest float and the next power of two: rounds up to infinity.
  constexpr double overflow = largest + 0x1p103;
  if (std::isnan(value) || std::fabs(value) <= largest) return static_cast<float>(value);
  const float huge = std::fabs(value) < overflow ? std::numeric_limits<float>::max()
                                                 : std::numeric_limits<float>::infinity();
  return std::signbit(value) ? -huge : huge;
}

String fieldCountMessage(unsigned long line_number, std::string_view line, std::size_t count)
{
  return String("Bad data line (") + String(line_number) + "): \"" + String(line) + "\" (got  " +
         String(static_cast<unsigned long>(count)) + ", expected 2 entries)";
}

String numberMessage(unsigned long line_number, std::string_view line)
{
  return String("Bad data line (") + String(line_number) + "): \"" + String(line) +
         "\": not a float number.";
}

/// The whole content of an open stream: one read of the file's size where
/// the stream can tell it, then whatever follows; throws when reading fails.
std::string readAll(std::ifstream& in, const String& filename)
{
  std::string content;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size > 0 && in) {
    content.resize(static_cast<std::size_t>(size));
    in.read(content.data(), size);
    content.resize(static_cast<std::size_t>(in.gcount()));
  }
  in.clear(in.rdstate() & std::ios::badbit);
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    throw Exception::ParseError(__FILE__, __LINE__, kFunction,
                                "read error: the file could not be read to its end", filename);
  }
  return content;
}

/// Number of line feeds in `text`.
std::size_t countLineFeeds(std::string_view text)
{
  std::size_t count = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while ((at = static_cast<const char*>(
              std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr) {
    ++count;
    ++at;
  }
  return count;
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

  spectrum.clear(true);
  const std::string content = readAll(in, filename);
  const std::string_view text(content);

  // Lines end at line feeds; a last line without one still counts, and an
  // empty file has one empty (precursor) line.
  std::size_t start = 0;
  const auto nextLine = [&text, &start](std::string_view& line) {
    if (start >= text.size()) return false;
    const auto end = text.find('\n', start);
    const auto stop = end == std::string_view::npos ? text.size() : end;
    line = text.substr(start, stop - start);
    start = stop + 1;
    return true;
  };

  // Precursor line.
  std::string_view line;
  nextLine(line);
  line = trimmed(line);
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

  // Peak lines: at most one per remaining line feed (plus a last unterminated line).
  spectrum.reserve(countLineFeeds(text.substr(std::min(start, text.size()))) + 1);
  unsigned long line_number = 2;
  for (; nextLine(line); ++line_number) {
    line = trimmed(line);
    if (line.empty()) continue;
    const std::size_t fields = splitFields(line, first, second);
    if (fields != 2) {
      throw Exception::ParseError(__FILE__, __LINE__, kFunction,
                                  fieldCountMessage(line_number, line, fields), filename);
    }
    double mz = 0.0;
    double intensity = 0.0;
    if (!String::tryToDouble(first, mz) || !String::tryToDouble(second, intensity)) {
      throw Exception::ParseError(__FILE__, __LINE__, kFunction, numberMessage(line_number, line),
                                  filename);
    }
    spectrum.push_back(Peak1D(mz, narrowToFloat(intensity)));
  }

  spectrum.setName(File::basename(filename));
}

void DTAFile::store(const String& filename, const MSSpectrum<Peak1D>& spectrum) const
{
  String content;
  content.reserve(spectrum.size() * 24 + 32);
  double mass = 0.0;
  int charge = 0;
  if (!spectrum.getPrecursors().empty()) {
    const Precursor& precursor = spectrum.getPrecursors().front();
    charge = precursor.getCharge();
    const double p = Constants::PROTON_MASS_U;
    mass =
        charge != 0 ? (precursor.getMZ() - p) * static_cast<double>(charge) + p : precursor.getMZ();
  }
  content += String(mass) + ' ' + String(charge) + '\n';
  for (const Peak1D& peak : spectrum) {
    content += String(peak.getMZ()) + ' ' + String(peak.getIntensity()) + '\n';
  }
  File::writeAtomically(filename, content);
}

} // namespace Calyx
