// The floor of mzML reading for bench/peers/mzml_peers.sh: finds each
// <binary> element, base64-decodes it and decodes the bytes into one
// reused buffer, touching every value; nothing else of the XML is looked
// at. The arrays alternate m/z (64-bit) and intensity (32-bit), as in the
// files that mzml_pwiz_write writes.
//   mzml_floor zlib FILE         inflate with zlib
//   mzml_floor libdeflate FILE   inflate with libdeflate
//   mzml_floor none FILE         uncompressed arrays
//   mzml_floor numpress FILE     MS-Numpress linear m/z, slof intensity
#include <libdeflate.h>
#include <libmsnumpress/MSNumpress.hpp>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum class Mode { Zlib, Libdeflate, None, Numpress };

/// Four tables holding each base64 digit's 6 bits already at their place in
/// the 3 output bytes (little-endian word); 0xFFFFFFFF marks a non-digit.
struct Base64Tables
{
  std::array<std::array<std::uint32_t, 256>, 4> shifted{};
  Base64Tables()
  {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (auto& table : shifted) table.fill(0xFFFFFFFFU);
    for (std::uint32_t v = 0; v < 64; ++v) {
      const auto c = static_cast<unsigned char>(alphabet[v]);
      // Byte order of the 24 bits: first digit's 6 bits are the top of byte 0.
      shifted[0][c] = v << 2U;
      shifted[1][c] = ((v >> 4U) & 0x03U) | ((v & 0x0FU) << 12U);
      shifted[2][c] = ((v >> 2U) & 0x0FU) << 8U | ((v & 0x03U) << 22U);
      shifted[3][c] = v << 16U;
    }
  }
};

/// Decodes whole groups of four digits; returns the byte count, or -1 on a
/// character that is not a digit (padding handled at the end).
long decodeBase64(const char* text, std::size_t size, unsigned char* out)
{
  static const Base64Tables tables;
  const auto& t = tables.shifted;
  std::size_t padding = 0;
  while (size > 0 && text[size - 1] == '=') {
    --size;
    ++padding;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  unsigned char* o = out;
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    const std::uint32_t word = t[0][p[i]] | t[1][p[i + 1]] | t[2][p[i + 2]] | t[3][p[i + 3]];
    if (word == 0xFFFFFFFFU || (word >> 24U) != 0) return -1;
    std::memcpy(o, &word, 4);
    o += 3;
  }
  if (i < size) { // 2 or 3 digits before the padding
    std::uint32_t word = t[0][p[i]] | t[1][p[i + 1]];
    if (size - i == 3) word |= t[2][p[i + 2]];
    if ((word >> 24U) != 0) return -1;
    std::memcpy(o, &word, 4);
    o += size - i - 1;
  }
  return static_cast<long>(o - out);
}

} // namespace

int main(int argc, char** argv)
{
  const std::string name = argc == 3 ? argv[1] : "";
  Mode mode{};
  if (name == "zlib")
    mode = Mode::Zlib;
  else if (name == "libdeflate")
    mode = Mode::Libdeflate;
  else if (name == "none")
    mode = Mode::None;
  else if (name == "numpress")
    mode = Mode::Numpress;
  else {
    std::cerr << "usage: mzml_floor zlib|libdeflate|none|numpress FILE\n";
    return 2;
  }
  const int fd = ::open(argv[2], O_RDONLY);
  if (fd < 0) {
    std::cerr << "mzml_floor: cannot open " << argv[2] << '\n';
    return 1;
  }
  std::vector<char> buffer(std::size_t{4} << 20U);
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> inflated;
  std::vector<double> values;
  z_stream zlib{};
  inflateInit(&zlib);
  libdeflate_decompressor* deflate = libdeflate_alloc_decompressor();
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t arrays = 0;
  double sum = 0;
  for (;;) {
    const char* text = buffer.data() + begin;
    const auto* open = static_cast<const char*>(::memmem(text, end - begin, "<binary>", 8));
    // Base64 text holds no '<': the first one after <binary> starts </binary>.
    const char* close =
        open == nullptr
            ? nullptr
            : static_cast<const char*>(std::memchr(open + 8, '<', buffer.data() + end - open - 8));
    if (close == nullptr) {
      std::memmove(buffer.data(), text, end - begin);
      end -= begin;
      begin = 0;
      if (end == buffer.size()) buffer.resize(buffer.size() * 2);
      const ssize_t got = ::read(fd, buffer.data() + end, buffer.size() - end);
      if (got <= 0) break;
      end += static_cast<std::size_t>(got);
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(close - open - 8);
    if (bytes.size() < length) bytes.resize(length);
    const long decoded = decodeBase64(open + 8, length, bytes.data());
    if (decoded < 0) {
      std::cerr << "mzml_floor: bad base64\n";
      return 1;
    }
    const bool mz = arrays % 2 == 0;
    const unsigned char* data = bytes.data();
    std::size_t size = static_cast<std::size_t>(decoded);
    if (mode == Mode::Zlib || mode == Mode::Libdeflate) {
      if (inflated.size() < size * 4 + 1024) inflated.resize(size * 4 + 1024);
      if (mode == Mode::Zlib) {
        inflateReset(&zlib);
        zlib.next_in = bytes.data();
        zlib.avail_in = static_cast<uInt>(size);
        zlib.next_out = inflated.data();
        zlib.avail_out = static_cast<uInt>(inflated.size());
        if (inflate(&zlib, Z_FINISH) != Z_STREAM_END) {
          std::cerr << "mzml_floor: bad zlib stream\n";
          return 1;
        }
        size = zlib.total_out;
      } else if (libdeflate_zlib_decompress(deflate, bytes.data(), size, inflated.data(),
                                            inflated.size(), &size) != LIBDEFLATE_SUCCESS) {
        std::cerr << "mzml_floor: bad zlib stream\n";
        return 1;
      }
      data = inflated.data();
    }
    // Every value is touched, summed into four partial sums (one chain of
    // dependent additions would cost more than the decoding).
    std::array<double, 4> partial{};
    if (mode == Mode::Numpress) {
      if (values.size() < size * 2 + 2) values.resize(size * 2 + 2);
      const std::size_t count =
          mz ? ms::numpress::MSNumpress::decodeLinear(data, size, values.data())
             : ms::numpress::MSNumpress::decodeSlof(data, size, values.data());
      for (std::size_t i = 0; i < count; ++i) partial[i % 4] += values[i];
    } else if (mz) {
      for (std::size_t i = 0; i + 8 <= size; i += 8) {
        double value;
        std::memcpy(&value, data + i, 8);
        partial[i / 8 % 4] += value;
      }
    } else {
      for (std::size_t i = 0; i + 4 <= size; i += 4) {
        float value;
        std::memcpy(&value, data + i, 4);
        partial[i / 4 % 4] += value;
      }
    }
    sum += partial[0] + partial[1] + partial[2] + partial[3];
    ++arrays;
    begin = static_cast<std::size_t>(close + 2 - buffer.data());
  }
  ::close(fd);
  inflateEnd(&zlib);
  libdeflate_free_decompressor(deflate);
  std::cout << arrays << " arrays, sum " << sum << '\n';
  return 0;
}
