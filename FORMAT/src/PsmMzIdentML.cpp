// The mzIdentML 1.1 and 1.2 reader of peptide-spectrum matches. The file is
// streamed: a tag scanner (the mzML reader's `nextTag`) walks the text in a
// reused buffer and hands each element of interest, alone, to pugixml. What
// the results refer to (DBSequence, Peptide, PeptideEvidence, SpectraData,
// the search protocols) comes before them and is kept; of the results, one
// SpectrumIdentificationResult at a time.
#include "PsmMzIdentML.h"

#include <calyx/ControlledVocabulary.h>
#include <calyx/Exception.h>
#include <calyx/ModificationDB.h>

#include "CompressedInput.h"
#include "MzMLScanner.h"
#include "PsmCommon.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace Calyx::Internal::Psm {

namespace {

/// The elements the reader parses; every other tag is passed over.
enum class Element {
  DBSequence,
  Peptide,
  PeptideEvidence,
  SpectraData,
  SpectrumIdentificationProtocol,
  SpectrumIdentificationResult,
  // Not an element but the closing tag of the root. The reader takes it as proof that the file is
  // complete.
  RootEnd
};

// Pairs an element with the text that opens its tag. The text stops after the name because
// attributes, a space or '>' may follow.
struct Tag
{
  Element element;
  std::string_view start; // "<Peptide"
};

// The first entry that startsTag accepts is taken. "<Peptide" is also the beginning of
// "<PeptideEvidence", so the table relies on startsTag to check that the name ends there.
constexpr Tag kTags[] = {
    {Element::DBSequence, "<DBSequence"},
    {Element::Peptide, "<Peptide"},
    {Element::PeptideEvidence, "<PeptideEvidence"},
    {Element::SpectraData, "<SpectraData"},
    {Element::SpectrumIdentificationProtocol, "<SpectrumIdentificationProtocol"},
    {Element::SpectrumIdentificationResult, "<SpectrumIdentificationResult"},
    {Element::RootEnd, "</MzIdentML"},
};

/// The longest element the reader takes (a DBSequence holding its sequence
/// is the largest that files write).
constexpr std::size_t kElementLimit = std::size_t{64} << 20U;

/// One element's text, found by the scanner.
struct Found
{
  Element element = Element::RootEnd;
  // Points into a buffer that the next call of ElementScanner::next may move or overwrite, so
  // whatever is parsed from it has to be used or copied before that call.
  char* text = nullptr; // in the scanner's buffer, parsed in place
  std::size_t size = 0;
  unsigned long line = 0; // of its '<'
};

/// Walks the file's tags in a reused buffer, counting lines, and cuts out the
/// elements of interest whole.
class ElementScanner
{
public:
  explicit ElementScanner(const String& filename)
    : filename_(filename)
  {
    // A folder is turned away before it is opened, with the same FileNotFound as a missing file.
    // When stat itself fails, is_folder stays false and open decides.
    struct stat info
    {};
    const bool is_folder = ::stat(filename.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (is_folder || !input_.open(filename)) throw Exception::FileNotFound(CALYX_HERE, filename);
  }

  const String& filename() const { return filename_; }

  [[noreturn]] void fail(unsigned long line, const String& what) const
  {
    throw Exception::ParseError(CALYX_HERE, "line " + String(line) + ": " + what, filename_);
  }

  /// The line the scanner has reached.
  unsigned long line() const { return line_; }

  /// The line of byte `offset` of the element last found.
  unsigned long lineAt(std::size_t offset) const
  {
    return found_line_ +
           static_cast<unsigned long>(std::upper_bound(newlines_.begin(), newlines_.end(), offset) -
                                      newlines_.begin());
  }

  /// The next element of interest; false at the end of the file.
  bool next(Found& found)
  {
    while (true) {
      const std::string_view text(buffer_.data(), end_);
      // Set by nextTag when it finds no complete tag: the place from which the search has to go on
      // once more text is there.
      std::size_t resume = 0;
      const std::size_t at = MzML::nextTag(text, pos_, 40, eof_, resume);
      if (at == std::string_view::npos) {
        // With no more text to come, anything left from `resume` on is markup that was opened and
        // not closed. Otherwise the rest is plain text, and advancing over it leaves line() at the
        // last line for the caller's own message.
        if (eof_) {
          if (resume < end_) {
            advance(resume);
            fail(line_, "the file ends inside a comment or declaration");
          }
          advance(end_);
          return false;
        }
        // advance counts newlines from pos_ forwards, so its target must not lie before pos_; the
        // max ensures that.
        advance(std::max(pos_, resume));
        // What is still pending here is one unfinished piece of markup, such as a very long
        // comment. Without the limit the buffer would keep doubling until the file ended.
        if (end_ - pos_ > kElementLimit) {
          fail(line_, "markup longer than " + String(kElementLimit >> 20U) + " MiB");
        }
        fill();
        continue;
      }
      advance(at);
      const std::string_view rest = text.substr(at);
      const Tag* tag = nullptr;
      for (const Tag& candidate : kTags) {
        if (MzML::startsTag(rest, candidate.start)) {
          tag = &candidate;
          break;
        }
      }
      if (tag == nullptr) {
        // One character past the '<' is enough for the search to move on to the next tag. That
        // character is not a newline, so line_ stays right without advance.
        pos_ = at + 1;
        continue;
      }
      if (tag->element == Element::RootEnd) {
        pos_ = at + 1;
        found = Found{Element::RootEnd, nullptr, 0, line_};
        return true;
      }
      std::size_t size = 0;
      // Zero means that the end is not in the buffer yet, since a complete element has at least
      // its own tag. Each round measures again from the start of the element after more text has
      // been read.
      while ((size = elementSize(tag->start)) == 0) {
        if (eof_) {
          fail(line_, "the file ends inside <" + String(tag->start.substr(1)) + ">");
        }
        if (end_ - pos_ > kElementLimit) {
          fail(line_, "<" + String(tag->start.substr(1)) + "> element longer than " +
                          String(kElementLimit >> 20U) + " MiB");
        }
        // This moves the element to the front of the buffer and may reallocate it, so `text`,
        // `rest` and `at` are stale from here on. The code below works from pos_ and from
        // tag->start, which is a literal.
        fill();
      }
      found = Found{tag->element, buffer_.data() + pos_, size, line_};
      // Kept apart from line_, which moves on to the line where the element ends; lineAt counts
      // from the line where it begins.
      found_line_ = line_;
      // The newline offsets are taken now because pugixml parses in place and rewrites the text,
      // for instance when it normalizes line ends. Counting afterwards could give wrong lines.
      newlines_.clear();
      const char* first = buffer_.data() + pos_;
      for (const char* p = first;
           (p = static_cast<const char*>(
                std::memchr(p, '\n', static_cast<std::size_t>(first + size - p)))) != nullptr;
           ++p) {
        newlines_.push_back(static_cast<std::size_t>(p - first));
      }
      line_ += static_cast<unsigned long>(newlines_.size());
      pos_ += size;
      return true;
    }
  }

private:
  /// The size of the element starting at `pos_` whose start tag begins with
  /// `start`, or 0 when its end is not in the buffer yet.
  std::size_t elementSize(std::string_view start)
  {
    // Measured from pos_, so the result is a size and not a position in the buffer.
    const std::string_view text(buffer_.data() + pos_, end_ - pos_);
    // The end of the start tag: a '>' outside quoted attribute values.
    char quote = 0;
    // XML allows a bare '>' inside an attribute value, as in name="a>b". The loop therefore
    // remembers which quote character is open, and the other kind counts as ordinary text until it
    // closes.
    std::size_t gt = std::string_view::npos;
    for (std::size_t i = start.size(); i < text.size(); ++i) {
      const char c = text[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        gt = i;
        break;
      }
    }
    if (gt == std::string_view::npos) return 0;
    // An element closed in its own start tag, such as <DBSequence id="a" accession="b"/>, has no
    // end tag to look for.
    if (text[gt - 1] == '/') return gt + 1;
    // "<Peptide" gives "</Peptide". The first end tag of that name closes the element, which holds
    // as long as the elements in kTags do not contain their own kind. A <Peptide> usually has
    // "</PeptideSequence>" first, and startsTag must tell the two apart.
    std::string end_tag = "</";
    end_tag.append(start.substr(1));
    std::size_t from = gt + 1;
    while (true) {
      std::size_t resume = 0;
      const std::size_t at = MzML::nextTag(text, from, end_tag.size() + 1, eof_, resume);
      if (at == std::string_view::npos) return 0;
      if (MzML::startsTag(text.substr(at), end_tag)) {
        const std::size_t close = text.find('>', at);
        return close == std::string_view::npos ? 0 : close + 1;
      }
      from = at + 1;
    }
  }

  // Moves pos_ forwards to `to` and adds the newlines passed over to line_. `to` must lie between
  // pos_ and end_.
  void advance(std::size_t to)
  {
    line_ +=
        static_cast<unsigned long>(std::count(buffer_.data() + pos_, buffer_.data() + to, '\n'));
    pos_ = to;
  }

  /// Reads more text, keeping the text from `pos_` on.
  void fill()
  {
    // The consumed text before pos_ is dropped to make room. offset_ grows by the same amount, so
    // offset_ + end_ remains the position in the text where the next read begins.
    if (pos_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
      offset_ += pos_;
      end_ -= pos_;
      pos_ = 0;
    }
    constexpr std::size_t kChunk = std::size_t{1} << 20U;
    // Leaves at least 1 MiB free for the read. The empty buffer starts at 1 MiB; if that is full
    // of one unfinished element, it grows to 2 MiB, then 4 MiB, so a long element is copied few
    // times.
    if (buffer_.size() - end_ < kChunk) buffer_.resize(std::max(buffer_.size() * 2, end_ + kChunk));
    const std::size_t got =
        input_.read(buffer_.data() + end_, buffer_.size() - end_, filename_, offset_ + end_);
    // A read of nothing marks the end of the file. A short read does not, and the callers simply
    // ask again if they still lack text.
    if (got == 0) {
      eof_ = true;
    } else {
      end_ += got;
    }
  }

  String filename_;
  CompressedInput input_;
  std::vector<char> buffer_;
  std::uint64_t offset_ = 0; // of the buffer's first byte in the text
  std::size_t pos_ = 0;
  // The text that has been read ends here; the buffer's own size is larger, and the bytes beyond
  // hold nothing of use.
  std::size_t end_ = 0;
  bool eof_ = false;
  unsigned long line_ = 1;
  unsigned long found_line_ = 1;
  std::vector<std::size_t> newlines_; // offsets in the element last found
};

/// Hashing for look-ups by `std::string_view` in maps keyed by `std::string`.
struct TextHash
{
  using is_transparent = void;
  // Stored strings and looked-up views both hash as string_view, so equal text gives equal hashes.
  // Together with is_transparent and equal_to<> this lets find take a view without building a
  // std::string.
  std::size_t operator()(std::string_view text) const
  {
    return std::hash<std::string_view>{}(text);
  }
};

/// Elements by their id.
template <class T>
using ById = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

/// What a score term means for the record.
enum class Meaning { Score, QValue, Pep, Probability };

/// The meaning of a PSI-MS term given as a match's score: PSM-level q-values
/// (MS:1002354 and its descendants, such as MS:1002054 MS-GF:QValue; and
/// MS:1001491 percolator:Q value), posterior error probabilities (MS:1002351
/// PSM-level local FDR and its descendants, MS:1001250 local FDR, and the
/// engines' PEPs MS:1001493 percolator, MS:1002056 MS-GF, MS:1002265 Byonic,
/// MS:1001901 MaxQuant, MS:1002995 Andromeda, MS:1003101 MaxQuant-DIA), and
/// probabilities (MS:1002357 PSM-level probability and its descendants).
Meaning meaningOf(std::string_view accession)
{
  const ControlledVocabulary& cv = ControlledVocabulary::psiMs();
  // The tests run in this order and the first that fits decides. A term that fits none, or that
  // the vocabulary does not know, is a plain score.
  if (cv.isA(accession, "MS:1002354") || accession == "MS:1001491") return Meaning::QValue;
  static constexpr std::string_view kPeps[] = {"MS:1001250", "MS:1001493", "MS:1002056",
                                               "MS:1002265", "MS:1001901", "MS:1002995",
                                               "MS:1003101"};
  if (cv.isA(accession, "MS:1002351") ||
      std::find(std::begin(kPeps), std::end(kPeps), accession) != std::end(kPeps)) {
    return Meaning::Pep;
  }
  if (cv.isA(accession, "MS:1002357")) return Meaning::Probability;
  return Meaning::Score;
}

// Tells scoreTerm whether a value that is not a number is an error in the file or just text to
// pass over.
bool isNumericType(ControlledVocabulary::ValueType type)
{
  using T = ControlledVocabulary::ValueType;
  return type == T::Int || type == T::Integer || type == T::NonNegativeInteger ||
         type == T::PositiveInteger || type == T::Float || type == T::Double || type == T::Decimal;
}

/// A Peptide as declared: residues and modifications by position (0 the
/// N-terminus, n+1 the C-terminus); built into a peptidoform when a match
/// first names it, once the search's fixed modifications are known.
struct PeptideEntry
{
  // Holds the residues after the substitutions have been applied, one character per residue and
  // not empty.
  std::string residues;
  std::vector<std::pair<std::size_t, ModificationRef>> modifications;
  // Kept because the peptidoform is built much later, when the <Peptide> text has left the buffer
  // and its line could no longer be worked out.
  unsigned long line = 0;
  // Filled by the first match that names the Peptide; later matches reuse it.
  std::optional<AASequence> built;
};

struct EvidenceEntry
{
  // Its Peptide, in the reader's map (whose elements do not move).
  const std::string* peptide_id = nullptr;
  PeptideEntry* peptide = nullptr;
  std::string accession;
  bool decoy = false;
};

/// A fixed modification of a search protocol.
struct FixedModification
{
  // The zero mass is a placeholder until readProtocol has found the modification.
  ModificationRef modification{0.0};
  std::string residues; // one-letter codes; '.' for any residue
  bool n_term = false;  // only at the peptide's N-terminus
  bool c_term = false;  // only at its C-terminus
};

// Each call of next() yields one SpectrumIdentificationItem. The reader pulls elements from the
// scanner, files those that others refer to in maps by id, and on reaching a result walks its
// items through item_ over several calls. A reference is looked up among what has been read
// already, so an element must come before those that name it.
class MzIdentMLReader final : public PsmReader
{
public:
  explicit MzIdentMLReader(const String& filename)
    : scanner_(filename)
  {}

