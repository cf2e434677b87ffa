// The identifications table of the viewer with its filter fields and the
// line that counts what is listed.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;

namespace Calyx::Viewer {

class PsmFilterModel;
class PsmTableModel;

/// A table of peptide-spectrum matches, sortable by a click on a header,
/// under a row of filters: maximum q-value (Return applies), hide decoys,
/// peptidoform text (as typed) and charge (those of the matches). The line
/// below says "N of M PSMs; K not found in the run". A row made current
/// (click, keys, `step`) emits `psmChosen`.
class PsmPanel : public QWidget
{
  Q_OBJECT

public:
  explicit PsmPanel(QWidget* parent = nullptr);
  ~PsmPanel() override;

  PsmTableModel* model() const { return psms_; }
  PsmFilterModel* filterModel() const { return filter_; }
  QTableView* view() const { return view_; }

  /// Sets the filter fields and applies them; `charge` 0 for all.
  void setFilter(const QString& max_q, bool hide_decoys, const QString& peptide, int charge);
  /// Moves the current row by `delta` in the table as sorted and filtered
  /// (the first row when none is current).
  void step(int delta);
  /// The counting line.
  QString statusText() const;
  /// Recounts after the matches were located in the run.
  void updateStatus();

Q_SIGNALS:
  /// The user made the match at `source_row` of the model current.
  void psmChosen(int source_row);
  /// The maximum q-value field holds text that is not a number in [0, 1]
  /// (the message quotes it).
  void filterRefused(const QString& message);

private:
  void applyFilter();
  void fillCharges();

  PsmTableModel* psms_ = nullptr;
  PsmFilterModel* filter_ = nullptr;
  QTableView* view_ = nullptr;
  QLineEdit* max_q_ = nullptr;
  QCheckBox* hide_decoys_ = nullptr;
  QLineEdit* peptide_ = nullptr;
  QComboBox* charge_ = nullptr;
  QLabel* status_ = nullptr;
};

} // namespace Calyx::Viewer
