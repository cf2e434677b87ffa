// An anonymous in-memory file for fuzz entry points whose reader opens a
// path: one per process, refilled with every input and opened by name
// through /proc/self/fd/N, like any file, by a standard file stream. It lives
// in no folder, so nothing is left behind however the run ends (its time
// limit, a crash, a timeout or a signal).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace CalyxFuzz {

class MemoryFile
{
public:
  /// `name` only shows in /proc/PID/fd listings.
  explicit MemoryFile(const char* name)
    : fd_(::memfd_create(name, MFD_CLOEXEC))
  {
    if (fd_ < 0) fail("memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  /// Makes `data` the whole content of the file; returns the path to open.
  const std::string& fill(const std::uint8_t* data, std::size_t size)
  {
    if (::ftruncate(fd_, 0) != 0) fail("ftruncate");
    std::size_t done = 0;
    while (done < size) {
      const ssize_t written = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) fail("pwrite");
      done += static_cast<std::size_t>(written);
    }
    return path_;
  }

private:
  [[noreturn]] static void fail(const char* call)
  {
    std::perror(call);
    std::abort();
  }

  int fd_;
  std::string path_;
};

} // namespace CalyxFuzz
