// A run written by MzMLFile::store, read back by ProteoWizard's reader
// (pwizlite): peaks, retention times, MS levels, precursors, native IDs and
// chromatograms must come out as written, and the file's offset index and
// SHA-1 checksum must be right by its account.
#include <calyx/MzMLFile.h>

#include <gtest/gtest.h>
#include <pwiz/data/msdata/IO.hpp>
#include <pwiz/data/msdata/Index_mzML.hpp>
#include <pwiz/data/msdata/MSDataFile.hpp>
#include <pwiz/utility/misc/SHA1Calculator.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Calyx;
namespace pw = pwiz::msdata;

// Reads in binary mode because the offsets and the SHA-1 below are about the bytes as stored, and
// a text stream may translate line ends. A file that cannot be opened gives an empty string, which
// the searches for the index tags then report.
std::string readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Two MS1 and three MS2 spectra (one with two precursors, one empty), in
/// profile and centroid; m/z values that need all 64 bits, intensities that
/// need a float's 24; and two chromatograms.
MSExperiment<> makeRun()
{
  MSExperiment<> run;
  for (int s = 0; s < 5; ++s) {
    MSSpectrum<Peak1D> spectrum;
    spectrum.setNativeID("controllerType=0 controllerNumber=1 scan=" + std::to_string(101 + s));
    // Levels run 1, 2, 2, 1, 2 for s = 0 to 4.
    spectrum.setMsLevel(s % 3 == 0 ? 1 : 2);
    spectrum.setRetentionTime(60.123456789 + 1.7 * s);
    spectrum.setType(s == 0 ? SpectrumSettings::SpectrumType::Profile
                            : SpectrumSettings::SpectrumType::Centroid);
    // Peak counts are 40, 53, 66, 79 and 0. The empty spectrum is an MS2 one, so it still carries
    // a precursor though it has no peaks.
    const int peaks = s == 4 ? 0 : 40 + 13 * s;
    for (int i = 0; i < peaks; ++i) {
      // The step of about 1.01 keeps m/z ascending, and s / 7.0 shifts each spectrum so that
      // arrays swapped between spectra would show. The cast rounds the intensity before it is
      // stored, so the run in memory already holds the float that the file must return.
      spectrum.push_back(Peak1D(150.0 + i * 1.0123456789012345 + s / 7.0,
                                static_cast<float>(1e4 / 3.0 * (i % 11 + 1) + s)));
    }
    if (spectrum.getMsLevel() == 2) {
      // Only s = 2 gets two precursors: m/z 645.62 with charge 2 and 646.12 with charge 3.
      // Different values let the test notice a changed order.
      for (int p = 0; p < (s == 2 ? 2 : 1); ++p) {
        Precursor precursor;
        precursor.setMZ(445.1203456789 + 100.25 * s + p * 0.5);
        precursor.setCharge(2 + p + s % 2);
        precursor.setIntensity(2.5e5);
        spectrum.getPrecursors().push_back(precursor);
      }
    }
    run.addSpectrum(spectrum);
  }
  for (int c = 0; c < 2; ++c) {
    MSChromatogram<ChromatogramPeak> chromatogram;
    chromatogram.setNativeID(c == 0 ? "TIC" : "BPC");
    chromatogram.setChromatogramType(c == 0 ? ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM
                                            : ChromatogramSettings::BASEPEAK_CHROMATOGRAM);
    // 25 points for the first and 26 for the second, so that the two cannot be exchanged
    // unnoticed.
    for (int i = 0; i < 25 + c; ++i)
      chromatogram.push_back(ChromatogramPeak(0.123456789012345 * i + c, 1000.5 * i + c));
    run.addChromatogram(chromatogram);
  }
  return run;
}

// Stores the run anew for each test and keeps it in memory as the reference. gtest builds a new
// fixture per test, so run_ is complete before SetUp writes it, and the tests only compare against
// it.
class MzMLPwizReadback : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The fixture's address is part of the name, so two fixtures alive in one process never share
    // a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("calyx-pwiz-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "run.mzML").string();
    MzMLFile().store(path_, run_);
  }
  // Runs also when an ASSERT has ended the test body early, so no directory is left behind by a
  // failed comparison.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  MSExperiment<> run_ = makeRun();
  std::filesystem::path dir_;
  std::string path_;
};

