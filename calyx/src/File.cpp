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
  const auto fail = [&filename](const char* step, int error) {
    throw Exception::UnableToCreateFile(CALYX_HERE, filename,
                                        String(step) + ": " + std::strerror(error));
  };
  if (filename.empty()) fail("no file name given", ENOENT);

  struct stat target
  {};
  const bool replacing = ::stat(filename.c_str(), &target) == 0;
  if (replacing && S_ISDIR(target.st_mode)) fail("the name is a folder", EISDIR);

  // A fresh name next to the target, so that the rename stays on one file system.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const String folder = path(filename);
  String temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = folder + "/." + basename(filename) + ".tmp." + String(::getpid()) + "." +
                String(counter.fetch_add(1)) + "." + String(random());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) fail("cannot create a temporary file", errno);
  }
  if (fd < 0) fail("cannot create a temporary file", EEXIST);

  const auto abandon = [&](const char* step) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    fail(step, error);
  };
  if (!writeAll(fd, content)) abandon("write failed");
  if (replacing && ::fchmod(fd, target.st_mode & 07777) != 0) abandon("cannot keep permissions");
  if (::fsync(fd) != 0) abandon("flush to disk failed");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("close failed", error);
  }
  if (::rename(temporary.c_str(), filename.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("cannot replace the file", error);
  }
}

} // namespace Calyx::File
