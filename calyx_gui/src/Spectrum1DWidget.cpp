/*
 * Stacks the spectrum canvas above a line of mouse and key hints and keeps both fitted to the
 * window. The canvas does the plotting and handles the input; this widget refits the hints on each
 * resize and rebuilds the window title when the canvas signals a layer change. The hints are one
 * string whose " · " separators are also the places where it may be cut.
 */
#include <calyx/Spectrum1DWidget.h>

#include <calyx/SpectrumCanvas.h>

#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace Calyx {

Spectrum1DWidget::Spectrum1DWidget(const Param& preferences, QWidget* parent)
  : QWidget(parent)
  , canvas_(new SpectrumCanvas(this))
  , hints_(new QLabel(this))
{
  canvas_->setParameters(preferences);
  hints_->setToolTip(fullHints());
  hints_->setWordWrap(true);
  hints_->setContentsMargins(6, 2, 6, 4);
  QPalette palette = hints_->palette();
  // Borrowing the disabled text colour tones the hints down while the label itself stays enabled.
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
  hints_->setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(canvas_, 1);
  layout->addWidget(hints_);
  connect(canvas_, &SpectrumCanvas::layersChanged, this, &Spectrum1DWidget::updateTitle_);
  // The signal comes only with later layer changes, so the first title is set by hand.
  updateTitle_();
  canvas_->setFocus();
}

Spectrum1DWidget::~Spectrum1DWidget() = default;

QString Spectrum1DWidget::fullHints()
{
  return QStringLiteral("drag: zoom m/z · wheel, +/−: zoom · Backspace: back · R: full view · "
                        "middle drag, Shift+drag, ←/→: pan · Esc: cancel drag, remove ruler · "
                        "click two peaks: ruler · . and ,: next/previous peak, Enter: ruler · "
                        "A/P/L: absolute/relative/log intensity · M: mirror · "
                        "Ctrl+C: copy peaks · Ctrl+S: export · right button: menu");
}

void Spectrum1DWidget::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  // The hints take at most two lines: as many as fit, the rest in the tool
  // tip; a low window shows none.
  const QFontMetrics fm(hints_->font());
  // Width of two lines without the side margins, less a reserve: 612 pixels wide with 7-pixel
  // characters gives 2 * 600 - 140 = 1060.
  const int room =
      2 * std::max(1, width() - 12) - 20 * fm.averageCharWidth(); // wrapping loses some
  const QString more = QStringLiteral(" · more: hover here");
  const QStringList items = fullHints().split(QStringLiteral(" · "));
  QString text;
  for (const QString& item : items) {
    const QString longer = text.isEmpty() ? item : text + QStringLiteral(" · ") + item;
    const bool last = &item == &items.back();
    // Each item but the last must leave space for the "more" suffix, so cutting after it still
    // fits.
    if (fm.horizontalAdvance(last ? longer : longer + more) > room) {
      text = text.isEmpty() ? QStringLiteral("hover here for the keys") : text + more;
      break;
    }
    text = longer;
  }
  hints_->setText(text);
  hints_->setVisible(height() >= 8 * fm.height());
}

void Spectrum1DWidget::updateTitle_()
{
  QString title = QStringLiteral("Spectrum viewer");
  if (canvas_->getLayerCount() > 0) {
    title += QStringLiteral(" – ") + QString::fromStdString(canvas_->getLayerName(0));
  }
  setWindowTitle(title);
}

} // namespace Calyx
