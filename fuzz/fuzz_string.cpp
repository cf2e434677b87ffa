// Fuzz entry point for String's conversions and split: any text either
// converts or throws ConversionError; a successful conversion agrees with
// the non-throwing form; split's pieces join back to the text.
#include <calyx/Exception.h>
#include <calyx/String.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using Calyx::String;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0) return 0;
  const char separator = static_cast<char>(data[0]);
  const String text(reinterpret_cast<const char*>(data) + 1, size - 1);

  try {
    const int value = text.toInt();
    int again = 0;
    if (!String::tryToInt(text, again) || again != value) __builtin_trap();
    // An integer's text form reads back to the same value.
    if (String(value).toInt() != value) __builtin_trap();
  } catch (const Calyx::Exception::ConversionError&) {}
  // The fast paths of toDouble agree with std::from_chars, bit for bit.
  double fast = 0;
  if (String::tryToDouble(text, fast)) {
    String plain(text);
    plain.trim();
    if (!plain.empty() && plain[0] == '+') plain.erase(0, 1);
    double reference = 0;
    const auto [stop, error] =
        std::from_chars(plain.data(), plain.data() + plain.size(), reference);
    if (error != std::errc() || stop != plain.data() + plain.size()) __builtin_trap();
    if (std::memcmp(&fast, &reference, sizeof fast) != 0 &&
        !(std::isnan(fast) && std::isnan(reference))) {
      __builtin_trap();
    }
  }
  try {
    const double value = text.toDouble();
    // Shortest round-trip text reads back to the same double.
    const double back = String(value).toDouble();
    if (!(back == value || (std::isnan(back) && std::isnan(value)))) __builtin_trap();
  } catch (const Calyx::Exception::ConversionError&) {}

  for (bool quote_protect : {false, true}) {
    std::vector<String> pieces;
    text.split(separator, pieces, quote_protect);
    String joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i != 0) joined += separator;
      joined += pieces[i];
    }
    if (joined != text) __builtin_trap();
  }
  String trimmed(text);
  trimmed.trim();
  if (trimmed.size() > text.size()) __builtin_trap();
  return 0;
}
