#include "TextLines.h"

#include "CompressedInput.h"

#include <calyx/Exception.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>

namespace Calyx::Internal {

namespace {

/// The last line feed in [begin, end), or null.
const char* lastLineFeed(const char* begin, const char* end)
{
  while (end != begin) {
    if (*--end == '\n') return end;
  }
  return nullptr;
}

} // namespace

void adviseHugePages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
  if (last > first) {
    char* const start = static_cast<char*>(const_cast<void*>(data)) + (first - begin);
    ::madvise(start, last - first, MADV_HUGEPAGE);
  }
#endif
}

LineReader::LineReader(std::istream& in, const String& filename, std::size_t size_hint)
  : in_(&in)
  , filename_(filename)
  // One more byte than expected, so that the same read meets the end.
  , capacity_(size_hint != 0 && size_hint < CHUNK ? size_hint + 1 : CHUNK)
{
  buffer_.reset(new char[capacity_ + PLAIN_DECIMAL_PADDING]);
  cursor_ = lines_end_ = data_end_ = buffer_.get();
}

LineReader::LineReader(CompressedInput& in, const String& filename, std::size_t size_hint)
  : compressed_(&in)
  , filename_(filename)
  , capacity_(size_hint != 0 && size_hint < CHUNK ? size_hint + 1 : CHUNK)
{
  buffer_.reset(new char[capacity_ + PLAIN_DECIMAL_PADDING]);
  cursor_ = lines_end_ = data_end_ = buffer_.get();
}

void LineReader::refill()
{
  // Carry the unfinished line over to the front of the buffer.
  char* const buffer = buffer_.get();
  const auto kept = static_cast<std::size_t>(data_end_ - cursor_);
  consumed_before_ += static_cast<std::size_t>(cursor_ - buffer);
  std::memmove(buffer, cursor_, kept);
  cursor_ = buffer;
  data_end_ = buffer + kept;
  for (;;) {
    auto have = static_cast<std::size_t>(data_end_ - buffer_.get());
    if (have == capacity_) {
      // One line longer than the buffer: make room for more of it.
      const std::size_t grown_capacity = capacity_ * 2;
      std::unique_ptr<char[]> grown(new char[grown_capacity + PLAIN_DECIMAL_PADDING]);
      std::memcpy(grown.get(), buffer_.get(), have);
      buffer_ = std::move(grown);
      capacity_ = grown_capacity;
      cursor_ = buffer_.get();
      data_end_ = buffer_.get() + have;
    }
    const char* const fresh = data_end_;
    bool end = false;
    if (compressed_ != nullptr) {
      // Short of the request only before the end of a gzip member; 0 at the end.
      const std::size_t got =
          compressed_->read(data_end_, capacity_ - have, filename_, consumed_before_ + have);
      data_end_ += got;
      end = got == 0;
    } else {
      in_->read(data_end_, static_cast<std::streamsize>(capacity_ - have));
      data_end_ += in_->gcount();
      if (!*in_ && in_->bad()) {
        throw Exception::ParseError(__FILE__, __LINE__, "<unknown>",
                                    "read error: the file could not be read to its end", filename_);
      }
      end = !*in_;
    }
    if (end) {
      at_end_ = true;
      std::memset(data_end_, 0, PLAIN_DECIMAL_PADDING);
      lines_end_ = data_end_;
      return;
    }
    // Only the bytes just read can hold the first line feed.
    if (const char* last = lastLineFeed(fresh, data_end_)) {
      lines_end_ = last + 1;
      return;
    }
  }
}

bool LineReader::nextLine(std::string_view& line)
{
  if (!fill()) return false;
  const auto length = static_cast<std::size_t>(lines_end_ - cursor_);
  const auto* feed = static_cast<const char*>(std::memchr(cursor_, '\n', length));
  const char* const stop = feed != nullptr ? feed : lines_end_;
  line = std::string_view(cursor_, static_cast<std::size_t>(stop - cursor_));
  cursor_ = feed != nullptr ? feed + 1 : lines_end_;
  return true;
}

} // namespace Calyx::Internal
