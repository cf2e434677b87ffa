// calyx-psms: the peptide-spectrum matches of a search engine's results as a
// tab-separated table; with --run, linked to the spectra of the run.
//
// Exit status: 0 on success (and for --help), 1 for a results file or run
// that cannot be read, 2 for a bad option, a missing argument or a run of an
// unknown extension. Every error is one line on standard error starting with
// "calyx-psms: ".
#include <calyx/Exception.h>
#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/SpectrumLocator.h>

#include "PsmTable.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace Calyx;

namespace {

// The two columns described under --run are the ones main appends after Programs::psmHeader(), so
// a change there belongs in this text too.
const char* const USAGE =
    R"(Usage: calyx-psms [OPTIONS] RESULTS

Prints the peptide-spectrum matches of RESULTS (mzTab 1.0, mzIdentML 1.1 or
1.2, pepXML, Sage results.sage.tsv or MSFragger psm.tsv, plain or
gzip-compressed; the format is recognised by content) as a tab-separated
table, one line per match in file order, with the columns spectrum_ref (the
spectrum as the file names it), file_name, rank (empty where the format has
none), charge, peptidoform (ProForma 2.0: Unimod names where a modification
matches a record, else its signed mass delta), calculated_mz, experimental_mz
(Th), q_value, decoy (1, 0 or empty where the file does not say) and proteins
(separated by ';'). Absent values are empty; numbers are the shortest text
that reads back to the same double.

Options:
  --run RUN      link each match to its spectrum in the run RUN (.mzML,
                 .mzML.gz, .mgf or .mgf.gz), adding the columns
                 spectrum_index (position in RUN from 0; empty when the
                 reference names no single spectrum of RUN) and
                 precursor_agrees (1 when RUN's precursor m/z is the match's
                 experimental m/z within 20 ppm, allowing up to 3 13C
                 isotope spacings; 0 when not; empty when unresolved or
                 either m/z is unknown); a summary of the unresolved
                 references and disagreeing precursors goes to standard
                 error. References are resolved by native ID, index=N, scan
                 number, then MGF title; a key shared by several spectra
                 resolves nothing. When RESULTS hold several runs (some
                 matches' file_name names RUN, e.g. file://.../RUN.mzML or
                 RUN.raw), matches naming other files are of other runs and
                 left unlinked (counted apart).
  --best-rank    only matches of rank 1 (and those of formats without ranks)
  --max-q VALUE  only matches with a q-value of at most VALUE; matches
                 without a q-value are left out
  --help         print this text and exit

Exit status: 0 success, 1 RESULTS or RUN cannot be read, 2 a bad option, a
missing argument or a run of an unknown extension.
)";

// Flushes the table first so that rows already written appear ahead of the error line. It ends the
// process, so the handlers around a call do not see it.
[[noreturn]] void fail(int status, const std::string& message)
{
  std::cout.flush();
  std::cerr << "calyx-psms: " << message << '\n';
  std::exit(status);
}

} // namespace

