#pragma once

#include <calyx/CalyxGuiExport.h>

#include <QWidget>

class QLabel;

namespace Calyx {

class Param;
class SpectrumCanvas;

/// Window for one-dimensional spectra: a `SpectrumCanvas` with hints of the
/// mouse actions and keys below it (at most two lines; a short form in a
/// narrow window, none in a low one; the tool tip has them all). The window
/// title names the first layer.
///
/// The appearance parameters (colours, line width, number of peak labels,
/// intensity mode, ...) and their defaults are those of
/// `SpectrumCanvas::getDefaults()`; the `Param` given to the constructor
/// overrides them, and a key the widget does not know is reported on
/// standard error.
///
/// ```cpp
/// auto* widget = new Spectrum1DWidget(Param(), nullptr);
/// widget->canvas()->addLayer(experiment, "");   // experiment: a boost::shared_ptr
/// widget->show();
/// ```
class CALYX_GUI_EXPORT Spectrum1DWidget : public QWidget
{
  Q_OBJECT

public:
  /// Reads what it needs from `preferences`; the `Param` is not kept.
  explicit Spectrum1DWidget(const Param& preferences, QWidget* parent = nullptr);
  ~Spectrum1DWidget() override;

  /// The canvas that draws the layers; owned by the widget, never null.
  SpectrumCanvas* canvas() const { return canvas_; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  /// Every mouse action and key, as the line of hints shows it.
  static QString fullHints();
  void updateTitle_();

  SpectrumCanvas* canvas_ = nullptr;
  QLabel* hints_ = nullptr;
};

} // namespace Calyx
