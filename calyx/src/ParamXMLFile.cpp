#include <calyx/ParamXMLFile.h>

#include "ParamXMLReader.h"
#include "ParamXMLWriter.h"

#include <calyx/Exception.h>
#include <calyx/ParamXMLReaders.h>

#include <functional>
#include <string>
#include <utility>

namespace Calyx {

ParamXMLFile::~ParamXMLFile() = default;

namespace {

/// Reads `text` with the general reader into `param`, turning a fault into
/// the `Exception::ParseError` that `load` throws. The reader changes `text`
/// in place; `original` gives it as it was, for the line of a fault.
class GeneralReading : public Internal::XMLFile
{
public:
  static void read(std::string& text, Param& param, const String& filename,
                   const std::function<std::string()>& original)
  {
    try {
      param = Internal::readParamXML(text);
    } catch (const Internal::ParamXMLFault& fault) {
      std::string source;
      try {
        source = original();
      } catch (const Exception::BaseException&) {
        source = text; // the file went away meanwhile: count in what is left
      }
      const std::size_t line = lineAt_(source, fault.offset) + fault.extra_lines;
      throw Exception::ParseError(
          CALYX_HERE, "line " + String(static_cast<unsigned long>(line)) + ": " + fault.message,
          filename);
    }
  }
};

} // namespace

std::string ParamXMLFile::toText(const Param& param) const
{
  return Internal::writeParamXML(param);
}

void ParamXMLFile::parse_(std::string& text, Param& param, const String& filename,
                          const std::function<std::string()>& original) const
{
  // The fast scanner reads the usual files; whatever it does not read, a
  // fault included, the general reader reads and reports.
  Param scanned;
  String refusal;
  if (Internal::scanParamXMLFast(text, scanned, refusal) == Internal::FastScanOutcome::Read) {
    param = std::move(scanned);
    return;
  }
  GeneralReading::read(text, param, filename, original);
}

void ParamXMLFile::fromText(std::string text, Param& param, const String& filename) const
{
  std::string original = text; // the parser works on `text` in place
  parse_(text, param, filename, [&original] { return original; });
}

void ParamXMLFile::load(const String& filename, Param& param)
{
  std::string text = readFile_(filename);
  // On a fault the file is read once more for its line numbers, rather than
  // keeping a copy of every file that loads fine.
  parse_(text, param, filename, [&filename] { return readFile_(filename); });
}

void ParamXMLFile::store(const String& filename, const Param& param) const
{
  writeFile_(filename, toText(param));
}

void Internal::readParamXMLGeneral(std::string text, Param& param, const String& filename)
{
  std::string original = text; // the reader works on `text` in place
  GeneralReading::read(text, param, filename, [&original] { return original; });
}

} // namespace Calyx
