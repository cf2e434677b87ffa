#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/Param.h>
#include <calyx/String.h>

#include <string>

namespace Calyx::Internal {

// The two readers behind `ParamXMLFile::load`, each on its own, for the tests
// and the fuzz target that check that they agree. `ParamXMLFile` tries the
// fast scanner first and leaves every text it does not read to the general
// reader; both build entries by the same rules, so the scanner only decides
// how the text is scanned.

/// Reads `text` as `ParamXMLFile::fromText` does, but with the general XML
/// reader only. Throws `Exception::ParseError` ("line <n>: <what>", naming
/// `filename`) for a fault; `param` is then unchanged.
CALYX_EXPORT void readParamXMLGeneral(std::string text, Param& param, const String& filename);

/// What the fast scanner made of a parameter file.
enum class FastScanOutcome {
  /// The file is read into the `Param`.
  Read,
  /// The scanner met an element the format's rules refuse; `refusal` says
  /// why in the words of the general reader's message (without the line).
  Refused,
  /// The file holds something the scanner does not take; only the general
  /// reader can tell.
  Declined,
};

/// Reads the usual shape of a parameter file straight from the text, without
/// building an XML tree first: an optional byte order mark and XML
/// declaration, one <parameters> element of version 1 with sections, entries
/// and their <tag>, <valid> and <item> elements, white space and comments
/// between elements, and attribute values that hold no line breaks, tabs or
/// '<' and no entities beyond the five predefined ones. It declines anything
/// else (other processing instructions, character references, text, an
/// unknown element or attribute, a wrong version).
///
/// On `Read`, `param` holds the file's parameters; otherwise a part of them.
/// A refusal is about the element where scanning stopped: the general reader
/// checks the document as a whole (well-formed XML, nothing beside the
/// <parameters> element) before any element and may report that instead.
/// `text` is not changed.
CALYX_EXPORT FastScanOutcome scanParamXMLFast(const std::string& text, Param& param,
                                              String& refusal);

} // namespace Calyx::Internal
