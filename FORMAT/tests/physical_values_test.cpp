// The writers of peak files (mzML, MGF, DTA) and values that cannot be
// physical: each refuses the spectrum, writing neither "nan" nor leaving the
// value out, and the target stays as it was.
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>
#include <calyx/MGFFile.h>
#include <calyx/MzMLFile.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Calyx;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty directory, a way to read a target back and a spectrum that all three
// writers accept.
class PhysicalValues : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The process ID keeps test processes running at the same time apart. Tests within one process
    // reuse the name, which works because TearDown removes the directory in between.
    dir_ = fs::temp_directory_path() / ("calyx-physical-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that is missing gives an empty string, so comparing the result with "kept" also fails
  // if a writer deleted the target.
  static std::string read(const fs::path& file)
  {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Built anew on each call, so that a test can spoil one value and know that this value alone
  // caused the refusal. The precursor has a positive m/z and charge because DTA demands both.
  static MSSpectrum<Peak1D> goodSpectrum()
  {
    MSSpectrum<Peak1D> spectrum;
    spectrum.setMsLevel(2);
    spectrum.setNativeID("scan=7");
    spectrum.setName("scan 7");
    spectrum.setRetentionTime(12.5);
    Precursor precursor;
    precursor.setMZ(445.34);
    precursor.setCharge(2);
    precursor.setIntensity(1000.0);
    spectrum.getPrecursors().push_back(precursor);
    spectrum.push_back(Peak1D(175.119, 10.0F));
    return spectrum;
  }

  fs::path dir_;
};

// Puts the three different writing interfaces behind one call, so that the tests can loop over
// them.
struct Writer
{
  // Serves as the file name, as the label in failure messages and as the key by which tests leave
  // DTA out.
  const char* name;
  std::function<void(const std::string&, const MSSpectrum<Peak1D>&)> write;
};

const std::vector<Writer>& writers()
{
  static const std::vector<Writer> all = {
      {"out.mzML",
       [](const std::string& file, const MSSpectrum<Peak1D>& spectrum) {
         MzMLWriter writer;
         writer.open(String(file));
         // When this throws, close is not reached and the writer is destroyed while the exception
         // passes. The target must stay untouched on that path too.
         writer.write(spectrum);
         writer.close();
       }},
      {"out.mgf",
       [](const std::string& file, const MSSpectrum<Peak1D>& spectrum) {
         MGFFile::Writer writer{String(file)};
         writer.write(spectrum);
         writer.close();
       }},
      {"out.dta",
       [](const std::string& file, const MSSpectrum<Peak1D>& spectrum) {
         DTAFile().store(String(file), spectrum);
       }},
  };
  return all;
}

} // namespace

TEST_F(PhysicalValues, WritersRefuseThemAndKeepTheTarget)
{
  // constexpr lets the lambdas below use these values without capturing them.
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    const char* name;
    std::function<void(MSSpectrum<Peak1D>&)> spoil;
  };
  const std::vector<Case> cases = {
      {"retention time NaN", [](auto& s) { s.setRetentionTime(nan); }},
      {"retention time infinite", [](auto& s) { s.setRetentionTime(inf); }},
      {"retention time -5", [](auto& s) { s.setRetentionTime(-5.0); }},
      {"precursor m/z NaN", [](auto& s) { s.getPrecursors()[0].setMZ(nan); }},
      {"precursor m/z -infinite", [](auto& s) { s.getPrecursors()[0].setMZ(-inf); }},
      {"precursor m/z -445", [](auto& s) { s.getPrecursors()[0].setMZ(-445.0); }},
  };
  for (const Writer& writer : writers()) {
    const fs::path target = dir_ / writer.name;
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // writer starts. It is written once per writer: each refusal has to leave it intact for the
    // cases that follow.
    std::ofstream(target) << "kept";
    for (const Case& c : cases) {
      // DTA holds no retention time.
      if (std::string(writer.name) == "out.dta" && std::string(c.name).starts_with("retention")) {
        continue;
      }
      SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
      MSSpectrum<Peak1D> spectrum = goodSpectrum();
      c.spoil(spectrum);
      EXPECT_THROW(writer.write(target.string(), spectrum), Exception::InvalidValue);
      EXPECT_EQ(read(target), "kept");
    }
    // The values that say "not known" are no fault.
    MSSpectrum<Peak1D> unknown = goodSpectrum();
    // Exactly -1 is accepted while -5 above is refused, so the writers' rule is not a plain test
    // of the sign.
    unknown.setRetentionTime(-1.0);
    EXPECT_NO_THROW(writer.write(target.string(), unknown)) << writer.name;
    EXPECT_EQ(read(target).find("nan"), std::string::npos) << writer.name;
  }
  // The precursor intensity, which DTA does not hold.
  for (const Writer& writer : writers()) {
    if (std::string(writer.name) == "out.dta") continue;
    SCOPED_TRACE(writer.name);
    MSSpectrum<Peak1D> spectrum = goodSpectrum();
    // For the intensity -1 does not mean "not known": it is refused like other negative values.
    spectrum.getPrecursors()[0].setIntensity(-1.0);
    EXPECT_THROW(writer.write((dir_ / writer.name).string(), spectrum), Exception::InvalidValue);
  }
}

TEST_F(PhysicalValues, MzMLWriterNamesTheSpectrumAndTheValue)
{
  const std::string file = (dir_ / "out.mzML").string();
  MSSpectrum<Peak1D> spectrum = goodSpectrum();
  spectrum.setRetentionTime(-5.0);
  MzMLWriter writer;
  writer.open(String(file));
  try {
    writer.write(spectrum);
    ADD_FAILURE() << "no exception";
  } catch (const Exception::InvalidValue& e) {
    // The spectrum is counted from 0 in the order of writing, and its native ID follows for
    // finding it in the source data.
    EXPECT_EQ(e.getMessage(), file + ": spectrum 0 (id \"scan=7\"): the retention time -5 cannot "
                                     "be written (only finite values, not negative)");
  }
}

// DTA cannot say that the charge is not known: a charge of 0 would be read
// back by other readers as a different precursor.
TEST_F(PhysicalValues, DtaNeedsAPositiveCharge)
{
  const fs::path target = dir_ / "out.dta";
  // Pairs each way to spoil the precursor with the words that must end the message.
  struct Case
  {
    const char* name;
    std::function<void(MSSpectrum<Peak1D>&)> spoil;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"no precursor", [](auto& s) { s.getPrecursors().clear(); }, "no precursor"},
      {"charge 0", [](auto& s) { s.getPrecursors()[0].setCharge(0); }, "precursor charge 0"},
      {"charge -2", [](auto& s) { s.getPrecursors()[0].setCharge(-2); }, "precursor charge -2"},
      {"m/z 0", [](auto& s) { s.getPrecursors()[0].setMZ(0.0); }, "precursor m/z 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MSSpectrum<Peak1D> spectrum = goodSpectrum();
    c.spoil(spectrum);
    try {
      DTAFile().store(target.string(), spectrum);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::InvalidValue& e) {
      EXPECT_EQ(e.getMessage(), target.string() +
                                    ": a DTA file needs a precursor of positive charge and m/z; "
                                    "the spectrum has " +
                                    c.what);
    }
    // No case has a file to begin with, so a refusal must not leave a new or half-written one. A
    // file left by one case would also fail the cases after it.
    EXPECT_FALSE(fs::exists(target));
  }
}
