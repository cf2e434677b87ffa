// Opens run files on a worker thread: first what is needed to show the run
// (index, first spectrum, the file's total ion current chromatogram), then
// the rows of the spectrum list in batches.
#pragma once

#include "RunSource.h"

#include <calyx/ChromatogramPeak.h>
#include <calyx/MSChromatogram.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace Calyx::Viewer {

/// What the first step of a load hands over.
struct OpenedRun
{
  QString filename;
  std::shared_ptr<RunSource> source;
  /// The first spectrum, peaks included (none for an empty run).
  std::optional<MSSpectrum<Peak1D>> first;
  /// The file's total ion current chromatogram, when it has one.
  std::optional<MSChromatogram<ChromatogramPeak>> tic;
  /// What the reader worked around (a rebuilt index, a truncated file),
  /// each naming the file; `warned` adds those found while listing.
  QStringList warnings;
};

/// The text of a load's error: the exception's, with the file name in front
/// unless it names it.
QString loadErrorText(const QString& filename, const char* what);

/// Loads one file at a time in the background. Starting a new load cancels
/// the one running; the results of a cancelled load are never delivered.
/// The signals arrive on the loader's thread.
class RunLoader : public QObject
{
  Q_OBJECT

public:
  explicit RunLoader(QObject* parent = nullptr);
  ~RunLoader() override;

  /// Starts loading `filename` (format by its extension).
  void start(const QString& filename);
  /// Stops the running load, if any; `cancelled` follows.
  void cancel();
  bool isRunning() const;

Q_SIGNALS:
  /// The run can be shown; the rows follow.
  void opened(const std::shared_ptr<Calyx::Viewer::OpenedRun>& run);
  /// The next rows of the list, in file order.
  void rowsReady(const std::vector<Calyx::Viewer::SpectrumRow>& rows);
  /// `done` of `total` spectra read; `total` 0 when unknown.
  void progress(qulonglong done, qulonglong total);
  /// Warnings found while listing, not in the opened run's yet; before
  /// `finished`.
  void warned(const QStringList& warnings);
  /// Every row is delivered.
  void finished();
  /// The load stopped on an error; `message` names the file. The rows read
  /// before it come first.
  void failed(const QString& message);
  void cancelled();

private:
  struct Job;
  std::shared_ptr<Job> job_;
  std::vector<QThread*> threads_;
};

} // namespace Calyx::Viewer
