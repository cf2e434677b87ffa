// calyx-convert: converts peak files between mzML (also gzip-compressed),
// MGF and DTA, chosen by the file names' extensions.
//
// Exit status: 0 on success (and for --help), 1 for an input that cannot be
// read or is malformed, 2 for a bad option, a missing argument or an unknown
// extension, 3 for an output that cannot be written. Every error is one line
// on standard error starting with "calyx-convert: ". No partial output is
// ever left behind: files are written beside the target and renamed over it.
#include <calyx/DTAFile.h>
#include <calyx/DataValue.h>
#include <calyx/Exception.h>
#include <calyx/File.h>
#include <calyx/MGFFile.h>
#include <calyx/MSExperiment.h>
#include <calyx/MzMLFile.h>

#include "PeakFiles.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

using namespace Calyx;
namespace fs = std::filesystem;

namespace {

const char* const USAGE =
    R"(Usage: calyx-convert [OPTIONS] IN OUT

Converts the peak file IN to OUT; the formats follow the extensions (in any
case):
  .mzML      mzML 1.1 (indexed)
  .mzML.gz   mzML 1.1, gzip-compressed (written as .mzML, then compressed
             with zlib)
  .mgf       MGF: only spectra of MS level 2 and higher are written; the
             number of spectra left out is reported
  .dta       DTA: IN is one DTA file or a folder of them (read in name
             order); OUT is a folder that is created, with
             one file per spectrum of MS level 2 and higher, named
             NNNNNN_ID.dta (NNNNNN the spectrum's index in IN from 0, ID its
             native ID or title with every character other than letters,
             digits, '.', '-' and '_' replaced by '_')
A summary line goes to standard output; progress goes to standard error when
it is a terminal.

Options:
  --force   replace an existing non-empty DTA folder
  --help    print this text and exit

Exit status: 0 success, 1 IN cannot be read or is malformed, 2 a bad option,
a missing argument or an unknown extension, 3 OUT cannot be written (nothing
is left behind then; an existing OUT is kept as it was).
)";

constexpr int BAD_INPUT = 1;
constexpr int USAGE_ERROR = 2;
constexpr int UNWRITABLE = 3;
constexpr std::size_t MAX_ID_LENGTH = 80;

[[noreturn]] void fail(int status, const std::string& message)
{
  std::cerr << "calyx-convert: " << message << '\n';
  std::exit(status);
}

// Thrown for an output that cannot be written, with the message for the user.
struct OutputError
{
  std::string message;
};

using Programs::PeakFormat;

PeakFormat formatOf(const std::string& filename)
{
  const auto format = Programs::peakFormatOf(filename);
  if (!format) fail(USAGE_ERROR, Programs::unknownExtension(filename));
  return *format;
}

bool progressShown()
{
  static const bool shown = isatty(STDERR_FILENO) != 0;
  return shown;
}

void progress(const std::string& text)
{
  if (progressShown()) std::cerr << "\r\033[K" << text << std::flush;
}

void progressDone()
{
  if (progressShown()) std::cerr << "\r\033[K" << std::flush;
}

MSExperiment<> readInput(const std::string& filename, PeakFormat format)
{
  progress("reading " + filename);
  MSExperiment<> experiment;
  switch (format) {
  case PeakFormat::MzML:
  case PeakFormat::MzMLGz: MzMLFile().load(String(filename), experiment); break;
  case PeakFormat::MGF: MGFFile().load(String(filename), experiment); break;
  case PeakFormat::DTA:
    for (const std::string& file : Programs::dtaFiles(filename)) {
      MSSpectrum<Peak1D> spectrum;
      DTAFile().load(String(file), spectrum);
      spectrum.setMsLevel(2); // a DTA file holds one MS/MS spectrum
      experiment.addSpectrum(std::move(spectrum));
    }
    break;
  }
  return experiment;
}

// A name beside `target` for a temporary file or folder.
fs::path temporaryBeside(const fs::path& target, std::string_view tag)
{
  std::string name = ".";
  name.append(target.filename().string()).append(".").append(tag).append("-");
  name.append(std::to_string(getpid()));
  return target.parent_path() / name;
}

