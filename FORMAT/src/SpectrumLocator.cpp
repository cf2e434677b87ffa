/*
 * Finds the registered spectrum that a peptide identification refers to, and checks whether two
 * precursor m/z values agree. add() files an index under the native ID, scan number and title it
 * is given, each kind in its own map, and addRun() does so for a whole run. find() tries native
 * ID, position, scan number and title in that order, moving on when a key is missing or shared by
 * different spectra. It knows only what was added before the call.
 */
#include <calyx/Constants.h>
#include <calyx/SpectrumLocator.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace Calyx {

namespace {

/// The native ID a converter writes into an MGF title: `NativeID:"..."`.
std::string_view titleNativeId(std::string_view title)
{
  constexpr std::string_view key = "NativeID:\"";
  const std::size_t at = title.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = title.find('"', start);
  if (end == std::string_view::npos) return {};
  return title.substr(start, end - start);
}

/// The whole of `text` as a decimal number, or none.
std::optional<unsigned long> wholeNumber(std::string_view text)
{
  unsigned long value = 0;
  const char* last = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), last, value);
  // Requiring stop == last rejects trailing text, so "17" gives 17 while "17a" and numbers too
  // large for the type give none.
  if (text.empty() || error != std::errc() || stop != last) return std::nullopt;
  return value;
}

} // namespace

template <typename Key>
void SpectrumLocator::insert(Keys<Key>& keys, const Key& key, Size index)
{
  const auto [it, added] = keys.try_emplace(key, index);
  // A key seen at a second index becomes ambiguous and stays so; adding it again for the same
  // index changes nothing, so add() may offer one key twice.
  if (!added && it->second != index) it->second = ambiguous;
}

template <typename Key>
std::optional<Size> SpectrumLocator::lookUp(const Keys<Key>& keys, const Key& key)
{
  const auto it = keys.find(key);
  if (it == keys.end() || it->second == ambiguous) return std::nullopt;
  return it->second;
}

void SpectrumLocator::add(Size index, std::string_view native_id, std::string_view title)
{
  // Indexes may arrive in any order: the positions skipped by the resize stay false, so find()
  // does not mistake them for spectra.
  if (index >= registered_.size()) registered_.resize(index + 1, false);
  registered_[index] = true;
  const auto addNativeId = [&](std::string_view id) {
    if (id.empty()) return;
    insert(by_native_id_, std::string(id), index);
    if (const auto scan = numberAfter(id, "scan=")) insert(by_scan_, *scan, index);
  };
  addNativeId(native_id);
  if (title.empty()) return;
  insert(by_title_, std::string(title), index);
  if (const auto scan = titleScanNumber(title)) insert(by_scan_, *scan, index);
  const std::string_view carried = titleNativeId(title);
  if (carried != native_id) addNativeId(carried);
}

void SpectrumLocator::addRun(MzMLReader& run)
{
  const Size count = run.size();
  registered_.reserve(count);
  by_native_id_.reserve(count);
  by_scan_.reserve(count);
  for (Size index = 0; index < count; ++index) add(index, run.spectrumNativeID(index));
}

Size SpectrumLocator::size() const
{
  // One more than the highest index added, gaps included: adding only index 5 gives 6.
  return registered_.size();
}

std::optional<Size> SpectrumLocator::find(const PeptideSpectrumMatch& psm) const
{
  const std::string_view raw = psm.spectrum_ref;
  const std::string_view ref = bareReference(raw);
  // 1. The native ID.
  if (!ref.empty()) {
    if (auto index = lookUp(by_native_id_, std::string(ref))) return index;
  }
  // 2. The position.
  std::optional<unsigned long> position = psm.spectrum_index;
  if (!position) position = numberAfter(ref, "index=");
  // An unregistered or out-of-range position is not final; the search goes on with the scan
  // number.
  if (position && *position < registered_.size() && registered_[*position]) {
    return static_cast<Size>(*position);
  }
  // 3. The scan number.
  std::optional<unsigned long> scan = psm.scan_number;
  if (!scan) scan = numberAfter(ref, "scan=");
  if (!scan) scan = titleScanNumber(ref);
  if (scan) {
    if (auto index = lookUp(by_scan_, *scan)) return index;
  }
  // 4. The title.
  if (!ref.empty()) {
    if (auto index = lookUp(by_title_, std::string(ref))) return index;
  }
  // A title may itself contain '|' or the run prefix that bareReference() cuts off, so the uncut
  // reference gets a last try.
  if (raw != ref && !raw.empty()) return lookUp(by_title_, std::string(raw));
  return std::nullopt;
}

