/*
 * Checks reading and writing of DTA files by loading small files made on the spot and comparing
 * peaks, precursor, name and error messages with expected values. The fixture gives each test its
 * own folder, write() puts content there, and filled() supplies a spectrum with old data so that a
 * missed reset shows. Many tests run a table of cases, with SCOPED_TRACE naming the row that
 * failed. The later ones cover pipes, values beyond the float range, and inputs and lines larger
 * than the read buffer.
 */
#include <calyx/Constants.h>
#include <calyx/DTAFile.h>
#include <calyx/Exception.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Calyx;
namespace fs = std::filesystem;
using Spectrum = MSSpectrum<Peak1D>;

namespace {

// The first line of a DTA file gives the mass of the singly protonated peptide, so the tests take
// off one proton, divide by the charge and add a proton back to get the expected m/z.
constexpr double p = Constants::PROTON_MASS_U;

class DTAFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Process ID and test name together keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("calyx-dta-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // Runs after a failed assertion as well, so no folder is left behind by a failing test.
  void TearDown() override { fs::remove_all(dir_); }

  /// Writes `content` byte for byte to a file in the test folder; returns its path.
  String write(const std::string& content, const std::string& name = "scan.dta") const
  {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the path is returned. Binary mode keeps CR LF and NUL bytes as given, and an existing
    // file of that name is replaced.
    std::ofstream(path, std::ios::binary) << content;
    return String(path.string());
  }

  /// A spectrum holding something in every part the reader resets.
  static Spectrum filled()
  {
    Spectrum s;
    s.push_back(Peak1D(1, 2));
    s.setName("old");
    s.setRetentionTime(60);
    s.setMsLevel(3);
    s.setId(9);
    s.getPrecursors().emplace_back();
    s.getFloatDataArrays().emplace_back();
    // Fills the ranges, so that finding them empty after a load proves that they were reset.
    s.updateRanges();
    return s;
  }

  fs::path dir_;
};

} // namespace

TEST_F(DTAFileTest, LoadsPrecursorPeaksAndName)
{
  // Mixes a tab line, an empty line and a line with outer blanks; the empty line must yield no
  // peak.
  const String file = write("1021.4920 2\n175.119\t1200.5\n\n  262.151 0.1  \n300 0\n");
  Spectrum s = filled();
  DTAFile().load(file, s);

  // filled() already brought one precursor, so a count of 1 means that it was replaced, not added
  // to. The assertion also guards the [0] below.
  ASSERT_EQ(s.getPrecursors().size(), 1u);
  // About 511.25 for mass 1021.492 and charge 2. The comparison is exact, so the expected value
  // has to be computed with the same steps as in the reader.
  EXPECT_EQ(s.getPrecursors()[0].getMZ(), (1021.4920 - p) / 2.0 + p);
  EXPECT_EQ(s.getPrecursors()[0].getCharge(), 2);
  EXPECT_EQ(s.getPrecursors()[0].getIntensity(), 0.0);
  const std::vector<Peak1D> expected{{175.119, 1200.5F}, {262.151, 0.1F}, {300, 0}};
  // Viewing the spectrum as its vector of peaks compares the peaks alone, without name, precursors
  // or other data.
  EXPECT_EQ(static_cast<const std::vector<Peak1D>&>(s), expected);
  EXPECT_EQ(s[1].getMZ(), 262.151);     // full double precision
  EXPECT_EQ(s[1].getIntensity(), 0.1F); // nearest float
  EXPECT_EQ(s.getName(), "scan.dta");
  // Everything else is as clear(true) left it; ranges are not updated.
  EXPECT_EQ(s.getRetentionTime(), -1.0);
  EXPECT_EQ(s.getMsLevel(), 1u);
  EXPECT_EQ(s.getId(), 0u);
  EXPECT_TRUE(s.getFloatDataArrays().empty());
  EXPECT_TRUE(s.getPositionRange().isEmpty());
  EXPECT_TRUE(s.getIntensityRange().isEmpty());

  // Loading again into the same spectrum gives the same result.
  Spectrum again(s);
  // The copy already holds the three peaks; a load that appended would leave six.
  DTAFile().load(file, again);
  EXPECT_EQ(again, s);
}

