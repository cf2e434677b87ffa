// calyx-annotate: annotates the spectra of a run with the fragment ions of
// the peptide-spectrum matches of a search, into an mzML file (the peak
// annotation of each spectrum's best match) or a table (what each match
// explains).
//
// Exit status: 0 on success (and for --help), 1 for a run or results file
// that cannot be read, 2 for a bad option, a missing argument or an unknown
// extension, 3 for an output that cannot be written or that exists already
// (without --force). Every error is one line on standard error starting with
// "calyx-annotate: ". Nothing is left behind on failure: the output is
// written beside the target and renamed over it; SIGINT, SIGTERM and SIGHUP
// stop between two spectra, remove what was written and end the program by
// that signal.
//
// The matches are read first, kept in memory and linked to the run's spectra
// (an mzML run through its index, an MGF run by reading it once); then the
// run is streamed once, each spectrum annotated with its matches as it
// passes.
#include <calyx/DataValue.h>
#include <calyx/Exception.h>
#include <calyx/File.h>
#include <calyx/FragmentIon.h>
#include <calyx/MGFFile.h>
#include <calyx/MzMLFile.h>
#include <calyx/MzMLReader.h>
#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/SpectrumAnnotation.h>
#include <calyx/SpectrumLocator.h>

#include "PeakFiles.h"
#include "PeptideInput.h"
#include "PsmTable.h"
#include "StopSignals.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace Calyx;
namespace fs = std::filesystem;

namespace {

const char* const USAGE =
    R"(Usage: calyx-annotate [OPTIONS] RUN RESULTS OUT

Annotates the spectra of RUN (.mzML, .mzML.gz, .mgf or .mgf.gz) with the
fragment ions of the peptide-spectrum matches in RESULTS (any results file
calyx-psms reads). Each match is linked to its spectrum as calyx-psms --run
links it (native ID, index=N, scan number, then MGF title; a reference naming
no single spectrum is unresolved and counted; in results of several runs, the
matches naming another file than RUN are left out and counted); its peptidoform's ions of the
chosen series at charges 1 to the match's charge less one (at least 1) explain
the closest peak within the tolerance.

OUT by its extension:
  .mzML, .mzML.gz  the spectra of RUN (and its chromatograms) with the peak
                   annotation of each spectrum's best-ranked match (the
                   first in file order among equals) as mzPAF data arrays
  .tsv             one line per match, in file order: the columns of
                   calyx-psms, spectrum_index (empty when unresolved),
                   precursor_agrees (1, 0 or empty, as in calyx-psms --run),
                   the matched ions per series (b_ions, y_ions, ... at any
                   charge), explained_intensity (the fraction of the
                   spectrum's intensity in explained peaks),
                   median_abs_error_ppm (median_abs_error_da with a tolerance
                   in Da; empty without a match), longest_ladder (the
                   longest run of consecutive cleavages covered by b or y
                   ions), covered_cleavages (how many of the peptide's
                   cleavages b or y ions cover) and ions_by_charge (the
                   matched ions per series and charge: "b^1:9,b^2:3,y^1:9");
                   the fields of an unresolved match after spectrum_index
                   are empty

A summary of the matches, the unresolved references and the precursors that
disagree with the run goes to standard error, as does the fragment tolerance
used and where it comes from; progress too when it is a terminal.

Options:
  --tolerance T  fragment tolerance, e.g. 20ppm or 0.02Da (default: the one
                 RESULTS states, else 20 ppm)
  --ions LETTERS ion series among a, b, c, x, y, z (default by)
  --best-rank    only matches of rank 1 (and those of formats without ranks)
  --max-q VALUE  only matches with a q-value of at most VALUE; matches
                 without a q-value are left out
  --force        replace an existing OUT
  --help         print this text and exit

Exit status: 0 success, 1 RUN or RESULTS cannot be read, 2 a bad option, a
missing argument or an unknown extension, 3 OUT cannot be written or exists
without --force (nothing is left behind then); ended by the signal after
SIGINT, SIGTERM or SIGHUP.
)";

constexpr int BAD_INPUT = 1;
constexpr int USAGE_ERROR = 2;
constexpr int UNWRITABLE = 3;

// std::exit does not unwind the stack, so destructors of local objects are skipped. Call this only
// where no partly written output is held by a local object; main does so before writing starts or
// from its outer handlers, when the try block has already been unwound.
[[noreturn]] void fail(int status, const std::string& message)
{
  std::cerr << "calyx-annotate: " << message << '\n';
  std::exit(status);
}

