/*
 * Loads a whole file into one string, turns a byte offset in a text into a line number counted
 * from 1, and passes finished content to File::writeAtomically. The methods share no state, so
 * they need no order of calls. A failure to open or read becomes an exception that carries the
 * file name.
 */
#include <calyx/XMLFile.h>

#include <calyx/Exception.h>
#include <calyx/File.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Calyx::Internal {

XMLFile::~XMLFile() = default;

std::string XMLFile::readFile_(const String& filename)
{
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Exception::FileNotFound(CALYX_HERE, filename);
  struct stat info
  {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    throw Exception::FileNotFound(CALYX_HERE, filename);
  }
  // Read straight into the result; one spare byte lets a file of the size
  // stat gave end without another allocation, and a growing one still fits.
  std::string text(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
  std::size_t filled = 0;
  while (true) {
    // A full buffer does not prove the end of the file, so it grows and reading goes on until read
    // returns 0. The starting size of at least 1 keeps the doubling from staying at 0.
    if (filled == text.size()) text.resize(text.size() * 2);
    const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw Exception::ParseError(CALYX_HERE, String("read error: ") + std::strerror(error),
                                  filename);
    }
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  ::close(fd);
  return text;
}

std::size_t XMLFile::lineAt_(std::string_view text, std::size_t offset)
{
  const std::size_t end = std::min(offset, text.size());
  return 1 + static_cast<std::size_t>(
                 std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

void XMLFile::writeFile_(const String& filename, std::string_view content)
{
  File::writeAtomically(filename, content);
}

} // namespace Calyx::Internal