TEST_F(DTAFileTest, PrecursorChargeTable)
{
  struct Case
  {
    const char* line;
    double mz;
    int charge;
  };
  // Charge 0 means unknown, so the mass is taken as the m/z unchanged. Other charges, negative
  // ones too, go through the same formula: "1e3 2" gives about 500.50, and "1000.5 -2" about
  // -498.74.
  const std::vector<Case> cases{
      {"1000.5 0", 1000.5, 0},
      {"1000.5 1", (1000.5 - p) / 1.0 + p, 1},
      {"1000.5 2", (1000.5 - p) / 2.0 + p, 2},
      {"1000.5 -2", (1000.5 - p) / -2.0 + p, -2},
      {"1000.5\t+3", (1000.5 - p) / 3.0 + p, 3},
      {" 1e3 2 ", (1000.0 - p) / 2.0 + p, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Spectrum s;
    DTAFile().load(write(c.line), s); // a lone precursor line without line feed
    ASSERT_EQ(s.getPrecursors().size(), 1u);
    EXPECT_EQ(s.getPrecursors()[0].getMZ(), c.mz);
    EXPECT_EQ(s.getPrecursors()[0].getCharge(), c.charge);
    // A file without peak lines is valid and gives an empty spectrum.
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.getName(), "scan.dta");
  }
}

