// calyx-fragments: the theoretical fragment ions of a peptidoform, as a
// tab-separated table, or the precursor's m/z.
//
// Exit status: 0 on success (and for --help), 1 for a peptidoform that does
// not parse, 2 for a bad option or a missing argument. Every error is one
// line on standard error starting with "calyx-fragments: ".
//
// Numbers are printed in the shortest decimal form that reads back to the
// same double (std::to_chars without precision).
#include <calyx/AASequence.h>
#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>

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
  --help         print this text and exit

Exit status: 0 success, 1 the peptidoform does not parse, 2 a bad option.
)";

[[noreturn]] void fail(int status, const std::string& message)
{
  std::cerr << "calyx-fragments: " << message << '\n';
  std::exit(status);
}

int parseCharge(std::string_view text)
{
  int charge = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), charge);
  if (text.empty() || error != std::errc() || stop != text.data() + text.size() || charge < 1 ||
      charge > Programs::max_charge) {
    fail(2, "--charge expects a whole number from 1 to " + std::to_string(Programs::max_charge) +
                ", not '" + std::string(text) + "'");
  }
  return charge;
}

} // namespace

int main(int argc, char** argv)
{
  FragmentIonOptions options;
  int charge = 0;
  bool precursor = false;
  std::string peptidoform;
  bool have_peptidoform = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    const auto value = [&](std::string_view name) -> std::string_view {
      if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
          arg[name.size()] == '=') {
        return arg.substr(name.size() + 1);
      }
      if (i + 1 >= argc) fail(2, std::string(name) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      return 0;
    }
    if (arg == "--charge" || arg.starts_with("--charge=")) {
      charge = parseCharge(value("--charge"));
    } else if (arg == "--ions" || arg.starts_with("--ions=")) {
      const std::string_view letters = value("--ions");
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
    } else if (arg.starts_with("-") && arg.size() > 1 && !have_peptidoform) {
      fail(2, "unknown option '" + std::string(arg) + "' (see --help)");
    } else if (have_peptidoform) {
      fail(2, "more than one peptidoform: '" + peptidoform + "' and '" + std::string(arg) + "'");
    } else {
      peptidoform = arg;
      have_peptidoform = true;
    }
  }
  if (!have_peptidoform) fail(2, "missing PEPTIDOFORM (see --help)");

  try {
    int written_charge = 0;
    const AASequence peptide = AASequence::fromProForma(String(peptidoform), written_charge);
    if (const std::string problem = Programs::chargeProblem(written_charge); !problem.empty()) {
      fail(1, problem + " (peptidoform '" + peptidoform + "')");
    }
    if (charge == 0) charge = written_charge == 0 ? 1 : written_charge;

    if (precursor) {
      std::cout << Programs::shortestNumber(getPrecursorMZ(peptide, charge)) << '\n';
      return 0;
    }
    options.max_charge = charge;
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
