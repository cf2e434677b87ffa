#pragma once

#include <calyx/Param.h>
#include <calyx/String.h>

#include <cstddef>
#include <string>

namespace Calyx::Internal {

/// A fault in a parameter file: where (a byte offset into the text as it was
/// before parsing, plus the line breaks in the leading white space of a text
/// node, which its offset does not count) and what.
struct ParamXMLFault
{
  std::size_t offset;
  std::size_t extra_lines;
  String message;
};

/// Reads a parameter file of any shape the format allows with the general
/// XML parser, parsing `buffer` in place (its content is changed). Throws
/// `ParamXMLFault` for the first fault in document order.
Param readParamXML(std::string& buffer);

} // namespace Calyx::Internal
