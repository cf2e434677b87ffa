/*
 * Turns arrays of numbers into the base64 text of mzML and back. Encoding converts values to
 * numpress or fixed-width bytes, optionally compresses them with zlib, then appends base64 to the
 * caller's string; decoding undoes these steps in reverse order. Each decoding stage leaves its
 * result in a member buffer, and data_ and size_ point at the latest stage's bytes, so the next
 * stage need not know which buffer holds them. The buffers are kept between calls for speed, so
 * one codec must not be used by two threads at once. Faults in the data are thrown as
 * Exception::InvalidValue.
 */
#include <calyx/BinaryArrayCodec.h>
#include <calyx/Exception.h>
#include <calyx/String.h>

#include <libdeflate.h>
#include <libmsnumpress/MSNumpress.hpp>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Whole values are copied to and from the byte buffers with memcpy, and decodeBase64_ stores table
// words the same way; both give the right byte order only on such a host.
static_assert(std::endian::native == std::endian::little,
              "mzML arrays are little-endian; this build assumes a little-endian host");

namespace Calyx::Internal {

namespace {

// Digits have values 0 to 63, so this marker cannot be mistaken for one.
constexpr unsigned char not_base64 = 0xFF;

constexpr std::array<unsigned char, 256> makeBase64Table()
{
  std::array<unsigned char, 256> table{};
  for (auto& entry : table) entry = not_base64;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  return table;
}
constexpr std::array<unsigned char, 256> base64_table = makeBase64Table();

/// For each of the four digits of a group, every character's 6 bits already
/// at their place in the group's 3 bytes, read as a little-endian word; a
/// character that is not a digit sets the top byte instead.
constexpr std::array<std::array<std::uint32_t, 256>, 4> makeShiftedBase64Tables()
{
  // Example: "TWFu" has digits 19, 22, 5 and 46. Their entries 0x4C, 0x6001, 0x400100 and 0x2E0000
  // combine by OR to 0x6E614D, which is stored as the bytes 4D 61 6E, "Man".
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  for (std::size_t c = 0; c < 256; ++c) {
    const std::uint32_t v = base64_table[c];
    if (v == not_base64) {
      // The shifts below reach bit 23 at most, so a non-zero top byte in the combined word means
      // that at least one of the four characters was no digit.
      for (auto& table : tables) table[c] = 0xFF000000U;
      continue;
    }
    tables[0][c] = v << 2U;                                  // byte 0, bits 7..2
    tables[1][c] = (v >> 4U) | ((v & 0x0FU) << 12U);         // byte 0 bits 1..0, byte 1 bits 7..4
    tables[2][c] = ((v >> 2U) << 8U) | ((v & 0x03U) << 22U); // byte 1 bits 3..0, byte 2 bits 7..6
    tables[3][c] = v << 16U;                                 // byte 2, bits 5..0
  }
  return tables;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> base64_shifted = makeShiftedBase64Tables();

// The four white space characters of XML, which may break up base64 text inside an element.
bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

[[noreturn]] void fail(const std::string& message)
{
  throw Exception::InvalidValue(CALYX_HERE, message);
}

// Bytes per value when no numpress is used; numpress streams have no fixed width.
std::size_t widthOf(BinaryArrayCodec::Precision precision)
{
  switch (precision) {
  case BinaryArrayCodec::Precision::Float32:
  case BinaryArrayCodec::Precision::Int32: return 4;
  case BinaryArrayCodec::Precision::Float64:
  case BinaryArrayCodec::Precision::Int64: return 8;
  }
  return 8;
}

const char* numpressName(BinaryArrayCodec::Numpress numpress)
{
  switch (numpress) {
  case BinaryArrayCodec::Numpress::Linear: return "linear";
  case BinaryArrayCodec::Numpress::Pic: return "pic";
  case BinaryArrayCodec::Numpress::Slof: return "slof";
  case BinaryArrayCodec::Numpress::None: break;
  }
  return "none";
}

// Copies the bytes instead of casting the pointer, which would break the aliasing and alignment
// rules. The caller ensures that sizeof(T) bytes are readable at p.
template <typename T>
T load(const unsigned char* p)
{
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// Converting a double beyond the float range is undefined behaviour, so such values become
// infinities first. NaN fails both comparisons and stays NaN through the cast.
float narrowToFloat(double value)
{
  constexpr double max = std::numeric_limits<float>::max();
  if (value > max) return std::numeric_limits<float>::infinity();
  if (value < -max) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// Rounds to the nearest integer and clamps to the range of Int, because casting NaN or an
// out-of-range double is undefined. NaN becomes 0. Under the default rounding mode ties go to the
// even neighbour: 2.5 gives 2, 3.5 gives 4.
template <typename Int>
Int roundToInt(double value)
{
  // The largest double below 2^(bits-1) and the smallest at -2^(bits-1).
  constexpr double limit = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
  if (std::isnan(value)) return 0;
  const double rounded = std::nearbyint(value);
  // The upper test includes the limit, since 2^(bits-1) itself does not fit; the lower one
  // excludes it, since -2^(bits-1) does.
  if (rounded >= limit) return std::numeric_limits<Int>::max();
  if (rounded < -limit) return std::numeric_limits<Int>::min();
  return static_cast<Int>(rounded);
}

} // namespace

// Owns the libdeflate decompressor, which inflate_ creates on first use and then keeps for later
// arrays. It cannot be copied, as two owners would free the same decompressor.
struct BinaryArrayCodec::Inflater
{
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  Inflater()
  {
    if (decompressor == nullptr) throw std::bad_alloc();
  }
  ~Inflater() { libdeflate_free_decompressor(decompressor); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Constructor and destructor are defined here, after Inflater, because destroying the member that
// owns it needs the complete type.
BinaryArrayCodec::BinaryArrayCodec() = default;
BinaryArrayCodec::~BinaryArrayCodec() = default;

// Decodes text into the front of bytes_ and sets bytes_size_ to the number of bytes written;
// bytes_ itself may be longer and hold leftovers from earlier calls. White space is skipped, and
// padding must complete the last group.
void BinaryArrayCodec::decodeBase64_(std::string_view text)
{
  // Never shrunk, so that a reused codec neither allocates nor clears.
  const std::size_t most = text.size() / 4 * 3 + 4; // + 1 for the fast path's 4-byte store
  if (bytes_.size() < most) bytes_.resize(most);
  unsigned char* const first = bytes_.data();
  unsigned char* out = first;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;

  // Fast path: whole groups of four digits, each group one table look-up per
  // digit and one 4-byte store (the fourth byte is overwritten next). The
  // first group that holds anything else (white space, padding, a fault)
  // leaves the rest to the careful loop below.
  const auto& t = base64_shifted;
  for (; i + 4 <= n; i += 4) {
    const std::uint32_t word = t[0][p[i]] | t[1][p[i + 1]] | t[2][p[i + 2]] | t[3][p[i + 3]];
    if ((word >> 24U) != 0) break;
    std::memcpy(out, &word, 4);
    out += 3;
  }

  // Continues at the group where the fast path stopped. Digits are collected here with the first
  // one highest, the reverse of the table words, so bytes are taken out from the top down.
  std::uint32_t group = 0;
  int in_group = 0;
  int padding = 0;
  // The fast path accepts nothing but digits, so all i characters it consumed count as
  // significant.
  std::size_t significant = i;
  for (; i < n; ++i) {
    const char c = text[i];
    if (isSpace(c)) continue;
    ++significant;
    if (c == '=') {
      // One digit carries 6 bits, too few for a byte, so '=' needs at least two digits before it
      // in its group.
      if (in_group < 2 || padding == 2) {
        fail("corrupt base64: misplaced '=' at character " + std::to_string(i + 1));
      }
      ++padding;
      group <<= 6U;
      if (++in_group == 4) {
        *out++ = static_cast<unsigned char>(group >> 16U);
        // "TWE=" has three digits and gives two bytes; "TQ==" has two digits and gives one.
        if (padding == 1) *out++ = static_cast<unsigned char>(group >> 8U);
        in_group = 0;
        group = 0;
      }
      continue;
    }
    const unsigned char value = base64_table[static_cast<unsigned char>(c)];
    // The padding count is not reset when a group ends, so once '=' has appeared only white space
    // may follow, not a further digit.
    if (value == not_base64 || padding > 0) {
      fail("corrupt base64: unexpected character '" + std::string(1, c) + "' at character " +
           std::to_string(i + 1));
    }
    group = (group << 6U) | value;
    if (++in_group == 4) {
      *out++ = static_cast<unsigned char>(group >> 16U);
      *out++ = static_cast<unsigned char>(group >> 8U);
      *out++ = static_cast<unsigned char>(group);
      in_group = 0;
      group = 0;
    }
  }
  // Example: "TWFuTQ" leaves two digits in the open group and is refused, with 6 characters
  // reported.
  if (in_group != 0) {
    fail("corrupt base64: " + std::to_string(significant) +
         " characters are not a multiple of 4 (truncated text?)");
  }
  bytes_size_ = static_cast<std::size_t>(out - first);
}

// Inflates the zlib stream in bytes_ into inflated_ and points data_ and size_ at the result.
// max_bytes is the largest output accepted, or unknown when no size was declared. The limits keep
// a small corrupt or oversized stream from claiming unbounded memory.
void BinaryArrayCodec::inflate_(std::size_t max_bytes)
{
  if (!inflater_) inflater_ = std::make_unique<Inflater>();
  // Deflate cannot expand more than 1032-fold: a larger need means a corrupt stream.
  const std::size_t deflate_limit = bytes_size_ * 1032 + 1024;
  // One byte past the declared size tells a stream that inflates beyond it.
  const std::size_t declared_limit = max_bytes == unknown ? unknown : max_bytes + 1;
  const std::size_t limit = std::min(deflate_limit, declared_limit);
  // With a declared size the first attempt already has the full limit. Otherwise the buffer starts
  // small and doubles: 100 compressed bytes try 1024, 2048 and so on, up to the limit of 104224.
  std::size_t capacity =
      max_bytes != unknown ? limit : std::max<std::size_t>(bytes_size_ * 4, 1024);
  capacity = std::min(capacity, limit);
  for (;;) {
    // The buffer may be larger from an earlier array, so capacity and not its size is passed on;
    // the tests below rely on that number. Each attempt starts the stream again from its first
    // byte.
    if (inflated_.size() < capacity) inflated_.resize(capacity);
    std::size_t consumed = 0;
    std::size_t actual = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(inflater_->decompressor, bytes_.data(), bytes_size_,
                                      inflated_.data(), capacity, &consumed, &actual);
    if (result == LIBDEFLATE_SUCCESS && actual <= max_bytes) {
      if (consumed != bytes_size_) {
        fail(std::to_string(bytes_size_ - consumed) +
             " bytes follow the end of the zlib stream (at compressed byte " +
             std::to_string(consumed) + " of " + std::to_string(bytes_size_) + ")");
      }
      data_ = inflated_.data(); // decoded in place, no copy back
      size_ = actual;
      return;
    }
    // With 8000 bytes declared the capacity is 8001. A stream of exactly 8001 bytes succeeds but
    // exceeds max_bytes, and a longer one runs out of space at the declared limit; both are
    // reported as too large.
    if (result == LIBDEFLATE_SUCCESS ||
        (result == LIBDEFLATE_INSUFFICIENT_SPACE && capacity == declared_limit)) {
      fail("the zlib stream inflates to more than the " + std::to_string(max_bytes) +
           " bytes the array declares (" + std::to_string(bytes_size_) +
           " compressed bytes; refused)");
    }
    // Either the stream is damaged, or it still needs space at the deflate limit, where doubling
    // the buffer cannot help.
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= limit) {
      fail("corrupt zlib stream (" + std::to_string(bytes_size_) + " compressed bytes)");
    }
    capacity = std::min(capacity * 2, limit);
  }
}

// Replaces values with the numbers in the text. expected_count only bounds how far zlib data may
// inflate; the data itself decides how many values come out. A base64 or zlib fault is thrown
// before values is touched, a later one after it has been cleared.
void BinaryArrayCodec::decode(std::string_view base64, const Encoding& encoding,
                              std::vector<double>& values, std::size_t expected_count)
{
  decodeBase64_(base64);
  data_ = bytes_.data();
  size_ = bytes_size_;
  if (encoding.compression == Compression::Zlib && bytes_size_ != 0) {
    // The most bytes `expected_count` values take: a numpress value takes at
    // most 4.5 bytes (a linear or pic value's half-byte header and 4 bytes),
    // after a header of at most 16 bytes (linear: fixed point, two values).
    std::size_t max_bytes = unknown;
    // Example: 1000 values may take 8000 bytes as Float64, or 1000 * 5 + 16 = 5016 bytes with
    // numpress, where 4.5 is rounded up to 5.
    if (expected_count != unknown) {
      const std::size_t width =
          encoding.numpress == Numpress::None ? widthOf(encoding.precision) : 5;
      const std::size_t header = encoding.numpress == Numpress::None ? 0 : 16;
      // Saturated short of `unknown`: a huge declaration still bounds.
      max_bytes = expected_count <= (unknown - 1 - header) / width ? expected_count * width + header
                                                                   : unknown - 1;
    }
    inflate_(max_bytes);
  }
  values.clear();
  // An empty array has no numpress header and no zlib stream, matching what encode writes for a
  // count of 0.
  if (size_ == 0) return;

  if (encoding.numpress != Numpress::None) {
    // Decoded into a work buffer of the upper bound of the values any
    // numpress stream of this size can hold (kept between calls: sizing
    // `values` to that bound would clear twice the memory needed each time).
    const std::size_t most = size_ * 2 + 2;
    if (numpress_.size() < most) numpress_.resize(most);
    std::size_t count = 0;
    try {
      switch (encoding.numpress) {
      case Numpress::Linear:
        count = ms::numpress::MSNumpress::decodeLinear(data_, size_, numpress_.data());
        break;
      case Numpress::Pic:
        count = ms::numpress::MSNumpress::decodePic(data_, size_, numpress_.data());
        break;
      case Numpress::Slof:
        count = ms::numpress::MSNumpress::decodeSlof(data_, size_, numpress_.data());
        break;
      case Numpress::None: break;
      }
    } catch (...) { // the library throws a const char*
      // This value exceeds any bound, so the test below reports an exception and an impossible
      // count alike.
      count = static_cast<std::size_t>(-1);
    }
    if (count > most) {
      fail(std::string("corrupt numpress ") + numpressName(encoding.numpress) + " stream (" +
           std::to_string(size_) + " bytes)");
    }
    values.assign(numpress_.data(), numpress_.data() + count);
    return;
  }

  const std::size_t width = widthOf(encoding.precision);
  // Example: 12 bytes are three Float32 values but one and a half Float64 values, which is
  // refused.
  if (size_ % width != 0) {
    fail(std::to_string(size_) + " bytes are not a whole number of " + std::to_string(width) +
         "-byte values");
  }
  const std::size_t count = size_ / width;
  values.resize(count);
  const unsigned char* p = data_;
  switch (encoding.precision) {
  case Precision::Float32:
    for (std::size_t i = 0; i < count; ++i) values[i] = load<float>(p + 4 * i);
    break;
  case Precision::Float64: std::memcpy(values.data(), p, count * 8); break;
  case Precision::Int32:
    for (std::size_t i = 0; i < count; ++i) values[i] = load<std::int32_t>(p + 4 * i);
    break;
  case Precision::Int64:
    for (std::size_t i = 0; i < count; ++i) {
      // A double holds integers exactly up to 2^53; larger ones are rounded to the nearest double.
      values[i] = static_cast<double>(load<std::int64_t>(p + 8 * i));
    }
    break;
  }
}

// Appends to out, leaving what it already holds. Precision applies only without numpress, which
// has its own byte layout.
void BinaryArrayCodec::encode(const double* values, std::size_t count, const Encoding& encoding,
                              std::string& out)
{
  scratch_.clear();
  if (encoding.numpress != Numpress::None) {
    if (count > 0) {
      // Room for the largest stream: 5 bytes a value plus the 16-byte header. It is cut to the
      // size actually written afterwards, so that no unused bytes are encoded.
      scratch_.resize(count * 5 + 16);
      std::size_t size = 0;
      switch (encoding.numpress) {
      case Numpress::Linear:
        // The scaling factor is computed from these values and stored in the stream, which is why
        // decodeLinear takes no such argument. The same holds for slof below.
        size = ms::numpress::MSNumpress::encodeLinear(
            values, count, scratch_.data(),
            ms::numpress::MSNumpress::optimalLinearFixedPoint(values, count));
        break;
      case Numpress::Pic:
        size = ms::numpress::MSNumpress::encodePic(values, count, scratch_.data());
        break;
      case Numpress::Slof:
        size = ms::numpress::MSNumpress::encodeSlof(
            values, count, scratch_.data(),
            ms::numpress::MSNumpress::optimalSlofFixedPoint(values, count));
        break;
      case Numpress::None: break;
      }
      scratch_.resize(size);
    }
  } else {
    const std::size_t width = widthOf(encoding.precision);
    scratch_.resize(count * width);
    unsigned char* p = scratch_.data();
    for (std::size_t i = 0; i < count; ++i) {
      switch (encoding.precision) {
      case Precision::Float32: {
        const float v = narrowToFloat(values[i]);
        std::memcpy(p + 4 * i, &v, 4);
        break;
      }
      case Precision::Float64: std::memcpy(p + 8 * i, &values[i], 8); break;
      case Precision::Int32: {
        const auto v = roundToInt<std::int32_t>(values[i]);
        std::memcpy(p + 4 * i, &v, 4);
        break;
      }
      case Precision::Int64: {
        const auto v = roundToInt<std::int64_t>(values[i]);
        std::memcpy(p + 8 * i, &v, 8);
        break;
      }
      }
    }
  }
  compressAndEncode_(scratch_.data(), scratch_.size(), encoding.compression, out);
}

// Shared last stage of encode and encodeBytes. Empty input gives no text even with zlib, and the
// decoding side likewise skips inflation for zero bytes.
void BinaryArrayCodec::compressAndEncode_(const unsigned char* data, std::size_t size,
                                          Compression compression, std::string& out)
{
  if (compression == Compression::Zlib && size != 0) {
    // compressBound gives the worst-case size, so compress2 cannot run out of space; it then sets
    // compressed to the size used. The output borrows inflated_, so data must not point into that
    // buffer.
    uLongf compressed = compressBound(static_cast<uLong>(size));
    inflated_.resize(compressed);
    if (compress2(inflated_.data(), &compressed, data, static_cast<uLong>(size),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
      fail("zlib compression failed");
    }
    encodeBase64(inflated_.data(), compressed, out);
    return;
  }
  encodeBase64(data, size, out);
}

// Decodes to raw bytes without reading them as numbers. The view returned points into bytes_ or
// inflated_, so it is valid only until the codec next decodes or compresses something.
std::string_view BinaryArrayCodec::decodeBytes(std::string_view base64, Compression compression,
                                               std::size_t max_bytes)
{
  decodeBase64_(base64);
  data_ = bytes_.data();
  size_ = bytes_size_;
  if (compression == Compression::Zlib && bytes_size_ != 0) inflate_(max_bytes);
  return {reinterpret_cast<const char*>(data_), size_};
}

void BinaryArrayCodec::encodeBytes(const unsigned char* data, std::size_t size,
                                   Compression compression, std::string& out)
{
  compressAndEncode_(data, size, compression, out);
}

// Appends the text in one piece, without line breaks, padded with '=' to a multiple of four
// characters.
void BinaryArrayCodec::encodeBase64(const unsigned char* data, std::size_t size, std::string& out)
{
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve(out.size() + (size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16U) |
                                (std::uint32_t{data[i + 1]} << 8U) | std::uint32_t{data[i + 2]};
    out.push_back(alphabet[(group >> 18U) & 63U]);
    out.push_back(alphabet[(group >> 12U) & 63U]);
    out.push_back(alphabet[(group >> 6U) & 63U]);
    out.push_back(alphabet[group & 63U]);
  }
  // One or two bytes remain, and the missing ones count as zero bits. "M" becomes "TQ==" and "Ma"
  // becomes "TWE=".
  if (i < size) {
    std::uint32_t group = std::uint32_t{data[i]} << 16U;
    if (i + 1 < size) group |= std::uint32_t{data[i + 1]} << 8U;
    out.push_back(alphabet[(group >> 18U) & 63U]);
    out.push_back(alphabet[(group >> 12U) & 63U]);
    out.push_back(i + 1 < size ? alphabet[(group >> 6U) & 63U] : '=');
    out.push_back('=');
  }
}

} // namespace Calyx::Internal