  String getFormat() const override { return "mzIdentML"; }

  // Covers the protocols read so far, so it is empty until next() has passed them. Protocols that
  // disagree, say 10 ppm and 20 ppm, give no tolerance rather than one of the two.
  std::optional<MassTolerance> getFragmentTolerance() const override
  {
    if (tolerances_.empty()) return std::nullopt;
    for (const MassTolerance& tolerance : tolerances_) {
      if (tolerance.getValue() != tolerances_.front().getValue() ||
          tolerance.getUnit() != tolerances_.front().getUnit()) {
        return std::nullopt;
      }
    }
    return tolerances_.front();
  }

  bool next(PeptideSpectrumMatch& psm) override
  {
    psm.clear();
    while (true) {
      // Items of the current result are used up before the scanner is asked again. This order
      // matters: item_ lives in document_, whose strings lie in the scanner's buffer, and both are
      // overwritten by the next element.
      if (item_) {
        const pugi::xml_node item = item_;
        // Moved on before the item is read, so if fill throws, item_ already stands at the
        // following item.
        item_ = item_.next_sibling("SpectrumIdentificationItem");
        fill(item, psm);
        return true;
      }
      if (finished_) return false;
      Found found;
      if (!scanner_.next(found)) {
        // A file cut off between two elements scans without error; the missing end tag of the root
        // is what gives it away.
        if (!root_closed_) {
          scanner_.fail(scanner_.line(), "the file ends before </MzIdentML>");
        }
        finished_ = true;
        return false;
      }
      if (found.element == Element::RootEnd) {
        root_closed_ = true;
        continue;
      }
      // A result with items sets item_ and the loop then returns the first of them. After other
      // elements item_ is still empty and the loop reads on.
      parse(found);
    }
  }

private:
  [[noreturn]] void fail(const pugi::xml_node& node, const String& what) const
  {
    // offset_debug is the node's place in the parsed text, which begins at the element's '<', so
    // lineAt can turn it into a line of the file.
    scanner_.fail(scanner_.lineAt(static_cast<std::size_t>(node.offset_debug())), what);
  }

