// Readers of peptide-spectrum matches: the PSM section of mzTab 1.0 and the
// PSM tables of Sage and MSFragger, behind PsmFile::open (which also hands
// out the mzIdentML reader of PsmMzIdentML.cpp and the pepXML reader of
// PsmPepXml.cpp).
#include <calyx/Constants.h>
#include <calyx/EmpiricalFormula.h>
#include <calyx/Exception.h>
#include <calyx/ModificationDB.h>
#include <calyx/PeptideSpectrumMatch.h>

#include "CompressedInput.h"
#include "PsmCommon.h"
#include "PsmMzIdentML.h"
#include "TextLines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace Calyx {

namespace {

constexpr std::string_view kFormats =
    "an mzTab file, an mzIdentML file, a Sage results.sage.tsv, an MSFragger psm.tsv or a "
    "pepXML file";

using Internal::massToMz;
using Internal::PeptideBuilder;
using Internal::quote;
using Internal::readReferenceNumbers;

std::string_view trim(std::string_view text)
{
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void split(std::string_view line, char separator, std::vector<std::string_view>& fields)
{
  fields.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(separator, start);
    if (end == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
}

/// The file read line by line, counting lines, with the errors that name them.
class Lines final : public Internal::PsmErrors
{
public:
  explicit Lines(const String& filename)
    : filename_(filename)
  {
    struct stat info
    {};
    const bool is_folder = ::stat(filename.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (is_folder || !in_.open(filename)) throw Exception::FileNotFound(CALYX_HERE, filename);
    std::size_t size = 0;
    if (!in_.compressed() && ::stat(filename.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      size = static_cast<std::size_t>(info.st_size);
    }
    reader_ = std::make_unique<Internal::LineReader>(in_, filename_, size);
  }

  /// The next line without its line end (a carriage return before the line
  /// feed is dropped, and a UTF-8 byte-order mark at the start of the file).
  bool next(std::string_view& line)
  {
    if (!reader_->nextLine(line)) return false;
    ++number_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (number_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    return true;
  }

  unsigned long number() const { return number_; }
  const String& filename() const { return filename_; }

  [[noreturn]] void fail(const String& what) const override
  {
    throw Exception::ParseError(CALYX_HERE, "line " + String(number_) + ": " + what, filename_);
  }

  /// A finite number filling the whole field.
  double finite(std::string_view text, std::string_view column) const
  {
    double value = 0;
    const char* last = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), last, value);
    if (error != std::errc() || stop != last || !std::isfinite(value)) {
      fail("column " + quote(column) + ": not a finite number: " + quote(text));
    }
    return value;
  }

  /// A number, or NaN for an empty field, "null" or "NaN".
  double optionalNumber(std::string_view text, std::string_view column) const
  {
    if (text.empty() || text == "null" || text == "NaN") return PeptideSpectrumMatch::NOT_GIVEN;
    return finite(text, column);
  }

  long integer(std::string_view text, std::string_view column) const
  {
    long value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const auto [stop, error] = std::from_chars(first, last, value);
    if (text.empty() || error != std::errc() || stop != last) {
      fail("column " + quote(column) + ": not an integer: " + quote(text));
    }
    return value;
  }

  int charge(std::string_view text, std::string_view column) const
  {
    const long value = integer(text, column);
    if (value < -1000 || value > 1000) {
      fail("column " + quote(column) + ": charge out of range: " + quote(text));
    }
    return static_cast<int>(value);
  }

private:
  String filename_;
  Internal::CompressedInput in_;
  std::unique_ptr<Internal::LineReader> reader_;
  unsigned long number_ = 0;
};

/// The columns of a table header by name.
class Header
{
public:
  void read(const std::vector<std::string_view>& fields)
  {
    names_.assign(fields.begin(), fields.end());
  }
  std::size_t size() const { return names_.size(); }
  const std::string& name(std::size_t column) const { return names_[column]; }
  /// The column with this name, or npos.
  std::size_t find(std::string_view name) const
  {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return i;
    }
    return std::string_view::npos;
  }
  std::size_t require(std::string_view name, const Lines& lines) const
  {
    const std::size_t column = find(name);
    if (column == std::string_view::npos) lines.fail("header lacks the column " + quote(name));
    return column;
  }

private:
  std::vector<std::string> names_;
};

// ---------------------------------------------------------------- mzTab

/// The fields of an mzTab parameter `[CV, accession, name, value]`.
struct CvParam
{
  String accession;
  String name;
};

class MzTabReader final : public PsmReader
{
public:
  MzTabReader(std::unique_ptr<Lines> lines, std::string_view first)
    : lines_(std::move(lines))
    , builder_(*lines_)
  {
    pending_.assign(first);
    have_pending_ = true;
  }

  String getFormat() const override { return "mzTab"; }

  bool next(PeptideSpectrumMatch& psm) override
  {
    psm.clear();
    if (!nextRow()) return false;
    fillFromRow(psm);
    const std::string id(fields_[id_column_]);
    const std::string ref(fields_[ref_column_]);
    const std::string sequence(fields_[sequence_column_]);
    // Further rows of the same match name further proteins.
    while (nextRow()) {
      if (fields_[id_column_] != id || fields_[ref_column_] != ref ||
          fields_[sequence_column_] != sequence) {
        row_waiting_ = true;
        break;
      }
      addAccession(psm);
    }
    return true;
  }

private:
  /// The next PSM row into `row_`/`fields_`, reading metadata and the header
  /// on the way; false at the end of the file.
  bool nextRow()
  {
    if (row_waiting_) {
      row_waiting_ = false;
      return true;
    }
    std::string_view line;
    while (true) {
      if (have_pending_) {
        have_pending_ = false;
        line = pending_;
      } else if (!lines_->next(line)) {
        return false;
      }
      if (line.empty()) continue;
      if (line.substr(0, 4) == "MTD\t") {
        metadata(line);
      } else if (line.substr(0, 4) == "PSH\t") {
        header(line);
      } else if (line.substr(0, 4) == "PSM\t") {
        if (header_.size() == 0) lines_->fail("PSM row before the PSH header");
        row_.assign(line);
        split(row_, '\t', fields_);
        if (fields_.size() != header_.size()) {
          lines_->fail("PSM row has " + String(static_cast<unsigned long>(fields_.size())) +
                       " fields, the PSH header " +
                       String(static_cast<unsigned long>(header_.size())));
        }
        for (auto& field : fields_) field = trim(field);
        return true;
      } else if (line.size() < 4 || line[3] != '\t') {
        if (line.substr(0, 3) != "COM") lines_->fail("not an mzTab line: " + quote(line));
      }
      // Other sections (PRH, PRT, PEH, PEP, SMH, SML) and comments are skipped.
    }
  }

  CvParam cvParam(std::string_view text) const
  {
    text = trim(text);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
      lines_->fail("not a parameter [CV, accession, name, value]: " + quote(text));
    }
    std::vector<std::string_view> parts;
    split(text.substr(1, text.size() - 2), ',', parts);
    if (parts.size() < 4) {
      lines_->fail("not a parameter [CV, accession, name, value]: " + quote(text));
    }
    return CvParam{String(trim(parts[1])), String(trim(parts[2]))};
  }

  /// The number n in `key[n]` at the start of `text` after `key`, with
  /// `rest` the text after the bracket.
  bool indexed(std::string_view text, std::string_view key, unsigned long& n,
               std::string_view& rest) const
  {
    if (text.substr(0, key.size()) != key || text.size() <= key.size() || text[key.size()] != '[') {
      return false;
    }
    const std::size_t close = text.find(']', key.size());
    if (close == std::string_view::npos) lines_->fail("unclosed '[' in " + quote(text));
    const char* first = text.data() + key.size() + 1;
    const auto [stop, error] = std::from_chars(first, text.data() + close, n);
    if (error != std::errc() || stop != text.data() + close) {
      lines_->fail("not an index in " + quote(text));
    }
    rest = text.substr(close + 1);
    return true;
  }

  void metadata(std::string_view line)
  {
    std::vector<std::string_view> parts;
    split(line, '\t', parts);
    if (parts.size() < 3) lines_->fail("MTD line without key and value: " + quote(line));
    const std::string_view key = trim(parts[1]);
    const std::string_view value = trim(parts[2]);
    unsigned long n = 0;
    std::string_view rest;
    if (indexed(key, "ms_run", n, rest) && rest == "-location") {
      runs_[n] = String(value);
    } else if (indexed(key, "psm_search_engine_score", n, rest) && rest.empty()) {
      score_params_[n] = cvParam(value);
    } else if (indexed(key, "fixed_mod", n, rest)) {
      FixedMod& fixed = fixed_mods_[n];
      if (rest.empty()) {
        fixed.param = cvParam(value);
      } else if (rest == "-site") {
        fixed.site = String(value);
      } else if (rest == "-position") {
        fixed.position = String(value);
      }
    }
  }

  void header(std::string_view line)
  {
    header_text_.assign(line);
    std::vector<std::string_view> names;
    split(header_text_, '\t', names);
    for (auto& name : names) name = trim(name);
    header_.read(names);
    sequence_column_ = header_.require("sequence", *lines_);
    id_column_ = header_.require("PSM_ID", *lines_);
    accession_column_ = header_.require("accession", *lines_);
    modifications_column_ = header_.require("modifications", *lines_);
    ref_column_ = header_.require("spectra_ref", *lines_);
    charge_column_ = header_.require("charge", *lines_);
    exp_column_ = header_.require("exp_mass_to_charge", *lines_);
    calc_column_ = header_.require("calc_mass_to_charge", *lines_);
    pre_column_ = header_.find("pre");
    score_columns_.clear();
    q_column_ = pep_column_ = decoy_column_ = std::string_view::npos;
    for (std::size_t i = 0; i < header_.size(); ++i) {
      const std::string_view name = header_.name(i);
      unsigned long n = 0;
      std::string_view rest;
      if (indexed(name, "search_engine_score", n, rest) && rest.empty()) {
        auto param = score_params_.find(n);
        ScoreColumn column{i, String(name), false, false};
        if (param != score_params_.end()) {
          column.name = param->second.name;
          column.is_q = param->second.accession == "MS:1002354";
          column.is_pep =
              param->second.accession == "MS:1001493" || param->second.name.hasSuffix(":PEP");
        }
        score_columns_.push_back(column);
      } else if (name.substr(0, 4) == "opt_") {
        String lower(name);
        lower.toLower();
        if (lower.find("decoy") != String::npos) {
          decoy_column_ = i;
        } else if (lower.find("q-value") != String::npos || lower.find("q_value") != String::npos) {
          if (q_column_ == std::string_view::npos) q_column_ = i;
        } else if (lower.find("posterior_error_probability") != String::npos ||
                   lower.hasSuffix("_pep")) {
          if (pep_column_ == std::string_view::npos) pep_column_ = i;
        }
      }
    }
    resolveFixedMods();
  }

  void resolveFixedMods()
  {
    fixed_.clear();
    for (const auto& [n, fixed] : fixed_mods_) {
      const CvParam& param = fixed.param;
      // "No fixed modifications searched" and other MS terms carry no delta.
      if (param.accession.hasPrefix("MS:") || (param.accession.empty() && param.name.empty())) {
        continue;
      }
      ResolvedFixed resolved;
      resolved.site = fixed.site;
      resolved.protein_only =
          fixed.position == "Protein N-term" || fixed.position == "Protein C-term";
      const String& text = param.accession.hasPrefix("CHEMMOD:") || param.accession.empty()
                               ? (param.accession.empty() ? param.name : param.accession)
                               : param.accession;
      if (fixed.site.empty()) {
        lines_->fail("fixed_mod[" + String(n) + "] has no site");
      }
      resolved.modification = modification(text, fixed.site, "fixed_mod[" + String(n) + "]");
      fixed_.push_back(resolved);
    }
  }

  /// A modification by mzTab accession: `UNIMOD:n` or `CHEMMOD:` with a
  /// mass delta or a formula.
  ModificationRef modification(std::string_view text, std::string_view site,
                               std::string_view context)
  {
    if (text.substr(0, 7) == "UNIMOD:") {
      const Modification* record = ModificationDB::getInstance()->findModification(String(text));
      if (record == nullptr) lines_->fail("unknown Unimod accession " + quote(text));
      return ModificationRef(*record, ModificationRef::ByTitle);
    }
    if (text.substr(0, 8) == "CHEMMOD:") {
      const std::string_view delta_text = text.substr(8);
      double delta = 0;
      const char* first = delta_text.data();
      const char* last = first + delta_text.size();
      if (first != last && *first == '+') ++first;
      const auto [stop, error] = std::from_chars(first, last, delta);
      if (first != last && error == std::errc() && stop == last && std::isfinite(delta)) {
        return builder_.match(delta, site, modificationMassTolerance(delta_text));
      }
      try {
        const double mass = EmpiricalFormula(String(delta_text)).getMonoWeight();
        return builder_.match(mass, site, 0.001);
      } catch (const Exception::BaseException&) {
        lines_->fail("CHEMMOD is neither a mass nor a formula: " + quote(text));
      }
    }
    lines_->fail("modification " + quote(text) + " in " + quote(context) +
                 " is neither UNIMOD: nor CHEMMOD:");
  }

  void readModifications(std::string_view text)
  {
    if (text.empty() || text == "null" || text == "0") return;
    // Entries separated by commas outside brackets.
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] == '[') ++depth;
      if (i < text.size() && text[i] == ']') --depth;
      if (i == text.size() || (text[i] == ',' && depth == 0)) {
        modificationEntry(trim(text.substr(start, i - start)), text);
        start = i + 1;
      }
    }
  }

  void modificationEntry(std::string_view entry, std::string_view all)
  {
    if (entry.empty()) lines_->fail("empty entry in modifications " + quote(all));
    // Positions: digits, optional [parameter], '|' between alternatives; then '-'.
    std::size_t i = 0;
    std::optional<std::size_t> position;
    while (i < entry.size() && entry[i] != '-') {
      if (entry[i] >= '0' && entry[i] <= '9') {
        std::size_t value = 0;
        const auto [stop, error] =
            std::from_chars(entry.data() + i, entry.data() + entry.size(), value);
        if (error != std::errc()) lines_->fail("bad position in modification " + quote(entry));
        if (!position) position = value;
        i = static_cast<std::size_t>(stop - entry.data());
      } else if (entry[i] == '[') {
        const std::size_t close = entry.find(']', i);
        if (close == std::string_view::npos) {
          lines_->fail("unclosed '[' in modification " + quote(entry));
        }
        i = close + 1;
      } else if (entry[i] == '|') {
        ++i;
      } else {
        break;
      }
    }
    if (i >= entry.size() || entry[i] != '-' || !position) {
      if (entry.front() == '[') return; // a parameter alone, such as a neutral loss
      lines_->fail("modification without position: " + quote(entry));
    }
    const std::string_view accession = trim(entry.substr(i + 1));
    if (!accession.empty() && accession.front() == '[' && accession.back() == ']') {
      return; // a parameter in place of the accession: a neutral loss
    }
    if (*position > builder_.length() + 1) {
      lines_->fail("modification position " + String(static_cast<unsigned long>(*position)) +
                   " outside the peptide of " +
                   String(static_cast<unsigned long>(builder_.length())) +
                   " residues: " + quote(entry));
    }
    builder_.add(*position, modification(accession, builder_.site(*position), entry));
  }

  void addAccession(PeptideSpectrumMatch& psm) const
  {
    const std::string_view accession = fields_[accession_column_];
    if (accession.empty() || accession == "null") return;
    psm.protein_accessions.emplace_back(accession);
  }

  void fillFromRow(PeptideSpectrumMatch& psm)
  {
    const std::string_view sequence = fields_[sequence_column_];
    if (sequence.find('[') != std::string_view::npos) {
      builder_.readBracketed(sequence);
    } else {
      builder_.start(sequence);
      if (sequence.empty() || sequence == "null") lines_->fail("PSM row without sequence");
    }
    readModifications(fields_[modifications_column_]);
    const bool protein_nterm = pre_column_ != std::string_view::npos && fields_[pre_column_] == "-";
    for (const ResolvedFixed& fixed : fixed_) {
      if (fixed.site == "N-term") {
        if ((!fixed.protein_only || protein_nterm) && !builder_.has(0)) {
          builder_.add(0, fixed.modification);
        }
      } else if (fixed.site == "C-term") {
        if (!fixed.protein_only && !builder_.has(builder_.length() + 1)) {
          builder_.add(builder_.length() + 1, fixed.modification);
        }
      } else {
        for (std::size_t p = 1; p <= builder_.length(); ++p) {
          if (fixed.site.size() == 1 && builder_.residue(p) == fixed.site[0] && !builder_.has(p)) {
            builder_.add(p, fixed.modification);
          }
        }
      }
    }
    psm.peptide = builder_.build(sequence);

    psm.spectrum_ref = String(fields_[ref_column_]);
    std::string_view ref = fields_[ref_column_];
    ref = ref.substr(0, ref.find('|'));
    unsigned long run = 0;
    std::string_view rest;
    if (indexed(ref, "ms_run", run, rest)) {
      auto location = runs_.find(run);
      if (location != runs_.end()) psm.file_name = location->second;
      readReferenceNumbers(rest.substr(rest.empty() ? 0 : 1), psm);
    }
    const std::string_view charge = fields_[charge_column_];
    if (!charge.empty() && charge != "null") {
      const double value = lines_->finite(charge, "charge");
      if (value != std::floor(value) || std::fabs(value) > 1000) {
        lines_->fail("column \"charge\": not an integer: " + quote(charge));
      }
      psm.charge = static_cast<int>(value);
    }
    psm.experimental_mz = lines_->optionalNumber(fields_[exp_column_], "exp_mass_to_charge");
    psm.calculated_mz = lines_->optionalNumber(fields_[calc_column_], "calc_mass_to_charge");
    for (const ScoreColumn& column : score_columns_) {
      const double value =
          lines_->optionalNumber(fields_[column.column], header_.name(column.column));
      if (std::isnan(value)) continue;
      psm.scores.emplace_back(column.name, value);
      if (column.is_q) psm.q_value = value;
      if (column.is_pep) psm.pep = value;
    }
    auto optional = [&](std::size_t column) -> std::optional<double> {
      if (column == std::string_view::npos) return std::nullopt;
      const double value = lines_->optionalNumber(fields_[column], header_.name(column));
      if (std::isnan(value)) return std::nullopt;
      return value;
    };
    if (auto q = optional(q_column_)) psm.q_value = q;
    if (auto pep = optional(pep_column_)) psm.pep = pep;
    if (decoy_column_ != std::string_view::npos) {
      const std::string_view decoy = fields_[decoy_column_];
      if (decoy == "1" || decoy == "true") {
        psm.decoy = true;
      } else if (decoy == "0" || decoy == "false") {
        psm.decoy = false;
      } else if (!decoy.empty() && decoy != "null") {
        lines_->fail("column " + quote(header_.name(decoy_column_)) +
                     ": not 0 or 1: " + quote(decoy));
      }
    }
    addAccession(psm);
  }

  struct FixedMod
  {
    CvParam param;
    String site;
    String position;
  };
  struct ResolvedFixed
  {
    ModificationRef modification{0.0};
    String site;
    bool protein_only = false;
  };
  struct ScoreColumn
  {
    std::size_t column;
    String name;
    bool is_q;
    bool is_pep;
  };

  std::unique_ptr<Lines> lines_;
  PeptideBuilder builder_;
  std::string pending_;
  bool have_pending_ = false;
  bool row_waiting_ = false;
  std::string row_;
  std::vector<std::string_view> fields_;
  std::string header_text_;
  Header header_;
  std::map<unsigned long, String> runs_;
  std::map<unsigned long, CvParam> score_params_;
  std::map<unsigned long, FixedMod> fixed_mods_;
  std::vector<ResolvedFixed> fixed_;
  std::vector<ScoreColumn> score_columns_;
  std::size_t sequence_column_ = 0, id_column_ = 0, accession_column_ = 0,
              modifications_column_ = 0, ref_column_ = 0, charge_column_ = 0, exp_column_ = 0,
              calc_column_ = 0, pre_column_ = std::string_view::npos,
              q_column_ = std::string_view::npos, pep_column_ = std::string_view::npos,
              decoy_column_ = std::string_view::npos;
};

