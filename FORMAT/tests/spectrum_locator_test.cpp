/*
 * Checks how a peptide match is traced back to a spectrum of its run, and whether the precursor
 * m/z of the two agree. The locator tests register spectra under a position with a native ID, a
 * title or both, then look up matches by reference text, scan number or index. A lookup yields the
 * position, or no value when nothing fits or when a key is shared by several spectra. Matches are
 * built by hand from case tables or read from result files, and the runs come from literals or
 * from mzML files. The last test needs no locator and compares m/z values directly.
 */
#include <calyx/Exception.h>
#include <calyx/MSSpectrum.h>
#include <calyx/MzMLReader.h>
#include <calyx/Peak1D.h>
#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/SpectrumLocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace Calyx;

namespace {

// The trailing slash lets the tests append relative names such as "psm/psm.tsv" directly.
const std::string kData = std::string(CALYX_FORMAT_TEST_DATA) + "/";

// One lookup and its outcome. An empty scan_number or spectrum_index stands for a reader that
// supplied none, so the locator has only the text to go on; an empty expected means the lookup
// must fail.
struct Reference
{
  const char* spectrum_ref;
  std::optional<unsigned long> scan_number; // as a reader fills it
  std::optional<unsigned long> spectrum_index;
  std::optional<Size> expected;
};

// Builds a fresh match for each case, so no field carries over from the one before. EXPECT_EQ
// rather than an assertion lets the remaining cases run after a failure, and the trace names the
// reference that failed.
void expectFound(const SpectrumLocator& locator, const std::vector<Reference>& cases)
{
  for (const Reference& c : cases) {
    SCOPED_TRACE(c.spectrum_ref);
    PeptideSpectrumMatch psm;
    psm.spectrum_ref = c.spectrum_ref;
    psm.scan_number = c.scan_number;
    psm.spectrum_index = c.spectrum_index;
    EXPECT_EQ(locator.find(psm), c.expected);
  }
}

} // namespace

TEST(SpectrumLocator, NativeIdsOfAnMzMLRun)
{
  SpectrumLocator locator;
  // Positions 0-3 hold scans 100-103, position 5 has a native ID without a
  // scan number; position 4 is not registered.
  for (Size i = 0; i < 4; ++i) {
    locator.add(i, "controllerType=0 controllerNumber=1 scan=" + std::to_string(100 + i));
  }
  locator.add(5, "sample=1 period=1 cycle=7 experiment=2");
  // Five spectra are registered, yet the size is 6: it follows the highest position, 5, plus one,
  // and counts the gap at 4.
  EXPECT_EQ(locator.size(), 6U);

  // Where both optional fields are empty, the number has to be parsed out of the text:
  // "run.00102.00102.3" gives scan 102, which is position 2. "index=4" lies below the size but
  // hits the gap, so being in range is not enough to resolve.
  expectFound(locator, {
                           // The native ID itself (Sage's scannr), with an mzTab prefix,
                           // the first of an mzTab list.
                           {"controllerType=0 controllerNumber=1 scan=102", 102, {}, 2},
                           {"ms_run[1]:controllerType=0 controllerNumber=1 scan=101", 101, {}, 1},
                           {"ms_run[1]:controllerType=0 controllerNumber=1 scan=103|ms_run[2]:"
                            "controllerType=0 controllerNumber=1 scan=100",
                            103,
                            {},
                            3},
                           {"sample=1 period=1 cycle=7 experiment=2", {}, {}, 5},
                           // By scan number: a shorter native ID, a reader's scan number
                           // (MSFragger), a scan number read from the reference alone.
                           {"ms_run[1]:scan=100", 100, {}, 0},
                           {"run.00103.00103.2", 103, {}, 3},
                           {"scan=101", {}, {}, 1},
                           {"run.00102.00102.3", {}, {}, 2},
                           // By position.
                           {"ms_run[1]:index=3", {}, 3, 3},
                           {"index=5", {}, {}, 5},
                           // Unresolved: an unknown scan, a position not in the run or not
                           // registered, an unknown native ID, nothing.
                           {"ms_run[1]:scan=104", 104, {}, std::nullopt},
                           {"index=6", {}, 6, std::nullopt},
                           {"index=4", {}, 4, std::nullopt},
                           {"sample=1 period=1 cycle=8 experiment=2", {}, {}, std::nullopt},
                           {"", {}, {}, std::nullopt},
                       });
}

