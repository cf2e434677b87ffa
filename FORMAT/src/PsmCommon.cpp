#include "PsmCommon.h"

#include "CompressedInput.h"

#include <calyx/Exception.h>

#include <charconv>
#include <optional>
#include <string>

namespace Calyx::Internal::Psm {

String quote(std::string_view text)
{
  constexpr std::size_t kShown = 60;
  // Built by appending: "\"" + text trips a false -Wrestrict of g++ 12 at -O3.
  String quoted("\"");
  if (text.size() <= kShown) {
    quoted += String::printableText(text);
    quoted += "\"";
    return quoted;
  }
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  quoted += String::printableText(text.substr(0, cut));
  quoted += "\" and ";
  quoted += String(static_cast<unsigned long>(text.size() - cut));
  quoted += " more bytes";
  return quoted;
}

void readReferenceNumbers(std::string_view ref, PeptideSpectrumMatch& psm)
{
  auto after = [&](std::string_view key) -> std::optional<unsigned long> {
    std::size_t at = ref.find(key);
    while (at != std::string_view::npos && at != 0 && ref[at - 1] != ' ' && ref[at - 1] != ':') {
      at = ref.find(key, at + 1);
    }
    if (at == std::string_view::npos) return std::nullopt;
    unsigned long value = 0;
    const char* first = ref.data() + at + key.size();
    const char* last = ref.data() + ref.size();
    const auto [stop, error] = std::from_chars(first, last, value);
    if (error != std::errc() || stop == first) return std::nullopt;
    return value;
  };
  psm.scan_number = after("scan=");
  psm.spectrum_index = after("index=");
}

String xmlRootName(const String& filename)
{
  CompressedInput in;
  if (!in.open(filename)) return "";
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
    return ""; // left to the reader chosen by the first line, which names the fault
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
    if (end == std::string_view::npos) return "";
    rest.remove_prefix(end + close.size());
  }
  if (rest.size() < 2 || rest.front() != '<') return "";
  std::size_t end = 1;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\n' &&
         rest[end] != '\r' && rest[end] != '>' && rest[end] != '/') {
    ++end;
  }
  std::string_view name = rest.substr(1, end - 1);
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return String(name);
}

} // namespace Calyx::Internal::Psm
