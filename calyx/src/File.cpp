#include <calyx/File.h>

#include <calyx/Exception.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace Calyx::File {

String basename(const String& path)
{
  const auto slash = path.rfind('/');
  if (slash == String::npos) return path;
  return String(path.substr(slash + 1));
}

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
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

} // namespace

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

  // A fresh name next to the target, so that the rename stays on one file system.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const String folder = path(filename);
  for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
    temporary_ = folder + "/." + basename(filename) + ".tmp." + String(::getpid()) + "." +
                 String(counter.fetch_add(1)) + "." + String(random());
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) fail("cannot create a temporary file", errno);
  }
  if (fd_ < 0) fail("cannot create a temporary file", EEXIST);
}

AtomicFile::~AtomicFile()
{
  discard();
}

void AtomicFile::fail(const char* step, int error)
{
  discard();
  throw Exception::UnableToCreateFile(CALYX_HERE, filename_,
                                      String(step) + ": " + std::strerror(error));
}

void AtomicFile::discard() noexcept
{
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_.c_str());
  fd_ = -1;
}

void AtomicFile::write(std::string_view data)
{
  if (fd_ < 0) fail("write failed", EBADF);
  if (!writeAll(fd_, data)) fail("write failed", errno);
}

void AtomicFile::writeAt(std::uint64_t offset, std::string_view data)
{
  if (fd_ < 0) fail("write failed", EBADF);
  while (!data.empty()) {
    const ssize_t written = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("write failed", written < 0 ? errno : EIO);
    data.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
}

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
  if (::fsync(fd_) != 0) fail("flush to disk failed", errno);
  const int descriptor = fd_;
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
