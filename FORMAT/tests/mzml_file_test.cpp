/*
 * Exercises the reading and writing of mzML runs, whole and element by element, and the coding of
 * their binary arrays, by comparing values, exact error texts and file bytes. Many cases take a
 * checked-in example as text, change one spot, write the result to a temporary folder and read it
 * back, so quoted byte offsets and payloads depend on the exact fixture bytes. A whole load gives
 * the reference against which random access and streaming are then held. Stores are judged by
 * loading the written file again, and in places by storing that copy too and comparing the bytes.
 * The cases share constant paths and helpers but no mutable state; a case that writes makes its
 * own folder.
 */
#include <calyx/BinaryArrayCodec.h>
#include <calyx/Exception.h>
#include <calyx/MGFFile.h>
#include <calyx/MzMLFile.h>
#include <calyx/MzMLReader.h>
#include <calyx/SpectrumAnnotation.h>

#include <gtest/gtest.h>
#include <libmsnumpress/MSNumpress.hpp>
#include <nettle/sha1.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace Calyx;
using Codec = Internal::BinaryArrayCodec;

namespace {

// The folder comes from a macro that the build has to define. The path constants after it are
// built from this string during static initialisation, which runs in order of definition within
// one source file, so this line has to stay above them.
const std::string data_dir = CALYX_FORMAT_TEST_DATA;
// The example with an index and a file checksum. Numbers quoted in the tests are byte positions in
// this file, such as 10424 for spectrum scan=20, 15411 for scan=21 and 24498 for the index list,
// so an edit to the fixture that moves them breaks the expectations.
const std::string tiny = data_dir + "/tiny.pwiz.1.1.mzML";
// The same run without an index or a checksum. Tests that alter the text and still expect it to
// load start from this one, since a whole load of the indexed file would end in a checksum
// mismatch. Offsets differ between the two: scan=21 starts at byte 15201 here and at 15411 in the
// indexed file.
const std::string tiny_plain = data_dir + "/tiny.pwiz.1.1.plain.mzML";
// Holds text of the same length as the indexed file, yet the tests expect usesFileIndex() to be
// false for it: random access into compressed text goes by an index the reader builds itself.
const std::string tiny_gz = data_dir + "/tiny.pwiz.1.1.mzML.gz";

// A file that cannot be opened gives an empty string, not an error, because inserting from an
// unopened buffer merely sets the fail bit of the string stream. A wrong fixture path therefore
// surfaces later, when replaceOnce does not find its text.
std::string readFile(const std::string& path)
{
  // Binary mode keeps line ends as they are, without which offsets, checksums and byte-for-byte
  // comparisons would not hold on a platform that translates them.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A private folder for files a test writes, removed afterwards.
class TempDir
{
public:
  // Makes the folder at once, so an object of this class stands for an existing, empty folder
  // until it is destroyed.
  TempDir()
  {
    // mkdtemp overwrites the six X characters in place with a unique suffix, so the pattern has to
    // be a writable string of its own and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "calyx-mzml-XXXXXX").string();
    // The pointer returned leads into the local pattern; assigning it to the member copies the
    // characters before the pattern goes out of scope.
    path_ = ::mkdtemp(pattern.data());
  }
  // Runs on each way out of a test, including the plain return that a failed ASSERT makes and the
  // unwinding after an exception, so failing tests leave no folders either.
  ~TempDir() { std::filesystem::remove_all(path_); }
  // A copy would hold the same path, and whichever object died first would delete the folder under
  // the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Builds a path and creates nothing, so a test can name a file that must not exist yet or lies
  // in a missing folder. With an empty name it gives the folder itself with a trailing slash,
  // which tests use for listing it and as a target that cannot be written.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Returns the path so that the call can stand directly inside a load or an open. An existing
  // file of that name is replaced, which lets the rows of a table reuse one name.
  std::string write(const std::string& name, const std::string& content) const
  {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller reads it.
    std::ofstream(file(name), std::ios::binary) << content;
    return file(name);
  }

private:
  // Kept without a trailing slash; file() adds the separator.
  std::string path_;
};

// Works on its own copy of the text and changes the first match. Where the same words occur more
// than once, callers lengthen the search text until the first match is the wanted one. A
// replacement of equal length leaves later byte offsets valid; others shift them.
std::string replaceOnce(std::string text, const std::string& from, const std::string& to)
{
  const std::size_t at = text.find(from);
  // A missing match throws instead of returning the text unchanged: otherwise a test of a fault
  // would run on a sound file after the fixture had been edited.
  if (at == std::string::npos) throw std::logic_error("fixture text not found: " + from);
  return text.replace(at, from.size(), to);
}

/// Replaces the text of a <binary> element and the encodedLength before it.
std::string replacePayload(std::string text, const std::string& from, const std::string& to)
{
  // The payload is found and exchanged first. That does not move anything before it, so the
  // position still serves for the backward search for the attribute.
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture payload not found: " + from);
  text.replace(at, from.size(), to);
  const std::string attribute = "encodedLength=\"";
  // Searching backwards from the payload finds the nearest encodedLength, which belongs to the
  // element holding that payload and not to an earlier array. The sum leaves the position at the
  // first digit.
  const std::size_t length = text.rfind(attribute, at) + attribute.size();
  // Replaces the digits up to the closing quote, however many there are: a payload of 160
  // characters exchanged for one of 48 turns "160" into "48". Without this the reader would report
  // the length mismatch before the fault a test is after.
  return text.replace(length, text.find('"', length) - length, std::to_string(to.size()));
}

/// The message of the `Exception::ParseError` that loading the file at
/// `path` whole gives (which must name the file), or "loaded" when it loads.
std::string loadError(const std::string& path)
{
  // Parse errors alone are turned into a text. An exception of another kind passes through and
  // fails the calling test, so a wrong error type cannot look like a wrong message.
  try {
    MSExperiment<> experiment;
    MzMLFile().load(path, experiment);
  } catch (const Exception::ParseError& e) {
    // An EXPECT in a helper records a failure and goes on, so the message is still returned and
    // compared by the caller.
    EXPECT_EQ(e.getFileName(), path);
    return e.getMessage();
  }
  return "loaded";
}

/// `text` as one gzip member.
std::string gzipped(std::string_view text)
{
  // One call makes one complete member with its own header and trailer. Files of several members
  // are made by joining the results of several calls.
  z_stream stream{};
  // In zlib's window argument 15 is the largest window and the added 16 asks for a gzip header and
  // trailer in place of the zlib ones.
  EXPECT_EQ(
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  // deflateBound gives an upper limit for compressing this much input in a single pass, which is
  // what allows the one deflate call below to finish the stream. It depends on the settings, so it
  // has to follow deflateInit2.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  // zlib's input pointer is not const in its default configuration, hence the cast; deflate reads
  // through it and does not write.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Cuts the unused end of the buffer off. Left in place, those zero bytes would follow the gzip
  // trailer and become part of the test file.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

} // namespace

// Pins field by field what the reader makes of the example: one MS1 spectrum, one MS2 spectrum
// with a precursor, one without data, one with an ID of another form, and two chromatograms. Other
// tests use a whole load of this file as their reference, so this is where its content is held to
// fixed values.
TEST(MzMLFile, ReadsTheStandardsExample)
{
  MSExperiment<> experiment;
  MzMLFile().load(tiny, experiment);
  // ASSERT rather than EXPECT for the counts, because the lines below index into the run and must
  // not be reached with fewer elements.
  ASSERT_EQ(experiment.size(), 4U);
  ASSERT_EQ(experiment.getChromatograms().size(), 2U);

  const MSSpectrum<Peak1D>& ms1 = experiment[0];
  EXPECT_EQ(ms1.getNativeID(), "scan=19");
  EXPECT_EQ(ms1.getMsLevel(), 1U);
  EXPECT_EQ(ms1.getType(), SpectrumSettings::SpectrumType::Centroid);
  // The conversion multiplies by 60, which may round, so the comparison allows a few units in the
  // last place. The last spectrum's time needs no conversion and is compared exactly.
  EXPECT_DOUBLE_EQ(ms1.getRetentionTime(), 5.8905 * 60); // given in minutes
  ASSERT_EQ(ms1.size(), 15U);
  // The m/z values run 0 to 14 while the intensities fall from 15 to 1. Small whole numbers are
  // exact in both double and float, so plain equality is right here, and the opposite directions
  // would show exchanged arrays.
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(ms1[i].getMZ(), static_cast<double>(i));
    EXPECT_EQ(ms1[i].getIntensity(), static_cast<float>(15 - i));
  }
  EXPECT_EQ(ms1.getMetaValue("polarity").toString(), "positive");
  EXPECT_EQ(ms1.getMetaValue("total ion current").toDouble(), 16675500.0);
  EXPECT_EQ(ms1.getMetaValue("base peak m/z").toDouble(), 445.347);
  EXPECT_EQ(ms1.getMetaValue("base peak intensity").toDouble(), 120053.0);
  // Terms without a field of their own are kept.
  EXPECT_EQ(ms1.getMetaValue("filter string").toString(), "+ c NSI Full ms [ 400.00-1800.00]");
  // A term whose value type is text keeps its value as text.
  EXPECT_EQ(ms1.getMetaValue("preset scan configuration").toString(), "3");
  EXPECT_EQ(ms1.getMetaValue("scan window upper limit").toDouble(), 1800.0);
  EXPECT_TRUE(ms1.getPrecursors().empty());

  // The second spectrum takes part of its terms from a shared parameter group, as a later test
  // shows by breaking the reference, so its level and type also cover the resolving of such
  // groups.
  const MSSpectrum<Peak1D>& ms2 = experiment[1];
  EXPECT_EQ(ms2.getMsLevel(), 2U);
  EXPECT_EQ(ms2.getType(), SpectrumSettings::SpectrumType::Profile);
  EXPECT_DOUBLE_EQ(ms2.getRetentionTime(), 5.9905 * 60);
  ASSERT_EQ(ms2.size(), 10U);
  EXPECT_EQ(ms2[9].getMZ(), 18.0);
  EXPECT_EQ(ms2[9].getIntensity(), 2.0F);
  // The count is asserted before the element is taken by reference below.
  ASSERT_EQ(ms2.getPrecursors().size(), 1U);
  const Precursor& precursor = ms2.getPrecursors()[0];
  EXPECT_EQ(precursor.getMZ(), 445.34); // the selected ion, not the isolation target
  EXPECT_EQ(precursor.getCharge(), 2);
  EXPECT_EQ(precursor.getIntensity(), 120053.0);
  EXPECT_EQ(precursor.getIsolationWindowLowerOffset(), 0.5);
  EXPECT_EQ(precursor.getIsolationWindowUpperOffset(), 0.5);
  // The precursor has one m/z field, filled from the selected ion; the isolation target of 445.3
  // differs from its 445.34 and survives as a meta value.
  EXPECT_EQ(precursor.getMetaValue("isolation window target m/z").toDouble(), 445.3);
  EXPECT_EQ(precursor.getMetaValue("activation method").toString(),
            "collision-induced dissociation");
  EXPECT_EQ(precursor.getMetaValue("collision energy").toDouble(), 35.0);
  EXPECT_EQ(precursor.getMetaValue("spectrumRef").toString(), "scan=19");

  // A spectrum without arrays is still an element of the run and keeps its position, ID and terms,
  // so the spectrum after it remains number 3.
  const MSSpectrum<Peak1D>& empty = experiment[2];
  EXPECT_TRUE(empty.empty());
  // A retention time of -1 stands for none; 0 would be a possible time.
  EXPECT_EQ(empty.getRetentionTime(), -1.0); // the file gives no scan start time
  EXPECT_EQ(empty.getMetaValue("example").toString(), "spectrum with no data");

  const MSSpectrum<Peak1D>& last = experiment[3];
  EXPECT_EQ(last.getNativeID(), "sample=1 period=1 cycle=22 experiment=1");
  EXPECT_EQ(last.getRetentionTime(), 42.05); // given in seconds
  EXPECT_EQ(last.getMetaValue("alternate source file").toString(),
            "to test a different nativeID format");

  // Chromatograms are kept apart from the spectra and counted from 0 again.
  const auto& tic = experiment.getChromatograms()[0];
  EXPECT_EQ(tic.getNativeID(), "tic");
  EXPECT_EQ(tic.getChromatogramType(), ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM);
  ASSERT_EQ(tic.size(), 15U);
  EXPECT_EQ(tic[14].getRT(), 14.0);
  EXPECT_EQ(tic[14].getIntensity(), 1.0);
  const auto& sic = experiment.getChromatograms()[1];
  EXPECT_EQ(sic.getChromatogramType(), ChromatogramSettings::SELECTED_ION_CURRENT_CHROMATOGRAM);
  // A chromatogram can have both a precursor and a product; the two m/z values differ, so
  // exchanging them would show.
  EXPECT_EQ(sic.getPrecursor().getMZ(), 456.7);
  EXPECT_EQ(sic.getPrecursor().getMetaValue("activation method").toString(),
            "collision-induced dissociation");
  EXPECT_EQ(sic.getProduct().getMZ(), 678.9);
  ASSERT_EQ(sic.size(), 10U);
  EXPECT_EQ(sic[9].getIntensity(), 1.0);
}

// Holds the ways into a run against each other: whole load, access by position, access by ID and
// streaming, for a file with an index, one without and a compressed one. Whatever route is taken,
// the elements must compare equal to those of the whole load.
TEST(MzMLReader, IndexedPlainAndCompressedGiveTheSameRunAndRandomAccess)
{
  MSExperiment<> reference;
  MzMLFile().load(tiny, reference);
  struct Row
  {
    std::string file;
    bool file_index;
  };
  // The flag tells whether the reader is expected to use the index stored in the file. Where it is
  // false the positions have to come from a scan, and the results must still be the same.
  for (const Row& row : {Row{tiny, true}, Row{tiny_plain, false}, Row{tiny_gz, false}}) {
    SCOPED_TRACE(row.file);
    MSExperiment<> experiment;
    MzMLFile().load(row.file, experiment);
    EXPECT_TRUE(experiment == reference);

    MzMLReader reader;
    reader.open(row.file);
    EXPECT_EQ(reader.size(), 4U);
    EXPECT_EQ(reader.chromatogramCount(), 2U);
    EXPECT_EQ(reader.usesFileIndex(), row.file_index);
    MSSpectrum<Peak1D> spectrum;
    // Out of order, and mixed with streaming.
    reader.spectrum(3, spectrum);
    EXPECT_TRUE(spectrum == reference[3]);
    // Streaming keeps a place of its own: it begins with spectrum 0 although spectrum 3 was just
    // read by position, and after two more random reads it goes on with spectrum 1.
    ASSERT_TRUE(reader.next(spectrum));
    EXPECT_TRUE(spectrum == reference[0]);
    reader.spectrumById("scan=20", spectrum);
    EXPECT_TRUE(spectrum == reference[1]);
    reader.spectrum(0, spectrum);
    EXPECT_TRUE(spectrum == reference[0]);
    ASSERT_TRUE(reader.next(spectrum));
    EXPECT_TRUE(spectrum == reference[1]);
    MSChromatogram<ChromatogramPeak> chromatogram;
    reader.chromatogram(1, chromatogram);
    EXPECT_TRUE(chromatogram == reference.getChromatograms()[1]);
    // Position 4 is one past the last of four spectra. A wrong position or ID is the caller's
    // mistake, so it is reported with types of its own and not as a fault in the file.
    EXPECT_THROW(reader.spectrum(4, spectrum), Exception::IndexOverflow);
    EXPECT_THROW(reader.spectrumById("scan=99", spectrum), Exception::ElementNotFound);
  }
}

// A metadata read must equal the full spectrum minus its peaks and further arrays, and must still
// report how many peaks there are.
TEST(MzMLReader, MetadataLeavesOutOnlyThePeaksAndArrays)
{
  MSExperiment<> reference;
  MzMLFile().load(tiny, reference);
  for (const std::string& file : {tiny, tiny_gz}) {
    SCOPED_TRACE(file);
    MzMLReader reader;
    reader.open(file);
    MSSpectrum<Peak1D> spectrum;
    // The order jumps back after the last spectrum and includes spectrum 2, which has no peaks, so
    // a returned count of 0 is covered as well.
    for (Size i : {3U, 0U, 1U, 2U}) {
      SCOPED_TRACE(i);
      MSSpectrum<Peak1D> expected = reference[i];
      // The count has to be taken before the copy is cleared; it is what the metadata call
      // returns.
      const Size peaks = expected.size();
      // The expectation is made by emptying a copy of the complete spectrum, so that any other
      // field the metadata read drops makes the two unequal. The three kinds of arrays are cleared
      // one by one below because the metadata read leaves them out too.
      expected.clear(false);
      expected.getFloatDataArrays().clear();
      expected.getStringDataArrays().clear();
      expected.getIntegerDataArrays().clear();
      EXPECT_EQ(reader.spectrumMetadata(i, spectrum), peaks);
      EXPECT_TRUE(spectrum == expected);
    }
    EXPECT_THROW(reader.spectrumMetadata(4, spectrum), Exception::IndexOverflow);
  }
}

// A caller may ask for chromatograms without having streamed the spectra. The stream runs one way:
// once it has gone past the spectrum list it does not return to it.
TEST(MzMLReader, StreamsChromatogramsWithoutReadingSpectra)
{
  MzMLReader reader;
  reader.open(tiny);
  MSChromatogram<ChromatogramPeak> chromatogram;
  // The first call has to pass over the whole spectrum list to reach a chromatogram.
  ASSERT_TRUE(reader.nextChromatogram(chromatogram));
  EXPECT_EQ(chromatogram.getNativeID(), "tic");
  ASSERT_TRUE(reader.nextChromatogram(chromatogram));
  EXPECT_EQ(chromatogram.getNativeID(), "sic");
  EXPECT_FALSE(reader.nextChromatogram(chromatogram));
  MSSpectrum<Peak1D> spectrum;
  EXPECT_FALSE(reader.next(spectrum)); // the stream has passed the spectra
}

// Builds a run in memory with values that are easily lost in text, stores it, loads it and
// compares, then stores the copy again. Equality after the first trip shows that values survive;
// equal bytes after the second show that the copy holds what the writer needs.
TEST(MzMLFile, RoundTripKeepsValues)
{
  MSExperiment<> original;
  for (int s = 0; s < 3; ++s) {
    MSSpectrum<Peak1D> spectrum;
    spectrum.setNativeID("scan=" + std::to_string(100 + s));
    // Spectrum 0 is an MS1 profile spectrum without a precursor; the other two are MS2 centroid
    // spectra with one. Both forms thus pass through one file.
    spectrum.setMsLevel(s == 0 ? 1 : 2);
    // The products need nearly the full precision of a double and are compared exactly later, so
    // the writer has to print enough digits for the same double to come back.
    spectrum.setRetentionTime(12.345678901234567 * (s + 1));
    spectrum.setType(s == 0 ? SpectrumSettings::SpectrumType::Profile
                            : SpectrumSettings::SpectrumType::Centroid);
    for (int i = 0; i < 50; ++i) {
      // m/z values that need all 64 bits; intensities that a float cannot hold exactly.
      spectrum.push_back(Peak1D(100.0 + i * 0.1234567890123457 + s / 3.0,
                                static_cast<float>(0.1 * i + 1e6 / 7.0)));
    }
    spectrum.setMetaValue("total ion current", 1234.5);
    spectrum.setMetaValue("filter string", "FTMS + p NSI d Full ms2 500.00@hcd30.00");
    spectrum.setMetaValue("polarity", "negative");
    // Holds the characters that XML text must escape, so both the escaping and its reversal are
    // covered.
    spectrum.setMetaValue("my note", "a & b < c \"quoted\"");
    // A number under a name of the caller's own: the type has to survive as well as the digits,
    // which sameValue checks below.
    spectrum.setMetaValue("my number", 42.25);
    if (s > 0) {
      Precursor precursor;
      // Fifteen significant digits, again compared exactly through the precursor's equality.
      precursor.setMZ(500.123456789012);
      precursor.setCharge(3);
      precursor.setIntensity(1e5);
      precursor.setIsolationWindowLowerOffset(0.7);
      precursor.setIsolationWindowUpperOffset(0.8);
      precursor.setMetaValue("activation method", "beam-type collision-induced dissociation");
      precursor.setMetaValue("collision energy", 30.0);
      spectrum.getPrecursors().push_back(precursor);
    }
    // A further array beside m/z and intensity. Quarters are exact in a float, so a difference
    // would come from the storing and not from the test data.
    MSSpectrum<Peak1D>::FloatDataArray extra;
    extra.setName("ion mobility");
    for (int i = 0; i < 50; ++i) extra.push_back(static_cast<float>(i) / 4.0F);
    spectrum.getFloatDataArrays().push_back(extra);
    original.addSpectrum(spectrum);
  }
  MSChromatogram<ChromatogramPeak> chromatogram;
  chromatogram.setNativeID("TIC");
  chromatogram.setChromatogramType(ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM);
  for (int i = 0; i < 20; ++i)
    chromatogram.push_back(ChromatogramPeak(i * 1.1234567890123, i * 3.0));
  original.addChromatogram(chromatogram);

  TempDir dir;
  // The file name contains a blank, which the writer and the reader have to take as it is.
  const std::string path = dir.file("round trip.mzML");
  MzMLFile().store(path, original);
  MSExperiment<> copy;
  MzMLFile().load(path, copy);

  ASSERT_EQ(copy.size(), original.size());
  for (std::size_t s = 0; s < original.size(); ++s) {
    SCOPED_TRACE(s);
    const auto& a = original[s];
    const auto& b = copy[s];
    // The cast selects the peak vector inside the spectrum, so this line compares peaks alone.
    // Metadata follows field by field, which makes a failure name what was lost.
    EXPECT_TRUE(static_cast<const std::vector<Peak1D>&>(a) ==
                static_cast<const std::vector<Peak1D>&>(b)); // bit-exact m/z and float intensity
    EXPECT_EQ(b.getNativeID(), a.getNativeID());
    EXPECT_EQ(b.getMsLevel(), a.getMsLevel());
    EXPECT_EQ(b.getRetentionTime(), a.getRetentionTime());
    EXPECT_EQ(b.getType(), a.getType());
    EXPECT_EQ(b.getPrecursors(), a.getPrecursors());
    EXPECT_EQ(b.getFloatDataArrays(), a.getFloatDataArrays());
    // Goes through the original's keys alone: the reader may add keys of its own, but none that
    // were written may be missing.
    for (const String& key : a.getKeys()) {
      EXPECT_TRUE(b.metaValueExists(key)) << key;
      EXPECT_TRUE(b.getMetaValue(key).sameValue(a.getMetaValue(key))) << key;
    }
  }
  ASSERT_EQ(copy.getChromatograms().size(), 1U);
  EXPECT_TRUE(static_cast<const std::vector<ChromatogramPeak>&>(copy.getChromatograms()[0]) ==
              static_cast<const std::vector<ChromatogramPeak>&>(chromatogram));
  EXPECT_EQ(copy.getChromatograms()[0].getChromatogramType(),
            ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM);

  // The written file's own index serves random access.
  MzMLReader reader;
  // A fresh reader on the written file: using its index means that the offsets the writer recorded
  // were accepted as pointing to the right elements.
  reader.open(path);
  EXPECT_TRUE(reader.usesFileIndex());
  MSSpectrum<Peak1D> spectrum;
  reader.spectrumById("scan=102", spectrum);
  // Compared with the loaded copy and not with the original, since the question here is whether
  // random access and a whole load of the same file agree.
  EXPECT_TRUE(spectrum == copy[2]);

  // Writing what was read gives the same file again.
  const std::string again = dir.file("again.mzML");
  // Equal bytes also mean that the output does not depend on the file name or the time of writing.
  MzMLFile().store(again, copy);
  EXPECT_EQ(readFile(again), readFile(path));
}

// A store onto an existing path must leave the new run there complete, with no remains of the old
// content and no helper files beside it.
TEST(MzMLFile, StoreReplacesAFileWhole)
{
  TempDir dir;
  const std::string path = dir.write("out.mzML", "old content");
  MSExperiment<> experiment;
  MzMLFile().load(tiny, experiment);
  MzMLFile().store(path, experiment);
  MSExperiment<> copy;
  MzMLFile().load(path, copy);
  EXPECT_EQ(copy.size(), 4U);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")),
                          std::filesystem::directory_iterator()),
            1);
  // A missing folder is an error and is not created on the way.
  EXPECT_THROW(MzMLFile().store(dir.file("missing/out.mzML"), experiment),
               Exception::UnableToCreateFile);
}

