// calyx-fragments: the theoretical fragment ions of a peptidoform, as a
// tab-separated table, or the precursor's m/z; with --match, the ions that
// explain the peaks of a spectrum, or their summary.
//
// Exit status: 0 on success (and for --help), 1 for a peptidoform that does
// not parse or a peak file that cannot be read, 2 for a bad option or a
// missing argument. Every error is one line on standard error starting with
// "calyx-fragments: ".
//
// Numbers are printed in the shortest decimal form that reads back to the
// same double (std::to_chars without precision).
#include <calyx/AASequence.h>
#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>
#include <calyx/SpectrumAnnotation.h>

#include "PeakFiles.h"
#include "PeptideInput.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

using namespace Calyx;

namespace {

// The text is a raw string, so its line breaks and quotes print as they stand. The defaults it
// quotes are plain words: a change to the 20 ppm tolerance, the spectrum position 0 or the
// accepted letters in main has to be repeated here by hand.
const char* const USAGE =
    R"(Usage: calyx-fragments [OPTIONS] PEPTIDOFORM

Prints the theoretical fragment ions of PEPTIDOFORM (ProForma 2.0, e.g.
"PEM[Oxidation]TIDE", "[Acetyl]-PEPT[Phospho]IDE/2") as a tab-separated table
with the columns ion (series letter and length, e.g. b3), charge, loss
(H2O, NH3, H3PO4 or empty), mz (monoisotopic m/z in Th) and annotation (the
ion in mzPAF notation, e.g. y5-H2O^2). One line per ion: by series, length,
charge, loss. Numbers are the shortest text that reads back to the same
double. z is the radical z-dot ion (y - NH3 + H), as mzPAF names it.

Options:
  --charge N     charges 1 to N (default: the peptidoform's /Z suffix, else 1)
  --ions LETTERS series among a, b, c, x, y, z (default abcxyz)
  --losses       also the ions less water (S, T, E, D), ammonia (R, K, N, Q)
                 and phosphoric acid (phosphorylated residues)
  --precursor    print only the precursor's m/z at the charge (one number)
  --match FILE   match the ions against a spectrum of the peak file FILE
                 (.mzML, .mzML.gz, .mgf, .mgf.gz, .dta or a folder of .dta)
                 and print one line per match: peak (index from 0), peak_mz,
                 intensity, ion, charge, loss, mz (theoretical), error (in
                 the tolerance's unit) and annotation (mzPAF with the error,
                 e.g. b5^2/1.3ppm), by peak; each ion explains the closest
                 peak within the tolerance
  --spectrum N   with --match: the spectrum at position N, from 0 (default 0)
  --tolerance T  with --match: e.g. 20ppm (default) or 0.02Da
  --most-intense with --match: each ion explains the most intense peak within
                 the tolerance rather than the closest
  --summary      with --match: print what the matches say instead, two
                 columns (what, value): matches per series and charge
                 ("matched b 1"), the fraction of the spectrum's intensity in
                 explained peaks, the cleavages covered by b or y ions and
                 the longest run of consecutive ones
  --help         print this text and exit

Exit status: 0 success, 1 the peptidoform does not parse or the peak file
cannot be read, 2 a bad option.
)";

// Ends the process through std::exit, so callers need no return after it. It is an exit and not an
// exception: a call inside a try block or a catch clause is not picked up by the handlers around
// it, and the callers' local objects are not destroyed.
[[noreturn]] void fail(int status, const std::string& message)
{
  std::cerr << "calyx-fragments: " << message << '\n';
  std::exit(status);
}

/// Matches `ions` against the spectrum and prints the matches or their summary.
void printMatches(const MSSpectrum<Peak1D>& spectrum, const AASequence& peptide,
                  const std::vector<FragmentIon>& ions, MassTolerance tolerance, PeakChoice choice,
                  bool summary)
{
  // Both outputs below are read from this one annotation, so the summary counts the same matches
  // that the table would list.
  const PeakAnnotation annotation = annotateSpectrum(spectrum, ions, tolerance, choice);
  std::string out;
  if (summary) {
    out = "what\tvalue\n";
    for (const auto& count : annotation.countBySeriesAndCharge()) {
      // The series value doubles as its letter, hence the cast to char. The count constructor
      // std::string(1, c) turns it into text; adding a bare char to the literal would be pointer
      // arithmetic. Two matched b ions of charge 1 give "matched b 1", a tab and "2".
      out += "matched " + std::string(1, static_cast<char>(count.series)) + ' ' +
             std::to_string(count.charge) + '\t' + std::to_string(count.matches) + '\n';
    }
    out += "explained intensity\t" +
           Programs::shortestNumber(explainedIntensityFraction(spectrum, annotation)) + '\n';
    const PeakAnnotation::Coverage coverage = annotation.getCoverage(peptide.size());
    // The denominator is the size of the n_terminal container that getCoverage returns for this
    // peptide length, so numerator and denominator come from the same object.
    out += "cleavages covered\t" + std::to_string(coverage.covered()) + '/' +
           std::to_string(coverage.n_terminal.size()) + '\n';
    out += "longest covered run\t" + std::to_string(coverage.longestRun()) + '\n';
    std::cout << out;
    return;
  }
  out = "peak\tpeak_mz\tintensity\tion\tcharge\tloss\tmz\terror\tannotation\n";
  for (const IonMatch& match : annotation.getMatches()) {
    // match.peak is an index into the spectrum that was annotated. The lookup is right as long as
    // spectrum is that same object with its peaks in unchanged order.
    const Peak1D& peak = spectrum[match.peak];
    out += std::to_string(match.peak) + '\t' + Programs::shortestNumber(peak.getMZ()) + '\t' +
           Programs::shortestNumber(peak.getIntensity()) + '\t' + match.ion.getName() + '\t' +
           std::to_string(match.ion.charge) + '\t' + neutralLossFormula(match.ion.loss) + '\t' +
           Programs::shortestNumber(match.ion.mz) + '\t' + Programs::shortestNumber(match.error) +
           '\t' + PeakAnnotation::toMzPAF(match, tolerance.getUnit()) + '\n';
  }
  std::cout << out;
}

// Turns the text of --charge into a number from 1 to Programs::max_charge, or ends the program
// with status 2. The result is at least 1, which lets main use 0 for "no --charge given".
int parseCharge(std::string_view text)
{
  int charge = 0;
  // std::from_chars skips no blanks and accepts no plus sign, so " 2" and "+2" are errors. It also
  // stops quietly at the first character that does not fit: "2x" yields 2 with stop at the x,
  // which is why the next test compares stop with the end of the text. A number too large for int
  // is reported through error and leaves charge at 0.
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), charge);
  if (text.empty() || error != std::errc() || stop != text.data() + text.size() || charge < 1 ||
      charge > Programs::max_charge) {
    fail(2, "--charge expects a whole number from 1 to " + std::to_string(Programs::max_charge) +
                ", not '" + std::string(text) + "'");
  }
  return charge;
}

} // namespace

