#include "PsmCommon.h"

#include "CompressedInput.h"

#include <calyx/Exception.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace Calyx::Internal {

XmlRoot xmlRoot(const String& filename)
{
  CompressedInput in;
  if (!in.open(filename)) return {};
  // The root element comes after at most a few kilobytes of prolog.
  constexpr std::size_t kLooked = 1U << 16U;
  std::string text(kLooked, '\0');
  std::size_t size = 0;
  try {
    while (size < kLooked) {
      const std::size_t got = in.read(text.data() + size, kLooked - size, filename, size);
      if (got == 0) break;
      size += got;
    }
  } catch (const Exception::BaseException&) {
    return {}; // left to the reader chosen by the first line, which names the fault
  }
  std::string_view rest(text.data(), size);
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  auto skipSpace = [&] {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' ||
                             rest.front() == '\r')) {
      rest.remove_prefix(1);
    }
  };
  while (true) {
    skipSpace();
    std::string_view close;
    if (rest.starts_with("<?")) {
      close = "?>";
    } else if (rest.starts_with("<!--")) {
      close = "-->";
    } else if (rest.starts_with("<!")) {
      close = ">";
    } else {
      break;
    }
    const std::size_t end = rest.find(close, 2);
    if (end == std::string_view::npos) return {};
    rest.remove_prefix(end + close.size());
  }
  if (rest.size() < 2 || rest.front() != '<') return {};
  std::size_t end = 1;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\n' &&
         rest[end] != '\r' && rest[end] != '>' && rest[end] != '/') {
    ++end;
  }
  XmlRoot root;
  std::string_view name = rest.substr(1, end - 1);
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    root.prefix = String(name.substr(0, colon));
    name.remove_prefix(colon + 1);
  }
  root.name = String(name);
  root.line = 1 + static_cast<unsigned long>(std::count(text.c_str(), rest.data(), '\n'));
  return root;
}

} // namespace Calyx::Internal