  void parse(const Found& found)
  {
    // The document keeps pointers into found.text instead of copying it. Naming the encoding
    // spares pugixml from guessing and converting, so its offsets still count bytes of the element
    // as the scanner cut it out.
    const pugi::xml_parse_result result = document_.load_buffer_inplace(
        found.text, found.size, pugi::parse_default, pugi::encoding_utf8);
    if (!result) {
      scanner_.fail(scanner_.lineAt(static_cast<std::size_t>(result.offset)),
                    String("not well-formed XML: ") + result.description());
    }
    const pugi::xml_node node = document_.first_child();
    switch (found.element) {
    case Element::DBSequence:
      // A repeated id replaces the earlier entry, here and in the other maps.
      db_accessions_[required(node, "id")] = required(node, "accession");
      break;
    case Element::Peptide: readPeptide(node); break;
    case Element::PeptideEvidence: readEvidence(node); break;
    case Element::SpectraData:
      spectra_files_[required(node, "id")] = required(node, "location");
      break;
    case Element::SpectrumIdentificationProtocol: readProtocol(node); break;
    case Element::SpectrumIdentificationResult: readResult(node); break;
    // Handled in next() and not passed on to this method; the case is here to complete the switch.
    case Element::RootEnd: break;
    }
  }

  static String elementName(const pugi::xml_node& node) { return String(node.name()); }

