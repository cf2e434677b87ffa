// A run's chromatogram as a line over retention time, with a marker at the
// shown spectrum's RT; a click asks for the spectrum at that RT.
#pragma once

#include <QString>
#include <QWidget>

#include <vector>

namespace Calyx::Viewer {

/// Line plot of intensity over retention time. Times are seconds
/// throughout, as in the spectrum list: given, reported and on the axis
/// ("RT (s)").
///
/// ```cpp
/// auto* plot = new ChromatogramPlot(window);
/// plot->setTrace({0.0, 60.0, 120.0}, {1e5, 3e6, 2e5}, QStringLiteral("TIC"));
/// plot->setMarker(60.0);
/// connect(plot, &ChromatogramPlot::rtClicked, ...);
/// ```
class ChromatogramPlot : public QWidget
{
  Q_OBJECT

public:
  explicit ChromatogramPlot(QWidget* parent = nullptr);
  ~ChromatogramPlot() override;

  /// Points sorted by RT (s), same length; `title` names the trace.
  void setTrace(std::vector<double> rts, std::vector<double> intensities, const QString& title);
  /// Marks `rt` (s); NaN removes the marker.
  void setMarker(double rt);
  double marker() const { return marker_; }
  const std::vector<double>& rts() const { return rts_; }
  const std::vector<double>& intensities() const { return intensities_; }
  const QString& title() const { return title_; }

  /// A tick of the RT axis: its time (s) and label.
  struct Tick
  {
    double rt = 0.0;
    QString text;
  };
  /// The ticks of the RT axis at round numbers of seconds, about one per
  /// 90 pixels.
  std::vector<Tick> rtTicks() const;
  /// The title of the RT axis.
  static QString rtAxisTitle() { return QStringLiteral("RT (s)"); }

  /// The plot area inside the axes.
  QRect plotRect() const;
  /// Pixel column of `rt` (s) and the RT (s) of a column.
  double xOfRT(double rt) const;
  double rtAtX(double x) const;

  QSize sizeHint() const override;

Q_SIGNALS:
  /// A left click on the plot at retention time `rt` (s).
  void rtClicked(double rt);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  std::vector<double> rts_;
  std::vector<double> intensities_;
  QString title_;
  double marker_;
  double min_rt_ = 0.0;
  double max_rt_ = 1.0;
  double max_intensity_ = 1.0;
};

} // namespace Calyx::Viewer