TEST_F(DTAFileTest, PeaksAreStoredAsReadInFileOrder)
{
  struct Case
  {
    const char* what;
    std::string body;
    std::vector<Peak1D> peaks;
  };
  // Nothing is sorted, merged or dropped: equal positions, zero intensities and negative values
  // all stay. A tab in the line makes the tab the separator, so "100\t 2 " has two fields and the
  // blanks around the 2 are harmless.
  const std::vector<Case> cases{
      {"equal, decreasing, zero and negative",
       "300 1\n300 2\n100 0\n-5 -1\n",
       {{300, 1}, {300, 2}, {100, 0}, {-5, -1}}},
      {"no final line feed", "100 1\n200 2", {{100, 1}, {200, 2}}},
      {"CR LF line ends", "100 1\r\n200 2\r\n", {{100, 1}, {200, 2}}},
      {"tab line keeps blanks inside fields", "100\t 2 \n", {{100, 2}}},
      {"exponents and signs", "+1.5e2 -2E-1\n", {{150, -0.2F}}},
      {"blank lines only", "\n \n\t\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spectrum s;
    DTAFile().load(write("500 1\n" + c.body), s);
    EXPECT_EQ(static_cast<const std::vector<Peak1D>&>(s), c.peaks);
  }
}

TEST_F(DTAFileTest, MalformedLinesTable)
{
  struct Case
  {
    std::string content;
    std::string message;
    // The peaks from the lines before the bad one, which stay in the spectrum after the exception.
    std::vector<Peak1D> peaks_kept;
    bool has_precursor;
  };
  const std::vector<Case> cases{
      {"", "Bad data line (1): \"\" (got  0, expected 2 entries)", {}, false},
      {"\n500 2\n100 1\n", "Bad data line (1): \"\" (got  0, expected 2 entries)", {}, false},
      {"500\n", "Bad data line (1): \"500\" (got  1, expected 2 entries)", {}, false},
      {"500 2 3\n", "Bad data line (1): \"500 2 3\" (got  3, expected 2 entries)", {}, false},
      {"500  2\n", "Bad data line (1): \"500  2\" (got  3, expected 2 entries)", {}, false},
      {" 500 x \n", "Bad data line (1): \"500 x\": not a float number.", {}, false},
      {"500 2.5\n", "Bad data line (1): \"500 2.5\": not a float number.", {}, false},
      {"abc 2\n", "Bad data line (1): \"abc 2\": not a float number.", {}, false},
      {"500 2\n100 1 2\n", "Bad data line (2): \"100 1 2\" (got  3, expected 2 entries)", {}, true},
      {"500 2\n100 1\n\n\nbad line here\n",
       "Bad data line (5): \"bad line here\" (got  3, expected 2 entries)",
       {{100, 1}},
       true},
      {"500 2\n100 1\n200 2\n  100 abc \n",
       "Bad data line (4): \"100 abc\": not a float number.",
       {{100, 1}, {200, 2}},
       true},
      {"500 2\n1 .0\t2\n", "Bad data line (2): \"1 .0\t2\": not a float number.", {}, true},
      {"500 2\n100\t\t2\n",
       "Bad data line (2): \"100\t\t2\" (got  3, expected 2 entries)",
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const String file = write(c.content);
    Spectrum s = filled();
    try {
      DTAFile().load(file, s);
      // Records the missing exception without ending the test, so the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), c.message);
      EXPECT_EQ(e.getFileName(), file);
      EXPECT_EQ(std::string(e.what()), file + ": " + c.message);
      EXPECT_STREQ(e.getFunction(), "<unknown>");
      // The source path must start with the module folder, not with an absolute build path.
      EXPECT_EQ(std::string(e.getFile()).find("FORMAT/"), 0u);
    }
    // What was read before the bad line stays; the name is never set.
    EXPECT_EQ(static_cast<const std::vector<Peak1D>&>(s), c.peaks_kept);
    EXPECT_EQ(s.getPrecursors().size(), c.has_precursor ? 1u : 0u);
    EXPECT_EQ(s.getName(), "");
    // filled() had set 60, so the spectrum is reset even when the very first line is bad.
    EXPECT_EQ(s.getRetentionTime(), -1.0);
  }
}

TEST_F(DTAFileTest, MessagesShowUnprintableBytesEscaped)
{
  // A terminal must neither act on the quoted line nor hide part of it; a
  // byte-order mark is not skipped (the first line must be two numbers), but
  // the message shows it.
  const struct
  {
    // A std::string with an explicit length can hold NUL bytes: the row with 17 counts 6 bytes for
    // the first line and 11 for the second, and without the count it would end at the first NUL.
    // Literals are split after some hex escapes because a following digit or letter such as 5 or E
    // would be read as part of the escape.
    std::string content;
    std::string message;
  } rows[] = {
      {"\xEF\xBB\xBF"
       "500 2\n100 1\n",
       "Bad data line (1): \"\\xef\\xbb\\xbf500 2\": not a float number."},
      {"\xEF\xBB\xBF\n", "Bad data line (1): \"\\xef\\xbb\\xbf\" (got  1, expected 2 entries)"},
      {"500 2\n100 \x1b[31m1\n", "Bad data line (2): \"100 \\x1b[31m1\": not a float number."},
      {std::string("500 2\n\x7f"
                   "ELF\x02\x01\x01 \x00\x00\n",
                   17),
       "Bad data line (2): \"\\x7fELF\\x02\\x01\\x01 \\x00\\x00\": not a float number."},
      {"500 2\n100 1\r5\n", "Bad data line (2): \"100 1\\x0d5\": not a float number."},
      {"500 2\n100 \xff\xfe\xc3\n",
       "Bad data line (2): \"100 \\xff\\xfe\\xc3\": not a float number."},
      {"500 2\n100 \xc2\x9b"
       "2J\n",
       "Bad data line (2): \"100 \\xc2\\x9b2J\": not a float number."},
      {"500 2\n100 \xed\xa0\x80\n",
       "Bad data line (2): \"100 \\xed\\xa0\\x80\": not a float number."},
      // Tabs, valid UTF-8 and backslashes stay as they are.
      {"500 2\n100\t5\xc2\xb5g\n", "Bad data line (2): \"100\t5\xc2\xb5g\": not a float number."},
      {"500 2\n\xe2\x80\x93"
       "1 \\x41\n",
       "Bad data line (2): \"\xe2\x80\x93"
       "1 \\x41\": not a float number."},
      {"500 2\n1 2 3 \xf0\x9f\x98\x80\n",
       "Bad data line (2): \"1 2 3 \xf0\x9f\x98\x80\" (got  4, expected 2 entries)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    Spectrum s;
    try {
      DTAFile().load(write(row.content), s);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), row.message);
    }
  }
}

TEST_F(DTAFileTest, MissingFileLeavesSpectrumUntouched)
{
  // A folder in place of a file is reported in the same way as a missing file.
  for (const std::string& name : {(dir_ / "absent.dta").string(), dir_.string()}) {
    SCOPED_TRACE(name);
    Spectrum s = filled();
    try {
      DTAFile().load(name, s);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::FileNotFound& e) {
      EXPECT_EQ(e.getFileName(), name);
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos);
    }
    // The file has to be opened before the spectrum is cleared, otherwise a wrong path would cost
    // the caller the old data.
    EXPECT_EQ(s, filled());
    EXPECT_EQ(s.getPositionRange(), filled().getPositionRange());
  }
}

