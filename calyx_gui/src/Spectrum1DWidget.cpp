#include <calyx/Spectrum1DWidget.h>

#include <calyx/SpectrumCanvas.h>

#include <QLabel>
#include <QVBoxLayout>

namespace Calyx {

Spectrum1DWidget::Spectrum1DWidget(const Param& preferences, QWidget* parent)
  : QWidget(parent)
  , canvas_(new SpectrumCanvas(this))
  , hints_(new QLabel(this))
{
  canvas_->setParameters(preferences);
  hints_->setText(QStringLiteral("drag: zoom m/z · wheel, +/−: zoom · Backspace: back · R: full "
                                 "view · click two peaks: ruler · "
                                 ". and ,: next/previous peak, Enter: ruler · A/P/L: "
                                 "absolute/relative/log intensity · M: mirror · "
                                 "Ctrl+C: copy peaks · Ctrl+S: export · right button: menu"));
  hints_->setWordWrap(true);
  hints_->setContentsMargins(6, 2, 6, 4);
  QPalette palette = hints_->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
  hints_->setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(canvas_, 1);
  layout->addWidget(hints_);
  connect(canvas_, &SpectrumCanvas::layersChanged, this, &Spectrum1DWidget::updateTitle_);
  updateTitle_();
  canvas_->setFocus();
}

Spectrum1DWidget::~Spectrum1DWidget() = default;

void Spectrum1DWidget::updateTitle_()
{
  QString title = QStringLiteral("Spectrum viewer");
  if (canvas_->getLayerCount() > 0) {
    title += QStringLiteral(" – ") + QString::fromStdString(canvas_->getLayerName(0));
  }
  setWindowTitle(title);
}

} // namespace Calyx