  // An attribute that is present but empty passes this test; the callers that need content check
  // for it themselves.
  std::string required(const pugi::xml_node& node, const char* name) const
  {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
      fail(node, "<" + elementName(node) + "> lacks the attribute " + quote(name));
    }
    return attribute.value();
  }

  double number(const pugi::xml_node& node, const char* name, std::string_view text) const
  {
    while (!text.empty() && MzML::isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && MzML::isXmlSpace(text.back())) text.remove_suffix(1);
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes neither a leading '+' nor spaces, both of which XML Schema numbers may
    // have. " +12.5 " is thus read as 12.5.
    if (first != last && *first == '+') ++first;
    double value = 0;
    const auto [stop, error] = std::from_chars(first, last, value);
    // The whole text must be used up, so "12.5x" fails because parsing stops at the x. from_chars
    // also accepts "inf" and "nan", which the last test turns away.
    if (first == last || error != std::errc() || stop != last || !std::isfinite(value)) {
      fail(node, "<" + elementName(node) + "> attribute " + quote(name) +
                     ": not a finite number: " + quote(text));
    }
    return value;
  }

  double number(const pugi::xml_node& node, const char* name) const
  {
    // The string returned by required is a temporary, but it lives until the call is over, so the
    // view passed on stays valid.
    return number(node, name, required(node, name));
  }

  long integer(const pugi::xml_node& node, const char* name, long low, long high) const
  {
    return integer(node, name, required(node, name), low, high);
  }

  // The form for text that the caller has already fetched. Both bounds are allowed values, and a
  // decimal such as "2.0" is refused because parsing stops at the point.
  long integer(const pugi::xml_node& node, const char* name, std::string_view text, long low,
               long high) const
  {
    std::string_view view(text);
    while (!view.empty() && MzML::isXmlSpace(view.front())) view.remove_prefix(1);
    while (!view.empty() && MzML::isXmlSpace(view.back())) view.remove_suffix(1);
    const char* first = view.data();
    const char* last = first + view.size();
    if (first != last && *first == '+') ++first;
    long value = 0;
    const auto [stop, error] = std::from_chars(first, last, value);
    if (first == last || error != std::errc() || stop != last) {
      fail(node, "<" + elementName(node) + "> attribute " + quote(name) +
                     ": not an integer: " + quote(text));
    }
    if (value < low || value > high) {
      fail(node, "<" + elementName(node) + "> attribute " + quote(name) +
                     ": out of range: " + quote(text));
    }
    return value;
  }

  // Takes the four spellings of an XML Schema boolean, in lower case as the schema has them;
  // "True" is an error. `absent` is the answer when the attribute is missing.
  bool boolean(const pugi::xml_node& node, const char* name, bool absent) const
  {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) return absent;
    const std::string_view text = attribute.value();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    fail(node, "<" + elementName(node) + "> attribute " + quote(name) +
                   ": not a boolean: " + quote(text));
  }

  /// `matchModification`, remembering answers: files name the same few
  /// modifications again and again.
  ModificationRef match(double delta, const String& site, double tolerance)
  {
    constexpr std::size_t kRemembered = 4096;
    // The tolerance belongs to the key because it can change which record matches the same delta.
    // The numbers are compared exactly, and the delta must not be NaN, which would break the map's
    // ordering; number() has ruled that out.
    auto key = std::make_tuple(delta, std::string(site), tolerance);
    const auto known = matches_.find(key);
    if (known != matches_.end()) return known->second;
    // Emptying the map when it is full bounds its memory for files with thousands of different
    // deltas, and the common ones soon return. Answers are handed out by value, so nothing refers
    // to the dropped entries.
    if (matches_.size() >= kRemembered) matches_.clear();
    const ModificationRef found = matchModification(delta, site, tolerance);
    matches_.emplace(std::move(key), found);
    return found;
  }