namespace {

/// The SHA-1 of the text before "<fileChecksum>" and the checksum the file
/// states after it.
std::pair<std::string, std::string> checksums(const std::string& text)
{
  // The last occurrence is taken, because the checksum element stands near the end of the file and
  // the same characters might occur in earlier text.
  const std::size_t tag = text.rfind("<fileChecksum>");
  // The two strings returned here differ, so a caller's comparison fails and its output says why.
  if (tag == std::string::npos) return {"no <fileChecksum>", ""};
  // The hashed range runs through the end of the opening tag, so the 14 characters of the tag
  // itself belong to it. Stopping before the tag would give another digest.
  const std::size_t end = tag + std::string("<fileChecksum>").size();
  sha1_ctx context{};
  sha1_init(&context);
  // Hashes exactly the bytes from the start of the text up to that position; nothing of the stated
  // checksum takes part.
  sha1_update(&context, end, reinterpret_cast<const std::uint8_t*>(text.data()));
  std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
  sha1_digest(&context, digest.size(), digest.data());
  std::string computed;
  for (const std::uint8_t byte : digest) {
    static constexpr char hex[] = "0123456789abcdef";
    // The high four bits come first, so a byte of 0x8a becomes "8a". The digits are in lower case
    // like those in the file, and the comparison distinguishes case.
    computed += hex[byte >> 4U];
    computed += hex[byte & 15U];
  }
  // A SHA-1 digest has 20 bytes and therefore 40 hexadecimal digits, which follow the tag
  // directly.
  return {computed, text.substr(end, 40)};
}

// Counts the entries directly inside the folder, subfolders included as one each. Tests use it to
// show that a writer has left no temporary file behind.
std::size_t filesIn(const std::string& folder)
{
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

} // namespace

// The writer can be told the element counts beforehand or can fill them in when it closes. Either
// way the counts, the index and the checksum of the finished file must be right, and the target
// may change at close at the earliest.
TEST(MzMLWriter, StreamsWithOrWithoutContentsGivenAndIndexesAndHashesTheFinalBytes)
{
  MSExperiment<> reference;
  MzMLFile().load(tiny, reference);
  TempDir dir;
  struct Row
  {
    const char* name;
    bool contents_given;
    bool chromatograms;
  };
  // The three rows cover counts announced, counts unknown, and a run that ends without a
  // chromatogram. In the last two the writer learns the totals only after the spectra have been
  // written.
  for (const Row row : {Row{"contents given", true, true}, Row{"counts filled in", false, true},
                        Row{"counts filled in, no chromatograms", false, false}}) {
    SCOPED_TRACE(row.name);
    // Written anew in each round, because the previous round has replaced the old content that is
    // checked for before close.
    const std::string path = dir.write("streamed.mzML", "old content");
    {
      MzMLWriter writer;
      // Stays empty in the rows where no contents are given; the writer then has to find the
      // numbers out itself.
      std::optional<MzMLWriter::Contents> contents;
      if (row.contents_given) {
        contents =
            MzMLWriter::Contents{reference.size(), reference.getChromatograms().size(), true, true};
      }
      // The date has to be given at opening, as it belongs to the header, which precedes the
      // spectra.
      writer.open(path, reference.getDateTime(), contents);
      // Spectra come first and chromatograms after; a later test shows that the writer refuses the
      // other order.
      for (const auto& spectrum : reference.getSpectra()) writer.write(spectrum);
      if (row.chromatograms) {
        for (const auto& chromatogram : reference.getChromatograms()) writer.write(chromatogram);
      }
      // Until close, the target keeps its old content.
      EXPECT_EQ(readFile(path), "old content");
      writer.close();
    }
    // One entry means that whatever the writer used while the target still held its old content is
    // gone after close.
    EXPECT_EQ(filesIn(dir.file("")), 1U);
    const std::string text = readFile(path);
    const auto [computed, stated] = checksums(text);
    // The stated checksum must cover the final bytes. Where counts are filled in afterwards, a
    // digest taken while the text was first written would no longer match.
    EXPECT_EQ(computed, stated);
    EXPECT_NE(text.find("<spectrumList count=\"4\""), std::string::npos);
    EXPECT_NE(text.find("name=\"MS1 spectrum\""), std::string::npos);
    EXPECT_NE(text.find("name=\"MSn spectrum\""), std::string::npos);
    // Both sides are truth values: the list with its count has to be present when chromatograms
    // were written and absent when none were.
    EXPECT_EQ(text.find("<chromatogramList count=\"2\"") != std::string::npos, row.chromatograms);

    MSExperiment<> copy;
    MzMLFile().load(path, copy); // checks the spectrum list's count
    ASSERT_EQ(copy.size(), reference.size());
    EXPECT_EQ(copy.getChromatograms().size(), row.chromatograms ? 2U : 0U);
    EXPECT_EQ(copy.getDateTime(), reference.getDateTime());
    MzMLReader reader;
    reader.open(path);
    EXPECT_TRUE(reader.usesFileIndex());
    MSSpectrum<Peak1D> spectrum;
    // Reading by position in a mixed order uses the written index entries one by one, so a wrong
    // offset shows as another spectrum, or as an index that the reader gave up.
    for (Size i : {3U, 0U, 2U, 1U}) {
      reader.spectrum(i, spectrum);
      EXPECT_TRUE(spectrum == copy[i]) << i;
    }
    if (row.chromatograms) {
      MSChromatogram<ChromatogramPeak> chromatogram;
      reader.chromatogram(1, chromatogram);
      EXPECT_TRUE(chromatogram == copy.getChromatograms()[1]);
    }
  }

  // The store's single pass and the written-then-filled file read the same.
  const std::string stored = dir.file("stored.mzML");
  MzMLFile().store(stored, reference);
  const auto [computed, stated] = checksums(readFile(stored));
  EXPECT_EQ(computed, stated);
  MSExperiment<> from_store;
  MSExperiment<> from_stream;
  MzMLFile().load(stored, from_store);
  MzMLFile().load(dir.file("streamed.mzML"), from_stream);
  // The streamed file still on disk is that of the last row, which has no chromatograms. That is
  // why the spectra are compared and not the whole runs.
  EXPECT_TRUE(from_store.getSpectra() == from_stream.getSpectra());
}

// Whatever goes wrong before a successful close, the file that was at the target must stay as it
// was and no temporary file may remain. Each case runs in a block of its own, so that the writer
// is destroyed before the folder is examined.
TEST(MzMLWriter, LeavesNothingBehindWithoutCloseOrOnMisuse)
{
  MSExperiment<> reference;
  MzMLFile().load(tiny, reference);
  TempDir dir;
  // Shared by all the blocks: since none of them may change it, the same old content is checked
  // after each one.
  const std::string path = dir.write("kept.mzML", "old content");
  {
    MzMLWriter writer;
    writer.open(path);
    writer.write(reference[0]);
  } // destroyed without close
  // Destruction without close counts as giving up: the one spectrum written is discarded and does
  // not become a short file.
  EXPECT_EQ(readFile(path), "old content");
  EXPECT_EQ(filesIn(dir.file("")), 1U);

  {
    // Fewer spectra than announced.
    MzMLWriter writer;
    // Announces four spectra and no chromatograms, then one spectrum is written. The announced
    // count cannot be met, and close is the first moment at which this is certain.
    writer.open(path, "", MzMLWriter::Contents{4, 0, true, true});
    writer.write(reference[0]);
    EXPECT_THROW(writer.close(), Exception::InvalidValue);
  }
  EXPECT_EQ(readFile(path), "old content");
  EXPECT_EQ(filesIn(dir.file("")), 1U);

  {
    // Spectra come before chromatograms.
    MzMLWriter writer;
    writer.open(path);
    writer.write(reference.getChromatograms()[0]);
    // Once a chromatogram is written the spectrum list is over. The refusal comes at the write
    // itself, and the writer is then dropped without close.
    EXPECT_THROW(writer.write(reference[0]), Exception::InvalidValue);
  }
  EXPECT_EQ(readFile(path), "old content");
  EXPECT_EQ(filesIn(dir.file("")), 1U);

  MzMLWriter writer;
  // A failed open leaves the writer usable for a further attempt, which the next line makes with
  // the folder itself as the target.
  EXPECT_THROW(writer.open(dir.file("missing/out.mzML")), Exception::UnableToCreateFile);
  EXPECT_THROW(writer.open(dir.file("")), Exception::UnableToCreateFile);
}

// A table of damaged files, each with the full message expected. Messages name the element, its ID
// and the byte where these are known, so the texts are part of what is tested and have to be
// changed together with the reader.
TEST(MzMLReader, BadInputIsAParseErrorNamingThePlace)
{
  const std::string text = readFile(tiny);
  TempDir dir;
  // A zlib-compressed file to corrupt: the example as written by the store.
  const std::string zlib_file = dir.file("zlib.mzML");
  {
    MSExperiment<> experiment;
    MzMLFile().load(tiny, experiment);
    MzMLFile().store(zlib_file, experiment);
  }
  const std::string zlib_text = readFile(zlib_file);
  // Twelve characters: the tag of 8 and the first 4 of the payload. The row below exchanges those
  // 4 for others, which keeps the length and so the encodedLength right, and spoils the start of
  // the compressed stream alone.
  const std::string first_binary = zlib_text.substr(zlib_text.find("<binary>"), 12);

  // The way in which a row reads its file. A whole load finds faults as it passes them; reading
  // spectrum 1 by position has to scan a file without an index first and must find structural
  // faults during that scan.
  enum class Access { Load, Spectrum1 };
  struct Row
  {
    const char* name;
    std::string content;
    Access access;
    std::string message;
  };
  // The end tag alone occurs several times, so the start of the next spectrum is added to single
  // out the one that closes scan=20. Adding 11, the length of the end tag, to its position gives a
  // cut right after the spectrum.
  const std::string end_of_scan20 = "</spectrum>\n        <spectrum index=\"2\"";
  // Offsets are those of the altered text. Cutting at 10600 falls inside the spectrum that starts
  // at 10424, and 3000 lies before the first spectrum at 6883. Inserting the 19 characters of
  // </chromatogramList> moves the spectrum at 15411 to 15430. Characters within base64 are counted
  // from 1: sixteen letters precede the asterisk, so it is character 17. Several rows also spoil
  // the file's checksum, yet the expected message is that of the more precise fault met earlier in
  // the text.
  const std::vector<Row> rows = {
      {"empty file", "", Access::Load, "not an mzML file: no XML element found"},
      {"not mzML", "<?xml version=\"1.0\"?>\n<html><body/></html>\n", Access::Load,
       "not an mzML file: the root element is <html>, expected <mzML> or <indexedmzML>"},
      {"truncated in a spectrum", text.substr(0, 10600), Access::Load,
       "spectrum 1 (id \"scan=20\") at byte 10424: truncated file, no </spectrum> before the end"},
      {"truncated between spectra", text.substr(0, text.find(end_of_scan20) + 11), Access::Load,
       "truncated file: ends at byte 15402 after 2 spectra, without </run>"},
      {"truncated in the header", text.substr(0, 3000), Access::Load,
       "truncated file: no <spectrumList>, <chromatogramList> or </run> after the header (3000 "
       "bytes)"},
      {"corrupt base64",
       replaceOnce(text, "<binary>AAAAAAAAAAAAAAAAAADwPw", "<binary>AAAAAAAAAAAAAAAA*ADwPw"),
       Access::Load,
       "spectrum 0 (id \"scan=19\"), m/z array: corrupt base64: unexpected character '*' at "
       "character 17"},
      {"no end tag after a payload", replaceOnce(text, "AAAAAAAAMkA=</binary>", "AAAAAAAAMkA="),
       Access::Load,
       "spectrum 1 (id \"scan=20\") at byte 10424: malformed XML at byte 14713: Start-end tags "
       "mismatch"},
      {"truncated base64", replaceOnce(text, "AAAAAAAAMkA=</binary>", "AAAAAAAAMkA</binary>"),
       Access::Load,
       "spectrum 1 (id \"scan=20\"), m/z array: corrupt base64: 107 characters are not a "
       "multiple of 4 (truncated text?)"},
      {"corrupt zlib", replaceOnce(zlib_text, first_binary, "<binary>AAAA"), Access::Load,
       "spectrum 0 (id \"scan=19\"), m/z array: corrupt zlib stream (49 compressed bytes)"},
      {"array shorter than defaultArrayLength",
       replaceOnce(text, "id=\"scan=19\" defaultArrayLength=\"15\"",
                   "id=\"scan=19\" defaultArrayLength=\"16\""),
       Access::Load,
       "spectrum 0 (id \"scan=19\"), m/z array: 15 values, but defaultArrayLength is 16"},
      {"ms level not a number",
       replaceOnce(text, "name=\"ms level\" value=\"1\"", "name=\"ms level\" value=\"one\""),
       Access::Load,
       "spectrum 0 (id \"scan=19\"): cvParam \"ms level\" has value \"one\", not a number"},
      {"unknown param group",
       replaceOnce(text, "ref=\"CommonMS2SpectrumParams\"", "ref=\"CommonMS9SpectrumParams\""),
       Access::Load,
       "spectrum 1 (id \"scan=20\"): unknown referenceableParamGroup \"CommonMS9SpectrumParams\""},
      {"malformed XML in a spectrum",
       replaceOnce(text,
                   "<cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"2\"/>",
                   "<cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"2\">"),
       Access::Load,
       "spectrum 1 (id \"scan=20\") at byte 10424: malformed XML at byte 15392: Start-end tags "
       "mismatch"},
      {"spectrum after the spectrum list (own index)",
       replaceOnce(readFile(tiny_plain), "</spectrum>\n        <spectrum index=\"2\"",
                   "</spectrum></spectrumList>\n        <spectrum index=\"2\""),
       Access::Spectrum1,
       "<spectrum> at byte 15216 after the end of the spectrum list or after a chromatogram"},
      {"spectrum after the end of the chromatogram list",
       replaceOnce(text, "</spectrum>\n        <spectrum index=\"2\"",
                   "</spectrum></chromatogramList>\n        <spectrum index=\"2\""),
       Access::Load, "<spectrum> at byte 15430 after </chromatogramList>"},
      {"spectrum before the spectrum list",
       replaceOnce(text, "<spectrumList count=\"4\"", "<spectrumLost count=\"4\""), Access::Load,
       "<spectrum> at byte 6883 before <spectrumList>, <chromatogramList> or </run>"},
      {"spectrum count differs",
       replaceOnce(text, "<spectrumList count=\"4\"", "<spectrumList count=\"5\""), Access::Load,
       "<spectrumList> count is 5 but it holds 4 spectra"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.write("bad.mzML", row.content);
    try {
      if (row.access == Access::Load) {
        MSExperiment<> experiment;
        MzMLFile().load(path, experiment);
      } else {
        MzMLReader reader;
        reader.open(path);
        MSSpectrum<Peak1D> spectrum;
        reader.spectrum(1, spectrum);
      }
      // Reached when nothing was thrown. Exceptions other than parse errors are not caught here
      // and fail the test by themselves.
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), row.message);
      EXPECT_EQ(e.getFileName(), path);
      // The text for a user joins the path and the message, while getMessage() leaves the path
      // out; both forms are pinned.
      EXPECT_EQ(std::string(e.what()), path + ": " + row.message);
    }
  }
}

// mzML is XML in UTF-8: text that XML cannot hold (bytes that are not UTF-8,
// control characters, also as character references) is refused where it is
// read, so that whatever is read can be written again.
TEST(MzMLReader, RefusesTextThatNoXmlFileCanHold)
{
  // The example declares ISO-8859-1; as UTF-8 its bytes must be UTF-8.
  const std::string text =
      replaceOnce(readFile(tiny), "encoding=\"ISO-8859-1\"", "encoding=\"UTF-8\"");
  // Offsets are looked up in the sound text. They stay valid for the rows because each row changes
  // nothing before the position that it names. The second argument is the distance from the start
  // of the match to the faulty byte.
  const auto at = [&text](const std::string& what, std::size_t plus) {
    return std::to_string(text.find(what) + plus);
  };
  // In this text the first letter of "peak" is at distance 11 and the next at 12, which are the
  // numbers added in the rows: a bad byte in place of that second letter is at 12, a reference put
  // before the word at 11.
  const std::string base_peak = "name=\"base peak m/z\"";
  // The blank after the tag name keeps the search from stopping at <spectrumList.
  const std::string spectrum0 = "spectrum 0 (id \"scan=19\") at byte " + at("<spectrum ", 0);
  const std::string not_xml =
      " is not XML text (bytes that are not UTF-8, or a control character): ";
  // The excerpt in each message is the 12 bytes starting at the fault, with unprintable ones shown
  // as escapes. The literal with the Latin-1 byte is split in two because a hexadecimal escape
  // takes in all the digits that follow, and the letter "a" of the next word is one. The number
  // 0x110000 in the third row is one above the last Unicode code point.
  const struct
  {
    const char* name;
    std::string content;
    std::string message;
  } rows[] = {
      {"Latin-1 byte in a UTF-8 file",
       replaceOnce(text, base_peak,
                   "name=\"base p\xe9"
                   "ak m/z\""),
       spectrum0 + ": byte " + at(base_peak, 12) + not_xml + "\"\\xe9ak m/z\" val\""},
      {"reference to a control character",
       replaceOnce(text, base_peak, "name=\"base &#1;peak m/z\""),
       spectrum0 + ": byte " + at(base_peak, 11) + not_xml + "\"&#1;peak m/z\""},
      {"reference beyond Unicode", replaceOnce(text, base_peak, "name=\"base &#x110000;peak\""),
       spectrum0 + ": byte " + at(base_peak, 11) + not_xml + "\"&#x110000;pe\""},
      {"control character in the header",
       replaceOnce(text, "name=\"tiny1.yep\"", "name=\"tiny1\x01yep\""),
       "in the header: byte " + at("name=\"tiny1.yep\"", 11) + not_xml + "\"\\x01yep\" locati\""},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.write("bad.mzML", row.content);
    EXPECT_EQ(loadError(path), row.message);
  }
  // Text is handed out in UTF-8: from a file in UTF-8 as it stands, from one
  // that declares ISO-8859-1 converted; references to allowed characters too.
  const std::string plain = readFile(tiny_plain);
  // An accession the vocabulary lacks, so that the term keeps the file's name.
  const std::string unknown_term =
      replaceOnce(plain, "accession=\"MS:1000504\"", "accession=\"MS:9999999\"");
  // Both rows write the same accented letter in three ways: as a decimal reference, as a
  // hexadecimal reference and as a raw byte sequence in the file's own encoding. That is two bytes
  // in UTF-8 and one in ISO-8859-1. The first row also gives the encoding name in lower case and
  // single quotes.
  const struct
  {
    const char* name;
    std::string content;
  } good[] = {
      {"UTF-8",
       replaceOnce(replaceOnce(unknown_term, "encoding=\"ISO-8859-1\"", "encoding='utf-8'"),
                   base_peak,
                   "name=\"base &#233;t&#xe9; p\xc3\xa9"
                   "ak\"")},
      {"ISO-8859-1", replaceOnce(unknown_term, base_peak,
                                 "name=\"base &#233;t&#xe9; p\xe9"
                                 "ak\"")},
  };
  // Both files must yield the same key in UTF-8, so code using the run need not know how the file
  // was encoded.
  for (const auto& row : good) {
    SCOPED_TRACE(row.name);
    MSExperiment<> experiment;
    MzMLFile().load(dir.write("good.mzML", row.content), experiment);
    EXPECT_TRUE(experiment[0].metaValueExists("base \xc3\xa9t\xc3\xa9 p\xc3\xa9"
                                              "ak"));
  }
}

