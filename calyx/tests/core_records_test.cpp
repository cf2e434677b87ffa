/*
 * Checks the basic building blocks of the library: exception texts, path splitting, atomic file
 * replacement, object ids, spectrum records and typed metadata values. The file tests work on real
 * folders below the system's temporary directory, and several fork a child process to get another
 * user's rights, a killed writer or the id of an ended process. In those, the parent waits for the
 * child before it looks at the result. The record and value tests run in memory and share nothing
 * with each other.
 */
#include <calyx/Constants.h>
#include <calyx/DataValue.h>
#include <calyx/Exception.h>
#include <calyx/File.h>
#include <calyx/MetaInfoInterface.h>
#include <calyx/PersistentObject.h>
#include <calyx/Precursor.h>
#include <calyx/SpectrumSettings.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace Calyx;
namespace fs = std::filesystem;

TEST(Exception, CarriesLocationNameAndMessage)
{
  const Exception::ParseError e("FORMAT/src/DTAFile.cpp", 42, "<unknown>",
                                "Bad data line (3): \"x\": not a float number.", "dir/a.dta");
  EXPECT_STREQ(e.getFile(), "FORMAT/src/DTAFile.cpp");
  EXPECT_EQ(e.getLine(), 42);
  EXPECT_STREQ(e.getFunction(), "<unknown>");
  EXPECT_EQ(e.getName(), "ParseError");
  EXPECT_EQ(e.getFileName(), "dir/a.dta");
  // The message starts with the file name when there is one; the source location stays out of the
  // text and is reached through the getters.
  EXPECT_STREQ(e.what(), "dir/a.dta: Bad data line (3): \"x\": not a float number.");

  const Exception::FileNotFound missing(CALYX_HERE, "nowhere/x.dta");
  EXPECT_STREQ(missing.what(), "nowhere/x.dta: file not found");
  EXPECT_EQ(missing.getFileName(), "nowhere/x.dta");

  const Exception::ElementNotFound unknown(CALYX_HERE, "residue", "Xyz");
  // Without a file name, the exception's own name leads the message instead.
  EXPECT_STREQ(unknown.what(), "ElementNotFound: unknown residue 'Xyz'");
}

