// Streaming a generated mzML run with MzMLReader, beside a floor that only
// finds each <binary> element and decodes it (base64, inflate) into one
// reused buffer with the same codec. See bench/README.md.
//
// The Spectrum250 benchmarks read the 250th spectrum through the file's
// index beside decoding that spectrum's arrays alone; they use the file that
// the environment variable CALYX_BENCH_MZML_FILE names when it is set (as
// bench/peers/mzml_peers.sh does), the generated run otherwise.
#include <calyx/BinaryArrayCodec.h>
#include <calyx/MzMLFile.h>
#include <calyx/MzMLReader.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace Calyx;
namespace fs = std::filesystem;

namespace {

constexpr int kSpectra = 2000;
constexpr int kPeaks = 2000;

/// A scratch folder holding the generated file, removed at exit.
struct Fixture
{
  Fixture()
    : dir(fs::temp_directory_path() / ("calyx-bench-mzml-" + std::to_string(::getpid())))
  {
    fs::create_directories(dir);
    MSExperiment<> experiment;
    for (int s = 0; s < kSpectra; ++s) {
      MSSpectrum<Peak1D> spectrum;
      spectrum.setNativeID("scan=" + std::to_string(s + 1));
      spectrum.setMsLevel(s % 5 == 0 ? 1 : 2);
      spectrum.setRetentionTime(s * 0.5);
      spectrum.reserve(kPeaks);
      double mz = 100.0 + s % 7;
      for (int i = 0; i < kPeaks; ++i) {
        mz += 0.5 + std::fmod(i * 0.618034, 0.7);
        spectrum.push_back(Peak1D(mz, static_cast<float>(1000.0 + std::fmod(i * 7919.0, 1e5))));
      }
      if (spectrum.getMsLevel() == 2) {
        Precursor precursor;
        precursor.setMZ(400.0 + s * 0.01);
        precursor.setCharge(2);
        spectrum.getPrecursors().push_back(precursor);
      }
      experiment.addSpectrum(std::move(spectrum));
    }
    MzMLFile().store(file(), experiment);
  }
  ~Fixture() { fs::remove_all(dir); }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  std::string file() const { return (dir / "run.mzML").string(); }
  fs::path dir;
};

const Fixture& fixture()
{
  static const Fixture f;
  return f;
}

void setCounters(benchmark::State& state)
{
  const auto bytes = static_cast<double>(fs::file_size(fixture().file()));
  state.counters["MB/s"] =
      benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ns/peak"] = benchmark::Counter(static_cast<double>(kSpectra) * kPeaks * 1e-9,
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void BM_MzMLReaderStream(benchmark::State& state)
{
  const std::string path = fixture().file();
  for (auto _ : state) {
    MzMLReader reader;
    reader.open(path);
    MSSpectrum<Peak1D> spectrum;
    std::size_t peaks = 0;
    while (reader.next(spectrum)) peaks += spectrum.size();
    benchmark::DoNotOptimize(peaks);
  }
  setCounters(state);
}
BENCHMARK(BM_MzMLReaderStream)->Unit(benchmark::kMillisecond);

/// The floor: 1 MiB reads into a reused buffer, each <binary> found and
/// decoded; nothing else of the XML is looked at.
void BM_FloorFindAndDecodeBinaries(benchmark::State& state)
{
  const std::string path = fixture().file();
  using Codec = Internal::BinaryArrayCodec;
  Codec codec;
  std::vector<double> values;
  std::vector<char> buffer(1U << 22U);
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t arrays = 0;
    bool zlib_f64 = true; // arrays alternate: m/z 64-bit, intensity 32-bit
    for (;;) {
      const std::string_view text(buffer.data() + begin, end - begin);
      const std::size_t open = text.find("<binary>");
      const std::size_t close =
          open == std::string_view::npos ? open : text.find("</binary>", open);
      if (close == std::string_view::npos) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
        const std::size_t got = std::fread(buffer.data() + end, 1, buffer.size() - end, file);
        if (got == 0) break;
        end += got;
        continue;
      }
      codec.decode(text.substr(open + 8, close - open - 8),
                   {zlib_f64 ? Codec::Precision::Float64 : Codec::Precision::Float32,
                    Codec::Compression::Zlib, Codec::Numpress::None},
                   values, kPeaks);
      zlib_f64 = !zlib_f64;
      ++arrays;
      begin += close + 9;
    }
    std::fclose(file);
    benchmark::DoNotOptimize(arrays);
  }
  setCounters(state);
}
BENCHMARK(BM_FloorFindAndDecodeBinaries)->Unit(benchmark::kMillisecond);

