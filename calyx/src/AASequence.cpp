/*
 * Parses peptide sequences, edits and joins them, writes them back as ProForma text and computes
 * their formulas, weights and m/z. The text reader walks the input once, collects residue codes
 * and modifications on the way, and builds the sequence through the same constructor and setters
 * that callers use. A sequence holds pointers to residue records plus a list of per-residue
 * modifications that is either empty or exactly as long as the residue list; methods that change
 * one must keep the other in step. Weights start from the formula of the unmodified chain and then
 * add the modifications' mass deltas.
 */
#include <calyx/AASequence.h>

#include <calyx/Constants.h>
#include <calyx/Exception.h>
#include <calyx/ModificationDB.h>
#include <calyx/ResidueDB.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace Calyx {

namespace {

// Compares against ASCII ranges instead of calling std::isalpha, so the result does not depend on
// the locale and bytes above 127 are simply not letters, whether char is signed or not.
bool isLetter(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c)
{
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// Reads one ProForma peptidoform; every failure names the position.
class ProFormaReader
{
public:
  // The text is kept by reference, so it must outlive the reader; fromProForma() meets this by
  // using a temporary reader within one expression.
  explicit ProFormaReader(const String& text)
    : text_(text)
  {}

  // Accepts, in this order, fixed modifications, an N-terminal modification, residues with their
  // own modifications, a C-terminal modification and a charge. For example
  // "<[+57.02]@C>[+42.01]-AC[+15.99]K/2" gives the codes A, C, K, a modification on index 1 only,
  // and charge 2. A null `charge` means that a charge suffix is an error.
  AASequence read(int* charge)
  {
    // Serves only to collect the fixed modifications, which come before the residues are known;
    // they are copied into the result at the end.
    AASequence sequence;
    while (peek() == '<') readGlobal(sequence);
    std::optional<ModificationRef> n_terminal;
    if (peek() == '[') {
      const std::size_t open = p_;
      n_terminal = readModification();
      if (peek() != '-') {
        fail("expected '-' after the N-terminal modification that starts at position " +
             position(open) + (atEnd() ? " but the text ends" : " but found " + found()));
      }
      ++p_;
    }
    // Grows in step with `modifications`: each residue letter adds one entry to both, so an index
    // means the same residue in either list.
    std::vector<char> codes;
    std::vector<std::optional<ModificationRef>> modifications;
    std::optional<ModificationRef> c_terminal;
    while (!atEnd() && peek() != '/') {
      const char c = peek();
      if (isLetter(c)) {
        // Lower-case letters are accepted and stored in upper case. A letter without a record,
        // such as B, J, X or Z, is refused here, which is why building the sequence from `codes`
        // later finds every code.
        if (ResidueDB::getInstance()->findByOneLetterCode(upper(c)) == nullptr) {
          fail("'" + String::printable(c) + "' at position " + position(p_) + " is not a residue");
        }
        codes.push_back(upper(c));
        modifications.emplace_back();
        ++p_;
        // Loops although one modification is the limit, so that a second bracket gets its own
        // message instead of the general one about an unexpected character.
        while (peek() == '[') {
          const std::size_t open = p_;
          ModificationRef modification = readModification();
          if (modifications.back()) {
            fail("a second modification on one residue (position " + position(open) +
                 ") is not supported");
          }
          modifications.back() = modification;
        }
      } else if (c == '-' && !codes.empty()) {
        ++p_;
        if (peek() != '[') {
          fail("expected '[' of a C-terminal modification at position " + position(p_) +
               (atEnd() ? " but the text ends" : " but found " + found()));
        }
        c_terminal = readModification();
        // After the C-terminal modification just the end or a charge may follow. Either one also
        // ends the enclosing loop, so no residue can be read after it.
        if (!atEnd() && peek() != '/') {
          fail("expected the end or a charge '/' after the C-terminal modification at "
               "position " +
               position(p_) + " but found " + found());
        }
      } else {
        fail("expected a residue letter" + std::string(codes.empty() ? "" : ", '[', '-[' or '/'") +
             " at position " + position(p_) + " but found " + found());
      }
    }
    // Reached without codes when the text is empty, ends after the prefixes, or goes straight to a
    // charge, as in "/2".
    if (codes.empty()) {
      fail("expected at least one residue" +
           (atEnd() ? std::string(" but the text ends") : " at position " + position(p_)));
    }
    int z = 0;
    if (peek() == '/') {
      const std::size_t slash = p_++;
      const char* first = text_.data() + p_;
      const char* last = text_.data() + text_.size();
      const auto [stop, error] = std::from_chars(first, last, z);
      // The number must fill the rest of the text: "/2" and "/-2" pass, while "/", "/+2", "/2x",
      // "/0" and a value beyond int fail. std::from_chars takes neither a plus sign nor leading
      // white space.
      if (first == last || error != std::errc() || stop != last || z == 0) {
        fail("expected a non-zero whole charge after '/' at position " + position(slash) +
             " up to the end, but found '" + std::string(first, last) + "'");
      }
      if (charge == nullptr) {
        fail("charge suffix '/" + std::string(first, last) + "' at position " + position(slash) +
             " where only a peptidoform without charge is expected");
      }
      p_ = text_.size();
    }
    // Written once the whole text has been accepted, so a parse error leaves the caller's variable
    // untouched. Without a suffix it becomes 0, a value that the suffix itself cannot give.
    if (charge != nullptr) *charge = z;

    AASequence result(String(codes.data(), codes.size()));
    for (std::size_t i = 0; i < modifications.size(); ++i) {
      if (modifications[i]) result.setModification(i, *modifications[i]);
    }
    if (n_terminal) result.setNTerminalModification(*n_terminal);
    if (c_terminal) result.setCTerminalModification(*c_terminal);
    for (const auto& fixed : sequence.getFixedModifications()) {
      result.addFixedModification(fixed.modification, fixed.residues);
    }
    return result;
  }

private:
  bool atEnd() const { return p_ >= text_.size(); }
  // Yields a NUL at the end, so callers can test the next character without a bounds check. A NUL
  // byte inside the text looks the same, hence the separate atEnd() tests where the message
  // differs.
  char peek() const { return atEnd() ? '\0' : text_[p_]; }
  // Messages count from 1 while `p_` counts from 0.
  static std::string position(std::size_t index) { return std::to_string(index + 1); }
  // Reads the current character directly, so callers must first make sure that the text has not
  // ended.
  std::string found() const
  {
    std::string text(1, '\'');
    text.append(String::printable(text_[p_])).push_back('\'');
    return text;
  }

  [[noreturn]] void fail(const std::string& message) const
  {
    throw Exception::ParseError(CALYX_HERE, message, "peptidoform '" + text_ + "'");
  }

  /// `[...]` at the current position: a Unimod title or accession or a mass.
  ModificationRef readModification()
  {
    // Expects the current character to be '['. Nested brackets are counted, so "[a[b]c]" yields
    // the content "a[b]c" rather than stopping at the first ']'.
    const std::size_t open = p_++;
    std::size_t depth = 1;
    std::size_t close = p_;
    for (; close < text_.size(); ++close) {
      if (text_[close] == '[') ++depth;
      if (text_[close] == ']' && --depth == 0) break;
    }
    if (close >= text_.size()) {
      fail("unclosed '[' at position " + position(open) + ": expected ']' before the end");
    }
    const String content(text_.data() + p_, close - p_);
    p_ = close + 1;
    if (content.empty()) fail("empty modification '[]' at position " + position(open));

    if (content[0] == '+' || content[0] == '-') {
      // std::from_chars reads a minus but no plus, so a plus is skipped by hand. That would let
      // "+-5" through as -5, which the last test below refuses. The finiteness test rejects "+inf"
      // and "-nan", which from_chars would accept.
      const char* first = content.data() + (content[0] == '+' ? 1 : 0);
      const char* last = content.data() + content.size();
      double mass = 0;
      const auto [stop, error] = std::from_chars(first, last, mass);
      if (error != std::errc() || stop != last || !std::isfinite(mass) ||
          (content[0] == '+' && first != last && *first == '-')) {
        fail("expected a signed mass such as '+79.966331' at position " + position(open) +
             " but found '" + content + "'");
      }
      return ModificationRef(mass);
    }
    const ModificationDB* db = ModificationDB::getInstance();
    const Modification* record = db->findModification(content);
    if (record != nullptr) {
      // Remembers how the text named the record. The second comparison drops a prefix, so
      // "U:Oxidation" counts as a title, while "UNIMOD:35" leaves "35" and counts as an accession.
      // The first covers titles that contain a colon themselves. Without a colon, find() gives
      // npos, and npos + 1 wraps to 0, which keeps the whole text.
      const bool by_title = content == record->getTitle() ||
                            content.substr(content.find(':') + 1) == record->getTitle();
      return ModificationRef(*record,
                             by_title ? ModificationRef::ByTitle : ModificationRef::ByAccession);
    }
    const std::size_t colon = content.find(':');
    // Text with any other prefix is reported as unsupported notation; text with a known prefix or
    // none goes on to the spelling suggestions.
    if (colon != String::npos && content.compare(0, 2, "U:") != 0 &&
        content.compare(0, 7, "UNIMOD:") != 0) {
      fail("'" + content + "' at position " + position(open) +
           " is not supported: expected a Unimod title, a Unimod accession (UNIMOD:35) or a "
           "mass delta (+15.9949)");
    }
    std::string message = "unknown modification '" + content + "' at position " + position(open);
    const std::vector<String> near = db->getNearTitles(content);
    if (!near.empty()) {
      message += "; did you mean ";
      for (std::size_t i = 0; i < near.size(); ++i) {
        // Puts " or " before the last title and a comma before the others: three titles read 'A',
        // 'B' or 'C'.
        if (i > 0) message += i + 1 == near.size() ? " or " : ", ";
        message += "'" + near[i] + "'";
      }
      message += "?";
    }
    fail(message);
  }

  /// `<[mod]@C,M>` at the current position.
  void readGlobal(AASequence& sequence)
  {
    const std::size_t open = p_++;
    if (peek() != '[') {
      fail("expected '[' of a fixed modification after '<' at position " + position(open) +
           " (isotope labels are not supported)");
    }
    const ModificationRef modification = readModification();
    if (peek() != '@') {
      fail("expected '@' after the fixed modification at position " + position(p_) +
           (atEnd() ? " but the text ends" : " but found " + found()));
    }
    ++p_;
    String residues;
    // Each pass needs a residue letter first, so an empty list and a trailing comma, as in "@C,>",
    // both fail.
    while (true) {
      const char c = peek();
      if (!isLetter(c) || ResidueDB::getInstance()->findByOneLetterCode(upper(c)) == nullptr) {
        fail("expected a residue letter at position " + position(p_) +
             (atEnd() ? " but the text ends" : " but found " + found()));
      }
      residues += upper(c);
      ++p_;
      if (peek() == ',') {
        ++p_;
        continue;
      }
      if (peek() == '>') {
        ++p_;
        break;
      }
      fail("expected ',' or '>' at position " + position(p_) +
           (atEnd() ? " but the text ends" : " but found " + found()));
    }
    sequence.addFixedModification(modification, residues);
  }

  const String& text_;
  std::size_t p_ = 0;
};

} // namespace

AASequence::AASequence(const char* sequence)
  : AASequence(String(sequence == nullptr ? "" : sequence))
{}

AASequence::AASequence(const String& sequence)
{
  const ResidueDB* db = ResidueDB::getInstance();
  residues_.reserve(sequence.size());
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    // The character is looked up as given, without the folding to upper case that the ProForma
    // reader applies.
    const Residue* residue = db->findByOneLetterCode(sequence[i]);
    if (residue == nullptr) {
      throw Exception::ParseError(CALYX_HERE,
                                  "unknown one-letter residue code '" +
                                      String::printable(sequence[i]) + "' at position " +
                                      std::to_string(i + 1),
                                  "sequence '" + sequence + "'");
    }
    // The records live as long as the process, so storing bare pointers is enough and copies of a
    // sequence share them. Each code has one record, so equal pointers mean equal residues.
    residues_.push_back(residue);
  }
}