namespace {

/// `what()` of a FileNotFound for `filename` made by an unprivileged user
/// (nobody) when this test runs as root, who may read any file.
std::string fileNotFoundText(const std::string& filename)
{
  if (geteuid() != 0) return Exception::FileNotFound(CALYX_HERE, filename).what();
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const uid_t nobody = 65534;
    // The group has to change first, because after setuid the process no longer has the right to
    // change it.
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(1);
    const std::string text = Exception::FileNotFound(CALYX_HERE, filename).what();
    const ssize_t written = write(pipe_ends[1], text.data(), text.size());
    // _exit leaves out the exit handlers and buffered output inherited from the test process. A
    // short write gives status 1, so a cut-off text is not taken for the real one.
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // The parent's copy of the write end must go, or the read loop below would never see the end of
  // the pipe.
  close(pipe_ends[1]);
  std::string text;
  char buffer[256];
  // Emptying the pipe before waitpid means the child cannot hang on a full pipe while the parent
  // waits for it.
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

} // namespace

// The message says which of the causes it is.
TEST(Exception, FileNotFoundSaysWhy)
{
  const fs::path dir = fs::temp_directory_path() / ("calyx_unreadable_" + std::to_string(getpid()));
  fs::create_directories(dir / "folder.dta");
  fs::create_directories(dir / "closed");
  std::ofstream(dir / "locked.dta") << "1 1\n";
  std::ofstream(dir / "closed" / "inside.dta") << "1 1\n";
  // Others get execute permission without read: user nobody can reach an entry by its name, so the
  // reason reported comes from that entry and not from this folder.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(dir / "locked.dta", fs::perms::none);
  fs::permissions(dir / "closed", fs::perms::owner_all);
  struct Case
  {
    std::string name;
    std::string reason;
  };
  for (const Case& c :
       {Case{"missing.dta", "file not found"}, Case{"folder.dta", "is a folder, not a file"},
        Case{"locked.dta", "permission denied"}, Case{"closed/inside.dta", "permission denied"}}) {
    SCOPED_TRACE(c.name);
    const std::string filename = (dir / c.name).string();
    EXPECT_EQ(fileNotFoundText(filename), filename + ": " + c.reason);
  }
  fs::permissions(dir / "closed", fs::perms::owner_all);
  fs::remove_all(dir);
}

TEST(File, BasenameAndPath)
{
  struct Case
  {
    const char* path;
    const char* base;
    const char* folder;
  };
  // The split is at the last slash and nothing is normalised: "dir//data" keeps its double slash.
  // No slash gives the folder ".", a file in the root keeps "/", and a trailing slash gives an
  // empty base name.
  for (const Case& c : std::vector<Case>{{"a/b/x.dta", "x.dta", "a/b"},
                                         {"x.dta", "x.dta", "."},
                                         {"/x.dta", "x.dta", "/"},
                                         {"dir//data/x.dta", "x.dta", "dir//data"},
                                         {"dir/", "", "dir"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(File::basename(c.path), c.base);
    EXPECT_EQ(File::path(c.path), c.folder);
  }
}

// Gives each test an empty folder of its own. The process id and the test name in the folder's
// name keep parallel runs apart, which the tests rely on when they count directory entries.
class AtomicWrite : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir_ = fs::temp_directory_path() /
           ("calyx-atomic-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be opened reads as empty text, so a comparison with non-empty content fails
  // for a missing target too.
  static std::string read(const fs::path& file)
  {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST_F(AtomicWrite, CreatesAndReplacesLeavingNoTemporaryFiles)
{
  const fs::path target = dir_ / "out.txt";
  File::writeAtomically(target.string(), "first\n");
  EXPECT_EQ(read(target), "first\n");
  ::chmod(target.c_str(), 0640);
  File::writeAtomically(target.string(), "second\n");
  EXPECT_EQ(read(target), "second\n");
  // The mode 0640 set between the two writes must survive the replacement: read and write for the
  // owner, read for the group.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The one entry is out.txt itself, so neither write left a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, FailureNamesFileAndKeepsOldContent)
{
  const fs::path missing_folder = dir_ / "no-such-folder" / "out.txt";
  // Caught by hand because the text matters too: it has to name the target and give the system's
  // reason.
  try {
    File::writeAtomically(missing_folder.string(), "x");
    ADD_FAILURE() << "no exception";
  } catch (const Exception::UnableToCreateFile& e) {
    EXPECT_NE(std::string(e.what()).find(missing_folder.string()), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
  // A folder in the way of the target is refused; nothing is left behind.
  fs::create_directory(dir_ / "taken");
  EXPECT_THROW(File::writeAtomically((dir_ / "taken").string(), "x"),
               Exception::UnableToCreateFile);
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  // The one entry is "taken"; the missing folder of the first case was not created on the way.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, PiecewiseFileReplacesTheTargetOnlyOnCommit)
{
  const fs::path target = dir_ / "out.txt";
  File::writeAtomically(target.string(), "old\n");
  {
    // The inner block ends the object's life before the target is read again, so the check after
    // it also covers what the destructor does.
    File::AtomicFile out(target.string());
    out.write("count=?  ");
    out.write("text\n");
    EXPECT_EQ(read(target), "old\n") << "replaced before commit";
    // The two writes made 14 bytes, with '?' at offset 6. Writing "2 " there replaces the '?' and
    // the first of the two spaces, so the length stays the same and the text becomes "count=2
    // text\n".
    out.writeAt(6, "2 ");
    char head[8] = {};
    ASSERT_EQ(out.readAt(0, head, sizeof head), sizeof head);
    EXPECT_EQ(std::string(head, sizeof head), "count=2 ");
    // Offset 14 is exactly the end of the 14 bytes, which gives a count of 0 and no exception.
    EXPECT_EQ(out.readAt(14, head, sizeof head), 0U) << "read past the end";
    out.commit();
    EXPECT_FALSE(out.isOpen());
    // A commit closes the file for good; a later write throws and does not reach the target.
    EXPECT_THROW(out.write("late"), Exception::UnableToCreateFile);
  }
  EXPECT_EQ(read(target), "count=2  text\n");

  // Discarded or destroyed unfinished: the target stays, nothing is left.
  {
    File::AtomicFile out(target.string());
    out.write("partial");
    out.discard();
    // A second writer for the same target can start once the first is discarded. This one gets
    // neither commit nor discard, so its destructor has to clean up.
    File::AtomicFile unfinished(target.string());
    unfinished.write("partial");
  }
  EXPECT_EQ(read(target), "count=2  text\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A process killed while writing (the child here) leaves nothing beside the
// target when the file system can hold a temporary file without a name.
TEST_F(AtomicWrite, KilledWriterLeavesNothingBehind)
{
#ifdef O_TMPFILE
  // The flag may exist at compile time while the file system of this folder does not support it,
  // so a real open decides whether the test can run.
  const int probe = ::open(dir_.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (probe < 0) GTEST_SKIP() << "no O_TMPFILE on " << dir_;
  ::close(probe);
#else
  GTEST_SKIP() << "no O_TMPFILE";
#endif
  const fs::path target = dir_ / "out.mgf";
  File::writeAtomically(target.string(), "old\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    File::AtomicFile out(target.string());
    // One MiB is written so that there is real partial content when the signal comes. SIGKILL
    // cannot be caught and no destructor runs, so the clean state afterwards cannot come from
    // cleanup code in the child.
    out.write(std::string(1 << 20, 'x'));
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves that the child died by the signal. An exception or an early exit before the write would
  // otherwise let the checks below pass for the wrong reason.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(read(target), "old\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"out.mgf"});
}

// Temporaries named by temporaryBeside go when their process has ended;
// those of a running process, of another host and unrelated names stay.
TEST_F(AtomicWrite, LeftoversOfEndedProcessesAreRemoved)
{
  const String target = (dir_ / "run.dta").string();
  int pipe_ends[2] = {};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The names are made in a child because they hold the process id of their maker, and that
  // process must have ended by the time removeLeftovers runs.
  if (child == 0) {
    const String file = File::temporaryBeside(target, "tmp");
    const String folder = File::temporaryBeside(target, "part");
    std::ofstream(file.c_str()) << "partial";
    fs::create_directory(folder.c_str());
    // A file inside makes the folder non-empty, so removing it takes a recursive delete.
    std::ofstream((folder + "/000001.dta").c_str()) << "500 2\n";
    const String names = File::basename(file) + "\n" + File::basename(folder) + "\n";
    // The parent cannot work out the child's names by itself, so they come back through the pipe,
    // one on each line.
    const ssize_t written = ::write(pipe_ends[1], names.data(), names.size());
    ::_exit(written == static_cast<ssize_t>(names.size()) ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  int status = 0;
  // After this wait the child has ended and been reaped, so its id no longer belongs to a running
  // process.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char buffer[4096] = {};
  const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer - 1);
  ::close(pipe_ends[0]);
  ASSERT_GT(got, 0);
  std::istringstream lines(std::string(buffer, static_cast<std::size_t>(got)));
  std::string dead_file;
  std::string dead_folder;
  std::getline(lines, dead_file);
  std::getline(lines, dead_folder);
  EXPECT_TRUE(fs::is_regular_file(dir_ / dead_file));
  EXPECT_TRUE(fs::is_directory(dir_ / dead_folder));
  const std::string ours = File::basename(File::temporaryBeside(target, "tmp"));
  // rfind with start position 0 matches at the beginning or not at all, so this is a prefix test.
  // The name is a dot, the target's base name, the given tag, the marker "calyx-tmp" and the
  // process id; what follows is left open.
  EXPECT_EQ(ours.rfind(".run.dta.tmp.calyx-tmp." + std::to_string(::getpid()) + ".", 0), 0U)
      << ours;
  // One more letter at the end changes the last part of the name, which tells the host. The
  // process id is still that of the ended child, so the host part alone has to save this file.
  std::string other_host = dead_file;
  other_host.append("x");
  // The third name has the marker but "x" in place of a process id; the last two have no marker at
  // all.
  const std::vector<std::string> kept = {ours, other_host, ".run.dta.calyx-tmp.x.1.h", "run.dta",
                                         ".hidden"};
  for (const std::string& name : kept) std::ofstream(dir_ / name) << "keep";

  File::removeLeftovers(dir_.string());
  EXPECT_FALSE(fs::exists(dir_ / dead_file));
  EXPECT_FALSE(fs::exists(dir_ / dead_folder));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

TEST(PersistentObject, ClearIdClearsChildrenOnlyWhenDeep)
{
  struct Parent : PersistentObject
  {
    // Counts the calls of the hook, which shows whether clearId went on to the children.
    int child_clears = 0;
    void clearChildIds_() override { ++child_clears; }
  };
  Parent p;
  p.setId(77);
  const Parent copy(p);
  EXPECT_EQ(copy.getId(), 77u);
  p.clearId(false);
  EXPECT_FALSE(p.hasId());
  EXPECT_EQ(p.child_clears, 0);
  p.setId(5);
  p.clearId(true);
  // Id 0 stands for no id, which is what hasId reports as false above.
  EXPECT_EQ(p.getId(), 0u);
  EXPECT_EQ(p.child_clears, 1);
}

TEST(Records, DefaultsCopiesAndEquality)
{
  SpectrumSettings settings;
  EXPECT_TRUE(settings.getPrecursors().empty());
  EXPECT_EQ(settings, SpectrumSettings());

  Precursor precursor;
  precursor.setMZ(445.12);
  precursor.setCharge(2);
  precursor.setIntensity(1e5);
  settings.getPrecursors().push_back(precursor);
  settings.setMetaValue("polarity", "positive");
  SpectrumSettings copy(settings);
  EXPECT_EQ(copy, settings);
  // The copy must own its precursors and metadata: changing both here leaves the original at
  // charge 2 and "positive".
  copy.getPrecursors()[0].setCharge(3);
  copy.setMetaValue("polarity", "negative");
  EXPECT_NE(copy, settings);
  EXPECT_EQ(settings.getPrecursors()[0].getCharge(), 2);
  EXPECT_EQ(settings.getMetaValue("polarity"), DataValue("positive"));
  copy = settings;
  EXPECT_EQ(copy, settings);

  ChromatogramSettings chromatogram;
  EXPECT_EQ(chromatogram.getChromatogramType(), ChromatogramSettings::MASS_CHROMATOGRAM);
  // getProduct gives access to the stored product, so this changes the chromatogram itself and
  // makes it differ from a default one.
  chromatogram.getProduct().setMZ(524.26);
  EXPECT_NE(chromatogram, ChromatogramSettings());

  ExperimentalSettings experiment;
  experiment.setDateTime("2026-12-16T09:30:00");
  experiment.setComment("HeLa digest, 2 h gradient");
  ExperimentalSettings other(experiment);
  EXPECT_EQ(other, experiment);
  other.setComment("");
  EXPECT_NE(other, experiment);
}

TEST(Records, PrecursorNeutralMass)
{
  Precursor p;
  p.setMZ(500.0);
  p.setCharge(2);
  // The mass is m/z times the size of the charge, less one proton mass for each positive charge:
  // 500 * 2 - 2 * 1.00728 is about 997.985.
  EXPECT_DOUBLE_EQ(p.getUnchargedMass(), 1000.0 - 2 * Constants::PROTON_MASS_U);
  p.setCharge(-1);
  // A negative charge means a proton was lost, so its mass is added back: 500 * 1 + 1.00728 is
  // about 501.007.
  EXPECT_DOUBLE_EQ(p.getUnchargedMass(), 500.0 + Constants::PROTON_MASS_U);
  p.setCharge(0);
  // With charge 0 there is nothing to multiply by, and the m/z comes back unchanged.
  EXPECT_EQ(p.getUnchargedMass(), 500.0);
}

TEST(MetaInfo, ValuesByName)
{
  MetaInfoInterface meta;
  EXPECT_TRUE(meta.isMetaEmpty());
  // Asking for an unknown name gives an empty value and does not throw; a second argument replaces
  // that empty value, as for "c" below.
  EXPECT_TRUE(meta.getMetaValue("missing").isEmpty());
  meta.setMetaValue("b", 2);
  meta.setMetaValue("a", DataValue::DoubleList{1.5, 2.5});
  // The keys come back sorted by name, not in the order of setting: "b" was set first.
  EXPECT_EQ(meta.getKeys(), (std::vector<String>{"a", "b"}));
  EXPECT_EQ(meta.getMetaValue("b").toInt(), 2);
  EXPECT_EQ(meta.getMetaValue("a").toText(), "[1.5, 2.5]");
  EXPECT_EQ(meta.getMetaValue("c", DataValue("fallback")).toString(), "fallback");
  // An integer is not turned into text by toString, which demands a string value; toText is the
  // call that formats other types.
  EXPECT_THROW((void)meta.getMetaValue("b").toString(), Exception::InvalidValue);
  meta.removeMetaValue("a");
  meta.removeMetaValue("b");
  EXPECT_TRUE(meta.isMetaEmpty());
  // Removing the last value leaves no trace: the object equals one that never held any.
  EXPECT_EQ(meta, MetaInfoInterface());
}

TEST(DataValueTest, ListKindsAndElementTypes)
{
  using Type = DataValue::Type;
  // For a single value the element type is its own type. The empty DoubleList still gives Double,
  // so the answer comes from the kind of list and not from its contents.
  const std::vector<std::tuple<DataValue, bool, Type>> rows = {
      {DataValue(), false, Type::Empty},
      {DataValue(3), false, Type::Int},
      {DataValue(2.5), false, Type::Double},
      {DataValue("x"), false, Type::String},
      {DataValue(DataValue::IntList{1}), true, Type::Int},
      {DataValue(DataValue::DoubleList{}), true, Type::Double},
      {DataValue(DataValue::StringList{"a"}), true, Type::String},
  };
  for (const auto& [value, list, element] : rows) {
    SCOPED_TRACE(DataValue::typeName(value.valueType()));
    EXPECT_EQ(value.isList(), list);
    EXPECT_EQ(value.elementType(), element);
  }
}

TEST(DataValueTest, SameValueTreatsNaNAsEqualButOperatorEqualsDoesNot)
{
  // NaN is unequal to itself under ==, so comparing records that hold one needs sameValue, which
  // also looks inside lists.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(DataValue(nan).sameValue(DataValue(nan)));
  EXPECT_FALSE(DataValue(nan) == DataValue(nan));
  EXPECT_TRUE(
      DataValue(DataValue::DoubleList{1.0, nan}).sameValue(DataValue::DoubleList{1.0, nan}));
  // The lists agree up to the shorter one's end, so the length has to be compared as well.
  EXPECT_FALSE(DataValue(DataValue::DoubleList{1.0, nan}).sameValue(DataValue::DoubleList{1.0}));
  EXPECT_FALSE(DataValue(nan).sameValue(DataValue(1.0)));
  EXPECT_FALSE(DataValue(1).sameValue(DataValue(1.0))); // another type
  EXPECT_TRUE(DataValue("a").sameValue(DataValue("a")));
}