std::string spectrum250File()
{
  const char* file = std::getenv("CALYX_BENCH_MZML_FILE");
  return file != nullptr ? std::string(file) : fixture().file();
}

/// Opens the file and reads the 250th spectrum through its index.
void BM_Spectrum250OpenAndRead(benchmark::State& state)
{
  const std::string path = spectrum250File();
  MSSpectrum<Peak1D> spectrum;
  for (auto _ : state) {
    MzMLReader reader;
    reader.open(path);
    reader.spectrum(249, spectrum);
    benchmark::DoNotOptimize(spectrum.data());
  }
}
BENCHMARK(BM_Spectrum250OpenAndRead)->Unit(benchmark::kMillisecond);

/// The 250th spectrum again from an open reader (index already read).
void BM_Spectrum250Read(benchmark::State& state)
{
  const std::string path = spectrum250File();
  MzMLReader reader;
  reader.open(path);
  MSSpectrum<Peak1D> spectrum;
  for (auto _ : state) {
    reader.spectrum(249, spectrum);
    benchmark::DoNotOptimize(spectrum.data());
  }
}
BENCHMARK(BM_Spectrum250Read)->Unit(benchmark::kMillisecond);

/// Decoding the 250th spectrum's arrays alone: their base64 texts and
/// encodings are cut out of the file beforehand; the codec and the value
/// vectors are reused.
void BM_Spectrum250DecodeAlone(benchmark::State& state)
{
  using Codec = Internal::BinaryArrayCodec;
  std::string text;
  {
    std::FILE* file = std::fopen(spectrum250File().c_str(), "rb");
    std::vector<char> buffer(1U << 20U);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
      text.append(buffer.data(), got);
    std::fclose(file);
  }
  std::size_t at = 0;
  for (int s = 0; s < 250; ++s) at = text.find("<spectrum ", at + 1);
  const std::size_t end = text.find("</spectrum>", at);
  struct Array
  {
    std::string_view base64;
    Codec::Encoding encoding;
  };
  std::vector<Array> arrays;
  for (std::size_t open = text.find("<binaryDataArray ", at); open < end;
       open = text.find("<binaryDataArray ", open + 1)) {
    const std::size_t binary = text.find("<binary>", open);
    const std::string_view params(text.data() + open, binary - open);
    Codec::Encoding encoding;
    encoding.precision = params.find("MS:1000521") != std::string_view::npos
                             ? Codec::Precision::Float32
                             : Codec::Precision::Float64;
    if (params.find("MS:1000574") != std::string_view::npos)
      encoding.compression = Codec::Compression::Zlib;
    if (params.find("MS:1002312") != std::string_view::npos)
      encoding.numpress = Codec::Numpress::Linear;
    if (params.find("MS:1002314") != std::string_view::npos)
      encoding.numpress = Codec::Numpress::Slof;
    const std::size_t close = text.find("</binary>", binary);
    arrays.push_back({std::string_view(text.data() + binary + 8, close - binary - 8), encoding});
  }
  Codec codec;
  std::vector<std::vector<double>> values(arrays.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < arrays.size(); ++i) {
      codec.decode(arrays[i].base64, arrays[i].encoding, values[i]);
      benchmark::DoNotOptimize(values[i].data());
    }
  }
  state.counters["arrays"] = static_cast<double>(arrays.size());
}
BENCHMARK(BM_Spectrum250DecodeAlone)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
