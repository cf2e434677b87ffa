/*
 * Serves the text of a plain or gzip file at any text offset, decompressing with zlib as the
 * caller asks for bytes. `open` decides between the two kinds and must succeed before `read` or
 * `seek`, which use `file_` unchecked. `read` drives `inflate` over `input_`, and `seek` reaches
 * its target through `restart` and further calls to `read`. All of them share `stream_`,
 * `input_offset_`, `consumed_` and `position_`, which must change together or the reported offsets
 * and the stored points no longer match the stream.
 */
#include "CompressedInput.h"

#include <calyx/Exception.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace Calyx::Internal {

bool CompressedInput::open(const std::string& filename)
{
  close();
  file_ = std::fopen(filename.c_str(), "rb");
  if (file_ == nullptr) return false;
  filename_ = filename;
  std::array<unsigned char, 2> magic{};
  // The content decides, not the file name: 0x1f 0x8b opens a gzip member. A file shorter than two
  // bytes counts as plain.
  compressed_ = std::fread(magic.data(), 1, 2, file_) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  std::rewind(file_);
  position_ = 0;
  if (compressed_) {
    if (inflateInit2(&stream_, gzip_bits) != Z_OK) {
      close();
      return false;
    }
    // Set only once `inflateInit2` has succeeded, since `close` calls `inflateEnd` on the strength
    // of it.
    inflating_ = true;
    input_.resize(1U << 17U);
    // Points of a file opened earlier would send `seek` to offsets that mean nothing in this one.
    points_.clear();
    restart(0, 0, nullptr);
  }
  return true;
}

void CompressedInput::close()
{
  if (inflating_) inflateEnd(&stream_);
  inflating_ = false;
  // zlib reads the allocator fields at the next `inflateInit2`, so they must be null again rather
  // than left over.
  stream_ = z_stream{};
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

std::size_t CompressedInput::read(char* data, std::size_t size, const String& filename,
                                  std::uint64_t position)
{
  if (!compressed_) {
    const std::size_t got = std::fread(data, 1, size, file_);
    if (got == 0 && std::ferror(file_) != 0) {
      throw Exception::ParseError(CALYX_HERE,
                                  "cannot read the file after byte " + std::to_string(position) +
                                      ": " + std::strerror(errno),
                                  filename);
    }
    position_ += got;
    return got;
  }
  const auto fail = [&](const std::string& what) {
    throw Exception::ParseError(CALYX_HERE,
                                "corrupt gzip stream at compressed byte " +
                                    std::to_string(compressedOffset()) + " (text byte " +
                                    std::to_string(position_) + "): " + what,
                                filename);
  };
  std::size_t produced = 0;
  // Fills the whole request where it can: fewer, larger reads.
  while (produced < size && !finished_) {
    if (stream_.avail_in == 0) {
      const std::size_t got = std::fread(input_.data(), 1, input_.size(), file_);
      if (got == 0 && std::ferror(file_) != 0) {
        throw Exception::ParseError(CALYX_HERE,
                                    "cannot read the file at compressed byte " +
                                        std::to_string(compressedOffset()) + ": " +
                                        std::strerror(errno),
                                    filename);
      }
      // The old buffer is used up, so its length moves into the offset before `consumed_` is
      // overwritten. After one full buffer of 131072 bytes, `input_offset_` is 131072.
      input_offset_ += consumed_;
      consumed_ = got;
      stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
      stream_.avail_in = static_cast<uInt>(got);
      if (got == 0) {
        // The next call comes back here with nothing produced, and then either reports the
        // truncation or ends normally.
        if (produced > 0) break; // what came before the end first
        if (member_started_) {
          throw Exception::ParseError(CALYX_HERE,
                                      "truncated gzip stream: ends at compressed byte " +
                                          std::to_string(compressedOffset()) + " (text byte " +
                                          std::to_string(position_) + ")",
                                      filename);
        }
        finished_ = true;
        break;
      }
    }
    stream_.next_out = reinterpret_cast<Bytef*>(data + produced);
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(size - produced, 1U << 30U));
    const uInt before = stream_.avail_out;
    // `Z_BLOCK` makes `inflate` return at deflate block boundaries, the places where `addPoint`
    // can record a resumable state.
    const int status = inflate(&stream_, Z_BLOCK);
    produced += before - stream_.avail_out;
    position_ += before - stream_.avail_out;
    if (status == Z_STREAM_END) {
      endOfMember();
      continue;
    }
    // `Z_BUF_ERROR` only says that no progress was possible with the buffers given; the next round
    // refills the input.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      fail(stream_.msg != nullptr ? stream_.msg : "corrupt data");
    }
    member_started_ = true;
    // At a block boundary inside a member, with enough text since the last point.
    const bool boundary = (stream_.data_type & 128) != 0 && (stream_.data_type & 64) == 0;
    // With a spacing of 4194304, a point at text offset 4200000 allows the next one from 8394304
    // on. Text read again after a jump back lies below that limit, so `points_` stays sorted by
    // `out` without duplicates, as the binary search in `seek` needs.
    if (boundary &&
        (points_.empty() ? position_ >= spacing : position_ >= points_.back().out + spacing)) {
      addPoint();
    }
  }
  return produced;
}

