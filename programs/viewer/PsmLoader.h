// Reads a file of identification results on a worker thread.
#pragma once

#include "PsmTableModel.h"

#include <calyx/MassTolerance.h>

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace Calyx::Viewer {

/// What a finished read hands over.
struct LoadedPsms
{
  QString filename;
  QString format; ///< "mzTab", "Sage" or "MSFragger"
  std::vector<PsmRow> rows;
  /// The search's fragment tolerance, where the file states it.
  std::optional<MassTolerance> fragment_tolerance;
};

/// Reads one results file at a time (`PsmFile`) in the background; starting
/// a new read cancels the one running, and the results of a cancelled read
/// are never delivered. A file that fails delivers nothing but the error.
/// The signals arrive on the loader's thread.
class PsmLoader : public QObject
{
  Q_OBJECT

public:
  explicit PsmLoader(QObject* parent = nullptr);
  ~PsmLoader() override;

  void start(const QString& filename);
  /// Stops the running read, if any; `cancelled` follows.
  void cancel();
  bool isRunning() const;

Q_SIGNALS:
  /// `done` matches read so far.
  void progress(qulonglong done);
  void loaded(const std::shared_ptr<Calyx::Viewer::LoadedPsms>& psms);
  /// `message` names the file and says what is wrong.
  void failed(const QString& message);
  void cancelled();

private:
  struct Job;
  std::shared_ptr<Job> job_;
  std::vector<QThread*> threads_;
};

} // namespace Calyx::Viewer
