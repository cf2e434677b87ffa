// What the readers of peptide-spectrum matches share: quoting in messages,
// the peptidoform builder with its Unimod matching, spectrum references, the
// neutral mass to m/z conversion and the root element of an XML results file
// (which chooses the reader).
#pragma once
#include <calyx/AASequence.h>
#include <calyx/Constants.h>
#include <calyx/Exception.h>
#include <calyx/ModificationDB.h>
#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/String.h>

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace Calyx {

class PsmReader;

namespace Internal {

/// Where a reader's faults are raised: `fail` throws an
/// `Exception::ParseError` whose message starts with `line N: ` and names
/// the file.
class PsmErrors
{
public:
  [[noreturn]] virtual void fail(const String& what) const = 0;

protected:
  PsmErrors() = default;
  PsmErrors(const PsmErrors&) = default;
  PsmErrors& operator=(const PsmErrors&) = default;
  ~PsmErrors() = default;
};

/// At most the first 60 bytes of `text`, printable, in quotes.
inline String quote(std::string_view text)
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

/// A peptidoform being assembled: residues, then modifications by position
/// (0 the N-terminus, 1..n the residues, n+1 the C-terminus).
class PeptideBuilder
{
public:
  explicit PeptideBuilder(const PsmErrors& errors)
    : errors_(errors)
  {}

  void start(std::string_view residues)
  {
    residues_.assign(residues);
    modifications_.assign(residues_.size() + 2, std::nullopt);
  }
  std::size_t length() const { return residues_.size(); }
  void addResidue(char code) { residues_ += code; }
  bool has(std::size_t position) const { return modifications_[position].has_value(); }

  /// Puts `modification` at `position`; a second one there adds its delta to
  /// the first, as a bare mass delta (a peptidoform carries one per site).
  void add(std::size_t position, const ModificationRef& modification)
  {
    std::optional<ModificationRef>& slot = modifications_[position];
    if (slot) {
      slot = ModificationRef(slot->getMonoDelta() + modification.getMonoDelta());
    } else {
      slot = modification;
    }
  }

  /// A modification written as text: a signed mass delta, a Unimod title or
  /// accession; masses matched to Unimod at the position's site.
  void addText(std::size_t position, std::string_view text, std::string_view context)
  {
    double delta = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const auto [stop, error] = std::from_chars(first, last, delta);
    if (first != last && error == std::errc() && stop == last) {
      addMass(position, delta, modificationMassTolerance(text), text, context);
      return;
    }
    if (first != last && error == std::errc::result_out_of_range && stop == last) {
      errors_.fail("modification mass is not finite: " + quote(text) + " in " + quote(context));
    }
    const Modification* record = ModificationDB::getInstance()->findModification(String(text));
    if (record == nullptr) {
      errors_.fail("unknown modification " + quote(text) + " in " + quote(context));
    }
    add(position, ModificationRef(*record, ModificationRef::ByTitle));
  }

  void addMass(std::size_t position, double delta, double tolerance, std::string_view text,
               std::string_view context)
  {
    if (!std::isfinite(delta)) {
      errors_.fail("modification mass is not finite: " + quote(text) + " in " + quote(context));
    }
    const ModificationRef found = match(delta, site(position), tolerance);
    if (position == 1 && found.getRecord() == nullptr) {
      // Older engines write an N-terminal modification on the first residue.
      ModificationRef terminal = match(delta, "N-term", tolerance);
      if (terminal.getRecord() != nullptr && !has(0)) {
        add(0, terminal);
        return;
      }
    }
    add(position, found);
  }

  /// `matchModification`, remembering recent answers: a file repeats the same
  /// few modifications on every line. The memory is bounded (open searches
  /// write a different delta on every line).
  ModificationRef match(double delta, std::string_view at, double tolerance)
  {
    constexpr std::size_t kRemembered = 4096;
    auto key = std::make_tuple(delta, std::string(at), tolerance);
    const auto known = matches_.find(key);
    if (known != matches_.end()) return known->second;
    if (matches_.size() >= kRemembered) matches_.clear();
    const ModificationRef found = matchModification(delta, at, tolerance);
    matches_.emplace(std::move(key), found);
    return found;
  }

  /// The site name of a position for Unimod specificities.
  String site(std::size_t position) const
  {
    if (position == 0) return "N-term";
    if (position == residues_.size() + 1) return "C-term";
    return String(1, residues_[position - 1]);
  }
  char residue(std::size_t position) const { return residues_[position - 1]; }

  AASequence build(std::string_view context) const
  {
    AASequence peptide;
    try {
      peptide = AASequence(String(residues_));
    } catch (const Exception::BaseException& e) {
      errors_.fail("peptide " + quote(context) + ": " + e.getMessage());
    }
    if (modifications_[0]) peptide.setNTerminalModification(*modifications_[0]);
    for (std::size_t i = 0; i < residues_.size(); ++i) {
      if (modifications_[i + 1]) peptide.setModification(i, *modifications_[i + 1]);
    }
    if (modifications_[residues_.size() + 1]) {
      peptide.setCTerminalModification(*modifications_[residues_.size() + 1]);
    }
    return peptide;
  }

  /// Reads a sequence with bracketed modifications after residues, an
  /// N-terminal `[mod]-` and a C-terminal `-[mod]`: `PEM[+15.9949]K`,
  /// `[Acetyl]-PEPTIDE`. Residues in upper case.
  void readBracketed(std::string_view text)
  {
    start("");
    std::size_t i = 0;
    std::string_view nterm;
    auto bracket = [&](std::size_t open) {
      const std::size_t close = text.find(']', open);
      if (close == std::string_view::npos) {
        errors_.fail("unclosed '[' in peptide " + quote(text));
      }
      return close;
    };
    if (!text.empty() && text[0] == '[') {
      const std::size_t close = bracket(0);
      if (close + 1 >= text.size() || text[close + 1] != '-') {
        errors_.fail("a modification before the first residue must be followed by '-' in " +
                     quote(text));
      }
      nterm = text.substr(1, close - 1);
      i = close + 2;
    }
    std::vector<std::pair<std::size_t, std::string_view>> mods;
    while (i < text.size()) {
      const char c = text[i];
      if (c >= 'A' && c <= 'Z') {
        addResidue(c);
        ++i;
      } else if (c == '[' && !residues_.empty()) {
        const std::size_t close = bracket(i);
        mods.emplace_back(residues_.size(), text.substr(i + 1, close - i - 1));
        i = close + 1;
      } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '[' && !residues_.empty()) {
        const std::size_t close = bracket(i + 1);
        if (close + 1 != text.size()) {
          errors_.fail("text after the C-terminal modification in " + quote(text));
        }
        mods.emplace_back(std::string_view::npos, text.substr(i + 2, close - i - 2));
        i = close + 1;
      } else {
        errors_.fail("unexpected character '" + String::printable(c) + "' at position " +
                     String(static_cast<unsigned long>(i + 1)) + " of peptide " + quote(text));
      }
    }
    if (residues_.empty()) errors_.fail("peptide without residues: " + quote(text));
    modifications_.assign(residues_.size() + 2, std::nullopt);
    if (!nterm.empty()) addText(0, nterm, text);
    for (const auto& [position, mod] : mods) {
      addText(position == std::string_view::npos ? residues_.size() + 1 : position, mod, text);
    }
  }

private:
  const PsmErrors& errors_;
  std::string residues_;
  std::vector<std::optional<ModificationRef>> modifications_;
  std::map<std::tuple<double, std::string, double>, ModificationRef> matches_;
};

/// `scan=N` and `index=N` in a native ID or spectrum reference.
inline void readReferenceNumbers(std::string_view ref, PeptideSpectrumMatch& psm)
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

inline double massToMz(double mass, int charge)
{
  if (std::isnan(mass) || charge == 0) return PeptideSpectrumMatch::NOT_GIVEN;
  return (mass + charge * Constants::PROTON_MASS_U) / std::abs(charge);
}

/// The root element of an XML file: its local name, its namespace prefix
/// and the line it starts on.
struct XmlRoot
{
  String name;   // "MzIdentML"; empty when the file does not start as XML
  String prefix; // "x" of <x:MzIdentML>, empty without one
  unsigned long line = 0;
};

/// The root element of an XML file, read from the file's first bytes past a
/// byte-order mark, the XML declaration, comments, processing instructions
/// and a document type declaration. The file is plain or gzip-compressed.
XmlRoot xmlRoot(const String& filename);

/// The pepXML reader when the file's root element is
/// `msms_pipeline_analysis`, else nullptr (`PsmPepXml.cpp`).
std::unique_ptr<PsmReader> openPepXml(const String& filename);

} // namespace Internal
} // namespace Calyx
