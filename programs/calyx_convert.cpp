// calyx-convert: converts peak files between mzML and MGF (both also
// gzip-compressed) and DTA, chosen by the file names' extensions.
//
// Exit status: 0 on success (and for --help), 1 for an input that cannot be
// read or is malformed, 2 for a bad option, a missing argument or an unknown
// extension, 3 for an output that cannot be written or that exists already
// (without --force). Every error is one line on standard error starting with
// "calyx-convert: ". No partial output is ever left behind: files are written
// beside the target and renamed over it. SIGINT, SIGTERM and SIGHUP stop the
// conversion between two spectra; what was written is removed and the
// program then ends by that signal. Temporaries of a run that was killed
// outright are removed by the next run writing into that folder.
//
// Conversion streams: spectra are read one at a time (mzML through
// MzMLReader, MGF through MGFFile::Reader, DTA file by file) and written as
// they come, so memory follows the largest spectrum rather than the file.
// MGF output goes through MGFFile in batches of a few MiB of peaks.
#include <calyx/DTAFile.h>
#include <calyx/DataValue.h>
#include <calyx/Exception.h>
#include <calyx/File.h>
#include <calyx/MGFFile.h>
#include <calyx/MSExperiment.h>
#include <calyx/MzMLFile.h>
#include <calyx/MzMLReader.h>
#include <calyx/SpectrumAnnotation.h>

