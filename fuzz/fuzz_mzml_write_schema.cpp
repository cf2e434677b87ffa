// Differential fuzz entry point of the readers and the mzML writer: whatever
// the MGF or the mzML reader accepts, the writer must write as a file that
// the indexed mzML 1.1 schema accepts, checked by libxml2's validator (as
// `xmllint --schema` does; it also refuses text that is not UTF-8 or holds a
// character XML forbids). The first byte of the input picks the reader: even
// MGF, odd mzML; the rest is the file.
#include <calyx/Exception.h>
#include <calyx/MGFFile.h>
#include <calyx/MzMLFile.h>

#include "memory_file.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace {

/// The schema, loaded once; errors of a valid file are never printed.
xmlSchemaValidCtxtPtr validator()
{
  static xmlSchemaValidCtxtPtr context = [] {
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(CALYX_MZML_SCHEMA);
    xmlSchemaPtr schema = parser != nullptr ? xmlSchemaParse(parser) : nullptr;
    if (schema == nullptr) {
      std::fprintf(stderr, "cannot load the schema %s\n", CALYX_MZML_SCHEMA);
      std::abort();
    }
    xmlSchemaFreeParserCtxt(parser);
    return xmlSchemaNewValidCtxt(schema);
  }();
  return context;
}

/// Whether two spectra, or two chromatograms, have the same id as the
/// writer writes it ("index=N" for one without).
bool repeatsAnId(const Calyx::MSExperiment<>& experiment)
{
  const auto repeats = [](const auto& list) {
    std::set<std::string> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string id = list[i].getNativeID().empty() ? "index=" + std::to_string(i)
                                                           : std::string(list[i].getNativeID());
      if (!ids.insert(id).second) return true;
    }
    return false;
  };
  return repeats(experiment.getSpectra()) || repeats(experiment.getChromatograms());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0) return 0;
  const bool mzml = (data[0] & 1U) != 0;
  static CalyxFuzz::MemoryFile file("calyx-fuzz-write");
  const std::string& path = file.fill(data + 1, size - 1);
  Calyx::MSExperiment<> experiment;
  try {
    if (mzml) {
      Calyx::MzMLFile().load(path, experiment);
    } else {
      Calyx::MGFFile().load(path, experiment);
    }
  } catch (const Calyx::Exception::ParseError&) {
    return 0; // refused: nothing to write
  }
  // Written into the (private) temporary folder and removed at once.
  const std::string out = (std::filesystem::temp_directory_path() / "calyx-fuzz.mzML").string();
  if (repeatsAnId(experiment)) {
    // mzML holds each id once: the reader keeps a file that repeats one, the
    // writer refuses it, writing nothing.
    try {
      Calyx::MzMLFile().store(out, experiment);
    } catch (const Calyx::Exception::InvalidValue&) {
      if (std::filesystem::exists(out)) __builtin_trap();
      return 0;
    }
    __builtin_trap();
  }
  Calyx::MzMLFile().store(out, experiment); // what was read must be writable
  const int errors = xmlSchemaValidateFile(validator(), out.c_str(), 0);
  std::filesystem::remove(out);
  if (errors != 0) __builtin_trap();
  return 0;
}
