/*
 * Tells peak files apart by extension, reads one spectrum by position out of the known formats,
 * and compresses a finished text file to gzip. The extension decides the path: readSpectrum asks
 * peakFormatOf first and then opens the matching reader, going through dtaFiles and loadDta for
 * DTA. A DTA spectrum is checked after it is read, first its precursor, then its intensities, so
 * the spectrum may already be filled when loadDta throws. No state is kept between calls.
 */
#include "PeakFiles.h"

#include <calyx/Constants.h>
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>
#include <calyx/File.h>
#include <calyx/MGFFile.h>
#include <calyx/MzMLReader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <zlib.h>

namespace Calyx::Programs {

namespace {

std::string lowerCase(std::string text)
{
  // std::tolower is undefined for negative values other than EOF, so the lambda takes an unsigned
  // char; where char is signed, bytes outside ASCII would otherwise arrive negative.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

} // namespace

std::optional<PeakFormat> peakFormatOf(const std::string& filename)
{
  std::string lower = lowerCase(filename);
  while (lower.size() > 1 && lower.back() == '/') lower.pop_back();
  // The suffix must be shorter than the name, so a file called just ".mgf" has no format. Trailing
  // slashes are already gone, which lets a folder given as "run.dta/" count as DTA.
  const auto ends = [&](std::string_view suffix) {
    return lower.size() > suffix.size() && lower.ends_with(suffix);
  };
  if (ends(".mzml")) return PeakFormat::MzML;
  if (ends(".mzml.gz")) return PeakFormat::MzMLGz;
  if (ends(".mgf")) return PeakFormat::MGF;
  if (ends(".mgf.gz")) return PeakFormat::MGFGz;
  if (ends(".dta")) return PeakFormat::DTA;
  return std::nullopt;
}

const char* peakFormatName(PeakFormat format)
{
  switch (format) {
  case PeakFormat::MzML:
  case PeakFormat::MzMLGz: return "mzML";
  case PeakFormat::MGF:
  case PeakFormat::MGFGz: return "MGF";
  case PeakFormat::DTA: return "DTA";
  }
  return "";
}

std::string unknownExtension(const std::string& filename)
{
  return std::string("'").append(filename).append(
      "': unknown file extension (expected .mzML, .mzML.gz, .mgf, .mgf.gz or .dta)");
}

std::vector<std::string> dtaFiles(const std::string& path)
{
  std::error_code error;
  // A path that does not exist is not a folder either: it comes back as the single entry and is
  // left to the reader that opens it.
  if (!std::filesystem::is_directory(path, error)) return {path};
  std::vector<std::string> files;
  // For a folder that cannot be opened the iterator equals the end, so the loop is skipped and the
  // check after it reports the error. A failure while stepping on throws
  // std::filesystem::filesystem_error, which is a std::runtime_error too.
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    const std::string name = lowerCase(entry.path().filename().string());
    if (name.size() > 4 && name.ends_with(".dta")) files.push_back(entry.path().string());
  }
  if (error) throw std::runtime_error("cannot list the folder: " + error.message());
  // Directory order is unspecified; sorting makes an index into this list, as readSpectrum uses
  // it, repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

namespace {

/// Refuses a finite intensity beyond the float range, which `DTAFile` rounds
/// to infinity: finds its peak line (from line 2, trimmed, split at tabs if
/// there is one, else at blanks) to name it.
void checkIntensityRange(const std::string& path, const MSSpectrum<Peak1D>& spectrum)
{
  // The text is read a second time only when a peak came out infinite.
  if (std::none_of(spectrum.begin(), spectrum.end(),
                   [](const Peak1D& peak) { return std::isinf(peak.getIntensity()); })) {
    return;
  }
  std::ifstream in(path);
  std::string line;
  for (unsigned long number = 1; std::getline(in, line); ++number) {
    if (number == 1) continue;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    const char separator = line.find('\t') != std::string::npos ? '\t' : ' ';
    const std::size_t at = line.find(separator);
    if (at == std::string::npos) continue;
    // strtod skips leading blanks, so several spaces between the two columns do no harm.
    const std::string field = line.substr(at + 1);
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    // Beyond halfway from the largest float to the next power of two, the
    // nearest float is infinite.
    constexpr double overflow = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
    // The largest float is 2^128 - 2^104 and the step there is 2^104, hence the half step of 2^103
    // in the bound: 3.5e38 is refused. A field that spells out infinity is not finite and is
    // passed over.
    if (std::isfinite(value) && std::fabs(value) >= overflow) {
      std::array<char, 32> largest{};
      // The float overload gives the float's own shortest digits, 3.4028235e+38; shortestNumber
      // would widen it to a double and print more of them.
      const auto stop = std::to_chars(largest.data(), largest.data() + largest.size(),
                                      std::numeric_limits<float>::max());
      throw Exception::ParseError(
          CALYX_HERE,
          "line " + std::to_string(number) + ": intensity " + shortestNumber(value) +
              " is beyond the range of a 32-bit float, which holds it (at most " +
              std::string(largest.data(), stop.ptr) + ")",
          String(path));
    }
  }
}

} // namespace

void loadDta(const std::string& path, MSSpectrum<Peak1D>& spectrum)
{
  DTAFile().load(String(path), spectrum);
  spectrum.setMsLevel(2); // a DTA file holds one MS/MS spectrum
  // Relies on the reader having set a precursor: front() of an empty list is undefined.
  const Precursor& precursor = spectrum.getPrecursors().front();
  const int charge = precursor.getCharge();
  // The mass below reverses m/z = (mass - p) / charge + p: a mass of 1001 at charge 2 gives an m/z
  // of about 501.0036, and (501.0036 - p) * 2 + p is 1001 again.
  const double p = Constants::PROTON_MASS_U;
  // The mass as read back from the m/z the reader computed.
  const double mass = charge != 0 ? (precursor.getMZ() - p) * charge + p : precursor.getMZ();
  std::string what;
  if (charge <= 0) {
    what = "charge " + std::to_string(charge) + " is not positive";
  } else if (!std::isfinite(mass) || mass <= 0.0) {
    what = "mass " + shortestNumber(mass) + " is not finite and positive";
  }
  if (what.empty()) {
    checkIntensityRange(path, spectrum);
    return;
  }
  throw Exception::ParseError(CALYX_HERE,
                              "line 1: the precursor's " + what +
                                  " (a DTA file gives the singly protonated mass and a "
                                  "positive charge)",
                              String(path));
}

void readSpectrum(const std::string& filename, Size index, MSSpectrum<Peak1D>& spectrum)
{
  const auto format = peakFormatOf(filename);
  if (!format) throw std::invalid_argument(unknownExtension(filename));
  switch (*format) {
  case PeakFormat::MzML:
  case PeakFormat::MzMLGz: {
    MzMLReader reader;
    reader.open(String(filename));
    reader.spectrum(index, spectrum);
    return;
  }
  case PeakFormat::MGF:
  case PeakFormat::MGFGz: {
    MGFFile::Reader reader{String(filename)};
    Size read = 0;
    // With index 2, the third successful call finds read at 2 and returns with that spectrum in
    // place. A file of two spectra ends the loop with read at 2, the count the exception carries.
    for (; reader.next(spectrum); ++read) {
      if (read == index) return;
    }
    throw Exception::IndexOverflow(CALYX_HERE, index, read);
  }
  case PeakFormat::DTA: {
    const std::vector<std::string> files = dtaFiles(filename);
    if (index >= files.size()) throw Exception::IndexOverflow(CALYX_HERE, index, files.size());
    loadDta(files[index], spectrum);
    return;
  }
  }
}

void gzipFile(const std::string& plain, const std::string& filename,
              const std::function<void()>& before_piece)
{
  std::ifstream in(plain, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read back the written text");
  // Open, it needs no name any more: nothing is left should the program be killed.
  std::error_code ignored;
  // The stream has to be open before this: POSIX keeps a removed file readable through an open
  // descriptor. The plain text is therefore gone even when compression fails later.
  std::filesystem::remove(plain, ignored);
  File::AtomicFile out{String(filename)};
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("cannot start gzip compression");
  }
  constexpr std::size_t piece = std::size_t{1} << 20;
  std::string input(piece, '\0');
  std::string buffer(piece, '\0');
  int status = Z_OK;
  bool at_end = false;
  try {
    while (status == Z_OK) {
      if (before_piece) before_piece();
      // Input left over because the output buffer filled up is offered again before more is read.
      // A text of exactly 1 MiB fills the first read, so it takes a second read of 0 bytes to set
      // at_end.
      if (stream.avail_in == 0 && !at_end) {
        in.read(input.data(), static_cast<std::streamsize>(input.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        // A short last read sets eofbit and failbit, which is expected here; badbit marks a real
        // read error.
        if (in.bad()) throw std::runtime_error("cannot read back the written text");
        at_end = got < input.size();
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(got);
      }
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      // zlib wants Z_FINISH repeated until it returns Z_STREAM_END; at_end is not reset, so it is.
      status = deflate(&stream, at_end ? Z_FINISH : Z_NO_FLUSH);
      out.write(std::string_view(buffer.data(), buffer.size() - stream.avail_out));
    }
  } catch (...) {
    // The zlib state has no destructor, so it is freed here when before_piece, the read or the
    // write throws.
    deflateEnd(&stream);
    throw;
  }
  deflateEnd(&stream);
  // The loop ends on Z_STREAM_END and on errors alike; this check keeps an incomplete gzip member
  // from being committed.
  if (status != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
  out.commit();
}

std::string shortestNumber(double value)
{
  std::array<char, 64> buffer{};
  // The longest results, such as -1.7976931348623157e+308, take 24 characters, so the buffer
  // cannot run out.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

} // namespace Calyx::Programs