// Returns false for a compressed file that ends before `offset`. A plain file can be positioned
// beyond its end, where `read` then returns 0.
bool CompressedInput::seek(std::uint64_t offset)
{
  if (!compressed_) {
    position_ = offset;
    return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
  }
  // The last access point at or before the offset, else the start: used
  // backwards, and forwards when it lies beyond the current position.
  const auto after =
      std::upper_bound(points_.begin(), points_.end(), offset,
                       [](std::uint64_t value, const Point& point) { return value < point.out; });
  const Point* point = after == points_.begin() ? nullptr : &*std::prev(after);
  // With points at 4 and 8 MiB and a target of 9 MiB, a reader at 1 MiB jumps to 8 MiB, while one
  // at 8.5 MiB just reads on.
  if (offset < position_ || (point != nullptr && point->out > position_)) {
    if (point == nullptr) {
      restart(0, 0, nullptr);
    } else {
      restart(point->in, point->out, point);
    }
  }
  // Forwards by reading.
  std::array<char, 1U << 15U> skip{};
  while (position_ < offset) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(skip.size(), offset - position_));
    if (read(skip.data(), want, filename_, position_) == 0) return false;
  }
  return true;
}

void CompressedInput::addPoint()
{
  Point point;
  // `avail_in` counts what is left of the buffer: with 1000 bytes filled and 200 left, the point
  // lies 800 bytes after `input_offset_`.
  point.in = input_offset_ + (consumed_ - stream_.avail_in);
  point.bits = stream_.data_type & 7;
  point.out = position_;
  point.window.resize(32768);
  uInt length = 0;
  // Without its window a point could not be resumed, so none is stored; `seek` then starts from an
  // earlier one. Early in a member the window is shorter than 32 KiB, hence the resize to
  // `length`.
  if (inflateGetDictionary(&stream_, point.window.data(), &length) != Z_OK) return;
  point.window.resize(length);
  points_.push_back(std::move(point));
}

void CompressedInput::endOfMember()
{
  if (raw_) {
    // The member's 8-byte trailer is not checked after a jump.
    std::size_t trailer = 8;
    // The trailer can straddle two buffers: with 3 bytes left, 3 are skipped, then 5 after the
    // refill.
    while (trailer > 0) {
      if (stream_.avail_in == 0) {
        refill();
        if (consumed_ == 0) break;
      }
      const std::size_t take = std::min<std::size_t>(trailer, stream_.avail_in);
      stream_.next_in += take;
      stream_.avail_in -= static_cast<uInt>(take);
      trailer -= take;
    }
  }
  raw_ = false;
  member_started_ = false;
  // The next member begins with a gzip header, which raw mode would not parse. The reset leaves
  // `next_in` and `avail_in` alone, so the bytes at hand are still there.
  inflateReset2(&stream_, gzip_bits);
  // Another member may follow, after zero bytes of padding, which may also
  // end the file (as gzip and Python's gzip module allow). Other bytes are
  // refused, as Python's gzip module refuses them, rather than ignored.
  if (stream_.avail_in == 0) refill();
  while (stream_.avail_in != 0) {
    const auto* first = stream_.next_in;
    const auto* nonzero =
        std::find_if(first, first + stream_.avail_in, [](unsigned char byte) { return byte != 0; });
    if (nonzero != first + stream_.avail_in) {
      const auto skipped = static_cast<uInt>(nonzero - first);
      stream_.next_in += skipped;
      stream_.avail_in -= skipped;
      if (*nonzero == 0x1f) return; // the next member
      throw Exception::ParseError(CALYX_HERE,
                                  "junk after the end of the gzip stream at compressed byte " +
                                      std::to_string(compressedOffset()) + " (text byte " +
                                      std::to_string(position_) +
                                      "): only zero bytes may follow the last gzip member",
                                  filename_);
    }
    stream_.avail_in = 0;
    refill();
  }
  finished_ = true;
}

// Call only when `avail_in` is 0, since it overwrites `input_`. `consumed_` is 0 afterwards when
// nothing was read.
void CompressedInput::refill()
{
  input_offset_ += consumed_;
  consumed_ = std::fread(input_.data(), 1, input_.size(), file_);
  stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
  stream_.avail_in = static_cast<uInt>(consumed_);
}

void CompressedInput::restart(std::uint64_t in, std::uint64_t out, const Point* point)
{
  // A point may begin inside a byte. With `in` 1000 and `bits` 3, reading starts at byte 999,
  // whose top 3 bits are still needed.
  const std::uint64_t from = point != nullptr && point->bits != 0 ? in - 1 : in;
  fseeko(file_, static_cast<off_t>(from), SEEK_SET);
  input_offset_ = from;
  consumed_ = 0;
  stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
  stream_.avail_in = 0;
  finished_ = false;
  position_ = out;
  if (point == nullptr) {
    inflateReset2(&stream_, gzip_bits);
    raw_ = false;
    member_started_ = false;
    return;
  }
  // Negative window bits select raw deflate: there is no gzip header in the middle of a member.
  inflateReset2(&stream_, -15);
  raw_ = true;
  member_started_ = true;
  if (point->bits != 0) {
    const int byte = std::fgetc(file_);
    input_offset_ = in;
    // Deflate fills bytes from the low bit, so the unused bits are the high ones: 0xA7 with 3 bits
    // gives 0xA7 >> 5 = 5.
    if (byte != EOF) inflatePrime(&stream_, point->bits, byte >> (8 - point->bits));
  }
  // Must follow the reset, which discards the window; later text may copy from up to 32 KiB back.
  inflateSetDictionary(&stream_, point->window.data(), static_cast<uInt>(point->window.size()));
}

} // namespace Calyx::Internal
