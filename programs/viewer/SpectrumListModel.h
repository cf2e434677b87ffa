// The spectrum list of a run: one row per spectrum, and the proxy that
// filters it by MS level and precursor m/z and sorts it by number.
#pragma once

#include "RunSource.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <optional>
#include <vector>

namespace Calyx::Viewer {

/// Rows in file order, appended as a load delivers them. Column texts for
/// display; `Qt::UserRole` gives the number each column sorts by (NaN for a
/// missing RT or precursor, which sort first). The PSMs column counts the
/// identifications of each spectrum once results are loaded; identified
/// rows are bold.
class SpectrumListModel : public QAbstractTableModel
{
  Q_OBJECT

public:
  enum Column { Index, RT, MSLevel, PrecursorMZ, Charge, Peaks, PSMs, ColumnCount };

  explicit SpectrumListModel(QObject* parent = nullptr);
  ~SpectrumListModel() override;

  void clear();
  void append(const std::vector<SpectrumRow>& rows);
  const std::vector<SpectrumRow>& rows() const { return rows_; }
  /// The number of identifications of each spectrum, by file position
  /// (the PSMs column; empty for none).
  void setMatchCounts(std::vector<unsigned> counts);
  /// The row of the spectrum at file position `index`, if it is listed yet.
  std::optional<int> rowOfSpectrum(Size index) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

private:
  std::vector<SpectrumRow> rows_;
  std::vector<unsigned> matches_;
};

/// Keeps the rows of one MS level (0: all) whose precursor m/z lies in
/// [min, max] (either bound may be open; a range hides rows without
/// precursor). Sorts by `Qt::UserRole`.
class SpectrumFilterModel : public QSortFilterProxyModel
{
  Q_OBJECT

public:
  explicit SpectrumFilterModel(QObject* parent = nullptr);
  ~SpectrumFilterModel() override;

  void setMsLevel(UInt level);
  void setPrecursorRange(std::optional<double> min_mz, std::optional<double> max_mz);

protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
  UInt ms_level_ = 0;
  std::optional<double> min_mz_;
  std::optional<double> max_mz_;
};

} // namespace Calyx::Viewer