// Whatever a reader accepts, the writer writes as UTF-8 XML: MGF text in
// Latin-1 becomes UTF-8; text no XML file can hold is refused with the
// element, which is left out whole.
TEST(MzMLWriter, WritesUtf8AndRefusesControlCharacters)
{
  TempDir dir;
  // The title and one key hold single bytes above 0x7F, which are not valid UTF-8 by themselves.
  // The key is not one with a field of its own and therefore arrives as a meta value, so names are
  // converted as well as values.
  const std::string mgf = dir.write("latin1.mgf", "BEGIN IONS\nTITLE=caf\xe9 \xb5M\n"
                                                  "N\xb0=1\nPEPMASS=500.5\n100 1\nEND IONS\n");
  MGFFile::Experiment run;
  MGFFile().load(mgf, run);
  ASSERT_EQ(run.size(), 1U);
  // Each Latin-1 character above 0x7F becomes two bytes: 0xE9 turns into C3 A9 and 0xB5 into C2
  // B5.
  EXPECT_EQ(run[0].getName(), "caf\xc3\xa9 \xc2\xb5M");
  EXPECT_EQ(run[0].getMetaValue("N\xc2\xb0").toText(), "1");
  MzMLFile().store(dir.file("out.mzML"), run);
  const std::string written = readFile(dir.file("out.mzML"));
  // npos means that no offending character was found anywhere in the file, which is a wider check
  // than the two values compared here.
  EXPECT_EQ(String::findNonXmlCharacter(written), std::string_view::npos);
  MSExperiment<> read;
  MzMLFile().load(dir.file("out.mzML"), read);
  EXPECT_EQ(read[0].getMetaValue("N\xc2\xb0").toText(), "1");

  // A program's own text that is not UTF-8 is written as Latin-1 too; a
  // control character is refused, and the file goes on without that spectrum.
  MSSpectrum<Peak1D> good;
  good.setNativeID("scan=1 caf\xe9");
  // Copies the sound spectrum before its ID is changed, so the control character in the note is
  // what makes this one unwritable.
  MSSpectrum<Peak1D> bad = good;
  bad.setNativeID("scan=2");
  bad.setMetaValue("note", DataValue(String("bell\x07")));
  MzMLWriter writer;
  writer.open(dir.file("stream.mzML"));
  writer.write(good);
  try {
    writer.write(bad);
    ADD_FAILURE() << "no exception";
  } catch (const Exception::InvalidValue& e) {
    // The refused spectrum is called number 1 because that is the place it would have taken after
    // the one already written.
    EXPECT_EQ(e.getMessage(), dir.file("stream.mzML") +
                                  ": spectrum 1: mzML cannot hold \"bell\\x07\", which holds a "
                                  "control character");
  }
  // A new ID is needed since the writer holds each ID once. This spectrum then takes the place the
  // refused one did not get.
  good.setNativeID("scan=3");
  writer.write(good);
  writer.close();
  MzMLFile().load(dir.file("stream.mzML"), read);
  // Two spectra and not three, and the file loads with its counts and checksum intact: the refused
  // element has left no partial text behind.
  ASSERT_EQ(read.size(), 2U);
  EXPECT_EQ(read[0].getNativeID(), "scan=1 caf\xc3\xa9");
  EXPECT_EQ(read[1].getNativeID(), "scan=3");
}

namespace {

/// Reads every spectrum and chromatogram of `reader` by position and every
/// spectrum by native ID, and compares them with the reference run.
void expectRandomAccessGives(MzMLReader& reader, const MSExperiment<>& reference)
{
  // An ASSERT in a helper leaves the helper and not the test; the caller goes on with its own
  // checks.
  ASSERT_EQ(reader.size(), reference.size());
  ASSERT_EQ(reader.chromatogramCount(), reference.getChromatograms().size());
  MSSpectrum<Peak1D> spectrum;
  // The order begins with the last spectrum and then goes back, so the results cannot depend on
  // reading forwards. The list serves runs of up to four spectra, and positions that a shorter
  // reference lacks are skipped.
  for (Size i : {3U, 0U, 1U, 2U}) {
    if (i >= reference.size()) continue;
    SCOPED_TRACE(i);
    reader.spectrum(i, spectrum);
    EXPECT_TRUE(spectrum == reference[i]);
    reader.spectrumById(reference[i].getNativeID(), spectrum);
    EXPECT_TRUE(spectrum == reference[i]);
  }
  MSChromatogram<ChromatogramPeak> chromatogram;
  // Counts down with an unsigned index: the test comes before the decrement, so two chromatograms
  // give 1 and 0, and an empty list gives no round at all.
  for (Size i = reference.getChromatograms().size(); i-- > 0;) {
    reader.chromatogram(i, chromatogram);
    EXPECT_TRUE(chromatogram == reference.getChromatograms()[i]);
  }
}

} // namespace

// The index in a file is a claim that the reader checks. If it proves wrong, access must still
// give the right elements by way of a scan, with one warning that says what was wrong.
TEST(MzMLReader, AWrongFileIndexIsRebuiltByAScanAndSaidOnce)
{
  const std::string text = readFile(tiny);
  MSExperiment<> reference;
  MzMLFile().load(tiny, reference);
  struct Row
  {
    const char* name;
    std::string content;
    std::string warning; // empty: the file's index is used
  };
  // The common end of the warnings; the part before it names the first fault found in the index.
  const std::string rebuilt = "; it was rebuilt by a scan of the file";
  // Starts with the line break and indentation before the entry, so that removing it leaves no
  // blank line and doubling it gives two well-formed entries.
  const std::string scan20_entry = "\n      <offset idRef=\"scan=20\">10424</offset>";
  // Numbers are exchanged for others of equal width, so nothing else moves; hence the leading zero
  // in 06883. That entry is refused because offsets have to rise and 6883 is already the first
  // spectrum's. An offset into white space is accepted for the index list, where 24495 is three
  // bytes early, but not for a spectrum: 15404 is seven bytes before 15411 and counts as wrong.
  // 99999 lies beyond the end of the file.
  const std::vector<Row> rows = {
      // Written so by a common converter: the offset of the line break and
      // indentation before the element.
      {"index list offset at the white space before it",
       replaceOnce(text, "<indexListOffset>24498<", "<indexListOffset>24495<"), ""},
      {"index list offset elsewhere",
       replaceOnce(text, "<indexListOffset>24498<", "<indexListOffset>24490<"),
       "the file's index is wrong (<indexListOffset> 24490 does not point to <indexList>)" +
           rebuilt},
      {"index list offset past the end",
       replaceOnce(text, "<indexListOffset>24498<", "<indexListOffset>99999<"),
       "the file's index is wrong (<indexListOffset> 99999 lies beyond the end of the file)" +
           rebuilt},
      {"index list offset not a number",
       replaceOnce(text, "<indexListOffset>24498<", "<indexListOffset>24x98<"),
       "the file's index is wrong (malformed <indexListOffset> near the end of the file)" +
           rebuilt},
      {"entry off by 7, into the white space before its spectrum",
       replaceOnce(text, "\"scan=21\">15411<", "\"scan=21\">15404<"),
       "the file's index is wrong (index of spectrum 2 (id \"scan=21\") points to byte 15404, "
       "where no <spectrum> starts)" +
           rebuilt},
      {"entry into its spectrum", replaceOnce(text, "\"scan=20\">10424<", "\"scan=20\">10425<"),
       "the file's index is wrong (index of spectrum 1 (id \"scan=20\") points to byte 10425, "
       "where no <spectrum> starts)" +
           rebuilt},
      {"entry with another spectrum's id",
       replaceOnce(text, "idRef=\"scan=20\">", "idRef=\"scan=99\">"),
       "the file's index is wrong (index of spectrum 1 (id \"scan=99\") points to byte 10424, "
       "which holds spectrum id \"scan=20\")" +
           rebuilt},
      {"entry at another spectrum", replaceOnce(text, "\"scan=20\">10424<", "\"scan=20\">06883<"),
       "the file's index is wrong (index of spectrum 1 (id \"scan=20\"): offset 6883 does not "
       "follow the previous entry's 6883)" +
           rebuilt},
      {"entry past the end", replaceOnce(text, "\"scan=20\">10424<", "\"scan=20\">99999<"),
       "the file's index is wrong (index of spectrum 1 (id \"scan=20\"): offset 99999 lies in or "
       "after the index)" +
           rebuilt},
      {"entry missing", replaceOnce(text, scan20_entry, ""),
       "the file's index is wrong (it lists 3 spectra but the <spectrumList> count is 4)" +
           rebuilt},
      {"entry listed twice", replaceOnce(text, scan20_entry, scan20_entry + scan20_entry),
       "the file's index is wrong (index of spectrum 2 (id \"scan=20\"): offset 10424 does not "
       "follow the previous entry's 10424)" +
           rebuilt},
      {"chromatogram entry off", replaceOnce(text, "\"sic\">22253<", "\"sic\">22250<"),
       "the file's index is wrong (index of chromatogram 1 (id \"sic\") points to byte 22250, "
       "where no <chromatogram> starts)" +
           rebuilt},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.write("index.mzML", row.content);
    MzMLReader reader;
    // Opening succeeds for all the rows. The edits leave the file's checksum wrong too, which does
    // not matter here because random access does not check it.
    reader.open(path);
    expectRandomAccessGives(reader, reference);
    // An empty warning in the table means that the file's own index is good enough, so the two
    // expectations are tied to one another.
    EXPECT_EQ(reader.usesFileIndex(), row.warning.empty());
    // The list must hold exactly the one warning or be empty; comparing whole lists also catches
    // repeated or additional ones.
    const std::vector<String> expected = row.warning.empty()
                                             ? std::vector<String>{}
                                             : std::vector<String>{path + ": " + row.warning};
    EXPECT_EQ(reader.getWarnings(), expected)
        << (reader.getWarnings().empty() ? "none" : reader.getWarnings().front());
    // A second pass (the index now built) adds nothing.
    expectRandomAccessGives(reader, reference);
    EXPECT_EQ(reader.getWarnings(), expected);
  }
}

// A file cut off somewhere can still be read by position as far as its elements are complete, with
// a warning. Streaming gives the same spectra and then throws, since a caller who reads to the end
// must learn that it was not the end.
TEST(MzMLReader, RandomAccessToATruncatedFileGivesTheCompleteElementsAndSaysWhereItEnds)
{
  const std::string text = readFile(tiny);
  MSExperiment<> whole;
  MzMLFile().load(tiny, whole);
  // Places found by searching, not by fixed numbers; the messages in the table are built from
  // them.
  const std::size_t sic = text.find("<chromatogram index=\"1\"");
  const std::size_t run_end = text.find("</run>");
  struct Row
  {
    const char* name;
    std::size_t cut;
    bool gzip;
    Size spectra;
    Size chromatograms;
    std::string warning;
    std::string stream_error; // of a streaming read
  };
  // The warning names the last byte, the complete elements and the one that was cut, if any, and
  // closes with this text.
  const std::string tail = ", without </run>; the complete ones are read";
  // 15500 lies inside the spectrum that starts at 15411, while 15402 is the byte after the end tag
  // of the one before, so there no element is cut. The compressed row expects the same numbers as
  // the plain one: offsets are positions in the text and not in the compressed file.
  const std::vector<Row> rows = {
      {"inside a spectrum", 15500, false, 2, 0,
       "truncated file: ends at byte 15500 after 2 spectra and 0 chromatograms, inside spectrum 2 "
       "(id \"scan=21\") at byte 15411" +
           tail,
       "spectrum 2 (id \"scan=21\") at byte 15411: truncated file, no </spectrum> before the end"},
      {"inside a spectrum, compressed", 15500, true, 2, 0,
       "truncated file: ends at byte 15500 after 2 spectra and 0 chromatograms, inside spectrum 2 "
       "(id \"scan=21\") at byte 15411" +
           tail,
       "spectrum 2 (id \"scan=21\") at byte 15411: truncated file, no </spectrum> before the end"},
      {"between spectra", 15402, false, 2, 0,
       "truncated file: ends at byte 15402 after 2 spectra and 0 chromatograms" + tail,
       "truncated file: ends at byte 15402 after 2 spectra, without </run>"},
      {"inside a chromatogram", sic + 100, false, 4, 1,
       "truncated file: ends at byte " + std::to_string(sic + 100) +
           " after 4 spectra and 1 chromatograms, inside chromatogram 1 (id \"sic\") at byte " +
           std::to_string(sic) + tail,
       "chromatogram 1 (id \"sic\") at byte " + std::to_string(sic) +
           ": truncated file, no </chromatogram> before the end"},
      {"before </run>", run_end, false, 4, 2,
       "truncated file: ends at byte " + std::to_string(run_end) +
           " after 4 spectra and 2 chromatograms" + tail,
       "truncated file: ends at byte " + std::to_string(run_end) + " without </run>"},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string content = text.substr(0, row.cut);
    const std::string path =
        row.gzip ? dir.write("cut.mzML.gz", gzipped(content)) : dir.write("cut.mzML", content);
    // The expected run consists of the elements that end before the cut, taken from the complete
    // file.
    MSExperiment<> reference;
    for (Size i = 0; i < row.spectra; ++i) reference.addSpectrum(whole[i]);
    for (Size i = 0; i < row.chromatograms; ++i)
      reference.addChromatogram(whole.getChromatograms()[i]);
    MzMLReader reader;
    reader.open(path);
    expectRandomAccessGives(reader, reference);
    // The index stands at the end of the file and is lost with any of these cuts, so the positions
    // have to come from a scan.
    EXPECT_FALSE(reader.usesFileIndex());
    EXPECT_EQ(reader.getWarnings(), std::vector<String>{path + ": " + row.warning});
    MSSpectrum<Peak1D> spectrum;
    // The first position after the complete elements is refused as out of range, even where the
    // file holds the beginning of that spectrum.
    EXPECT_THROW(reader.spectrum(row.spectra, spectrum), Exception::IndexOverflow);

    // Streaming hands out the complete spectra, then refuses the file.
    MzMLReader stream;
    // A second reader, so that the stream starts from an untouched state and its failure does not
    // mix with the warnings checked above.
    stream.open(path);
    Size streamed = 0;
    try {
      while (stream.next(spectrum)) {
        EXPECT_TRUE(spectrum == whole[streamed]);
        ++streamed;
      }
      // The loop may end by an exception alone. If next() returned false, the cut file would have
      // passed for a complete one.
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), row.stream_error);
    }
    // For the cuts within or after the chromatograms this is 4: all the spectra are handed out
    // before the fault further on is reported.
    EXPECT_EQ(streamed, row.spectra);
  }

  // Cut before any element is complete: nothing to give, refused.
  const std::string path = dir.write("cut.mzML", text.substr(0, 7000));
  MzMLReader reader;
  // Opening stands outside the try block: the refusal is due when size() needs the positions, not
  // before.
  reader.open(path);
  try {
    reader.size();
    ADD_FAILURE() << "no exception";
  } catch (const Exception::ParseError& e) {
    EXPECT_EQ(e.getMessage(), "truncated file: ends at byte 7000 after 0 spectra and 0 "
                              "chromatograms, inside spectrum 0 (id \"scan=19\") at byte 6883, "
                              "without </run>");
  }
}

// A caller who loops over next() and never asks for a chromatogram must still learn of faults
// behind the spectra. The call that would return false therefore has to read the remainder of the
// file first.
TEST(MzMLReader, StreamingTheSpectraAloneReadsAndChecksTheWholeFile)
{
  const std::string text = readFile(tiny);
  const std::size_t tic = text.find("<chromatogram index=\"0\"");
  // The position of the first payload character of the first chromatogram, past the tag itself.
  const std::size_t tic_binary = text.find("<binary>", tic) + std::strlen("<binary>");
  // One letter of an ID changes and the length stays, so the text remains well formed and the
  // checksum alone gives the change away.
  const std::string changed =
      replaceOnce(text, "id=\"sic\" defaultArrayLength", "id=\"sik\" defaultArrayLength");
  const std::string extra =
      "<spectrum index=\"4\" id=\"extra\" defaultArrayLength=\"0\"></spectrum>\n";
  struct Row
  {
    const char* name;
    std::string content;
    std::string message;
  };
  // The asterisk replaces the payload character at distance 3, which is character 4 when counted
  // from 1. The additional spectrum begins 16 bytes after the start of the list's end tag: 15 for
  // the tag and 1 for the line break put behind it.
  const std::vector<Row> rows = {
      {"checksum mismatch", changed,
       "SHA-1 checksum mismatch: <fileChecksum> states \"" + checksums(changed).second +
           "\" but the text gives \"" + checksums(changed).first + "\""},
      {"cut inside the chromatogram list", text.substr(0, tic + 200),
       "chromatogram 0 (id \"tic\") at byte " + std::to_string(tic) +
           ": truncated file, no </chromatogram> before the end"},
      {"corrupt chromatogram", std::string(text).replace(tic_binary + 3, 1, "*"),
       "chromatogram 0 (id \"tic\"), time array: corrupt base64: unexpected character '*' at "
       "character 4"},
      {"spectrum after the spectrum list",
       replaceOnce(text, "</spectrumList>", "</spectrumList>\n" + extra),
       "<spectrum> at byte " + std::to_string(text.find("</spectrumList>") + 16) +
           " after the end of the spectrum list or after a chromatogram"},
  };
  TempDir dir;
  for (const Row& row : rows) {
    // Each fault is tried plain and compressed with the same expected text, as the messages speak
    // of positions in the text.
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (gzip ? ", compressed" : ""));
      const std::string path = gzip ? dir.write("bad.mzML.gz", gzipped(row.content))
                                    : dir.write("bad.mzML", row.content);
      MzMLReader reader;
      // Streaming leaves the checksum alone unless asked, so the first row depends on this call.
      // It is made before the file is opened.
      reader.setChecksumCheck(true);
      reader.open(path);
      MSSpectrum<Peak1D> spectrum;
      Size streamed = 0;
      try {
        while (reader.next(spectrum)) ++streamed;
        ADD_FAILURE() << "no exception";
      } catch (const Exception::ParseError& e) {
        EXPECT_EQ(e.getMessage(), row.message);
        EXPECT_EQ(e.getFileName(), path);
      }
      // All four spectra arrive before the error, as the faults lie behind them.
      EXPECT_EQ(streamed, 4U);
    }
  }

  // On a sound file the chromatograms are still there after the spectra.
  MSExperiment<> reference;
  MzMLFile().load(tiny, reference);
  for (const std::string& file : {tiny, tiny_plain, tiny_gz}) {
    SCOPED_TRACE(file);
    MzMLReader reader;
    reader.setChecksumCheck(true);
    reader.open(file);
    MSSpectrum<Peak1D> spectrum;
    Size streamed = 0;
    while (reader.next(spectrum)) ++streamed;
    EXPECT_EQ(streamed, 4U);
    // The end stays the end: a further call returns false again and does not throw or start over.
    EXPECT_FALSE(reader.next(spectrum));
    MSChromatogram<ChromatogramPeak> chromatogram;
    // Reading on to the end of the file for the checks must not use the chromatograms up; they are
    // handed out afterwards, in order and complete.
    for (const auto& expected : reference.getChromatograms()) {
      ASSERT_TRUE(reader.nextChromatogram(chromatogram));
      EXPECT_TRUE(chromatogram == expected);
    }
    EXPECT_FALSE(reader.nextChromatogram(chromatogram));
    EXPECT_TRUE(reader.getWarnings().empty());
  }
}

// A repeated ID is no reason to refuse a file. Access by position stays exact, access by ID
// settles on the last holder, and one warning names the first clash.
TEST(MzMLReader, RepeatedNativeIdsAreKeptWithOneWarningAndAnIdFindsTheLast)
{
  // Spectrum 2 takes the ID of spectrum 1, in the spectrum and in the index.
  const std::string plain =
      replaceOnce(readFile(tiny_plain), "index=\"2\" id=\"scan=21\"", "index=\"2\" id=\"scan=20\"");
  // The ID has to change in the spectrum and in the index entry alike. With one of them alone the
  // index would count as wrong and be rebuilt, and the first row would not test the file's own
  // index.
  const std::string indexed = replaceOnce(
      replaceOnce(readFile(tiny), "index=\"2\" id=\"scan=21\"", "index=\"2\" id=\"scan=20\""),
      "idRef=\"scan=21\"", "idRef=\"scan=20\"");
  MSExperiment<> reference;
  MzMLFile().load(tiny, reference);
  // The reference is changed in the same way, so that whole spectra can be compared below.
  reference[2].setNativeID("scan=20");
  TempDir dir;
  struct Row
  {
    const char* name;
    std::string path;
    bool file_index;
  };
  for (const Row& row : {Row{"own index", dir.write("repeated.mzML", indexed), true},
                         Row{"no index", dir.write("plain.mzML", plain), false}}) {
    SCOPED_TRACE(row.name);
    MzMLReader reader;
    reader.open(row.path);
    ASSERT_EQ(reader.size(), 4U);
    // Repeating an ID does not make the index wrong: its offsets still lead to spectra with the
    // IDs it states.
    EXPECT_EQ(reader.usesFileIndex(), row.file_index);
    MSSpectrum<Peak1D> spectrum;
    for (Size i = 0; i < 4; ++i) {
      reader.spectrum(i, spectrum);
      EXPECT_TRUE(spectrum == reference[i]) << i;
    }
    reader.spectrumById("scan=20", spectrum);
    EXPECT_TRUE(spectrum == reference[2]);
    // One warning for the file, which gives the number of repeating spectra instead of one message
    // for each of them.
    EXPECT_EQ(reader.getWarnings(),
              std::vector<String>{row.path +
                                  ": duplicate native IDs: spectrum 2 (id \"scan=20\") has the "
                                  "native ID of spectrum 1 (1 spectra repeat an earlier ID); an "
                                  "ID finds the last spectrum that has it"});
  }
}

