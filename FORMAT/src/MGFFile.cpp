/*
 * Reads and writes MGF text, one spectrum at a time or a whole experiment at once. `Reader::next`
 * pulls lines through a `LineReader` over a `CompressedInput`, hands them to `keyLine`, `peakLine`
 * or `addPeak`, and returns at END IONS; the per-spectrum flags in its `Impl` are reset on entry.
 * KEY=value lines outside spectra collect in `globals`, which is complete only after `next` has
 * returned false. `Writer` formats each record into a text buffer, rolls it back if the record is
 * refused, and passes full buffers to an atomic file that `close` commits. `load` and `store` are
 * loops over these two classes.
 */
#include <calyx/Exception.h>
#include <calyx/File.h>
#include <calyx/MGFFile.h>

#include "CompressedInput.h"
#include "TextLines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace Calyx {

namespace {

// Meta value on the precursor that holds the whole list when CHARGE names more than one;
// `appendSpectrum` looks it up by this name.
constexpr const char* kPossibleCharges = "possible charges";
// Name of the integer array that runs parallel to the peaks; the reader creates it and the writer
// searches for it.
constexpr const char* kChargeArray = "charge";

// Looks at the first byte only, so the caller trims the line first. `next` applies it inside
// spectra as well as outside.
bool isComment(std::string_view line)
{
  return !line.empty() && (line[0] == '#' || line[0] == ';' || line[0] == '!' || line[0] == '/');
}

// Folds ASCII letters only, whatever the locale. The sizes are compared first because `std::equal`
// takes no end for `b` and would read past it.
bool equalsNoCase(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
           return upper(x) == upper(y);
         });
}

/// Splits `text` at runs of the given separators into `pieces`; returns
/// false (with `pieces` holding the first `max` pieces) when there are more.
bool splitRuns(std::string_view text, std::string_view separators, std::string_view* pieces,
               std::size_t max, std::size_t& count)
{
  count = 0;
  std::size_t at = 0;
  for (;;) {
    at = text.find_first_not_of(separators, at);
    if (at == std::string_view::npos) return true;
    // The last piece has no separator after it; `min` turns the `npos` of that search into the end
    // of the text.
    const std::size_t stop = std::min(text.find_first_of(separators, at), text.size());
    // Checked once another piece has been found and before it is stored: `pieces` is not overrun,
    // and separators after the last allowed piece do no harm.
    if (count == max) return false;
    pieces[count++] = text.substr(at, stop - at);
    at = stop;
  }
}