// Removes the path (file or folder) when it goes out of scope, unless kept.
class RemoveOnExit
{
public:
  explicit RemoveOnExit(fs::path path)
    : path_(std::move(path))
  {}
  ~RemoveOnExit()
  {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  void keep() { path_.clear(); }

private:
  fs::path path_;
};

// The gzip file (one member) holding `data`, compressed in pieces so that
// any size fits zlib's 32-bit counters.
std::string gzip(std::string_view data, const std::string& filename)
{
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw OutputError{"'" + filename + "': cannot start gzip compression"};
  }
  constexpr std::size_t PIECE = std::size_t{1} << 20;
  std::string out;
  std::string buffer(PIECE, '\0');
  int status = Z_OK;
  while (status == Z_OK) {
    if (stream.avail_in == 0 && !data.empty()) {
      const std::size_t take = std::min(PIECE, data.size());
      // zlib's interface takes non-const input; it does not write through it.
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      stream.avail_in = static_cast<uInt>(take);
      data.remove_prefix(take);
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = deflate(&stream, data.empty() ? Z_FINISH : Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw OutputError{"'" + filename + "': gzip compression failed"};
  return out;
}

void writeMzMLGz(const std::string& filename, const MSExperiment<>& experiment)
{
  const fs::path temporary = temporaryBeside(filename, "part.mzML");
  const RemoveOnExit cleanup(temporary);
  try {
    MzMLFile().store(String(temporary.string()), experiment);
  } catch (const Exception::UnableToCreateFile& e) {
    // The reason follows the (temporary) file's name in the message.
    const std::string_view message(e.what());
    const std::size_t colon = message.find(": ");
    std::string reason = "cannot write a file in its folder";
    if (colon != std::string_view::npos) reason = message.substr(colon + 2);
    throw OutputError{"'" + filename + "': " + reason};
  }
  std::ifstream in(temporary, std::ios::binary);
  std::ostringstream plain;
  plain << in.rdbuf();
  if (!in) throw OutputError{"'" + filename + "': cannot read back the written mzML"};
  progress("compressing " + filename);
  File::writeAtomically(String(filename), gzip(plain.str(), filename));
}

std::string sanitized(const std::string& id)
{
  std::string out;
  for (char c : id.substr(0, MAX_ID_LENGTH)) {
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
    out.push_back(plain ? c : '_');
  }
  return out;
}

std::string dtaName(std::size_t index, const MSSpectrum<Peak1D>& spectrum)
{
  std::string number = std::to_string(index);
  std::string name(number.size() < 6 ? 6 - number.size() : 0, '0');
  name.append(number);
  const String& id = spectrum.getNativeID().empty() ? spectrum.getName() : spectrum.getNativeID();
  std::string clean = sanitized(std::string(id));
  // A DTA name carries the extension already; keep it once.
  if (clean.size() >= 4 && clean.ends_with(".dta")) clean.resize(clean.size() - 4);
  if (!clean.empty()) name.append("_").append(clean);
  return name.append(".dta");
}

bool isNonEmptyFolder(const fs::path& path)
{
  std::error_code error;
  return fs::is_directory(path, error) && !fs::is_empty(path, error);
}

// Writes the MS2+ spectra into a new folder beside `folder`, then renames it
// into place. Returns the number written.
std::size_t writeDtaFolder(const std::string& folder_name, const MSExperiment<>& experiment,
                           bool force)
{
  fs::path folder(folder_name);
  while (folder.has_parent_path() && !folder.has_filename()) folder = folder.parent_path();
  std::error_code error;
  const bool exists = fs::exists(folder, error);
  if (exists && !fs::is_directory(folder, error)) {
    throw OutputError{"'" + folder_name + "': exists and is not a folder"};
  }
  if (exists && !force && isNonEmptyFolder(folder)) {
    throw OutputError{"'" + folder_name +
                      "': folder exists and is not empty (--force replaces it)"};
  }
  const fs::path temporary = temporaryBeside(folder, "part");
  RemoveOnExit cleanup(temporary);
  if (!fs::create_directory(temporary, error)) {
    throw OutputError{"'" + folder_name + "': cannot create a folder there (" + error.message() +
                      ")"};
  }
  const std::size_t total = experiment.getSpectra().size();
  std::size_t written = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const MSSpectrum<Peak1D>& spectrum = experiment.getSpectra()[i];
    if (spectrum.getMsLevel() < 2) continue;
    if (i % 100 == 0) {
      progress("writing " + folder_name + ": " + std::to_string(i) + "/" + std::to_string(total));
    }
    try {
      DTAFile().store(String((temporary / dtaName(i, spectrum)).string()), spectrum);
    } catch (const Exception::UnableToCreateFile&) {
      throw OutputError{"'" + folder_name + "': cannot write " + dtaName(i, spectrum)};
    }
    ++written;
  }
  const fs::path old = temporaryBeside(folder, "old");
  RemoveOnExit remove_old(old);
  if (exists) {
    fs::rename(folder, old, error);
    if (error) {
      throw OutputError{"'" + folder_name + "': cannot replace it (" + error.message() + ")"};
    }
  }
  fs::rename(temporary, folder, error);
  if (error) {
    if (exists) fs::rename(old, folder, error);
    throw OutputError{"'" + folder_name + "': cannot create it (" + error.message() + ")"};
  }
  cleanup.keep();
  return written;
}

// mzML keeps an MGF or DTA title as the spectrum's "spectrum title".
const char* const TITLE = "spectrum title";

void keepTitles(MSExperiment<>& experiment)
{
  for (auto& spectrum : experiment.getSpectra()) {
    if (!spectrum.getName().empty() && !spectrum.metaValueExists(TITLE)) {
      spectrum.setMetaValue(TITLE, DataValue(spectrum.getName()));
    }
  }
}

std::string spectraCount(std::size_t count)
{
  return std::to_string(count).append(count == 1 ? " spectrum" : " spectra");
}

} // namespace

int main(int argc, char** argv)
{
  bool force = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      return 0;
    }
    if (arg == "--force") {
      force = true;
    } else if (arg.starts_with("-") && arg.size() > 1) {
      fail(USAGE_ERROR, "unknown option '" + std::string(arg) + "' (see --help)");
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.size() != 2) fail(USAGE_ERROR, "expected IN and OUT (see --help)");
  const std::string& in = files[0];
  const std::string& out = files[1];
  const PeakFormat in_format = formatOf(in);
  const PeakFormat out_format = formatOf(out);