// Works in three stages: read the options, load the run if one was given, then stream the results
// once for the table while counting what the closing summary reports.
int main(int argc, char** argv)
{
  Programs::PsmFilter filter;
  std::string run;
  std::string results;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    // Accepts "--run=x" as well as "--run x". The second form moves i on, so it must be called
    // once per option. It returns a string of its own and not a view into the arguments.
    const auto value = [&](std::string_view name) -> std::string {
      if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
          arg[name.size()] == '=') {
        return std::string(arg.substr(name.size() + 1));
      }
      if (i + 1 >= argc) fail(2, std::string(name) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      return 0;
    }
    if (arg == "--run" || arg.starts_with("--run=")) {
      run = value("--run");
      // An empty run name also means "no --run" further down, so "--run=" has to be refused here
      // or it would silently drop the linking.
      if (run.empty()) fail(2, "--run needs a peak file");
    } else if (arg == "--best-rank") {
      filter.best_rank = true;
    } else if (arg == "--max-q" || arg.starts_with("--max-q=")) {
      try {
        filter.max_q = Programs::parseQValue(value("--max-q"));
      } catch (const std::invalid_argument& e) {
        fail(2, e.what());
      }
    } else if (arg.starts_with("-") && arg.size() > 1) {
      fail(2, "unknown option '" + std::string(arg) + "' (see --help)");
    } else if (!results.empty()) {
      fail(2, "more than one results file: '" + results + "' and '" + std::string(arg) + "'");
    } else {
      results = arg;
    }
  }
  if (results.empty()) fail(2, "missing RESULTS (see --help)");

  // Stays empty without --run, and its state then decides about the extra columns and the summary.
  // It is filled before the results are opened, so an unusable run ends the program before any
  // table output.
  std::optional<Programs::RunLinks> links;
  if (!run.empty()) {
    try {
      links.emplace(run);
    } catch (const std::invalid_argument& e) {
      fail(2, e.what());
    } catch (const Exception::BaseException& e) {
      fail(1, e.what());
    }
  }

  std::size_t matches = 0;
  std::size_t other_runs = 0;
  std::size_t unresolved = 0;
  std::size_t disagreeing = 0;
  try {
    // Settled once, before the first row, because it depends on the results as a whole: a match's
    // file_name can rule it out only if it is known whether some match names this run. Without a
    // run the && skips the call.
    const bool names_run = links && Programs::resultsNameRun(results, run, filter);
    auto reader = PsmFile::open(String(results));
    std::string out = Programs::psmHeader();
    if (links) out += "\tspectrum_index\tprecursor_agrees";
    out += '\n';
    PeptideSpectrumMatch psm;
    while (reader->next(psm)) {
      // Filtering comes before the counting, so the numbers in the summary refer to the printed
      // matches.
      if (!filter.keeps(psm)) continue;
      ++matches;
      out += Programs::psmFields(psm);
      if (links) {
        // Each linked row needs two tabs after the common fields. This is the first; each of the
        // three branches below adds the second, which keeps the columns aligned when both fields
        // are empty.
        out += '\t';
        const bool other = Programs::ofOtherRun(psm, run, names_run);
        // A match of another run is not looked up at all, since its scan number could also exist
        // in this run and would link it to an unrelated spectrum.
        const std::optional<Size> index = other ? std::nullopt : links->locator().find(psm);
        if (other) {
          ++other_runs;
          out += '\t';
        } else if (!index) {
          ++unresolved;
          out += '\t';
        } else {
          const double precursor = links->precursorMz(*index);
          const bool agrees = precursorAgrees(psm, precursor);
          if (!agrees) ++disagreeing;
          out += std::to_string(*index);
          out += '\t';
          // A NaN, an infinity, zero or a negative number counts as an unknown m/z. The agreement
          // field is filled when both values are known and stays empty otherwise.
          const auto known = [](double mz) { return std::isfinite(mz) && mz > 0; };
          if (known(precursor) && known(psm.experimental_mz)) out += agrees ? '1' : '0';
        }
      }
      out += '\n';
      // Rows are collected and written in blocks of a little over 65536 bytes, which bounds the
      // memory for large results. The test follows the line break, so a block ends with a complete
      // row.
      if (out.size() > (1U << 16U)) {
        std::cout << out;
        out.clear();
      }
    }
    // Writes what is left below the block size, including the header when no match was kept.
    std::cout << out;
  } catch (const Exception::BaseException& e) {
    fail(1, e.what());
  }
  if (links) {
    // The table has to be out before the summary, which goes to a different stream.
    std::cout.flush();
    std::cerr << "calyx-psms: " << run << ": ";
    if (other_runs > 0) {
      std::cerr << other_runs << " matches of other runs (by file_name) left unlinked, ";
    }
    // Matches of other runs are taken out of the total because no lookup was tried for them: with
    // 100 kept matches, 30 of other runs and 5 not found, it reads "5 of 70". The subtraction
    // cannot go below zero, as each such match was counted in matches first. These counts leave
    // the exit status at 0.
    std::cerr << unresolved << " of " << (matches - other_runs)
              << " spectrum references unresolved, " << disagreeing
              << " precursors disagree with the run"
              << (disagreeing > 0 ? " (are the results a search of this run?)" : "") << '\n';
  }
  return 0;
}
