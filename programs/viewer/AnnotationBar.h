// The toolbar that says how the shown spectrum is annotated: peptidoform
// with charge, tolerance and the ion series.
#pragma once

#include <calyx/Types.h>

#include <QToolBar>

#include <array>

class QCheckBox;
class QLineEdit;

namespace Calyx {
class SpectrumCanvas;
}

namespace Calyx::Viewer {

/// Peptide and tolerance fields and a check box per ion series (a, b and y
/// checked at first). `changed` asks for a new annotation: Return in a
/// field, or a series checked or unchecked while a peptide is given.
///
/// ```cpp
/// auto* bar = new AnnotationBar(window);
/// window->addToolBar(bar);
/// connect(bar, &AnnotationBar::changed, window, [=] {
///   QString message;
///   bar->annotate(canvas, 2, message);
///   window->statusBar()->showMessage(message);
/// });
/// ```
class AnnotationBar : public QToolBar
{
  Q_OBJECT

public:
  explicit AnnotationBar(QWidget* parent = nullptr);
  ~AnnotationBar() override;

  void setFields(const QString& peptide, const QString& tolerance);
  /// The tolerance field's text.
  QString tolerance() const;
  /// Checks the series of `letters` (among "abcxyz"), unchecks the others.
  void setIonSeries(const QString& letters);
  QString ionSeries() const;
  /// True when the peptide field holds more than blanks.
  bool hasPeptide() const;

  /// Annotates the first layer of `canvas`, a spectrum of `ms_level`, with
  /// the fields' peptide (ions of charges 1 to its charge − 1) and
  /// tolerance, or removes the annotation for an empty peptide field. Only
  /// MS2 and higher spectra are annotated: for an MS1 spectrum the
  /// annotation is removed and `message` says why. `message` tells the
  /// result ("LVNELTEFAK/2: 18 ions matched") or why it failed (the
  /// annotation is then removed); false on failure.
  bool annotate(SpectrumCanvas* canvas, UInt ms_level, QString& message) const;

Q_SIGNALS:
  void changed();

private:
  QLineEdit* peptide_ = nullptr;
  QLineEdit* tolerance_ = nullptr;
  std::array<QCheckBox*, 6> series_{};
};

} // namespace Calyx::Viewer
