#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/String.h>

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

} // namespace Calyx::File