// Values that describe a spectrum as a whole must be physical: finite and
// not negative. Each is refused as the text it is, never dropped.
TEST(MzMLReader, ValuesThatCannotBePhysicalAreRefusedAsWritten)
{
  // Works on the file without a checksum, because the last case of this test is expected to load.
  const std::string text = readFile(tiny_plain);
  // The search texts hold the values as the fixture spells them, with all their digits, and belong
  // to the spectrum scan=20.
  const std::string rt = "name=\"scan start time\" value=\"5.9904999999999999\"";
  const std::string mz = "name=\"selected ion m/z\" value=\"445.33999999999997\"";
  const std::string lower = "name=\"isolation window lower offset\" value=\"0.5\"";
  const std::string intensity = "name=\"peak intensity\" value=\"120053\"";
  const std::string scan20 = "spectrum 1 (id \"scan=20\"): cvParam ";
  const std::string unphysical = ", which cannot be physical (finite and not negative only)";
  // Each row exchanges one term's value. "NaN" and "inf" are numbers to a parser and fail as
  // unphysical, as does 1e400, which exceeds the largest double of about 1.8e308. "soon" is no
  // number at all and gets the other message. The value is quoted as the file spells it, so that
  // it can be found there.
  const struct
  {
    std::string from;
    std::string to;
    std::string message;
  } rows[] = {
      {rt, "name=\"scan start time\" value=\"NaN\"",
       scan20 + "\"scan start time\" has value \"NaN\"" + unphysical},
      {rt, "name=\"scan start time\" value=\"-5\"",
       scan20 + "\"scan start time\" has value \"-5\"" + unphysical},
      {rt, "name=\"scan start time\" value=\"1e400\"",
       scan20 + "\"scan start time\" has value \"1e400\"" + unphysical},
      {rt, "name=\"scan start time\" value=\"soon\"",
       scan20 + "\"scan start time\" has value \"soon\", not a number"},
      {mz, "name=\"selected ion m/z\" value=\"-445.3\"",
       scan20 + "\"selected ion m/z\" has value \"-445.3\"" + unphysical},
      {intensity, "name=\"peak intensity\" value=\"inf\"",
       scan20 + "\"peak intensity\" has value \"inf\"" + unphysical},
      {lower, "name=\"isolation window lower offset\" value=\"-0.5\"",
       scan20 + "\"isolation window lower offset\" has value \"-0.5\"" + unphysical},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.to);
    const std::string path = dir.write("bad.mzML", replaceOnce(text, row.from, row.to));
    EXPECT_EQ(loadError(path), row.message);
  }
  // Too small for a double is as good as 0.
  MSExperiment<> experiment;
  MzMLFile().load(dir.write("tiny.mzML", replaceOnce(text, intensity,
                                                     "name=\"peak intensity\" value=\"1e-400\"")),
                  experiment);
  // 1e-400 is below the smallest positive double and becomes 0, which is finite and not negative.
  // Values too large are refused and values too small are not.
  EXPECT_EQ(experiment[1].getPrecursors().front().getIntensity(), 0.0);
}

// Tags inside comments, CDATA sections and processing instructions are plain text. A search for
// tag names alone would find false spectra or false ends there, so both the parser and the scan
// that builds an index have to pass over them.
TEST(MzMLReader, MarkupInCommentsCdataAndInstructionsIsNotTakenForElements)
{
  MSExperiment<> reference;
  MzMLFile().load(tiny_plain, reference);
  const std::string text = readFile(tiny_plain);
  // The complete start tag, so that a decoy can be placed directly inside the spectrum.
  const std::string scan20 = "<spectrum index=\"1\" id=\"scan=20\" defaultArrayLength=\"10\">";
  const std::string end_of_scan20 = "</spectrum>\n        <spectrum index=\"2\"";
  // The text before the next spectrum without the end tag, which lets a row put something of its
  // own between the two.
  const std::string after_scan20 = "\n        <spectrum index=\"2\"";
  struct Row
  {
    const char* name;
    std::string content;
  };
  // The decoys hold start tags, end tags and a false count of 99. The row on white space also
  // changes the quotes and the order of the attributes. The last row's comment has 200000 "<"
  // characters, far more than the 64 KiB that the reader takes first, so it is still open when
  // more text has to be fetched.
  const std::vector<Row> rows = {
      {"comment with a spectrum between spectra",
       replaceOnce(text, end_of_scan20,
                   "</spectrum><!-- <spectrum index=\"9\" id=\"fake\"> </spectrum> -->" +
                       after_scan20)},
      {"end tag inside a comment in a spectrum",
       replaceOnce(text, scan20, scan20 + "<!-- </spectrum> <spectrum id=\"x\"> -->")},
      {"CDATA section with tags in a spectrum",
       replaceOnce(text, scan20, scan20 + "<![CDATA[</spectrum></spectrumList></run>]]>")},
      {"processing instruction between spectra",
       replaceOnce(text, end_of_scan20, "</spectrum><?calyx <spectrum id=\"y\">?>" + after_scan20)},
      {"comment in the header with a spectrum list and a run",
       replaceOnce(text, "<run id=",
                   "<!-- <run startTimeStamp=\"never\"> <spectrumList count=\"99\"> "
                   "<spectrum id=\"z\"> -->\n<run id=")},
      {"white space in end tags and start tags",
       replaceOnce(replaceOnce(text, end_of_scan20, "</spectrum\n  >" + after_scan20), scan20,
                   "<spectrum\n index='1'\tdefaultArrayLength='10' id='scan=20' >")},
      {"comment straddling the scanner's first read",
       replaceOnce(text, end_of_scan20,
                   "</spectrum><!--" + std::string(200000, '<') + "spectrum -->" + after_scan20)},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.write("marked.mzML", row.content);
    MSExperiment<> experiment;
    MzMLFile().load(path, experiment);
    EXPECT_TRUE(experiment == reference);
    // One row puts a false <run> with another time stamp in a comment before the real one. The
    // date shows which of the two was read.
    EXPECT_EQ(experiment.getDateTime(), reference.getDateTime());
    // The index built by a scan sees the same elements.
    MzMLReader reader;
    reader.open(path);
    EXPECT_EQ(reader.size(), 4U);
    EXPECT_EQ(reader.chromatogramCount(), 2U);
    MSSpectrum<Peak1D> spectrum;
    // Goes to the spectrum that several rows put a decoy into, and the next read to the one behind
    // it, so a false end or a false start would show in either.
    reader.spectrumById("scan=20", spectrum);
    EXPECT_TRUE(spectrum == reference[1]);
    reader.spectrum(2, spectrum);
    EXPECT_TRUE(spectrum == reference[2]);
  }

  // A comment that never ends is a truncated file, not a silent end.
  const std::string open_comment =
      dir.write("open.mzML", text.substr(0, text.find(end_of_scan20) + 11) + "<!-- <spectrum");
  // Declared outside the try block and of no interest after it: the load is expected to throw.
  MSExperiment<> experiment;
  try {
    MzMLFile().load(open_comment, experiment);
    ADD_FAILURE() << "no exception";
  } catch (const Exception::ParseError& e) {
    EXPECT_EQ(e.getFileName(), open_comment);
    // The beginning of the message is enough; the byte number depends on the length of the cut
    // text.
    EXPECT_NE(e.getMessage().find("truncated file: ends at byte"), std::string::npos)
        << e.getMessage();
  }
}

// The text of a binary element may be broken up or wrapped in any way XML allows and must decode
// to the same peaks. The rows rewrite one element in several legal forms and compare the run with
// the unchanged one.
TEST(MzMLReader, DecodesBinaryTextWhateverItsTagAndMarkup)
{
  MSExperiment<> reference;
  MzMLFile().load(tiny_plain, reference);
  const std::string text = readFile(tiny_plain);
  // The first <binary> element (spectrum "scan=19"), rewritten by each row.
  const std::size_t begin = text.find("<binary>");
  // The 9 characters added are the end tag, so this position is the first one after the element.
  const std::size_t end = text.find("</binary>", begin) + 9;
  // Leaves out the 8 characters of the start tag and the 9 of the end tag, which gives the bare
  // base64 text.
  const std::string payload = text.substr(begin + 8, end - 9 - (begin + 8));
  // Puts any text in place of the whole element and keeps the rest of the file, including the
  // encodedLength before it. The rows must therefore all hold the original payload.
  const auto withBinary = [&](const std::string& element) {
    return text.substr(0, begin) + element + text.substr(end);
  };
  // Forty characters are ten whole base64 groups of four, so the white space put in after them
  // falls between groups.
  const std::string first = payload.substr(0, 40);
  const std::string rest = payload.substr(40);
  // A comment before the element that puts the payload across the first
  // 64 KiB read of the file.
  const std::string padding = "<!--" + std::string(65536 - 20 - begin - 15, 'x') + "-->";
  struct Row
  {
    const char* name;
    std::string content;
  };
  // The encodedLength counts base64 characters, so white space, references and comments in these
  // rows must not count towards it. The padding for the last row is 65508 characters less the
  // element's offset; after it and the 8 characters of the tag the payload starts at byte 65516,
  // which puts 20 of its characters before the border at 65536 and the others behind it.
  const std::vector<Row> rows = {
      {"attributes, one with '>' in its value, and space in the end tag",
       withBinary("<binary note=\"a>b\"\n other='c' >" + payload + "</binary\n>")},
      {"white space in and around the payload",
       withBinary("<binary>\r\n  " + first + "\n\t " + rest + "  \n</binary>")},
      {"a character reference in the payload",
       withBinary("<binary>&#" + std::to_string(static_cast<int>(payload[0])) + ";" +
                  payload.substr(1) + "</binary>")},
      {"a comment with a <binary> tag in the element, before the payload",
       withBinary("<binary><!-- <binary> -->" + payload + "</binary>")},
      {"the payload in a CDATA section",
       withBinary("<binary><![CDATA[" + payload + "]]></binary>")},
      {"a comment and a CDATA section with <binary> elements before it",
       withBinary("<!-- <binary>AAAA</binary> --><![CDATA[<binary>]]><binary>" + payload +
                  "</binary>")},
      {"the payload across the first read",
       withBinary(padding + "<binary>" + payload + "</binary>")},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.write("binary.mzML", row.content);
    try {
      MSExperiment<> experiment;
      MzMLFile().load(path, experiment);
      EXPECT_TRUE(experiment == reference);
      MzMLReader reader;
      reader.open(path);
      MSSpectrum<Peak1D> spectrum;
      reader.spectrum(0, spectrum);
      EXPECT_TRUE(spectrum == reference[0]);
    } catch (const Exception::BaseException& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// Much of an mzML file has no field of its own in the run. The test adds such content to one
// spectrum and checks under which names it is kept, then does the same for the header, and last
// sees what the writer carries over.
TEST(MzMLReader, KeepsFurtherScansSelectedIonsArrayTermsAndTheRunHeader)
{
  std::string text = readFile(tiny_plain);
  // Spectrum scan=20 with a second scan, a second selected ion, an extra
  // float array with a unit and a user param, and a 32-bit integer array.
  text = replaceOnce(text, "            </scan>\n          </scanList>\n          <precursorList",
                     "            </scan>\n            <scan>\n              <cvParam cvRef=\"MS\" "
                     "accession=\"MS:1000016\" name=\"scan start time\" value=\"6.5\" "
                     "unitCvRef=\"UO\" unitAccession=\"UO:0000031\" unitName=\"minute\"/>\n"
                     "            </scan>\n          </scanList>\n          <precursorList");
  // The anchor includes the end of the first selected ion, so the second one is placed directly
  // behind it and the first keeps its role.
  text = replaceOnce(text, "value=\"2\"/>\n                </selectedIon>",
                     "value=\"2\"/>\n                </selectedIon>\n                <selectedIon>"
                     "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" "
                     "value=\"446.5\"/><cvParam cvRef=\"MS\" accession=\"MS:1000041\" "
                     "name=\"charge state\" value=\"3\"/></selectedIon>");
  Codec codec;
  std::string floats;
  std::string integers;
  // Halves are exact in a 32-bit float, so the values can be compared without a tolerance.
  const std::vector<double> float_values = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5};
  // Includes a negative value and 2147483647, the largest 32-bit integer. A detour over 32-bit
  // floats, which have 24 significant bits, would not keep the latter.
  const std::vector<double> integer_values = {1, -2, 3, 100000, 5, 6, 7, 8, 9, 2147483647};
  codec.encode(float_values.data(), 10,
               {Codec::Precision::Float32, Codec::Compression::None, Codec::Numpress::None},
               floats);
  codec.encode(integer_values.data(), 10,
               {Codec::Precision::Int32, Codec::Compression::Zlib, Codec::Numpress::None},
               integers);
  // The anchor is the end of an array's payload in scan=20 together with its closing tags. The two
  // new arrays are placed behind it: floats stored as they are, and integers compressed, with the
  // terms that say so. The encodedLength of each is taken from the text just encoded.
  text = replaceOnce(
      text,
      "AAAAAAAANEAAAAAAAAAyQAAAAAAAADBAAAAAAAAALEAAAAAAAAAoQAAAAAAAACRAAAAAAAAAIEAAAAAAAAAYQAAAAAAA"
      "AB"
      "BAAAAAAAAAAEA=</binary>\n            </binaryDataArray>",
      "AAAAAAAANEAAAAAAAAAyQAAAAAAAADBAAAAAAAAALEAAAAAAAAAoQAAAAAAAACRAAAAAAAAAIEAAAAAAAAAYQAAAAAAA"
      "AB"
      "BAAAAAAAAAAEA=</binary>\n            </binaryDataArray>\n"
      "<binaryDataArray encodedLength=\"" +
          std::to_string(floats.size()) +
          "\"><cvParam cvRef=\"MS\" accession=\"MS:1000521\" "
          "name=\"32-bit float\" value=\"\"/><cvParam cvRef=\"MS\" accession=\"MS:1000820\" "
          "name=\"flow rate array\" value=\"\" unitCvRef=\"UO\" unitAccession=\"UO:0000271\" "
          "unitName=\"microliters per minute\"/><userParam name=\"detector\" value=\"A\" "
          "type=\"xsd:string\"/><binary>" +
          floats +
          "</binary></binaryDataArray>\n"
          "<binaryDataArray encodedLength=\"" +
          std::to_string(integers.size()) +
          "\"><cvParam cvRef=\"MS\" accession=\"MS:1000519\" "
          "name=\"32-bit integer\" value=\"\"/><cvParam cvRef=\"MS\" accession=\"MS:1000574\" "
          "name=\"zlib compression\" value=\"\"/><cvParam cvRef=\"MS\" accession=\"MS:1000786\" "
          "name=\"non-standard data array\" value=\"ion number\"/><binary>" +
          integers + "</binary></binaryDataArray>");
  // The list's count has to follow the two added arrays. The length of 108 in the anchor singles
  // out scan=20: ten doubles are 80 bytes, hence 27 groups of four characters.
  text = replaceOnce(text,
                     "<binaryDataArrayList count=\"2\">\n            <binaryDataArray "
                     "encodedLength=\"108\"",
                     "<binaryDataArrayList count=\"4\">\n            <binaryDataArray "
                     "encodedLength=\"108\"");
  TempDir dir;
  const std::string path = dir.write("more.mzML", text);
  MSExperiment<> experiment;
  MzMLFile().load(path, experiment);
  ASSERT_EQ(experiment.size(), 4U);
  const MSSpectrum<Peak1D>& spectrum = experiment[1];

  // The first scan describes the spectrum as before; the second is kept.
  EXPECT_DOUBLE_EQ(spectrum.getRetentionTime(), 5.9905 * 60);
  // Further scans are numbered from 2 in the key. Their values stay as the file gives them: 6.5
  // minutes remains 6.5, whereas the first scan's time is converted to seconds.
  EXPECT_EQ(spectrum.getMetaValue("scan 2: scan start time"), DataValue(6.5));
  // The first selected ion is the precursor; the second is kept.
  ASSERT_EQ(spectrum.getPrecursors().size(), 1U);
  const Precursor& precursor = spectrum.getPrecursors()[0];
  EXPECT_DOUBLE_EQ(precursor.getMZ(), 445.34);
  EXPECT_EQ(precursor.getCharge(), 2);
  EXPECT_EQ(precursor.getMetaValue("selected ion 2: selected ion m/z"), DataValue(446.5));
  // Charge 3 is kept as the number 3.0, as a meta value and not as the integer field that the
  // first ion fills.
  EXPECT_EQ(precursor.getMetaValue("selected ion 2: charge state"), DataValue(3.0));
  // Extra arrays: floats with their unit and terms, integers as integers.
  ASSERT_EQ(spectrum.getFloatDataArrays().size(), 1U);
  const auto& flow = spectrum.getFloatDataArrays()[0];
  EXPECT_EQ(flow.getName(), "flow rate array");
  // The unit is kept as the name of its term, and the user parameter of the array becomes a meta
  // value beside it.
  EXPECT_EQ(flow.getMetaValue("unit"), DataValue("microliters per minute"));
  EXPECT_EQ(flow.getMetaValue("detector"), DataValue("A"));
  EXPECT_EQ(std::vector<float>(flow.begin(), flow.end()),
            std::vector<float>(float_values.begin(), float_values.end()));
  ASSERT_EQ(spectrum.getIntegerDataArrays().size(), 1U);
  const auto& ions = spectrum.getIntegerDataArrays()[0];
  EXPECT_EQ(ions.getName(), "ion number");
  EXPECT_EQ(std::vector<std::int32_t>(ions.begin(), ions.end()),
            std::vector<std::int32_t>(integer_values.begin(), integer_values.end()));

  // The run's header.
  EXPECT_EQ(experiment.getDateTime(), "2007-06-27T15:23:45.00035");
  EXPECT_EQ(experiment.getInstrument(), "LCQ Deca");
  // Several source files are joined in one text, in file order.
  EXPECT_EQ(experiment.getSourceFile(), "tiny1.yep, tiny.wiff, parameters.par");
  // A serial number is text (its term's value type); terms are named as the
  // vocabulary names them ("ProteoWizard software" for the file's "ProteoWizard").
  EXPECT_EQ(experiment.getMetaValue("instrument serial number"), DataValue("23433"));
  // Lists keep one entry for each piece of software, made of name and version, instead of the last
  // one overwriting the others.
  EXPECT_EQ(experiment.getMetaValue("software").toStringList(),
            (std::vector<String>{"Bioworks 3.3.1 sp1", "ProteoWizard software 1.0",
                                 "CompassXtract 2.0.5"}));
  EXPECT_EQ(experiment.getMetaValue("file content").toStringList(),
            (std::vector<String>{"MSn spectrum", "centroid spectrum"}));
  EXPECT_EQ(experiment.getMetaValue("source file checksum").toStringList(),
            (std::vector<String>{"SHA-1 1234567890123456789012345678901234567890",
                                 "SHA-1 2345678901234567890123456789012345678901",
                                 "SHA-1 3456789012345678901234567890123456789012"}));
  EXPECT_EQ(experiment.getMetaValue("instrument components").toStringList(),
            (std::vector<String>{"source: nanoelectrospray", "analyzer: quadrupole ion trap",
                                 "detector: electron multiplier"}));
  EXPECT_EQ(experiment.getMetaValue("data processing").toStringList(),
            (std::vector<String>{"deisotoping, charge deconvolution, peak picking (CompassXtract)",
                                 "Conversion to mzML (pwiz)"}));

  // What the writer keeps of it reads back the same.
  const std::string copy_path = dir.file("copy.mzML");
  // From here on the file is one of the writer's own, so the comparisons cover what is both
  // written and read again; the header values above are not compared.
  MzMLFile().store(copy_path, experiment);
  MSExperiment<> copy;
  MzMLFile().load(copy_path, copy);
  ASSERT_EQ(copy.size(), 4U);
  EXPECT_EQ(copy[1].getIntegerDataArrays(), spectrum.getIntegerDataArrays());
  EXPECT_EQ(copy[1].getFloatDataArrays(), spectrum.getFloatDataArrays());
  EXPECT_EQ(copy[1].getMetaValue("scan 2: scan start time"), DataValue(6.5));
  EXPECT_EQ(copy[1].getPrecursors(), spectrum.getPrecursors());
}

// A load of the whole file passes over all its bytes and can therefore check them against the
// stated digest, which reveals changes that leave the XML sound. Reading parts does not do so by
// default.
TEST(MzMLReader, AFullReadOfAnIndexedFileChecksItsChecksum)
{
  const std::string text = readFile(tiny);
  struct Row
  {
    const char* name;
    std::string content;
    bool gzip;
  };
  // Each row changes a single character or adds a blank, in the header, in a spectrum's value or
  // in the index, and the text stays well formed and readable. The digest covers the index as
  // well, which the third row shows.
  const std::vector<Row> rows = {
      {"changed in the header",
       replaceOnce(text, "value=\"William Pennington\"", "value=\"William Penningtom\""), false},
      {"changed in a spectrum",
       replaceOnce(text, "value=\"5.8905000000000003\"", "value=\"5.8905000000000004\""), false},
      {"changed in the index",
       replaceOnce(text, "<indexList count=\"2\">", "<indexList  count=\"2\">"), false},
      {"compressed, changed in a spectrum",
       replaceOnce(text, "value=\"5.8905000000000003\"", "value=\"5.8905000000000004\""), true},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Not constant, since the compressed row replaces it with the path of the file it writes.
    std::string path = dir.write("changed.mzML", row.content);
    if (row.gzip) path = dir.write("changed.mzML.gz", gzipped(row.content));
    try {
      MSExperiment<> experiment;
      MzMLFile().load(path, experiment);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getFileName(), path);
      // A search backwards from position 0 can match at the start alone, so this tests for a
      // prefix without scanning the message. The digest found in the text is left open, while the
      // stated one is the constant in the fixture.
      EXPECT_EQ(e.getMessage().rfind("SHA-1 checksum mismatch: <fileChecksum> states "
                                     "\"8a908dc1c5c31c43adca79dbe1a5b72e76686cb4\" but the text "
                                     "gives \"",
                                     0),
                0U)
          << e.getMessage();
    }
    // Random access does not read the whole file, and does not check; nor
    // does streaming unless asked.
    MzMLReader reader;
    reader.open(path);
    MSSpectrum<Peak1D> spectrum;
    EXPECT_NO_THROW(reader.spectrum(0, spectrum));
    MzMLReader unchecked;
    unchecked.open(path);
    MSChromatogram<ChromatogramPeak> chromatogram;
    // Streams the complete file, spectra and chromatograms, without the check having been asked
    // for; the change must then go unnoticed.
    EXPECT_NO_THROW({
      while (unchecked.next(spectrum)) {}
      while (unchecked.nextChromatogram(chromatogram)) {}
    });
  }
}

// Going back in a compressed text means decompressing again from some earlier point. The test
// makes a file large enough to need such points and jumps about in it, also across the border
// between two gzip members.
TEST(MzMLReader, JumpsBackInALargeMultiMemberGzipFile)
{
  // Some 9 MB of text, so that the reader keeps access points inside it,
  // compressed as two gzip members split inside a spectrum.
  MSExperiment<> experiment;
  // A fixed start value makes the same data on each run and platform. The multiplication below
  // wraps around in 32 bits, which is defined for unsigned numbers.
  std::uint32_t state = 12345;
  const auto random = [&state] {
    state = state * 1664525U + 1013904223U;
    // Dropping the lowest 8 bits leaves 24, and dividing by 2 to the power of 24, which is
    // 16777216, gives a value from 0 up to but not including 1.
    return static_cast<double>(state >> 8U) / 16777216.0;
  };
  // 400 spectra of 2000 peaks are 800000 peaks. At 8 bytes for m/z and 4 for intensity that is 9.6
  // MB before compression and base64; irregular values keep the compression from making it much
  // smaller.
  for (int s = 0; s < 400; ++s) {
    MSSpectrum<Peak1D> spectrum;
    spectrum.setNativeID("scan=" + std::to_string(s));
    spectrum.setMsLevel(1);
    double mz = 100;
    for (int i = 0; i < 2000; ++i) {
      // Steps that are not negative keep the peaks in order of m/z.
      mz += random();
      spectrum.push_back(Peak1D(mz, static_cast<float>(random() * 1e6)));
    }
    experiment.addSpectrum(std::move(spectrum));
  }
  TempDir dir;
  const std::string plain = dir.file("large.mzML");
  MzMLFile().store(plain, experiment);
  const std::string text = readFile(plain);
  // Guards the premise of the test: with a smaller text the random reads might succeed without
  // touching what is tested here.
  ASSERT_GT(text.size(), 9000000U);
  const std::string path = dir.file("large.mzML.gz");
  {
    std::string compressed;
    // Views on the text avoid copying megabytes. The two parts meet at byte 5000001, and each is
    // compressed by itself, so the second member starts in the middle of the document.
    for (const std::string_view part :
         {std::string_view(text).substr(0, 5000001), std::string_view(text).substr(5000001)}) {
      compressed += gzipped(part);
    }
    dir.write("large.mzML.gz", compressed);
  }
  MSExperiment<> streamed;
  MzMLFile().load(path, streamed); // also checks the checksum across both members
  ASSERT_EQ(streamed.size(), 400U);
  MzMLReader reader;
  reader.open(path);
  ASSERT_EQ(reader.size(), 400U);
  MSSpectrum<Peak1D> spectrum;
  // The sequence starts at the end, steps back by one, jumps back and forth, and includes
  // neighbours and the first spectrum, so both short and long ways in both directions occur.
  for (Size i : {399U, 398U, 250U, 251U, 120U, 300U, 0U, 199U, 200U, 1U}) {
    reader.spectrum(i, spectrum);
    EXPECT_TRUE(spectrum == streamed[i]) << i;
  }
  reader.spectrumById("scan=42", spectrum);
  EXPECT_TRUE(spectrum == streamed[42]);
}

namespace {

/// `text` zlib-compressed.
std::string zlibbed(std::string_view text)
{
  // The variable has two roles: it goes in as the capacity of the buffer and comes back as the
  // number of bytes written, to which the string is then cut.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())),
            Z_OK);
  out.resize(size);
  return out;
}

// Hides the codec's output parameter and pointer casts, so that table rows can be written as
// nested calls.
std::string base64Of(std::string_view bytes)
{
  std::string out;
  Codec::encodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  return out;
}

} // namespace

