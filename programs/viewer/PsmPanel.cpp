/*
 * Shows the matches in a sortable table and keeps the filter fields, the proxy and the counting
 * line in step. The table sees psms_ only through filter_, so rows in the view are proxy rows and
 * are mapped back before psmChosen reports them. A change in a field runs applyFilter, which
 * copies all fields into the proxy and recounts. New rows in psms_ arrive as a model reset, which
 * rebuilds the charge list, the column widths and the count.
 */
#include "PsmPanel.h"

#include "PsmTableModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace Calyx::Viewer {

PsmPanel::PsmPanel(QWidget* parent)
  : QWidget(parent)
{
  psms_ = new PsmTableModel(this);
  filter_ = new PsmFilterModel(this);
  // Set before this class connects to modelReset further down, so the proxy has handled a reset by
  // the time the panel counts its rows.
  filter_->setSourceModel(psms_);
  view_ = new QTableView(this);
  view_->setObjectName(QStringLiteral("psmTable"));
  view_->setModel(filter_);
  view_->setSortingEnabled(true);
  view_->sortByColumn(-1, Qt::AscendingOrder); // file order until a header is clicked
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
  view_->horizontalHeader()->setStretchLastSection(true);

  max_q_ = new QLineEdit(this);
  max_q_->setPlaceholderText(QStringLiteral("max q"));
  max_q_->setMaximumWidth(70);
  max_q_->setClearButtonEnabled(true);
  max_q_->setToolTip(QStringLiteral("Highest q-value listed (matches without one are then "
                                    "hidden); Return applies"));
  hide_decoys_ = new QCheckBox(QStringLiteral("Hide decoys"), this);
  peptide_ = new QLineEdit(this);
  peptide_->setPlaceholderText(QStringLiteral("peptide contains"));
  peptide_->setClearButtonEnabled(true);
  peptide_->setToolTip(QStringLiteral("Lists the peptidoforms whose ProForma text holds this "
                                      "text, in any case"));
  charge_ = new QComboBox(this);
  charge_->setToolTip(QStringLiteral("Precursor charge of the match"));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("psmStatus"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* fields = new QHBoxLayout;
  fields->addWidget(new QLabel(QStringLiteral("q ≤"), this));
  fields->addWidget(max_q_);
  fields->addWidget(hide_decoys_);
  fields->addWidget(peptide_, 1);
  fields->addWidget(new QLabel(QStringLiteral("z:"), this));
  fields->addWidget(charge_);
  layout->addLayout(fields);
  layout->addWidget(view_, 1);
  layout->addWidget(status_);
  fillCharges();

  // The q-value waits for the end of editing because a half-typed number such as "0." or "1e-"
  // would be applied or refused too early; the peptide text filters at each change.
  connect(max_q_, &QLineEdit::editingFinished, this, [this] { applyFilter(); });
  connect(hide_decoys_, &QCheckBox::toggled, this, [this] { applyFilter(); });
  connect(peptide_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
  connect(charge_, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // The current row becomes invalid when the table is emptied or reset; that is no
            // choice of a match.
            if (!current.isValid()) return;
            // Sorting and filtering move rows, so the view's row number means nothing to users of
            // the source model.
            Q_EMIT psmChosen(filter_->mapToSource(current).row());
          });
  connect(psms_, &QAbstractItemModel::modelReset, this, [this] {
    fillCharges();
    view_->resizeColumnsToContents();
    updateStatus();
  });
}

PsmPanel::~PsmPanel() = default;

void PsmPanel::fillCharges()
{
  // Remembered before the list is cleared, so that a charge also found in the new matches stays
  // selected.
  const int chosen = charge_->currentData().toInt();
  std::set<int> charges;
  for (const PsmRow& row : psms_->rows()) {
    // Charge 0 stands for no charge in a match and for "all" in this list, so it gets no entry of
    // its own. The set removes duplicates and sorts.
    if (row.psm.charge != 0) charges.insert(row.psm.charge);
  }
  // Clearing and filling change the current index several times; unblocked, each change would run
  // applyFilter on a half-built list.
  const QSignalBlocker block(charge_);
  charge_->clear();
  charge_->addItem(QStringLiteral("all"), 0);
  for (const int charge : charges) charge_->addItem(QString::number(charge), charge);
  // findData gives -1 when the former charge is gone, which falls back to entry 0, "all".
  charge_->setCurrentIndex(std::max(charge_->findData(chosen), 0));
  // The blocked signals did not reach applyFilter, so the proxy is given the charge directly.
  filter_->setCharge(charge_->currentData().toInt());
}

void PsmPanel::setFilter(const QString& max_q, bool hide_decoys, const QString& peptide, int charge)
{
  {
    // Holds back the fields' signals so that the filters are applied once, with all four values
    // set. max_q_ needs no blocker, since setText does not emit editingFinished.
    const QSignalBlocker block_decoys(hide_decoys_);
    const QSignalBlocker block_peptide(peptide_);
    const QSignalBlocker block_charge(charge_);
    max_q_->setText(max_q);
    hide_decoys_->setChecked(hide_decoys);
    peptide_->setText(peptide);
    // A charge that no match has is added to the list, so the request is kept and shown rather
    // than turned into "all".
    if (charge_->findData(charge) < 0) charge_->addItem(QString::number(charge), charge);
    charge_->setCurrentIndex(charge_->findData(charge));
  }
  applyFilter();
}

void PsmPanel::applyFilter()
{
  const QString text = max_q_->text().trimmed();
  std::optional<double> max_q;
  if (!text.isEmpty()) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!ok || !(value >= 0.0 && value <= 1.0)) {
      Q_EMIT filterRefused(
          QStringLiteral("maximum q-value '%1' is not a number from 0 to 1").arg(text));
      // Leaves before any setter is called, so a refused q-value keeps the whole previous filter
      // in force.
      return;
    }
    // Stays unset for an empty field, which lists matches without a q-value as well.
    max_q = value;
  }
  filter_->setMaxQValue(max_q);
  filter_->setHideDecoys(hide_decoys_->isChecked());
  filter_->setPeptideText(peptide_->text().trimmed());
  filter_->setCharge(charge_->currentData().toInt());
  updateStatus();
}

void PsmPanel::step(int delta)
{
  const int rows = filter_->rowCount();
  if (rows == 0) return;
  const QModelIndex current = view_->currentIndex();
  // Stops at the ends instead of wrapping: with 10 rows, row 8 and a delta of 5 give row 9.
  // Without a current row the delta is ignored.
  const int row = current.isValid() ? std::clamp(current.row() + delta, 0, rows - 1) : 0;
  // Keeps the column the user was in; an invalid index has column -1, which becomes 0. Changing
  // the current index emits psmChosen through the connection made in the constructor.
  view_->selectionModel()->setCurrentIndex(filter_->index(row, std::max(current.column(), 0)),
                                           QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);
}

QString PsmPanel::statusText() const
{
  return status_->text();
}

void PsmPanel::updateStatus()
{
  status_->setText(QStringLiteral("%1 of %2 PSMs; %3 not found in the run")
                       .arg(filter_->rowCount())
                       .arg(psms_->rowCount())
                       .arg(psms_->unlocatedCount()));
}

} // namespace Calyx::Viewer