/// One charge: "2+", "3-", "2", "+2" or "-2".
bool parseCharge(std::string_view text, int& charge)
{
  if (text.empty()) return false;
  const char last = text.back();
  if (last == '+' || last == '-') {
    text.remove_suffix(1);
    // A digit must come first once a trailing sign is removed, so that two signs are refused:
    // "-2-" would otherwise be negated twice and give 2.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  }
  // The search for blanks refuses "2 +", which leaves "2 " here, however `tryToInt` treats blanks
  // around a number.
  if (!String::tryToInt(text, charge) || text.find_first_of(" \t") != std::string_view::npos) {
    return false;
  }
  // "3-" is read as 3 and negated to -3. In "-2" the last character is the digit, and `tryToInt`
  // has already applied the sign.
  if (last == '-') charge = -charge;
  return true;
}

/// One charge or a list of them: "2+ and 3+", "2+,3+", "2+ 3+".
bool parseCharges(std::string_view text, std::vector<int>& charges)
{
  charges.clear();
  std::size_t at = 0;
  constexpr std::string_view separators = " \t,";
  for (;;) {
    at = text.find_first_not_of(separators, at);
    if (at == std::string_view::npos) break;
    const std::size_t stop = std::min(text.find_first_of(separators, at), text.size());
    const std::string_view token = text.substr(at, stop - at);
    at = stop;
    // "2+ and 3+" gives the tokens "2+", "and" and "3+", hence {2, 3}. The word is skipped
    // wherever it stands.
    if (equalsNoCase(token, "and")) continue;
    int charge = 0;
    if (!parseCharge(token, charge)) return false;
    charges.push_back(charge);
  }
  // An empty value, or one of separators and "and" alone, is a failure. `setCharges` relies on
  // this when it takes the first element.
  return !charges.empty();
}

/// What a number read for a physical value turned out to be.
enum class Reading { Number, NotANumber, NotPhysical };

/// Reads a retention time, an m/z or an intensity: a finite number, not
/// negative. NaN, infinity, a number beyond the range of a double and a
/// negative number are NotPhysical; text that is no number at all is
/// NotANumber.
Reading readPhysical(std::string_view text, double& value)
{
  if (String::tryToDouble(text, value)) {
    return std::isfinite(value) && value >= 0.0 ? Reading::Number : Reading::NotPhysical;
  }
  // Separates a number too large for a double from text that is no number. `from_chars` accepts
  // neither leading blanks nor a '+', so both go first. "1e999" is out of range with `stop` at the
  // end and is NotPhysical; "1e999x" stops before the end and is NotANumber.
  text = String::trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* last = text.data() + text.size();
  double ignored = 0.0;
  const auto [stop, error] = std::from_chars(text.data(), last, ignored);
  return error == std::errc::result_out_of_range && stop == last ? Reading::NotPhysical
                                                                 : Reading::NotANumber;
}

/// At most the first 40 bytes of `text`, made printable, in quotes, and how
/// many bytes follow: a binary file's "line" can run to kilobytes.
String quotedStart(std::string_view text)
{
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) return "\"" + String::printableText(text) + "\"";
  // Bytes of the form 10xxxxxx continue a character. If a two-byte character occupies bytes 39 and
  // 40, byte 40 is such a byte and the cut moves back to 39.
  std::size_t cut = kShown;
  // Not inside a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  return "\"" + String::printableText(text.substr(0, cut)) + "\" and " +
         String(static_cast<unsigned long>(text.size() - cut)) + " more bytes";
}

// The inverse of `parseCharge`: 2 becomes "2+", -3 becomes "3-", and 0 stays "0" without a sign.
// The wide parameter lets the smallest `int` be negated without overflow.
String chargeText(long long charge)
{
  if (charge == 0) return String("0");
  return String(charge < 0 ? -charge : charge) + (charge < 0 ? '-' : '+');
}

// PEPMASS and CHARGE may come in either order, so whichever is first creates the precursor and the
// other finds it.
Precursor& precursorOf(MSSpectrum<Peak1D>& spectrum)
{
  if (spectrum.getPrecursors().empty()) spectrum.getPrecursors().emplace_back();
  return spectrum.getPrecursors().front();
}

// Needs at least one charge. For {2, 3} the precursor gets charge 2 and the list {2, 3}. A single
// charge removes the list, so that one from an earlier CHARGE line of the same spectrum does not
// survive.
void setCharges(MSSpectrum<Peak1D>& spectrum, const std::vector<int>& charges)
{
  Precursor& precursor = precursorOf(spectrum);
  precursor.setCharge(charges.front());
  if (charges.size() > 1) {
    precursor.setMetaValue(kPossibleCharges,
                           DataValue(DataValue::IntList(charges.begin(), charges.end())));
  } else {
    precursor.removeMetaValue(kPossibleCharges);
  }
}

} // namespace

// State that lasts from one call of `next` to the next. `lines` is declared after `in`, the input
// it reads from, and so is destroyed before it.
struct MGFFile::Reader::Impl
{
  explicit Impl(const String& name)
    : filename(name)
  {}