// Faults in the compression layer are reported with two positions, one in the compressed file and
// one in the text. The rows also fix what may follow the last member: zero bytes as padding, and
// nothing else.
TEST(MzMLReader, GzipFaultsNameTheCompressedByteAndOnlyZerosMayFollowTheStream)
{
  const std::string compressed = readFile(tiny_gz);
  const std::string text = readFile(tiny);
  std::string corrupt = compressed;
  // The exclusive or flips four bits, so the byte is certain to differ from what it was.
  corrupt[1000] = static_cast<char>(corrupt[1000] ^ 0x55);
  struct Row
  {
    const char* name;
    std::string content;
    std::string message; // empty: read whole
  };
  // Computed from the fixtures, so that the expected positions follow the files' sizes.
  const std::string size = std::to_string(compressed.size());
  const std::string text_size = std::to_string(text.size());
  // Junk right after the stream is at the compressed size; behind 16 zero bytes it is 16 further
  // on, while the text position stays, since padding yields no text. The 100000 zeros exceed a
  // single 64 KiB read. In the last row the text is split at byte 9000 into two members with 7
  // zeros in between and must read as one.
  const std::vector<Row> rows = {
      {"truncated", compressed.substr(0, compressed.size() / 2),
       "truncated gzip stream: ends at compressed byte 1634 (text byte 6760)"},
      {"corrupt deflate data in a file under 64 KiB", corrupt,
       "corrupt gzip stream at compressed byte 1004 (text byte 3705): invalid distance too far "
       "back"},
      {"junk after the stream", compressed + "junk",
       "junk after the end of the gzip stream at compressed byte " + size + " (text byte " +
           text_size + "): only zero bytes may follow the last gzip member"},
      {"junk after zero padding", compressed + std::string(16, '\0') + "x",
       "junk after the end of the gzip stream at compressed byte " +
           std::to_string(compressed.size() + 16) + " (text byte " + text_size +
           "): only zero bytes may follow the last gzip member"},
      {"zero padding", compressed + std::string(100000, '\0'), ""},
      {"two members with zero padding between",
       gzipped(std::string_view(text).substr(0, 9000)) + std::string(7, '\0') +
           gzipped(std::string_view(text).substr(9000)),
       ""},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.write("run.mzML.gz", row.content);
    MSExperiment<> experiment;
    try {
      MzMLFile().load(path, experiment); // checks the checksum too
      // One block serves both kinds of rows: if a file that should have been refused loads, its
      // expected message is not empty and this comparison fails and shows it.
      EXPECT_EQ(row.message, "");
      EXPECT_EQ(experiment.size(), 4U);
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), row.message);
      EXPECT_EQ(e.getFileName(), path);
    }
  }
  MSExperiment<> experiment;
  // A file that is not there has an exception type of its own, so callers can tell it from a
  // damaged one.
  EXPECT_THROW(MzMLFile().load(dir.file("missing.mzML"), experiment), Exception::FileNotFound);
}

// Without a DTD, the five predefined entities and the numeric references are all that can be
// resolved. Anything else is refused where it stands instead of being dropped from the value.
TEST(MzMLReader, UndefinedEntitiesAreRefusedNamingTheByte)
{
  const std::string text = readFile(tiny_plain);
  // Gives the offset of a piece of the unaltered text as a string for the messages. The rows do
  // not change anything before the places they name, so these offsets hold for them too.
  const auto at = [&text](const std::string& part) { return std::to_string(text.find(part)); };
  const std::string no_dtd =
      " (no DTD is read: only &amp; &lt; &gt; &quot; &apos; and character references)";
  // Ends with the closing quote of the ID. In the row on the start tag the entity is put where
  // that quote was, so its offset is the start of the match plus the length less one.
  const std::string scan21 = "<spectrum index=\"2\" id=\"scan=21\"";
  struct Row
  {
    const char* name;
    std::string content;
    std::string message;
  };
  // The added numbers are the characters before the entity within the value: 9 for "spectrum ", 6
  // for "3.3.1 " and 10 for "Experiment". An ID that itself holds the bad entity is quoted in the
  // message as written, since it cannot be resolved.
  const std::vector<Row> rows = {
      {"in an attribute value of a spectrum's term",
       replaceOnce(text, "value=\"spectrum with no data\"", "value=\"spectrum &e; no data\""),
       "spectrum 2 (id \"scan=21\") at byte " + at(scan21) + ": undefined entity \"&e;\" at byte " +
           std::to_string(text.find("spectrum with no data") + 9) + no_dtd},
      {"in a spectrum's start tag",
       replaceOnce(text, "id=\"scan=21\" defaultArrayLength",
                   "id=\"scan=21&x;\" defaultArrayLength"),
       "spectrum 2 (id \"scan=21&x;\") at byte " + at(scan21) +
           ": undefined entity \"&x;\" at byte " +
           std::to_string(text.find(scan21) + scan21.size() - 1) + no_dtd},
      {"a bare ampersand",
       replaceOnce(text, "value=\"spectrum with no data\"", "value=\"spectrum & no data\""),
       "spectrum 2 (id \"scan=21\") at byte " + at(scan21) + ": \"&\" at byte " +
           std::to_string(text.find("spectrum with no data") + 9) +
           " starts no entity or character reference"},
      {"a character reference without digits",
       replaceOnce(text, "value=\"spectrum with no data\"", "value=\"spectrum &#x; no data\""),
       "spectrum 2 (id \"scan=21\") at byte " + at(scan21) +
           ": undefined entity \"&#x;\" at byte " +
           std::to_string(text.find("spectrum with no data") + 9) + no_dtd},
      {"in the header", replaceOnce(text, "version=\"3.3.1 sp1\"", "version=\"3.3.1 &sp1;\""),
       "in the header: undefined entity \"&sp1;\" at byte " +
           std::to_string(text.find("3.3.1 sp1") + 6) + no_dtd},
      {"in the run's start tag",
       replaceOnce(text, "<run id=\"Experiment_x0020_1\"", "<run id=\"Experiment&one;\""),
       "in the header: undefined entity \"&one;\" at byte " +
           std::to_string(text.find("Experiment_x0020_1") + 10) + no_dtd},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.write("entity.mzML", row.content);
    try {
      MzMLReader reader;
      reader.open(path);
      MSSpectrum<Peak1D> spectrum;
      // Faults in the header appear in this loop as well, with the message beginning "in the
      // header"; opening is inside the same try block, so either moment would do.
      while (reader.next(spectrum)) {}
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), row.message);
      EXPECT_EQ(e.getFileName(), path);
    }
  }

  // The predefined entities and character references are read; references
  // in comments and CDATA sections are text.
  std::string good = replaceOnce(text, "value=\"spectrum with no data\"",
                                 "value=\"a &amp; b &lt;&gt;&quot;&apos; &#65;&#x42;\"/>"
                                 "<!-- &nbsp; & --><userParam name=\"c\" value=\"\"");
  // A comment in the header as well, with a reference that would be undefined outside a comment.
  good = replaceOnce(good, "<softwareList", "<!-- &copy; --><softwareList");
  MzMLReader reader;
  reader.open(dir.write("good.mzML", good));
  MSSpectrum<Peak1D> spectrum;
  // The third call leaves spectrum 2 in the variable, which is the one that carries the altered
  // term.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.next(spectrum));
  EXPECT_EQ(spectrum.getMetaValue("example"), DataValue("a & b <>\"' AB"));
}

// A tiny compressed text can inflate to any size. The declared number of values sets a limit, and
// the codec has to stop there instead of first inflating everything and then comparing.
TEST(BinaryArrayCodec, RefusesZlibStreamsBeyondTheDeclaredSizeOrWithTrailingBytes)
{
  const std::string zeros(16U << 20U, '\0'); // 16 MiB
  const std::string bomb = base64Of(zlibbed(zeros));
  // Eighty zero bytes are ten doubles of 0.0, which is what the two rows without a message must
  // decode to.
  std::string ten_doubles(80, '\0');
  const std::string ten = base64Of(zlibbed(ten_doubles));
  const std::string ten_and_junk = base64Of(zlibbed(ten_doubles) + "junk");
  const Codec::Encoding zlib{Codec::Precision::Float64, Codec::Compression::Zlib,
                             Codec::Numpress::None};
  const Codec::Encoding linear_zlib{Codec::Precision::Float64, Codec::Compression::Zlib,
                                    Codec::Numpress::Linear};
  // The compressed sizes in the messages are computed, since they depend on the zlib library in
  // use.
  const std::string bomb_bytes = std::to_string(zlibbed(zeros).size());
  struct Row
  {
    const char* name;
    std::string text;
    Codec::Encoding encoding;
    std::size_t declared;
    std::string message; // empty: decodes
  };
  // Ten declared doubles allow 80 bytes and nine allow 72, one value less than the stream holds.
  // For the numpress form the limit is 66, which is 16 plus 5 for each of the ten values, the same
  // bound that the tests use for the encoder's buffer. Fewer values than declared are not an error
  // at this level: the last row declares 11 and gets 10.
  const std::vector<Row> rows = {
      {"bomb", bomb, zlib, 10,
       "the zlib stream inflates to more than the 80 bytes the array declares (" + bomb_bytes +
           " compressed bytes; refused)"},
      {"numpress bomb", bomb, linear_zlib, 10,
       "the zlib stream inflates to more than the 66 bytes the array declares (" + bomb_bytes +
           " compressed bytes; refused)"},
      {"one value too many", ten, zlib, 9,
       "the zlib stream inflates to more than the 72 bytes the array declares (" +
           std::to_string(zlibbed(ten_doubles).size()) + " compressed bytes; refused)"},
      {"bytes after the stream", ten_and_junk, zlib, 10,
       "4 bytes follow the end of the zlib stream (at compressed byte " +
           std::to_string(zlibbed(ten_doubles).size()) + " of " +
           std::to_string(zlibbed(ten_doubles).size() + 4) + ")"},
      {"exactly the declared size", ten, zlib, 10, ""},
      {"fewer values: the caller compares", ten, zlib, 11, ""},
  };
  std::vector<double> values;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new codec in each round, so that the buffer size measured afterwards stems from this row
    // alone.
    Codec codec;
    try {
      codec.decode(row.text, row.encoding, values, row.declared);
      // Reached when decoding succeeded; a row that should have failed shows up here by its
      // message.
      EXPECT_EQ(row.message, "");
      EXPECT_EQ(values, std::vector<double>(10, 0.0));
    } catch (const Exception::InvalidValue& e) {
      EXPECT_EQ(e.getMessage(), row.message);
    }
    // Never inflated past the declaration: the buffers hold the text and little more.
    EXPECT_LT(codec.bufferBytes(), row.text.size() + 4096);
  }
  // Bytes (string arrays) are bounded by the size given.
  Codec codec;
  try {
    codec.decodeBytes(bomb, Codec::Compression::Zlib, 65536);
    ADD_FAILURE() << "no exception";
  } catch (const Exception::InvalidValue& e) {
    EXPECT_EQ(e.getMessage(), "the zlib stream inflates to more than the 65536 bytes the array "
                              "declares (" +
                                  bomb_bytes + " compressed bytes; refused)");
  }
  // The limit of 65536 bytes and a small margin on top of the text. A buffer holding the 16 MiB of
  // the inflated stream would be far beyond it.
  EXPECT_LT(codec.bufferBytes(), bomb.size() + 70000);
  // Without a size the same text is inflated in full, so the limit is the caller's to give.
  EXPECT_EQ(codec.decodeBytes(bomb, Codec::Compression::Zlib).size(), zeros.size());
}

// The same limits seen from the reader: an array may not exceed its declared length, the
// encodedLength has to be true, and a single element may not outgrow a limit that the caller can
// set.
TEST(MzMLReader, ArraysAndElementsBeyondWhatTheyDeclareOrTheLimitAreRefused)
{
  const std::string text = readFile(tiny_plain);
  TempDir dir;
  // The example with zlib-compressed arrays, as the store writes it.
  const std::string zlib_file = dir.file("zlib.mzML");
  {
    MSExperiment<> experiment;
    MzMLFile().load(tiny, experiment);
    MzMLFile().store(zlib_file, experiment);
  }
  const std::string zlib_text = readFile(zlib_file);
  // Skips the 8 characters of the tag, so that the next line cuts out the bare payload of the
  // first array.
  const std::size_t first = zlib_text.find("<binary>") + 8;
  const std::string payload = zlib_text.substr(first, zlib_text.find("</binary>") - first);
  std::string stream;
  {
    Codec codec;
    // Undoes the base64 alone and leaves the bytes compressed. The result is copied into a string
    // that outlives the codec, so that a row can append bytes to the stream and encode it again.
    stream = std::string(codec.decodeBytes(payload, Codec::Compression::None));
  }
  // 64 MiB of zeros, for an array that may hold 15 doubles or 120 bytes.
  const std::string bomb = zlibbed(std::string(64U << 20U, '\0'));
  // More blanks than the limit of 65536 used in the rows. They are legal XML, so the element fails
  // because of its length and nothing else.
  const std::string blanks(100000, ' ');
  const std::string scan20 = "<spectrum index=\"1\" id=\"scan=20\"";
  struct Row
  {
    const char* name;
    std::string content;
    std::uint64_t limit;
    std::string message;
  };
  const std::uint64_t no_limit = MzMLReader::default_element_size_limit;
  // The first two rows adjust the encodedLength along with the payload, so that the compressed
  // stream is what fails; the next two spoil that attribute instead. The last two lower the limit,
  // one for a spectrum and one for a comment between spectra, whose position is that of the
  // spectrum it was put in front of. Later code picks those two by their numbers, so the order of
  // the rows matters.
  const std::vector<Row> rows = {
      {"zlib bomb", replacePayload(zlib_text, payload, base64Of(bomb)), no_limit,
       "spectrum 0 (id \"scan=19\"), m/z array: the zlib stream inflates to more than the 120 "
       "bytes the array declares (" +
           std::to_string(bomb.size()) + " compressed bytes; refused)"},
      {"bytes after a zlib array", replacePayload(zlib_text, payload, base64Of(stream + "xyz")),
       no_limit,
       "spectrum 0 (id \"scan=19\"), m/z array: 3 bytes follow the end of the zlib stream (at "
       "compressed byte " +
           std::to_string(stream.size()) + " of " + std::to_string(stream.size() + 3) + ")"},
      {"encodedLength wrong", replaceOnce(text, "encodedLength=\"108\"", "encodedLength=\"104\""),
       no_limit,
       "spectrum 1 (id \"scan=20\"), m/z array: encodedLength is 104 but the binary holds 108 "
       "base64 characters"},
      {"encodedLength not a number",
       replaceOnce(text, "encodedLength=\"108\"", "encodedLength=\"-108\""), no_limit,
       "spectrum 1 (id \"scan=20\"): binary data array 0 has encodedLength \"-108\", not a count"},
      {"blanks in a spectrum past the limit",
       replaceOnce(text,
                   "<binaryDataArrayList count=\"2\">\n            <binaryDataArray "
                   "encodedLength=\"160\"",
                   "<binaryDataArrayList count=\"2\">" + blanks +
                       "<binaryDataArray encodedLength=\"160\""),
       65536,
       "spectrum 0 (id \"scan=19\") at byte " + std::to_string(text.find("<spectrum index=\"0\"")) +
           ": longer than the element size limit of 65536 bytes"},
      {"an unfinished comment past the limit",
       replaceOnce(text, scan20, "<!--" + std::string(3U << 20U, ' ') + "-->" + scan20), 65536,
       "markup at byte " + std::to_string(text.find(scan20)) +
           " (a comment, CDATA section, processing instruction or declaration) is longer than "
           "the element size limit of 65536 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.write("bad.mzML", row.content);
    try {
      MzMLReader reader;
      // Set before opening, so that it holds from the first byte read.
      reader.setElementSizeLimit(row.limit);
      EXPECT_EQ(reader.getElementSizeLimit(), row.limit);
      reader.open(path);
      MSSpectrum<Peak1D> spectrum;
      while (reader.next(spectrum)) {}
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), row.message);
      EXPECT_EQ(e.getFileName(), path);
    }
  }
  // The same spectra under the default limit are read.
  for (const std::size_t row : {4U, 5U}) {
    MzMLReader reader;
    reader.open(dir.write("good.mzML", rows[row].content));
    MSSpectrum<Peak1D> spectrum;
    Size count = 0;
    while (reader.next(spectrum)) ++count;
    EXPECT_EQ(count, 4U);
  }

  // An index offset of 0 reads no further than shows it is no index: with a
  // limit far below the file's size, the fault is the offset, not the size,
  // and the index is rebuilt by a scan.
  const std::string padded =
      replaceOnce(replaceOnce(readFile(tiny), "<indexListOffset>24498<", "<indexListOffset>0<"),
                  "<cvList", std::string(200000, ' ') + "<cvList");
  MzMLReader reader;
  // Well below the 200000 blanks put into the header, yet above the size of the example's spectra,
  // so the scan that follows the bad index can still succeed.
  reader.setElementSizeLimit(16384);
  const std::string path = dir.write("offset0.mzML", padded);
  reader.open(path);
  EXPECT_EQ(reader.size(), 4U);
  EXPECT_EQ(reader.getWarnings(),
            std::vector<String>{path +
                                ": the file's index is wrong (<indexListOffset> 0 does not point "
                                "to <indexList>); it was rebuilt by a scan of the file"});
}

