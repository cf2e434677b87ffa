// Fuzz entry point for mzML's binary array decoding: the first byte chooses
// the encoding, the rest is the text of a <binary> element. Decoding must
// succeed or throw Exception::InvalidValue; what decodes as uncompressed or
// zlib-compressed 64-bit floats must survive encoding and decoding again,
// and a zlib array never inflates beyond the count declared (the top three
// bits of the first byte, times 100; none when 0).
#include <calyx/BinaryArrayCodec.h>
#include <calyx/Exception.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using Codec = Calyx::Internal::BinaryArrayCodec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0) return 0;
  static Codec codec; // reused, as the reader reuses it
  Codec::Encoding encoding;
  encoding.precision = static_cast<Codec::Precision>(data[0] & 3U);
  encoding.compression = (data[0] & 4U) != 0 ? Codec::Compression::Zlib : Codec::Compression::None;
  encoding.numpress = static_cast<Codec::Numpress>((data[0] >> 3U) & 3U);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<double> values;
  const std::size_t declared =
      (data[0] >> 5U) == 0 ? Codec::unknown : static_cast<std::size_t>(data[0] >> 5U) * 100U;
  try {
    codec.decode(text, encoding, values, declared);
  } catch (const Calyx::Exception::InvalidValue&) {
    return 0;
  }
  if (encoding.compression == Codec::Compression::Zlib &&
      encoding.numpress == Codec::Numpress::None && declared != Codec::unknown &&
      values.size() > declared) {
    __builtin_trap();
  }
  if (encoding.numpress == Codec::Numpress::None &&
      encoding.precision == Codec::Precision::Float64) {
    std::string again;
    codec.encode(values.data(), values.size(), encoding, again);
    std::vector<double> decoded;
    codec.decode(again, encoding, decoded);
    if (decoded.size() != values.size() ||
        (!values.empty() &&
         std::memcmp(decoded.data(), values.data(), values.size() * sizeof(double)) != 0)) {
      __builtin_trap();
    }
  }
  return 0;
}
