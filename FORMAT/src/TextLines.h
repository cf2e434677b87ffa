// Building blocks shared by the text peak-list readers (DTA, MGF): reading a
// stream or a plain or gzip-compressed file (`CompressedInput`) line by line
// through one reused buffer, the one-pass reading of the common
// "m/z intensity" peak line, and the rounding of intensities.
#pragma once

#include <calyx/PlainDecimal.h>
#include <calyx/String.h>

#include <cmath>
#include <cstddef>
#include <istream>
#include <limits>
#include <memory>
#include <string_view>

namespace Calyx::Internal {

class CompressedInput;

/// Reads a stream line by line through one buffer of bounded size: a chunk
/// is read, the complete lines in it are handed out, and the unfinished last
/// line is carried over to the front before the next read. Memory stays at
/// the chunk size unless one line is longer (the buffer then grows to hold
/// it).
///
/// The complete lines at hand, [cursor(), linesEnd()), can also be read
/// directly (the fast paths of the readers); every byte up to
/// `PLAIN_DECIMAL_PADDING` past `linesEnd()` is readable, and at the end of
/// the input those bytes are NULs.
class LineReader
{
public:
  /// Bytes read at a time from large inputs. Small enough to stay in the
  /// cache and to cost few first touches (on virtual machines a fresh page
  /// can cost more than parsing it); large enough that reads are few.
  static constexpr std::size_t CHUNK = std::size_t{256} << 10;

  /// `size_hint` is the expected length of the input (0 when unknown): a
  /// smaller input gets a buffer of its size, so that one read meets its end.
  /// `filename` names the input in the read error.
  LineReader(std::istream& in, const String& filename, std::size_t size_hint);
  /// The same over an open `CompressedInput`: a plain file or the text of
  /// a gzip-compressed one, whose read errors (corrupt or truncated data)
  /// are thrown as that class throws them.
  LineReader(CompressedInput& in, const String& filename, std::size_t size_hint);

  /// The next line, without its line feed (a carriage return before it
  /// stays); false at the end of the input. A last line without a line feed
  /// is still a line; an empty input has none.
  bool nextLine(std::string_view& line);

  /// Makes complete lines available, reading when none are at hand; false
  /// when the input is exhausted. Throws `Exception::ParseError` naming the
  /// file when the stream fails for another reason than its end.
  bool fill()
  {
    if (cursor_ != lines_end_) return true;
    if (at_end_) return false;
    refill();
    return cursor_ != lines_end_;
  }
  const char* cursor() const { return cursor_; }
  const char* linesEnd() const { return lines_end_; }
  /// Moves the cursor to `to`, the start of a line in [cursor(), linesEnd()].
  void advance(const char* to) { cursor_ = to; }
  /// Whether the whole input has been read into the buffer.
  bool atEnd() const { return at_end_; }
  /// Bytes handed out or skipped so far.
  std::size_t consumed() const
  {
    return consumed_before_ + static_cast<std::size_t>(cursor_ - buffer_.get());
  }

private:
  void refill();

  std::istream* in_ = nullptr; // one of the two
  CompressedInput* compressed_ = nullptr;
  const String& filename_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  const char* cursor_;
  const char* lines_end_;
  char* data_end_;
  std::size_t consumed_before_ = 0;
  bool at_end_ = false;
};

/// The common peak line "m/z<tab or blank>intensity", optionally ending in a
/// carriage return, read in one pass: true with `p` past the line feed when
/// the line has exactly that form; false otherwise, when the line is left to
/// the general reading (which gives the same values for such lines). `p`
/// lies before `end`, and the bytes from `end` on are readable padding (NULs
/// when `end` is not just after a line feed).
inline bool readPlainPeakLine(const char*& p, const char* end, double& mz, double& intensity)
{
  const char* s = p;
  if (!readPlainDecimal(s, mz) || s == end || (*s != ' ' && *s != '\t')) return false;
  ++s;
  if (!readPlainDecimal(s, intensity)) return false;
  if (s != end && *s == '\r') ++s;
  if (s != end && *s != '\n') return false;
  p = s == end ? s : s + 1;
  return true;
}

/// Rounds to the nearest float the way IEEE arithmetic does, magnitudes
/// beyond the float range becoming infinite, without the undefined
/// behaviour of an out-of-range cast.
inline float narrowToFloat(double value)
{
  constexpr double largest = std::numeric_limits<float>::max();
  // Halfway between the largest float and the next power of two: rounds up to infinity.
  constexpr double overflow = largest + 0x1p103;
  if (std::isnan(value) || std::fabs(value) <= largest) return static_cast<float>(value);
  const float huge = std::fabs(value) < overflow ? std::numeric_limits<float>::max()
                                                 : std::numeric_limits<float>::infinity();
  return std::signbit(value) ? -huge : huge;
}

/// Whether a finite value lies beyond the range of a float: its nearest
/// float would be infinite (a value that a 32-bit float cannot hold).
inline bool beyondFloat(double value)
{
  return std::isfinite(value) && std::isinf(narrowToFloat(value));
}

/// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
/// with huge pages where it offers them: a large peak list then costs a few
/// page faults instead of thousands. Only a hint.
void adviseHugePages(const void* data, std::size_t bytes);

} // namespace Calyx::Internal