  // The line is a parameter because a missing END IONS is reported at the line of its BEGIN IONS,
  // not at the last line read.
  [[noreturn]] void fail(unsigned long line, const String& what) const
  {
    throw Exception::ParseError(CALYX_HERE, "line " + String(line) + ": " + what, filename);
  }
  [[noreturn]] void failQuoting(const String& what, std::string_view text) const
  {
    fail(line_number, what + ": " + quotedStart(text));
  }
  /// A key or value of the line as text: UTF-8, or Latin-1 converted to it
  /// (MGF declares no encoding); control characters are refused, since no
  /// text format downstream (mzML is XML) can hold them.
  String text(std::string_view raw, std::string_view line) const
  {
    String decoded = String::fromUtf8OrLatin1(raw);
    if (String::findNonXmlCharacter(decoded) != std::string_view::npos) {
      failQuoting("control character in a KEY=value line", line);
    }
    return decoded;
  }

  void keyLine(std::string_view line, std::size_t equals, MSSpectrum<Peak1D>& spectrum);
  void peakLine(std::string_view line, MSSpectrum<Peak1D>& spectrum);
  void addPeak(MSSpectrum<Peak1D>& spectrum, double mz, double intensity, bool has_charge,
               int charge);

  String filename;
  Internal::CompressedInput in; // plain or gzip-compressed, told apart by content
  // Created by the `Reader` constructor once `in` is open, and used without a null check
  // afterwards.
  std::unique_ptr<Internal::LineReader> lines;
  unsigned long line_number = 0; // of the last line read
  MetaInfoInterface globals;
  // Default for spectra that name no charge of their own. A later CHARGE line outside a spectrum
  // replaces the list for the spectra that end after it.
  std::vector<int> global_charges;
  std::vector<int> charges; // scratch
  // Size of the spectrum before, used as the guess of how much room the next one needs.
  std::size_t last_peak_count = 0;
  // Per spectrum:
  bool has_charge = false;
  // Kept apart from the precursor until END IONS, so that a CHARGE line after PEPMASS cannot
  // override the charge given there.
  bool has_pepmass_charge = false;
  int pepmass_charge = 0;
  // Points into the integer arrays of the spectrum being read. It stays null until a peak has a
  // charge, and `next` resets it because clearing the spectrum drops the array.
  MSSpectrum<Peak1D>::IntegerDataArray* peak_charges = nullptr;
};

void MGFFile::Reader::Impl::addPeak(MSSpectrum<Peak1D>& spectrum, double mz, double intensity,
                                    bool has_charge_column, int charge)
{
  // The array is created at the first peak that has a charge. If that is the third peak, the two
  // before it get 0, which keeps array and peaks the same length.
  if (has_charge_column && peak_charges == nullptr) {
    auto& arrays = spectrum.getIntegerDataArrays();
    arrays.emplace_back();
    peak_charges = &arrays.back();
    peak_charges->setName(kChargeArray);
    peak_charges->assign(spectrum.size(), 0);
  }
  // Tested before narrowing, while the message can still quote the value as it stood in the file.
  if (Internal::beyondFloat(intensity)) {
    fail(line_number, "intensity " + String(intensity) +
                          " is beyond the range of a 32-bit float, which holds it (at most " +
                          String(std::numeric_limits<float>::max()) + ")");
  }
  spectrum.push_back(Peak1D(mz, Internal::narrowToFloat(intensity)));
  // Once the array exists, peaks without a charge column add a 0, so index i means the same peak
  // in both.
  if (peak_charges != nullptr) peak_charges->push_back(charge);
}