// Reads all options first, then parses the peptidoform, settles the charge and takes one of three
// routes: precursor m/z, matches against a spectrum, or the plain ion table. When an option is
// repeated, the last value wins.
int main(int argc, char** argv)
{
  FragmentIonOptions options;
  // 0 stands for "not given" until the peptidoform has been parsed, since its own charge suffix
  // may supply the value.
  int charge = 0;
  bool precursor = false;
  std::string match_file;
  Size spectrum_index = 0;
  MassTolerance tolerance = MassTolerance::ppm(20);
  PeakChoice choice = PeakChoice::Closest;
  bool summary = false;
  std::string peptidoform;
  bool have_peptidoform = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    // Fetches an option's value in either spelling. For "--charge=3" the name has 8 characters and
    // arg[8] is '=', so "3" is returned; for "--charge 3" the next argument is taken. The returned
    // view points into argv, which lasts as long as the program.
    const auto value = [&](std::string_view name) -> std::string_view {
      if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
          arg[name.size()] == '=') {
        return arg.substr(name.size() + 1);
      }
      if (i + 1 >= argc) fail(2, std::string(name) + " needs a value");
      // Advancing i through the reference capture keeps the loop from reading the value again as
      // an argument of its own. It also means that value() may be called once per option, and that
      // the next argument is taken even if it starts with a dash.
      return argv[++i];
    };
    // Help returns at once, so arguments after it are not looked at, while a bad option before it
    // has already ended the program.
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      return 0;
    }
    if (arg == "--charge" || arg.starts_with("--charge=")) {
      charge = parseCharge(value("--charge"));
    } else if (arg == "--ions" || arg.starts_with("--ions=")) {
      const std::string_view letters = value("--ions");
      // "--ions=" gives an empty text, which the loop below would let through without a single
      // check.
      if (letters.empty()) fail(2, "--ions needs at least one letter among abcxyz");
      for (char c : letters) {
        if (std::string_view("abcxyz").find(c) == std::string_view::npos) {
          fail(2, "--ions: unknown ion series '" + std::string(1, c) +
                      "' (expected letters among abcxyz)");
        }
      }
      options.series = String(letters);
    } else if (arg == "--losses") {
      options.neutral_losses = true;
    } else if (arg == "--precursor") {
      precursor = true;
    } else if (arg == "--match" || arg.starts_with("--match=")) {
      match_file = value("--match");
      if (match_file.empty()) fail(2, "--match needs a peak file");
    } else if (arg == "--spectrum" || arg.starts_with("--spectrum=")) {
      const std::string_view text = value("--spectrum");
      // As in parseCharge, the comparison of stop with the end rejects trailing characters such as
      // the "a" in "3a".
      const auto [stop, error] =
          std::from_chars(text.data(), text.data() + text.size(), spectrum_index);
      if (text.empty() || error != std::errc() || stop != text.data() + text.size()) {
        fail(2, "--spectrum expects a position from 0, not '" + std::string(text) + "'");
      }
    } else if (arg == "--tolerance" || arg.starts_with("--tolerance=")) {
      try {
        tolerance = Programs::parseTolerance(std::string(value("--tolerance")));
      } catch (const std::invalid_argument& e) {
        // parseTolerance reports bad text by an exception whose message becomes the error line;
        // here that counts as a bad option, hence status 2.
        fail(2, e.what());
      }
    } else if (arg == "--most-intense") {
      choice = PeakChoice::MostIntense;
    } else if (arg == "--summary") {
      summary = true;
    } else if (arg.starts_with("-") && arg.size() > 1 && !have_peptidoform) {
      // The size test lets a lone "-" pass on to the positional branches.
      fail(2, "unknown option '" + std::string(arg) + "' (see --help)");
    } else if (have_peptidoform) {
      fail(2, "more than one peptidoform: '" + peptidoform + "' and '" + std::string(arg) + "'");
    } else {
      peptidoform = arg;
      have_peptidoform = true;
    }
  }
  if (!have_peptidoform) fail(2, "missing PEPTIDOFORM (see --help)");
  // This has to wait until the loop is done, because --match may come after --summary or
  // --most-intense. An explicit choice is recognised by its differing from the default Closest.
  if (match_file.empty() && (summary || choice != PeakChoice::Closest)) {
    fail(2, "--summary and --most-intense go with --match FILE");
  }

  try {
    // Passed to fromProForma to receive the charge written in the peptidoform; a value of 0 is
    // treated below as no charge written.
    int written_charge = 0;
    const AASequence peptide = AASequence::fromProForma(String(peptidoform), written_charge);
    // The written charge is checked even when --charge will replace it, so a peptidoform with an
    // unacceptable suffix fails either way.
    if (const std::string problem = Programs::chargeProblem(written_charge); !problem.empty()) {
      fail(1, problem + " (peptidoform '" + peptidoform + "')");
    }
    // The option goes before the suffix, and the suffix before the default of 1. A peptidoform
    // ending in "/2" gives 2, with --charge 3 it gives 3, and without either the charge is 1.
    if (charge == 0) charge = written_charge == 0 ? 1 : written_charge;

    // The precursor route returns before --match is considered, so with both options given no peak
    // file is read.
    if (precursor) {
      std::cout << Programs::shortestNumber(getPrecursorMZ(peptide, charge)) << '\n';
      return 0;
    }
    // For fragments the charge is an upper limit and not a single state, so a charge of 3 asks for
    // ions of charges 1, 2 and 3.
    options.max_charge = charge;
    if (!match_file.empty()) {
      MSSpectrum<Peak1D> spectrum;
      // The inner handlers sort reading errors by exit status: an invalid argument is a usage
      // error (2), a missing position or a failed read is a file error (1). IndexOverflow is
      // caught ahead of BaseException so that the message can name the position asked for.
      try {
        Programs::readSpectrum(match_file, spectrum_index, spectrum);
      } catch (const std::invalid_argument& e) {
        fail(2, e.what());
      } catch (const Exception::IndexOverflow&) {
        fail(1, match_file + ": there is no spectrum " + std::to_string(spectrum_index) +
                    " (positions count from 0)");
      } catch (const Exception::BaseException& e) {
        fail(1, e.what());
      }
      printMatches(spectrum, peptide, generateFragmentIons(peptide, options), tolerance, choice,
                   summary);
      return 0;
    }
    // The table is collected in one string and written after the loop, so an exception from
    // generateFragmentIons leaves standard output empty.
    std::string out = "ion\tcharge\tloss\tmz\tannotation\n";
    for (const FragmentIon& ion : generateFragmentIons(peptide, options)) {
      out += ion.getName();
      out += '\t';
      out += std::to_string(ion.charge);
      out += '\t';
      out += neutralLossFormula(ion.loss);
      out += '\t';
      out += Programs::shortestNumber(ion.mz);
      out += '\t';
      out += ion.getAnnotation();
      out += '\n';
    }
    std::cout << out;
  } catch (const Exception::ParseError& e) {
    fail(1, e.what());
  } catch (const Exception::BaseException& e) {
    fail(1, e.what());
  }
  return 0;
}
