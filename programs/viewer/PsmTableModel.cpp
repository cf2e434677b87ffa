/*
 * Holds the matches in file order and lets a proxy filter and sort them without touching that
 * order. setRows replaces everything, and locate then fills in the spectrum positions, on which
 * the unlocated count and matchesPerSpectrum depend. Each cell has two forms: a display text, and
 * for numeric columns a number under Qt::UserRole by which lessThan sorts. NaN stands for an
 * absent number throughout and turns into an empty text. The remaining columns are compared by
 * naturalCompare on their display texts.
 */
#include "PsmTableModel.h"

#include <QBrush>
#include <QColor>

#include <cmath>
#include <limits>

namespace Calyx::Viewer {

namespace {

// NaN cannot be confused with a real score or q-value, unlike 0 or -1.
constexpr double absent = std::numeric_limits<double>::quiet_NaN();

double firstScore(const PeptideSpectrumMatch& psm)
{
  return psm.scores.empty() ? absent : psm.scores.front().second;
}

QString numberText(double value)
{
  return std::isnan(value) ? QString() : QString::number(value, 'g', 6);
}

// Decides both the right alignment in data and the comparison in lessThan; a column counted as
// numeric here needs a case under Qt::UserRole.
bool isNumeric(int column)
{
  return column != PsmTableModel::Spectrum && column != PsmTableModel::Peptide &&
         column != PsmTableModel::Proteins;
}

} // namespace

PsmRow psmRowOf(PeptideSpectrumMatch psm)
{
  PsmRow row;
  row.peptide = QString::fromStdString(psm.peptide.toProForma());
  QStringList accessions;
  for (const String& accession : psm.protein_accessions) {
    accessions << QString::fromStdString(accession);
  }
  row.proteins = accessions.join(QLatin1Char(';'));
  // Moved last, because the texts above are made from psm. They are stored since painting, sorting
  // and filtering ask for them over and over.
  row.psm = std::move(psm);
  return row;
}

int naturalCompare(const QString& a, const QString& b)
{
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    // Entered only when both texts are at a digit; a digit against another character is compared
    // as plain characters below. For "scan=9" and "scan=10" the runs are 1 and 2 digits long, so
    // the first is smaller.
    if (a[i].isDigit() && b[j].isDigit()) {
      // Compare the digit runs as numbers: leading zeros skipped, then the
      // longer run is the larger, then digit by digit.
      while (i < a.size() && a[i] == QLatin1Char('0')) ++i;
      while (j < b.size() && b[j] == QLatin1Char('0')) ++j;
      qsizetype end_a = i;
      qsizetype end_b = j;
      while (end_a < a.size() && a[end_a].isDigit()) ++end_a;
      while (end_b < b.size() && b[end_b].isDigit()) ++end_b;
      // Comparing lengths first avoids converting to a number, so runs of any length work without
      // overflow.
      if (end_a - i != end_b - j) return end_a - i < end_b - j ? -1 : 1;
      for (; i < end_a; ++i, ++j) {
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
      }
      // Equal numbers leave both positions behind their runs, even if the zeros differed in count:
      // "scan=007" and "scan=7" compare as equal.
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  // One text is used up and all before it was equal, so the longer one comes later: "scan=1"
  // before "scan=1a".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

PsmTableModel::PsmTableModel(QObject* parent)
  : QAbstractTableModel(parent)
{}

PsmTableModel::~PsmTableModel() = default;

void PsmTableModel::setRows(std::vector<PsmRow> rows)
{
  beginResetModel();
  rows_ = std::move(rows);
  // New rows count as not yet looked for, so the count is 0 until locate runs.
  unlocated_ = 0;
  score_name_ = QStringLiteral("Score");
  if (!rows_.empty() && !rows_.front().psm.scores.empty()) {
    score_name_ = QString::fromStdString(rows_.front().psm.scores.front().first);
  }
  endResetModel();
  // The heading of the score column comes from the rows, so it is announced as changed along with
  // them.
  Q_EMIT headerDataChanged(Qt::Horizontal, Score, Score);
}

void PsmTableModel::clear()
{
  // Going through setRows also resets the views, the unlocated count and the score heading.
  setRows({});
}

void PsmTableModel::locate(
    const std::function<std::optional<Size>(const PeptideSpectrumMatch&)>& find)
{
  // Counted afresh, so locate may be called again with the same rows, for instance for another
  // run.
  unlocated_ = 0;
  for (PsmRow& row : rows_) {
    row.spectrum = find(row.psm);
    if (!row.spectrum) ++unlocated_;
  }
  if (!rows_.empty()) {
    // One signal covers all cells, as the position also affects colours and tool tips. An empty
    // model has no valid corner indexes, hence the check.
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
  }
}

std::vector<unsigned> PsmTableModel::matchesPerSpectrum(Size run_size) const
{
  std::vector<unsigned> counts(run_size, 0);
  for (const PsmRow& row : rows_) {
    // Rows without a position are skipped, as are positions outside the vector. Rows at 3, 3 and 5
    // with a run size of 6 give 0, 0, 0, 2, 0, 1.
    if (row.spectrum && *row.spectrum < run_size) ++counts[*row.spectrum];
  }
  return counts;
}

int PsmTableModel::rowCount(const QModelIndex& parent) const
{
  // Only the invisible root has rows; a table cell has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PsmTableModel::columnCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant PsmTableModel::data(const QModelIndex& index, int role) const
{
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const PsmRow& row = rows_[static_cast<std::size_t>(index.row())];
  const PeptideSpectrumMatch& psm = row.psm;
  // Numbers for sorting, returned as double in each case so that lessThan can read all numeric
  // columns alike. A rank or charge of 0 means absent.
  if (role == Qt::UserRole) {
    switch (index.column()) {
    case RunIndex: return row.spectrum ? static_cast<double>(*row.spectrum) : absent;
    case Rank: return psm.rank == 0 ? absent : static_cast<double>(psm.rank);
    case Charge: return psm.charge == 0 ? absent : static_cast<double>(psm.charge);
    case Score: return firstScore(psm);
    case QValue: return psm.q_value.value_or(absent);
    case Decoy: return psm.decoy ? static_cast<double>(*psm.decoy) : absent;
    default: return {};
    }
  }
  if (role == Qt::TextAlignmentRole && isNumeric(index.column())) {
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  }
  if (role == Qt::ForegroundRole && index.column() == RunIndex && !row.spectrum) {
    return QBrush(QColor(0xb0, 0x00, 0x00));
  }
  if (role == Qt::ToolTipRole && index.column() == Spectrum && !row.spectrum) {
    return QStringLiteral("No spectrum of the run matches this reference");
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
  case Spectrum: return QString::fromStdString(psm.spectrum_ref);
  case RunIndex: return row.spectrum ? QString::number(*row.spectrum) : QStringLiteral("–");
  case Rank: return psm.rank == 0 ? QString() : QString::number(psm.rank);
  case Charge: return psm.charge == 0 ? QString() : QString::number(psm.charge);
  case Peptide: return row.peptide;
  case Score: return numberText(firstScore(psm));
  case QValue: return numberText(psm.q_value.value_or(absent));
  case Decoy:
    if (!psm.decoy) return QString();
    return *psm.decoy ? QStringLiteral("decoy") : QStringLiteral("target");
  case Proteins: return row.proteins;
  default: return {};
  }
}

QVariant PsmTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
  case Spectrum: return QStringLiteral("Spectrum");
  case RunIndex: return QStringLiteral("#");
  case Rank: return QStringLiteral("Rank");
  case Charge: return QStringLiteral("z");
  case Peptide: return QStringLiteral("Peptidoform");
  // The name is empty until the first setRows call.
  case Score: return score_name_.isEmpty() ? QStringLiteral("Score") : score_name_;
  case QValue: return QStringLiteral("q-value");
  case Decoy: return QStringLiteral("Decoy");
  case Proteins: return QStringLiteral("Proteins");
  default: return {};
  }
}

PsmFilterModel::PsmFilterModel(QObject* parent)
  : QSortFilterProxyModel(parent)
{}

PsmFilterModel::~PsmFilterModel() = default;

void PsmFilterModel::setMaxQValue(std::optional<double> max_q)
{
  max_q_ = max_q;
  // Makes the proxy test each row again; without it a new limit would not show.
  invalidateFilter();
}

void PsmFilterModel::setHideDecoys(bool hide)
{
  hide_decoys_ = hide;
  invalidateFilter();
}

void PsmFilterModel::setPeptideText(const QString& text)
{
  peptide_text_ = text;
  invalidateFilter();
}

void PsmFilterModel::setCharge(int charge)
{
  charge_ = charge;
  invalidateFilter();
}

bool PsmFilterModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
  const auto* model = qobject_cast<const PsmTableModel*>(sourceModel());
  if (model == nullptr || source_parent.isValid()) return true;
  const PsmRow& row = model->rows()[static_cast<std::size_t>(source_row)];
  const PeptideSpectrumMatch& psm = row.psm;
  // With a maximum set, a match without a q-value cannot meet it and is hidden: for 0.01, a
  // q-value of 0.01 stays and 0.02 goes.
  if (max_q_ && (!psm.q_value || *psm.q_value > *max_q_)) return false;
  // A match that does not say whether it is a decoy is kept.
  if (hide_decoys_ && psm.decoy.value_or(false)) return false;
  if (charge_ != 0 && psm.charge != charge_) return false;
  return peptide_text_.isEmpty() || row.peptide.contains(peptide_text_, Qt::CaseInsensitive);
}

bool PsmFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
  if (isNumeric(left.column())) {
    const double a = left.data(Qt::UserRole).toDouble();
    const double b = right.data(Qt::UserRole).toDouble();
    // Exactly one value is absent, and the absent one counts as smaller. NaN must be handled
    // before the comparison: it compares false with everything, which would make it look equal to
    // each number and leave the order inconsistent.
    if (std::isnan(a) != std::isnan(b)) return std::isnan(a);
    // Two absent or two equal values fall through to the row comparison.
    if (!std::isnan(a) && a != b) return a < b;
  } else {
    const int order = naturalCompare(left.data().toString(), right.data().toString());
    if (order != 0) return order < 0;
  }
  // Both indexes belong to the source model, so row() is the position in the file and gives equal
  // cells a definite order.
  return left.row() < right.row();
}

} // namespace Calyx::Viewer