  /// The modification that a <Modification> or <SearchModification> names:
  /// the Unimod record of a cvParam by accession (UNIMOD:n) or, with the
  /// UNIMOD vocabulary, by name; else its written mass delta matched to
  /// Unimod at `site`.
  ModificationRef modification(const pugi::xml_node& node, const char* mass_attribute,
                               const String& site)
  {
    const ModificationDB* db = ModificationDB::getInstance();
    // The first parameter that points to Unimod decides, and those of other vocabularies are
    // passed over. A Unimod entry that cannot be found is an error and does not fall back on the
    // mass.
    for (const pugi::xml_node param : node.children("cvParam")) {
      const std::string_view accession = param.attribute("accession").value();
      const std::string_view cv = param.attribute("cvRef").value();
      if (accession.starts_with("UNIMOD:")) {
        const Modification* record = db->findModification(String(accession));
        if (record == nullptr) fail(param, "unknown Unimod accession " + quote(accession));
        return ModificationRef(*record, ModificationRef::ByTitle);
      }
      // Reached when the accession lacks the UNIMOD: prefix although the parameter claims that
      // vocabulary, so the name is what remains to search by.
      if (cv == "UNIMOD") {
        const std::string_view name = param.attribute("name").value();
        const Modification* record = db->findModification(String(name));
        if (record == nullptr) fail(param, "unknown Unimod modification " + quote(name));
        return ModificationRef(*record, ModificationRef::ByTitle);
      }
    }
    const pugi::xml_attribute mass = node.attribute(mass_attribute);
    if (!mass) {
      fail(node, "<" + elementName(node) + "> names no Unimod modification and has no " +
                     quote(mass_attribute));
    }
    const double delta = number(node, mass_attribute, mass.value());
    // The tolerance is worked out from the mass as written, not from the parsed number, so it is
    // passed on its own and not derived from delta.
    return match(delta, site, modificationMassTolerance(mass.value()));
  }

  void readPeptide(const pugi::xml_node& node)
  {
    const std::string id = required(node, "id");
    PeptideEntry entry;
    entry.line = scanner_.lineAt(static_cast<std::size_t>(node.offset_debug()));
    const pugi::xml_node sequence = node.child("PeptideSequence");
    if (!sequence) fail(node, "<Peptide> " + quote(id) + " lacks <PeptideSequence>");
    entry.residues = sequence.text().get();
    if (entry.residues.empty()) fail(sequence, "<Peptide> " + quote(id) + " has no residues");
    // Substitutions swap one character for another, so this length holds for the whole method.
    const std::size_t length = entry.residues.size();
    auto location = [&](const pugi::xml_node& modification) {
      // Allows 0 to n+1: for PEPTIDE with its 7 residues, 0 is the N-terminus, 1 to 7 are the
      // residues and 8 is the C-terminus.
      const long at = integer(modification, "location", 0, static_cast<long>(length) + 1);
      return static_cast<std::size_t>(at);
    };
    // Substitutions first: a modification's site is the residue after them.
    for (const pugi::xml_node substitution : node.children("SubstitutionModification")) {
      // Tested here and not left to required, so that the message can name the Peptide.
      if (!substitution.attribute("location")) {
        fail(substitution,
             "<SubstitutionModification> of " + quote(id) + " lacks the attribute \"location\"");
      }
      const std::size_t at = location(substitution);
      const std::string original = required(substitution, "originalResidue");
      const std::string replacement = required(substitution, "replacementResidue");
      // A substitution must sit on a residue, not on a terminus. The position is tested first
      // because at - 1 would wrap around for 0. The original residue must agree with the sequence,
      // which shows that both count positions alike.
      if (at == 0 || at > length || original.size() != 1 || replacement.size() != 1 ||
          entry.residues[at - 1] != original[0]) {
        fail(substitution, "<SubstitutionModification> of " + quote(id) + ": residue " +
                               quote(original) + " is not at location " +
                               String(static_cast<unsigned long>(at)));
      }
      // The change is made at once, so a second substitution at the same location would have to
      // name the new residue as its original.
      entry.residues[at - 1] = replacement[0];
    }
    for (const pugi::xml_node modification : node.children("Modification")) {
      if (!modification.attribute("location")) {
        fail(modification, "<Modification> of " + quote(id) +
                               " lacks the attribute \"location\" (its position is unknown)");
      }
      const std::size_t at = location(modification);
      // Positions count from 1 and the string from 0: in PEPTIDE, location 4 is residues[3], the
      // T, while location 8 is the C-terminus.
      const String site = at == 0            ? String("N-term")
                          : at == length + 1 ? String("C-term")
                                             : String(1, entry.residues[at - 1]);
      entry.modifications.emplace_back(
          at, this->modification(modification, "monoisotopicMassDelta", site));
    }
    // Assigning to an id that exists reuses its map element, so the pointers held by evidence
    // entries remain valid, and the new entry starts without a built peptidoform.
    peptides_[id] = std::move(entry);
  }

  void readEvidence(const pugi::xml_node& node)
  {
    const std::string id = required(node, "id");
    EvidenceEntry entry;
    const std::string peptide_ref = required(node, "peptide_ref");
    const auto peptide = peptides_.find(peptide_ref);
    if (peptide == peptides_.end()) {
      fail(node, "<PeptideEvidence> " + quote(id) + " refers to the unknown Peptide " +
                     quote(peptide_ref));
    }
    // An unordered_map keeps its elements in place when it grows, so these pointers hold as long
    // as peptides_ erases nothing, and the reader erases nothing from it.
    entry.peptide_id = &peptide->first;
    entry.peptide = &peptide->second;
    const std::string db = required(node, "dBSequence_ref");
    const auto sequence = db_accessions_.find(db);
    if (sequence == db_accessions_.end()) {
      fail(node,
           "<PeptideEvidence> " + quote(id) + " refers to the unknown DBSequence " + quote(db));
    }
    entry.accession = sequence->second;
    // An evidence without the attribute counts as a target.
    entry.decoy = boolean(node, "isDecoy", false);
    evidences_[id] = std::move(entry);
  }

