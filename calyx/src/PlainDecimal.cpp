#include <calyx/PlainDecimal.h>

#include <cstdint>
#include <cstring>

namespace Calyx::Internal {

namespace {

constexpr std::uint64_t kZeros = 0x3030303030303030;

/// Eight bytes from `p`, the first in the lowest byte.
std::uint64_t load8(const char* p)
{
  std::uint64_t bytes = 0;
  std::memcpy(&bytes, p, sizeof bytes);
  return bytes;
}

/// How many of the eight bytes, from the first, are ASCII digits. A byte
/// outside '0'..'9' sets its top bit in one of the two terms; the bytes
/// before the first such byte are digits, so no borrow or carry reaches it.
unsigned leadingDigits(std::uint64_t bytes)
{
  const std::uint64_t non_digits =
      ((bytes + 0x4646464646464646) | (bytes - kZeros)) & 0x8080808080808080;
  return non_digits == 0 ? 8U : static_cast<unsigned>(__builtin_ctzll(non_digits)) / 8U;
}

/// The number written by the first `count` (1 to 8) digit bytes.
std::uint64_t digitsValue(std::uint64_t bytes, unsigned count)
{
  // Digit values, the unused bytes shifted out so that they count as leading zeros.
  std::uint64_t value = (bytes - kZeros) << (8 * (8 - count));
  value = value * 10 + (value >> 8);
  value = (((value & 0x000000FF000000FF) * 0x000F424000000064) +
           (((value >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >>
          32;
  return value & 0xFFFFFFFF;
}

/// Reads a run of digits at `p` into `mantissa`; returns how many there were.
/// Stops counting (and returns more than 15) once the run is too long.
unsigned readDigits(const char*& p, std::uint64_t& mantissa)
{
  static constexpr std::uint64_t kScale[] = {1,      10,      100,      1000,     10000,
                                             100000, 1000000, 10000000, 100000000};
  unsigned total = 0;
  for (;;) {
    const std::uint64_t bytes = load8(p);
    const unsigned count = leadingDigits(bytes);
    if (count != 0) {
      mantissa = mantissa * kScale[count] + digitsValue(bytes, count);
      p += count;
      total += count;
    }
    if (count != 8 || total > 15) return total;
  }
}

} // namespace

bool readPlainDecimal(const char*& p, double& value) noexcept
{
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* s = p;
  const bool negative = *s == '-';
  if (negative) ++s;
  std::uint64_t mantissa = 0;
  const unsigned integer_digits = readDigits(s, mantissa);
  unsigned fraction_digits = 0;
  if (*s == '.' && integer_digits <= 15) {
    ++s;
    fraction_digits = readDigits(s, mantissa);
  }
  const unsigned digits = integer_digits + fraction_digits;
  if (digits == 0 || digits > 15) return false;
  const double magnitude = static_cast<double>(mantissa) / kPowers[fraction_digits];
  value = negative ? -magnitude : magnitude;
  p = s;
  return true;
}

} // namespace Calyx::Internal
