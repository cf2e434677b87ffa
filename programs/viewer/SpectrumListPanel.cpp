/*
 * Shows the spectrum list with its filter fields and keeps its current row in step with the
 * spectrum on display. A row made current by the user, `step` or `selectNearestRT` goes out as
 * `spectrumChosen`, while `showSpectrum` moves the row silently under `following_`. `shown_`
 * remembers the spectrum asked for, so that it can be picked up when its row arrives or a filter
 * lists it again. View rows are proxy rows and must be mapped before they index the list's own
 * rows.
 */
#include "SpectrumListPanel.h"

#include "SpectrumListModel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Calyx::Viewer {

namespace {

/// An optional bound from a field: empty for none; throws for other text.
std::optional<double> boundOf(const QString& text, const char* which)
{
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  bool ok = false;
  const double value = trimmed.toDouble(&ok);
  if (!ok || !std::isfinite(value)) {
    throw std::invalid_argument(std::string(which) + " precursor m/z '" + trimmed.toStdString() +
                                "' is not a number");
  }
  return value;
}

} // namespace

SpectrumListPanel::SpectrumListPanel(QWidget* parent)
  : QWidget(parent)
{
  list_ = new SpectrumListModel(this);
  filter_ = new SpectrumFilterModel(this);
  filter_->setSourceModel(list_);
  view_ = new QTableView(this);
  view_->setModel(filter_);
  view_->setSortingEnabled(true);
  view_->sortByColumn(SpectrumListModel::Index, Qt::AscendingOrder);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
  view_->horizontalHeader()->setStretchLastSection(true);
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

  level_ = new QComboBox(this);
  // The level is stored as item data, where 0 switches the level filter off; `applyFilter` and
  // `setFilter` use this data, not the text.
  level_->addItem(QStringLiteral("all"), 0U);
  for (UInt level = 1; level <= 3; ++level) {
    level_->addItem(QStringLiteral("MS%1").arg(level), level);
  }
  min_mz_ = new QLineEdit(this);
  max_mz_ = new QLineEdit(this);
  for (QLineEdit* field : {min_mz_, max_mz_}) {
    field->setMaximumWidth(80);
    field->setClearButtonEnabled(true);
  }
  min_mz_->setPlaceholderText(QStringLiteral("min m/z"));
  max_mz_->setPlaceholderText(QStringLiteral("max m/z"));
  min_mz_->setToolTip(QStringLiteral("Lowest precursor m/z listed; Return applies"));
  max_mz_->setToolTip(QStringLiteral("Highest precursor m/z listed; Return applies"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* fields = new QHBoxLayout;
  fields->addWidget(new QLabel(QStringLiteral("Level:"), this));
  fields->addWidget(level_);
  fields->addWidget(new QLabel(QStringLiteral("Precursor:"), this));
  fields->addWidget(min_mz_);
  fields->addWidget(new QLabel(QStringLiteral("–"), this));
  fields->addWidget(max_mz_);
  fields->addStretch();
  layout->addLayout(fields);
  layout->addWidget(view_, 1);

  // Connected after the box is filled, because adding its first item already changes the current
  // index and would run the filter too early.
  connect(level_, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
  connect(min_mz_, &QLineEdit::editingFinished, this, [this] { applyFilter(); });
  connect(max_mz_, &QLineEdit::editingFinished, this, [this] { applyFilter(); });
  // The selection model exists only once the view has its model, so this must follow `setModel`.
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (following_ || !current.isValid()) return;
            const QModelIndex source = filter_->mapToSource(current);
            Q_EMIT spectrumChosen(list_->rows()[static_cast<std::size_t>(source.row())].index);
          });
  // Rows arriving after the spectrum was shown pick it up.
  connect(list_, &QAbstractItemModel::rowsInserted, this, [this] {
    // Once a row is current, later batches leave it alone and do not scroll the view.
    if (shown_ && !view_->currentIndex().isValid()) showSpectrum(*shown_);
  });
  // Clearing the list forgets the number, or the next run's rows would select a spectrum of the
  // previous run.
  connect(list_, &QAbstractItemModel::modelReset, this, [this] { shown_.reset(); });
}

SpectrumListPanel::~SpectrumListPanel() = default;

void SpectrumListPanel::showSpectrum(Size index)
{
  // Stored before the early returns, so a spectrum that is not loaded yet or is filtered out can
  // still be selected later.
  shown_ = index;
  const std::optional<int> row = list_->rowOfSpectrum(index);
  if (!row) return;
  const QModelIndex proxy = filter_->mapFromSource(list_->index(*row, 0));
  if (!proxy.isValid() || proxy.row() == view_->currentIndex().row()) return;
  // `setCurrentIndex` signals the row change at once; the flag keeps it from coming back as a
  // choice by the user.
  following_ = true;
  view_->setCurrentIndex(proxy);
  view_->scrollTo(proxy);
  following_ = false;
}

bool SpectrumListPanel::hasCurrent() const
{
  return view_->currentIndex().isValid();
}

void SpectrumListPanel::makeCurrent(int proxy_row)
{
  const QModelIndex current = view_->currentIndex();
  // `following_` is not set, so a change of row is reported as `spectrumChosen`. The current
  // column is kept; without a current cell it is -1, which becomes 0.
  view_->setCurrentIndex(filter_->index(proxy_row, std::max(current.column(), 0)));
}

void SpectrumListPanel::step(int delta)
{
  const int rows = filter_->rowCount();
  if (rows == 0) return;
  const QModelIndex current = view_->currentIndex();
  // Steps stop at the ends of the filtered list: with 10 rows, 5 down from row 8 gives row 9.
  // Without a current row, any step goes to the first one.
  makeCurrent(current.isValid() ? std::clamp(current.row() + delta, 0, rows - 1) : 0);
}

void SpectrumListPanel::selectNearestRT(double rt)
{
  int best = -1;
  double best_distance = 0.0;
  for (int r = 0; r < filter_->rowCount(); ++r) {
    const QModelIndex source = filter_->mapToSource(filter_->index(r, 0));
    const double row_rt = list_->rows()[static_cast<std::size_t>(source.row())].rt;
    if (std::isnan(row_rt)) continue;
    const double distance = std::abs(row_rt - rt);
    // Only listed rows take part, and a negative `best` means none has been found yet. The strict
    // comparison keeps the earlier row on a tie: for 11 s, rows at 10 s and 12 s give whichever is
    // higher in the view.
    if (best < 0 || distance < best_distance) {
      best = r;
      best_distance = distance;
    }
  }
  if (best >= 0) makeCurrent(best);
}

void SpectrumListPanel::setFilter(UInt level, const QString& min_mz, const QString& max_mz)
{
  // Without the block, changing the level would apply the filter with the old bounds still in the
  // fields. `setText` does not emit `editingFinished`, so the filter runs once, at the end.
  const QSignalBlocker block(level_);
  // `findData` gives -1 for a level not offered, such as 4, which then selects "all".
  level_->setCurrentIndex(std::max(level_->findData(level), 0));
  min_mz_->setText(min_mz);
  max_mz_->setText(max_mz);
  applyFilter();
}

void SpectrumListPanel::applyFilter()
{
  std::optional<double> low;
  std::optional<double> high;
  try {
    // Both fields are read before the proxy is touched, so a bad text leaves the whole filter as
    // it was and only its message is sent.
    low = boundOf(min_mz_->text(), "lowest");
    high = boundOf(max_mz_->text(), "highest");
  } catch (const std::exception& e) {
    Q_EMIT filterApplied(QString::fromStdString(e.what()));
    return;
  }
  filter_->setMsLevel(level_->currentData().toUInt());
  filter_->setPrecursorRange(low, high);
  // Makes the displayed spectrum current again if the new filter lists it.
  if (shown_) showSpectrum(*shown_);
  Q_EMIT filterApplied(
      QStringLiteral("%1 of %2 spectra listed").arg(filter_->rowCount()).arg(list_->rowCount()));
}

} // namespace Calyx::Viewer
