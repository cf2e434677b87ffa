#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/Param.h>
#include <calyx/String.h>
#include <calyx/XMLFile.h>

#include <functional>
#include <string>

namespace Calyx {

/// Reads and writes a `Param` in Calyx's parameter file format, an XML
/// document described in docs/param-format.md (files are often named
/// "*.ini"; the content is XML all the same).
///
/// Everything round-trips exactly: the order of sections and entries, every
/// description, tag and restriction, empty sections and lists, any text that
/// contains no NUL byte (quotes, markup characters, line breaks, non-ASCII),
/// every double (including ±inf and nan) and every 64-bit integer.
///
/// ```cpp
/// Param param;
/// ParamXMLFile file;
/// file.load("data/Tutorial_ParamEditor.ini", param);   // replaces param's content
/// param.setValue("peak_picking:signal_to_noise", 2.0);
/// file.store("out.ini", param);                        // atomic replace
/// ```
class CALYX_EXPORT ParamXMLFile : public Internal::XMLFile
{
public:
  ParamXMLFile() = default;
  ~ParamXMLFile() override;

  /// Replaces the whole content of `param` by the parameters in the file.
  /// Throws `Exception::FileNotFound` when the file cannot be opened, and
  /// `Exception::ParseError` naming the file, the line and (where there is
  /// one) the entry for malformed XML, an element or attribute the format
  /// does not know, an unknown type, a missing or duplicate name, a value or
  /// bound that does not convert, and a value that breaks its restrictions.
  /// On any exception `param` is left as it was.
  void load(const String& filename, Param& param);

  /// Writes `param` to the file, replacing it atomically: a temporary file in
  /// the same folder is written, flushed and renamed over the target. Throws
  /// `Exception::UnableToCreateFile` naming the file and the reason when it
  /// cannot write, and `Exception::InvalidValue` naming the entry when a text
  /// holds a NUL byte, which the format cannot carry; an existing file is
  /// then left as it was.
  void store(const String& filename, const Param& param) const;

  /// The text `store` writes, without touching any file (same checks).
  std::string toText(const Param& param) const;
  /// Reads parameters from `text` as `load` reads a file; `filename` is only
  /// used in the messages.
  void fromText(std::string text, Param& param, const String& filename) const;

private:
  /// Parses `text` in place into `param`; `original` gives the unparsed text
  /// for the line numbers of a ParseError.
  void parse_(std::string& text, Param& param, const String& filename,
              const std::function<std::string()>& original) const;
};

} // namespace Calyx
