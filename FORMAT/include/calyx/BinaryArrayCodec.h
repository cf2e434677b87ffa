#pragma once

#include <calyx/CalyxExport.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Calyx::Internal {

/// Decoding and encoding of the binary arrays of mzML: base64 text holding
/// little-endian numbers, optionally zlib-compressed and/or MS-Numpress
/// encoded.
///
/// A codec keeps its work buffers between calls, so one codec reused for a
/// whole run allocates only when an array is larger than every earlier one.
///
/// ```cpp
/// Internal::BinaryArrayCodec codec;
/// std::vector<double> mz;
/// codec.decode(text, {Precision::Float64, Compression::Zlib}, mz);
/// ```
class CALYX_EXPORT BinaryArrayCodec
{
public:
  enum class Precision { Float32, Float64, Int32, Int64 };
  enum class Compression { None, Zlib };
  enum class Numpress { None, Linear, Pic, Slof };

  /// How one array is stored. With a numpress scheme the precision is not
  /// used (numpress decodes to doubles).
  struct Encoding
  {
    Precision precision = Precision::Float64;
    Compression compression = Compression::None;
    Numpress numpress = Numpress::None;
  };

  BinaryArrayCodec();
  ~BinaryArrayCodec();
  BinaryArrayCodec(const BinaryArrayCodec&) = delete;
  BinaryArrayCodec& operator=(const BinaryArrayCodec&) = delete;

  /// No declared size: an array of any size is decoded.
  static constexpr std::size_t unknown = static_cast<std::size_t>(-1);

  /// Replaces the content of `values` by the numbers that `base64` holds.
  /// White space inside the text is skipped.
  ///
  /// `expected_count` is the number of values the array declares. A zlib
  /// stream may not inflate beyond the bytes that many values take (width x
  /// count; with numpress the most bytes that many values can encode to,
  /// 5 x count + 16): inflation stops one byte past that size and the
  /// array is refused, so that a small compressed array cannot take more
  /// memory than its declaration. The count is not checked otherwise (fewer
  /// values, or more in uncompressed text, are the caller's to compare).
  ///
  /// Throws `Exception::InvalidValue` with a message saying what is wrong
  /// (a character that is not base64 and its position, padding, a corrupt
  /// zlib stream, bytes after the end of the zlib stream, a stream inflating
  /// beyond the declared size, a byte count that is not a whole number of
  /// values, a corrupt numpress stream); `values` is then unspecified.
  void decode(std::string_view base64, const Encoding& encoding, std::vector<double>& values,
              std::size_t expected_count = unknown);

  /// Appends the base64 text of `values` stored as `encoding` says to `out`.
  /// Integer precisions round to the nearest integer; float32 rounds to the
  /// nearest float. Numpress fixed points are chosen per array.
  void encode(const double* values, std::size_t count, const Encoding& encoding, std::string& out);

  /// The bytes that `base64` holds (inflated with zlib compression), for
  /// arrays that are not numbers (null-terminated strings). A zlib stream
  /// inflating beyond `max_bytes` is refused as in `decode`. The view points
  /// into the codec's buffers and stays valid until its next call. Throws
  /// `Exception::InvalidValue` as `decode` does.
  std::string_view decodeBytes(std::string_view base64, Compression compression,
                               std::size_t max_bytes = unknown);

  /// The bytes the codec's work buffers hold (they grow with the largest
  /// array decoded or encoded and are kept for reuse).
  std::size_t bufferBytes() const
  {
    return bytes_.capacity() + inflated_.capacity() + scratch_.capacity() +
           numpress_.capacity() * sizeof(double);
  }

  /// Appends the base64 text of `size` bytes, zlib-compressed if asked, to `out`.
  void encodeBytes(const unsigned char* data, std::size_t size, Compression compression,
                   std::string& out);

  /// Standard base64 (RFC 4648, with padding) of `size` bytes, appended to `out`.
  static void encodeBase64(const unsigned char* data, std::size_t size, std::string& out);

private:
  void decodeBase64_(std::string_view text);
  void inflate_(std::size_t max_bytes);
  void compressAndEncode_(const unsigned char* data, std::size_t size, Compression compression,
                          std::string& out);

  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  std::vector<unsigned char> bytes_; // base64-decoded bytes (the first bytes_size_; never shrunk)
  std::size_t bytes_size_ = 0;
  std::vector<unsigned char> inflated_; // inflated bytes
  std::vector<unsigned char> scratch_;  // encoding work space
  std::vector<double> numpress_;        // numpress decoding work space (never shrunk)
  const unsigned char* data_ = nullptr; // the decoded bytes: in bytes_ or inflated_
  std::size_t size_ = 0;
};

} // namespace Calyx::Internal
