/*
 * Holds what explains the peaks of one spectrum, in two lists sorted by peak index: parsed ion
 * matches, and texts kept as they were read because they do not fit the ion model. `fromMzPAF`
 * splits each peak's text at commas, tries to parse each part and puts it in one of the lists;
 * `toMzPAF` writes both back. Lookups use binary search and the counting of peaks merges the
 * lists, so whatever adds matches or texts, or renumbers peaks, must keep that order.
 */
#include <calyx/PeakAnnotation.h>

#include <calyx/Exception.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

namespace Calyx {

namespace {

/// Decimals of an error as the annotation writes it: 0.1 ppm, 0.0001 Th.
int errorDecimals(MassTolerance::Unit unit)
{
  return unit == MassTolerance::PPM ? 1 : 4;
}

/// `value` in fixed notation with `decimals` digits after the point,
/// without the sign of a value that rounds to zero ("0.0", never "-0.0").
std::string fixed(double value, int decimals)
{
  std::array<char, 400> buffer{}; // room for the largest double in fixed notation
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                     std::chars_format::fixed, decimals);
  std::string text(buffer.data(), written.ptr);
  // A text made up only of '-', '0' and '.' is a negative zero after rounding: -0.04 with one
  // decimal gives "-0.0", which becomes "0.0".
  if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

// NaN stands for an unknown m/z or error here. Plain == would make an annotation with such a value
// differ from its own copy.
bool sameNumber(double a, double b)
{
  return a == b || (std::isnan(a) && std::isnan(b));
}

bool sameIon(const FragmentIon& a, const FragmentIon& b)
{
  return a.series == b.series && a.length == b.length && a.charge == b.charge && a.loss == b.loss &&
         a.isotope == b.isotope && sameNumber(a.mz, b.mz);
}

// Keeps a list sorted as it grows. An equal index passes, since a peak may have several
// explanations; `previous` counts only if `has_previous` is set, so the first item can have any
// index below `count`.
void checkPeak(Size peak, Size previous, bool has_previous, Size count)
{
  if (peak >= count) {
    throw Exception::InvalidValue(CALYX_HERE, "peak annotation: peak " + std::to_string(peak) +
                                                  " is past the last of " + std::to_string(count) +
                                                  " peaks");
  }
  if (has_previous && peak < previous) {
    throw Exception::InvalidValue(CALYX_HERE, "peak annotation: peak " + std::to_string(peak) +
                                                  " comes after peak " + std::to_string(previous) +
                                                  " (matches go by peak index)");
  }
}

/// One explanation read from mzPAF text.
struct Parsed
{
  FragmentIon ion;
  bool has_error = false;
  double error = 0.0; // in `error_unit`
  MassTolerance::Unit error_unit = MassTolerance::Da;
  // Lets `fromMzPAF` round a more precise error to the same number of digits before comparing the
  // two.
  int decimals = 0; // digits after the error's decimal point
};

/// Reads one explanation of the forms that `Parsed` holds; false for any
/// other form (which the caller keeps as text).
bool parseExplanation(std::string_view text, Parsed& out)
{
  // `i` is the read position; each step below takes its part and moves it on, so the steps must
  // follow the order of the notation. "y12+2i^2/-1.5ppm" gives series y, length 12, isotope 2,
  // charge 2 and an error of -1.5 ppm with one decimal.
  std::size_t i = 0;
  const auto at = [&](char c) { return i < text.size() && text[i] == c; };
  const auto isDigit = [&](std::size_t k) {
    return k < text.size() && text[k] >= '0' && text[k] <= '9';
  };
  // A whole number from i on; false if there is none or it overflows.
  const auto number = [&](auto& value) {
    const auto [stop, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (error != std::errc() || stop == text.data() + i) return false;
    i = static_cast<std::size_t>(stop - text.data());
    return true;
  };

  // Only this analyte prefix is dropped. A text such as "2@y3" then fails at the series letter and
  // is kept as text.
  if (text.starts_with("1@")) i = 2;
  if (i >= text.size()) return false;
  FragmentIon& ion = out.ion;
  const char series = text[i++];
  if (series == 'p') {
    ion.series = IonSeries::Precursor;
    ion.length = 0;
  } else if (std::string_view("abcxyz").find(series) != std::string_view::npos) {
    // Relies on each of these enumerators having its letter as its value; `countBySeriesAndCharge`
    // casts back the same way.
    ion.series = static_cast<IonSeries>(series);
    // The digit test comes first because from_chars would accept a minus sign for a signed type. A
    // length of 0, as in "b0", is refused.
    if (!isDigit(i) || !number(ion.length) || ion.length == 0) return false;
  } else {
    return false;
  }
  // A single loss of a modelled formula, ending where the next part starts.
  const auto ends = [&](std::size_t k) {
    // Without this test, a formula that is merely the start of a longer one would match and leave
    // the rest unread. A second loss does pass here, but then fails as an isotope, so the whole
    // explanation stays text.
    return k == text.size() || std::string_view("+-^/[").find(text[k]) != std::string_view::npos;
  };
  // A capital letter after the '-' tells a loss from a negative isotope such as "-i" or "-2i".
  if (at('-') && i + 1 < text.size() && text[i + 1] >= 'A' && text[i + 1] <= 'Z') {
    ++i;
    bool found = false;
    for (NeutralLoss loss :
         {NeutralLoss::Water, NeutralLoss::Ammonia, NeutralLoss::PhosphoricAcid}) {
      const std::string_view formula = neutralLossFormula(loss);
      if (text.substr(i).starts_with(formula) && ends(i + formula.size())) {
        ion.loss = loss;
        i += formula.size();
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // An isotope: "+i", "+2i", "-i", without a named element.
  if (at('+') || at('-')) {
    const int sign = at('-') ? -1 : 1;
    ++i;
    int count = 1;
    if (isDigit(i) && !number(count)) return false;
    // The 'i' is required, so a '+' or '-' that starts anything else rejects the text. "+0i" is
    // refused as well, because a missing isotope part already says that.
    if (!at('i') || count < 1 || count > 1000) return false;
    ++i;
    ion.isotope = sign * count;
  }
  if (text.substr(i).starts_with("[M+H]")) i += 5; // the protonated form: what a charge says
  if (at('^')) {
    ++i;
    if (at('+')) ++i;
    if (!isDigit(i) || !number(ion.charge) || ion.charge < 1) return false;
  }
  if (at('/')) {
    ++i;
    // The sign belongs to the number, so the start is taken before it is skipped.
    const std::size_t start = i;
    if (at('-') || at('+')) ++i;
    // Digits are needed on both sides of a point: "/.5" and "/5." are refused. This also keeps
    // from_chars from seeing words such as "inf" or "nan".
    if (!isDigit(i)) return false;
    while (isDigit(i)) ++i;
    out.decimals = 0;
    if (at('.')) {
      ++i;
      if (!isDigit(i)) return false;
      while (isDigit(i)) {
        ++i;
        ++out.decimals;
      }
    }
    std::string_view digits = text.substr(start, i - start);
    // from_chars reads a leading '-' but not a '+'.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), out.error);
    if (error != std::errc() || stop != digits.data() + digits.size() || !std::isfinite(out.error))
      return false;
    out.has_error = true;
    out.error_unit = MassTolerance::Da;
    if (text.substr(i).starts_with("ppm")) {
      out.error_unit = MassTolerance::PPM;
      i += 3;
    }
  }
  // Anything left over rejects the whole explanation, so that no part of it is silently lost.
  return i == text.size();
}

/// The explanations of one peak's text: split at the commas outside
/// brackets and braces.
std::vector<std::string_view> explanations(std::string_view text)
{
  // The parts are views into `text` and are valid only as long as its characters are.
  std::vector<std::string_view> parts;
  // Both kinds of bracket share one depth, and a stray closing one is ignored. "y3,r[a,b]" gives
  // "y3" and "r[a,b]".
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The rest after the last comma is added even if empty, so there is at least one part;
  // `fromMzPAF` skips empty ones.
  parts.push_back(text.substr(start));
  return parts;
}

} // namespace

// A cleavage seen from both ends counts once.
Size PeakAnnotation::Coverage::covered() const
{
  Size count = 0;
  for (Size k = 0; k < n_terminal.size() && k < c_terminal.size(); ++k) {
    if (n_terminal[k] || c_terminal[k]) ++count;
  }
  return count;
}

// The longest row of neighbouring cleavages with a fragment from either end; one without any sets
// the run back to 0. Covered, covered, not covered, covered gives 2.
Size PeakAnnotation::Coverage::longestRun() const
{
  Size longest = 0;
  Size run = 0;
  for (Size k = 0; k < n_terminal.size() && k < c_terminal.size(); ++k) {
    run = n_terminal[k] || c_terminal[k] ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

PeakAnnotation::PeakAnnotation(Size peak_count, MassTolerance::Unit unit)
  : peak_count_(peak_count)
  , unit_(unit)
{}

// Finds the first match by binary search and walks to the end of the peak's block. The span is
// empty for a peak without matches. It points into `matches_`, so adding, replacing or releasing
// matches can invalidate it.
std::span<const IonMatch> PeakAnnotation::getMatchesOf(Size peak) const
{
  const auto less = [](const IonMatch& m, Size p) { return m.peak < p; };
  const auto first = std::lower_bound(matches_.begin(), matches_.end(), peak, less);
  auto last = first;
  while (last != matches_.end() && last->peak == peak) ++last;
  return {first, last};
}

Size PeakAnnotation::countExplainedPeaks() const
{
  // Both lists go by peak: merge their distinct peaks.
  Size count = 0;
  // Takes the lower peak of the two heads, then moves both lists past it, so a peak in both counts
  // once. Matches at 0, 0, 2 and texts at 2, 5 give 3.
  auto m = matches_.begin();
  auto t = texts_.begin();
  while (m != matches_.end() || t != texts_.end()) {
    Size peak = 0;
    if (t == texts_.end() || (m != matches_.end() && m->peak <= t->peak)) {
      peak = m->peak;
    } else {
      peak = t->peak;
    }
    ++count;
    while (m != matches_.end() && m->peak == peak) ++m;
    while (t != texts_.end() && t->peak == peak) ++t;
  }
  return count;
}

void PeakAnnotation::addMatch(const IonMatch& match)
{
  checkPeak(match.peak, matches_.empty() ? 0 : matches_.back().peak, !matches_.empty(),
            peak_count_);
  matches_.push_back(match);
}

// Checks the whole list before taking it over, so a throw leaves the present matches as they were.
void PeakAnnotation::setMatches(std::vector<IonMatch> matches)
{
  for (Size i = 0; i < matches.size(); ++i) {
    checkPeak(matches[i].peak, i == 0 ? 0 : matches[i - 1].peak, i > 0, peak_count_);
  }
  matches_ = std::move(matches);
}

// Leaves an empty list behind; the texts, the peak count and the unit stay.
std::vector<IonMatch> PeakAnnotation::releaseMatches()
{
  return std::exchange(matches_, {});
}

void PeakAnnotation::addText(Size peak, String text)
{
  checkPeak(peak, texts_.empty() ? 0 : texts_.back().peak, !texts_.empty(), peak_count_);
  texts_.push_back({peak, std::move(text)});
}

String PeakAnnotation::toMzPAF(const IonMatch& match, MassTolerance::Unit unit)
{
  String text = match.ion.getAnnotation();
  // NaN means that no error is known, so only the ion is written.
  if (std::isnan(match.error)) return text;
  text += '/';
  text += fixed(match.error, errorDecimals(unit));
  // Th errors carry no suffix, which is also how `parseExplanation` tells the units apart: -1.26
  // ppm becomes "/-1.3ppm", 0.00123 Th becomes "/0.0012".
  if (unit == MassTolerance::PPM) text += "ppm";
  return text;
}

// Matches come first and kept texts after them, so a peak that mixed the two may be written in
// another order than it was read.
String PeakAnnotation::toMzPAF(Size peak) const
{
  String text;
  for (const IonMatch& match : getMatchesOf(peak)) {
    if (!text.empty()) text += ',';
    text += toMzPAF(match, unit_);
  }
  const auto less = [](const Text& t, Size p) { return t.peak < p; };
  for (auto t = std::lower_bound(texts_.begin(), texts_.end(), peak, less);
       t != texts_.end() && t->peak == peak; ++t) {
    if (!text.empty()) text += ',';
    text += t->text;
  }
  return text;
}

PeakAnnotation PeakAnnotation::fromMzPAF(std::span<const String> texts,
                                         std::span<const double> peak_mzs, MassTolerance::Unit unit,
                                         std::span<const float> first_errors)
{
  if (texts.size() > peak_mzs.size()) {
    throw Exception::InvalidValue(CALYX_HERE, "peak annotation: " + std::to_string(texts.size()) +
                                                  " texts for " + std::to_string(peak_mzs.size()) +
                                                  " peaks");
  }
  // There may be fewer texts than peaks; the remaining peaks get no explanation. Peaks are visited
  // in rising order, so the direct push_back calls below keep both lists sorted without
  // `checkPeak`.
  PeakAnnotation annotation(peak_mzs.size(), unit);
  for (Size p = 0; p < texts.size(); ++p) {
    if (texts[p].empty()) continue;
    const double observed = peak_mzs[p];
    // `first_errors` has one value per peak, which belongs to its first non-empty explanation.
    // Every path below clears the flag, so a later explanation does not take that value even if
    // the first was kept as text.
    bool first = true;
    for (const std::string_view part : explanations(texts[p])) {
      if (part.empty()) continue; // a stray comma
      Parsed parsed;
      if (!parseExplanation(part, parsed)) {
        annotation.texts_.push_back({p, String(part)});
        first = false;
        continue;
      }
      IonMatch match;
      match.peak = p;
      match.ion = parsed.ion;
      // The text does not state the ion's m/z. It stays unknown unless an error lets it be worked
      // out from the observed peak.
      match.ion.mz = std::numeric_limits<double>::quiet_NaN();
      if (parsed.has_error) {
        double theoretical =
            MassTolerance::theoreticalFrom(parsed.error_unit, observed, parsed.error);
        // An error in the other unit is converted by way of the theoretical m/z.
        match.error = parsed.error_unit == unit
                          ? parsed.error
                          : MassTolerance::errorIn(unit, observed, theoretical);
        // The same error at more digits, where it rounds to what the text says.
        if (first && parsed.error_unit == unit && p < first_errors.size() &&
            std::isfinite(first_errors[p])) {
          // With "1.5" in the text, a precise 1.4837 rounds to 1.5 and replaces it, while 1.44
          // rounds to 1.4 and is ignored. Numbers are compared rather than texts, since the text
          // may have a '+' or leading zeros. The theoretical m/z is computed again so that it
          // agrees with the error kept.
          const double precise = first_errors[p];
          const std::string rounded = fixed(precise, parsed.decimals);
          double value = 0.0;
          std::from_chars(rounded.data(), rounded.data() + rounded.size(), value);
          if (value == parsed.error) {
            match.error = precise;
            theoretical = MassTolerance::theoreticalFrom(unit, observed, precise);
          }
        }
        match.ion.mz = theoretical;
        // An error that puts the ion at no positive, finite m/z (a peak at
        // 0 Th, an error of -1e6 ppm) says nothing the model can hold.
        if (!std::isfinite(theoretical) || !(theoretical > 0) || !std::isfinite(match.error)) {
          annotation.texts_.push_back({p, String(part)});
          first = false;
          continue;
        }
      }
      annotation.matches_.push_back(match);
      first = false;
    }
  }
  return annotation;
}

std::vector<PeakAnnotation::SeriesCount> PeakAnnotation::countBySeriesAndCharge() const
{
  // The map's key order gives the result its order: by series code, then by charge.
  std::map<std::pair<char, int>, Size> counts;
  for (const IonMatch& match : matches_) {
    ++counts[{static_cast<char>(match.ion.series), match.ion.charge}];
  }
  std::vector<SeriesCount> result;
  result.reserve(counts.size());
  for (const auto& [key, count] : counts) {
    result.push_back({static_cast<IonSeries>(key.first), key.second, count});
  }
  return result;
}

// A chain of `length` residues has length - 1 cleavages, numbered from the N-terminal end. For
// length 5, b2 sets n_terminal[1] and y3 sets c_terminal[4 - 3], the same bond seen from the other
// side. Only b and y ions count, whatever their charge, loss or isotope.
PeakAnnotation::Coverage PeakAnnotation::getCoverage(Size length) const
{
  Coverage coverage;
  // Sizes are unsigned, so 0 - 1 would wrap round to a huge count.
  const Size cleavages = length > 0 ? length - 1 : 0;
  coverage.n_terminal.assign(cleavages, false);
  coverage.c_terminal.assign(cleavages, false);
  for (const IonMatch& match : matches_) {
    const Size ordinal = match.ion.length;
    // Skips precursors, whose length is 0, and fragments too long for this chain; both would index
    // outside the vectors.
    if (ordinal < 1 || ordinal > cleavages) continue;
    if (match.ion.series == IonSeries::B) coverage.n_terminal[ordinal - 1] = true;
    if (match.ion.series == IonSeries::Y) coverage.c_terminal[cleavages - ordinal] = true;
  }
  return coverage;
}

// `order[i]` is the old index of the peak that moves to place i, and `position` is the inverse. An
// order of {2, 0, 1} gives position {1, 2, 0}: old peak 2 becomes peak 0.
void PeakAnnotation::reorderPeaks(std::span<const Size> order)
{
  if (order.size() != peak_count_) {
    throw Exception::InvalidValue(CALYX_HERE, "peak annotation: an order of " +
                                                  std::to_string(order.size()) + " peaks for " +
                                                  std::to_string(peak_count_));
  }
  constexpr Size none = std::numeric_limits<Size>::max();
  std::vector<Size> position(peak_count_, none);
  for (Size i = 0; i < order.size(); ++i) {
    // The range test must come first, as it guards the lookup. With the size already checked, no
    // index out of range and none repeated means a permutation. The whole order is checked before
    // any match or text changes.
    if (order[i] >= peak_count_ || position[order[i]] != none) {
      throw Exception::InvalidValue(
          CALYX_HERE, "peak annotation: the new order of the peaks is not a "
                      "permutation (peak " +
                          std::to_string(order[i]) + " at " + std::to_string(i) + ")");
    }
    position[order[i]] = i;
  }
  for (IonMatch& match : matches_) match.peak = position[match.peak];
  for (Text& text : texts_) text.peak = position[text.peak];
  // A stable sort keeps the explanations of one peak in their order, which `toMzPAF` and the
  // comparison depend on.
  std::stable_sort(matches_.begin(), matches_.end(),
                   [](const IonMatch& a, const IonMatch& b) { return a.peak < b.peak; });
  std::stable_sort(texts_.begin(), texts_.end(),
                   [](const Text& a, const Text& b) { return a.peak < b.peak; });
}

// Exact, without a tolerance, and the order of the explanations within a peak matters too.
bool PeakAnnotation::operator==(const PeakAnnotation& other) const
{
  return peak_count_ == other.peak_count_ && unit_ == other.unit_ && texts_ == other.texts_ &&
         std::equal(matches_.begin(), matches_.end(), other.matches_.begin(), other.matches_.end(),
                    [](const IonMatch& a, const IonMatch& b) {
                      return a.peak == b.peak && sameIon(a.ion, b.ion) &&
                             sameNumber(a.error, b.error);
                    });
}

} // namespace Calyx
