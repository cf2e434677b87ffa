/*
 * Checks a charge and parses a tolerance, with a wording of the refusal meant for the user.
 * chargeProblem returns the reason as text, empty for 0 to max_charge, while parseTolerance throws
 * it. parseTolerance recognises the unit on a lower-case copy, cuts it off the original text and
 * converts what remains.
 */
#include "PeptideInput.h"

#include <calyx/Exception.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace Calyx::Programs {

std::string chargeProblem(int charge)
{
  if (charge < 0) return "negative charges are not supported";
  if (charge > max_charge) {
    return "charge " + std::to_string(charge) + " is above the maximum " +
           std::to_string(max_charge);
  }
  return {};
}

MassTolerance parseTolerance(const std::string& text)
{
  std::string number = text;
  bool ppm = true;
  // The unit in any case: "20PPM" and "0.02da" are meant as clearly.
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto ends = [&](std::string_view suffix) {
    return lower.size() > suffix.size() && lower.ends_with(suffix);
  };
  if (ends("ppm")) {
    number.resize(number.size() - 3);
  } else if (ends("da")) {
    number.resize(number.size() - 2);
    ppm = false;
  } else {
    throw std::invalid_argument(
        std::string("tolerance '").append(text).append("' needs a unit: ppm or Da"));
  }
  while (!number.empty() && number.back() == ' ') number.pop_back();
  double value = 0.0;
  // The whole rest must be consumed: "0.02 Da" has become "0.02" and passes, "20 x ppm" stops at
  // the blank and is refused. from_chars ignores the locale and takes neither leading blanks nor a
  // plus sign.
  const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || stop != number.data() + number.size()) {
    throw std::invalid_argument(
        std::string("tolerance '").append(text).append("' is not a number with ppm or Da"));
  }
  // The range is checked by MassTolerance itself; its exception becomes the std::invalid_argument
  // callers expect.
  try {
    return ppm ? MassTolerance::ppm(value) : MassTolerance::da(value);
  } catch (const Exception::BaseException&) {
    throw std::invalid_argument(
        std::string("tolerance '").append(text).append("' must be at least 0 (and below 1e6 ppm)"));
  }
}

} // namespace Calyx::Programs