TEST_F(DTAFileTest, NameIsTheBaseNameOfThePathAsGiven)
{
  write("500 1\n", "Tutorial_Spectrum1D.dta");
  Spectrum s;
  // The doubled slash must not end up in the name, which is only what follows the last slash.
  DTAFile().load(String(dir_.string()) + "//Tutorial_Spectrum1D.dta", s);
  EXPECT_EQ(s.getName(), "Tutorial_Spectrum1D.dta");
}

TEST_F(DTAFileTest, ReadsStreamsThatCannotTellTheirLength)
{
  // A named pipe: the reader cannot learn the length up front and must read
  // past its first buffer (the content is larger than one read).
  const fs::path fifo = dir_ / "peaks.fifo";
  // Has to succeed before the writer starts, since the stream would otherwise create an ordinary
  // file and the test would no longer cover a pipe.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string content = "1000.5 1\n";
  // Makes 278,099 bytes in all, more than the 262,144 of one LineReader::CHUNK.
  for (int i = 0; i < 20000; ++i)
    content += std::to_string(100 + i) + ".25 " + std::to_string(i) + "\n";
  // Opening a pipe for writing waits until the other end is opened for reading, so the writer
  // needs its own thread while load() runs in this one.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << content; });
  Spectrum s;
  DTAFile().load(String(fifo.string()), s);
  // A thread must be joined before its destructor runs, or the program is terminated.
  writer.join();
  ASSERT_EQ(s.size(), 20000u);
  EXPECT_EQ(s.back(), Peak1D(20099.25, 19999));
  EXPECT_EQ(s.getName(), "peaks.fifo");
}

