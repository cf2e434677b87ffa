#include <calyx/Constants.h>
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>
#include <calyx/File.h>
#include <calyx/PlainDecimal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string_view>
#include <sys/mman.h>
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

/// The common peak line "m/z<tab or blank>intensity", optionally ending in a
/// carriage return, read in one pass: true with `p` past the line feed when
/// the line has exactly that form; false otherwise, when the line is left to
/// the general reading (which gives the same result for such lines). `p`
/// lies before `end`, and the bytes from `end` on are NUL padding.
bool readPlainPeakLine(const char*& p, const char* end, double& mz, double& intensity)
{
  const char* s = p;
  if (!Internal::readPlainDecimal(s, mz) || s == end || (*s != ' ' && *s != '\t')) return false;
  ++s;
  if (!Internal::readPlainDecimal(s, intensity)) return false;
  if (s != end && *s == '\r') ++s;
  if (s != end && *s != '\n') return false;
  p = s == end ? s : s + 1;
  return true;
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

/// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
/// with huge pages where it offers them: a large peak list then costs a few
/// page faults instead of thousands. Only a hint; nothing changes for callers.
void adviseHugePages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
  if (last > first) {
    char* const start = static_cast<char*>(const_cast<void*>(data)) + (first - begin);
    ::madvise(start, last - first, MADV_HUGEPAGE);
  }
#endif
}

/// The bytes of a file, read without first clearing the memory they go to,
/// followed by NUL padding that is not part of them (for the eight-byte
/// reads of the decimal fast path).
struct FileBytes
{
  std::unique_ptr<char[]> data;
  std::size_t size = 0;

  std::string_view view() const { return {data.get(), size}; }
};

/// The whole content of an open stream: one read of the file's size where
/// the stream can tell it, then whatever follows; throws when reading fails.
FileBytes readAll(std::ifstream& in, const String& filename)
{
  FileBytes bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  std::size_t capacity = length > 0 && in ? static_cast<std::size_t>(length) : std::size_t{1} << 16;
  in.clear(in.rdstate() & std::ios::badbit);
  // Room for the expected bytes, one more so that the same read meets the
  // end of the file, and the padding.
  constexpr std::size_t padding = Internal::PLAIN_DECIMAL_PADDING;
  bytes.data.reset(new char[capacity + 1 + padding]);
  adviseHugePages(bytes.data.get(), capacity);
  for (;;) {
    in.read(bytes.data.get() + bytes.size, static_cast<std::streamsize>(capacity + 1 - bytes.size));
    bytes.size += static_cast<std::size_t>(in.gcount());
    if (!in) break;
    // Longer than it said (a pipe, or a growing file): make more room.
    capacity = std::max(capacity * 2, capacity + (std::size_t{1} << 16));
    std::unique_ptr<char[]> grown(new char[capacity + 1 + padding]);
    std::memcpy(grown.get(), bytes.data.get(), bytes.size);
    bytes.data = std::move(grown);
  }
  if (in.bad()) {
    throw Exception::ParseError(__FILE__, __LINE__, kFunction,
                                "read error: the file could not be read to its end", filename);
  }
  std::memset(bytes.data.get() + bytes.size, 0, padding);
  return bytes;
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
  const FileBytes content = readAll(in, filename);
  const std::string_view text = content.view();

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

  // Peak lines: at most one per remaining line feed (plus a last unterminated line).
  spectrum.reserve(countLineFeeds(text.substr(std::min(start, text.size()))) + 1);
  adviseHugePages(spectrum.data(), spectrum.capacity() * sizeof(Peak1D));
  unsigned long line_number = 2;
  for (;; ++line_number) {
    double mz = 0.0;
    double intensity = 0.0;
    if (start < text.size()) {
      const char* at = text.data() + start;
      if (readPlainPeakLine(at, text.data() + text.size(), mz, intensity)) {
        spectrum.push_back(Peak1D(mz, narrowToFloat(intensity)));
        start = static_cast<std::size_t>(at - text.data());
        continue;
      }
    }
    if (!nextLine(line)) break;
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