AASequence AASequence::fromProForma(const String& text)
{
  return ProFormaReader(text).read(nullptr);
}

AASequence AASequence::fromProForma(const String& text, int& charge)
{
  return ProFormaReader(text).read(&charge);
}

// Writes the parts in the order that the reader expects them. A charge of 0 means no suffix, and a
// negative one gives, for example, "/-2".
String AASequence::toProForma(int charge) const
{
  String text;
  for (const FixedModification& fixed : fixed_) {
    text += "<[" + fixed.modification.toString() + "]@";
    for (std::size_t i = 0; i < fixed.residues.size(); ++i) {
      if (i > 0) text += ',';
      text += fixed.residues[i];
    }
    text += '>';
  }
  if (n_terminal_) text.append("[").append(n_terminal_->toString()).append("]-");
  for (std::size_t i = 0; i < residues_.size(); ++i) {
    text += residues_[i]->getOneLetterCode();
    if (!modifications_.empty() && modifications_[i]) {
      text.append("[").append(modifications_[i]->toString()).append("]");
    }
  }
  if (c_terminal_) text.append("-[").append(c_terminal_->toString()).append("]");
  if (charge != 0) text.append("/").append(std::to_string(charge));
  return text;
}

bool AASequence::isModified() const
{
  return !modifications_.empty() || n_terminal_ || c_terminal_ || !fixed_.empty();
}