// Data made by the library's own encoder has to be understood, for each of the three numpress
// forms and with zlib on top.
TEST(BinaryArrayCodec, DecodesNumpressWrittenByTheReferenceEncoder)
{
  std::vector<double> values;
  values.reserve(200);
  // Rising values with a small irregularity, like a list of m/z values, which is the kind of data
  // that linear prediction works on.
  for (int i = 0; i < 200; ++i) values.push_back(300.0 + i * 1.0009 + std::sin(i) * 0.01);
  std::vector<double> intensities;
  intensities.reserve(200);
  // Rounded to whole numbers between 100 and 1900, since one of the forms stores counts.
  for (int i = 0; i < 200; ++i) intensities.push_back(std::round(1000 + 900 * std::cos(i * 0.3)));

  namespace MSNumpress = ms::numpress::MSNumpress;
  struct Row
  {
    const char* name;
    Codec::Numpress numpress;
    const std::vector<double>* input;
    // Brings the three encoders to one signature. Two of them need a scaling factor, which their
    // lambdas have the library compute from the data; the third takes none.
    std::function<std::size_t(const double*, std::size_t, unsigned char*)> encode;
    double tolerance;
  };
  const std::vector<Row> rows = {
      {"linear", Codec::Numpress::Linear, &values,
       [](const double* v, std::size_t n, unsigned char* out) {
         return MSNumpress::encodeLinear(v, n, out, MSNumpress::optimalLinearFixedPoint(v, n));
       },
       1e-6},
      {"pic", Codec::Numpress::Pic, &intensities,
       [](const double* v, std::size_t n, unsigned char* out) {
         return MSNumpress::encodePic(v, n, out);
       },
       0.5},
      {"slof", Codec::Numpress::Slof, &intensities,
       [](const double* v, std::size_t n, unsigned char* out) {
         return MSNumpress::encodeSlof(v, n, out, MSNumpress::optimalSlofFixedPoint(v, n));
       },
       1e-3},
  };
  Codec codec;
  for (const Row& row : rows) {
    for (const bool zlib : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (zlib ? " + zlib" : ""));
      const std::vector<double>& input = *row.input;
      // Room for 5 bytes a value and 16 more. The encoder returns what it used, and the vector is
      // cut to that.
      std::vector<unsigned char> bytes(input.size() * 5 + 16);
      bytes.resize(row.encode(input.data(), input.size(), bytes.data()));
      if (zlib) {
        // The second round compresses the encoded bytes again; the decoder must undo zlib first
        // and numpress after it.
        uLongf size = compressBound(bytes.size());
        std::vector<unsigned char> compressed(size);
        ASSERT_EQ(compress(compressed.data(), &size, bytes.data(), bytes.size()), Z_OK);
        compressed.resize(size);
        bytes = compressed;
      }
      std::string text;
      Codec::encodeBase64(bytes.data(), bytes.size(), text);
      std::vector<double> decoded;
      codec.decode(text,
                   {Codec::Precision::Float64,
                    zlib ? Codec::Compression::Zlib : Codec::Compression::None, row.numpress},
                   decoded);
      ASSERT_EQ(decoded.size(), input.size());
      for (std::size_t i = 0; i < input.size(); ++i) {
        // The tolerance is relative, so for linear prediction a value of 300 may be off by 0.0003.
        // The small constant keeps the limit above zero.
        EXPECT_NEAR(decoded[i], input[i], std::abs(input[i]) * row.tolerance + 1e-9) << i;
      }
    }
  }
}

// Encodes the same doubles in each of the four number formats, stored and compressed, and decodes
// them again. What comes back must be what the format can hold.
TEST(BinaryArrayCodec, EncodesAndDecodesEveryPrecision)
{
  // Chosen for their edges: -1.5 lies halfway between integers, 0.001 rounds to 0,
  // 12345.678901234567 needs a double, and 3e38 fits a float but no integer type.
  const std::vector<double> values = {0.0, -1.5, 1e-3, 12345.678901234567, 3e38, -7.0};
  struct Row
  {
    Codec::Precision precision;
    std::function<double(double)> expected;
  };
  // Integers round to the nearest, with halves going to the even neighbour under the default
  // rounding mode: -1.5 becomes -2 and 12345.68 becomes 12346. Values too large are held at the
  // type's maximum instead of wrapping around, so 3e38 becomes 2147483647 in 32 bits. The largest
  // 64-bit integer is not exact as a double and is compared as the double nearest to it.
  const std::vector<Row> rows = {
      {Codec::Precision::Float64, [](double v) { return v; }},
      {Codec::Precision::Float32,
       [](double v) { return static_cast<double>(static_cast<float>(v)); }},
      {Codec::Precision::Int32,
       [](double v) { return v > 2147483647.0 ? 2147483647.0 : std::nearbyint(v); }},
      {Codec::Precision::Int64,
       [](double v) { return v > 9.2e18 ? 9223372036854775807.0 : std::nearbyint(v); }},
  };
  Codec codec;
  for (const Row& row : rows) {
    for (const auto compression : {Codec::Compression::None, Codec::Compression::Zlib}) {
      // Gives each combination a number of its own in the failure output: the tens stand for the
      // format, the units for the compression.
      SCOPED_TRACE(static_cast<int>(row.precision) * 10 + static_cast<int>(compression));
      const Codec::Encoding encoding{row.precision, compression, Codec::Numpress::None};
      std::string text;
      codec.encode(values.data(), values.size(), encoding, text);
      std::vector<double> decoded;
      codec.decode(text, encoding, decoded);
      ASSERT_EQ(decoded.size(), values.size());
      for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(decoded[i], row.expected(values[i]));
    }
  }
}

// Every byte value at every place of a group, texts of every length of
// whole values, white space at every position, and one codec reused from a
// long array to shorter ones: the decoded bytes equal the encoded ones.
TEST(BinaryArrayCodec, DecodesBase64WithWhiteSpaceAnywhereAndReuse)
{
  Codec codec;
  // The default encoding is uncompressed 8-byte floating-point values, as the use of it below and
  // the messages in the next test show.
  const Codec::Encoding f64{};
  std::vector<double> values;
  // Decodes and returns the raw bytes of the values, so that bits are compared. Comparing doubles
  // would fail for bit patterns that are NaN, which is not equal to itself.
  const auto decodedBytes = [&](const std::string& text) {
    codec.decode(text, f64, values);
    std::vector<unsigned char> bytes(values.size() * 8);
    // An empty vector may have a null data pointer, which memcpy must not be given even for a
    // length of zero.
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
  };
  // 768 can be divided by both 3 and 8: it makes 256 whole base64 groups without padding and 96
  // whole values.
  std::vector<unsigned char> all(768);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i * 7 / 3);
  // The sizes are multiples of 8, and 8, 16 and 24 leave 2, 1 and 0 bytes over from groups of
  // three, so texts with one, two and no padding characters occur. Starting with the longest
  // leaves the reused codec with old data that must not show up in the shorter results.
  for (const std::size_t size : {std::size_t{768}, std::size_t{0}, std::size_t{8}, std::size_t{16},
                                 std::size_t{24}, std::size_t{40}, std::size_t{256}}) {
    const std::vector<unsigned char> bytes(all.begin(), all.begin() + static_cast<long>(size));
    std::string text;
    Codec::encodeBase64(bytes.data(), bytes.size(), text);
    SCOPED_TRACE(text);
    EXPECT_EQ(decodedBytes(text), bytes);
    // Positions run up to and including the end of short texts, and over the first twelve groups
    // of long ones, which covers the inside of groups, the borders between them and the places
    // around the padding.
    for (std::size_t at = 0; at <= std::min<std::size_t>(text.size(), 48); ++at) {
      for (const char* space : {" ", "\n", "\r\n\t"}) {
        // The white space is given by its character code, since it would be invisible in the
        // output.
        SCOPED_TRACE(std::to_string(at) + " " + std::to_string(space[0]));
        std::string spaced = text;
        spaced.insert(at, space);
        EXPECT_EQ(decodedBytes(spaced), bytes);
      }
    }
  }
}

TEST(BinaryArrayCodec, RejectsCorruptTextWithItsReason)
{
  struct Row
  {
    std::string text;
    Codec::Encoding encoding;
    std::string message;
  };
  const Codec::Encoding f64{};
  const Codec::Encoding zlib{Codec::Precision::Float64, Codec::Compression::Zlib,
                             Codec::Numpress::None};
  const Codec::Encoding linear{Codec::Precision::Float64, Codec::Compression::None,
                               Codec::Numpress::Linear};
  // Character counts and positions leave white space out and start at 1: the first text has 11
  // characters without its blank and line break. Eight characters without padding make 6 bytes,
  // too few for one double, and twelve with one padding character make 8.
  const std::vector<Row> rows = {
      {"AAAA AAAA\nAAA", f64,
       "corrupt base64: 11 characters are not a multiple of 4 (truncated text?)"},
      {"AA=A", f64, "corrupt base64: unexpected character 'A' at character 4"},
      {"A===", f64, "corrupt base64: misplaced '=' at character 2"},
      {"AAAAAAAA-AAA", f64, "corrupt base64: unexpected character '-' at character 9"},
      {"AAAAAAAA", f64, "6 bytes are not a whole number of 8-byte values"},
      {"AAAAAAAAAAA=", zlib, "corrupt zlib stream (8 compressed bytes)"},
      {"AAAA", linear, "corrupt numpress linear stream (3 bytes)"},
  };
  // One codec for all the rows, so a refused text must not spoil the next decoding, including the
  // successful one after the loop.
  Codec codec;
  std::vector<double> values;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      codec.decode(row.text, row.encoding, values);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::InvalidValue& e) {
      EXPECT_EQ(e.getMessage(), row.message);
    }
  }
  // White space between groups is allowed, and padding ends a group.
  codec.decode(" AAAAAA\r\n AA8D8= ", f64, values);
  // Twelve characters without the white space, the last being padding, give 8 bytes and so a
  // single value. The blank falls inside a group here.
  ASSERT_EQ(values.size(), 1U);
  EXPECT_EQ(values[0], 1.0);
}

// The reader must derive the decoding of an array from its terms. One term stands for numpress
// alone, the other for numpress and zlib together, without a separate zlib term.
TEST(MzMLReader, ReadsNumpressArraysByTheirTerms)
{
  const std::string text = readFile(tiny);
  std::vector<double> mz;
  mz.reserve(15);
  for (int i = 0; i < 15; ++i) mz.push_back(400.0 + i * 0.123456);
  std::vector<unsigned char> bytes(mz.size() * 5 + 16);
  // The buffer has room for 5 bytes a value and 16 more, and is cut to the length the encoder
  // returns.
  bytes.resize(ms::numpress::MSNumpress::encodeLinear(
      mz.data(), mz.size(), bytes.data(),
      ms::numpress::MSNumpress::optimalLinearFixedPoint(mz.data(), mz.size())));
  struct Row
  {
    const char* accession;
    const char* name;
    bool zlib;
  };
  TempDir dir;
  for (const Row& row : {Row{"MS:1002312", "MS-Numpress linear prediction compression", false},
                         Row{"MS:1002746",
                             "MS-Numpress linear prediction compression followed by zlib "
                             "compression",
                             true}}) {
    SCOPED_TRACE(row.name);
    // A copy, because the second row compresses the numpress bytes once more and the first uses
    // them unchanged.
    std::vector<unsigned char> stored = bytes;
    if (row.zlib) {
      uLongf size = compressBound(bytes.size());
      stored.resize(size);
      ASSERT_EQ(compress(stored.data(), &size, bytes.data(), bytes.size()), Z_OK);
      stored.resize(size);
    }
    std::string base64;
    Codec::encodeBase64(stored.data(), stored.size(), base64);
    // Spectrum 0's m/z array: its compression term and its text replaced.
    std::string content = replaceOnce(
        text,
        "<cvParam cvRef=\"MS\" accession=\"MS:1000576\" name=\"no compression\" value=\"\"/>\n"
        "              <cvParam cvRef=\"MS\" accession=\"MS:1000514\"",
        std::string("<cvParam cvRef=\"MS\" accession=\"") + row.accession + "\" name=\"" +
            row.name + "\" value=\"\"/>\n" +
            "              <cvParam cvRef=\"MS\" accession=\"MS:1000514\"");
    // The helper also corrects the encodedLength, which the reader compares with the text. The
    // changed file's checksum is wrong, but streaming does not check it here.
    content =
        replacePayload(content,
                       "AAAAAAAAAAAAAAAAAADwPwAAAAAAAABAAAAAAAAACEAAAAAAAAAQQAAAAAAAABRAAA"
                       "AAAAAAGEAAAAAAAAAcQAAAAAAAACBAAAAAAAAAIkAAAAAAAAAkQAAAAAAAACZAAAAAAAAAKE"
                       "AAAAAAAAAqQAAAAAAAACxA",
                       base64);
    MzMLReader reader;
    reader.open(dir.write("numpress.mzML", content));
    MSSpectrum<Peak1D> spectrum;
    ASSERT_TRUE(reader.next(spectrum));
    ASSERT_EQ(spectrum.size(), 15U);
    for (std::size_t i = 0; i < 15; ++i) {
      EXPECT_NEAR(spectrum[i].getMZ(), mz[i], 1e-6) << i;
      // The second array kept its own terms and payload, so its values show that the compression
      // is decided for each array by itself.
      EXPECT_EQ(spectrum[i].getIntensity(), static_cast<float>(15 - i));
    }
  }
}

namespace {

// Read, and compared byte for byte, by the test of peak annotations. A change in what
// annotatedSpectrum() makes or in what the writer puts out requires this file to be written anew.
const std::string annotated_fixture = data_dir + "/annotated.mzML";

/// Peaks near the b and y ions of PEPTIDE, charges 1 and 2 (a few ppm off, so that the
/// mass errors are not zero) and one peak no ion explains, annotated.
MSSpectrum<Peak1D> annotatedSpectrum()
{
  // The spectrum has to come out the same on each call, since tests compare its stored form with a
  // checked-in file.
  FragmentIonOptions options;
  options.series = "by";
  options.max_charge = 2;
  options.neutral_losses = true;
  std::vector<FragmentIon> ions =
      generateFragmentIons(AASequence::fromProForma("PEPTIDE"), options);
  // This extra ion gets the m/z of the first generated one, so that one peak is explained by two
  // ions. Peaks with several matches take another path in the comparison below.
  ions.push_back({IonSeries::Y, 3, 2, NeutralLoss::None, ions[0].mz, 0}); // two on one peak
  MSSpectrum<Peak1D> spectrum;
  spectrum.setNativeID("scan=7");
  spectrum.setMsLevel(2);
  // Every third ion gets a peak, starting with the first, which the extra ion shares. Intensities
  // are derived from the position and so tell the peaks apart.
  for (std::size_t i = 0; i < ions.size(); i += 3) {
    // A shift of 3 ppm lies within the tolerance of 10 ppm used for matching and leaves errors
    // other than zero to be stored.
    spectrum.push_back(Peak1D(ions[i].mz * (1 + 3e-6), 100.0F + static_cast<float>(i)));
  }
  spectrum.push_back(Peak1D(1234.5, 7.0F));
  // Sorting has to come before annotating, because a match refers to its peak by position.
  spectrum.sortByPosition();
  spectrum.setPeakAnnotation(annotateSpectrum(spectrum, ions, MassTolerance::ppm(10)));
  return spectrum;
}

/// The annotation read back is the one written as far as mzPAF says it: the
/// same texts, the same ions, the first error of each peak at float
/// precision (the error array) and the others as the text rounds them.
void expectSameAnnotation(const MSSpectrum<Peak1D>& read, const MSSpectrum<Peak1D>& written)
{
  // Both annotations must exist before they are dereferenced.
  ASSERT_TRUE(read.getPeakAnnotation() && written.getPeakAnnotation());
  const PeakAnnotation& a = *read.getPeakAnnotation();
  const PeakAnnotation& b = *written.getPeakAnnotation();
  EXPECT_EQ(a.getPeakCount(), b.getPeakCount());
  EXPECT_EQ(a.getErrorUnit(), b.getErrorUnit());
  // Whatever was written as an ion must be understood as one again; a text left over would be one
  // the reader could not turn into a match.
  EXPECT_TRUE(a.getTexts().empty());
  ASSERT_EQ(a.getMatches().size(), b.getMatches().size());
  for (std::size_t i = 0; i < a.getMatches().size(); ++i) {
    SCOPED_TRACE(i);
    const IonMatch& x = a.getMatches()[i];
    const IonMatch& y = b.getMatches()[i];
    EXPECT_EQ(x.peak, y.peak);
    EXPECT_EQ(x.ion.getAnnotation(), y.ion.getAnnotation());
    // Matches of one peak stand next to each other, so a match is the first of its peak when the
    // one before it belongs to another.
    const bool first = i == 0 || a.getMatches()[i - 1].peak != x.peak;
    if (first) {
      // The first error of a peak travels in an array of 32-bit floats, so the expected value is
      // the original passed through a float, and it must match exactly.
      EXPECT_EQ(x.error, static_cast<double>(static_cast<float>(y.error)));
    } else {
      // Further errors exist in the annotation text alone, which has one decimal place, so they
      // may be off by half of 0.1.
      EXPECT_NEAR(x.error, y.error, 0.05); // written to 0.1 ppm
    }
    // The same 0.05 ppm, now as a share of the ion's m/z.
    EXPECT_NEAR(x.ion.mz, y.ion.mz, y.ion.mz * 0.05e-6);
  }
  for (std::size_t p = 0; p < a.getPeakCount(); ++p) EXPECT_EQ(a.toMzPAF(p), b.toMzPAF(p)) << p;
}

} // namespace

TEST(MzMLFile, MzPAFFormsNotModelledStayTextAndKeepTheirSpectrum)
{
  // What another program may write in the mzPAF array beside the forms
  // Calyx models: internal and immonium ions, a formula, an unknown, text
  // that is no mzPAF at all. Each stays text at its peak; nothing is lost.
  MSSpectrum<Peak1D> spectrum;
  spectrum.setNativeID("scan=3");
  for (int i = 0; i < 5; ++i) spectrum.push_back(Peak1D(100.0 + 50.0 * i, 10.0F + i));
  // An annotation is made for a given number of peaks and refers to them by position.
  PeakAnnotation annotation(spectrum.size(), MassTolerance::PPM);
  FragmentIon b2;
  b2.series = IonSeries::B;
  b2.length = 2;
  // Peak 1 lies at 100 + 50 = 150, so the mass error of 0 given below is true.
  b2.mz = 150.0;
  annotation.addMatch({1, b2, 0.0});
  // Each text belongs to the peak whose position stands before it. Peak 1 has a modelled ion and a
  // text, so both kinds have to share one entry of the array.
  const std::vector<std::pair<Size, String>> texts = {
      {0, "IY"}, {1, "m3:5"}, {2, "f{C2H4}^2"}, {3, "?"}, {4, "@@ not mzPAF"}};
  for (const auto& [peak, text] : texts) annotation.addText(peak, text);
  spectrum.setPeakAnnotation(annotation);
  MSExperiment<> experiment;
  experiment.addSpectrum(spectrum);

  TempDir dir;
  MzMLFile().store(dir.file("forms.mzML"), experiment);
  MSExperiment<> read;
  MzMLFile().load(dir.file("forms.mzML"), read);
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].size(), spectrum.size());
  ASSERT_TRUE(read[0].getPeakAnnotation());
  const PeakAnnotation& back = *read[0].getPeakAnnotation();
  // Just the ion that was added as a match comes back as one; the other forms must not be taken
  // for ions.
  ASSERT_EQ(back.getMatches().size(), 1U);
  EXPECT_EQ(back.getMatches()[0].peak, 1U);
  EXPECT_EQ(back.getMatches()[0].ion.series, IonSeries::B);
  EXPECT_EQ(back.getMatches()[0].ion.length, 2U);
  std::vector<std::pair<Size, String>> texts_back;
  for (const PeakAnnotation::Text& text : back.getTexts())
    texts_back.emplace_back(text.peak, text.text);
  EXPECT_EQ(texts_back, texts);
  // The entry of the shared peak lists the match first and the text after it, separated by a
  // comma.
  EXPECT_EQ(back.toMzPAF(1), "b2/0.0ppm,m3:5");
}

// Puts three spectra through a store and a load: an annotated one, one with an ordinary string
// array and one without any peaks. It then holds the output against a checked-in file.
TEST(MzMLFile, PeakAnnotationsAndOtherStringArraysSurviveStoreAndLoad)
{
  MSExperiment<> original;
  const MSSpectrum<Peak1D> annotated = annotatedSpectrum();
  const PeakAnnotation& annotation = *annotated.getPeakAnnotation();
  // Checks the premises of the comparison: some peak is unexplained, and there are more matches
  // than explained peaks, so at least one peak has two.
  ASSERT_LT(annotation.countExplainedPeaks(), annotated.size());
  ASSERT_LT(annotation.countExplainedPeaks(), annotation.getMatches().size());
  original.addSpectrum(annotated);
  // Shorter than the peaks (written padded with empty strings), markup
  // characters and UTF-8, a meta value; and a spectrum without peaks.
  MSSpectrum<Peak1D> notes;
  notes.setNativeID("scan=8");
  for (int i = 0; i < 4; ++i) notes.push_back(Peak1D(100.0 + i, 1.0F));
  // Three strings for four peaks, one of them empty in the middle. An empty string must keep its
  // place, or those after it would move to other peaks.
  MSSpectrum<Peak1D>::StringDataArray note_array{"a <b> & \"c\"", "", "\xce\x94m/z"};
  note_array.setName("notes");
  note_array.setMetaValue("source", "hand");
  notes.getStringDataArrays().push_back(note_array);
  original.addSpectrum(notes);
  MSSpectrum<Peak1D> empty;
  empty.setNativeID("scan=9");
  // An array with a name and no content still has to be there after loading.
  empty.getStringDataArrays().emplace_back().setName("nothing");
  original.addSpectrum(empty);

  TempDir dir;
  const std::string path = dir.file("annotated.mzML");
  MzMLFile().store(path, original);
  const std::string text = readFile(path);
  EXPECT_NE(text.find("accession=\"MS:1001479\" name=\"null-terminated ASCII string\""),
            std::string::npos);
  MSExperiment<> copy;
  MzMLFile().load(path, copy);
  ASSERT_EQ(copy.size(), 3U);
  // The arrays that carry the annotation in the file are taken up into it and do not appear a
  // second time among the spectrum's own arrays.
  EXPECT_TRUE(copy[0].getStringDataArrays().empty());
  EXPECT_TRUE(copy[0].getFloatDataArrays().empty());
  expectSameAnnotation(copy[0], annotated);
  // Brings the expected array to four strings, as the file holds one for each peak.
  note_array.push_back("");
  EXPECT_EQ(copy[1].getStringDataArrays(), MSSpectrum<Peak1D>::StringDataArrays{note_array});
  EXPECT_EQ(copy[2].getStringDataArrays(), empty.getStringDataArrays());

  // Writing what was read gives the same file again.
  const std::string again = dir.file("again.mzML");
  MzMLFile().store(again, copy);
  EXPECT_EQ(readFile(again), text);

  // The checked-in file (written the same way, validated by the schema
  // test) reads as the annotation gives it.
  MSExperiment<> fixture;
  MzMLFile().load(annotated_fixture, fixture);
  ASSERT_EQ(fixture.size(), 1U);
  expectSameAnnotation(fixture[0], annotated);
  // And the annotation made now is written as that file was.
  MSExperiment<> alone;
  alone.addSpectrum(annotated);
  MzMLFile().store(dir.file("alone.mzML"), alone);
  // Compares bytes and not values, so a change in the writer's output shows here even where the
  // reader would not notice it.
  EXPECT_EQ(readFile(dir.file("alone.mzML")), readFile(annotated_fixture));
}