// Thrown for an input or output that fails, with the message for the user.
struct InputError
{
  std::string message;
};
struct OutputError
{
  std::string message;
};

bool progressShown()
{
  // The terminal is asked once and the answer kept for the rest of the run.
  static const bool shown = isatty(STDERR_FILENO) != 0;
  return shown;
}

void progress(const std::string& text)
{
  // Carriage return and the erase sequence clear the current line, so each text replaces the one
  // before. No newline follows, which is why progressDone has to run before other messages are
  // printed.
  if (progressShown()) std::cerr << "\r\033[K" << text << std::flush;
}

void progressDone()
{
  if (progressShown()) std::cerr << "\r\033[K" << std::flush;
}

// Runs a step of reading, turning its failures into InputErrors.
template <typename Step>
auto reading(const std::string& filename, const Step& step)
{
  // A library exception is passed on with its own text, while other standard exceptions get the
  // file name put in front. Stopped derives from neither, so a stop request raised inside a step
  // passes through unchanged.
  try {
    return step();
  } catch (const Exception::BaseException& e) {
    throw InputError{e.what()};
  } catch (const std::exception& e) {
    throw InputError{"'" + filename + "': " + e.what()};
  }
}

// One match of the results, with its spectrum and, once annotated, the
// fields of its line in the table after spectrum_index.
struct Match
{
  PeptideSpectrumMatch psm;
  // Position in the run, from 0; empty when the reference is unresolved.
  std::optional<Size> index;
  // Stays empty until annotateRun reaches the spectrum; begins with the tab that follows
  // spectrum_index.
  std::string fields;
  // Set only when both precursor m/z values are known, so false also covers matches that could not
  // be compared.
  bool disagrees = false;
};

// The spectra of the run, one at a time.
class RunStream
{
public:
  explicit RunStream(const std::string& filename)
    : filename_(filename)
  {
    // Everything that is not mzML is opened as MGF here. That holds because main builds RunLinks
    // from the same name first, which refuses DTA and unknown extensions.
    const auto format = Programs::peakFormatOf(filename);
    reading(filename_, [&] {
      if (format == Programs::PeakFormat::MzML || format == Programs::PeakFormat::MzMLGz) {
        mzml_ = std::make_unique<MzMLReader>();
        mzml_->setChecksumCheck(true);
        mzml_->open(String(filename_));
      } else {
        mgf_ = std::make_unique<MGFFile::Reader>(String(filename_));
      }
      return true;
    });
  }

  bool next(MSSpectrum<Peak1D>& spectrum)
  {
    // Asked outside of reading, once per spectrum, so a stop takes effect between two spectra.
    Programs::stopIfAsked();
    return reading(filename_, [&] { return mzml_ ? mzml_->next(spectrum) : mgf_->next(spectrum); });
  }

  bool nextChromatogram(MSChromatogram<ChromatogramPeak>& chromatogram)
  {
    // An MGF run has no chromatograms and reports the end at once.
    return reading(filename_,
                   [&] { return mzml_ ? mzml_->nextChromatogram(chromatogram) : false; });
  }

  String startTimeStamp() const { return mzml_ ? mzml_->getStartTimeStamp() : String(); }

private:
  std::string filename_;
  std::unique_ptr<MzMLReader> mzml_;
  std::unique_ptr<MGFFile::Reader> mgf_;
};

// Annotates spectra with matches and computes each match's fields.
class Annotator
{
public:
  Annotator(MassTolerance tolerance, std::string series)
    : tolerance_(tolerance)
    , series_(std::move(series))
  {
    options_.series = String(series_);
  }

  std::string header() const
  {
    // The columns must follow the order in which annotate appends its values. With the series "by"
    // this gives b_ions and y_ions, then the five fixed columns.
    std::string out;
    for (const char letter : series_) out += std::string("\t") + letter + "_ions";
    out += "\texplained_intensity\t";
    out +=
        tolerance_.getUnit() == MassTolerance::PPM ? "median_abs_error_ppm" : "median_abs_error_da";
    out += "\tlongest_ladder\tcovered_cleavages\tions_by_charge";
    return out;
  }

  // The fields of an unresolved match.
  std::string emptyFields() const { return std::string(series_.size() + 5, '\t'); }

