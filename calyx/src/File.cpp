/*
 * Handles paths and replaces files in one step, so that readers see either the old content or the
 * complete new one. AtomicFile collects the output in a temporary file in the target's folder, and
 * commit() renames it over the target. Where the system allows, the temporary has no name until
 * commit; otherwise its name records process and host, which lets removeLeftovers find files of
 * processes that have ended. An fd_ of -1 means the AtomicFile is finished: discard then does
 * nothing and other operations throw.
 */
#include <calyx/File.h>

#include <calyx/Exception.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace Calyx::File {

// A path ending in a slash gives an empty name: "a/" yields "", "a/b.txt" yields "b.txt".
String basename(const String& path)
{
  const auto slash = path.rfind('/');
  if (slash == String::npos) return path;
  return String(path.substr(slash + 1));
}

// The result can always be followed by "/" and a name: "b.txt" gives ".", "/b.txt" gives "/" and
// "a/b.txt" gives "a".
String path(const String& path)
{
  const auto slash = path.rfind('/');
  if (slash == String::npos) return String(".");
  if (slash == 0) return String("/");
  return String(path.substr(0, slash));
}

bool exists(const String& path)
{
  struct stat info
  {};
  return ::stat(path.c_str(), &info) == 0;
}

bool readable(const String& path)
{
  struct stat info
  {};
  // Folders are ruled out first because opening one for reading can succeed on Linux.
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  std::ifstream in(path);
  return in.good();
}

namespace {

/// Writes all of `content` to `fd`; false on error (errno set).
bool writeAll(int fd, std::string_view content)
{
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may accept only part of the data, so the loop goes on with the rest.
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

} // namespace

namespace {

constexpr std::string_view kMarker = ".calyx-tmp.";

/// This host's name as it appears in temporary names.
const String& hostName()
{
  static const String host = [] {
    char buffer[256] = {};
    String name;
    // One byte is held back because a truncated name need not be terminated; the buffer's last
    // zero then ends it.
    if (::gethostname(buffer, sizeof buffer - 1) == 0) name = String(buffer);
    for (char& c : name) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.';
      if (!plain) c = '_';
    }
    if (name.size() > 64) name.resize(64);
    return name.empty() ? String("localhost") : name;
  }();
  return host;
}

/// Whether `digits` is a non-empty run of decimal digits; its value in `value`.
bool readNumber(std::string_view digits, unsigned long& value)
{
  // Eighteen digits stay below 10^18, so the value cannot overflow a 64-bit unsigned long.
  if (digits.empty() || digits.size() > 18) return false;
  value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return true;
}

/// The process that made the temporary `name` (".NAME.TAG.calyx-tmp.PID.N.HOST")
/// on this host; 0 for any other name.
pid_t ownerOnThisHost(std::string_view name)
{
  // Takes the last marker, as the target's own name might contain one. In
  // ".out.txt.tmp.calyx-tmp.4321.0.myhost" the rest is "4321.0.myhost", giving process 4321 and
  // count 0. The host comes last and is compared whole because it may contain dots.
  const std::size_t marker = name.rfind(kMarker);
  if (name.empty() || name[0] != '.' || marker == std::string_view::npos) return 0;
  const std::string_view rest = name.substr(marker + kMarker.size());
  const std::size_t dot = rest.find('.');
  const std::size_t second = dot == std::string_view::npos ? dot : rest.find('.', dot + 1);
  unsigned long pid = 0;
  unsigned long count = 0;
  if (second == std::string_view::npos || !readNumber(rest.substr(0, dot), pid) ||
      !readNumber(rest.substr(dot + 1, second - dot - 1), count) ||
      rest.substr(second + 1) != hostName() || pid == 0 ||
      pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) {
    return 0;
  }
  return static_cast<pid_t>(pid);
}

/// `removeLeftovers` once per folder and process.
void removeLeftoversOnce(const String& folder)
{
  static std::mutex mutex;
  static std::set<String> done;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // The folder is marked before the scan and the lock released, so other threads go on without
    // waiting for the scan to finish.
    if (!done.insert(folder).second) return;
  }
  removeLeftovers(folder);
}

} // namespace

String temporaryBeside(const String& target, std::string_view tag)
{
  // The counter separates names within a process, the process number those on one host, and the
  // host name those in a shared folder.
  static std::atomic<unsigned> counter{0};
  return path(target) + "/." + basename(target) + "." + String(tag) + String(kMarker) +
         String(::getpid()) + "." + String(counter.fetch_add(1)) + "." + hostName();
}