TEST(MzMLWriter, RefusesAnIdWrittenBefore)
{
  // The reader keeps a file that repeats an id; mzML holds each id once, so
  // the writer refuses the second holder, naming both, and goes on.
  TempDir dir;
  MSSpectrum<Peak1D> spectrum;
  spectrum.push_back(Peak1D(100.0, 1.0F));
  MSChromatogram<ChromatogramPeak> chromatogram;
  chromatogram.push_back(ChromatogramPeak(1.0, 2.0));
  MzMLWriter writer;
  writer.open(dir.file("out.mzML"));
  spectrum.setNativeID("index=1"); // the id the writer gives spectrum 1 when it has none
  writer.write(spectrum);
  // Without an ID the writer derives one from the position, which is "index=1" for the second
  // spectrum, the very ID the first one was given.
  spectrum.setNativeID("");
  try {
    writer.write(spectrum);
    ADD_FAILURE() << "no exception";
  } catch (const Exception::InvalidValue& e) {
    EXPECT_EQ(e.getMessage(), dir.file("out.mzML") +
                                  ": spectrum 1 (id \"index=1\"): spectrum 0 has that id; mzML "
                                  "holds each id once");
  }
  // The refused spectrum has not used up its position: this one becomes spectrum 1.
  spectrum.setNativeID("scan=2");
  writer.write(spectrum);
  chromatogram.setNativeID("TIC");
  writer.write(chromatogram);
  try {
    writer.write(chromatogram);
    ADD_FAILURE() << "no exception";
  } catch (const Exception::InvalidValue& e) {
    // Chromatograms are counted and named separately in the message, which gives the position of
    // the earlier holder too.
    EXPECT_EQ(e.getMessage(), dir.file("out.mzML") +
                                  ": chromatogram 1 (id \"TIC\"): chromatogram 0 has that id; "
                                  "mzML holds each id once");
  }
  writer.close();
  MSExperiment<> read;
  MzMLFile().load(dir.file("out.mzML"), read);
  ASSERT_EQ(read.size(), 2U);
  EXPECT_EQ(read[0].getNativeID(), "index=1");
  EXPECT_EQ(read[1].getNativeID(), "scan=2");
  EXPECT_EQ(read.getChromatograms().size(), 1U);

  // A whole store of a run that repeats an id writes nothing.
  MSExperiment<> experiment;
  // The same spectrum twice is the simplest run with a repeated ID.
  experiment.addSpectrum(read[1]);
  experiment.addSpectrum(read[1]);
  EXPECT_THROW(MzMLFile().store(dir.file("store.mzML"), experiment), Exception::InvalidValue);
  // The store goes through the same checks, and since one element is refused, no file appears at
  // all.
  EXPECT_FALSE(std::filesystem::exists(dir.file("store.mzML")));
}

TEST(MzMLWriter, RefusesStringArraysItCannotWriteAndKeepsTheFileIntact)
{
  // Not constant, because its ID is changed and set back within the loop.
  MSSpectrum<Peak1D> good = annotatedSpectrum();
  struct Row
  {
    const char* name;
    std::vector<String> strings;
    std::string message;
  };
  // The length is given explicitly for the string with the NUL, as a plain literal would end
  // there. Strings in the file are separated by that very byte, so one inside a string would shift
  // all that follow. The second row has one string more than there are peaks; fewer would be
  // padded.
  const std::vector<Row> rows = {
      {"NUL inside a string", {"b2", String("y1\0x", 4)}, "string 1 holds a NUL byte"},
      {"more strings than peaks", std::vector<String>(good.size() + 1), "strings for"},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MSSpectrum<Peak1D> bad = good;
    bad.setNativeID("scan=8");
    auto& array = bad.getStringDataArrays().emplace_back();
    array.setName("notes");
    array.assign(row.strings.begin(), row.strings.end());
    // The part of the message that is the same for both rows: file, spectrum with its ID, and the
    // array's name.
    const std::string expected_start =
        dir.file("out.mzML") + ": spectrum 1 (id \"scan=8\"), string data array \"notes\": ";

    // Streaming: the refused spectrum is left out whole; the file goes on.
    MzMLWriter writer;
    writer.open(dir.file("out.mzML"));
    writer.write(good);
    try {
      writer.write(bad);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::InvalidValue& e) {
      EXPECT_EQ(e.getMessage().substr(0, expected_start.size()), expected_start);
      EXPECT_NE(e.getMessage().find(row.message), std::string::npos) << e.getMessage();
    }
    // The ID scan=7 is already in this file, so a second copy of the spectrum needs another one.
    good.setNativeID("scan=9");
    writer.write(good);
    writer.close();
    MSExperiment<> read;
    MzMLFile().load(dir.file("out.mzML"), read);
    ASSERT_EQ(read.size(), 2U);
    EXPECT_EQ(read[1].getNativeID(), "scan=9");
    expectSameAnnotation(read[1], good);
    // Restores the ID for the store below, for the next row and for the message expected after the
    // loop.
    good.setNativeID("scan=7");

    // A whole store writes no file at all.
    MSExperiment<> experiment;
    experiment.addSpectrum(good);
    experiment.addSpectrum(bad);
    EXPECT_THROW(MzMLFile().store(dir.file("store.mzML"), experiment), Exception::InvalidValue);
    EXPECT_FALSE(std::filesystem::exists(dir.file("store.mzML")));
  }

  // A peak annotation made for other peaks is refused, not written against
  // the wrong ones.
  MSSpectrum<Peak1D> stale = good;
  // Adds a peak without renewing the annotation, whose positions were made for the earlier number
  // of peaks.
  stale.push_back(Peak1D(2000.0, 1.0F));
  MSExperiment<> experiment;
  experiment.addSpectrum(stale);
  try {
    MzMLFile().store(dir.file("stale.mzML"), experiment);
    ADD_FAILURE() << "no exception";
  } catch (const Exception::InvalidValue& e) {
    EXPECT_EQ(e.getMessage(), dir.file("stale.mzML") +
                                  ": spectrum 0 (id \"scan=7\"): its peak annotation was made "
                                  "for " +
                                  std::to_string(good.size()) + " peaks, it has " +
                                  std::to_string(stale.size()));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("stale.mzML")));
}

// Names given by the user are turned into vocabulary terms where the vocabulary has them and are
// kept as free text where it does not. The test writes a spectrum with one array for each row and
// checks the elements as text first and then as read back.
TEST(MzMLWriter, NamesTermsFromTheVocabularyAndFurtherArraysByTheirTerm)
{
  struct Row
  {
    const char* name;
    const char* unit; // the array's meta value "unit"; empty for none
    bool integers;
    std::string term; // the array's cvParam as written
    bool unit_as_user_param;
    const char* unit_read_back;
  };
  // Units may be given by name or by accession and come back by name. A name must be a term of the
  // right kind: "ms level" exists but is no array, and "m/z array" exists but is no unit, so both
  // stay text. An unknown unit is written as a user parameter, so that it is not lost.
  const std::vector<Row> rows = {
      {"mean inverse reduced ion mobility array", "volt-second per square centimeter", false,
       "accession=\"MS:1003006\" name=\"mean inverse reduced ion mobility array\" value=\"\" "
       "unitCvRef=\"MS\" unitAccession=\"MS:1002814\" "
       "unitName=\"volt-second per square centimeter\"/>",
       false, "volt-second per square centimeter"},
      // A unit given by accession; the unit ontology's cvRef.
      {"flow rate array", "UO:0000271", false,
       "accession=\"MS:1000820\" name=\"flow rate array\" value=\"\" unitCvRef=\"UO\" "
       "unitAccession=\"UO:0000271\" unitName=\"microliters per minute\"/>",
       false, "microliters per minute"},
      {"signal to noise array", "", false,
       "accession=\"MS:1000517\" name=\"signal to noise array\" value=\"\"/>", false, ""},
      {"charge array", "", true, "accession=\"MS:1000516\" name=\"charge array\" value=\"\"/>",
       false, ""},
      // Names that are no array term, and units that are no unit, stay as they were.
      {"mass error (ppm)", "furlongs", false,
       "accession=\"MS:1000786\" name=\"non-standard data array\" value=\"mass error (ppm)\"/>",
       true, "furlongs"},
      {"ms level", "", false,
       "accession=\"MS:1000786\" name=\"non-standard data array\" value=\"ms level\"/>", false, ""},
      {"ion number", "m/z array", true,
       "accession=\"MS:1000786\" name=\"non-standard data array\" value=\"ion number\"/>", true,
       "m/z array"},
      // A non-standard array whose unit the vocabulary knows.
      {"my times", "second", false,
       "accession=\"MS:1000786\" name=\"non-standard data array\" value=\"my times\" "
       "unitCvRef=\"UO\" unitAccession=\"UO:0000010\" unitName=\"second\"/>",
       false, "second"},
  };
  MSSpectrum<Peak1D> spectrum;
  spectrum.setNativeID("scan=1");
  spectrum.setMsLevel(2);
  for (int i = 0; i < 3; ++i) spectrum.push_back(Peak1D(100.0 + i, 10.0F));
  for (const Row& row : rows) {
    // Points to the part that both kinds of arrays have in common, so that name and unit are set
    // once for either. It is used before the next array is added, since growing the vector could
    // move the one it points to.
    MetaInfoDescription* described = nullptr;
    if (row.integers) {
      auto& array = spectrum.getIntegerDataArrays().emplace_back();
      array.assign({1, 2, 3});
      described = &array;
    } else {
      auto& array = spectrum.getFloatDataArrays().emplace_back();
      array.assign({0.5F, 1.5F, 2.5F});
      described = &array;
    }
    described->setName(row.name);
    if (*row.unit != '\0') described->setMetaValue("unit", row.unit);
  }
  Precursor precursor;
  precursor.setMZ(500.0);
  precursor.setIntensity(1000.0);
  // Any dissociation method or flag-like activation attribute of the
  // vocabulary is a cvParam; other names stay userParams.
  precursor.setMetaValue(
      "activation method",
      DataValue(std::vector<String>{"sustained off-resonance irradiation",
                                    "electron-transfer/higher-energy collision dissociation",
                                    "my own method", "collision energy"}));
  // The list above mixes two methods of the vocabulary, a free name, and a term that takes a value
  // and thus cannot stand for a method.
  spectrum.getPrecursors().push_back(precursor);
  MSExperiment<> experiment;
  experiment.addSpectrum(spectrum);
  TempDir dir;
  const std::string path = dir.file("arrays.mzML");
  MzMLFile().store(path, experiment);
  const std::string text = readFile(path);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t at = text.find(row.term);
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = text.find("</binaryDataArray>", at);
    // The blank in the search text keeps it from matching <binaryDataArrayList. Going back from
    // the term to the nearest start tag gives the element that the term belongs to.
    const std::size_t begin = text.rfind("<binaryDataArray ", at);
    const std::string element = text.substr(begin, end - begin);
    // Integer arrays must be written as integers and the others as floats, whatever term names
    // them.
    EXPECT_NE(element.find(row.integers ? "name=\"32-bit integer\"" : "name=\"32-bit float\""),
              std::string::npos);
    EXPECT_EQ(element.find("<userParam name=\"unit\"") != std::string::npos,
              row.unit_as_user_param);
  }
  for (const char* line : {
           // Units and terms named as the vocabulary names them.
           "accession=\"MS:1000515\" name=\"intensity array\" value=\"\" unitCvRef=\"MS\" "
           "unitAccession=\"MS:1000131\" unitName=\"number of detector counts\"/>",
           "accession=\"MS:1000042\" name=\"peak intensity\" value=\"1000\" unitCvRef=\"MS\" "
           "unitAccession=\"MS:1000131\" unitName=\"number of detector counts\"/>",
           "<cvParam cvRef=\"MS\" accession=\"MS:1000282\" "
           "name=\"sustained off-resonance irradiation\" value=\"\"/>",
           "<cvParam cvRef=\"MS\" accession=\"MS:1002631\" "
           "name=\"electron-transfer/higher-energy collision dissociation\" value=\"\"/>",
           "<userParam name=\"activation method\" value=\"my own method\" type=\"xsd:string\"/>",
           // A term that takes a value is no method.
           "<userParam name=\"activation method\" value=\"collision energy\" "
           "type=\"xsd:string\"/>",
       }) {
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line), std::string::npos);
  }

  // Read back: each array with its name, values and unit.
  MSExperiment<> copy;
  MzMLFile().load(path, copy);
  ASSERT_EQ(copy.size(), 1U);
  const auto& floats = copy[0].getFloatDataArrays();
  const auto& integers = copy[0].getIntegerDataArrays();
  ASSERT_EQ(floats.size(), spectrum.getFloatDataArrays().size());
  ASSERT_EQ(integers.size(), spectrum.getIntegerDataArrays().size());
  // The two kinds come back in separate lists, each in the order of writing, so a counter for each
  // follows the rows.
  std::size_t next_float = 0;
  std::size_t next_integer = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // at() throws if a list is shorter than expected, and the casts bring both kinds to the common
    // base, so that the checks below are written once.
    const MetaInfoDescription& read =
        row.integers ? static_cast<const MetaInfoDescription&>(integers.at(next_integer++))
                     : static_cast<const MetaInfoDescription&>(floats.at(next_float++));
    EXPECT_EQ(read.getName(), row.name);
    // The second argument is returned where an array has no unit, which matches the empty text in
    // those rows.
    EXPECT_EQ(read.getMetaValue("unit", DataValue("")), DataValue(row.unit_read_back));
  }
  EXPECT_EQ(std::vector<float>(floats[0].begin(), floats[0].end()),
            (std::vector<float>{0.5F, 1.5F, 2.5F}));
  EXPECT_EQ(std::vector<std::int32_t>(integers[0].begin(), integers[0].end()),
            (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(MzMLWriter, WritesEveryArrayOfChromatogramsAndRefusesBadStringsBeforeAByte)
{
  MSChromatogram<ChromatogramPeak> chromatogram;
  chromatogram.setNativeID("tic");
  for (int i = 0; i < 3; ++i) chromatogram.push_back(ChromatogramPeak(10.0 * i, 100.0 + i));
  // The reference leads into the array list of the chromatogram, and each of the three kinds has a
  // list of its own, so adding to one leaves the others' references valid.
  auto& pressure = chromatogram.getFloatDataArrays().emplace_back();
  pressure.setName("pressure array");
  pressure.setMetaValue("unit", "pascal");
  pressure.assign({1.5F, 2.5F, 3.5F});
  auto& ions = chromatogram.getIntegerDataArrays().emplace_back();
  ions.setName("ion number");
  ions.assign({7, 8, 9});
  auto& notes = chromatogram.getStringDataArrays().emplace_back();
  notes.setName("notes");
  notes.assign({"start", "", "end"});
  MSSpectrum<Peak1D> spectrum;
  spectrum.setNativeID("scan=1");
  spectrum.push_back(Peak1D(100.0, 1.0F));

  TempDir dir;
  const std::string path = dir.file("chromatograms.mzML");
  // Copied with all its arrays, so that a single surplus string is the difference that gets it
  // refused.
  MSChromatogram<ChromatogramPeak> bad = chromatogram;
  bad.setNativeID("bad");
  // Makes four strings for three points.
  bad.getStringDataArrays()[0].push_back("one too many");
  {
    // Streaming: the refused chromatogram is left out whole, even the end of
    // the spectrum list it would have started; the file goes on.
    MzMLWriter writer;
    writer.open(path);
    writer.write(spectrum);
    try {
      writer.write(bad);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::InvalidValue& e) {
      EXPECT_EQ(e.getMessage(), path + ": chromatogram 0 (id \"bad\"), string data array "
                                       "\"notes\": 4 strings for 3 points");
    }
    // The sound chromatogram takes the place numbered 0 that the refused one did not get.
    writer.write(chromatogram);
    writer.close();
  }
  const std::string text = readFile(path);
  // Five arrays: time, intensity, pressure, ion number and notes.
  EXPECT_NE(text.find("<binaryDataArrayList count=\"5\">"), std::string::npos);
  EXPECT_NE(text.find("accession=\"MS:1000821\" name=\"pressure array\" value=\"\" "
                      "unitCvRef=\"UO\" unitAccession=\"UO:0000110\" unitName=\"pascal\"/>"),
            std::string::npos);
  MSExperiment<> copy;
  MzMLFile().load(path, copy);
  ASSERT_EQ(copy.size(), 1U);
  ASSERT_EQ(copy.getChromatograms().size(), 1U);
  const auto& read = copy.getChromatograms()[0];
  EXPECT_EQ(read.getNativeID(), "tic");
  EXPECT_EQ(read.getFloatDataArrays(), chromatogram.getFloatDataArrays());
  EXPECT_EQ(read.getIntegerDataArrays(), chromatogram.getIntegerDataArrays());
  EXPECT_EQ(read.getStringDataArrays(), chromatogram.getStringDataArrays());
}

// Damages the string array of a stored spectrum in several ways. The array is described by what it
// holds, "mzPAF annotation", and the message names the spectrum around it.
TEST(MzMLReader, BadStringArrayIsAParseErrorNamingTheSpectrum)
{
  MSExperiment<> experiment;
  experiment.addSpectrum(annotatedSpectrum());
  const std::size_t peaks = experiment[0].size();
  TempDir dir;
  MzMLFile().store(dir.file("good.mzML"), experiment);
  const std::string text = readFile(dir.file("good.mzML"));
  // Finds the term for null-terminated strings; the next <binary> after it is therefore the
  // payload of that array.
  const std::size_t term = text.find("MS:1001479");
  ASSERT_NE(term, std::string::npos);
  const std::size_t begin = text.find("<binary>", term) + 8;
  const std::string payload = text.substr(begin, text.find("</binary>", begin) - begin);
  // Compresses and encodes raw bytes like the original payload and corrects the encodedLength, so
  // the content of the strings is the one thing wrong in these rows.
  const auto withBytes = [&](const std::string& bytes) {
    Internal::BinaryArrayCodec codec;
    std::string base64;
    codec.encodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      Internal::BinaryArrayCodec::Compression::Zlib, base64);
    return replacePayload(text, payload, base64);
  };
  // A NUL ends each string, so this many NULs are as many empty strings, one for each peak.
  const std::string nuls(peaks, '\0');
  const std::string where = "spectrum 0 (id \"scan=7\"), mzPAF annotation: ";
  const std::string length = ", but defaultArrayLength is " + std::to_string(peaks);
  // One NUL less is one string too few, and one ended string more is one too many. In the third
  // row the last string lacks its NUL. The fourth cuts the text to two characters without touching
  // the encodedLength, and the base64 fault is what gets reported. The last adds a numeric type to
  // the same array, whose number counts from 0.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {withBytes(nuls.substr(1)), where + std::to_string(peaks - 1) + " strings" + length},
      {withBytes(nuls + "y1" + '\0'), where + std::to_string(peaks + 1) + " strings" + length},
      {withBytes(nuls.substr(1) + "y1"), where + "the last string is not terminated by a NUL byte"},
      {replaceOnce(text, payload, "eJ"), where + "corrupt base64: 2 characters are not a multiple "
                                                 "of 4 (truncated text?)"},
      {replaceOnce(text, "name=\"null-terminated ASCII string\" value=\"\"/>",
                   "name=\"null-terminated ASCII string\" value=\"\"/><cvParam cvRef=\"MS\" "
                   "accession=\"MS:1000521\" name=\"32-bit float\" value=\"\"/>"),
       "spectrum 0 (id \"scan=7\"): binary data array 3 gives both null-terminated strings and a "
       "numeric encoding"},
  };
  for (const auto& [content, message] : rows) {
    SCOPED_TRACE(message);
    const std::string path = dir.write("bad.mzML", content);
    EXPECT_EQ(loadError(path), message);
  }
}

TEST(MzMLReader, ReadsStringArraysOfChromatogramsToo)
{
  // Chromatogram "sic" (10 points) of the plain example with a string array
  // of 10 or 9 uncompressed strings.
  const auto withStrings = [](const std::string& bytes) {
    // Strings are stored without compression here, which the reader must accept when no
    // compression is stated.
    std::string base64;
    Internal::BinaryArrayCodec::encodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             bytes.size(), base64);
    // The end tags of the array list, the chromatogram and the chromatogram list together occur
    // where the last chromatogram ends, which makes the anchor unique.
    return replaceOnce(
        readFile(tiny_plain),
        "</binaryDataArrayList>\n        </chromatogram>\n      </chromatogramList>",
        "<binaryDataArray encodedLength=\"" + std::to_string(base64.size()) +
            "\">\n<cvParam cvRef=\"MS\" accession=\"MS:1001479\" name=\"null-terminated ASCII "
            "string\"/>\n<cvParam cvRef=\"MS\" accession=\"MS:1000786\" name=\"non-standard data "
            "array\" value=\"notes\"/>\n<binary>" +
            base64 + "</binary>\n</binaryDataArray>\n</binaryDataArrayList>\n</chromatogram>\n" +
            "</chromatogramList>");
  };
  TempDir dir;
  // Ten strings: "first", eight empty ones and "last", each with its NUL. The NULs are added as
  // characters, since a literal would stop at the first.
  const std::string ten = std::string("first") + '\0' + std::string(8, '\0') + "last" + '\0';
  MSExperiment<> experiment;
  MzMLFile().load(dir.write("good.mzML", withStrings(ten)), experiment);
  MSChromatogram<ChromatogramPeak>::StringDataArray expected{"first", "", "", "", "",
                                                             "",      "", "", "", "last"};
  expected.setName("notes");
  EXPECT_EQ(experiment.getChromatograms().at(1).getStringDataArrays(),
            MSChromatogram<ChromatogramPeak>::StringDataArrays{expected});

  // Leaving out the first six bytes, "first" and its NUL, makes nine strings for ten points.
  const std::string path = dir.write("bad.mzML", withStrings(ten.substr(6)));
  EXPECT_EQ(loadError(path),
            "chromatogram 1 (id \"sic\"), notes: 9 strings, but defaultArrayLength is 10");
}