  // Annotates `spectrum` with `match`'s peptidoform into `annotation` and
  // returns the match's fields from precursor_agrees on.
  std::string annotate(const MSSpectrum<Peak1D>& spectrum, Match& match, PeakAnnotation& annotation)
  {
    const PeptideSpectrumMatch& psm = match.psm;
    // The leading tab ends the spectrum_index column, which the caller writes.
    std::string out = "\t";
    const double precursor = Programs::firstPrecursorMz(spectrum);
    // NaN, infinity and values of 0 or less count as not given; precursor_agrees then stays empty.
    const auto known = [](double mz) { return std::isfinite(mz) && mz > 0; };
    if (known(precursor) && known(psm.experimental_mz)) {
      match.disagrees = !precursorAgrees(psm, precursor);
      out += match.disagrees ? '0' : '1';
    }
    // The caller reuses one annotation for many matches, so it is replaced here; otherwise the
    // ions of the match before would stay in it. The precursor comparison above is still reported.
    if (psm.peptide.empty()) {
      annotation = PeakAnnotation(spectrum.size(), tolerance_.getUnit());
      return out + emptyFields();
    }
    // A precursor of charge 3 gives fragments of charge 1 and 2. Charges 1, 0 (not given) and
    // below are raised to 1, and a charge of 150 is held at 100.
    options_.max_charge = std::clamp(psm.charge - 1, 1, Programs::max_charge);
    generateFragmentIons(psm.peptide, options_, ions_);
    annotateSpectrum(spectrum, ions_, tolerance_, annotation);
    const auto counts = annotation.countBySeriesAndCharge();
    // Sums a series over its charges: b^1:9 and b^2:3 give 12 in b_ions. A series without a match
    // prints 0, so the number of columns stays fixed.
    for (const char letter : series_) {
      Size matched = 0;
      for (const auto& count : counts) {
        if (static_cast<char>(count.series) == letter) matched += count.matches;
      }
      out += '\t' + std::to_string(matched);
    }
    out += '\t' + Programs::shortestNumber(explainedIntensityFraction(spectrum, annotation));
    errors_.clear();
    // The sign is dropped first, as the column holds the median of the absolute errors; errors to
    // both sides would otherwise cancel.
    for (const IonMatch& ion : annotation.getMatches()) errors_.push_back(std::fabs(ion.error));
    out += '\t';
    if (!errors_.empty()) {
      std::sort(errors_.begin(), errors_.end());
      // For the sorted errors 1, 2, 4, 9 half is 2 and the median (2 + 4) / 2 = 3; for 1, 2, 4
      // half is 1 and the median 2. The check for an empty list keeps half - 1 from wrapping below
      // 0.
      const Size half = errors_.size() / 2;
      const double median =
          errors_.size() % 2 == 1 ? errors_[half] : (errors_[half - 1] + errors_[half]) / 2;
      out += Programs::shortestNumber(median);
    }
    const PeakAnnotation::Coverage coverage = annotation.getCoverage(psm.peptide.size());
    out += '\t' + std::to_string(coverage.longestRun());
    out += '\t' + std::to_string(coverage.covered());
    out += '\t';
    for (Size i = 0; i < counts.size(); ++i) {
      if (i > 0) out += ',';
      out += static_cast<char>(counts[i].series);
      out += '^' + std::to_string(counts[i].charge) + ':' + std::to_string(counts[i].matches);
    }
    return out;
  }

private:
  MassTolerance tolerance_;
  std::string series_;
  FragmentIonOptions options_;
  std::vector<FragmentIon> ions_;
  // Kept between calls only to reuse its memory; annotate clears it before use.
  std::vector<double> errors_;
};

enum class Output { MzML, MzMLGz, Table };

std::optional<Output> outputOf(const std::string& filename)
{
  std::string lower = filename;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The table is tested here because peakFormatOf knows peak files only. Formats it does know but
  // that are not written, such as .mgf, fall through to none.
  if (lower.ends_with(".tsv")) return Output::Table;
  const auto format = Programs::peakFormatOf(filename);
  if (format == Programs::PeakFormat::MzML) return Output::MzML;
  if (format == Programs::PeakFormat::MzMLGz) return Output::MzMLGz;
  return std::nullopt;
}