// Reports only the residue's own modification; fixed modifications that apply to it are not
// considered. The pointer refers into this sequence, so changing the sequence may invalidate it.
const ModificationRef* AASequence::getModification(Size index) const
{
  if (index >= residues_.size()) {
    throw Exception::IndexOverflow(CALYX_HERE, index, residues_.size());
  }
  if (modifications_.empty() || !modifications_[index]) return nullptr;
  return &*modifications_[index];
}

void AASequence::setModification(Size index, const ModificationRef& modification)
{
  if (index >= residues_.size()) {
    throw Exception::IndexOverflow(CALYX_HERE, index, residues_.size());
  }
  // The first modification creates an empty entry for each residue; on later calls the size
  // already fits and nothing changes.
  modifications_.resize(residues_.size());
  modifications_[index] = modification;
}

const ModificationRef* AASequence::getNTerminalModification() const
{
  return n_terminal_ ? &*n_terminal_ : nullptr;
}

const ModificationRef* AASequence::getCTerminalModification() const
{
  return c_terminal_ ? &*c_terminal_ : nullptr;
}

void AASequence::setNTerminalModification(const ModificationRef& modification)
{
  n_terminal_ = modification;
}

void AASequence::setCTerminalModification(const ModificationRef& modification)
{
  c_terminal_ = modification;
}

