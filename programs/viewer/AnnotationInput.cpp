#include "AnnotationInput.h"

#include <calyx/Exception.h>

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace Calyx::Viewer {

MassTolerance parseTolerance(const std::string& text)
{
  std::string number = text;
  bool ppm = true;
  auto ends = [&](std::string_view suffix) {
    return number.size() > suffix.size() && number.ends_with(suffix);
  };
  if (ends("ppm")) {
    number.resize(number.size() - 3);
  } else if (ends("Da")) {
    number.resize(number.size() - 2);
    ppm = false;
  } else {
    throw std::invalid_argument(
        std::string("tolerance '").append(text).append("' needs a unit: ppm or Da"));
  }
  while (!number.empty() && number.back() == ' ') number.pop_back();
  double value = 0.0;
  const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || stop != number.data() + number.size()) {
    throw std::invalid_argument(
        std::string("tolerance '").append(text).append("' is not a number with ppm or Da"));
  }
  try {
    return ppm ? MassTolerance::ppm(value) : MassTolerance::da(value);
  } catch (const Exception::BaseException&) {
    throw std::invalid_argument(
        std::string("tolerance '").append(text).append("' must be at least 0 (and below 1e6 ppm)"));
  }
}

std::pair<AASequence, int> parsePeptide(const std::string& text)
{
  int charge = 0;
  AASequence peptide;
  try {
    peptide = AASequence::fromProForma(text, charge);
  } catch (const Exception::BaseException& e) {
    throw std::invalid_argument(
        std::string("peptide '").append(text).append("': ").append(e.what()));
  }
  if (peptide.size() == 0)
    throw std::invalid_argument(std::string("peptide '").append(text).append("' is empty"));
  return {peptide, charge > 0 ? charge : 2};
}

} // namespace Calyx::Viewer