// Removes the file when it goes out of scope.
class RemoveOnExit
{
public:
  explicit RemoveOnExit(fs::path path)
    : path_(std::move(path))
  {}
  ~RemoveOnExit()
  {
    std::error_code ignored;
    // The overload with an error code does not throw, as a destructor must not. A file that is
    // already gone, as after gzipFile, or an empty path is no problem.
    fs::remove(path_, ignored);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
  fs::path path_;
};

struct Counts
{
  std::size_t spectra = 0;
  // Counts spectra with at least one match, not matches.
  std::size_t annotated = 0;
};

// Streams the run once, annotating the spectra that have matches
// (`order`: match numbers by spectrum index), and writes them to mzML at
// `path` when `writer` is given.
Counts annotateRun(RunStream& run, std::vector<Match>& matches, const std::vector<Size>& order,
                   Annotator& annotator, MzMLWriter* writer, const std::string& shown)
{
  Counts counts;
  MSSpectrum<Peak1D> spectrum;
  PeakAnnotation annotation;
  // A cursor that only moves forward: order must be sorted by spectrum index and hold resolved
  // matches only. With matches on spectra 2, 2 and 5, it stands still for spectra 0 and 1, takes
  // two steps at 2 and the last one at 5.
  auto next = order.begin();
  for (Size index = 0; run.next(spectrum); ++index) {
    if (index % 100 == 0) {
      progress("annotating " + shown + ": " + std::to_string(index) + " spectra read");
    }
    std::optional<PeakAnnotation> best;
    int best_rank = INT_MAX;
    bool any = false;
    for (; next != order.end() && *matches[*next].index == index; ++next) {
      Match& match = matches[*next];
      match.fields = annotator.annotate(spectrum, match, annotation);
      any = true;
      // A match without a rank sorts behind the ranked ones, yet still below the starting INT_MAX.
      const int rank = match.psm.rank > 0 ? match.psm.rank : INT_MAX - 1;
      // The strict comparison keeps the first match among equal ranks: of ranks 2, 1, 1 the second
      // match wins. For a table there is no writer and no annotation needs keeping.
      if (writer != nullptr && (!best || rank < best_rank)) {
        // Copied, because the next match of this spectrum overwrites annotation.
        best = annotation;
        best_rank = rank;
      }
    }
    counts.annotated += any ? 1 : 0;
    ++counts.spectra;
    if (writer == nullptr) continue;
    if (best) spectrum.setPeakAnnotation(std::move(*best));
    // mzML keeps an MGF title as the spectrum's "spectrum title".
    if (!spectrum.getName().empty() && !spectrum.metaValueExists("spectrum title")) {
      spectrum.setMetaValue("spectrum title", DataValue(spectrum.getName()));
    }
    // Spectra without a match are written as well, so the output holds the whole run.
    writer->write(spectrum);
  }
  // Matches left over point past the last spectrum streamed, so the positions found through
  // RunLinks do not fit this pass. Stopping here keeps their lines from being printed without
  // fields.
  if (next != order.end()) {
    throw InputError{"'" + shown + "': the run ended before spectrum " +
                     std::to_string(*matches[*next].index) + ", which its index lists"};
  }
  if (writer != nullptr) {
    MSChromatogram<ChromatogramPeak> chromatogram;
    while (run.nextChromatogram(chromatogram)) writer->write(chromatogram);
  }
  return counts;
}

} // namespace