// Walks the run in memory and the run read side by side, by position. Sizes and pointers are
// checked with ASSERT because the lines after them index or dereference; values use EXPECT, so one
// run reports every difference.
TEST_F(MzMLPwizReadback, SpectraAndChromatogramsAsWritten)
{
  pw::MSDataFile file(path_);
  // A reference into file.run, so file has to outlive it.
  const pw::SpectrumListPtr& spectra = file.run.spectrumListPtr;
  ASSERT_TRUE(spectra);
  ASSERT_EQ(spectra->size(), run_.size());
  for (std::size_t s = 0; s < run_.size(); ++s) {
    SCOPED_TRACE(s);
    const MSSpectrum<Peak1D>& written = run_[s];
    // The second argument asks for the binary arrays as well; without it the reader may return the
    // metadata alone.
    const pw::SpectrumPtr read = spectra->spectrum(s, true);
    EXPECT_EQ(read->id, written.getNativeID());
    EXPECT_EQ(read->index, s);
    EXPECT_EQ(read->cvParam(pwiz::cv::MS_ms_level).valueAs<int>(),
              static_cast<int>(written.getMsLevel()));
    EXPECT_EQ(read->hasCVParam(pwiz::cv::MS_centroid_spectrum),
              written.getType() == SpectrumSettings::SpectrumType::Centroid);
    EXPECT_EQ(read->hasCVParam(pwiz::cv::MS_profile_spectrum),
              written.getType() == SpectrumSettings::SpectrumType::Profile);
    ASSERT_EQ(read->scanList.scans.size(), 1U);
    // timeInSeconds converts from the unit stated in the file, so this holds for minutes and
    // seconds alike. The comparison allows a few units in the last place for that conversion.
    EXPECT_DOUBLE_EQ(read->scanList.scans[0].cvParam(pwiz::cv::MS_scan_start_time).timeInSeconds(),
                     written.getRetentionTime());

    // Arrays bit for bit: m/z stored as 64-bit, intensities as 32-bit floats.
    ASSERT_EQ(read->defaultArrayLength, written.size());
    const pw::BinaryDataArrayPtr mz = read->getMZArray();
    const pw::BinaryDataArrayPtr intensity = read->getIntensityArray();
    // Holds for the empty spectrum too: its arrays must be present with no elements, not missing.
    ASSERT_TRUE(mz && intensity);
    ASSERT_EQ(mz->data.size(), written.size());
    ASSERT_EQ(intensity->data.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(mz->data[i], written[i].getMZ()) << i;
      // Widening a float to double is exact, so plain equality is right here and any lost bit
      // fails.
      EXPECT_EQ(intensity->data[i], static_cast<double>(written[i].getIntensity())) << i;
    }

    // For the MS1 spectra both sizes are 0 and the loop below does nothing.
    ASSERT_EQ(read->precursors.size(), written.getPrecursors().size());
    for (std::size_t p = 0; p < read->precursors.size(); ++p) {
      SCOPED_TRACE(p);
      const Precursor& precursor = written.getPrecursors()[p];
      // One ion per precursor: the two precursors of spectrum 2 must come back as two entries, not
      // as one entry with two ions.
      ASSERT_EQ(read->precursors[p].selectedIons.size(), 1U);
      const pw::SelectedIon& ion = read->precursors[p].selectedIons[0];
      EXPECT_DOUBLE_EQ(ion.cvParam(pwiz::cv::MS_selected_ion_m_z).valueAs<double>(),
                       precursor.getMZ());
      EXPECT_EQ(ion.cvParam(pwiz::cv::MS_charge_state).valueAs<int>(), precursor.getCharge());
      EXPECT_DOUBLE_EQ(ion.cvParam(pwiz::cv::MS_peak_intensity).valueAs<double>(),
                       precursor.getIntensity());
    }
  }
  // By native ID through the reader's index, too.
  EXPECT_EQ(spectra->find(run_[3].getNativeID()), 3U);

  const pw::ChromatogramListPtr& chromatograms = file.run.chromatogramListPtr;
  ASSERT_TRUE(chromatograms);
  ASSERT_EQ(chromatograms->size(), run_.getChromatograms().size());
  for (std::size_t c = 0; c < chromatograms->size(); ++c) {
    SCOPED_TRACE(c);
    const auto& written = run_.getChromatograms()[c];
    const pw::ChromatogramPtr read = chromatograms->chromatogram(c, true);
    EXPECT_EQ(read->id, written.getNativeID());
    // The type goes by position, in the order in which makeRun adds them: total ion current first,
    // base peak second.
    EXPECT_TRUE(read->hasCVParam(c == 0 ? pwiz::cv::MS_TIC_chromatogram
                                        : pwiz::cv::MS_basepeak_chromatogram));
    const pw::BinaryDataArrayPtr time = read->getTimeArray();
    const pw::BinaryDataArrayPtr intensity = read->getIntensityArray();
    ASSERT_TRUE(time && intensity);
    ASSERT_EQ(time->data.size(), written.size());
    ASSERT_EQ(intensity->data.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(time->data[i], written[i].getRT()) << i; // 64-bit, seconds
      // The expected value is narrowed first because the file holds these intensities as 32-bit
      // floats. The values used here survive that unchanged; the largest is 1000.5 * 25 + 1 =
      // 25013.5.
      EXPECT_EQ(intensity->data[i],
                static_cast<double>(static_cast<float>(written[i].getIntensity())))
          << i;
    }
  }
}

