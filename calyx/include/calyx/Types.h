#pragma once

#include <cstddef>
#include <cstdint>

namespace Calyx {

using Int = std::int32_t;
using UInt = std::uint32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;
using Size = std::size_t;

} // namespace Calyx