std::string_view SpectrumLocator::bareReference(std::string_view spectrum_ref)
{
  std::string_view ref = spectrum_ref.substr(0, spectrum_ref.find('|'));
  constexpr std::string_view prefix = "ms_run[";
  if (ref.substr(0, prefix.size()) == prefix) {
    // For "ms_run[1]:scan=17" the text between the brackets is "1", a whole number, so "scan=17"
    // remains; with anything else there the prefix is kept.
    const std::size_t close = ref.find("]:", prefix.size());
    if (close != std::string_view::npos &&
        wholeNumber(ref.substr(prefix.size(), close - prefix.size()))) {
      ref = ref.substr(close + 2);
    }
  }
  return ref;
}

std::optional<unsigned long> SpectrumLocator::numberAfter(std::string_view text,
                                                          std::string_view key)
{
  std::size_t at = text.find(key);
  // The key counts only at the start or after a blank or colon: in "prescan=3 scan=17" the first
  // match follows an 'e' and is passed over, giving 17.
  while (at != std::string_view::npos && at != 0 && text[at - 1] != ' ' && text[at - 1] != ':') {
    at = text.find(key, at + 1);
  }
  if (at == std::string_view::npos) return std::nullopt;
  unsigned long value = 0;
  const char* first = text.data() + at + key.size();
  const char* last = text.data() + text.size();
  const auto [stop, error] = std::from_chars(first, last, value);
  if (error != std::errc() || stop == first) return std::nullopt;
  return value;
}

std::optional<unsigned long> SpectrumLocator::titleScanNumber(std::string_view title)
{
  title = title.substr(0, title.find_first_of(" \t"));
  // name.first.last.charge: three numbers after the name, from the right.
  const std::size_t charge_dot = title.rfind('.');
  // The test for 0 also keeps charge_dot - 1 from wrapping round to npos, which would make rfind
  // search the whole title again.
  if (charge_dot == std::string_view::npos || charge_dot == 0) return std::nullopt;
  const std::size_t last_dot = title.rfind('.', charge_dot - 1);
  if (last_dot == std::string_view::npos || last_dot == 0) return std::nullopt;
  const std::size_t first_dot = title.rfind('.', last_dot - 1);
  if (first_dot == std::string_view::npos || first_dot == 0) return std::nullopt;
  const auto first = wholeNumber(title.substr(first_dot + 1, last_dot - first_dot - 1));
  const auto last = wholeNumber(title.substr(last_dot + 1, charge_dot - last_dot - 1));
  const auto charge = wholeNumber(title.substr(charge_dot + 1));
  if (!first || !last || !charge) return std::nullopt;
  // For "run.0017.0019.2" this is 17: the last scan and the charge must be numbers, but their
  // values are not used.
  return first;
}

bool precursorAgrees(const PeptideSpectrumMatch& psm, double precursor_mz, MassTolerance tolerance,
                     int max_isotope_error)
{
  const double reported = psm.experimental_mz;
  const auto known = [](double mz) { return std::isfinite(mz) && mz > 0; };
  // A missing m/z cannot contradict the match, so it counts as agreement.
  if (!known(reported) || !known(precursor_mz)) return true;
  const int charge = std::abs(psm.charge);
  // The isotope spacing in m/z depends on the charge, so with charge 0 only the unshifted value is
  // tried. Charge 2 with an isotope error of 1 tries shifts of minus a half, zero and plus a half
  // of the mass difference.
  const int most = charge == 0 ? 0 : std::max(0, max_isotope_error);
  for (int k = -most; k <= most; ++k) {
    const double expected =
        reported + (charge == 0 ? 0.0 : k * Constants::C13C12_MASSDIFF_U / charge);
    if (std::fabs(precursor_mz - expected) <= tolerance.window(reported)) return true;
  }
  return false;
}

} // namespace Calyx