  MSExperiment<> experiment;
  try {
    experiment = readInput(in, in_format);
  } catch (const Exception::BaseException& e) {
    progressDone();
    fail(BAD_INPUT, e.what());
  } catch (const std::exception& e) {
    progressDone();
    fail(BAD_INPUT, "'" + in + "': " + e.what());
  }

  std::size_t left_out = 0;
  for (const auto& spectrum : experiment.getSpectra()) left_out += spectrum.getMsLevel() < 2;
  std::string summary = out;
  try {
    progress("writing " + out);
    switch (out_format) {
    case PeakFormat::MzML:
      keepTitles(experiment);
      MzMLFile().store(String(out), experiment);
      left_out = 0;
      break;
    case PeakFormat::MzMLGz:
      keepTitles(experiment);
      writeMzMLGz(out, experiment);
      left_out = 0;
      break;
    case PeakFormat::MGF: {
      auto& spectra = experiment.getSpectra();
      std::erase_if(spectra, [](const auto& spectrum) { return spectrum.getMsLevel() < 2; });
      // The title is what names a spectrum in MGF: the mzML spectrum title
      // where there is one, else the native ID.
      for (auto& spectrum : spectra) {
        if (spectrum.metaValueExists(TITLE)) {
          const DataValue& title = spectrum.getMetaValue(TITLE);
          if (spectrum.getName().empty() && title.valueType() == DataValue::Type::String) {
            spectrum.setName(title.toString());
          }
          spectrum.removeMetaValue(TITLE);
        }
        if (spectrum.getName().empty()) spectrum.setName(spectrum.getNativeID());
      }
      MGFFile().store(String(out), experiment);
      break;
    }
    case PeakFormat::DTA:
      summary.append(": ").append(spectraCount(writeDtaFolder(out, experiment, force)));
      break;
    }
  } catch (const OutputError& e) {
    progressDone();
    fail(UNWRITABLE, e.message);
  } catch (const Exception::UnableToCreateFile& e) {
    progressDone();
    fail(UNWRITABLE, e.what());
  } catch (const Exception::BaseException& e) {
    progressDone();
    fail(BAD_INPUT, "'" + in + "' cannot be written as '" + out + "': " + e.what());
  } catch (const std::exception& e) {
    progressDone();
    fail(UNWRITABLE, "'" + out + "': " + e.what());
  }
  progressDone();
  if (out_format != PeakFormat::DTA) {
    const std::size_t written = experiment.getSpectra().size();
    summary.append(": ").append(spectraCount(written));
  }
  summary.append(" written");
  if (left_out > 0) {
    summary.append(", ").append(spectraCount(left_out)).append(" of MS level 1 left out");
  }
  std::cout << summary << '\n';
  return 0;
}
