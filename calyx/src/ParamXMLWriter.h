#pragma once

#include <calyx/Param.h>

#include <string>

namespace Calyx::Internal {

/// The parameter file text of `param` (docs/param-format.md): an XML
/// declaration and one <parameters> element, indented by two blanks. Throws
/// `Exception::InvalidValue` naming the entry or section when a text holds a
/// NUL byte, which the format cannot carry.
std::string writeParamXML(const Param& param);

} // namespace Calyx::Internal
