#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/String.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Calyx::File {

/// The last component of a path: the text after the last '/' ("data/x.dta"
/// gives "x.dta"; a path ending in '/' gives an empty text).
CALYX_EXPORT String basename(const String& path);

/// The path without its last component and separator ("data/x.dta" gives
/// "data"; a name without '/' gives ".").
CALYX_EXPORT String path(const String& path);

/// Whether a file or folder of that name exists.
CALYX_EXPORT bool exists(const String& path);

/// Whether the named file exists and can be opened for reading.
CALYX_EXPORT bool readable(const String& path);

/// Replaces the named file by `content` atomically: writes a temporary file
/// in the same folder, flushes it to disk and renames it over the target,
/// so readers see either the old or the new file, never a part. A new file
/// gets the usual permissions (0666 less the umask), a replaced one keeps its
/// own. Throws `Exception::UnableToCreateFile` with the system's reason when
/// any step fails; the target is then left as it was.
CALYX_EXPORT void writeAtomically(const String& filename, std::string_view content);

/// A fresh hidden name beside `target` for a temporary file or folder of
/// this process: ".NAME.TAG.calyx-tmp.PID.N.HOST" in the target's folder
/// (NAME the target's last component, PID this process, N a count within
/// it, HOST this host's name with characters other than letters, digits,
/// '-' and '.' as '_'). `removeLeftovers` recognises such names.
CALYX_EXPORT String temporaryBeside(const String& target, std::string_view tag);

/// Removes from `folder` the files and folders named by `temporaryBeside`
/// whose process, on this host, no longer runs: what a process killed
/// while writing left behind. Those of running processes and of other hosts
/// stay. Nothing is reported; what cannot be removed stays.
CALYX_EXPORT void removeLeftovers(const String& folder);

/// A file written piece by piece that replaces the named file only when
/// complete, as `writeAtomically` does for text held whole: the pieces go to
/// a temporary file in the same folder, and `commit()` flushes it to disk
/// and renames it over the target (keeping a replaced file's permissions).
/// Destroyed or discarded before `commit()`, it removes the temporary file
/// and leaves the target as it was. Every failure throws
/// `Exception::UnableToCreateFile` naming the target, with the system's
/// reason, and discards what was written.
///
/// Where the system allows it (Linux's `O_TMPFILE`, on most local file
/// systems), the temporary file has no name until `commit()` links it
/// beside the target just before the rename: a process killed while
/// writing leaves nothing behind. Elsewhere it is named by
/// `temporaryBeside(filename, "tmp")` from the start; the first AtomicFile
/// of a process in a folder calls `removeLeftovers` on it, so what a killed
/// process left there goes on the next run.
///
/// ```cpp
/// File::AtomicFile out("run.mgf");
/// for (const auto& piece : pieces) out.write(piece);
/// out.commit();
/// ```
class CALYX_EXPORT AtomicFile
{
public:
  /// Creates the temporary file for `filename`.
  explicit AtomicFile(const String& filename);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Appends `data`.
  void write(std::string_view data);
  /// Writes `data` over the bytes from `offset` on (already written ones).
  void writeAt(std::uint64_t offset, std::string_view data);
  /// Reads up to `size` written bytes from `offset` on into `into`; returns
  /// how many were read (0 at the end).
  std::size_t readAt(std::uint64_t offset, char* into, std::size_t size);
  /// Flushes to disk and renames the temporary file over the target.
  void commit();
  /// Removes the temporary file; the target stays as it was.
  void discard() noexcept;
  /// Whether the temporary file is still there to write (neither committed
  /// nor discarded).
  bool isOpen() const { return fd_ >= 0; }
  const String& getFilename() const { return filename_; }

private:
  [[noreturn]] void fail(const char* step, int error);
  void nameTemporary();

  String filename_;
  String temporary_; // empty while the temporary file has no name
  int fd_ = -1;
  bool replacing_ = false;
  unsigned mode_ = 0;
};

} // namespace Calyx::File