#include "PeakFiles.h"
#include "StopSignals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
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
             number of spectra left out is reported. Values are written
             under the keys search engines read (TITLE, PEPMASS, CHARGE,
             RTINSECONDS, SCANS, ...); other meta values (mzML terms and
             user parameters) are left out and listed on standard error
  .mgf.gz    MGF, gzip-compressed (written as .mgf, then compressed)
  .dta       DTA: IN is one DTA file or a folder of them (read in name
             order; a precursor line needs a positive charge); OUT is a
             folder that is created, with one file per spectrum of MS level
             2 and higher with a precursor charge (DTA cannot say "charge
             not known"; the others are counted in the summary), named
             NNNNNN_ID.dta (NNNNNN the spectrum's index in IN from 0, ID its
             native ID or title with every character other than letters,
             digits, '.', '-' and '_' replaced by '_')
MGF and DTA hold no chromatograms and no data arrays beyond the peaks (MGF
keeps the peaks' charges): what is left out is said on standard error, one
line per kind with its count. A conversion to mzML keeps every array with its
term, unit and binary data type (64-bit arrays are written as 64 bits).
Retention times, precursor m/z and intensities that cannot be physical (NaN,
infinite, negative) are refused, never written or dropped.
A summary line goes to standard output; progress goes to standard error when
it is a terminal. An existing OUT (a file, or a folder that is not empty) is
replaced only with --force. Ctrl+C (SIGINT), SIGTERM or SIGHUP stop the
conversion and leave nothing behind.

Options:
  --force   replace an existing OUT
  --help    print this text and exit

Exit status: 0 success, 1 IN cannot be read or is malformed, 2 a bad option,
a missing argument or an unknown extension, 3 OUT cannot be written or exists
without --force (nothing is left behind then; an existing OUT is kept as it
was); ended by the signal after SIGINT, SIGTERM or SIGHUP.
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

// Thrown for an input that cannot be read, with the message for the user.
struct InputError
{
  std::string message;
};

using Programs::catchStopSignals;
using Programs::stopIfAsked;
using Programs::Stopped;

// The spectra (and chromatograms) of the input, one at a time. Failures are
// InputErrors, told apart from those of the output written meanwhile.
class Source
{
public:
  Source(std::string filename, PeakFormat format)
    : filename_(std::move(filename))
    , format_(format)
  {
    guarded([this] {
      switch (format_) {
      case PeakFormat::MzML:
      case PeakFormat::MzMLGz:
        mzml_ = std::make_unique<MzMLReader>();
        mzml_->setChecksumCheck(true);
        mzml_->open(String(filename_));
        break;
      case PeakFormat::MGF:
      case PeakFormat::MGFGz: mgf_ = std::make_unique<MGFFile::Reader>(String(filename_)); break;
      case PeakFormat::DTA: dta_files_ = Programs::dtaFiles(filename_); break;
      }
      return true;
    });
  }

  bool next(MSSpectrum<Peak1D>& spectrum)
  {
    stopIfAsked();
    return guarded([this, &spectrum] {
      if (mzml_) return mzml_->next(spectrum);
      if (mgf_) return mgf_->next(spectrum);
      if (dta_next_ == dta_files_.size()) return false;
      Programs::loadDta(dta_files_[dta_next_++], spectrum);
      return true;
    });
  }

  bool nextChromatogram(MSChromatogram<ChromatogramPeak>& chromatogram)
  {
    return guarded(
        [this, &chromatogram] { return mzml_ ? mzml_->nextChromatogram(chromatogram) : false; });
  }

  String startTimeStamp() const { return mzml_ ? mzml_->getStartTimeStamp() : String(); }

  // What the reader worked around in the input, each once, naming the file.
  std::vector<String> warnings() const
  {
    return mzml_ ? mzml_->getWarnings() : std::vector<String>();
  }

  // The MGF file's global values read so far (none for other formats).
  const MetaInfoInterface* globalValues() const
  {
    return mgf_ ? &mgf_->getGlobalValues() : nullptr;
  }

private:
  template <typename Step>
  bool guarded(const Step& step)
  {
    try {
      return step();
    } catch (const Exception::BaseException& e) {
      throw InputError{e.what()};
    } catch (const std::exception& e) {
      throw InputError{"'" + filename_ + "': " + e.what()};
    }
  }

  std::string filename_;
  PeakFormat format_;
  std::unique_ptr<MzMLReader> mzml_;
  std::unique_ptr<MGFFile::Reader> mgf_;
  std::vector<std::string> dta_files_;
  std::size_t dta_next_ = 0;
};

// A name beside `target` for a temporary file or folder, one that a later
// run recognises and removes should this one be killed.
fs::path temporaryBeside(const fs::path& target, std::string_view tag)
{
  return fs::path(File::temporaryBeside(String(target.string()), tag).c_str());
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

// mzML keeps an MGF or DTA title as the spectrum's "spectrum title".
const char* const TITLE = "spectrum title";

void keepTitle(MSSpectrum<Peak1D>& spectrum)
{
  if (!spectrum.getName().empty() && !spectrum.metaValueExists(TITLE)) {
    spectrum.setMetaValue(TITLE, DataValue(spectrum.getName()));
  }
}

void showProgress(const std::string& out, std::size_t read)
{
  if (read % 100 == 0) progress("writing " + out + ": " + std::to_string(read) + " spectra read");
}

// Streams every spectrum and chromatogram into mzML at `path`. Returns the
// number of spectra.
std::size_t writeMzML(Source& source, const std::string& path, const std::string& shown)
{
  MzMLWriter writer;
  writer.open(String(path), source.startTimeStamp());
  MSSpectrum<Peak1D> spectrum;
  while (source.next(spectrum)) {
    keepTitle(spectrum);
    writer.write(spectrum);
    showProgress(shown, writer.spectraWritten());
  }
  MSChromatogram<ChromatogramPeak> chromatogram;
  while (source.nextChromatogram(chromatogram)) writer.write(chromatogram);
  writer.close();
  return writer.spectraWritten();
}

// Compresses the file `plain` into the gzip file `filename`, stopping when asked.
void gzipFile(const fs::path& plain, const std::string& filename)
{
  try {
    Programs::gzipFile(plain.string(), filename, stopIfAsked);
  } catch (const std::runtime_error& e) {
    throw OutputError{"'" + filename + "': " + e.what()};
  }
}

// Writes a gzip-compressed file (.mzML.gz, .mgf.gz): `write` writes the
// plain text into a temporary file beside `filename` (it is given that
// file's name), which is then compressed into `filename`. Returns what
// `write` returns.
template <typename Write>
std::size_t writeCompressed(const std::string& filename, const Write& write)
{
  const fs::path temporary = temporaryBeside(filename, "part");
  const RemoveOnExit cleanup(temporary);
  std::size_t written = 0;
  try {
    written = write(temporary.string());
  } catch (const Exception::UnableToCreateFile& e) {
    // The reason follows the (temporary) file's name in the message.
    const std::string_view message(e.what());
    const std::size_t colon = message.find(": ");
    std::string reason = "cannot write a file in its folder";
    if (colon != std::string_view::npos) reason = message.substr(colon + 2);
    throw OutputError{"'" + filename + "': " + reason};
  }
  progress("compressing " + filename);
  gzipFile(temporary, filename);
  return written;
}

// What a conversion to MGF or DTA leaves out because the format cannot hold
// it: data arrays by name and chromatograms, counted and reported as one line
// per kind on standard error.
class LeftOut
{
public:
  explicit LeftOut(const char* format)
    : format_(format)
  {}

  // Counts the data arrays of a spectrum that is written: MGF holds an
  // integer array "charge" of one charge per peak, DTA none. Removes the
  // binary data types of the peaks' arrays (mzML's), which a text format
  // has no use for.
  void spectrum(MSSpectrum<Peak1D>& spectrum)
  {
    const bool mgf = std::string_view(format_) == "MGF";
    for (const auto& array : spectrum.getFloatDataArrays()) ++arrays_[array.getName()];
    for (const auto& array : spectrum.getStringDataArrays()) ++arrays_[array.getName()];
    // A peak annotation is the two arrays that mzML carries it as.
    if (const auto& annotation = spectrum.getPeakAnnotation()) {
      ++arrays_[ANNOTATION_ARRAY_NAME];
      ++arrays_[massErrorArrayName(annotation->getErrorUnit())];
    }
    for (const auto& array : spectrum.getIntegerDataArrays()) {
      if (!mgf || array.getName() != "charge" || array.size() != spectrum.size()) {
        ++arrays_[array.getName()];
      }
    }
    spectrum.removeMetaValue("m/z array: binary data type");
    spectrum.removeMetaValue("intensity array: binary data type");
  }

  // Reads the chromatograms that follow the spectra, counting them.
  void chromatograms(Source& source)
  {
    MSChromatogram<ChromatogramPeak> chromatogram;
    while (source.nextChromatogram(chromatogram)) ++chromatograms_;
  }

  // "run.mgf: left out 48 "ion mobility array" arrays (MGF holds only m/z and intensity)".
  void report(const std::string& out) const
  {
    const std::string holds = std::string_view(format_) == "MGF"
                                  ? "m/z, intensity and the peaks' charges"
                                  : "m/z and intensity";
    for (const auto& [name, count] : arrays_) {
      std::cerr << "calyx-convert: " << out << ": left out " << count << " \"" << name << "\" "
                << (count == 1 ? "array" : "arrays") << " (" << format_ << " holds only " << holds
                << ")\n";
    }
    if (chromatograms_ > 0) {
      std::cerr << "calyx-convert: " << out << ": left out " << chromatograms_
                << (chromatograms_ == 1 ? " chromatogram" : " chromatograms") << " (" << format_
                << " holds only spectra)\n";
    }
  }

private:
  const char* format_;
  std::map<std::string, std::size_t> arrays_;
  std::size_t chromatograms_ = 0;
};
// The scan number of a native ID such as "controllerType=0 controllerNumber=1
// scan=20" (empty when it names none), for MGF's SCANS.
std::string scanNumber(std::string_view id)
{
  for (std::size_t at = id.find("scan="); at != std::string_view::npos;
       at = id.find("scan=", at + 1)) {
    if (at != 0 && id[at - 1] != ' ') continue;
    const std::string_view rest = id.substr(at + 5);
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits > 0 && (digits == rest.size() || rest[digits] == ' ')) {
      return std::string(rest.substr(0, digits));
    }
  }
  return {};
}

// Writes the MS2+ spectra as MGF, a spectrum at a time. The global values of
// an MGF input are written before the first spectrum that follows them.
// Returns the number written; counts the others in `left_out`.
std::size_t writeMgf(Source& source, const std::string& filename, const std::string& shown,
                     std::size_t& left_out, LeftOut& not_held)
{
  MGFFile::Writer out{String(filename)};
  std::map<String, DataValue> globals_written;
  const auto writeNewGlobals = [&] {
    const MetaInfoInterface* globals = source.globalValues();
    if (globals == nullptr) return;
    MetaInfoInterface changed;
    for (const String& key : globals->getKeys()) {
      const DataValue& value = globals->getMetaValue(key);
      const auto it = globals_written.find(key);
      if (it != globals_written.end() && it->second == value) continue;
      changed.setMetaValue(key, value);
      globals_written[key] = value;
    }
    out.writeGlobals(changed);
  };
  std::size_t written = 0;
  std::size_t read = 0;
  MSSpectrum<Peak1D> spectrum;
  while (source.next(spectrum)) {
    showProgress(shown, ++read);
    if (spectrum.getMsLevel() < 2) {
      ++left_out;
      continue;
    }
    // The title is what names a spectrum in MGF: the mzML spectrum title
    // where there is one, else the native ID.
    if (spectrum.metaValueExists(TITLE)) {
      const DataValue& title = spectrum.getMetaValue(TITLE);
      if (spectrum.getName().empty() && title.valueType() == DataValue::Type::String) {
        spectrum.setName(title.toString());
      }
      spectrum.removeMetaValue(TITLE);
    }
    if (spectrum.getName().empty()) spectrum.setName(spectrum.getNativeID());
    not_held.spectrum(spectrum);
    const std::string scan = scanNumber(spectrum.getNativeID());
    if (!scan.empty() && !spectrum.metaValueExists("SCANS")) {
      spectrum.setMetaValue("SCANS", DataValue(String(scan)));
    }
    writeNewGlobals();
    out.write(spectrum);
    ++written;
  }
  not_held.chromatograms(source);
  writeNewGlobals(); // those of a file without spectra to write
  out.close();
  if (!out.leftOut().empty()) {
    std::string note = "calyx-convert: left out of '" + shown + "', not being MGF keys:";
    const char* separator = " ";
    for (const auto& [key, count] : out.leftOut()) {
      note.append(separator).append("'").append(key).append("' (").append(std::to_string(count));
      note.append(")");
      separator = ", ";
    }
    std::cerr << note << '\n';
  }
  return written;
}

// The folder that holds OUT (a DTA folder given with a trailing '/' too).
std::string folderOf(const std::string& out)
{
  fs::path target(out);
  while (target.has_parent_path() && !target.has_filename()) target = target.parent_path();
  const fs::path folder = target.parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// Whether OUT holds something to lose: a file, or a folder that is not empty.
bool outputExists(const fs::path& path)
{
  std::error_code error;
  if (fs::is_directory(path, error)) return !fs::is_empty(path, error);
  return fs::exists(fs::symlink_status(path, error));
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

// Writes the MS2+ spectra into a new folder beside `folder`, then renames it
// into place. Returns the number written; counts the others in `left_out`.
std::size_t writeDtaFolder(const std::string& folder_name, Source& source, std::size_t& left_out,
                           std::size_t& without_charge, LeftOut& not_held)
{
  fs::path folder(folder_name);
  while (folder.has_parent_path() && !folder.has_filename()) folder = folder.parent_path();
  std::error_code error;
  const bool exists = fs::exists(folder, error);
  if (exists && !fs::is_directory(folder, error)) {
    throw OutputError{"'" + folder_name + "': exists and is not a folder"};
  }
  const fs::path temporary = temporaryBeside(folder, "part");
  RemoveOnExit cleanup(temporary);
  if (!fs::create_directory(temporary, error)) {
    throw OutputError{"'" + folder_name + "': cannot create a folder there (" + error.message() +
                      ")"};
  }
  std::size_t written = 0;
  MSSpectrum<Peak1D> spectrum;
  for (std::size_t i = 0; source.next(spectrum); ++i) {
    if (spectrum.getMsLevel() < 2) {
      ++left_out;
      continue;
    }
    // The first line of a DTA file needs the charge.
    if (spectrum.getPrecursors().empty() || spectrum.getPrecursors().front().getCharge() <= 0) {
      ++without_charge;
      continue;
    }
    if (i % 100 == 0) progress("writing " + folder_name + ": " + std::to_string(i) + " spectra");
    not_held.spectrum(spectrum);
    try {
      DTAFile().store(String((temporary / dtaName(i, spectrum)).string()), spectrum);
    } catch (const Exception::UnableToCreateFile&) {
      throw OutputError{"'" + folder_name + "': cannot write " + dtaName(i, spectrum)};
    }
    ++written;
  }
  not_held.chromatograms(source);
  stopIfAsked();
  // An existing folder is swapped with the new one in one step where the
  // system can (the old one is then removed under the temporary name), else
  // moved aside first.
  if (exists &&
      ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) {
    return written;
  }
  const fs::path old = temporaryBeside(folder, "old");
  const RemoveOnExit remove_old(old);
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
  if (!force && outputExists(out)) {
    fail(UNWRITABLE, "'" + out + "': exists" + (fs::is_directory(out) ? " and is not empty" : "") +
                         " (--force replaces it)");
  }
  catchStopSignals();
  File::removeLeftovers(String(folderOf(out)));

  std::size_t left_out = 0;
  std::size_t without_charge = 0;
  std::size_t written = 0;
  LeftOut not_held(out_format == PeakFormat::DTA ? "DTA" : "MGF");
  std::vector<String> warnings;
  try {
    Source source(in, in_format);
    progress("writing " + out);
    switch (out_format) {
    case PeakFormat::MzML: written = writeMzML(source, out, out); break;
    case PeakFormat::MzMLGz:
      written = writeCompressed(
          out, [&](const std::string& plain) { return writeMzML(source, plain, out); });
      break;
    case PeakFormat::MGF: written = writeMgf(source, out, out, left_out, not_held); break;
    case PeakFormat::MGFGz:
      written = writeCompressed(out, [&](const std::string& plain) {
        return writeMgf(source, plain, out, left_out, not_held);
      });
      break;
    case PeakFormat::DTA:
      written = writeDtaFolder(out, source, left_out, without_charge, not_held);
      break;
    }
    warnings = source.warnings();
  } catch (const Stopped&) {
    // Everything written is gone with the stack; end as the signal would have.
    progressDone();
    std::cerr << "calyx-convert: stopped by " << Programs::stopSignalName() << "; '" << out
              << "' not written\n";
    Programs::endByStopSignal();
  } catch (const InputError& e) {
    progressDone();
    fail(BAD_INPUT, e.message);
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
  for (const String& warning : warnings) std::cerr << "calyx-convert: warning: " << warning << '\n';
  not_held.report(out);
  std::string summary = out;
  summary.append(": ").append(spectraCount(written)).append(" written");
  if (left_out > 0) {
    summary.append(", ").append(spectraCount(left_out)).append(" of MS level 1 left out");
  }
  if (without_charge > 0) {
    summary.append(", ")
        .append(spectraCount(without_charge))
        .append(" without a precursor charge left out (DTA needs one)");
  }
  std::cout << summary << '\n';
  return 0;
}
