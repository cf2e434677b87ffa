#pragma once

#include <calyx/CalyxExport.h>

#include <cstddef>

namespace Calyx::Internal {

/// Bytes that must be readable (and may hold anything) after the end of a
/// text given to `readPlainDecimal`.
inline constexpr std::size_t PLAIN_DECIMAL_PADDING = 8;

/// Reads a plain decimal such as "-1234.56789" at `p` (an optional '-',
/// digits, optionally a point and more digits, at least one digit in all)
/// and moves `p` past it.
///
/// Only numbers with at most 15 digits, at most 22 of them after the point,
/// are taken: their digits form an exact double and so does the power of
/// ten, and the one division gives the correctly rounded value (Clinger,
/// PLDI 1990), the value `std::from_chars` gives. Returns false, leaving `p`,
/// for anything else; the caller then reads the text the general way.
///
/// Reads eight bytes at a time: at least `PLAIN_DECIMAL_PADDING` bytes after
/// the number must be readable (a NUL-padded buffer).
CALYX_EXPORT bool readPlainDecimal(const char*& p, double& value) noexcept;

} // namespace Calyx::Internal