// ---------------------------------------------------------------- tables

/// The tab-separated PSM tables: one header line, one PSM per line.
class TableReader : public PsmReader
{
public:
  TableReader(std::unique_ptr<Lines> lines, std::string_view header_line)
    : lines_(std::move(lines))
    , builder_(*lines_)
  {
    header_text_.assign(header_line);
    std::vector<std::string_view> names;
    split(header_text_, '\t', names);
    for (auto& name : names) name = trim(name);
    header_.read(names);
  }

  bool next(PeptideSpectrumMatch& psm) override
  {
    psm.clear();
    std::string_view line;
    do {
      if (!lines_->next(line)) return false;
    } while (trim(line).empty());
    split(line, '\t', fields_);
    if (fields_.size() != header_.size()) {
      lines_->fail("row has " + String(static_cast<unsigned long>(fields_.size())) +
                   " fields, the header " + String(static_cast<unsigned long>(header_.size())));
    }
    for (auto& field : fields_) field = trim(field);
    fill(psm);
    return true;
  }

protected:
  virtual void fill(PeptideSpectrumMatch& psm) = 0;

  std::size_t optionalColumn(std::string_view name) const { return header_.find(name); }

  std::unique_ptr<Lines> lines_;
  PeptideBuilder builder_;
  std::string header_text_;
  Header header_;
  std::vector<std::string_view> fields_;
};