TEST_F(DTAFileTest, IntensitiesBeyondFloatRangeBecomeInfinite)
{
  Spectrum s;
  // 3.4028235e38 lies just above the largest float but less than halfway to the next power of two,
  // so it rounds down to the largest float; the other two are far outside and become infinite with
  // their sign kept.
  DTAFile().load(write("500 1\n100 1e39\n200 -1e300\n300 3.4028235e38\n"), s);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].getIntensity(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(s[1].getIntensity(), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(s[2].getIntensity(), std::numeric_limits<float>::max());
}

TEST_F(DTAFileTest, StoreWritesWhatLoadReadsBack)
{
  Spectrum original;
  DTAFile().load(write("1021.492 2\n175.119 1200.5\n262.151 0.1\n"), original);
  const String copy = String((dir_ / "copy.dta").string());
  DTAFile().store(copy, original);
  Spectrum reread;
  DTAFile().load(copy, reread);
  EXPECT_EQ(static_cast<const std::vector<Peak1D>&>(reread),
            static_cast<const std::vector<Peak1D>&>(original));
  // The m/z is turned into a mass for the file and back again, which can change the last bits, so
  // this comparison allows a few units of rounding while the peaks must match exactly.
  EXPECT_DOUBLE_EQ(reread.getPrecursors()[0].getMZ(), original.getPrecursors()[0].getMZ());
  EXPECT_EQ(reread.getPrecursors()[0].getCharge(), 2);
  // store() does not create the absent folder; it throws.
  EXPECT_THROW(DTAFile().store(String((dir_ / "missing" / "x.dta").string()), original),
               Exception::UnableToCreateFile);
}

TEST_F(DTAFileTest, LinesAcrossReadBuffersKeepValuesAndLineNumbers)
{
  // More than one read buffer (256 KiB) of lines of varying width, CR LF and
  // blank lines among them, so that lines and numbers straddle the seams.
  std::string content = "1000.5 1\n";
  std::vector<Peak1D> expected;
  // The number of the last line written so far, starting with the precursor line; the expected
  // messages below are built from it.
  unsigned long line = 1;
  // 9 MiB are 36 buffers of 256 KiB, so many lines of differing length fall across a seam.
  for (int i = 0; content.size() < (std::size_t{9} << 20); ++i) {
    const std::string mz = std::to_string(100 + i % 1900) + "." + std::to_string(i % 9973);
    const std::string intensity = std::to_string(i % 100000);
    content += mz;
    content += i % 3 == 0 ? "\t" : " ";
    content += intensity;
    content += i % 5 == 0 ? "\r\n" : "\n";
    // Whole numbers below 100000 are exact in a float, so the expected intensities carry no
    // rounding.
    expected.emplace_back(std::stod(mz), static_cast<float>(i % 100000));
    ++line;
    // Adds an empty line after the first peak and then after every 7919th, which must raise the
    // line count without adding a peak.
    if (i % 7919 == 0) {
      content += "\n";
      ++line;
    }
  }
  Spectrum s;
  DTAFile().load(write(content), s);
  EXPECT_EQ(static_cast<const std::vector<Peak1D>&>(s), expected);

  const struct
  {
    // Appended after a line feed, so it starts on line + 1; the second tail has two blank lines
    // first and therefore fails on line + 3, with no line feed at its end.
    const char* tail;
    std::string message;
  } rows[] = {
      {"1 2 3\n",
       "Bad data line (" + std::to_string(line + 1) + "): \"1 2 3\" (got  3, expected 2 entries)"},
      {"\n\n 1 x",
       "Bad data line (" + std::to_string(line + 3) + "): \"1 x\": not a float number."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    try {
      DTAFile().load(write(content + row.tail), s);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), row.message);
    }
    // The same spectrum is loaded again each time, so the size also shows that the former peaks
    // were cleared and that the ones before the bad line were kept.
    EXPECT_EQ(s.size(), expected.size());
  }
}

TEST_F(DTAFileTest, LineLongerThanTheReadBufferIsQuotedWhole)
{
  // 5 MiB of digits force the 256 KiB buffer to double five times, to 8 MiB, before the line fits.
  // The two further fields make it fail on the count, so the digits are never judged as a number.
  const std::string field(5u << 20, '7');
  Spectrum s;
  try {
    DTAFile().load(write("500 2\n100 1\n" + field + " 1 2\n"), s);
    ADD_FAILURE() << "no exception";
  } catch (const Exception::ParseError& e) {
    EXPECT_EQ(e.getMessage(),
              "Bad data line (3): \"" + field + " 1 2\" (got  3, expected 2 entries)");
  }
  // A tab line keeps the blanks inside its fields, and the number reader takes them.
  const std::string blanks(5u << 20, ' ');
  // The line is over 10 MiB long yet has only two fields because of its tab. The short line after
  // it shows that reading goes on correctly once the buffer has grown.
  DTAFile().load(write("500 2\n100 1\n200\t" + blanks + "2" + blanks + "\n300 3"), s);
  EXPECT_EQ(static_cast<const std::vector<Peak1D>&>(s),
            (std::vector<Peak1D>{{100, 1}, {200, 2}, {300, 3}}));
}
