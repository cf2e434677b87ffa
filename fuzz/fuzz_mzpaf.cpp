// Fuzz entry point for the mzPAF reader of peak annotations. Each line of
// the input is one peak's text. Any text reads (a form the reader does not
// model is kept as text, never refused), and what it writes reads back to
// the same texts. (From the second round: the first may round an error
// across the edge of what reads as a match, which then stays text.)
#include <calyx/PeakAnnotation.h>
#include <calyx/String.h>

#include <cstdint>
#include <vector>

using namespace Calyx;

namespace {

std::vector<String> textsOf(const PeakAnnotation& annotation)
{
  std::vector<String> texts;
  for (Size p = 0; p < annotation.getPeakCount(); ++p) texts.push_back(annotation.toMzPAF(p));
  return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  std::vector<String> texts(1);
  for (std::size_t i = 0; i < size && texts.size() <= 256; ++i) {
    if (data[i] == '\n') {
      texts.emplace_back();
    } else {
      texts.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<double> mzs(texts.size());
  std::vector<float> errors(texts.size());
  for (std::size_t p = 0; p < texts.size(); ++p) {
    mzs[p] = 100.0 + 37.5 * static_cast<double>(p);
    errors[p] = static_cast<float>(p % 7) - 3.0F;
  }
  for (const MassTolerance::Unit unit : {MassTolerance::PPM, MassTolerance::Da}) {
    const PeakAnnotation first = PeakAnnotation::fromMzPAF(texts, mzs, unit, errors);
    const std::vector<String> written =
        textsOf(PeakAnnotation::fromMzPAF(textsOf(first), mzs, unit));
    const PeakAnnotation again = PeakAnnotation::fromMzPAF(written, mzs, unit);
    if (textsOf(again) != written) __builtin_trap();
  }
  return 0;
}