namespace {

/// A <binaryDataArray> of `values` stored uncompressed in `precision`, with
/// the array term `term` (attributes after cvRef, e.g. accession="..." name="...").
std::string arrayElement(const std::vector<double>& values, Codec::Precision precision,
                         const std::string& term)
{
  // Makes the element by hand, so that tests can give an array any type and any term, also
  // combinations that the writer would not choose.
  Codec codec;
  std::string base64;
  codec.encode(values.data(), values.size(),
               {precision, Codec::Compression::None, Codec::Numpress::None}, base64);
  // Each text closes the accession's quote and opens that of the name; the line that builds the
  // element adds the missing quotes at both ends.
  const char* type = precision == Codec::Precision::Float64 ? "MS:1000523\" name=\"64-bit float"
                     : precision == Codec::Precision::Int64 ? "MS:1000522\" name=\"64-bit integer"
                     : precision == Codec::Precision::Int32 ? "MS:1000519\" name=\"32-bit integer"
                                                            : "MS:1000521\" name=\"32-bit float";
  return "<binaryDataArray encodedLength=\"" + std::to_string(base64.size()) +
         "\"><cvParam cvRef=\"MS\" accession=\"" + type + "\" value=\"\"/><cvParam cvRef=\"MS\" " +
         term + "/><binary>" + base64 + "</binary></binaryDataArray>\n";
}

/// `text` with `insertion` put before the first `marker` after `after`.
std::string insertAfter(const std::string& text, const std::string& after,
                        const std::string& marker, const std::string& insertion)
{
  // Two searches, because the marker occurs in many elements: the first finds the element meant,
  // the second the next marker behind it. Either one missing throws, as in replaceOnce.
  const std::size_t from = text.find(after);
  if (from == std::string::npos) throw std::logic_error("fixture text not found: " + after);
  const std::size_t at = text.find(marker, from);
  if (at == std::string::npos) throw std::logic_error("fixture text not found: " + marker);
  return std::string(text).insert(at, insertion);
}

/// The <binaryDataArray> element of the written `text` that holds `term`,
/// after `after`.
std::string elementWith(const std::string& text, const std::string& after, const std::string& term)
{
  // The search starts at the given place, so the same term in an earlier spectrum is passed over.
  // A term that is not found gives an empty text, in which the callers' own search then fails. The
  // end tag is not part of the result.
  const std::size_t at = text.find(term, text.find(after));
  if (at == std::string::npos) return "";
  const std::size_t begin = text.rfind("<binaryDataArray ", at);
  return text.substr(begin, text.find("</binaryDataArray>", at) - begin);
}

} // namespace

// Values are held in memory as 32-bit floats or integers even if the file had 64 bits. The
// original type is remembered as a meta value, so that a copy is written in the same width and
// with the same terms.
TEST(MzMLFile, ACopyKeepsEachArraysTermUnitAndBinaryDataType)
{
  // Spectrum scan=20 (10 peaks, 64-bit intensities) with further arrays of
  // 64 bits, one named by its accession only; chromatogram sic with one more.
  const std::vector<double> mobility = {0.5, 0.75, 1.0234567891, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7};
  const std::vector<double> small = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // 1099511627776 is 2 to the power of 40: too large for a 32-bit integer, yet exact in a float
  // because it is a power of two.
  const std::vector<double> big = {1099511627776.0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  // The arrays are placed before the end of the list in scan=20. One gives its unit by a name the
  // vocabulary does not use, and another calls itself "flow", so the accessions have to decide.
  std::string text = insertAfter(
      readFile(tiny_plain), "id=\"scan=20\"", "</binaryDataArrayList>",
      arrayElement(
          mobility, Codec::Precision::Float64,
          "accession=\"MS:1003006\" name=\"mean inverse reduced ion mobility array\" "
          "value=\"\" unitCvRef=\"MS\" unitAccession=\"MS:1002814\" unitName=\"Vs/cm^2\"") +
          arrayElement(small, Codec::Precision::Int64,
                       "accession=\"MS:1000786\" name=\"non-standard data array\" "
                       "value=\"scan index\"") +
          arrayElement(big, Codec::Precision::Int64,
                       "accession=\"MS:1000786\" name=\"non-standard data array\" "
                       "value=\"big counts\"") +
          arrayElement(small, Codec::Precision::Float32,
                       "accession=\"MS:1000820\" name=\"flow\" value=\"\""));
  text = insertAfter(text, "id=\"sic\"", "</binaryDataArrayList>",
                     arrayElement(small, Codec::Precision::Float64,
                                  "accession=\"MS:1000821\" name=\"pressure array\" value=\"\" "
                                  "unitCvRef=\"UO\" unitAccession=\"UO:0000110\" "
                                  "unitName=\"pascal\""));
  TempDir dir;
  MSExperiment<> experiment;
  MzMLFile().load(dir.write("arrays.mzML", text), experiment);
  ASSERT_EQ(experiment.size(), 4U);
  const MSSpectrum<Peak1D>& spectrum = experiment[1];
  // Recorded for the intensities because 64 bits are not what the writer would choose for them;
  // for m/z they are, so nothing needs recording.
  EXPECT_EQ(spectrum.getMetaValue("intensity array: binary data type"), DataValue("64-bit float"));
  EXPECT_FALSE(spectrum.metaValueExists("m/z array: binary data type")); // 64 bits, as written
  ASSERT_EQ(spectrum.getFloatDataArrays().size(), 3U);
  const auto& ims = spectrum.getFloatDataArrays()[0];
  EXPECT_EQ(ims.getName(), "mean inverse reduced ion mobility array");
  // The file calls this unit "Vs/cm^2"; the name read is the vocabulary's.
  EXPECT_EQ(ims.getMetaValue("unit"), DataValue("volt-second per square centimeter"));
  EXPECT_EQ(ims.getMetaValue("binary data type"), DataValue("64-bit float"));
  EXPECT_EQ(ims[2], static_cast<float>(1.0234567891)); // held as the nearest float
  const auto& counts = spectrum.getFloatDataArrays()[1];
  EXPECT_EQ(counts.getName(), "big counts"); // beyond 32-bit integers, exact as floats
  EXPECT_EQ(counts.getMetaValue("binary data type"), DataValue("64-bit integer"));
  EXPECT_EQ(counts[0], 1099511627776.0F);
  EXPECT_EQ(spectrum.getFloatDataArrays()[2].getName(), "flow rate array");
  EXPECT_FALSE(spectrum.getFloatDataArrays()[2].metaValueExists("binary data type"));
  ASSERT_EQ(spectrum.getIntegerDataArrays().size(), 1U);
  // The small values fit 32-bit integers, so this array becomes an integer one and merely
  // remembers that the file had 64 bits.
  EXPECT_EQ(spectrum.getIntegerDataArrays()[0].getName(), "scan index");
  EXPECT_EQ(spectrum.getIntegerDataArrays()[0].getMetaValue("binary data type"),
            DataValue("64-bit integer"));
  const auto& sic = experiment.getChromatograms().at(1);
  ASSERT_EQ(sic.getFloatDataArrays().size(), 1U);
  EXPECT_EQ(sic.getFloatDataArrays()[0].getName(), "pressure array");
  EXPECT_EQ(sic.getFloatDataArrays()[0].getMetaValue("unit"), DataValue("pascal"));
  EXPECT_EQ(sic.getMetaValue("intensity array: binary data type"), DataValue("64-bit float"));

  // Written with the same terms, units and widths; read back the same.
  const std::string copy_path = dir.file("copy.mzML");
  MzMLFile().store(copy_path, experiment);
  const std::string copy_text = readFile(copy_path);
  // The remembered type is a note for the writer. It must show in the type of the array and not
  // appear in the file as a parameter.
  EXPECT_EQ(copy_text.find("<userParam name=\"binary data type\""), std::string::npos);
  EXPECT_EQ(copy_text.find(": binary data type"), std::string::npos);
  // Pairs a piece of text that identifies an array with the type its element must state.
  for (const auto& [term, type] : std::vector<std::pair<std::string, std::string>>{
           {"name=\"intensity array\"", "64-bit float"},
           {"name=\"m/z array\"", "64-bit float"},
           {"name=\"mean inverse reduced ion mobility array\" value=\"\" unitCvRef=\"MS\" "
            "unitAccession=\"MS:1002814\" unitName=\"volt-second per square centimeter\"/>",
            "64-bit float"},
           {"value=\"scan index\"", "64-bit integer"},
           {"value=\"big counts\"", "64-bit integer"},
           {"name=\"flow rate array\"", "32-bit float"}}) {
    SCOPED_TRACE(term);
    EXPECT_NE(elementWith(copy_text, "id=\"scan=20\"", term).find("name=\"" + type + "\""),
              std::string::npos);
  }
  for (const std::string term : {"name=\"intensity array\"", "name=\"pressure array\""}) {
    SCOPED_TRACE(term);
    EXPECT_NE(elementWith(copy_text, "id=\"sic\"", term).find("name=\"64-bit float\""),
              std::string::npos);
  }
  MSExperiment<> copy;
  MzMLFile().load(copy_path, copy);
  ASSERT_EQ(copy.size(), 4U);
  // Equality includes the meta values, so the remembered type and the unit have to come through
  // the second reading as well.
  EXPECT_EQ(copy[1].getFloatDataArrays(), spectrum.getFloatDataArrays());
  EXPECT_EQ(copy[1].getIntegerDataArrays(), spectrum.getIntegerDataArrays());
  EXPECT_EQ(copy[1].getMetaValue("intensity array: binary data type"), DataValue("64-bit float"));
  EXPECT_EQ(copy.getChromatograms().at(1).getFloatDataArrays(), sic.getFloatDataArrays());
  EXPECT_EQ(copy.getChromatograms().at(1).getMetaValue("intensity array: binary data type"),
            DataValue("64-bit float"));
}

// A recorded type is a wish: it is followed where the values survive it and set aside where they
// would not.
TEST(MzMLWriter, WritesTheRecordedBinaryDataTypeWhereTheValuesFitIt)
{
  struct Row
  {
    const char* what;
    const char* recorded; // empty: none
    double value;
    const char* written;
  };
  // 100.5 is exact in a float, so m/z may be written in 32 bits on request; 100.1 is not and stays
  // at 64. Half a unit cannot be written as an integer, and a type the writer does not know is
  // passed over. For chromatogram intensities without a record the value decides: 0.5 fits a float
  // and 0.1 does not.
  const std::vector<Row> rows = {
      {"m/z array", "32-bit float", 100.5, "32-bit float"},
      {"m/z array", "32-bit float", 100.1, "64-bit float"}, // not a float: 64 bits
      {"m/z array", "", 100.5, "64-bit float"},
      {"intensity array", "64-bit float", 7.5, "64-bit float"},
      {"intensity array", "", 7.5, "32-bit float"},
      {"further", "64-bit integer", 1099511627776.0, "64-bit integer"},
      {"further", "64-bit integer", 0.5, "32-bit float"}, // not an integer: as usual
      {"further", "16-bit float", 0.5, "32-bit float"},   // no type the writer writes
      {"chromatogram intensity", "", 0.5, "32-bit float"},
      {"chromatogram intensity", "", 0.1, "64-bit float"}, // a double that a float cannot hold
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + " " + row.recorded + " " + std::to_string(row.value));
    MSExperiment<> experiment;
    MSSpectrum<Peak1D> spectrum;
    const std::string what = row.what;
    // The value goes into the array under test, and the other one gets a number that is exact in a
    // float.
    spectrum.push_back(Peak1D(what == "m/z array" ? row.value : 100.0,
                              what == "intensity array" ? static_cast<float>(row.value) : 1.0F));
    // The text that identifies the array's element later; further arrays and chromatograms replace
    // it below.
    std::string term = "name=\"" + what + "\"";
    if (what == "further") {
      auto& array = spectrum.getFloatDataArrays().emplace_back();
      array.setName("counts");
      array.push_back(static_cast<float>(row.value));
      // A further array carries the record itself, whereas for m/z and intensity it sits on the
      // spectrum under a key that begins with the array's name.
      if (*row.recorded != '\0') array.setMetaValue("binary data type", row.recorded);
      term = "value=\"counts\"";
    } else if (*row.recorded != '\0') {
      spectrum.setMetaValue(what + ": binary data type", row.recorded);
    }
    experiment.addSpectrum(spectrum);
    // Where the search for the element starts. Spectrum and chromatogram both have an intensity
    // array, so the chromatogram case has to begin further on.
    std::string after = "<spectrum ";
    if (what == "chromatogram intensity") {
      MSChromatogram<ChromatogramPeak> chromatogram;
      chromatogram.push_back(ChromatogramPeak(1.0, row.value));
      experiment.getChromatograms().push_back(chromatogram);
      after = "<chromatogram ";
      term = "name=\"intensity array\"";
    }
    MzMLFile().store(dir.file("types.mzML"), experiment);
    const std::string text = readFile(dir.file("types.mzML"));
    const std::string element = elementWith(text, after, term);
    EXPECT_NE(element.find(std::string("name=\"") + row.written + "\""), std::string::npos)
        << element;
    // Whether followed or not, the record must not leak into the file as text.
    EXPECT_EQ(text.find("binary data type"), std::string::npos);
  }
}

TEST(MzMLReader, RefusesWhatItCannotHoldOrDecodeNamingTheSpectrumAndValue)
{
  const std::string plain = readFile(tiny_plain);
  // 1e300 is a sound double far beyond the largest float of about 3.4e38. It stands at position 3,
  // counted from 0, as in the messages.
  const std::vector<double> huge = {1, 2, 3, 1e300, 5, 6, 7, 8, 9, 10};
  const std::vector<double> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::string intensities =
      "AAAAAAAANEAAAAAAAAAyQAAAAAAAADBAAAAAAAAALEAAAAAAAAAoQAAAAAAAACRAAAAAAAAAIEAAAAAAAAAYQAAAAAAA"
      "ABBAAAAAAAAAAEA=";
  Codec codec;
  std::string huge_intensities;
  // Ten doubles again, so the new payload is as long as the one it replaces and the encodedLength
  // stays right.
  codec.encode(huge.data(), huge.size(),
               {Codec::Precision::Float64, Codec::Compression::None, Codec::Numpress::None},
               huge_intensities);
  const std::string where = "spectrum 1 (id \"scan=20\")";
  const auto withArray = [&plain](const std::string& element) {
    return insertAfter(plain, "id=\"scan=20\"", "</binaryDataArrayList>", element);
  };
  // 4294967297 is one more than 2 to the power of 32: too large for a 32-bit integer, and floats
  // of that size are 512 apart, so it has no exact float either. The inserted array is number 2
  // after m/z and intensity. In the last two rows the file's names "half" and "grid" give way to
  // the vocabulary's names in the message, as the accession identifies a term.
  const std::vector<std::pair<std::string, std::string>> rows = {
      // A 64-bit value that the 32-bit float holding it cannot hold.
      {replaceOnce(plain, intensities, huge_intensities),
       where + ", intensity array: value 1e+300 (point 3) is beyond the range of the 32-bit "
               "float that holds it (at most 3.4028235e+38)"},
      {withArray(arrayElement(huge, Codec::Precision::Float64,
                              "accession=\"MS:1000517\" name=\"signal to noise array\" "
                              "value=\"\"")),
       where + ", signal to noise array: value 1e+300 (point 3) is beyond the range of the "
               "32-bit float that holds it (at most 3.4028235e+38)"},
      {withArray(arrayElement({1, 2, 3, 4, 5, 6, 7, 8, 9, 4294967297.0}, Codec::Precision::Int64,
                              "accession=\"MS:1000786\" name=\"non-standard data array\" "
                              "value=\"ids\"")),
       where + ", ids: integer 4294967297 (point 9) is held neither by a 32-bit integer nor "
               "exactly by a 32-bit float"},
      // Data types and compressions the vocabulary knows but the reader cannot decode.
      {withArray(replaceOnce(arrayElement(ten, Codec::Precision::Float32,
                                          "accession=\"MS:1000517\" name=\"signal to noise "
                                          "array\" value=\"\""),
                             "accession=\"MS:1000521\" name=\"32-bit float\"",
                             "accession=\"MS:1000520\" name=\"half\"")),
       where + ": binary data array 2 has the binary data type \"16-bit float\" (MS:1000520), "
               "which is not supported (32- or 64-bit float or integer, or null-terminated "
               "strings)"},
      {withArray(replaceOnce(arrayElement(ten, Codec::Precision::Float32,
                                          "accession=\"MS:1000517\" name=\"signal to noise "
                                          "array\" value=\"\""),
                             "<binary>",
                             "<cvParam cvRef=\"MS\" accession=\"MS:1003826\" name=\"grid\" "
                             "value=\"x\"/><binary>")),
       where + ": unsupported binary data compression \"coordinate grid encoding\" "
               "(MS:1003826)"},
  };
  TempDir dir;
  for (const auto& [content, message] : rows) {
    SCOPED_TRACE(message);
    const std::string path = dir.write("bad.mzML", content);
    EXPECT_EQ(loadError(path), message);
  }
}

// Accessions and the vocabulary decide what a term is called, what type its value has and what
// role it plays. The name in the file counts where the vocabulary lacks the accession.
TEST(MzMLReader, KnowsTermsByTheVocabulary)
{
  std::string text = readFile(tiny_plain);
  // The instrument configuration lists a source term before the model.
  text = replaceOnce(text, "<cvParam cvRef=\"MS\" accession=\"MS:1000554\" name=\"LCQ Deca\"",
                     "<cvParam cvRef=\"MS\" accession=\"MS:1000073\" name=\"ESI\" value=\"\"/>"
                     "<cvParam cvRef=\"MS\" accession=\"MS:1000554\" name=\"LCQ Deca\"");
  // A SHA-256 checksum of a source file.
  text = replaceOnce(text, "value=\"3456789012345678901234567890123456789012\"/>",
                     "value=\"3456789012345678901234567890123456789012\"/><cvParam cvRef=\"MS\" "
                     "accession=\"MS:1003151\" name=\"SHA-256\" value=\"abcd\"/>");
  // Spectrum scan=20: an SRM spectrum, a numeric-looking title, a term named
  // otherwise in the file, a term the vocabulary lacks, and an activation
  // term that is no method.
  text = replaceOnce(
      text, "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" value=\"\"/>",
      "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" value=\"\"/>"
      "<cvParam cvRef=\"MS\" accession=\"MS:1000583\" name=\"SRM spectrum\" value=\"\"/>"
      "<cvParam cvRef=\"MS\" accession=\"MS:1000796\" name=\"spectrum title\" value=\"1e3\"/>"
      "<cvParam cvRef=\"MS\" accession=\"MS:1000618\" name=\"highest wavelength\" "
      "value=\"12.5\"/>"
      "<cvParam cvRef=\"MS\" accession=\"MS:9999999\" name=\"future term\" value=\"5\"/>");
  // Adds a second method under a short name, and a term that is out of place among the activation
  // terms, to see that the two are told apart.
  text = replaceOnce(text,
                     "<cvParam cvRef=\"MS\" accession=\"MS:1000133\" "
                     "name=\"collision-induced dissociation\" value=\"\"/>\n                "
                     "<cvParam cvRef=\"MS\" accession=\"MS:1000045\"",
                     "<cvParam cvRef=\"MS\" accession=\"MS:1000133\" "
                     "name=\"collision-induced dissociation\" value=\"\"/><cvParam cvRef=\"MS\" "
                     "accession=\"MS:1000422\" name=\"HCD\" value=\"\"/><cvParam cvRef=\"MS\" "
                     "accession=\"MS:1000130\" name=\"positive scan\" value=\"\"/><cvParam "
                     "cvRef=\"MS\" accession=\"MS:1000045\"");
  TempDir dir;
  MSExperiment<> experiment;
  MzMLFile().load(dir.write("terms.mzML", text), experiment);
  // The first term of the configuration is now an ion source; the model must be found by what kind
  // of term it is and not by its place.
  EXPECT_EQ(experiment.getInstrument(), "LCQ Deca");
  EXPECT_EQ(experiment.getMetaValue("electrospray ionization"), DataValue(""));
  // The added checksum follows the third file's SHA-1 value and so comes last; the algorithm's
  // name is kept in front of the value.
  EXPECT_EQ(experiment.getMetaValue("source file checksum").toStringList().back(), "SHA-256 abcd");
  const MSSpectrum<Peak1D>& spectrum = experiment[1];
  EXPECT_EQ(spectrum.getMetaValue("spectrum type"), DataValue("SRM spectrum"));
  // Looks like the number 1000 but belongs to a term whose value is text, so it must stay "1e3".
  EXPECT_EQ(spectrum.getMetaValue("spectrum title"), DataValue("1e3"));
  // Named as the vocabulary names MS:1000618, a number as its type says.
  EXPECT_EQ(spectrum.getMetaValue("highest observed wavelength"), DataValue(12.5));
  // Nothing is known of this term's value type, so the value stays text although it could be a
  // number.
  EXPECT_EQ(spectrum.getMetaValue("future term"), DataValue("5"));
  const Precursor& precursor = spectrum.getPrecursors().at(0);
  // Two methods make a list, in file order and with the vocabulary's names.
  EXPECT_EQ(precursor.getMetaValue("activation method").toStringList(),
            (std::vector<String>{"collision-induced dissociation",
                                 "beam-type collision-induced dissociation"}));
  // A term that is no method is kept under its own name with an empty value instead of joining the
  // list.
  EXPECT_EQ(precursor.getMetaValue("positive scan"), DataValue(""));

  // The spectrum type is written back as its term, in place of MSn spectrum.
  MzMLFile().store(dir.file("copy.mzML"), experiment);
  const std::string copy = readFile(dir.file("copy.mzML"));
  const std::size_t at = copy.find("id=\"scan=20\"");
  // Cuts out this one spectrum, since the copy's other spectra may well contain the general term
  // that must be absent here.
  const std::string element = copy.substr(at, copy.find("</spectrum>", at) - at);
  EXPECT_NE(element.find("accession=\"MS:1000583\" name=\"SRM spectrum\""), std::string::npos);
  EXPECT_EQ(element.find("MSn spectrum"), std::string::npos);
  MSExperiment<> read;
  MzMLFile().load(dir.file("copy.mzML"), read);
  EXPECT_EQ(read[1].getMetaValue("spectrum type"), DataValue("SRM spectrum"));
}
