/*
 * A toolbar gathers a peptide, a mass tolerance and a choice of ion series, and applies them to a
 * canvas on request. User edits do not touch the canvas directly: Return in a field or a toggled
 * box emits changed(), and annotate() then reads the widgets afresh when it is called. The widgets
 * are the only state, so the setters and getters work straight on them.
 */
#include "AnnotationBar.h"

#include "AnnotationInput.h"

#include <calyx/FragmentIon.h>
#include <calyx/SpectrumCanvas.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <stdexcept>

namespace Calyx::Viewer {

namespace {

// Position i here belongs to the checkbox series_[i], so the loops below rely on both having the
// same length and order.
constexpr std::array<char, 6> series_letters = {'a', 'b', 'c', 'x', 'y', 'z'};

} // namespace

AnnotationBar::AnnotationBar(QWidget* parent)
  : QToolBar(QStringLiteral("Annotation"), parent)
{
  addWidget(new QLabel(QStringLiteral(" Peptide: "), this));
  peptide_ = new QLineEdit(this);
  peptide_->setPlaceholderText(QStringLiteral("ProForma, e.g. LVNELTEFAK/2"));
  peptide_->setMinimumWidth(240);
  peptide_->setToolTip(QStringLiteral("Peptidoform with its charge; Return annotates, an "
                                      "empty field removes the annotation"));
  addWidget(peptide_);
  addWidget(new QLabel(QStringLiteral(" Tolerance: "), this));
  tolerance_ = new QLineEdit(QStringLiteral("20ppm"), this);
  tolerance_->setMaximumWidth(90);
  tolerance_->setToolTip(QStringLiteral("e.g. 20ppm or 0.02Da; Return annotates"));
  addWidget(tolerance_);
  addWidget(new QLabel(QStringLiteral(" Ions: "), this));
  for (std::size_t i = 0; i < series_letters.size(); ++i) {
    const char letter = series_letters[i];
    series_[i] = new QCheckBox(QString(QLatin1Char(letter)), this);
    series_[i]->setChecked(letter == 'a' || letter == 'b' || letter == 'y');
    series_[i]->setToolTip(QStringLiteral("Annotate the %1 ions").arg(QLatin1Char(letter)));
    addWidget(series_[i]);
    // Toggling a series matters only once a peptide is entered; with a blank field no signal goes
    // out.
    connect(series_[i], &QCheckBox::toggled, this, [this] {
      if (hasPeptide()) Q_EMIT changed();
    });
  }
  connect(peptide_, &QLineEdit::returnPressed, this, &AnnotationBar::changed);
  connect(tolerance_, &QLineEdit::returnPressed, this, &AnnotationBar::changed);
}

AnnotationBar::~AnnotationBar() = default;

// Setting text in code does not fire returnPressed, so changed() is not emitted here and the
// caller has to start the annotation itself.
void AnnotationBar::setFields(const QString& peptide, const QString& tolerance)
{
  peptide_->setText(peptide);
  tolerance_->setText(tolerance);
}

QString AnnotationBar::tolerance() const
{
  return tolerance_->text();
}

void AnnotationBar::setIonSeries(const QString& letters)
{
  for (std::size_t i = 0; i < series_letters.size(); ++i) {
    // Blocking each box's toggled signal turns up to six notifications into the single one after
    // the loop.
    const QSignalBlocker block(series_[i]);
    series_[i]->setChecked(letters.contains(QLatin1Char(series_letters[i])));
  }
  if (hasPeptide()) Q_EMIT changed();
}

// Letters come out in table order, whatever order they were set in: setIonSeries("yb") reads back
// as "by".
QString AnnotationBar::ionSeries() const
{
  QString letters;
  for (std::size_t i = 0; i < series_letters.size(); ++i) {
    if (series_[i]->isChecked()) letters.append(QLatin1Char(series_letters[i]));
  }
  return letters;
}

bool AnnotationBar::hasPeptide() const
{
  return !peptide_->text().trimmed().isEmpty();
}

bool AnnotationBar::annotate(SpectrumCanvas* canvas, UInt ms_level, QString& message) const
{
  const std::string text = peptide_->text().trimmed().toStdString();
  if (text.empty()) {
    canvas->clearAnnotation();
    message = QStringLiteral("Annotation removed");
    return true;
  }
  try {
    // Both fields are parsed before the canvas is checked, so a typing error is reported even with
    // no spectrum open.
    const MassTolerance tolerance = parseTolerance(tolerance_->text().trimmed().toStdString());
    const auto [peptide, charge] = parsePeptide(text);
    if (canvas->getLayerCount() == 0) throw std::invalid_argument("no spectrum is open");
    if (ms_level < 2) {
      // Fragment ions explain MS/MS spectra; on a survey scan any "match"
      // would be chance.
      canvas->clearAnnotation();
      message = QStringLiteral("%1 not annotated: the spectrum shown is MS%2, fragment ions are "
                               "matched in MS2 and higher spectra")
                    .arg(QString::fromStdString(peptide.toProForma(charge)))
                    .arg(ms_level);
      return true;
    }
    FragmentIonOptions options;
    options.series = ionSeries().toStdString();
    if (options.series.empty()) throw std::invalid_argument("no ion series is chosen");
    // Fragments are matched up to one charge below the precursor, but at least 1: charge 3 gives
    // 2, while charges 2 and 1 both give 1.
    options.max_charge = std::max(1, charge - 1);
    const std::size_t matched = canvas->annotate(peptide, charge, tolerance, options);
    message =
        QStringLiteral("%1: %2 ions matched").arg(canvas->getAnnotationPeptide()).arg(matched);
    return true;
  } catch (const std::exception& e) {
    // Any failure also drops the previous annotation, so the canvas never shows matches that
    // disagree with the error message.
    canvas->clearAnnotation();
    message = QStringLiteral("Cannot annotate: %1").arg(QString::fromUtf8(e.what()));
    return false;
  }
}

} // namespace Calyx::Viewer