int main(int argc, char** argv)
{
  // Options may stand before, between or after the three file names, and a repeated option
  // replaces the earlier one.
  Programs::PsmFilter filter;
  std::optional<MassTolerance> tolerance;
  std::string series = "by";
  bool force = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    // Takes "--name=VALUE" as well as "--name VALUE"; the second form advances i, so the loop does
    // not see the value as an argument of its own. "--max-q=" yields an empty text, which the
    // parser refuses.
    const auto value = [&](std::string_view name) -> std::string {
      if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
          arg[name.size()] == '=') {
        return std::string(arg.substr(name.size() + 1));
      }
      if (i + 1 >= argc) fail(USAGE_ERROR, std::string(name) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      return 0;
    }
    if (arg == "--tolerance" || arg.starts_with("--tolerance=")) {
      try {
        tolerance = Programs::parseTolerance(value("--tolerance"));
      } catch (const std::invalid_argument& e) {
        fail(USAGE_ERROR, e.what());
      }
    } else if (arg == "--ions" || arg.starts_with("--ions=")) {
      series.clear();
      const std::string letters = value("--ions");
      for (const char c : letters) {
        if (std::string_view("abcxyz").find(c) == std::string_view::npos) {
          fail(USAGE_ERROR, "--ions: unknown ion series '" + std::string(1, c) +
                                "' (expected letters among abcxyz)");
        }
        // Repeated letters are dropped and the order kept, as it sets the order of the columns:
        // "yby" becomes "yb".
        if (series.find(c) == std::string::npos) series += c;
      }
      if (series.empty()) fail(USAGE_ERROR, "--ions needs at least one letter among abcxyz");
    } else if (arg == "--best-rank") {
      filter.best_rank = true;
    } else if (arg == "--max-q" || arg.starts_with("--max-q=")) {
      try {
        filter.max_q = Programs::parseQValue(value("--max-q"));
      } catch (const std::invalid_argument& e) {
        fail(USAGE_ERROR, e.what());
      }
    } else if (arg == "--force") {
      force = true;
    } else if (arg.starts_with("-") && arg.size() > 1) {
      fail(USAGE_ERROR, "unknown option '" + std::string(arg) + "' (see --help)");
    } else {
      // A lone "-" also ends up here and is taken as a file name.
      files.emplace_back(arg);
    }
  }
  if (files.size() != 3) fail(USAGE_ERROR, "expected RUN, RESULTS and OUT (see --help)");
  const std::string& run_file = files[0];
  const std::string& results = files[1];
  const std::string& out = files[2];
  const auto output = outputOf(out);
  if (!output) {
    fail(USAGE_ERROR, "'" + out + "': unknown output extension (expected .mzML, .mzML.gz or .tsv)");
  }
  if (!force) {
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // existing and is not replaced without --force.
    if (fs::exists(fs::symlink_status(out, error))) {
      fail(UNWRITABLE, "'" + out + "': exists (--force replaces it)");
    }
  }
  // From here on a stop request is only noted and acted on at the next check. The plain argument
  // errors above need no cleaning up, so they come first.
  Programs::catchStopSignals();
  {
    // What a killed run left beside its .mzML.gz output.
    const fs::path folder = fs::path(out).parent_path();
    // The parent of a bare name such as "out.mzML" is empty and has to be given as ".".
    File::removeLeftovers(String(folder.empty() ? std::string(".") : folder.string()));
  }

  // Declared outside the try block, as the summary after it still reads them.
  std::vector<Match> matches;
  std::size_t other_runs = 0;
  std::size_t unresolved = 0;
  std::size_t disagreeing = 0;
  Counts counts;
  try {
    // The matches, linked to the run's spectra.
    std::optional<Programs::RunLinks> links;
    try {
      // An unsuitable extension ends with status 2, a run that cannot be read with status 1, hence
      // the two handlers. Calling fail here is in order because no output has been started.
      links.emplace(run_file);
    } catch (const std::invalid_argument& e) {
      fail(USAGE_ERROR, e.what());
    } catch (const Exception::BaseException& e) {
      throw InputError{e.what()};
    }
    std::optional<MassTolerance> stated;
    reading(results, [&] {
      auto reader = PsmFile::open(String(results));
      PeptideSpectrumMatch psm;
      while (reader->next(psm)) {
        Programs::stopIfAsked();
        if (filter.keeps(psm)) matches.emplace_back().psm = std::move(psm);
      }
      stated = reader->getFragmentTolerance();
      return true;
    });
    // Results of several runs: only the matches of this one.
    const bool names_run = std::any_of(matches.begin(), matches.end(), [&](const Match& match) {
      return namesRun(match.psm.file_name, run_file);
    });
    // Holds the size before erasing; subtracting the size afterwards leaves the number removed.
    other_runs = matches.size();
    std::erase_if(matches, [&](const Match& match) {
      return Programs::ofOtherRun(match.psm, run_file, names_run);
    });
    other_runs -= matches.size();
    for (Match& match : matches) {
      match.index = links->locator().find(match.psm);
      // Unresolved matches stay in the list, since the table prints a line for them too.
      if (!match.index) ++unresolved;
    }
    const char* source = "--tolerance";
    // The option wins over the tolerance stated in the results, and 20 ppm is used when neither is
    // there.
    if (!tolerance) {
      tolerance = stated.value_or(MassTolerance::ppm(20));
      source = stated ? "stated in the results" : "the default; the results state none";
    }
    std::cerr << "calyx-annotate: fragment tolerance "
              << Programs::shortestNumber(tolerance->getValue())
              << (tolerance->getUnit() == MassTolerance::PPM ? " ppm" : " Da") << " (" << source
              << ")\n";

    // Match numbers by spectrum, in file order within a spectrum.
    std::vector<Size> order;
    for (Size m = 0; m < matches.size(); ++m) {
      if (matches[m].index) order.push_back(m);
    }
    // Stability matters: among matches of one spectrum it keeps the file order, on which
    // annotateRun relies to choose the first of equal ranks.
    std::stable_sort(order.begin(), order.end(),
                     [&](Size a, Size b) { return *matches[a].index < *matches[b].index; });
    // The matches now carry their positions, so the locator and its reader can go before the run
    // is opened again for streaming.
    links.reset();

    Annotator annotator(*tolerance, series);
    RunStream run(run_file);
    try {
      if (*output == Output::Table) {
        // The whole run is annotated before the output is created. The lines are printed in file
        // order, which differs from the spectrum order in which their fields are filled.
        counts = annotateRun(run, matches, order, annotator, nullptr, out);
        File::AtomicFile file{String(out)};
        std::string text = Programs::psmHeader() + "\tspectrum_index\tprecursor_agrees" +
                           annotator.header() + '\n';
        for (const Match& match : matches) {
          text += Programs::psmFields(match.psm);
          text += '\t';
          if (match.index) {
            text += std::to_string(*match.index);
            text += match.fields;
          } else {
            // Ends the empty spectrum_index and leaves the rest empty: with the series "by" these
            // are 1 + 7 tabs, for precursor_agrees, two ion columns and the five fixed ones.
            text += '\t' + annotator.emptyFields();
          }
          text += '\n';
          // Written out in pieces of about 1 MiB, so a large table is not held in memory as one
          // text.
          if (text.size() > (1U << 20U)) {
            file.write(text);
            text.clear();
          }
        }
        file.write(text);
        // The last chance to stop before commit puts the table in place.
        Programs::stopIfAsked();
        file.commit();
      } else {
        // .mzML.gz: written as mzML beside the target, then compressed.
        const bool compressed = *output == Output::MzMLGz;
        const fs::path plain =
            compressed ? fs::path(File::temporaryBeside(String(out), "part").c_str()) : fs::path();
        // Declared before the writer and so destroyed after it: on an exception the writer goes
        // first, then the file is removed. For plain .mzML the path is empty and there is nothing
        // to remove.
        const RemoveOnExit cleanup(plain);
        MzMLWriter writer;
        writer.open(String(compressed ? plain.string() : out), run.startTimeStamp());
        counts = annotateRun(run, matches, order, annotator, &writer, out);
        Programs::stopIfAsked();
        // Has to come before gzipFile, which reads the finished text back from the disk.
        writer.close();
        if (compressed) {
          progress("compressing " + out);
          try {
            // stopIfAsked runs before each piece, so a long compression can be interrupted.
            // Stopped is no std::runtime_error and passes this handler on its way to the outer
            // one.
            Programs::gzipFile(plain.string(), out, Programs::stopIfAsked);
          } catch (const std::runtime_error& e) {
            throw OutputError{"'" + out + "': " + e.what()};
          }
        }
      }
    } catch (const Exception::UnableToCreateFile& e) {
      throw OutputError{e.what()};
    }
  } catch (const Programs::Stopped&) {
    progressDone();
    std::cerr << "calyx-annotate: stopped by " << Programs::stopSignalName() << "; '" << out
              << "' not written\n";
    // Does not return and runs no destructors. By now the try block has been unwound, so the
    // temporary file has already been removed.
    Programs::endByStopSignal();
  } catch (const InputError& e) {
    progressDone();
    fail(BAD_INPUT, e.message);
  } catch (const OutputError& e) {
    progressDone();
    fail(UNWRITABLE, e.message);
  } catch (const Exception::BaseException& e) {
    progressDone();
    fail(BAD_INPUT, "'" + out + "' cannot be written: " + e.what());
  } catch (const std::exception& e) {
    progressDone();
    fail(UNWRITABLE, "'" + out + "': " + e.what());
  }
  progressDone();
  // Counted only now, because the flags are set while the run is streamed.
  for (const Match& match : matches) disagreeing += match.disagrees ? 1 : 0;
  std::cerr << "calyx-annotate: " << run_file << ": " << matches.size() << " matches, ";
  if (other_runs > 0) std::cerr << other_runs << " of other runs (by file_name) left out, ";
  std::cerr << unresolved << " spectrum references unresolved, " << disagreeing
            << " precursors disagree with the run"
            << (disagreeing > 0 ? " (are the results a search of this run?)" : "") << '\n';
  // With 100 matches and 4 unresolved this prints 96. The difference is exact because annotateRun
  // throws unless it has used up every resolved match. This line goes to standard output, the rest
  // of the summary to standard error.
  std::cout << out << ": " << (matches.size() - unresolved) << " matches annotated on "
            << counts.annotated << " of " << counts.spectra << " spectra\n";
  return 0;
}