// Handles one KEY=value line inside a spectrum; `equals` is the position of the first '=', so a
// value may itself contain '='. Keys are compared without regard to case. A repeated key replaces
// what the earlier line set.
void MGFFile::Reader::Impl::keyLine(std::string_view line, std::size_t equals,
                                    MSSpectrum<Peak1D>& spectrum)
{
  const std::string_view key = String::trimmed(line.substr(0, equals));
  const std::string_view value = String::trimmed(line.substr(equals + 1));
  if (key.empty()) failQuoting("KEY=value line without a key", line);
  if (equalsNoCase(key, "TITLE")) {
    spectrum.setName(text(value, line));
  } else if (equalsNoCase(key, "PEPMASS")) {
    // m/z, optionally intensity, optionally a charge that wins over CHARGE.
    std::string_view numbers[3];
    std::size_t count = 0;
    double mz = 0.0;
    double intensity = 0.0;
    int charge = 0;
    // More than three fields or none at all make `split` false, which falls through to the message
    // about the form of PEPMASS.
    const bool split = splitRuns(value, " \t", numbers, 3, count) && count > 0;
    const Reading read_mz = split ? readPhysical(numbers[0], mz) : Reading::NotANumber;
    // A missing intensity counts as read and leaves 0. The outcome of each number is kept so that
    // malformed text and impossible values get different messages.
    const Reading read_intensity =
        split && count >= 2 ? readPhysical(numbers[1], intensity) : Reading::Number;
    if (read_mz == Reading::NotANumber || read_intensity == Reading::NotANumber ||
        (count == 3 && !parseCharge(numbers[2], charge))) {
      failQuoting("PEPMASS is not an m/z with an optional intensity and charge", line);
    }
    if (read_mz != Reading::Number || read_intensity != Reading::Number) {
      failQuoting("PEPMASS m/z and intensity must be finite and not negative", line);
    }
    Precursor& precursor = precursorOf(spectrum);
    precursor.setMZ(mz);
    precursor.setIntensity(intensity);
    // Assigned rather than only set, so a second PEPMASS line without a charge withdraws the
    // charge of the first.
    has_pepmass_charge = count == 3;
    pepmass_charge = charge;
  } else if (equalsNoCase(key, "CHARGE")) {
    if (!parseCharges(value, charges)) {
      failQuoting("CHARGE is not a charge such as 2+ or a list such as 2+ and 3+", line);
    }
    setCharges(spectrum, charges);
    has_charge = true;
  } else if (equalsNoCase(key, "RTINSECONDS")) {
    double rt = 0.0;
    Reading read = readPhysical(value, rt);
    if (read == Reading::NotANumber) {
      // A range "start-end": the start, and the text kept.
      const std::size_t dash = value.empty() ? std::string_view::npos : value.find('-', 1);
      double end = 0.0;
      const Reading read_end = dash == std::string_view::npos
                                   ? Reading::NotANumber
                                   : readPhysical(value.substr(dash + 1), end);
      // For "10-20" the start sets `rt` to 10 and the end is read only to be checked.
      read = dash == std::string_view::npos ? Reading::NotANumber
                                            : readPhysical(value.substr(0, dash), rt);
      if (read == Reading::NotANumber || read_end == Reading::NotANumber) {
        failQuoting("RTINSECONDS is not a time in seconds or a range of two", line);
      }
      // An end such as "inf" makes the whole range unacceptable even where the start is a good
      // number.
      if (read_end != Reading::Number) read = read_end;
      // The single retention time cannot hold a range, so its text is kept under the key, from
      // which `appendSpectrum` can write it back.
      spectrum.setMetaValue(text(key, line), DataValue(text(value, line)));
    } else {
      // A plain number drops the range that an earlier line with the same key stored, which would
      // otherwise contradict it.
      spectrum.removeMetaValue(String(key));
    }
    if (read != Reading::Number) {
      failQuoting("RTINSECONDS must be finite and not negative", line);
    }
    spectrum.setRetentionTime(rt);
  } else if (equalsNoCase(key, "MSLEVEL")) {
    int level = 0;
    // Levels below 1 are refused here, so the cast to an unsigned type cannot wrap.
    if (!String::tryToInt(value, level) || level < 1) {
      failQuoting("MSLEVEL is not a positive integer", line);
    }
    spectrum.setMsLevel(static_cast<UInt>(level));
  } else {
    // Other keys are kept as text under the name in the file. The writer puts them back if the
    // name passes `isMgfKey`.
    spectrum.setMetaValue(text(key, line), DataValue(text(value, line)));
  }
}