TEST(SpectrumLocator, TitlesOfAnMgfRun)
{
  SpectrumLocator locator;
  MSSpectrum<Peak1D> spectrum;
  // The name set here serves as the title. It differs from the reference "run.00005.00005.2" as
  // text, so that lookup succeeds through scan 5 alone.
  spectrum.setName("run.5.5.2");
  locator.addSpectrum(0, spectrum);
  // The native ID argument is empty; the ID quoted inside the title must make this spectrum
  // findable, both by the full ID and by scan 6.
  locator.add(
      1, "", "run.6.6.3 File:\"run.raw\", NativeID:\"controllerType=0 controllerNumber=1 scan=6\"");
  // A title without a scan number can be reached only by its whole text, with or without the
  // ms_run prefix, or by its position.
  locator.add(2, "", "Cmpd 17, +MSn(612.31), 12.3 min");
  // Two files merged: scan 7 twice.
  locator.add(3, "", "a.7.7.2");
  locator.add(4, "", "b.7.7.2");

  expectFound(locator, {
                           {"run.00005.00005.2", 5, {}, 0},
                           {"controllerType=0 controllerNumber=1 scan=6", 6, {}, 1},
                           {"ms_run[1]:scan=6", 6, {}, 1},
                           {"ms_run[1]:index=2", {}, 2, 2},
                           {"Cmpd 17, +MSn(612.31), 12.3 min", {}, {}, 2},
                           {"ms_run[1]:Cmpd 17, +MSn(612.31), 12.3 min", {}, {}, 2},
                           // The shared scan number names neither spectrum; the title
                           // equal to the reference still does.
                           {"b.7.7.2", 7, {}, 4},
                           {"a.7.7.2", 7, {}, 3},
                           {"c.7.7.2", 7, {}, std::nullopt},
                           {"scan=7", 7, {}, std::nullopt},
                       });
}

TEST(SpectrumLocator, RepeatedKeysResolveNothing)
{
  SpectrumLocator locator;
  locator.add(0, "scan=1");
  // The repeated ID makes "scan=1" ambiguous, but position 1 can still be reached through
  // "index=1".
  locator.add(1, "scan=1"); // repeated native ID
  locator.add(2, "scan=2", "same");
  locator.add(3, "scan=3", "same");
  // Repeating a key for the same position must not count as a clash, or "scan=2" would stop
  // resolving. The title "same" stays ambiguous because positions 2 and 3 both carry it.
  locator.add(2, "scan=2", "same"); // registered again: still one spectrum
  expectFound(locator, {
                           {"scan=1", 1, {}, std::nullopt},
                           {"scan=2", 2, {}, 2},
                           {"same", {}, {}, std::nullopt},
                           {"index=1", {}, 1, 1},
                       });
}

TEST(SpectrumLocator, ResultsOfTheReadersFindTheirSpectra)
{
  // The first Sage row names scan 13947 by native ID, the first MSFragger
  // row scan 3832 by its name.first.last.charge.
  SpectrumLocator locator;
  locator.add(0, "controllerType=0 controllerNumber=1 scan=3832");
  locator.add(1, "controllerType=0 controllerNumber=1 scan=13947");
  // One match object is reused for both readers, so each next() has to replace what the previous
  // row left. The expected positions differ, 1 and then 0, so a stale reference would show up.
  PeptideSpectrumMatch psm;
  auto sage = PsmFile::open(kData + "psm/results.sage.tsv");
  ASSERT_TRUE(sage->next(psm));
  EXPECT_EQ(locator.find(psm), 1U);
  auto fragger = PsmFile::open(kData + "psm/psm.tsv");
  ASSERT_TRUE(fragger->next(psm));
  EXPECT_EQ(locator.find(psm), 0U);
  ASSERT_TRUE(fragger->next(psm)); // scan 3835: not in the run
  EXPECT_EQ(locator.find(psm), std::nullopt);
}