void AASequence::addFixedModification(const ModificationRef& modification, const String& residues)
{
  if (residues.empty()) {
    throw Exception::InvalidValue(CALYX_HERE, "a fixed modification needs at least one residue");
  }
  // Every code is checked before anything is stored, so a rejected call leaves the sequence
  // unchanged.
  for (char c : residues) {
    if (ResidueDB::getInstance()->findByOneLetterCode(c) == nullptr) {
      throw Exception::InvalidValue(CALYX_HERE, "'" + String::printable(c) +
                                                    "' is not a one-letter residue code");
    }
  }
  fixed_.push_back({modification, residues});
}

double AASequence::getResidueModificationDelta(Size index) const
{
  double delta = 0.0;
  if (!modifications_.empty() && modifications_[index]) {
    delta += modifications_[index]->getMonoDelta();
  }
  const char code = residues_[index]->getOneLetterCode()[0];
  for (const FixedModification& fixed : fixed_) {
    if (fixed.residues.find(code) != String::npos) delta += fixed.modification.getMonoDelta();
  }
  return delta;
}

double AASequence::getNTerminalDelta() const
{
  return n_terminal_ ? n_terminal_->getMonoDelta() : 0.0;
}

double AASequence::getCTerminalDelta() const
{
  return c_terminal_ ? c_terminal_->getMonoDelta() : 0.0;
}

bool AASequence::operator==(const AASequence& other) const
{
  return residues_ == other.residues_ && modifications_ == other.modifications_ &&
         n_terminal_ == other.n_terminal_ && c_terminal_ == other.c_terminal_ &&
         fixed_ == other.fixed_;
}

const Residue& AASequence::getResidue(Size index) const
{
  if (index >= residues_.size()) {
    throw Exception::IndexOverflow(CALYX_HERE, index, residues_.size());
  }
  return *residues_[index];
}

// The N-terminal modification stays with the prefix, but the C-terminal one is kept only at full
// length, because a shorter prefix ends at a different residue. Fixed modifications are copied
// whole, even if none of their residues remain. A length equal to the residue count is valid.
AASequence AASequence::getPrefix(Size length) const
{
  if (length > residues_.size()) {
    throw Exception::IndexOverflow(CALYX_HERE, length, residues_.size());
  }
  AASequence prefix;
  const auto end = static_cast<std::ptrdiff_t>(length);
  prefix.residues_.assign(residues_.begin(), residues_.begin() + end);
  if (!modifications_.empty()) {
    prefix.modifications_.assign(modifications_.begin(), modifications_.begin() + end);
  }
  prefix.n_terminal_ = n_terminal_;
  if (length == residues_.size()) prefix.c_terminal_ = c_terminal_;
  prefix.fixed_ = fixed_;
  return prefix;
}

