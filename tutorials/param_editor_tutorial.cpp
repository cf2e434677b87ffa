// Edits a parameter file with the parameter editor widget.
//
// Usage: param_editor_tutorial DATA_DIR
// Loads DATA_DIR/data/Tutorial_ParamEditor.ini, shows it in the editor and,
// once the window is closed, writes the edited parameters to
// "Tutorial_ParamEditor_out.ini" in the working directory.
//
// Exit status: 0 when the output was written; 1 without an argument (nothing
// is read, written or shown); 2 when the input cannot be read (missing,
// unreadable or malformed; no window is shown); 3 when the output cannot be
// written (the edits are lost, and the message says so). Failures print one
// line on standard error naming the file and the problem.
#include <calyx/Param.h>
#include <calyx/ParamEditor.h>
#include <calyx/ParamXMLFile.h>
#include <calyx/String.h>

#include <QApplication>

#include <exception>
#include <iostream>
#include <string>

using namespace Calyx;

namespace {

// Prints "param_editor_tutorial: <what>: <reason>" as one line.
void report(const char* what, const std::exception& e)
{
  std::string reason = e.what();
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  std::cerr << "param_editor_tutorial: " << what << ": " << reason << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 2) return 1;

  String tutorial_data_path(argv[1]);
  QApplication app(argc, argv);

  Param param;
  ParamXMLFile paramFile;
  try {
    paramFile.load(tutorial_data_path + "/data/Tutorial_ParamEditor.ini", param);
  } catch (const std::exception& e) {
    report("cannot load the parameters", e);
    return 2;
  }

  auto* editor = new ParamEditor(nullptr); // never deleted: ends with the process
  editor->load(param);
  editor->show();

  QApplication::exec(); // however the event loop ends, the edits are written

  try {
    editor->store();
    paramFile.store(String("Tutorial_ParamEditor_out.ini"), param);
  } catch (const std::exception& e) {
    report("the edits were NOT saved", e);
    return 3;
  }
  return 0;
}