  void readProtocol(const pugi::xml_node& node)
  {
    // If <ModificationParams> is missing, pugixml returns an empty node whose children are an
    // empty range, so the loop does not run.
    for (const pugi::xml_node search :
         node.child("ModificationParams").children("SearchModification")) {
      // Called for its check alone: a missing fixedMod is an error, whereas boolean on the next
      // line would take it for false. Variable modifications are then skipped, as each Peptide
      // lists those it carries.
      required(search, "fixedMod");
      if (!boolean(search, "fixedMod", false)) continue;
      FixedModification fixed;
      // The attribute is a list separated by spaces: "S T Y" becomes "STY", which is then searched
      // by character.
      std::string residues = required(search, "residues");
      for (const char c : residues) {
        if (c != ' ') fixed.residues += c;
      }
      for (const pugi::xml_node rule : search.child("SpecificityRules").children("cvParam")) {
        const std::string_view accession = rule.attribute("accession").value();
        if (accession == "MS:1001189") {
          fixed.n_term = true;
        } else if (accession == "MS:1001190") {
          fixed.c_term = true;
        } else if (accession == "MS:1002057" || accession == "MS:1002058") {
          // A Peptide does not say whether it begins or ends its protein, so peptidoform could not
          // tell where such a modification belongs.
          fail(rule, "fixed modifications at a protein terminus are not supported: " +
                         quote(rule.attribute("name").value()));
        }
      }
      // "." is any residue: a terminal modification.
      const bool any = fixed.residues.empty() || fixed.residues == ".";
      // With neither a residue nor a terminus there is no site to put the modification on.
      if (any && !fixed.n_term && !fixed.c_term) {
        fail(search, "fixed <SearchModification> for any residue without a terminal "
                     "specificity rule");
      }
      // One site is enough to look the mass up: for "STY" the match is made at S, and the record
      // found is used for T and Y too.
      const String site = !any           ? String(1, fixed.residues[0])
                          : fixed.n_term ? String("N-term")
                                         : String("C-term");
      fixed.modification = modification(search, "massDelta", site);
      // Kept in file order, which decides between two fixed modifications that fit the same site:
      // peptidoform gives it to the first.
      fixed_.push_back(std::move(fixed));
    }
    const pugi::xml_node tolerance = node.child("FragmentTolerance");
    if (!tolerance) return;
    // The plus and minus values become one symmetric tolerance, the larger of the two, so that
    // neither side is cut short: +0.5 and -0.6 Da given as 0.5 and 0.6 yield 0.6 Da.
    std::optional<double> largest;
    std::optional<MassTolerance::Unit> unit;
    for (const pugi::xml_node param : tolerance.children("cvParam")) {
      const std::string_view accession = param.attribute("accession").value();
      if (accession != "MS:1001412" && accession != "MS:1001413") continue;
      const double value = number(param, "value");
      const std::string_view unit_accession = param.attribute("unitAccession").value();
      const std::string_view unit_name = param.attribute("unitName").value();
      MassTolerance::Unit this_unit = MassTolerance::Da;
      if (unit_accession == "UO:0000221" || unit_accession == "UO:0000222" ||
          unit_name == "dalton" || unit_name == "Da") {
        this_unit = MassTolerance::Da;
      } else if (unit_accession == "UO:0000169" || unit_name == "parts per million") {
        this_unit = MassTolerance::PPM;
      } else {
        // A tolerance without a unit ends here too, since 0.5 Da and 0.5 ppm differ too much to
        // assume either.
        fail(param, "fragment tolerance in unknown unit " +
                        quote(unit_accession.empty() ? unit_name : unit_accession));
      }
      // The larger of two values means something only within one unit.
      if (unit && *unit != this_unit) {
        fail(param, "fragment tolerance plus and minus values in different units");
      }
      unit = this_unit;
      // On the first value value_or compares it with itself, so it becomes the starting point.
      largest = std::max(largest.value_or(value), value);
    }
    if (largest) {
      tolerances_.push_back(*unit == MassTolerance::PPM ? MassTolerance::ppm(*largest)
                                                        : MassTolerance::da(*largest));
    }
  }

  /// The peptidoform of a Peptide with the fixed modifications of the
  /// search at the sites the Peptide leaves unmodified.
  const AASequence& peptidoform(PeptideEntry& entry, std::string_view id)
  {
    // Built once and then shared by the matches that name this Peptide. The fixed modifications
    // must be known by the first call, because one added to fixed_ later would not reach a form
    // that is already built.
    if (entry.built) return *entry.built;
    const std::size_t length = entry.residues.size();
    // One slot for each location: 7 residues need 9 slots, with the N-terminus in 0, the residues
    // in 1 to 7 and the C-terminus in 8.
    std::vector<std::optional<ModificationRef>> at(length + 2);
    // The Peptide's own modifications go in first, so that the fixed ones below find these slots
    // taken. Two at one location merge into a bare mass: 42.011 and 15.995 become 58.006, without
    // the name of either.
    for (const auto& [position, modification] : entry.modifications) {
      std::optional<ModificationRef>& slot = at[position];
      // A second modification at one site adds its delta to the first.
      slot =
          slot ? ModificationRef(slot->getMonoDelta() + modification.getMonoDelta()) : modification;
    }
    for (const FixedModification& fixed : fixed_) {
      if (fixed.n_term || fixed.c_term) {
        const std::size_t position = fixed.n_term ? 0 : length + 1;
        // The residue at the terminus decides for rules such as "Q at the N-terminus". Taking
        // length - 1 needs at least one residue, which readPeptide has ensured.
        const char residue = entry.residues[fixed.n_term ? 0 : length - 1];
        const bool fits = fixed.residues.empty() || fixed.residues == "." ||
                          fixed.residues.find(residue) != std::string::npos;
        // A slot that is already filled is left alone, so a fixed modification is not added twice
        // when the file also writes it on the Peptide.
        if (fits && !at[position]) at[position] = fixed.modification;
        continue;
      }
      for (std::size_t i = 0; i < length; ++i) {
        if (fixed.residues.find(entry.residues[i]) != std::string::npos && !at[i + 1]) {
          at[i + 1] = fixed.modification;
        }
      }
    }
    AASequence peptide;
    try {
      peptide = AASequence(String(entry.residues));
    } catch (const Exception::BaseException& e) {
      // Raised with the stored line of the <Peptide>, because by now document_ holds the result
      // that refers to it.
      scanner_.fail(entry.line, "Peptide " + quote(id) + ": " + e.getMessage());
    }
    if (at[0]) peptide.setNTerminalModification(*at[0]);
    // The slots count residues from 1 and the sequence from 0, so slot i + 1 goes to index i.
    for (std::size_t i = 0; i < length; ++i) {
      if (at[i + 1]) peptide.setModification(i, *at[i + 1]);
    }
    if (at[length + 1]) peptide.setCTerminalModification(*at[length + 1]);
    entry.built = std::move(peptide);
    // Refers into the entry in peptides_, so it remains valid until a Peptide with the same id is
    // read again.
    return *entry.built;
  }

