/*
 * Exercises the loading and storing of MGF text through MGFFile, and its streaming Reader and
 * Writer, on real files in a temporary directory. Most tests follow one path: literal text goes to
 * disk, is parsed into an Experiment or Spectrum, and is compared field by field. The writing
 * tests go the other way and compare the bytes on disk, or load the stored file again. Failures
 * are checked as closely as successes: the exception type, often its exact message, and what is
 * left in the experiment or in the target file. The tests share no state, because the fixture
 * gives each its own directory.
 */
#include <calyx/Exception.h>
#include <calyx/MGFFile.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace Calyx;
namespace fs = std::filesystem;
using Spectrum = MSSpectrum<Peak1D>;
using Experiment = MGFFile::Experiment;

namespace {

// Fixture that gives each test a fresh directory and helpers to put text into it and load it.
// Helpers that write under the default name replace the file of the previous call, so a test
// needing two files at once must name them.
class MGFFileTest : public ::testing::Test
{
protected:
  // The process id and the test name together keep the directories apart when several test
  // processes run at the same time.
  void SetUp() override
  {
    dir_ = fs::temp_directory_path() /
           ("calyx-mgf-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Puts the bytes on disk as they are and returns the full path. Binary mode matters for the
  // tests of line ends: a text-mode stream may translate "\n" on some platforms.
  String write(const std::string& content, const std::string& name = "run.mgf") const
  {
    const fs::path path = dir_ / name;
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the caller opens it by the returned path.
    std::ofstream(path, std::ios::binary) << content;
    return String(path.string());
  }

  // Writes the text as run.mgf and parses it into a new experiment. A ParseError passes through to
  // the caller, and the partly filled experiment is then lost; tests that look at what remains
  // after a failure call MGFFile().load on their own object instead.
  Experiment load(const std::string& content) const
  {
    Experiment experiment;
    MGFFile().load(write(content), experiment);
    return experiment;
  }

  // Views a spectrum as its plain list of peaks, so that a comparison covers m/z and intensity but
  // not name, level or other metadata. The result refers into the spectrum and must not outlive
  // it.
  static const std::vector<Peak1D>& peaks(const Spectrum& s) { return s; }

  /// `text` as one gzip member.
  static std::string gzipped(const std::string& text)
  {
    z_stream stream{};
    // Window bits of 15 plus 16 make zlib write a gzip header and trailer instead of its own zlib
    // wrapper.
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound needs the initialised stream, as its answer depends on the settings. With that
    // much room, a single deflate call can finish the whole text.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
    // The cast only satisfies zlib's non-const pointer type; deflate reads its input and does not
    // change it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Drops the unused tail. Zero bytes left there would follow the member in the file, and would
    // come between the two members when a test joins two results.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  }

  fs::path dir_;
};

} // namespace

// Covers the accepted variety of the format in one file: CRLF line ends, comment lines starting
// with # or ;, blank lines, tabs and extra spaces between numbers, a lower-case key, and a last
// line without a line end.
TEST_F(MGFFileTest, LoadsKeysPeaksAndGlobals)
{
  const Experiment e = load("# exported by hand\r\n"
                            "COM=two spectra\r\n"
                            "CHARGE=3+\r\n"
                            "\r\n"
                            "BEGIN IONS\r\n"
                            "SCANS=1201\r\n"
                            "PEPMASS=523.2813 18340.5\r\n"
                            "TITLE=scan 1201, file x.raw\r\n"
                            "CHARGE=2+ and 3+\r\n"
                            "RTINSECONDS=1834.25\r\n"
                            "175.119 1200.5\r\n"
                            "; a comment among the peaks\r\n"
                            "262.151\t0.1\r\n"
                            "  300   7  \r\n"
                            "END IONS\r\n"
                            "BEGIN IONS\r\n"
                            "pepmass=400.5\r\n"
                            "MSLEVEL=3\r\n"
                            "100 1 1+\r\n"
                            "200 2\r\n"
                            "300 3 2-\r\n"
                            "END IONS");
  EXPECT_EQ(e.getMetaValue("COM"), DataValue("two spectra"));
  // The global charge is kept as its text, although it also serves as the default charge of
  // spectra without one of their own.
  EXPECT_EQ(e.getMetaValue("CHARGE"), DataValue("3+"));
  ASSERT_EQ(e.size(), 2u);

  const Spectrum& a = e[0];
  EXPECT_EQ(a.getName(), "scan 1201, file x.raw");
  // The first spectrum has no MSLEVEL line, so this is the level the reader assumes: 2, not 1.
  EXPECT_EQ(a.getMsLevel(), 2u);
  EXPECT_EQ(a.getRetentionTime(), 1834.25);
  // A key without a field of its own in the spectrum is kept as a text meta value, hence "1201"
  // and not a number.
  EXPECT_EQ(a.getMetaValue("SCANS"), DataValue("1201"));
  ASSERT_EQ(a.getPrecursors().size(), 1u);
  EXPECT_EQ(a.getPrecursors()[0].getMZ(), 523.2813);
  EXPECT_EQ(a.getPrecursors()[0].getIntensity(), 18340.5);
  // For "2+ and 3+" the first charge becomes the precursor's charge and the full list goes into a
  // meta value. The spectrum's own line wins over the global 3+.
  EXPECT_EQ(a.getPrecursors()[0].getCharge(), 2);
  EXPECT_EQ(a.getPrecursors()[0].getMetaValue("possible charges"),
            DataValue(DataValue::IntList{2, 3}));
  EXPECT_EQ(peaks(a), (std::vector<Peak1D>{{175.119, 1200.5F}, {262.151, 0.1F}, {300, 7}}));
  // No peak line here has a third column, so no charge array is made at all.
  EXPECT_TRUE(a.getIntegerDataArrays().empty());

  const Spectrum& b = e[1];
  EXPECT_EQ(b.getName(), "");
  EXPECT_EQ(b.getMsLevel(), 3u);
  // -1 stands for a retention time that is not known; 0 is a real time and must stay distinct from
  // it.
  EXPECT_EQ(b.getRetentionTime(), -1.0);
  EXPECT_EQ(b.getPrecursors()[0].getMZ(), 400.5);
  EXPECT_EQ(b.getPrecursors()[0].getCharge(), 3); // the global default
  EXPECT_FALSE(b.getPrecursors()[0].metaValueExists("possible charges"));
  EXPECT_EQ(peaks(b), (std::vector<Peak1D>{{100, 1}, {200, 2}, {300, 3}}));
  // One charged peak is enough to create the array, which then runs parallel to the peaks with 0
  // for those without a charge: "1+", nothing and "2-" give 1, 0, -2.
  ASSERT_EQ(b.getIntegerDataArrays().size(), 1u);
  EXPECT_EQ(b.getIntegerDataArrays()[0].getName(), "charge");
  EXPECT_EQ(static_cast<const std::vector<std::int32_t>&>(b.getIntegerDataArrays()[0]),
            (std::vector<std::int32_t>{1, 0, -2}));
}

// Loading replaces the experiment's contents rather than adding to them, even when the file holds
// no spectrum or is empty.
TEST_F(MGFFileTest, GlobalsWithoutSpectraReplaceTheExperimentsValues)
{
  Experiment experiment;
  experiment.setMetaValue("OLD", DataValue("from before"));
  experiment.addSpectrum(Spectrum());
  // Both rounds use the same experiment. After the first it holds COM and CHARGE, so the empty
  // file in the second round must clear values that an earlier load put there, not just those set
  // by hand.
  for (const std::string content : {"COM=no spectra yet\nCHARGE=2+\n", ""}) {
    SCOPED_TRACE(content);
    MGFFile().load(write(content), experiment);
    EXPECT_EQ(experiment.size(), 0u);
    EXPECT_FALSE(experiment.metaValueExists("OLD"));
    EXPECT_EQ(experiment.metaValueExists("COM"), !content.empty());
    if (!content.empty()) {
      EXPECT_EQ(experiment.getMetaValue("CHARGE"), DataValue("2+"));
    }
  }
}

// Runs each spelling of charge and time through a one-peak spectrum and checks the precursor and
// the retention time it yields.
TEST_F(MGFFileTest, ChargeAndRetentionTimeForms)
{
  // One row: the key lines to put in the spectrum, which may hold a line break to give two of
  // them, and the values expected. A charge of 0 means that no precursor is expected.
  struct Case
  {
    const char* keys;
    int charge;
    std::vector<std::int64_t> possible; // empty: no list kept
    double rt;
  };
  // A charge in PEPMASS wins over the CHARGE line in whichever order they come: "CHARGE=2+ and 3+"
  // followed by "PEPMASS=0 0 3+" gives 3 and still keeps the list 2, 3, while "PEPMASS=0 0 4-"
  // followed by "CHARGE=2+" gives -4. A single charge leaves no list.
  const std::vector<Case> cases{
      {"CHARGE=2+", 2, {}, -1},
      {"CHARGE=3-", -3, {}, -1},
      {"CHARGE=2", 2, {}, -1},
      {"CHARGE=+4", 4, {}, -1},
      {"CHARGE=-1", -1, {}, -1},
      {"CHARGE=2+ and 3+ and 4+", 2, {2, 3, 4}, -1},
      {"CHARGE=2+,3+", 2, {2, 3}, -1},
      {"charge = 1+ AND 2+", 1, {1, 2}, -1},
      {"PEPMASS=0 100 3+", 3, {}, -1},
      {"CHARGE=2+ and 3+\nPEPMASS=0 0 3+", 3, {2, 3}, -1},
      {"PEPMASS=0 0 4-\nCHARGE=2+", -4, {}, -1},
      {"RTINSECONDS=12.5", 0, {}, 12.5},
      {"RTINSECONDS=1e3", 0, {}, 1000},
      {"RTINSECONDS=60.5-62.25", 0, {}, 60.5},
      {"RTINSECONDS=0", 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const Experiment e = load(std::string("BEGIN IONS\n") + c.keys + "\n100 1\nEND IONS\n");
    ASSERT_EQ(e.size(), 1u);
    const Spectrum& s = e[0];
    EXPECT_EQ(s.getRetentionTime(), c.rt);
    // Without PEPMASS or a charge there is no precursor, so the checks below, which index the
    // first one, must be skipped.
    if (c.charge == 0) {
      EXPECT_TRUE(s.getPrecursors().empty());
      continue;
    }
    ASSERT_EQ(s.getPrecursors().size(), 1u);
    // Holds for all rows that get here: they either give an m/z of 0 or have no PEPMASS, in which
    // case the precursor exists just to carry the charge.
    EXPECT_EQ(s.getPrecursors()[0].getMZ(), 0.0);
    EXPECT_EQ(s.getPrecursors()[0].getCharge(), c.charge);
    if (c.possible.empty()) {
      EXPECT_FALSE(s.getPrecursors()[0].metaValueExists("possible charges"));
    } else {
      EXPECT_EQ(s.getPrecursors()[0].getMetaValue("possible charges"), DataValue(c.possible));
    }
  }
  // The retention time can hold one number, the start of the range, so the full text is kept as a
  // meta value and the end of the range is not lost.
  const Experiment range = load("BEGIN IONS\nRTINSECONDS=60.5-62.25\nEND IONS\n");
  EXPECT_EQ(range[0].getMetaValue("RTINSECONDS"), DataValue("60.5-62.25"));
}

// Each row is a file that must fail with exactly the given message. The messages are compared in
// full, so any change to the parser's wording, number formatting or escaping has to be made here
// too.
TEST_F(MGFFileTest, MalformedFilesTable)
{
  // The expected message comes without the file name. spectra_kept counts the spectra that were
  // complete before the fault and stay in the experiment.
  struct Case
  {
    std::string content;
    std::string message;
    std::size_t spectra_kept;
  };
  // Line numbers start at 1. A spectrum still open at the end of the file is reported at its BEGIN
  // IONS line, not at the last line. Quoted text is limited to 40 bytes of the file, counted
  // before escaping: 30 ones, a space, the byte 0x7f and 8 twos make 40, leaving 5000 - 8 = 4992.
  // In the UTF-8 row "TITLE=" and 33 x make 39 bytes; the two-byte character would cross the
  // limit, so the quote stops there and 2 + 1 + 99 = 102 remain.
  const std::vector<Case> cases{
      {"BEGIN IONS\n100 1\n", "line 1: BEGIN IONS without END IONS before the end of the file", 0},
      {"BEGIN IONS\n1 1\nEND IONS\n\nBEGIN IONS\nTITLE=x\n",
       "line 5: BEGIN IONS without END IONS before the end of the file", 1},
      {"BEGIN IONS\n100 1\nBEGIN IONS\n",
       "line 3: BEGIN IONS inside the spectrum begun on line 1 (END IONS missing)", 0},
      {"\n\nEND IONS\n", "line 3: END IONS outside a spectrum", 0},
      {"100 1\n", "line 1: neither a KEY=value line nor BEGIN IONS outside a spectrum: \"100 1\"",
       0},
      {"BEGIN IONS\n100\nEND IONS\n",
       "line 2: not a peak line of m/z, intensity and an optional charge: \"100\"", 0},
      {"BEGIN IONS\n100 1 2 3\nEND IONS\n",
       "line 2: not a peak line of m/z, intensity and an optional charge: \"100 1 2 3\"", 0},
      {"BEGIN IONS\n100 abc\nEND IONS\n",
       "line 2: not a peak line of m/z, intensity and an optional charge: \"100 abc\"", 0},
      {"BEGIN IONS\n100 1 b2\nEND IONS\n",
       "line 2: not a peak line of m/z, intensity and an optional charge: \"100 1 b2\"", 0},
      {"BEGIN IONS\n100 1 +2+\nEND IONS\n",
       "line 2: not a peak line of m/z, intensity and an optional charge: \"100 1 +2+\"", 0},
      {"BEGIN IONS\r\n100 1\r\n1e999 1\r\nEND IONS\r\n",
       "line 3: not a peak line of m/z, intensity and an optional charge: \"1e999 1\"", 0},
      // An intensity that a 32-bit float cannot hold, in the one-pass and the general form.
      {"BEGIN IONS\n100 1\n101 1e300\nEND IONS\n",
       "line 3: intensity 1e+300 is beyond the range of a 32-bit float, which holds it (at most "
       "3.4028235e+38)",
       0},
      {"BEGIN IONS\n100 -3.5e38 2+\nEND IONS\n",
       "line 2: intensity -3.5e+38 is beyond the range of a 32-bit float, which holds it (at most "
       "3.4028235e+38)",
       0},
      {"BEGIN IONS\n100 \x1b[31m1\nEND IONS\n",
       "line 2: not a peak line of m/z, intensity and an optional charge: \"100 \\x1b[31m1\"", 0},
      {"BEGIN IONS\nTITLE\nEND IONS\n",
       "line 2: not a peak line of m/z, intensity and an optional charge: \"TITLE\"", 0},
      {"BEGIN IONS\nPEPMASS=abc\nEND IONS\n",
       "line 2: PEPMASS is not an m/z with an optional intensity and charge: \"PEPMASS=abc\"", 0},
      {"BEGIN IONS\nPEPMASS=\nEND IONS\n",
       "line 2: PEPMASS is not an m/z with an optional intensity and charge: \"PEPMASS=\"", 0},
      {"BEGIN IONS\nPEPMASS=500 1 2+ 3\nEND IONS\n",
       "line 2: PEPMASS is not an m/z with an optional intensity and charge: \"PEPMASS=500 1 2+ "
       "3\"",
       0},
      {"BEGIN IONS\nPEPMASS=500 1 x\nEND IONS\n",
       "line 2: PEPMASS is not an m/z with an optional intensity and charge: \"PEPMASS=500 1 x\"",
       0},
      {"BEGIN IONS\nCHARGE=2+ or 3+\nEND IONS\n",
       "line 2: CHARGE is not a charge such as 2+ or a list such as 2+ and 3+: \"CHARGE=2+ or "
       "3+\"",
       0},
      {"BEGIN IONS\nCHARGE=\nEND IONS\n",
       "line 2: CHARGE is not a charge such as 2+ or a list such as 2+ and 3+: \"CHARGE=\"", 0},
      {"CHARGE=two\n",
       "line 1: CHARGE is not a charge such as 2+ or a list such as 2+ and 3+: \"CHARGE=two\"", 0},
      {"BEGIN IONS\nRTINSECONDS=soon\nEND IONS\n",
       "line 2: RTINSECONDS is not a time in seconds or a range of two: \"RTINSECONDS=soon\"", 0},
      {"BEGIN IONS\nRTINSECONDS=1-2-3\nEND IONS\n",
       "line 2: RTINSECONDS is not a time in seconds or a range of two: \"RTINSECONDS=1-2-3\"", 0},
      {"BEGIN IONS\nMSLEVEL=0\nEND IONS\n",
       "line 2: MSLEVEL is not a positive integer: \"MSLEVEL=0\"", 0},
      // Values that cannot be physical: NaN, infinite, beyond a double, negative.
      {"BEGIN IONS\nRTINSECONDS=-1\nEND IONS\n",
       "line 2: RTINSECONDS must be finite and not negative: \"RTINSECONDS=-1\"", 0},
      {"BEGIN IONS\nRTINSECONDS=nan\nEND IONS\n",
       "line 2: RTINSECONDS must be finite and not negative: \"RTINSECONDS=nan\"", 0},
      {"BEGIN IONS\nRTINSECONDS=1e400\nEND IONS\n",
       "line 2: RTINSECONDS must be finite and not negative: \"RTINSECONDS=1e400\"", 0},
      {"BEGIN IONS\nRTINSECONDS=5-inf\nEND IONS\n",
       "line 2: RTINSECONDS must be finite and not negative: \"RTINSECONDS=5-inf\"", 0},
      {"BEGIN IONS\nPEPMASS=nan\nEND IONS\n",
       "line 2: PEPMASS m/z and intensity must be finite and not negative: \"PEPMASS=nan\"", 0},
      {"BEGIN IONS\nPEPMASS=1e400\nEND IONS\n",
       "line 2: PEPMASS m/z and intensity must be finite and not negative: \"PEPMASS=1e400\"", 0},
      {"BEGIN IONS\nPEPMASS=-500.25\nEND IONS\n",
       "line 2: PEPMASS m/z and intensity must be finite and not negative: \"PEPMASS=-500.25\"", 0},
      {"BEGIN IONS\nPEPMASS=500 -inf 2+\nEND IONS\n",
       "line 2: PEPMASS m/z and intensity must be finite and not negative: \"PEPMASS=500 -inf "
       "2+\"",
       0},
      // A long line (as a binary file gives): its first 40 bytes and a count.
      {"BEGIN IONS\n" + std::string(30, '1') + " \x7f" + std::string(5000, '2') + "\nEND IONS\n",
       "line 2: not a peak line of m/z, intensity and an optional charge: \"" +
           std::string(30, '1') + " \\x7f" + std::string(8, '2') + "\" and 4992 more bytes",
       0},
      // ... not cut inside a UTF-8 character.
      {"BEGIN IONS\nTITLE=" + std::string(33, 'x') + "\xc3\xa9\r" + std::string(99, 'y') +
           "\nEND IONS\n",
       "line 2: carriage return inside a line (lines must end in a line feed): \"TITLE=" +
           std::string(33, 'x') + "\" and 102 more bytes",
       0},
      {"BEGIN IONS\n=5\nEND IONS\n", "line 2: KEY=value line without a key: \"=5\"", 0},
      {"=5\n", "line 1: KEY=value line without a key: \"=5\"", 0},
      {"BEGIN IONS\nTITLE=bell\x07\nEND IONS\n",
       "line 2: control character in a KEY=value line: \"TITLE=bell\\x07\"", 0},
      {"SOURCE\x01=x\n", "line 1: control character in a KEY=value line: \"SOURCE\\x01=x\"", 0},
      {"BEGIN IONS\rTITLE=x\r100 1\rEND IONS\r",
       "line 1: carriage return inside a line (lines must end in a line feed): \"BEGIN "
       "IONS\\x0dTITLE=x\\x0d100 1\\x0dEND IONS\"",
       0},
      {"BEGIN IONS\n100 1\r5\nEND IONS\n",
       "line 2: carriage return inside a line (lines must end in a line feed): \"100 1\\x0d5\"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const String file = write(c.content);
    Experiment e;
    // Starts with three spectra so that the final count shows that old contents are gone even when
    // the load fails; none of the rows expects 3.
    e.resize(3);
    try {
      MGFFile().load(file, e);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& error) {
      EXPECT_EQ(error.getMessage(), c.message);
      EXPECT_EQ(error.getFileName(), file);
      // what() adds the file name in front, while getMessage() does not.
      EXPECT_EQ(std::string(error.what()), file + ": " + c.message);
    }
    EXPECT_EQ(e.size(), c.spectra_kept);
  }
}

// A UTF-8 byte order mark is dropped as the first bytes of the file; anywhere else it counts as
// part of the line and makes it invalid.
TEST_F(MGFFileTest, ByteOrderMarkIsSkippedOnlyAtTheStart)
{
  // The literal is split after the mark because a hex escape takes in all hex digits that follow:
  // joined, "\xBF" would swallow the B and E of BEGIN.
  const Experiment e = load("\xEF\xBB\xBF"
                            "BEGIN IONS\n100 1\nEND IONS\n");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(peaks(e[0]), (std::vector<Peak1D>{{100, 1}}));
  try {
    load("BEGIN IONS\n100 1\nEND IONS\n\xEF\xBB\xBF"
         "BEGIN IONS\n");
    ADD_FAILURE() << "no exception";
  } catch (const Exception::ParseError& error) {
    EXPECT_EQ(error.getMessage(), "line 4: neither a KEY=value line nor BEGIN IONS outside a "
                                  "spectrum: \"\\xef\\xbb\\xbfBEGIN IONS\"");
  }
}

// A path that cannot be read as a file, be it absent or a directory, is refused before the
// experiment is cleared. This differs from a parse error, which leaves the spectra read so far.
TEST_F(MGFFileTest, MissingFileLeavesExperimentUntouched)
{
  for (const std::string& name : {(dir_ / "absent.mgf").string(), dir_.string()}) {
    SCOPED_TRACE(name);
    Experiment e;
    e.resize(2);
    EXPECT_THROW(MGFFile().load(name, e), Exception::FileNotFound);
    EXPECT_EQ(e.size(), 2u);
  }
}

// Global lines take effect in file order: a charge given between two spectra applies to the later
// ones and not to those already handed out.
TEST_F(MGFFileTest, ReaderHandsOutOneSpectrumAtATime)
{
  MGFFile::Reader reader(write("SEARCH=MIS\n"
                               "BEGIN IONS\nTITLE=a\n1 1\n2 2\nEND IONS\n"
                               "CHARGE=2+\n"
                               "BEGIN IONS\nTITLE=b\n3 3\nEND IONS\n"
                               "BEGIN IONS\nTITLE=c\n4 4 1\nEND IONS\n"));
  // One object is reused for all calls, so each next() must also clear what the previous spectrum
  // left in it, such as its two peaks.
  Spectrum s;
  ASSERT_TRUE(reader.next(s));
  EXPECT_EQ(s.getName(), "a");
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(s.getPrecursors().empty()); // the global charge comes later
  // The global values grow as reading goes on. CHARGE stands after the first spectrum and is not
  // among them yet.
  EXPECT_EQ(reader.getGlobalValues().getKeys(), std::vector<String>{"SEARCH"});
  ASSERT_TRUE(reader.next(s));
  EXPECT_EQ(s.getName(), "b");
  EXPECT_EQ(peaks(s), (std::vector<Peak1D>{{3, 3}}));
  // Spectrum b has neither PEPMASS nor CHARGE; its precursor comes from the global charge alone.
  EXPECT_EQ(s.getPrecursors().at(0).getCharge(), 2);
  ASSERT_TRUE(reader.next(s));
  EXPECT_EQ(s.getName(), "c");
  EXPECT_EQ(s.getIntegerDataArrays().size(), 1u);
  // At the end next() returns false and empties the spectrum, so the last one cannot be mistaken
  // for a new result. Further calls go on returning false.
  EXPECT_FALSE(reader.next(s));
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.getName(), "");
  EXPECT_FALSE(reader.next(s));
}

// Checks that storing loses nothing that loading can produce: ranges, charge lists, extra keys,
// peak charges, an empty spectrum and numbers at the edges of float and double.
TEST_F(MGFFileTest, StoreThenLoadGivesTheSameExperiment)
{
  Experiment original = load("COM=round trip\n"
                             "BEGIN IONS\n"
                             "TITLE=first\n"
                             "PEPMASS=523.28130000000001 18340.5\n"
                             "CHARGE=2+ and 3+\n"
                             "RTINSECONDS=60.5-62.25\n"
                             "SCANS=1201-1203\n"
                             "INSTRUMENT=ESI-QUAD-TOF\n"
                             "175.11900000000001 1200.5\n"
                             "0.1 3.4028235e38\n"
                             "1e-300 1e-45\n"
                             "END IONS\n"
                             "BEGIN IONS\n"
                             "MSLEVEL=3\n"
                             "RTINSECONDS=0.1\n"
                             "PEPMASS=400.123456789012345 0 4+\n"
                             "CHARGE=3- and 4+\n"
                             "100 1 1+\n"
                             "200 2\n"
                             "END IONS\n"
                             "BEGIN IONS\n"
                             "END IONS\n");
  // Values that only the writer's number form keeps exact.
  original[1].push_back(Peak1D(1.0 / 3.0, 1.0F / 3.0F));
  // The charge array must stay as long as the peak list: the peak just added is the third, and
  // this is its charge.
  original[1].getIntegerDataArrays()[0].push_back(-4);
  // The reader takes a missing level as 2, so level 1 comes back only if the writer states it.
  original[2].setMsLevel(1);
  original[2].push_back(Peak1D(std::numeric_limits<double>::max(), 0.0F));
  original[2].setRetentionTime(1.0 / 7.0);

  const String copy = String((dir_ / "copy.mgf").string());
  MGFFile().store(copy, original);
  Experiment reread;
  MGFFile().load(copy, reread);
  ASSERT_EQ(reread.size(), original.size());
  for (std::size_t i = 0; i < original.size(); ++i) {
    SCOPED_TRACE(i);
    // Compares whole spectra, metadata and charge arrays included, and not just their peaks.
    EXPECT_EQ(reread[i], original[i]);
  }
  // The experiment's own meta values are not covered by the loop over the spectra, so they are
  // compared on their own through the base class.
  EXPECT_EQ(static_cast<const MetaInfoInterface&>(reread),
            static_cast<const MetaInfoInterface&>(original));
}

// Spoils one field at a time and puts it right before the next, so that each refusal can come from
// that field alone.
TEST_F(MGFFileTest, StoreRefusesWhatTheFormatCannotHold)
{
  // The target already exists with known contents, which shows that a refused store leaves an
  // earlier file as it was.
  const String target = write("kept", "out.mgf");
  const auto refuses = [&target](const Experiment& e) {
    EXPECT_THROW(MGFFile().store(target, e), Exception::InvalidValue);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
  };
  Experiment e;
  e.resize(1);
  e[0].setName("two\nlines");
  refuses(e);
  e[0].setName("");
  // Values that cannot be physical are neither written as "nan" nor left out.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // -1 is missing from this list because it means "not known" and is accepted; other negative
  // times are refused.
  for (const double rt : {nan, inf, -5.0, -0.5}) {
    SCOPED_TRACE(rt);
    e[0].setRetentionTime(rt);
    refuses(e);
  }
  e[0].setRetentionTime(-1.0); // not known: no line
  e[0].getPrecursors().resize(1);
  for (const double mz : {nan, -inf, -445.34}) {
    SCOPED_TRACE(mz);
    e[0].getPrecursors()[0].setMZ(mz);
    refuses(e);
  }
  e[0].getPrecursors()[0].setMZ(445.34);
  e[0].getPrecursors()[0].setIntensity(-1.0);
  refuses(e);
  // Stores once more just to read the message; the call above has already checked that this
  // throws.
  try {
    MGFFile().store(target, e);
  } catch (const Exception::InvalidValue& error) {
    EXPECT_EQ(error.getMessage(), "MGF cannot hold the precursor intensity -1 of spectrum \"\" "
                                  "(only finite values, not negative)");
  }
  e[0].getPrecursors()[0].setIntensity(0.0);
  // A line break in a value would end the KEY=value line early and turn the rest into a line of
  // its own.
  e[0].setMetaValue("NOTE", "x\r\ny");
  refuses(e);
  e[0].removeMetaValue("NOTE");
  e[0].setMsLevel(0);
  refuses(e);
  e[0].setMsLevel(2);
  // With every field put right the same experiment is accepted, so none of the refusals above came
  // from something else in it.
  EXPECT_NO_THROW(MGFFile().store(target, e));
  // The writer does not create missing parent directories.
  EXPECT_THROW(MGFFile().store(String((dir_ / "missing" / "x.mgf").string()), e),
               Exception::UnableToCreateFile);
}

// Only names of the form of MGF keys are written; the others (mzML terms,
// vendor user parameters) are left out and counted by the writer.
TEST_F(MGFFileTest, WriterKeepsToMgfKeysAndCountsTheRest)
{
  Experiment e;
  e.setMetaValue("COM", "run");
  e.setMetaValue("instrument model", "x");
  e.resize(2);
  // SCANS and rawfile_2 have the form of a key. The other names do not: they hold spaces, brackets
  // or an equals sign, or start with a digit.
  for (Spectrum& s : e) {
    s.setMsLevel(2);
    s.setMetaValue("SCANS", "7");
    s.setMetaValue("rawfile_2", "a.raw");
    s.setMetaValue("[Thermo Trailer Extra]Monoisotopic M/Z:", 0.0);
    s.setMetaValue("total ion current", 1000.0);
    s.setMetaValue("A=B", "x");
    s.setMetaValue("2THETA", "x");
  }
  const String file = String((dir_ / "keys.mgf").string());
  MGFFile::Writer out(file);
  out.writeGlobals(e);
  for (const Spectrum& s : e) out.write(s);
  // Counts add up over the whole output: a name left out of both spectra counts 2, the one on the
  // experiment 1.
  const std::map<String, std::size_t> expected{{"2THETA", 2},
                                               {"A=B", 2},
                                               {"[Thermo Trailer Extra]Monoisotopic M/Z:", 2},
                                               {"instrument model", 1},
                                               {"total ion current", 2}};
  EXPECT_EQ(out.leftOut(), expected);
  out.close();
  std::ifstream in(file.c_str());
  // There is no MSLEVEL line, because level 2 is what a reader assumes without one.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "COM=run\n"
            "BEGIN IONS\nSCANS=7\nrawfile_2=a.raw\nEND IONS\n\n"
            "BEGIN IONS\nSCANS=7\nrawfile_2=a.raw\nEND IONS\n\n");
}

// A gzip-compressed file reads as its text, through the gzip reader the
// mzML reader uses: several members, and errors that name the text offset.
TEST_F(MGFFileTest, GzipCompressedFilesReadAsTheirText)
{
  std::string text = "COM=compressed\n";
  for (int i = 0; i < 3000; ++i) {
    text += "BEGIN IONS\nTITLE=s" + std::to_string(i) + "\nPEPMASS=" + std::to_string(400 + i) +
            ".5\nCHARGE=2+\n100.25 " + std::to_string(i) + "\n200.5 1\nEND IONS\n";
  }
  Experiment plain;
  MGFFile().load(write(text), plain);
  ASSERT_EQ(plain.size(), 3000U);
  // Splits the text where spectrum 1500 begins, so the second member starts in the middle of the
  // data. A reader that stopped after the first member would return 1500 spectra instead of 3000.
  const std::size_t half = text.find("BEGIN IONS\nTITLE=s1500");
  for (const std::string& compressed :
       {gzipped(text), gzipped(text.substr(0, half)) + gzipped(text.substr(half))}) {
    Experiment read;
    MGFFile().load(write(compressed, "run.mgf.gz"), read);
    EXPECT_EQ(read, plain);
  }
  const std::string whole = gzipped(text);
  // Each message is the expected beginning, not the whole: for the truncated file it breaks off
  // before the text offset. The corrupt row keeps the 10-byte gzip header and fills the rest with
  // 0xff, whose low bits announce a deflate block of the reserved type 3, so decoding fails at
  // byte 11 with no text produced.
  const struct
  {
    const char* name;
    std::string content;
    std::string message;
  } bad[] = {
      {"truncated", whole.substr(0, whole.size() / 2),
       "truncated gzip stream: ends at compressed byte " + std::to_string(whole.size() / 2) +
           " (text byte "},
      {"corrupt", whole.substr(0, 10) + std::string(200, '\xff'),
       "corrupt gzip stream at compressed byte 11 (text byte 0): invalid block type"},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.name);
    try {
      Experiment read;
      MGFFile().load(write(row.content, "bad.mgf.gz"), read);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      // Compares the beginning only, and prints the full message when it differs.
      EXPECT_EQ(e.getMessage().substr(0, row.message.size()), row.message) << e.getMessage();
      EXPECT_EQ(e.getFileName(), String((dir_ / "bad.mgf.gz").string()));
    }
  }
}

TEST_F(MGFFileTest, LargeSpectraAcrossReadBuffers)
{
  // Over one read buffer (256 KiB) of peaks in two spectra, with charges on
  // some lines, so that lines straddle the seams of the buffer.
  std::string content;
  std::vector<std::vector<Peak1D>> expected(2);
  std::vector<std::int32_t> charges;
  for (int spectrum = 0; spectrum < 2; ++spectrum) {
    content += "BEGIN IONS\nTITLE=s" + std::to_string(spectrum) + "\n";
    for (int i = 0; i < 200000; ++i) {
      // Builds the m/z as text and parses that same text for the expected value, so both sides
      // start from the same digits: i = 12 gives "112.12".
      const std::string mz = std::to_string(100 + i % 1900) + "." + std::to_string(i % 9973);
      // Tabs, charges and CRLF come at different intervals, so line lengths and forms vary and the
      // buffer seams fall at varied places within a line.
      content += mz + (i % 3 == 0 ? "\t" : " ") + std::to_string(i);
      if (spectrum == 1) {
        // A charge without a sign counts as positive, so " 1" is expected as 1.
        content += i % 4 == 0 ? " 2+" : " 1";
        charges.push_back(i % 4 == 0 ? 2 : 1);
      }
      content += i % 5 == 0 ? "\r\n" : "\n";
      // The intensities run up to 199999, which a float holds exactly.
      expected[spectrum].emplace_back(std::stod(mz), static_cast<float>(i));
    }
    content += "END IONS\n";
  }
  const Experiment e = load(content);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(peaks(e[0]), expected[0]);
  EXPECT_EQ(peaks(e[1]), expected[1]);
  ASSERT_EQ(e[1].getIntegerDataArrays().size(), 1u);
  EXPECT_EQ(static_cast<const std::vector<std::int32_t>&>(e[1].getIntegerDataArrays()[0]), charges);

  // The line number of a fault after the seams.
  try {
    load(content + "BEGIN IONS\n1 x\nEND IONS\n");
    ADD_FAILURE() << "no exception";
  } catch (const Exception::ParseError& error) {
    EXPECT_EQ(error.getMessage(), "line 400008: not a peak line of m/z, intensity and an "
                                  "optional charge: \"1 x\"");
  }
}

// Fixes the exact bytes of a stored file: the order of the keys, the form of numbers and the blank
// line after each spectrum.
TEST_F(MGFFileTest, StoreWritesKeysThenPeaks)
{
  Experiment e;
  e.setMetaValue("COM", "demo");
  e.resize(2);
  Spectrum& s = e[0];
  s.setName("scan 7");
  s.setMsLevel(2);
  s.setRetentionTime(12.5);
  s.setMetaValue("SCANS", "7");
  s.getPrecursors().emplace_back();
  // The sum is not exactly 0.3, and the output must say so with 0.30000000000000004. The float
  // 0.1F below is written as 0.1, without the digits it would show once widened to a double.
  s.getPrecursors()[0].setMZ(0.1 + 0.2);
  s.getPrecursors()[0].setCharge(-2);
  s.push_back(Peak1D(175.119, 0.1F));
  s.push_back(Peak1D(1e21, 3));
  s.getIntegerDataArrays().emplace_back();
  s.getIntegerDataArrays()[0].setName("charge");
  // Once a spectrum has the charge array each of its peaks gets a third column, and a peak without
  // a charge is written with 0.
  s.getIntegerDataArrays()[0].assign({1, 0});
  const String file = String((dir_ / "out.mgf").string());
  MGFFile().store(file, e);
  std::ifstream in(file);
  // The second spectrum was left at its defaults: level 1 is written since it differs from the
  // level assumed on reading, while the unknown retention time and the empty title give no line.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "COM=demo\n"
                                                                 "BEGIN IONS\n"
                                                                 "TITLE=scan 7\n"
                                                                 "PEPMASS=0.30000000000000004\n"
                                                                 "CHARGE=2-\n"
                                                                 "RTINSECONDS=12.5\n"
                                                                 "SCANS=7\n"
                                                                 "175.119 0.1 1+\n"
                                                                 "1e+21 3 0\n"
                                                                 "END IONS\n"
                                                                 "\n"
                                                                 "BEGIN IONS\n"
                                                                 "MSLEVEL=1\n"
                                                                 "END IONS\n"
                                                                 "\n");
}

// Writing spectrum by spectrum must give the same bytes as store(), and a target file must change
// only when the writer is closed.
TEST_F(MGFFileTest, WriterStreamsWhatStoreWritesAndLeavesNothingUnfinished)
{
  Experiment experiment;
  experiment.setMetaValue("COM", DataValue("run 7"));
  for (int i = 0; i < 3; ++i) {
    Spectrum spectrum;
    spectrum.setName("scan " + std::to_string(i));
    spectrum.setMsLevel(2);
    spectrum.push_back(Peak1D(100.5 + i, 10.0));
    experiment.addSpectrum(spectrum);
  }
  const String stored(String((dir_ / "stored.mgf").string()));
  MGFFile().store(stored, experiment);

  const String streamed(String((dir_ / "streamed.mgf").string()));
  {
    MGFFile::Writer out(streamed);
    out.writeGlobals(experiment);
    Spectrum level0 = experiment[0];
    level0.setMsLevel(0);
    for (const Spectrum& spectrum : experiment) {
      out.write(spectrum);
      // A refused spectrum writes nothing and leaves the writer usable.
      if (&spectrum == &experiment[0]) {
        // Tried between two good spectra. Had the refused one left even a BEGIN IONS line behind,
        // the comparison with the stored file below would fail.
        EXPECT_THROW(out.write(level0), Exception::InvalidValue);
      }
    }
    out.close();
  }
  const auto text = [](const String& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(text(streamed), text(stored));

  {
    // Aims at a file that already exists and goes out of scope without close(); the earlier
    // contents must survive.
    MGFFile::Writer unfinished(stored);
    unfinished.write(experiment[0]);
  }
  EXPECT_EQ(text(stored), text(streamed)) << "an unfinished writer replaced the file";
  // Just the stored and the streamed file may be in the directory; a temporary file left by the
  // unfinished writer would make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}
