// What the spectrum canvas gives away: PNG and SVG images of the view, the
// export dialog, and the visible peaks as text.

#include "SpectrumCanvasPrivate.h"

#include <calyx/Exception.h>
#include <calyx/File.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QSvgGenerator>

namespace Calyx {

// Turns the current view into something that leaves the widget: tab-separated peak rows for the
// clipboard, or a PNG or SVG image file. Both image exports run the same d_->paint over the
// widget's size, encode into a memory buffer and hand the finished bytes to File::writeAtomically.
// The dialog chooses between them by file extension and turns the Calyx exceptions they throw into
// a message box.
QString SpectrumCanvas::getVisiblePeaksText() const
{
  const bool several = d_->layers.size() > 1;
  QString text =
      several ? QStringLiteral("layer\tm/z\tintensity\n") : QStringLiteral("m/z\tintensity\n");
  for (const Internal::SpectrumLayer& layer : d_->layers) {
    const std::size_t first = layer.peaks.lowerBound(d_->view_min);
    const std::size_t last = layer.peaks.upperBound(d_->view_max);
    for (std::size_t i = first; i < last; ++i) {
      // Must follow the same condition as the header, or the columns shift.
      if (several) text += layer.name + QLatin1Char('\t');
      text += Internal::exactNumberText(layer.peaks.mz()[i]) + QLatin1Char('\t') +
              Internal::exactNumberText(layer.peaks.intensity()[i]) + QLatin1Char('\n');
    }
  }
  return text;
}

void SpectrumCanvas::copyVisiblePeaks() const
{
  QApplication::clipboard()->setText(getVisiblePeaksText());
}

void SpectrumCanvas::exportPng(const String& filename) const
{
  // A QImage with a zero side is null and cannot be painted or saved, so a 0 x 300 widget yields a
  // 1 x 300 image.
  QImage image(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  {
    QPainter painter(&image);
    d_->paint(painter, size());
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Encoding fails before the target file is touched.
  if (!image.save(&buffer, "PNG")) {
    throw Exception::UnableToCreateFile(CALYX_HERE, filename,
                                        "the image could not be encoded as PNG");
  }
  File::writeAtomically(
      filename, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void SpectrumCanvas::exportSvg(const String& filename) const
{
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size());
    // Matches the widget's rectangle, so one drawing unit is one widget pixel.
    generator.setViewBox(QRect(QPoint(0, 0), size()));
    generator.setTitle(QStringLiteral("Spectrum"));
    generator.setDescription(d_->statusText());
    // Declared after the generator and so destroyed first; ending it completes the SVG, which is
    // why bytes is read only after this block.
    QPainter painter(&generator);
    d_->paint(painter, size());
  }
  File::writeAtomically(
      filename, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void SpectrumCanvas::exportWithDialog_()
{
  // The format is the file's extension; a name typed without one gets the
  // extension of the chosen format.
  const QStringList filters{QStringLiteral("PNG image (*.png)"),
                            QStringLiteral("SVG drawing (*.svg)")};
  // Paired with filters by index; an unknown filter gives index -1, for which value() falls back
  // to png.
  const QStringList suffixes{QStringLiteral("png"), QStringLiteral("svg")};
  QFileDialog dialog(this, QStringLiteral("Export spectrum"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(suffixes.front());
  dialog.selectFile(QStringLiteral("spectrum.png"));
  connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
    dialog.setDefaultSuffix(suffixes.value(filters.indexOf(filter), suffixes.front()));
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  QString file = dialog.selectedFiles().front();
  // With the SVG filter selected, "scan" becomes "scan.svg".
  if (QFileInfo(file).suffix().isEmpty()) {
    file += QLatin1Char('.') +
            suffixes.value(filters.indexOf(dialog.selectedNameFilter()), suffixes.front());
  }
  try {
    // Case is ignored, so "scan.SVG" is also written as a drawing.
    if (file.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
      exportSvg(String(file.toStdString()));
    } else {
      exportPng(String(file.toStdString()));
    }
  } catch (const Exception::BaseException& e) {
    QMessageBox::warning(this, QStringLiteral("Export failed"), QString::fromUtf8(e.what()));
  }
}

} // namespace Calyx