  void readResult(const pugi::xml_node& node)
  {
    // Kept in a member, as is the file name, because the items are turned into records by later
    // calls of next().
    spectrum_id_ = required(node, "spectrumID");
    const std::string data = required(node, "spectraData_ref");
    const auto file = spectra_files_.find(data);
    if (file == spectra_files_.end()) {
      fail(node, "<SpectrumIdentificationResult> refers to the unknown SpectraData " + quote(data));
    }
    file_name_ = file->second;
    // Empty when the result holds no items; next() then goes on to the following element.
    item_ = node.child("SpectrumIdentificationItem");
  }

  struct ScoreTerm
  {
    String name;
    Meaning meaning = Meaning::Score;
    bool numeric = false; // the vocabulary declares a numeric value
  };

  const ScoreTerm& scoreTerm(std::string_view accession, std::string_view name)
  {
    // Looked up by accession, so the vocabulary is searched once for each term and not for each
    // match. For an accession that the vocabulary lacks, the name first seen in the file stays.
    auto known = score_terms_.find(accession);
    if (known != score_terms_.end()) return known->second;
    ScoreTerm term;
    term.name = String(name);
    if (const auto found = ControlledVocabulary::psiMs().findTerm(accession)) {
      // The vocabulary's name replaces the one in the file, so files that spell a term differently
      // give the same score name.
      term.name = String(found->getName());
      term.meaning = meaningOf(accession);
      for (const auto type : found->getValueTypes())
        term.numeric = term.numeric || isNumericType(type);
    }
    // References to elements of a std::map survive later insertions, so the caller can hold this
    // one.
    return score_terms_.emplace(std::string(accession), std::move(term)).first->second;
  }

  /// A parameter's value as a number, or nothing when it is not one.
  static std::optional<double> numericValue(std::string_view text)
  {
    while (!text.empty() && MzML::isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && MzML::isXmlSpace(text.back())) text.remove_suffix(1);
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    double value = 0;
    const auto [stop, error] = std::from_chars(first, last, value);
    // Follows the same rules as number(), but gives nothing instead of failing, because a
    // parameter may rightly hold text.
    if (first == last || error != std::errc() || stop != last || !std::isfinite(value)) {
      return std::nullopt;
    }
    return value;
  }