void MGFFile::Reader::Impl::peakLine(std::string_view line, MSSpectrum<Peak1D>& spectrum)
{
  std::string_view fields[3];
  std::size_t count = 0;
  double mz = 0.0;
  double intensity = 0.0;
  int charge = 0;
  // The general path for peaks, taken when `readPlainPeakLine` has not accepted the line; it also
  // reads a third column as the charge.
  if (!splitRuns(line, " \t", fields, 3, count) || count < 2 ||
      !String::tryToDouble(fields[0], mz) || !String::tryToDouble(fields[1], intensity) ||
      (count == 3 && !parseCharge(fields[2], charge))) {
    failQuoting("not a peak line of m/z, intensity and an optional charge", line);
  }
  addPeak(spectrum, mz, intensity, count == 3, charge);
}

MGFFile::Reader::Reader(const String& filename)
  : impl_(std::make_unique<Impl>(filename))
{
  struct stat info
  {};
  // `fopen` can open a directory for reading on some platforms, so folders are told apart
  // beforehand.
  const bool is_folder = ::stat(filename.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (is_folder || !impl_->in.open(filename)) throw Exception::FileNotFound(CALYX_HERE, filename);
  std::size_t size = 0; // the text's, where the file's is
  // The size of a compressed file says little about the length of its text, so it is left at 0, as
  // for anything but a regular file.
  if (!impl_->in.compressed() && ::stat(filename.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    size = static_cast<std::size_t>(info.st_size);
  }
  impl_->lines = std::make_unique<Internal::LineReader>(impl_->in, impl_->filename, size);
}

MGFFile::Reader::~Reader() = default;

const MetaInfoInterface& MGFFile::Reader::getGlobalValues() const
{
  return impl_->globals;
}

std::size_t MGFFile::Reader::bytesRead() const
{
  return impl_->lines->consumed();
}

// Reads up to the next END IONS and returns true, or returns false at the end of the file with
// `spectrum` empty. The spectrum is cleared on entry, so the caller may pass one it has moved
// from.
bool MGFFile::Reader::next(MSSpectrum<Peak1D>& spectrum)
{
  Impl& d = *impl_;
  Internal::LineReader& lines = *d.lines;
  spectrum.clear(true);
  d.has_charge = false;
  d.has_pepmass_charge = false;
  d.peak_charges = nullptr;
  bool in_spectrum = false;
  unsigned long begin_line = 0;
  std::string_view line;
  for (;;) {
    if (in_spectrum && lines.fill()) {
      // The common peak line, read in one pass.
      const char* at = lines.cursor();
      double mz = 0.0;
      double intensity = 0.0;
      // `at` is a copy of the cursor, which moves only on success. A line refused here is read
      // again in full by `nextLine` below.
      if (Internal::readPlainPeakLine(at, lines.linesEnd(), mz, intensity)) {
        // Counted before `addPeak`, whose error message names `line_number`.
        ++d.line_number;
        d.addPeak(spectrum, mz, intensity, false, 0);
        lines.advance(at);
        continue;
      }
    }
    if (!lines.nextLine(line)) break;
    ++d.line_number;
    line = String::trimmed(line);
    // A byte-order mark, as some Windows programs write, before the first line.
    if (d.line_number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") {
      line = String::trimmed(line.substr(3));
    }
    if (line.empty() || isComment(line)) continue;
    // Old Macintosh line ends would make the whole file one line.
    if (line.find('\r') != std::string_view::npos) {
      d.failQuoting("carriage return inside a line (lines must end in a line feed)", line);
    }
    const std::size_t equals = line.find('=');
    if (in_spectrum) {
      // The '=' is looked for before anything else, so a line with one is a key line even where it
      // begins like a peak.
      if (equals != std::string_view::npos) {
        d.keyLine(line, equals, spectrum);
      } else if (equalsNoCase(line, "END IONS")) {
        // Settled at END IONS because the keys come in any order: the PEPMASS charge wins, then
        // the CHARGE of the spectrum, then the global list. In the first case a CHARGE list stays
        // on the precursor as the possible charges.
        if (d.has_pepmass_charge) {
          precursorOf(spectrum).setCharge(d.pepmass_charge);
        } else if (!d.has_charge && !d.global_charges.empty()) {
          setCharges(spectrum, d.global_charges);
        }
        d.last_peak_count = spectrum.size();
        return true;
      } else if (equalsNoCase(line, "BEGIN IONS")) {
        d.fail(d.line_number, "BEGIN IONS inside the spectrum begun on line " + String(begin_line) +
                                  " (END IONS missing)");
      } else {
        d.peakLine(line, spectrum);
      }
    } else if (equalsNoCase(line, "BEGIN IONS")) {
      in_spectrum = true;
      begin_line = d.line_number;
      // The level when no MSLEVEL line follows; `appendSpectrum` leaves the line out for level 2
      // to match.
      spectrum.setMsLevel(2);
      spectrum.reserve(d.last_peak_count);
    } else if (equals != std::string_view::npos) {
      const std::string_view key = String::trimmed(line.substr(0, equals));
      const std::string_view value = String::trimmed(line.substr(equals + 1));
      if (key.empty()) d.failQuoting("KEY=value line without a key", line);
      if (equalsNoCase(key, "CHARGE")) {
        if (!parseCharges(value, d.global_charges)) {
          d.failQuoting("CHARGE is not a charge such as 2+ or a list such as 2+ and 3+", line);
        }
      }
      // CHARGE is stored as text too, besides the parsed list, so `writeGlobals` can write it
      // again.
      d.globals.setMetaValue(d.text(key, line), DataValue(d.text(value, line)));
    } else if (equalsNoCase(line, "END IONS")) {
      d.fail(d.line_number, "END IONS outside a spectrum");
    } else {
      d.failQuoting("neither a KEY=value line nor BEGIN IONS outside a spectrum", line);
    }
  }
  if (in_spectrum) {
    d.fail(begin_line, "BEGIN IONS without END IONS before the end of the file");
  }
  return false;
}

MGFFile::MGFFile() = default;
MGFFile::~MGFFile() = default;

// The reader is created before the experiment is cleared, so a file that cannot be opened leaves
// the experiment as it was. A parse error further on leaves the spectra read until then.
void MGFFile::load(const String& filename, Experiment& experiment) const
{
  Reader reader(filename);
  experiment.clear(true);
  MSSpectrum<Peak1D> spectrum;
  if (reader.next(spectrum)) {
    // Room for as many spectra as the file holds if the others are like the
    // first, so that the list does not grow by moving every spectrum again
    // into fresh memory (each spectrum takes at least 20 bytes of text).
    struct stat info
    {};
    if (::stat(filename.c_str(), &info) == 0 && S_ISREG(info.st_mode) && reader.bytesRead() > 0) {
      const auto size = static_cast<std::size_t>(info.st_size);
      // An eighth is added for spectra shorter than the first. For 2000 bytes of which the first
      // spectrum took 20, this gives 100 + 12 + 1 = 113, which the cap below lowers to 101.
      const std::size_t estimate = size / reader.bytesRead() + size / reader.bytesRead() / 8 + 1;
      experiment.getSpectra().reserve(std::min(estimate, size / 20 + 1));
    }
    experiment.addSpectrum(std::move(spectrum));
    while (reader.next(spectrum)) experiment.addSpectrum(std::move(spectrum));
  }
  // Assigns only the meta value part of the experiment. It comes last because global lines may
  // also stand between or after spectra.
  static_cast<MetaInfoInterface&>(experiment) = reader.getGlobalValues();
}

namespace {

/// `text` checked to fit on one line of the file.
const String& oneLine(const String& text, const char* what)
{
  if (text.find_first_of("\r\n") != String::npos) {
    throw Exception::InvalidValue(CALYX_HERE, String("MGF cannot hold a line break in ") + what +
                                                  ": \"" + String::printableText(text) + "\"");
  }
  return text;
}

/// Whether `name` has the form of the MGF keys search engines read (TITLE,
/// SCANS, RAWFILE, ...): letters, digits and '_', beginning with a letter.
bool isMgfKey(std::string_view name)
{
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return !name.empty() && letter(name.front()) &&
         std::all_of(name.begin(), name.end(),
                     [&letter](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

/// Appends "KEY=value" lines for the meta values of `record` whose names are
/// MGF keys, leaving out the keys in `skip`; counts the others in `left_out`.
void appendMetaValues(String& out, const MetaInfoInterface& record,
                      std::initializer_list<std::string_view> skip,
                      std::map<String, std::size_t>& left_out)
{
  for (const String& key : record.getKeys()) {
    if (std::any_of(skip.begin(), skip.end(),
                    [&key](std::string_view known) { return equalsNoCase(key, known); })) {
      continue;
    }
    if (!isMgfKey(key)) {
      ++left_out[key];
      continue;
    }
    out += key;
    out += '=';
    out += oneLine(record.getMetaValue(key).toText(), key.c_str());
    out += '\n';
  }
}

} // namespace

namespace {

/// Refuses a value that cannot be physical rather than writing "nan" or
/// leaving it out.
void checkPhysical(double value, const char* what, const MSSpectrum<Peak1D>& spectrum)
{
  if (std::isfinite(value) && value >= 0.0) return;
  throw Exception::InvalidValue(
      CALYX_HERE, String("MGF cannot hold the ") + what + " " + String(value) + " of spectrum " +
                      quotedStart(spectrum.getName()) + " (only finite values, not negative)");
}

// Appends one complete record, from BEGIN IONS to the blank line after END IONS. It may throw in
// the middle, and `Writer::write` then removes the partial text.
void appendSpectrum(String& out, const MSSpectrum<Peak1D>& spectrum,
                    std::map<String, std::size_t>& left_out)
{
  out += "BEGIN IONS\n";
  if (!spectrum.getName().empty()) out += "TITLE=" + oneLine(spectrum.getName(), "TITLE") + '\n';
  if (!spectrum.getPrecursors().empty()) {
    const Precursor& precursor = spectrum.getPrecursors().front();
    const DataValue& list = precursor.getMetaValue(kPossibleCharges);
    const bool has_list = list.valueType() == DataValue::Type::IntList && !list.toIntList().empty();
    // A charge other than the first of the list goes on the PEPMASS line.
    const bool charge_on_pepmass = has_list && list.toIntList().front() != precursor.getCharge();
    checkPhysical(precursor.getMZ(), "precursor m/z", spectrum);
    checkPhysical(precursor.getIntensity(), "precursor intensity", spectrum);
    out += "PEPMASS=" + String(precursor.getMZ());
    // The fields of PEPMASS are known by position, so a charge needs an intensity before it, even
    // 0. With charge 3 and the list {2, 3}, the line ends in " 0 3+" or the like and CHARGE reads
    // "2+ and 3+"; reading that back gives charge 3 and the same list.
    if (precursor.getIntensity() != 0.0 || charge_on_pepmass) {
      out += ' ' + String(precursor.getIntensity());
    }
    if (charge_on_pepmass) out += ' ' + chargeText(precursor.getCharge());
    out += '\n';
    if (has_list) {
      out += "CHARGE=";
      const char* separator = "";
      for (const std::int64_t charge : list.toIntList()) {
        out += separator + chargeText(charge);
        separator = " and ";
      }
      out += '\n';
    } else if (precursor.getCharge() != 0) {
      out += "CHARGE=" + chargeText(precursor.getCharge()) + '\n';
    }
  }
  // -1 is the retention time that is not known: no line.
  if (!spectrum.metaValueExists("RTINSECONDS") && spectrum.getRetentionTime() != -1.0) {
    checkPhysical(spectrum.getRetentionTime(), "retention time", spectrum);
    out += "RTINSECONDS=" + String(spectrum.getRetentionTime()) + '\n';
  }
  if (spectrum.getMsLevel() == 0) {
    throw Exception::InvalidValue(CALYX_HERE, "MGF cannot hold MS level 0");
  }
  if (spectrum.getMsLevel() != 2) out += "MSLEVEL=" + String(spectrum.getMsLevel()) + '\n';
  // The skipped keys are written from fields of the spectrum, and a meta value of the same name
  // would repeat them. RTINSECONDS is not among them, so that a kept range gets through.
  appendMetaValues(out, spectrum, {"TITLE", "PEPMASS", "CHARGE", "MSLEVEL"}, left_out);

  const MSSpectrum<Peak1D>::IntegerDataArray* charges = nullptr;
  for (const auto& array : spectrum.getIntegerDataArrays()) {
    // An array of another length cannot be matched to the peaks and is passed over. If several
    // fit, the last one is used.
    if (array.getName() == kChargeArray && array.size() == spectrum.size()) charges = &array;
  }
  for (std::size_t i = 0; i < spectrum.size(); ++i) {
    out += String(spectrum[i].getMZ());
    out += ' ';
    out += String(spectrum[i].getIntensity());
    if (charges != nullptr) {
      out += ' ';
      out += chargeText((*charges)[i]);
    }
    out += '\n';
  }
  out += "END IONS\n\n";
}

} // namespace

struct MGFFile::Writer::Impl
{
  explicit Impl(const String& filename)
    : file(filename)
  {}

  /// Moves the text to the file once there is enough of it.
  void flush(std::size_t at_least)
  {
    if (out.size() < at_least) return;
    file.write(out);
    out.clear();
  }

  File::AtomicFile file;
  String out;
  std::map<String, std::size_t> left_out;
};

MGFFile::Writer::Writer(const String& filename)
  : impl_(std::make_unique<Impl>(filename))
{}

MGFFile::Writer::~Writer() = default;

// Belongs before the first spectrum, as `store` calls it: a global CHARGE line applies only to
// spectra that end after it.
void MGFFile::Writer::writeGlobals(const MetaInfoInterface& globals)
{
  const std::size_t before = impl_->out.size();
  // A local count, merged only on success, so that a refused record adds nothing to `leftOut`
  // either.
  std::map<String, std::size_t> left_out;
  try {
    appendMetaValues(impl_->out, globals, {}, left_out);
  } catch (...) {
    impl_->out.resize(before); // nothing of a refused record is written
    throw;
  }
  for (const auto& [key, count] : left_out) impl_->left_out[key] += count;
  impl_->flush(std::size_t{1} << 20);
}

void MGFFile::Writer::write(const MSSpectrum<Peak1D>& spectrum)
{
  const std::size_t before = impl_->out.size();
  std::map<String, std::size_t> left_out;
  try {
    appendSpectrum(impl_->out, spectrum, left_out);
  } catch (...) {
    impl_->out.resize(before); // nothing of a refused record is written
    throw;
  }
  for (const auto& [key, count] : left_out) impl_->left_out[key] += count;
  // Small records gather until the buffer holds 1 MiB (1048576 bytes), which saves a file write
  // for each spectrum.
  impl_->flush(std::size_t{1} << 20);
}

// How often each meta value name was left out because it is no MGF key, over the globals and
// spectra written so far.
const std::map<String, std::size_t>& MGFFile::Writer::leftOut() const
{
  return impl_->left_out;
}

void MGFFile::Writer::close()
{
  // A threshold of 0 writes whatever is left in the buffer, which has to reach the file before the
  // commit.
  impl_->flush(0);
  impl_->file.commit();
}

// If a spectrum is refused, the exception leaves before `close`, and the file is not committed.
void MGFFile::store(const String& filename, const Experiment& experiment) const
{
  Writer out(filename);
  out.writeGlobals(experiment);
  for (const MSSpectrum<Peak1D>& spectrum : experiment) out.write(spectrum);
  out.close();
}

} // namespace Calyx
