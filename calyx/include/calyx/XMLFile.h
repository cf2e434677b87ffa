#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/String.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Calyx::Internal {

/// Groundwork shared by Calyx's XML file formats: reading a whole file with
/// the right exception, turning a byte offset (as XML parsers report it) into
/// a line number, and replacing a file atomically. The XML parser itself
/// stays inside the library; derived formats add `load` and `store`.
///
/// ```cpp
/// class MyXMLFile : public Internal::XMLFile {
///   void load(const String& filename, My& my) {
///     std::string text = readFile_(filename);  // Exception::FileNotFound
///     ...                                      // parse; on error:
///     throw Exception::ParseError(CALYX_HERE, "line " + String(lineAt_(text, offset)) + ": ...",
///     filename);
///   }
/// };
/// ```
class CALYX_EXPORT XMLFile
{
public:
  XMLFile() = default;
  XMLFile(const XMLFile&) = default;
  XMLFile& operator=(const XMLFile&) = default;
  virtual ~XMLFile();

protected:
  /// The whole content of the file, byte for byte. Throws
  /// `Exception::FileNotFound` when it cannot be opened (missing, unreadable,
  /// a folder) and `Exception::ParseError` when reading fails midway.
  static std::string readFile_(const String& filename);

  /// The line (counted from 1) that holds byte `offset` of `text`; an offset
  /// past the end gives the last line.
  static std::size_t lineAt_(std::string_view text, std::size_t offset);

  /// Replaces the file by `content` atomically (see `File::writeAtomically`);
  /// throws `Exception::UnableToCreateFile` naming the file and the reason,
  /// leaving an existing file as it was.
  static void writeFile_(const String& filename, std::string_view content);
};

} // namespace Calyx::Internal
