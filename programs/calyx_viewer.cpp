// calyx-viewer: shows a run (mzML, also gzip-compressed, MGF) or DTA spectra
// (a file, or a folder of .dta files): the chromatogram, the spectrum list
// and the selected spectrum, annotated with the fragment ions of a
// peptidoform (MS2 and higher spectra only); with --ids, the identifications
// of a search beside the spectrum list.
//
//   calyx-viewer [--peptide PEPTIDOFORM] [--tolerance 20ppm|0.02Da]
//                [FILE [--ids RESULTS]]
//
// Exit status: 0 after the window is closed; 1 for bad usage (an unknown
// option, a missing value, more than one file); 2 when FILE cannot be read
// (missing, unknown extension, empty, or malformed where the first spectrum
// is read); 3 for a peptide or tolerance given on the command line that cannot
// be read or used; 4 when RESULTS cannot be read (missing, none of the
// formats, malformed). In the window, errors go to the status bar.

#include "PeakFiles.h"
#include "viewer/AnnotationInput.h"
#include "viewer/ViewerWindow.h"

#include <QApplication>
#include <QEventLoop>

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace Calyx;

constexpr int exit_usage = 1;
constexpr int exit_file = 2;
constexpr int exit_peptide = 3;
constexpr int exit_results = 4;

const char* const usage_text =
    "usage: calyx-viewer [--peptide PEPTIDOFORM] [--tolerance 20ppm|0.02Da]\n"
    "                    [FILE [--ids RESULTS]]\n"
    "Shows FILE: a run (.mzML, .mzML.gz, .mgf) with its chromatogram, spectrum\n"
    "list and the selected spectrum, or DTA spectra (.dta: a file, or a folder\n"
    "of .dta files read in name order). With --peptide the shown spectrum, when\n"
    "it is an MS2 or higher spectrum, is annotated with the fragment ions of the\n"
    "peptidoform (ProForma, with the precursor charge after a slash, e.g.\n"
    "LVNELTEFAK/2; 2+ when no charge is written; 1 to 100), again at each\n"
    "selection.\n"
    "  --peptide P     annotate with the ions of P (a, b and y by default; the\n"
    "                  toolbar offers a, b, c, x, y, z), charges 1 to charge - 1\n"
    "  --tolerance T   matching tolerance: a number with 'ppm' or 'Da', in any case\n"
    "                  (default 20ppm)\n"
    "  --ids RESULTS   list the identifications of a search for the run FILE:\n"
    "                  mzTab, mzIdentML, pepXML, Sage results.sage.tsv or\n"
    "                  MSFragger psm.tsv (also gzip-compressed); choosing one\n"
    "                  shows its spectrum annotated with its peptidoform\n"
    "  --help          this text\n"
    "In the window: File > Open, File > Open Recent or drop a file to open it;\n"
    "File > Open identifications for the results of the run shown; click the\n"
    "chromatogram or use Up/Down to move through the spectra (through the\n"
    "identifications while their table has the focus).\n"
    "Exit status: 0 closed normally, 1 bad usage, 2 FILE not readable,\n"
    "3 peptide or tolerance not usable, 4 RESULTS not readable.\n";

} // namespace

int main(int argc, char** argv)
{
  std::optional<std::string> peptide;
  std::string tolerance = "20ppm";
  std::optional<std::string> file;
  std::optional<std::string> results;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage_text;
      return 0;
    }
    if (arg == "--peptide" || arg == "--tolerance" || arg == "--ids") {
      if (i + 1 >= argc) {
        std::cerr << "calyx-viewer: " << arg << " needs a value\n";
        return exit_usage;
      }
      if (arg == "--peptide") {
        peptide = argv[++i];
      } else if (arg == "--ids") {
        results = argv[++i];
      } else {
        tolerance = argv[++i];
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "calyx-viewer: unknown option '" << arg << "' (see --help)\n";
      return exit_usage;
    } else if (file) {
      std::cerr << "calyx-viewer: only one file, not '" << *file << "' and '" << arg << "'\n";
      return exit_usage;
    } else {
      file = arg;
    }
  }
  if (results && !file) {
    std::cerr << "calyx-viewer: --ids needs the run FILE they belong to\n";
    return exit_usage;
  }
  // Command-line values are checked before any window opens.
  try {
    Viewer::parseTolerance(tolerance);
    if (peptide) Viewer::parsePeptide(*peptide);
  } catch (const std::exception& e) {
    std::cerr << "calyx-viewer: " << e.what() << '\n';
    return exit_peptide;
  }

  if (file && !Programs::peakFormatOf(*file)) {
    std::cerr << "calyx-viewer: " << Programs::unknownExtension(*file) << '\n';
    return exit_file;
  }

  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Calyx"));
  QCoreApplication::setApplicationName(QStringLiteral("calyx-viewer"));
  Viewer::ViewerWindow window;
  window.setFields(QString::fromStdString(peptide.value_or(std::string())),
                   QString::fromStdString(tolerance));
  if (file) {
    // The window shows the progress; the first spectrum decides the status.
    window.show();
    bool ok = false;
    QString error;
    QEventLoop wait;
    QObject::connect(&window, &Viewer::ViewerWindow::openFinished, &wait,
                     [&](bool opened, const QString& message) {
                       ok = opened;
                       error = message;
                       wait.quit();
                     });
    // Closing the window while the file loads ends the program normally.
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &wait, &QEventLoop::quit);
    window.open(QString::fromStdString(*file));
    wait.exec();
    if (!window.isVisible()) return 0;
    if (!ok && !error.isEmpty()) {
      std::cerr << "calyx-viewer: " << error.toStdString() << '\n';
      return exit_file;
    }
    if (ok && peptide && !window.annotateFromFields()) {
      std::cerr << "calyx-viewer: cannot annotate " << *file << " with '" << *peptide << "'\n";
      return exit_peptide;
    }
    if (ok && results) {
      QObject::connect(&window, &Viewer::ViewerWindow::identificationsFinished, &wait,
                       [&](bool read, const QString& message) {
                         ok = read;
                         error = message;
                         wait.quit();
                       });
      window.openIdentifications(QString::fromStdString(*results));
      wait.exec();
      if (!window.isVisible()) return 0;
      if (!ok && !error.isEmpty()) {
        std::cerr << "calyx-viewer: " << error.toStdString() << '\n';
        return exit_results;
      }
    }
  }
  window.show();
  return QApplication::exec();
}
