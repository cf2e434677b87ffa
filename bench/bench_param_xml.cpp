// Load and store of a generated 10,000-entry parameter file, beside pugixml
// parsing and saving the same document alone (the floor). See bench/README.md.
#include <calyx/Param.h>
#include <calyx/ParamXMLFile.h>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <filesystem>
#include <string>
#include <unistd.h>

using namespace Calyx;
namespace fs = std::filesystem;

namespace {

// Times reading and writing one large parameter document through ParamXMLFile, with pugixml
// handling the same file as the baseline. A single fixture, built on first use, generates the
// parameters in memory and stores them as the input file; the load and parse benchmarks read that
// file, and the pugixml save benchmarks parse it once before their timed loops. Both file-writing
// benchmarks overwrite one shared output file, so the input stays unchanged throughout. Every
// benchmark reports throughput against the input file's size, which keeps the figures comparable.
constexpr int kEntries = 10000;

/// 100 sections (every tenth with a subsection) of 100 entries, cycling
/// through the six types, with descriptions, tags and restrictions.
Param generated()
{
  Param p;
  for (int i = 0; i < kEntries; ++i) {
    const int s = i / 100;
    String key = "section_" + std::to_string(s) + ":";
    // Only even entries of these sections go into the subsection, so entry 1002 becomes
    // "section_10:sub:entry_1002" while entry 1003 stays directly under "section_10:".
    if (s % 10 == 0 && i % 2 == 0) key += "sub:";
    key += "entry_" + std::to_string(i);
    const String description =
        "Entry number " + std::to_string(i) + ", with a description of usual length.";
    switch (i % 6) {
    case 0:
      p.setValue(key, i, description);
      p.setMinInt(key, 0);
      p.setMaxInt(key, 1000000);
      break;
    case 1:
      // Adding a third gives values without a short decimal form, so number formatting and parsing
      // have many digits to handle.
      p.setValue(key, i * 0.001 + 1.0 / 3.0, description);
      p.setMinFloat(key, 0.0);
      break;
    case 2: p.setValue(key, "value_" + std::to_string(i), description, {"advanced"}); break;
    case 3: p.setValue(key, DataValue::IntList{1, 2, i}, description); break;
    case 4: p.setValue(key, DataValue::DoubleList{0.5, 1e-9 * i, 123.456}, description); break;
    default:
      p.setValue(key, DataValue::StringList{"a", "b"}, description, {"input file"});
      p.setValidStrings(key, {"a", "b", "c"});
      break;
    }
    // Repeated for each of the section's 100 entries with identical text, always after the entry
    // itself has been set.
    if (s % 10 == 0)
      p.setSectionDescription("section_" + std::to_string(s), "Section " + std::to_string(s) + ".");
  }
  return p;
}

/// A scratch folder holding the generated file, removed at exit.
struct Fixture
{
  // The process ID in the folder name keeps concurrent runs apart. The constructor body can store
  // `param` because member initializers run before it.
  Fixture()
    : dir(fs::temp_directory_path() / ("calyx-bench-param-" + std::to_string(::getpid())))
  {
    fs::create_directories(dir);
    input = (dir / "input.ini").string();
    output = (dir / "output.ini").string();
    ParamXMLFile().store(input, param);
  }
  ~Fixture() { fs::remove_all(dir); }
  Param param = generated();
  fs::path dir;
  String input;
  String output;
};

Fixture& fixture()
{
  static Fixture f;
  return f;
}

// Call after the timed loop, when the iteration count is final. Writers are also charged the input
// file's size, not that of their own output.
void setBytes(benchmark::State& state)
{
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations()) *
      static_cast<std::int64_t>(fs::file_size(fs::path(std::string(fixture().input)))));
}

void BM_ParamXMLFile_load(benchmark::State& state)
{
  ParamXMLFile file;
  for (auto _ : state) {
    // A new Param each time means no entries carry over from the previous load; its construction
    // and destruction are timed too.
    Param param;
    file.load(fixture().input, param);
    benchmark::DoNotOptimize(param);
  }
  setBytes(state);
}

void BM_pugixml_parse(benchmark::State& state)
{
  for (auto _ : state) {
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_file(fixture().input.c_str()));
  }
  setBytes(state);
}

void BM_ParamXMLFile_store(benchmark::State& state)
{
  const ParamXMLFile file;
  for (auto _ : state) file.store(fixture().output, fixture().param);
  setBytes(state);
}

void BM_pugixml_save(benchmark::State& state)
{
  pugi::xml_document document;
  // Parsed ahead of the loop, so only serialising and writing are measured.
  document.load_file(fixture().input.c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(document.save_file(fixture().output.c_str(), "  "));
  }
  setBytes(state);
}

// The same two without the file system: text in memory only.
void BM_ParamXMLFile_toText(benchmark::State& state)
{
  const ParamXMLFile file;
  for (auto _ : state) benchmark::DoNotOptimize(file.toText(fixture().param));
  setBytes(state);
}

// Collects pugixml's output in memory. The serialiser may deliver the document in several chunks,
// so each is appended by its given size.
struct StringWriter : pugi::xml_writer
{
  std::string text;
  void write(const void* data, std::size_t size) override
  {
    text.append(static_cast<const char*>(data), size);
  }
};

void BM_pugixml_saveToString(benchmark::State& state)
{
  pugi::xml_document document;
  document.load_file(fixture().input.c_str());
  for (auto _ : state) {
    // A fresh writer per iteration keeps the text from accumulating across saves, at the cost of
    // regrowing the string each time.
    StringWriter writer;
    document.save(writer, "  ");
    benchmark::DoNotOptimize(writer.text);
  }
  setBytes(state);
}

} // namespace

BENCHMARK(BM_ParamXMLFile_load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pugixml_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamXMLFile_store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pugixml_save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamXMLFile_toText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pugixml_saveToString)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
