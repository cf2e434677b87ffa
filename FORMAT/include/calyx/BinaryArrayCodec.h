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

  /// Replaces the content of `values` by the numbers that `base64` holds.
  /// White space inside the text is skipped. `expected_count` is only a
  /// size hint for the inflation buffer (0 when unknown).
  ///
  /// Throws `Exception::InvalidValue` with a message saying what is wrong
  /// (a character that is not base64 and its position, padding, a corrupt
  /// zlib stream, a byte count that is not a whole number of values, a
  /// corrupt numpress stream); `values` is then unspecified.
  void decode(std::string_view base64, const Encoding& encoding, std::vector<double>& values,
              std::size_t expected_count = 0);

  /// Appends the base64 text of `values` stored as `encoding` says to `out`.
  /// Integer precisions round to the nearest integer; float32 rounds to the
  /// nearest float. Numpress fixed points are chosen per array.
  void encode(const double* values, std::size_t count, const Encoding& encoding, std::string& out);

  /// The bytes that `base64` holds (inflated with zlib compression), for
  /// arrays that are not numbers (null-terminated strings). The view points
  /// into the codec's buffers and stays valid until its next call. Throws
  /// `Exception::InvalidValue` as `decode` does.
  std::string_view decodeBytes(std::string_view base64, Compression compression);

  /// Appends the base64 text of `size` bytes, zlib-compressed if asked, to `out`.
  void encodeBytes(const unsigned char* data, std::size_t size, Compression compression,
                   std::string& out);

  /// Standard base64 (RFC 4648, with padding) of `size` bytes, appended to `out`.
  static void encodeBase64(const unsigned char* data, std::size_t size, std::string& out);

private:
  void decodeBase64_(std::string_view text);
  void inflate_(std::size_t size_hint);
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
