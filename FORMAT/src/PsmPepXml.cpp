// The pepXML reader: peptide-spectrum matches in the Trans-Proteomic
// Pipeline's format (written by Comet, MSFragger, Mascot and others, and by
// PeptideProphet and iProphet). A tag scanner walks the text in a reused
// buffer; the start tag of <msms_run_summary> and each whole
// <search_summary> and <spectrum_query> element are parsed alone with
// pugixml, so that memory is bounded by one query and the search summary.
#include <calyx/EmpiricalFormula.h>
#include <calyx/Exception.h>
#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/ResidueDB.h>

#include "CompressedInput.h"
#include "MzMLScanner.h"
#include "PsmCommon.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <sys/stat.h>

namespace Calyx {

namespace {

using Internal::quote;

/// The most text one element (or one comment or other markup) may take.
constexpr std::size_t kElementLimit = std::size_t{64} << 20U;
constexpr std::size_t kChunk = std::size_t{1} << 20U;
constexpr std::string_view kRoot = "msms_pipeline_analysis";

std::string_view trimXml(std::string_view text)
{
  while (!text.empty() && Internal::MzML::isXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && Internal::MzML::isXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

/// The name without its namespace prefix.
std::string_view localName(std::string_view name)
{
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

/// Whether the null-terminated `written` is `name`.
bool isName(const char* written, std::string_view name)
{
  for (const char c : name) {
    if (*written++ != c) return false;
  }
  return *written == '\0';
}

/// The name of an element without its namespace prefix; empty for other nodes.
std::string_view elementName(const pugi::xml_node& node)
{
  if (node.type() != pugi::node_element) return {};
  return localName(node.name());
}

bool named(const pugi::xml_node& node, std::string_view name)
{
  const char* written = node.name();
  if (written[0] == name[0] && isName(written, name)) return node.type() == pugi::node_element;
  const char* colon = std::strchr(written, ':');
  return colon != nullptr && node.type() == pugi::node_element && isName(colon + 1, name);
}

/// The attributes of `node` with the given names (empty ones for those it
/// lacks), in one pass over its attributes.
template <std::size_t N>
std::array<pugi::xml_attribute, N> attributes(const pugi::xml_node& node,
                                              const std::array<std::string_view, N>& names)
{
  std::array<pugi::xml_attribute, N> found{};
  for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    const char* written = attribute.name();
    for (std::size_t i = 0; i < N; ++i) {
      if (written[0] == names[i][0] && isName(written, names[i])) {
        found[i] = attribute;
        break;
      }
    }
  }
  return found;
}

/// A start or end tag found by the scanner.
struct Tag
{
  std::size_t at = 0; // of the '<' in the scanner's buffer
  bool end = false;
  std::string name; // as written, with any namespace prefix
};

/// Walks the tags of the file's text through a reused buffer, past
/// comments, CDATA sections, processing instructions and declarations,
/// counting lines.
class TagScanner
{
public:
  explicit TagScanner(const String& filename)
    : filename_(filename)
  {}

  bool open()
  {
    struct stat info
    {};
    if (::stat(filename_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return false;
    return in_.open(filename_);
  }

  /// The first character of the file's text other than a byte-order mark
  /// and white space, or 0 for none.
  char firstCharacter()
  {
    while (true) {
      while (pos_ < buffer_.size() && Internal::MzML::isXmlSpace(buffer_[pos_])) ++pos_;
      if (pos_ < buffer_.size()) return buffer_[pos_];
      std::size_t keep = pos_;
      if (!fill(keep)) return 0;
    }
  }

  /// The next start or end tag; false at the end of the text.
  bool next(Tag& tag)
  {
    while (true) {
      const std::string_view text(buffer_);
      std::size_t resume = pos_;
      const std::size_t at = Internal::MzML::nextTag(text, pos_, 9, eof_, resume);
      if (at != std::string_view::npos) {
        std::size_t first = at + 1;
        const bool end = first < text.size() && text[first] == '/';
        if (end) ++first;
        std::size_t stop = first;
        while (stop < text.size() && !Internal::MzML::isXmlSpace(text[stop]) && text[stop] != '>' &&
               text[stop] != '/') {
          ++stop;
        }
        if (stop < text.size() || eof_) {
          tag.at = at;
          tag.end = end;
          tag.name.assign(text.substr(first, stop - first));
          pos_ = at + 1;
          return true;
        }
        resume = at;
      }
      pos_ = resume;
      if (eof_) return false;
      if (buffer_.size() - pos_ > kElementLimit) {
        fail(lineAt(pos_), "markup longer than " + String(kElementLimit >> 20U) + " MiB");
      }
      std::size_t keep = pos_;
      fill(keep);
    }
  }

  /// The start tag of `tag`, with its '>'; `tag.at` may move (text before it
  /// is dropped when more is read).
  std::string_view startTag(Tag& tag)
  {
    return {buffer_.data() + tag.at, startTagEnd(tag) + 1 - tag.at};
  }

  /// The whole element of `tag` (at `tag.at`, which may move), up to its end
  /// tag; the scanner goes on after it. Its text stays in the buffer, and
  /// may be changed in place, until the next call.
  std::size_t element(Tag& tag, unsigned long line)
  {
    const std::size_t close = startTagEnd(tag);
    if (buffer_[close - 1] == '/') {
      pos_ = close + 1;
      return pos_ - tag.at;
    }
    const std::string end_name = "</" + tag.name;
    std::size_t from = close + 1 - tag.at; // relative to the element's start
    while (true) {
      const std::string_view text(buffer_);
      // Where no comment, CDATA section, processing instruction or
      // declaration can be ('!' and '?' absent), the first end tag is the one.
      const char* begin = buffer_.data() + tag.at + from;
      const auto* found = static_cast<const char*>(
          ::memmem(begin, buffer_.size() - tag.at - from, end_name.data(), end_name.size()));
      if (found != nullptr) {
        const auto at = static_cast<std::size_t>(found - buffer_.data());
        const std::string_view before = text.substr(tag.at + from, at - tag.at - from);
        const std::size_t gt = text.find('>', at);
        if (before.find('!') == std::string_view::npos &&
            before.find('?') == std::string_view::npos && gt != std::string_view::npos &&
            Internal::MzML::startsTag(text.substr(at), end_name)) {
          pos_ = gt + 1;
          return pos_ - tag.at;
        }
      }
      std::size_t resume = text.size();
      // Every '<' up to the end tag: comments, CDATA sections and the like
      // are passed whole (an end tag inside them does not count).
      for (std::size_t at = text.find('<', tag.at + from); at != std::string_view::npos;
           at = text.find('<', at + 1)) {
        if (text.size() - at < end_name.size() + 1 && !eof_) {
          resume = at;
          break;
        }
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (next == '!' || next == '?') {
          const std::size_t after = Internal::MzML::nextTag(text, at, 9, eof_, resume);
          if (after == std::string_view::npos) break;
          at = after - 1;
        } else if (next == '/' && Internal::MzML::startsTag(text.substr(at), end_name)) {
          const std::size_t gt = text.find('>', at);
          if (gt != std::string_view::npos) {
            pos_ = gt + 1;
            return pos_ - tag.at;
          }
          resume = at;
          break;
        }
      }
      from = resume - tag.at;
      if (eof_) fail(lastLine(), "the file ends inside <" + tag.name + "> of line " + String(line));
      if (buffer_.size() - tag.at > kElementLimit) {
        fail(line, "<" + tag.name + "> longer than " + String(kElementLimit >> 20U) + " MiB");
      }
      fill(tag.at);
    }
  }

  char* data() { return buffer_.data(); }

  /// The line of the buffer position `pos` (lines counted from 1).
  unsigned long lineAt(std::size_t pos)
  {
    if (pos >= counted_) {
      line_ += newlines(counted_, pos);
    } else {
      line_ -= newlines(pos, counted_);
    }
    counted_ = pos;
    return line_;
  }

  unsigned long lastLine() { return lineAt(buffer_.size()); }

  [[noreturn]] void fail(unsigned long line, const String& what) const
  {
    throw Exception::ParseError(CALYX_HERE, "line " + String(line) + ": " + what, filename_);
  }

private:
  unsigned long newlines(std::size_t from, std::size_t to) const
  {
    // In blocks whose count fits a byte, which compilers vectorise.
    unsigned long count = 0;
    while (from < to) {
      const std::size_t end = from + std::min<std::size_t>(to - from, 255);
      unsigned char block = 0;
      for (std::size_t i = from; i < end; ++i) block += buffer_[i] == '\n' ? 1 : 0;
      count += block;
      from = end;
    }
    return count;
  }

  /// The position of the '>' that ends the start tag of `tag`.
  std::size_t startTagEnd(Tag& tag)
  {
    std::size_t at = tag.at + 1;
    char quoting = 0;
    while (true) {
      for (; at < buffer_.size(); ++at) {
        const char c = buffer_[at];
        if (quoting != 0) {
          if (c == quoting) quoting = 0;
        } else if (c == '"' || c == '\'') {
          quoting = c;
        } else if (c == '>') {
          return at;
        }
      }
      if (eof_) {
        fail(lastLine(), "the file ends inside the start tag <" + tag.name + ">");
      }
      if (at - tag.at > kElementLimit) {
        fail(lineAt(tag.at),
             "start tag <" + tag.name + "> longer than " + String(kElementLimit >> 20U) + " MiB");
      }
      const std::size_t relative = at - tag.at;
      fill(tag.at);
      at = tag.at + relative;
    }
  }

  /// Reads more text, dropping the text before `keep` (which becomes 0).
  /// False at the end of the file.
  bool fill(std::size_t& keep)
  {
    if (eof_) return false;
    lineAt(keep);
    buffer_.erase(0, keep);
    pos_ -= std::min(pos_, keep);
    counted_ = 0;
    offset_ += keep;
    keep = 0;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    const std::size_t got = in_.read(buffer_.data() + old, kChunk, filename_, offset_ + old);
    buffer_.resize(old + got);
    if (offset_ == 0 && old == 0 && std::string_view(buffer_).starts_with("\xEF\xBB\xBF")) {
      buffer_.erase(0, 3);
      offset_ = 3;
    }
    if (got == 0) eof_ = true;
    return got > 0;
  }

  const String& filename_;
  Internal::CompressedInput in_;
  std::string buffer_;
  std::uint64_t offset_ = 0; // text offset of the buffer's first byte
  std::size_t pos_ = 0;      // where the next search starts
  std::size_t counted_ = 0;  // lines are counted up to here
  unsigned long line_ = 1;   // the line at `counted_`
  bool eof_ = false;
};

/// A fixed modification of the search summary.
struct FixedModification
{
  char residue = 0; // 0 for a terminus
  bool n_terminus = false;
  bool c_terminus = false;
  bool protein_terminus = false; // only at the protein's terminus
  double delta = 0;
  double tolerance = 0;
  std::string written;
};

class PepXmlReader final : public PsmReader, private Internal::PsmErrors
{
public:
  explicit PepXmlReader(const String& filename)
    : filename_(filename)
    , scanner_(filename_)
    , builder_(*this)
  {
    mono_.fill(std::numeric_limits<double>::quiet_NaN());
    average_.fill(std::numeric_limits<double>::quiet_NaN());
    for (const Residue& residue : ResidueDB::getInstance()->getResidues()) {
      const String& code = residue.getOneLetterCode();
      if (code.size() != 1) continue;
      const auto index = static_cast<unsigned char>(code[0]);
      if (index >= kCodes) continue;
      mono_[index] = residue.getMonoWeight(Residue::Internal);
      average_[index] = residue.getAverageWeight(Residue::Internal);
    }
  }

  /// Opens the file and reads up to its root element: false when the file
  /// cannot be opened or is no pepXML.
  bool start()
  {
    if (!scanner_.open() || scanner_.firstCharacter() != '<') return false;
    Tag tag;
    while (scanner_.next(tag)) {
      if (!tag.end) return localName(tag.name) == kRoot;
    }
    return false;
  }

  String getFormat() const override { return "pepXML"; }

  std::optional<MassTolerance> getFragmentTolerance() const override { return tolerance_; }

  bool next(PeptideSpectrumMatch& psm) override
  {
    psm.clear();
    while (!hit_) {
      if (done_) return false;
      readOn();
    }
    const pugi::xml_node hit = hit_;
    hit_ = nextHit(pugi::xml_node(), hit_);
    psm.spectrum_ref = query_.spectrum;
    psm.file_name = run_file_;
    Internal::readReferenceNumbers(*query_.native_id == '\0' ? query_.spectrum : query_.native_id,
                                   psm);
    if (query_.scan) psm.scan_number = query_.scan;
    psm.charge = query_.charge;
    psm.experimental_mz = Internal::massToMz(query_.precursor, query_.charge);
    readHit(hit, psm);
    return true;
  }

private:
  static constexpr std::size_t kCodes = 128;

  /// Fails at the line of the node last named by `at` (or of the parse
  /// fault) in the element parsed last.
  [[noreturn]] void fail(const String& what) const override
  {
    std::size_t offset = fault_offset_;
    if (fault_node_ && fault_node_.offset_debug() >= 0) {
      offset = static_cast<std::size_t>(fault_node_.offset_debug());
    }
    const std::string_view before = element_.substr(0, std::min(offset, element_.size()));
    const auto lines = static_cast<unsigned long>(std::count(before.begin(), before.end(), '\n'));
    scanner_.fail(element_line_ + lines, what);
  }

  /// Reads up to the next <spectrum_query> with matches, or to the end.
  void readOn()
  {
    Tag tag;
    while (scanner_.next(tag)) {
      const std::string_view name = localName(tag.name);
      if (tag.end) {
        if (name == kRoot) {
          done_ = true;
          return;
        }
        continue;
      }
      if (name == "spectrum_query") {
        readQuery(tag);
        if (hit_) return;
      } else if (name == "search_summary") {
        readSearchSummary(tag);
      } else if (name == "msms_run_summary") {
        readRunSummary(tag);
      }
    }
    scanner_.fail(scanner_.lastLine(), "the file ends before </" + String(kRoot) + ">");
  }

  // ------------------------------------------------------------ elements

  /// Parses the element of `tag` alone into `document_` (a copy: the
  /// text stays in the scanner's buffer until the next tag, to count the
  /// lines of a fault).
  pugi::xml_node parseElement(Tag& tag)
  {
    element_line_ = scanner_.lineAt(tag.at);
    const std::size_t size = scanner_.element(tag, element_line_);
    return parse(std::string_view(scanner_.data() + tag.at, size));
  }

  pugi::xml_node parse(std::string_view text)
  {
    element_ = text;
    fault_node_ = pugi::xml_node();
    fault_offset_ = 0;
    const pugi::xml_parse_result result =
        document_.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result) {
      fault_offset_ = static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0));
      fail(String("not well-formed XML: ") + result.description());
    }
    return document_.document_element();
  }

  /// Faults found from here on name the line of `node`.
  void at(const pugi::xml_node& node) { fault_node_ = node; }

  void readRunSummary(Tag& tag)
  {
    element_line_ = scanner_.lineAt(tag.at);
    std::string text(scanner_.startTag(tag));
    if (!text.ends_with("/>")) text.insert(text.size() - 1, "/");
    start_tag_ = std::move(text);
    const pugi::xml_node run = parse(start_tag_);
    run_file_ = run.attribute("base_name").value();
    // The search summary of the run follows.
    fixed_.clear();
    decoy_prefix_.clear();
    average_masses_ = false;
    tolerance_.reset();
  }

  void readSearchSummary(Tag& tag)
  {
    const pugi::xml_node summary = parseElement(tag);
    at(summary);
    fixed_.clear();
    decoy_prefix_.clear();
    tolerance_.reset();
    average_masses_ =
        std::string_view(summary.attribute("precursor_mass_type").value()) == "average";
    std::string_view fragger_tolerance, fragger_units, mascot_tolerance, mascot_units, comet_bin;
    pugi::xml_node fragger_node, fragger_units_node, mascot_node, mascot_units_node, comet_node;
    for (const pugi::xml_node& node : summary.children()) {
      if (named(node, "aminoacid_modification")) {
        readFixedModification(node, false);
      } else if (named(node, "terminal_modification")) {
        readFixedModification(node, true);
      } else if (named(node, "parameter")) {
        const std::string_view name = node.attribute("name").value();
        const std::string_view value = node.attribute("value").value();
        if (name == "decoy_prefix") {
          decoy_prefix_ = std::string(trimXml(value));
        } else if (name == "fragment_mass_tolerance") {
          fragger_tolerance = value;
          fragger_node = node;
        } else if (name == "fragment_mass_units") {
          fragger_units = value;
          fragger_units_node = node;
        } else if (name == "fragment_bin_tol") {
          comet_bin = value;
          comet_node = node;
        } else if (name == "ITOL") {
          mascot_tolerance = value;
          mascot_node = node;
        } else if (name == "ITOLU") {
          mascot_units = value;
          mascot_units_node = node;
        }
      }
    }
    if (fragger_node) {
      const double value = number(fragger_node, "value", fragger_tolerance);
      const std::string_view units = trimXml(fragger_units);
      if (units == "1") {
        tolerance_ = makeTolerance(fragger_node, value, MassTolerance::PPM);
      } else if (units == "0" || units.empty()) {
        tolerance_ = makeTolerance(fragger_node, value, MassTolerance::Da);
      } else {
        at(fragger_units_node);
        fail("parameter \"fragment_mass_units\": not 0 (Da) or 1 (ppm): " + quote(fragger_units));
      }
    } else if (comet_node) {
      tolerance_ =
          makeTolerance(comet_node, number(comet_node, "value", comet_bin), MassTolerance::Da);
    } else if (mascot_node) {
      const double value = number(mascot_node, "value", mascot_tolerance);
      const std::string_view units = trimXml(mascot_units);
      if (units == "Da" || units.empty()) {
        tolerance_ = makeTolerance(mascot_node, value, MassTolerance::Da);
      } else if (units == "mmu") {
        tolerance_ = makeTolerance(mascot_node, value / 1000, MassTolerance::Da);
      } else if (units == "ppm") {
        tolerance_ = makeTolerance(mascot_node, value, MassTolerance::PPM);
      } else {
        at(mascot_units_node);
        fail("parameter \"ITOLU\": not Da, mmu or ppm: " + quote(mascot_units));
      }
    }
  }

  MassTolerance makeTolerance(const pugi::xml_node& node, double value, MassTolerance::Unit unit)
  {
    try {
      return unit == MassTolerance::PPM ? MassTolerance::ppm(value) : MassTolerance::da(value);
    } catch (const Exception::InvalidValue&) {
      at(node);
      fail("parameter " + quote(node.attribute("name").value()) +
           ": not a fragment tolerance: " + quote(node.attribute("value").value()));
    }
  }

  /// An <aminoacid_modification> or <terminal_modification>: fixed ones
  /// (`variable="N"`) are kept.
  void readFixedModification(const pugi::xml_node& node, bool terminal)
  {
    const std::string_view variable = trimXml(node.attribute("variable").value());
    if (variable != "N" && variable != "n") return;
    const char* massdiff = node.attribute("massdiff").value();
    FixedModification fixed;
    fixed.delta = number(node, "massdiff", massdiff);
    fixed.tolerance = modificationMassTolerance(massdiff);
    fixed.written = massdiff;
    const std::string_view protein = trimXml(node.attribute("protein_terminus").value());
    fixed.protein_terminus = protein == "Y" || protein == "y";
    if (terminal) {
      const std::string_view terminus = trimXml(node.attribute("terminus").value());
      fixed.n_terminus = terminus == "N" || terminus == "n";
      fixed.c_terminus = terminus == "C" || terminus == "c";
      if (!fixed.n_terminus && !fixed.c_terminus) {
        at(node);
        fail("terminal_modification: terminus not N or C: " + quote(terminus));
      }
      fixed_.push_back(fixed);
      return;
    }
    // A residue modification may be restricted to a peptide terminus.
    const std::string_view peptide_terminus = trimXml(node.attribute("peptide_terminus").value());
    fixed.n_terminus = peptide_terminus.find_first_of("nN") != std::string_view::npos;
    fixed.c_terminus = peptide_terminus.find_first_of("cC") != std::string_view::npos;
    const std::string_view residues = trimXml(node.attribute("aminoacid").value());
    if (residues.empty()) {
      at(node);
      fail("aminoacid_modification without aminoacid");
    }
    for (const char residue : residues) {
      fixed.residue = residue;
      fixed_.push_back(fixed);
    }
  }

  // ------------------------------------------------------------ matches

  void readQuery(Tag& tag)
  {
    const pugi::xml_node query = parseElement(tag);
    at(query);
    const auto [spectrum, assumed_charge, precursor_mass, start_scan, native_id] =
        attributes<5>(query, {"spectrum", "assumed_charge", "precursor_neutral_mass", "start_scan",
                              "spectrumNativeID"});
    if (!spectrum) fail("spectrum_query without spectrum");
    int charge = 0;
    if (const pugi::xml_attribute& attribute = assumed_charge) {
      const long value = integer(query, "assumed_charge", attribute.value());
      if (value < -1000 || value > 1000) {
        fail("spectrum_query attribute \"assumed_charge\": charge out of range: " +
             quote(attribute.value()));
      }
      charge = static_cast<int>(value);
    }
    const double precursor = optionalNumber(query, precursor_mass);
    std::optional<unsigned long> scan;
    if (const pugi::xml_attribute& attribute = start_scan) {
      const long value = integer(query, "start_scan", attribute.value());
      if (value < 0)
        fail("spectrum_query attribute \"start_scan\": negative: " + quote(attribute.value()));
      if (value > 0) scan = static_cast<unsigned long>(value);
    }
    query_ = Query{spectrum.value(), native_id.value(), charge, precursor, scan};
    hit_ = nextHit(query, pugi::xml_node());
  }

  /// The <search_hit> after `hit` (the first one for an empty `hit`) in the
  /// <search_result> elements of `query`, or an empty node. `query` may also
  /// be the <search_result> of `hit`.
  static pugi::xml_node nextHit(pugi::xml_node query, pugi::xml_node hit)
  {
    pugi::xml_node result;
    if (hit) {
      result = hit.parent();
      query = result.parent();
      hit = hit.next_sibling();
    } else {
      result = query.first_child();
      while (result && !named(result, "search_result")) result = result.next_sibling();
      if (!result) return {};
      hit = result.first_child();
    }
    while (true) {
      while (hit && !named(hit, "search_hit")) hit = hit.next_sibling();
      if (hit) return hit;
      result = result.next_sibling();
      while (result && !named(result, "search_result")) result = result.next_sibling();
      if (!result) return {};
      hit = result.first_child();
    }
  }

  void readHit(const pugi::xml_node& hit, PeptideSpectrumMatch& psm)
  {
    at(hit);
    has_iprophet_ = false;
    const auto [peptide_attribute, rank, calc_mass, protein, prev, next] =
        attributes<6>(hit, {"peptide", "hit_rank", "calc_neutral_pep_mass", "protein",
                            "peptide_prev_aa", "peptide_next_aa"});
    const std::string_view peptide = trimXml(peptide_attribute.value());
    if (peptide.empty()) fail("search_hit without peptide");
    if (rank) {
      const long value = integer(hit, "hit_rank", rank.value());
      if (value < 0 || value > 1000000) {
        fail("search_hit attribute \"hit_rank\": out of range: " + quote(rank.value()));
      }
      psm.rank = static_cast<int>(value);
    }
    psm.calculated_mz = Internal::massToMz(optionalNumber(hit, calc_mass), psm.charge);
    readPeptide(hit, peptide, std::string_view(prev.value()) == "-",
                std::string_view(next.value()) == "-");
    psm.peptide = builder_.build(peptide);

    if (*protein.value() != '\0') psm.protein_accessions.emplace_back(protein.value());
    for (const pugi::xml_node& node : hit.children()) {
      const std::string_view name = elementName(node);
      if (name == "alternative_protein") {
        const char* alternative = node.attribute("protein").value();
        if (*alternative != '\0') psm.protein_accessions.emplace_back(alternative);
      } else if (name == "search_score") {
        const auto [score_name, value] = attributes<2>(node, {"name", "value"});
        if (!score_name) {
          at(node);
          fail("search_score without name");
        }
        psm.scores.emplace_back(score_name.value(), score(node, score_name.value(), value.value()));
      } else if (name == "analysis_result") {
        readAnalysis(node, psm);
      }
    }
    if (!decoy_prefix_.empty() && !psm.protein_accessions.empty()) {
      psm.decoy = std::all_of(psm.protein_accessions.begin(), psm.protein_accessions.end(),
                              [&](const String& accession) {
                                return std::string_view(accession).starts_with(decoy_prefix_);
                              });
    }
  }

  /// PeptideProphet's and iProphet's probabilities: scores, and the
  /// probability (iProphet's where both are given).
  void readAnalysis(const pugi::xml_node& analysis, PeptideSpectrumMatch& psm)
  {
    for (const pugi::xml_node& node : analysis.children()) {
      const bool peptide_prophet = named(node, "peptideprophet_result");
      if (!peptide_prophet && !named(node, "interprophet_result")) continue;
      const pugi::xml_attribute attribute = node.attribute("probability");
      if (!attribute) continue;
      const double value = number(node, "probability", attribute.value());
      psm.scores.emplace_back(
          peptide_prophet ? "peptideprophet_probability" : "interprophet_probability", value);
      if (!peptide_prophet || !has_iprophet_) psm.probability = value;
      has_iprophet_ = has_iprophet_ || !peptide_prophet;
    }
  }

  /// The peptidoform of a hit into `builder_`: the modifications of its
  /// <modification_info>, then the search's fixed modifications where that
  /// gives none.
  void readPeptide(const pugi::xml_node& hit, std::string_view peptide, bool protein_n,
                   bool protein_c)
  {
    builder_.start(peptide);
    const std::size_t length = peptide.size();
    for (const char c : peptide) {
      if (std::isnan(residueMass(c, false))) {
        builder_.build(peptide); // names the unknown residue
        fail("peptide " + quote(peptide) + ": unknown residue '" + String::printable(c) + "'");
      }
    }
    covered_.assign(length + 2, false);
    pugi::xml_node info;
    for (const pugi::xml_node& node : hit.children()) {
      if (named(node, "modification_info")) {
        info = node;
        break;
      }
    }
    if (info) {
      for (const pugi::xml_node& node : info.children()) {
        if (named(node, "mod_aminoacid_mass")) readResidueModification(node, peptide);
      }
      for (const bool n_terminus : {true, false}) {
        const char* name = n_terminus ? "mod_nterm_mass" : "mod_cterm_mass";
        const pugi::xml_attribute mass = info.attribute(name);
        if (!mass) continue;
        const double total = number(info, name, mass.value());
        const std::size_t position = n_terminus ? 0 : length + 1;
        covered_[position] = true;
        at(info);
        addTotal(position, total - terminalMass(n_terminus, average_masses_),
                 total - terminalMass(n_terminus, !average_masses_), mass.value());
      }
    }
    at(hit);
    for (const FixedModification& fixed : fixed_) {
      if (fixed.residue == 0) {
        const std::size_t position = fixed.n_terminus ? 0 : length + 1;
        if (fixed.protein_terminus && !(fixed.n_terminus ? protein_n : protein_c)) continue;
        if (!covered_[position]) {
          covered_[position] = true;
          if (position == 0) {
            addNTerminal(fixed.delta, fixed.tolerance);
          } else {
            builder_.addMass(position, fixed.delta, fixed.tolerance, fixed.written, fixed.written);
          }
        }
        continue;
      }
      for (std::size_t position = 1; position <= length; ++position) {
        if (peptide[position - 1] != fixed.residue || covered_[position]) continue;
        if (fixed.n_terminus && position != 1) continue;
        if (fixed.c_terminus && position != length) continue;
        if (fixed.protein_terminus &&
            !((fixed.n_terminus && protein_n) || (fixed.c_terminus && protein_c))) {
          continue;
        }
        covered_[position] = true;
        builder_.addMass(position, fixed.delta, fixed.tolerance, fixed.written, fixed.written);
      }
    }
  }

  /// A <mod_aminoacid_mass>: `static` and `variable` deltas where given,
  /// else the delta of `mass` (the modified residue's mass) from the
  /// residue's own.
  void readResidueModification(const pugi::xml_node& node, std::string_view peptide)
  {
    at(node);
    const char* position_text = node.attribute("position").value();
    const long position = integer(node, "position", position_text);
    if (position < 1 || static_cast<std::size_t>(position) > peptide.size()) {
      fail("mod_aminoacid_mass position " + quote(position_text) + " outside the peptide " +
           quote(peptide));
    }
    const auto at_residue = static_cast<std::size_t>(position);
    covered_[at_residue] = true;
    bool given = false;
    for (const char* kind : {"static", "variable"}) {
      const pugi::xml_attribute attribute = node.attribute(kind);
      if (!attribute) continue;
      given = true;
      const double delta = number(node, kind, attribute.value());
      addDelta(at_residue, delta, attribute.value());
    }
    if (given) return;
    const char* mass = node.attribute("mass").value();
    const double total = number(node, "mass", mass);
    const char residue = peptide[at_residue - 1];
    addTotal(at_residue, total - residueMass(residue, average_masses_),
             total - residueMass(residue, !average_masses_), mass);
  }

  /// The delta of a total mass (of a modified residue or terminus) from the
  /// unmodified one, `own` in the summary's mass type and `other` in the
  /// other type. A search of average masses whose delta fits no Unimod
  /// record where the monoisotopic one does, or is none, has monoisotopic
  /// masses after all (files that gather queries of several searches under
  /// one summary).
  void addTotal(std::size_t position, double own, double other, std::string_view written)
  {
    const double tolerance = modificationMassTolerance(written);
    if (!std::isfinite(own)) {
      fail("modification mass is not finite: " + quote(written));
    }
    double delta = own;
    if (average_masses_ && std::fabs(own) > tolerance) {
      const String site = builder_.site(position);
      if (std::fabs(other) <= tolerance) return;
      if (builder_.match(own, site, tolerance).getRecord() == nullptr &&
          builder_.match(other, site, tolerance).getRecord() != nullptr) {
        delta = other;
      }
    }
    if (position == 0) {
      addNTerminal(delta, tolerance);
    } else {
      addDelta(position, delta, written);
    }
  }

  void addDelta(std::size_t position, double delta, std::string_view written)
  {
    const double tolerance = modificationMassTolerance(written);
    if (std::fabs(delta) <= tolerance) return; // the unmodified residue or terminus
    builder_.addMass(position, delta, tolerance, written, written);
  }

  /// An N-terminal modification; a delta that fits no Unimod record at the
  /// N-terminus but one at the first residue (pyro-glutamate from Q or E)
  /// goes on that residue.
  void addNTerminal(double delta, double tolerance)
  {
    if (std::fabs(delta) <= tolerance) return;
    const ModificationRef terminal = builder_.match(delta, "N-term", tolerance);
    if (terminal.getRecord() == nullptr && !builder_.has(1)) {
      const ModificationRef residue = builder_.match(delta, builder_.site(1), tolerance);
      if (residue.getRecord() != nullptr) {
        builder_.add(1, residue);
        return;
      }
    }
    builder_.add(0, terminal);
  }

  double residueMass(char code, bool average) const
  {
    const auto index = static_cast<unsigned char>(code);
    if (index >= kCodes) return std::numeric_limits<double>::quiet_NaN();
    return average ? average_[index] : mono_[index];
  }

  /// The mass of an unmodified terminus: H at the N-terminus, OH at the C-terminus.
  static double terminalMass(bool n_terminus, bool average)
  {
    static const EmpiricalFormula hydrogen("H");
    static const EmpiricalFormula hydroxyl("OH");
    const EmpiricalFormula& formula = n_terminus ? hydrogen : hydroxyl;
    return average ? formula.getAverageWeight() : formula.getMonoWeight();
  }

  // ------------------------------------------------------------ numbers

  double optionalNumber(const pugi::xml_node& node, const pugi::xml_attribute& attribute)
  {
    if (!attribute || trimXml(attribute.value()).empty()) return PeptideSpectrumMatch::NOT_GIVEN;
    return number(node, attribute.name(), attribute.value());
  }

  /// A finite number filling the attribute (white space around it allowed).
  double number(const pugi::xml_node& node, std::string_view name, std::string_view written)
  {
    double value = 0;
    if (!readNumber(written, value)) {
      at(node);
      fail(String(localName(node.name())) + " attribute " + quote(name) +
           ": not a finite number: " + quote(written));
    }
    return value;
  }

  double score(const pugi::xml_node& node, std::string_view name, std::string_view written)
  {
    double value = 0;
    if (!readNumber(written, value)) {
      at(node);
      fail("search_score " + quote(name) + ": not a finite number: " + quote(written));
    }
    return value;
  }

  static bool readNumber(std::string_view written, double& value)
  {
    const std::string_view text = trimXml(written);
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const auto [stop, error] = std::from_chars(first, last, value);
    return first != last && error == std::errc() && stop == last && std::isfinite(value);
  }

  long integer(const pugi::xml_node& node, std::string_view name, std::string_view written)
  {
    const std::string_view text = trimXml(written);
    long value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const auto [stop, error] = std::from_chars(first, last, value);
    if (first == last || error != std::errc() || stop != last) {
      at(node);
      fail(String(localName(node.name())) + " attribute " + quote(name) +
           ": not an integer: " + quote(written));
    }
    return value;
  }

  String filename_;
  TagScanner scanner_;
  Internal::PeptideBuilder builder_;
  pugi::xml_document document_;
  std::string start_tag_;
  std::string_view element_; // the text parsed last
  unsigned long element_line_ = 1;
  pugi::xml_node fault_node_; // named by the next fault
  std::size_t fault_offset_ = 0;
  /// The query parsed last, and its next hit (empty when all are read).
  struct Query
  {
    const char* spectrum = ""; // in `document_`
    const char* native_id = "";
    int charge = 0;
    double precursor = PeptideSpectrumMatch::NOT_GIVEN;
    std::optional<unsigned long> scan;
  };
  Query query_;
  pugi::xml_node hit_;
  bool done_ = false;
  // The run and its search summary.
  String run_file_;
  std::vector<FixedModification> fixed_;
  std::string decoy_prefix_;
  bool average_masses_ = false;
  std::optional<MassTolerance> tolerance_;
  // The hit being read.
  std::vector<bool> covered_;
  bool has_iprophet_ = false;
  std::array<double, kCodes> mono_{};
  std::array<double, kCodes> average_{};
};

} // namespace

std::unique_ptr<PsmReader> Internal::openPepXml(const String& filename)
{
  auto reader = std::make_unique<PepXmlReader>(filename);
  try {
    if (!reader->start()) return nullptr;
  } catch (const Exception::ParseError&) {
    return nullptr; // not recognised; the other readers tell what is wrong
  }
  return reader;
}

} // namespace Calyx