// Mirrors getPrefix(): `length` counts residues from the end, so length 1 of "ACK" gives "K" with
// the C-terminal modification and without the N-terminal one.
AASequence AASequence::getSuffix(Size length) const
{
  if (length > residues_.size()) {
    throw Exception::IndexOverflow(CALYX_HERE, length, residues_.size());
  }
  AASequence suffix;
  const auto begin = static_cast<std::ptrdiff_t>(length);
  suffix.residues_.assign(residues_.end() - begin, residues_.end());
  if (!modifications_.empty()) {
    suffix.modifications_.assign(modifications_.end() - begin, modifications_.end());
  }
  suffix.c_terminal_ = c_terminal_;
  if (length == residues_.size()) suffix.n_terminal_ = n_terminal_;
  suffix.fixed_ = fixed_;
  return suffix;
}

String AASequence::toString() const
{
  String text;
  text.reserve(residues_.size());
  for (const Residue* residue : residues_) {
    text += residue->getOneLetterCode();
  }
  return text;
}

EmpiricalFormula AASequence::getFormula(Residue::ResidueType type) const
{
  EmpiricalFormula formula = unmodifiedFormula_(type);
  const auto add = [&formula](const ModificationRef& modification) {
    // A modification given as a bare mass has no record and so no elemental composition. The
    // weight methods still work for it because they add deltas instead of formulas.
    if (modification.getRecord() == nullptr) {
      throw Exception::InvalidValue(CALYX_HERE, "the mass delta " + modification.toString() +
                                                    " has no formula");
    }
    formula += modification.getRecord()->getFormula();
  };
  forEachModification_(add);
  return formula;
}

EmpiricalFormula AASequence::unmodifiedFormula_(Residue::ResidueType type) const
{
  // The terminal formula is added once for the chain, and each residue contributes its internal
  // form. A single lysine as `Full` is H2O + C6H12N2O = C6H14N2O2; summing free amino acids would
  // count one water per residue.
  EmpiricalFormula formula = Residue::getTerminalFormula(type);
  for (const Residue* residue : residues_) {
    formula += residue->getFormula(Residue::Internal);
  }
  return formula;
}

double AASequence::getMonoWeight(Residue::ResidueType type, int charge) const
{
  double weight = unmodifiedFormula_(type).getMonoWeight();
  forEachModification_([&weight](const ModificationRef& m) { weight += m.getMonoDelta(); });
  // A negative charge takes protons away. Singly charged lysine as `BIon` is 128.095 + 1.007 =
  // 129.102.
  return weight + charge * Constants::PROTON_MASS_U;
}

double AASequence::getAverageWeight(Residue::ResidueType type, int charge) const
{
  double weight = unmodifiedFormula_(type).getAverageWeight();
  forEachModification_([&weight](const ModificationRef& m) { weight += m.getAverageDelta(); });
  return weight + charge * Constants::PROTON_MASS_U;
}

double AASequence::getMZ(int charge, Residue::ResidueType type) const
{
  if (charge == 0) {
    throw Exception::InvalidValue(CALYX_HERE, "m/z needs a charge other than 0");
  }
  // Divides by the magnitude, so negative ions also get a positive m/z: charge -2 gives (M - 2
  // protons) / 2.
  return getMonoWeight(type, charge) / std::fabs(static_cast<double>(charge));
}

AASequence AASequence::operator+(const AASequence& other) const
{
  AASequence sum(*this);
  if (!modifications_.empty() || !other.modifications_.empty()) {
    // Pads the left part to its full length first, so that the right part's entries land on their
    // own residues. With 3 unmodified residues on the left and 2 on the right that carry a list,
    // the result has 3 empty entries followed by those 2.
    sum.modifications_.resize(residues_.size());
    if (other.modifications_.empty()) {
      sum.modifications_.resize(residues_.size() + other.residues_.size());
    } else {
      sum.modifications_.insert(sum.modifications_.end(), other.modifications_.begin(),
                                other.modifications_.end());
    }
  }
  sum.residues_.insert(sum.residues_.end(), other.residues_.begin(), other.residues_.end());
  // The sum ends where `other` ends, so it takes that C-terminal modification, even if there is
  // none. The N-terminal one stays from the left operand, and the modifications at the joint are
  // dropped.
  sum.c_terminal_ = other.c_terminal_;
  for (const FixedModification& fixed : other.fixed_) {
    // Each stored entry adds its delta, so joining two peptides with the same fixed modification
    // must not store it twice, or every matching residue would be counted double.
    if (std::find(sum.fixed_.begin(), sum.fixed_.end(), fixed) == sum.fixed_.end()) {
      sum.fixed_.push_back(fixed);
    }
  }
  return sum;
}

std::ostream& operator<<(std::ostream& os, const AASequence& sequence)
{
  return os << sequence.toProForma();
}

} // namespace Calyx
