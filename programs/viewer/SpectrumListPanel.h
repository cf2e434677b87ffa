// The spectrum list of the viewer with its filter fields: which spectrum is
// current, moving through the list, the listed spectrum nearest in RT.
#pragma once

#include "RunSource.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLineEdit;
class QTableView;

namespace Calyx::Viewer {

class SpectrumFilterModel;
class SpectrumListModel;

/// A table of the run's spectra, sortable by a click on a header, over a
/// row with the MS level choice and the precursor m/z range (Return
/// applies). A row made current by the user (click, keys, `step`,
/// `selectNearestRT`) emits `spectrumChosen`; `showSpectrum` follows the
/// spectrum shown without emitting.
class SpectrumListPanel : public QWidget
{
  Q_OBJECT

public:
  explicit SpectrumListPanel(QWidget* parent = nullptr);
  ~SpectrumListPanel() override;

  SpectrumListModel* model() const { return list_; }
  SpectrumFilterModel* filterModel() const { return filter_; }
  QTableView* view() const { return view_; }

  /// Makes the row of the spectrum at file position `index` current, if it
  /// is listed; no signal.
  void showSpectrum(Size index);
  /// True when a row is current.
  bool hasCurrent() const;
  /// Moves the current row by `delta` in the list as sorted and filtered.
  void step(int delta);
  /// Makes the listed spectrum nearest to `rt` (s) current.
  void selectNearestRT(double rt);
  /// Sets the filter fields and applies them (see `filterApplied`).
  void setFilter(UInt level, const QString& min_mz, const QString& max_mz);

Q_SIGNALS:
  /// The user made the row of the spectrum at file position `index` current.
  void spectrumChosen(Calyx::Size index);
  /// The filter fields were applied ("3 of 8 spectra listed") or hold bad
  /// text (the message quotes it).
  void filterApplied(const QString& message);

private:
  void applyFilter();
  void makeCurrent(int proxy_row);

  SpectrumListModel* list_ = nullptr;
  SpectrumFilterModel* filter_ = nullptr;
  QTableView* view_ = nullptr;
  QComboBox* level_ = nullptr;
  QLineEdit* min_mz_ = nullptr;
  QLineEdit* max_mz_ = nullptr;
  bool following_ = false; // the current row follows the spectrum shown
  std::optional<Size> shown_;
};

} // namespace Calyx::Viewer