// Checks the index twice over: what the reader reports is searched for in the raw text, and the
// raw text at each reported offset must be the element itself. An index that agrees with itself
// but points elsewhere fails the second part.
TEST_F(MzMLPwizReadback, IndexAndChecksumAreRight)
{
  const std::string text = readFile(path_);
  pw::MSDataFile file(path_);
  // A stream of its own, in binary mode, so that positions count bytes as they do in text.
  auto stream = boost::shared_ptr<std::istream>(new std::ifstream(path_, std::ios::binary));
  pw::Index_mzML index(stream, file);
  ASSERT_EQ(index.spectrumCount(), run_.size());
  ASSERT_EQ(index.chromatogramCount(), run_.getChromatograms().size());
  // Returns the opening tag at an offset, up to but without its '>'. An offset beyond the end of
  // the text makes substr throw, which fails the test.
  const auto at = [&](std::streamoff position) {
    return text.substr(static_cast<std::size_t>(position), text.find('>', position) - position);
  };
  for (std::size_t s = 0; s < run_.size(); ++s) {
    SCOPED_TRACE(s);
    const std::string& id = run_[s].getNativeID();
    const auto& identity = index.spectrumIdentity(s);
    EXPECT_EQ(identity.id, id);
    EXPECT_EQ(index.findSpectrumId(id), s);
    // The offset pwiz holds is the one the file's index gives, and it is the
    // start of that spectrum's element.
    const std::string offset =
        "<offset idRef=\"" + id + "\">" + std::to_string(identity.sourceFilePosition) + "</offset>";
    EXPECT_NE(text.find(offset), std::string::npos) << offset;
    const std::string element = at(identity.sourceFilePosition);
    // rfind with position 0 can match only at the very start. The space after the name keeps
    // "<spectrumList " from passing as a spectrum.
    EXPECT_EQ(element.rfind("<spectrum ", 0), 0U) << element;
    EXPECT_NE(element.find("id=\"" + id + "\""), std::string::npos) << element;
  }
  for (std::size_t c = 0; c < run_.getChromatograms().size(); ++c) {
    SCOPED_TRACE(c);
    const std::string& id = run_.getChromatograms()[c].getNativeID();
    const auto& identity = index.chromatogramIdentity(c);
    EXPECT_EQ(identity.id, id);
    const std::string offset =
        "<offset idRef=\"" + id + "\">" + std::to_string(identity.sourceFilePosition) + "</offset>";
    EXPECT_NE(text.find(offset), std::string::npos) << offset;
    EXPECT_EQ(at(identity.sourceFilePosition).rfind("<chromatogram ", 0), 0U);
  }
  // <indexListOffset> points at <indexList>.
  const std::string tag = "<indexListOffset>";
  const std::size_t list = text.find(tag);
  ASSERT_NE(list, std::string::npos);
  // stoul stops at the '<' of the closing tag, so the number needs no trimming.
  const std::size_t offset = std::stoul(text.substr(list + tag.size()));
  // 11 is the length of "<indexList " with its space, which tells the element from
  // <indexListOffset>.
  EXPECT_EQ(text.compare(offset, 11, "<indexList "), 0);
  // The checksum is the SHA-1 of everything up to and including <fileChecksum>.
  const std::string checksum_tag = "<fileChecksum>";
  const std::size_t checksum = text.find(checksum_tag);
  ASSERT_NE(checksum, std::string::npos);
  // A SHA-1 of 160 bits is 40 hexadecimal digits. The hashed part ends right after the opening
  // tag, so the digest is no part of its own input.
  EXPECT_EQ(text.substr(checksum + checksum_tag.size(), 40),
            pwiz::util::SHA1Calculator::hash(text.substr(0, checksum + checksum_tag.size())));
}

} // namespace
