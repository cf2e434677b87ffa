// The identifications of a run: one row per peptide-spectrum match, the
// spectrum of the run it points to, and the proxy that filters and sorts
// them.
#pragma once

#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/Types.h>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace Calyx::Viewer {

/// One match with the texts the table shows, made once when it is read.
struct PsmRow
{
  PeptideSpectrumMatch psm;
  QString peptide;  ///< the peptidoform in ProForma, without charge
  QString proteins; ///< the accessions joined by ";"
  /// File position of its spectrum in the run; none until located, or when
  /// the run has no such spectrum.
  std::optional<Size> spectrum;
};

/// The row of `psm` (texts made, not located).
PsmRow psmRowOf(PeptideSpectrumMatch psm);

/// Rows in file order. Column texts for display; `Qt::UserRole` gives the
/// number a numeric column sorts by (NaN when absent).
class PsmTableModel : public QAbstractTableModel
{
  Q_OBJECT

public:
  enum Column {
    Spectrum,
    RunIndex,
    Rank,
    Charge,
    Peptide,
    Score,
    QValue,
    Decoy,
    Proteins,
    ColumnCount
  };

  explicit PsmTableModel(QObject* parent = nullptr);
  ~PsmTableModel() override;

  /// Replaces the rows; the score column is named after the first score of
  /// the first match ("Score" when it has none).
  void setRows(std::vector<PsmRow> rows);
  void clear();
  const std::vector<PsmRow>& rows() const { return rows_; }

  /// Sets each row's spectrum to what `find` says of its match.
  void locate(const std::function<std::optional<Size>(const PeptideSpectrumMatch&)>& find);
  /// Rows whose spectrum was looked for and is not in the run.
  Size unlocatedCount() const { return unlocated_; }
  /// How many matches each spectrum of a run of `run_size` spectra has.
  std::vector<unsigned> matchesPerSpectrum(Size run_size) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

private:
  std::vector<PsmRow> rows_;
  QString score_name_;
  Size unlocated_ = 0;
};

/// Keeps the matches whose q-value is at most a maximum (matches without
/// q-value are then hidden), hides decoys on request, keeps peptidoforms
/// whose ProForma text contains a text (any case) and one charge (0: all).
/// Numeric columns sort as numbers, absent values first (as in the spectrum
/// list); text columns
/// compare runs of digits as numbers ("scan=9" before "scan=10"); ties keep
/// file order.
class PsmFilterModel : public QSortFilterProxyModel
{
  Q_OBJECT

public:
  explicit PsmFilterModel(QObject* parent = nullptr);
  ~PsmFilterModel() override;

  void setMaxQValue(std::optional<double> max_q);
  void setHideDecoys(bool hide);
  void setPeptideText(const QString& text);
  void setCharge(int charge);

protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
  std::optional<double> max_q_;
  bool hide_decoys_ = false;
  QString peptide_text_;
  int charge_ = 0;
};

/// Compares texts with runs of digits taken as numbers; negative, 0 or
/// positive.
int naturalCompare(const QString& a, const QString& b);

} // namespace Calyx::Viewer
