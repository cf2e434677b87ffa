/*
 * Reads matches on a worker thread and hands progress, the result or an error back to the loader's
 * own thread. Each start creates a Job shared by the loader and its worker; job_ points to the
 * current one, and deliveries of any other job are dropped. Cancelling therefore takes two steps:
 * the stop flag ends the reading early, and letting go of job_ silences what was already queued.
 * Threads that were replaced or cancelled stay in threads_ until they finish.
 */
#include "PsmLoader.h"

#include "RunLoader.h"

#include <calyx/PeptideSpectrumMatch.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>

namespace Calyx::Viewer {

struct PsmLoader::Job
{
  QString filename;
  // Written on the loader's thread and read by the worker after each match, hence atomic.
  std::atomic<bool> stop{false};
};

namespace {

constexpr qint64 progress_ms = 100;

} // namespace

PsmLoader::PsmLoader(QObject* parent)
  : QObject(parent)
{}

PsmLoader::~PsmLoader()
{
  if (job_) job_->stop = true;
  job_.reset();
  // Workers post to this object, so it must outlive them; the stop flag set above keeps the wait
  // short for the current job.
  for (QThread* thread : threads_) {
    thread->wait();
    delete thread;
  }
}

bool PsmLoader::isRunning() const
{
  return job_ != nullptr;
}

void PsmLoader::cancel()
{
  if (!job_) return;
  job_->stop = true;
  job_.reset();
  Q_EMIT cancelled();
}

void PsmLoader::start(const QString& filename)
{
  if (job_) job_->stop = true;
  auto job = std::make_shared<Job>();
  job->filename = filename;
  job_ = job;

  // Runs `deliver` on this object's thread unless the job was cancelled or
  // replaced in the meantime.
  auto post = [this, job](auto deliver) {
    QMetaObject::invokeMethod(
        this,
        [this, job, deliver = std::move(deliver)]() mutable {
          // job_ is compared here, on the thread that also changes it, so no lock is needed.
          if (job_ == job) deliver(this);
        },
        Qt::QueuedConnection);
  };

  QThread* thread = QThread::create([job, post] {
    try {
      auto loaded = std::make_shared<LoadedPsms>();
      loaded->filename = job->filename;
      const std::unique_ptr<PsmReader> reader = PsmFile::open(job->filename.toStdString());
      loaded->format = QString::fromStdString(reader->getFormat());
      QElapsedTimer since_progress;
      since_progress.start();
      PeptideSpectrumMatch psm;
      while (reader->next(psm)) {
        if (job->stop) return;
        loaded->rows.push_back(psmRowOf(std::move(psm)));
        // Limits progress to about ten signals a second, so a large file does not flood the event
        // loop.
        if (since_progress.elapsed() >= progress_ms) {
          post([done = loaded->rows.size()](PsmLoader* self) { Q_EMIT self->progress(done); });
          since_progress.restart();
        }
      }
      loaded->fragment_tolerance = reader->getFragmentTolerance();
      post([loaded](PsmLoader* self) {
        // Cleared before the signals, so that a connected slot sees isRunning() as false and may
        // call start again.
        self->job_.reset();
        Q_EMIT self->progress(loaded->rows.size());
        Q_EMIT self->loaded(loaded);
      });
    } catch (const std::exception& e) {
      post([message = loadErrorText(job->filename, e.what())](PsmLoader* self) {
        self->job_.reset();
        Q_EMIT self->failed(message);
      });
    }
  });
  connect(thread, &QThread::finished, this, [this, thread] {
    // Runs on the loader's thread through the queued connection, so threads_ is touched by one
    // thread only.
    threads_.erase(std::remove(threads_.begin(), threads_.end(), thread), threads_.end());
    thread->deleteLater();
  });
  threads_.push_back(thread);
  thread->start();
}

} // namespace Calyx::Viewer