void removeLeftovers(const String& folder)
{
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator it(folder.c_str(), error), end; !error && it != end;
       it.increment(error)) {
    const pid_t owner = ownerOnThisHost(it->path().filename().native());
    // This process's own temporaries may still be in use.
    if (owner == 0 || owner == ::getpid()) continue;
    // Signal 0 only asks whether the process exists. ESRCH alone proves that it does not; a
    // permission error means it is running.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue; // running, or not ours to know
    // Kept apart from `error`, so that an entry that cannot be deleted does not end the loop.
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

void writeAtomically(const String& filename, std::string_view content)
{
  AtomicFile file(filename);
  file.write(content);
  file.commit();
}

AtomicFile::AtomicFile(const String& filename)
  : filename_(filename)
{
  if (filename.empty()) fail("no file name given", ENOENT);
  struct stat target
  {};
  replacing_ = ::stat(filename.c_str(), &target) == 0;
  if (replacing_ && S_ISDIR(target.st_mode)) fail("the name is a folder", EISDIR);
  mode_ = target.st_mode & 07777U;

  // In the target's folder, so that the rename stays on one file system.
  const String folder = path(filename);
#ifdef O_TMPFILE
  // Without a name until commit(); linking it then needs /proc.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  // nameTemporary links the file through /proc, so without it the nameless file could never be
  // committed and the named way is taken.
  if (fd_ >= 0 && ::access(("/proc/self/fd/" + String(fd_)).c_str(), F_OK) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) return;
#endif
  removeLeftoversOnce(folder);
  for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
    temporary_ = temporaryBeside(filename, "tmp");
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try; errors such as a missing folder are reported
    // at once.
    if (fd_ < 0 && errno != EEXIST) {
      const int error = errno;
      temporary_.clear();
      fail("cannot create a temporary file", error);
    }
  }
  if (fd_ < 0) {
    temporary_.clear();
    fail("cannot create a temporary file", EEXIST);
  }
}

void AtomicFile::nameTemporary()
{
  if (!temporary_.empty()) return;
  const String self = "/proc/self/fd/" + String(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const String name = temporaryBeside(filename_, "tmp");
    // linkat never replaces an existing file, so the content first gets a temporary name and
    // commit() renames that over the target.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = name;
      return;
    }
    if (errno != EEXIST) fail("cannot replace the file", errno);
  }
  fail("cannot replace the file", EEXIST);
}

AtomicFile::~AtomicFile()
{
  discard();
}

void AtomicFile::fail(const char* step, int error)
{
  // Cleans up here because the destructor does not run when the constructor throws. `error` was
  // passed by value, so these calls cannot change it.
  discard();
  throw Exception::UnableToCreateFile(CALYX_HERE, filename_,
                                      String(step) + ": " + std::strerror(error));
}

void AtomicFile::discard() noexcept
{
  if (fd_ < 0) return;
  ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  fd_ = -1;
}

void AtomicFile::write(std::string_view data)
{
  if (fd_ < 0) fail("write failed", EBADF);
  if (!writeAll(fd_, data)) fail("write failed", errno);
}

// pwrite leaves the file position alone, so a following write() continues where the last write()
// ended.
void AtomicFile::writeAt(std::uint64_t offset, std::string_view data)
{
  if (fd_ < 0) fail("write failed", EBADF);
  while (!data.empty()) {
    const ssize_t written = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    // A result of 0 is treated as an I/O error, since retrying could loop forever.
    if (written <= 0) fail("write failed", written < 0 ? errno : EIO);
    data.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
}

// May return fewer bytes than asked for, and 0 at the end of the file; callers must check the
// count.
std::size_t AtomicFile::readAt(std::uint64_t offset, char* into, std::size_t size)
{
  if (fd_ < 0) fail("cannot read back the written text", EBADF);
  for (;;) {
    const ssize_t got = ::pread(fd_, into, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("cannot read back the written text", errno);
    return static_cast<std::size_t>(got);
  }
}

void AtomicFile::commit()
{
  if (fd_ < 0) fail("nothing to commit", EBADF);
  if (replacing_ && ::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) {
    fail("cannot keep permissions", errno);
  }
  // Flushes before the rename, so that the target's name does not come to point at content still
  // missing from the disk.
  if (::fsync(fd_) != 0) fail("flush to disk failed", errno);
  nameTemporary();
  const int descriptor = fd_;
  // Cleared before closing so that discard, called by fail, does not close the descriptor twice.
  // From here on discard does nothing, so the error paths below unlink the temporary themselves.
  fd_ = -1;
  if (::close(descriptor) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    fail("close failed", error);
  }
  if (::rename(temporary_.c_str(), filename_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    fail("cannot replace the file", error);
  }
}

} // namespace Calyx::File