TEST(SpectrumLocator, MzMLRunByItsIndex)
{
  // Both files must give the same positions, so the same expectations run on each with a new
  // reader and locator.
  for (const char* file : {"tiny.pwiz.1.1.mzML", "tiny.pwiz.1.1.plain.mzML"}) {
    SCOPED_TRACE(file);
    MzMLReader run;
    run.open(kData + file);
    SpectrumLocator locator;
    locator.addRun(run);
    ASSERT_EQ(locator.size(), run.size());
    EXPECT_EQ(run.spectrumNativeID(1), "scan=20");
    // Valid indexes end at size() - 1, so size() itself is the first one that must throw.
    EXPECT_THROW(run.spectrumNativeID(run.size()), Exception::IndexOverflow);
    // Position 3 has a native ID with cycle=22 and no scan number. The cycle must not be taken for
    // a scan, hence "scan=22" finds nothing.
    expectFound(locator, {
                             {"scan=20", 20, {}, 1},
                             {"ms_run[1]:scan=21", 21, {}, 2},
                             {"sample=1 period=1 cycle=22 experiment=1", {}, {}, 3},
                             {"scan=22", 22, {}, std::nullopt},
                         });
  }
}

TEST(SpectrumLocator, PrecursorAgreement)
{
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Mass step between neighbouring isotope peaks, in Da. In m/z it is divided by the charge, so at
  // charge 2 the peaks lie about 0.5017 apart.
  constexpr double spacing = 1.00335483507;
  struct Case
  {
    const char* what;
    double experimental_mz;
    int charge;
    double precursor_mz;
    bool agrees;
  };
  // These cases pin the defaults: the limit lies between 19 ppm (0.0095 at m/z 500) and 21 ppm,
  // and shifts of up to three isotope steps are accepted in either direction, four not. An m/z of
  // NaN or 0 means unknown and counts as agreement, since there is nothing to contradict. Charge 0
  // leaves no step to compute, so only the direct comparison remains.
  const std::vector<Case> cases{
      {"equal", 500.0, 2, 500.0, true},
      {"19 ppm off", 500.0, 2, 500.0095, true},
      {"21 ppm off", 500.0, 2, 500.0105, false},
      {"13C peak picked", 500.0, 2, 500.0 + spacing / 2, true},
      {"three 13C below", 500.0, 2, 500.0 - 3 * spacing / 2, true},
      {"four 13C above", 500.0, 2, 500.0 + 4 * spacing / 2, false},
      {"an isotope spacing at another charge", 500.0, 2, 500.0 + spacing / 3, false},
      {"no charge: no isotope tried", 500.0, 0, 500.0 + spacing / 2, false},
      {"another peptide", 500.0, 2, 612.3, false},
      {"no experimental m/z", nan, 2, 612.3, true},
      {"no precursor in the run", 500.0, 2, nan, true},
      {"precursor m/z 0: not known", 500.0, 2, 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeptideSpectrumMatch psm;
    psm.experimental_mz = c.experimental_mz;
    psm.charge = c.charge;
    EXPECT_EQ(precursorAgrees(psm, c.precursor_mz), c.agrees);
  }
  PeptideSpectrumMatch psm;
  psm.experimental_mz = 500.0;
  psm.charge = 2;
  // An offset of 0.04 is 80 ppm at m/z 500, so it passes only because the absolute tolerance
  // replaces the default.
  EXPECT_TRUE(precursorAgrees(psm, 500.04, MassTolerance::da(0.05)));
  // The last argument limits the isotope steps. With 0, the one-step shift accepted in the table
  // above is rejected.
  EXPECT_FALSE(precursorAgrees(psm, 500.0 + spacing / 2, MassTolerance::ppm(20), 0));
}
