// Reading a plain or gzip-compressed file as text, with jumps to any text
// offset: the input of the mzML reader and of the MGF reader.
#pragma once
#include <calyx/String.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Calyx::Internal {

/// A plain or gzip-compressed file read in chunks, seeking in uncompressed
/// offsets either way. A compressed file keeps access points while it is
/// read (every few MiB of text, at deflate block boundaries, with the 32 KiB
/// window that the text after them refers to), so that a jump backwards
/// resumes decompressing at the last point before the target rather than
/// at the start of the file.
class CompressedInput
{
public:
  CompressedInput() = default;
  ~CompressedInput() { close(); }
  CompressedInput(const CompressedInput&) = delete;
  CompressedInput& operator=(const CompressedInput&) = delete;

  bool open(const std::string& filename);
  void close();
  bool compressed() const { return compressed_; }
  std::size_t accessPoints() const { return points_.size(); }

  /// Reads up to `size` bytes; 0 at the end. Throws a ParseError on a
  /// corrupt or truncated stream, or on bytes other than zeros after the
  /// last gzip member, naming the compressed byte offset reached and the
  /// text offset. `position` (the text offset of the request) is named in
  /// read errors of a plain file.
  std::size_t read(char* data, std::size_t size, const String& filename, std::uint64_t position);

  bool seek(std::uint64_t offset);

private:
  struct Point
  {
    std::uint64_t in = 0;  // offset in the compressed file of the first whole byte
    int bits = 0;          // bits of the byte before `in` that belong to the point
    std::uint64_t out = 0; // offset in the text
    std::vector<unsigned char> window;
  };

  void addPoint();

  /// The compressed offset of the next byte inflate takes.
  std::uint64_t compressedOffset() const { return input_offset_ + (consumed_ - stream_.avail_in); }

  /// Reads the next compressed bytes into `input_` (none at the end).
  void refill();

  /// After the end of a gzip member: another may follow, or zero padding
  /// up to the end of the file; anything else is a ParseError.
  void endOfMember();

  /// Decompression resumes at compressed offset `in` (text offset `out`):
  /// the start of the file, or an access point.
  void restart(std::uint64_t in, std::uint64_t out, const Point* point);

  static constexpr int gzip_bits = 15 + 16;
  static constexpr std::uint64_t spacing = std::uint64_t{4} << 20U;
  std::FILE* file_ = nullptr;
  String filename_;
  bool compressed_ = false;
  bool inflating_ = false;
  bool raw_ = false;
  bool member_started_ = false;
  bool finished_ = false;
  z_stream stream_{};
  std::vector<char> input_;
  std::uint64_t input_offset_ = 0; // compressed offset of input_'s first byte
  std::size_t consumed_ = 0;       // bytes of input_ filled
  std::uint64_t position_ = 0;     // text offset of the next byte read
  std::vector<Point> points_;
};

} // namespace Calyx::Internal
