/*
 * Holds the rows of the spectrum list and answers the view's questions about them, with a proxy in
 * front that filters and sorts. `data` gives text for display and plain doubles under
 * `Qt::UserRole`; the proxy sorts by those doubles, but filters on the row structs directly. Match
 * counts are kept apart from the rows and looked up by file position, so they may be set before or
 * after the rows arrive.
 */
#include "SpectrumListModel.h"

#include <QFont>

#include <cmath>

namespace Calyx::Viewer {

SpectrumListModel::SpectrumListModel(QObject* parent)
  : QAbstractTableModel(parent)
{}

SpectrumListModel::~SpectrumListModel() = default;

void SpectrumListModel::clear()
{
  beginResetModel();
  rows_.clear();
  matches_.clear();
  endResetModel();
}

void SpectrumListModel::append(const std::vector<SpectrumRow>& rows)
{
  // An empty batch would announce a range that ends before it starts. With 64 rows listed and 22
  // arriving, the range is 64 to 85.
  if (rows.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  rows_.insert(rows_.end(), rows.begin(), rows.end());
  endInsertRows();
}

void SpectrumListModel::setMatchCounts(std::vector<unsigned> counts)
{
  matches_ = std::move(counts);
  if (!rows_.empty()) Q_EMIT dataChanged(index(0, PSMs), index(rowCount() - 1, PSMs));
}

std::optional<int> SpectrumListModel::rowOfSpectrum(Size index) const
{
  // Rows come in file order, one per spectrum.
  if (index < rows_.size() && rows_[index].index == index) return static_cast<int>(index);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (rows_[r].index == index) return static_cast<int>(r);
  }
  return std::nullopt;
}

int SpectrumListModel::rowCount(const QModelIndex& parent) const
{
  // A table has no child rows, so a valid parent gets 0.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SpectrumListModel::columnCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant SpectrumListModel::data(const QModelIndex& index, int role) const
{
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const SpectrumRow& row = rows_[static_cast<std::size_t>(index.row())];
  // Looked up by file position, not by table row. A spectrum beyond the end of the counts has no
  // matches.
  const unsigned matches = row.index < matches_.size() ? matches_[row.index] : 0;
  // Each column gives a double, so that 9 sorts before 10, which as text it would not. A missing
  // RT or precursor stays NaN here, while the display text below is blank.
  if (role == Qt::UserRole) {
    switch (index.column()) {
    case Index: return static_cast<double>(row.index);
    case RT: return row.rt;
    case MSLevel: return static_cast<double>(row.ms_level);
    case PrecursorMZ: return row.precursor_mz;
    case Charge: return static_cast<double>(row.charge);
    case Peaks: return static_cast<double>(row.peaks);
    case PSMs: return static_cast<double>(matches);
    default: return {};
    }
  }
  if (role == Qt::FontRole && matches > 0) {
    QFont bold;
    bold.setBold(true);
    return bold;
  }
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
  case Index: return QString::number(row.index);
  case RT: return std::isnan(row.rt) ? QString() : QString::number(row.rt, 'f', 2);
  case MSLevel: return QString::number(row.ms_level);
  case PrecursorMZ:
    return std::isnan(row.precursor_mz) ? QString() : QString::number(row.precursor_mz, 'f', 4);
  // An unknown charge shows as blank but still sorts as 0; the same holds for a PSM count of 0.
  case Charge: return row.charge == 0 ? QString() : QString::number(row.charge);
  case Peaks: return QString::number(row.peaks);
  case PSMs: return matches == 0 ? QString() : QString::number(matches);
  default: return {};
  }
}

QVariant SpectrumListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
  case Index: return QStringLiteral("#");
  case RT: return QStringLiteral("RT (s)");
  case MSLevel: return QStringLiteral("MS");
  case PrecursorMZ: return QStringLiteral("Precursor m/z");
  case Charge: return QStringLiteral("z");
  case Peaks: return QStringLiteral("Peaks");
  case PSMs: return QStringLiteral("PSMs");
  default: return {};
  }
}

SpectrumFilterModel::SpectrumFilterModel(QObject* parent)
  : QSortFilterProxyModel(parent)
{
  setSortRole(Qt::UserRole);
}

SpectrumFilterModel::~SpectrumFilterModel() = default;

void SpectrumFilterModel::setMsLevel(UInt level)
{
  ms_level_ = level;
  // Makes the proxy test every source row again; without it the old selection of rows would stay.
  invalidateFilter();
}

void SpectrumFilterModel::setPrecursorRange(std::optional<double> min_mz,
                                            std::optional<double> max_mz)
{
  min_mz_ = min_mz;
  max_mz_ = max_mz;
  invalidateFilter();
}

bool SpectrumFilterModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
  const auto* list = qobject_cast<const SpectrumListModel*>(sourceModel());
  if (list == nullptr || source_parent.isValid()) return true;
  const SpectrumRow& row = list->rows()[static_cast<std::size_t>(source_row)];
  if (ms_level_ != 0 && row.ms_level != ms_level_) return false;
  if (!min_mz_ && !max_mz_) return true;
  // Needed because NaN compares false with both bounds and would pass. A range of 500 to 600 keeps
  // 500 and 600 themselves and hides 600.1 and rows without precursor.
  if (std::isnan(row.precursor_mz)) return false;
  if (min_mz_ && row.precursor_mz < *min_mz_) return false;
  if (max_mz_ && row.precursor_mz > *max_mz_) return false;
  return true;
}

bool SpectrumFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
  const double a = left.data(Qt::UserRole).toDouble();
  const double b = right.data(Qt::UserRole).toDouble();
  // Missing values first, ties in file order.
  if (std::isnan(a) != std::isnan(b)) return std::isnan(a);
  // NaN is equal to nothing, so two missing values must skip this comparison and go to the row
  // order. That keeps the ordering consistent: charge 2 in rows 4 and 9 puts row 4 first. A
  // descending sort swaps the arguments, so missing values then come last.
  if (!std::isnan(a) && a != b) return a < b;
  return left.row() < right.row();
}

} // namespace Calyx::Viewer