class SageReader final : public TableReader
{
public:
  static bool recognises(const std::vector<std::string_view>& names)
  {
    auto has = [&](std::string_view name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    return has("psm_id") && has("peptide") && has("scannr") && has("calcmass");
  }

  SageReader(std::unique_ptr<Lines> lines, std::string_view header_line)
    : TableReader(std::move(lines), header_line)
  {
    peptide_ = header_.require("peptide", *lines_);
    proteins_ = header_.require("proteins", *lines_);
    filename_ = header_.require("filename", *lines_);
    scannr_ = header_.require("scannr", *lines_);
    rank_ = header_.require("rank", *lines_);
    label_ = header_.require("label", *lines_);
    expmass_ = header_.require("expmass", *lines_);
    calcmass_ = header_.require("calcmass", *lines_);
    charge_ = header_.require("charge", *lines_);
    q_ = optionalColumn("spectrum_q");
    static constexpr std::string_view kScores[] = {
        "hyperscore",      "delta_next", "delta_best", "poisson",  "sage_discriminant_score",
        "posterior_error", "spectrum_q", "peptide_q",  "protein_q"};
    for (std::size_t i = 0; i < header_.size(); ++i) {
      if (std::find(std::begin(kScores), std::end(kScores), header_.name(i)) != std::end(kScores)) {
        scores_.push_back(i);
      }
    }
  }

  String getFormat() const override { return "Sage"; }

private:
  void fill(PeptideSpectrumMatch& psm) override
  {
    const std::string_view peptide = fields_[peptide_];
    builder_.readBracketed(peptide);
    psm.peptide = builder_.build(peptide);
    psm.spectrum_ref = String(fields_[scannr_]);
    readReferenceNumbers(fields_[scannr_], psm);
    psm.file_name = String(fields_[filename_]);
    const long rank = lines_->integer(fields_[rank_], "rank");
    if (rank < 0 || rank > 1000000)
      lines_->fail("column \"rank\": out of range: " + quote(fields_[rank_]));
    psm.rank = static_cast<int>(rank);
    psm.charge = lines_->charge(fields_[charge_], "charge");
    const std::string_view label = fields_[label_];
    if (label == "-1") {
      psm.decoy = true;
    } else if (label == "1") {
      psm.decoy = false;
    } else {
      lines_->fail("column \"label\": not 1 (target) or -1 (decoy): " + quote(label));
    }
    psm.experimental_mz =
        massToMz(lines_->optionalNumber(fields_[expmass_], "expmass"), psm.charge);
    psm.calculated_mz =
        massToMz(lines_->optionalNumber(fields_[calcmass_], "calcmass"), psm.charge);
    for (const std::size_t column : scores_) {
      const double value = lines_->optionalNumber(fields_[column], header_.name(column));
      if (!std::isnan(value)) psm.scores.emplace_back(String(header_.name(column)), value);
      if (column == q_ && !std::isnan(value)) psm.q_value = value;
    }
    std::vector<std::string_view> proteins;
    split(fields_[proteins_], ';', proteins);
    for (const std::string_view protein : proteins) {
      if (!trim(protein).empty()) psm.protein_accessions.emplace_back(trim(protein));
    }
  }

  std::size_t peptide_, proteins_, filename_, scannr_, rank_, label_, expmass_, calcmass_, charge_,
      q_;
  std::vector<std::size_t> scores_;
};

class MSFraggerReader final : public TableReader
{
public:
  static bool recognises(const std::vector<std::string_view>& names)
  {
    auto has = [&](std::string_view name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    return has("Spectrum") && has("Peptide") && has("Charge") && has("Calculated M/Z");
  }

  MSFraggerReader(std::unique_ptr<Lines> lines, std::string_view header_line)
    : TableReader(std::move(lines), header_line)
  {
    spectrum_ = header_.require("Spectrum", *lines_);
    peptide_ = header_.require("Peptide", *lines_);
    charge_ = header_.require("Charge", *lines_);
    calc_ = header_.require("Calculated M/Z", *lines_);
    mods_ = header_.require("Assigned Modifications", *lines_);
    observed_ = optionalColumn("Observed M/Z");
    probability_ = optionalColumn("PeptideProphet Probability");
    protein_ = optionalColumn("Protein");
    mapped_ = optionalColumn("Mapped Proteins");
    for (std::string_view name : {"Expectation", "Hyperscore", "Nextscore"}) {
      const std::size_t column = optionalColumn(name);
      if (column != std::string_view::npos) scores_.push_back(column);
    }
    std::sort(scores_.begin(), scores_.end());
  }

  String getFormat() const override { return "MSFragger"; }

private:
  void fill(PeptideSpectrumMatch& psm) override
  {
    const std::string_view peptide = fields_[peptide_];
    if (peptide.empty()) lines_->fail("PSM row without peptide");
    builder_.start(peptide);
    readModifications(fields_[mods_]);
    psm.peptide = builder_.build(peptide);
    const std::string_view spectrum = fields_[spectrum_];
    psm.spectrum_ref = String(spectrum);
    // name.first.last.charge
    const std::size_t charge_dot = spectrum.rfind('.');
    const std::size_t last_dot = charge_dot == std::string_view::npos || charge_dot == 0
                                     ? std::string_view::npos
                                     : spectrum.rfind('.', charge_dot - 1);
    const std::size_t first_dot = last_dot == std::string_view::npos || last_dot == 0
                                      ? std::string_view::npos
                                      : spectrum.rfind('.', last_dot - 1);
    if (first_dot == std::string_view::npos) {
      lines_->fail("column \"Spectrum\": not name.first.last.charge: " + quote(spectrum));
    }
    psm.file_name = String(spectrum.substr(0, first_dot));
    psm.scan_number = static_cast<unsigned long>(
        lines_->integer(spectrum.substr(first_dot + 1, last_dot - first_dot - 1), "Spectrum"));
    psm.charge = lines_->charge(fields_[charge_], "Charge");
    psm.calculated_mz = lines_->optionalNumber(fields_[calc_], "Calculated M/Z");
    if (observed_ != std::string_view::npos) {
      psm.experimental_mz = lines_->optionalNumber(fields_[observed_], "Observed M/Z");
    }
    for (const std::size_t column : scores_) {
      const double value = lines_->optionalNumber(fields_[column], header_.name(column));
      if (!std::isnan(value)) psm.scores.emplace_back(String(header_.name(column)), value);
    }
    if (probability_ != std::string_view::npos) {
      const double value =
          lines_->optionalNumber(fields_[probability_], "PeptideProphet Probability");
      if (!std::isnan(value)) psm.probability = value;
    }
    if (protein_ != std::string_view::npos && !fields_[protein_].empty()) {
      psm.protein_accessions.emplace_back(fields_[protein_]);
    }
    if (mapped_ != std::string_view::npos && !fields_[mapped_].empty()) {
      std::vector<std::string_view> proteins;
      split(fields_[mapped_], ',', proteins);
      for (const std::string_view protein : proteins) {
        if (!trim(protein).empty()) psm.protein_accessions.emplace_back(trim(protein));
      }
    }
  }

  /// `5M(15.9949), N-term(42.0106), C-term(...)`, positions from 1.
  void readModifications(std::string_view text)
  {
    if (trim(text).empty()) return;
    std::vector<std::string_view> entries;
    split(text, ',', entries);
    for (std::string_view entry : entries) {
      entry = trim(entry);
      const std::size_t open = entry.find('(');
      if (open == std::string_view::npos || entry.back() != ')' || open == 0) {
        lines_->fail("column \"Assigned Modifications\": not position(mass): " + quote(entry));
      }
      const std::string_view where = entry.substr(0, open);
      const std::string_view mass = entry.substr(open + 1, entry.size() - open - 2);
      std::size_t position = 0;
      if (where == "N-term" || where == "n") {
        position = 0;
      } else if (where == "C-term" || where == "c") {
        position = builder_.length() + 1;
      } else {
        const char residue = where.back();
        const auto [stop, error] =
            std::from_chars(where.data(), where.data() + where.size() - 1, position);
        if (error != std::errc() || stop != where.data() + where.size() - 1 || position == 0 ||
            position > builder_.length()) {
          lines_->fail("column \"Assigned Modifications\": bad position in " + quote(entry));
        }
        if (builder_.residue(position) != residue) {
          lines_->fail("column \"Assigned Modifications\": residue " + String(position) +
                       " of the peptide is not " + String::printable(residue) + ": " +
                       quote(entry));
        }
      }
      const double delta = lines_->finite(mass, "Assigned Modifications");
      builder_.addMass(position, delta, modificationMassTolerance(mass), entry, entry);
    }
  }

  std::size_t spectrum_, peptide_, charge_, calc_, mods_, observed_, probability_, protein_,
      mapped_;
  std::vector<std::size_t> scores_;
};

} // namespace

std::unique_ptr<PsmReader> PsmFile::open(const String& filename)
{
  auto lines = std::make_unique<Lines>(filename);
  const Internal::XmlRoot root = Internal::xmlRoot(filename);
  if (root.name == "MzIdentML") {
    if (!root.prefix.empty()) {
      throw Exception::ParseError(CALYX_HERE,
                                  "line " + String(root.line) + ": <" + root.prefix +
                                      ":MzIdentML>: mzIdentML with namespace prefixes is not "
                                      "read; only elements in the default namespace are",
                                  filename);
    }
    return Internal::Psm::openMzIdentML(filename);
  }
  if (auto reader = Internal::openPepXml(filename)) return reader;
  std::string_view line;
  while (true) {
    if (!lines->next(line)) {
      throw Exception::ParseError(CALYX_HERE, "empty file: not " + String(kFormats), filename);
    }
    if (!trim(line).empty() && line.substr(0, 4) != "COM\t") break;
  }
  if (line.substr(0, 4) == "MTD\t") return std::make_unique<MzTabReader>(std::move(lines), line);
  std::vector<std::string_view> names;
  split(line, '\t', names);
  for (auto& name : names) name = trim(name);
  if (SageReader::recognises(names)) return std::make_unique<SageReader>(std::move(lines), line);
  if (MSFraggerReader::recognises(names)) {
    return std::make_unique<MSFraggerReader>(std::move(lines), line);
  }
  lines->fail("not " + String(kFormats) + ": " + quote(line));
}

} // namespace Calyx