  void fill(const pugi::xml_node& item, PeptideSpectrumMatch& psm)
  {
    // The attributes in one pass: files hold millions of items.
    std::string_view id, rank, charge, experimental, calculated, peptide_ref;
    // The flags tell a missing attribute from an empty one: the first fails as missing, the second
    // later as not a number.
    bool has_id = false, has_rank = false, has_charge = false, has_experimental = false,
         has_calculated = false;
    for (const pugi::xml_attribute attribute : item.attributes()) {
      const std::string_view name = attribute.name();
      const std::string_view value = attribute.value();
      if (name == "id") {
        id = value;
        has_id = true;
      } else if (name == "rank") {
        rank = value;
        has_rank = true;
      } else if (name == "chargeState") {
        charge = value;
        has_charge = true;
      } else if (name == "experimentalMassToCharge") {
        experimental = value;
        has_experimental = true;
      } else if (name == "calculatedMassToCharge") {
        calculated = value;
        has_calculated = true;
      } else if (name == "peptide_ref") {
        peptide_ref = value;
      }
    }
    // These calls are there for the error that required raises; on a complete item they are
    // skipped, which saves searching the attributes again.
    if (!has_id) required(item, "id");
    if (!has_rank) required(item, "rank");
    if (!has_charge) required(item, "chargeState");
    if (!has_experimental) required(item, "experimentalMassToCharge");
    psm.spectrum_ref = String(spectrum_id_);
    readReferenceNumbers(spectrum_id_, psm);
    psm.file_name = String(file_name_);
    // The bounds also make the cast to int lossless. Negative charges are let through.
    psm.rank = static_cast<int>(integer(item, "rank", rank, 0, 1000000));
    psm.charge = static_cast<int>(integer(item, "chargeState", charge, -1000, 1000));
    psm.experimental_mz = number(item, "experimentalMassToCharge", experimental);
    if (has_calculated) psm.calculated_mz = number(item, "calculatedMassToCharge", calculated);
    // mzIdentML 1.1 lets the item name its peptide through its evidence alone.
    std::string_view peptide_id = peptide_ref;
    PeptideEntry* peptide = nullptr;
    bool all_decoys = true;
    bool any_evidence = false;
    for (const pugi::xml_node ref : item.children("PeptideEvidenceRef")) {
      const pugi::xml_attribute evidence_ref = ref.attribute("peptideEvidence_ref");
      if (!evidence_ref) required(ref, "peptideEvidence_ref");
      const std::string_view evidence_id = evidence_ref.value();
      const auto evidence = evidences_.find(evidence_id);
      if (evidence == evidences_.end()) {
        fail(ref, "<SpectrumIdentificationItem> " + quote(id) +
                      " refers to the unknown PeptideEvidence " + quote(evidence_id));
      }
      // Taken from the first evidence when the item has no peptide_ref. The view refers to the key
      // in peptides_, which outlasts this item.
      if (peptide_id.empty()) peptide_id = *evidence->second.peptide_id;
      // The item's Peptide is usually its evidence's: no second look-up.
      if (peptide == nullptr && *evidence->second.peptide_id == peptide_id) {
        peptide = evidence->second.peptide;
      }
      any_evidence = true;
      // The match is a decoy when each of its evidences is one. A peptide found in both a target
      // and a decoy protein therefore counts as a target.
      all_decoys = all_decoys && evidence->second.decoy;
      const std::string& accession = evidence->second.accession;
      // A peptide can occur several times in one protein, with an evidence for each place. The
      // accession is listed once, in the order first seen; the list is short, so a plain search
      // will do.
      if (std::find(psm.protein_accessions.begin(), psm.protein_accessions.end(), accession) ==
          psm.protein_accessions.end()) {
        psm.protein_accessions.emplace_back(accession);
      }
    }
    // Without evidence nothing is known, and the field stays as clear() left it.
    if (any_evidence) psm.decoy = all_decoys;
    if (peptide_id.empty()) {
      fail(item, "<SpectrumIdentificationItem> " + quote(id) +
                     " names no peptide (no \"peptide_ref\", no <PeptideEvidenceRef>)");
    }
    // Happens when peptide_ref is given but no evidence leads to that same Peptide, for example
    // when the item has no evidence at all.
    if (peptide == nullptr) {
      const auto found = peptides_.find(peptide_id);
      if (found == peptides_.end()) {
        fail(item, "<SpectrumIdentificationItem> " + quote(id) + " refers to the unknown Peptide " +
                       quote(peptide_id));
      }
      peptide = &found->second;
    }
    psm.peptide = peptidoform(*peptide, peptide_id);
    // Walks the children in file order, so the scores keep the order in which they are written;
    // other children, such as the evidence references, match neither kind.
    for (const pugi::xml_node param : item.children()) {
      const std::string_view kind = param.name();
      if (kind == "cvParam") {
        std::string_view accession, name;
        // Null means that the attribute is absent, as for a term that merely states a fact, and
        // such a term is passed over. An empty value is different: for a numeric term it is an
        // error below.
        const char* value = nullptr;
        for (const pugi::xml_attribute attribute : param.attributes()) {
          const std::string_view key = attribute.name();
          if (key == "accession") {
            accession = attribute.value();
          } else if (key == "name") {
            name = attribute.value();
          } else if (key == "value") {
            value = attribute.value();
          }
        }
        if (accession.empty()) fail(param, "<cvParam> lacks the attribute \"accession\"");
        const ScoreTerm& term = scoreTerm(accession, name);
        if (value == nullptr) continue;
        const std::optional<double> number = numericValue(value);
        if (!number) {
          // The vocabulary promises a number for this term, so text such as "n/a" is an error in
          // the file. For the other terms text is legitimate and is left out of the scores.
          if (term.numeric) {
            fail(param, "<cvParam> " + quote(accession) + " (" + term.name +
                            "): not a finite number: " + quote(value));
          }
          continue;
        }
        // Each number is kept as a score, including those that also fill a field of their own
        // below. If two terms share a meaning, the later one sets the field.
        psm.scores.emplace_back(term.name, *number);
        if (term.meaning == Meaning::QValue) psm.q_value = *number;
        if (term.meaning == Meaning::Pep) psm.pep = *number;
        if (term.meaning == Meaning::Probability) psm.probability = *number;
      } else if (kind == "userParam") {
        // A userParam without a value reads as empty text and so adds no score. It has no
        // accession, so its meaning cannot be known and it fills no other field.
        const std::optional<double> number = numericValue(param.attribute("value").value());
        if (number) psm.scores.emplace_back(String(param.attribute("name").value()), *number);
      }
    }
  }

  // Owns the buffer that document_ points into. Being declared first, it is destroyed after the
  // document.
  ElementScanner scanner_;
  pugi::xml_document document_;
  // The next item to hand out, or empty when the current result is used up.
  pugi::xml_node item_;
  // Set at a proper end of the file; further calls of next() then return false without touching
  // the scanner.
  bool finished_ = false;
  bool root_closed_ = false;
  std::string spectrum_id_;
  std::string file_name_;
  ById<std::string> db_accessions_;
  ById<PeptideEntry> peptides_;
  ById<EvidenceEntry> evidences_;
  ById<std::string> spectra_files_;
  std::vector<FixedModification> fixed_;
  std::vector<MassTolerance> tolerances_;
  // std::less<> allows look-ups by string_view without building a string for each parameter.
  std::map<std::string, ScoreTerm, std::less<>> score_terms_;
  std::map<std::tuple<double, std::string, double>, ModificationRef> matches_;
};

} // namespace

// A file that cannot be opened throws here, from the constructor. Faults in its content show up
// later, as next() reaches them.
std::unique_ptr<PsmReader> openMzIdentML(const String& filename)
{
  return std::make_unique<MzIdentMLReader>(filename);
}

} // namespace Calyx::Internal::Psm
