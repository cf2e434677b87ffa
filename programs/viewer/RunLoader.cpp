/*
 * Each load runs on its own worker thread, and its results return as closures queued to the
 * loader's thread, where the signals are emitted. `start` makes a `Job` shared by the loader, the
 * worker and those closures: the worker polls its `stop` flag, and a closure delivers only while
 * `job_` is still that job. An mzML run is opened by one reader, which is handed over with the
 * run, and listed by a second. DTA and MGF files are parsed completely and then delivered in one
 * step.
 */
#include "RunLoader.h"

#include "PeakFiles.h"

#include <calyx/Exception.h>
#include <calyx/MGFFile.h>
#include <calyx/MzMLReader.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Calyx::Viewer {

// Held by shared pointer, so a replaced job outlives `job_` until its worker and its queued
// closures are gone. `filename` is set before the thread starts; only `stop` changes afterwards,
// from another thread, hence the atomic.
struct RunLoader::Job
{
  QString filename;
  std::atomic<bool> stop{false};
};

namespace {

/// Refuses a file of 0 bytes whatever its format: it is no run (an empty
/// MGF file would otherwise replace the run shown by an empty view).
void refuseEmptyFile(const std::string& name)
{
  // The error code overloads keep a missing or unreadable path from throwing here, which leaves
  // the error to the reader. A folder is not a regular file and passes, so its files are checked
  // one by one in the DTA branch.
  std::error_code error;
  if (std::filesystem::is_regular_file(name, error) &&
      std::filesystem::file_size(name, error) == 0 && !error) {
    throw std::runtime_error("the file is empty (0 bytes)");
  }
}

// A batch is sent at whichever limit comes first: 64 rows when reading is quick, 100 ms when it is
// slow.
constexpr std::size_t batch_rows = 64;
constexpr qint64 batch_ms = 100;

} // namespace

QString loadErrorText(const QString& filename, const char* what)
{
  QString text = QString::fromUtf8(what);
  if (text.contains(filename)) return text;
  return filename + QStringLiteral(": ") + text;
}

RunLoader::RunLoader(QObject* parent)
  : QObject(parent)
{}

RunLoader::~RunLoader()
{
  // All workers are told to stop or were told so earlier; waiting for them matters because their
  // closures hold `this`. The `finished` handler is queued to this thread, so it cannot change
  // `threads_` during the loop.
  if (job_) job_->stop = true;
  job_.reset();
  for (QThread* thread : threads_) {
    thread->wait();
    delete thread;
  }
}

bool RunLoader::isRunning() const
{
  return job_ != nullptr;
}

void RunLoader::cancel()
{
  if (!job_) return;
  job_->stop = true;
  // Reset before the signal, so that a slot sees `isRunning()` as false and closures already
  // queued by this job are dropped.
  job_.reset();
  Q_EMIT cancelled();
}

void RunLoader::start(const QString& filename)
{
  // A replaced load ends silently: `cancelled` comes from `cancel` alone. Its thread stays in
  // `threads_` until it ends, so several can be alive for a while.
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
          // Checked on the loader's thread, the one that changes `job_`. Testing `stop` in the
          // worker alone would let through results queued just before a cancel.
          if (job_ == job) deliver(this);
        },
        Qt::QueuedConnection);
  };

  QThread* thread = QThread::create([job, post] {
    const std::string name = job->filename.toStdString();
    std::vector<SpectrumRow> rows;
    QElapsedTimer since_batch;
    since_batch.start();
    try {
      const auto format = Programs::peakFormatOf(name);
      if (!format) throw std::runtime_error(Programs::unknownExtension(name));
      refuseEmptyFile(name);
      if (*format == Programs::PeakFormat::MzML || *format == Programs::PeakFormat::MzMLGz) {
        auto opened = std::make_shared<OpenedRun>();
        opened->filename = job->filename;
        auto reader = std::make_unique<MzMLReader>();
        reader->open(name);
        const Size count = reader->size();
        const bool by_index = reader->usesFileIndex();
        MSChromatogram<ChromatogramPeak> chromatogram;
        // The first total ion current chromatogram ends the search; without one `tic` stays empty.
        for (Size c = 0; c < reader->chromatogramCount() && !job->stop; ++c) {
          reader->chromatogram(c, chromatogram);
          if (chromatogram.getChromatogramType() ==
              ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM) {
            opened->tic = chromatogram;
            break;
          }
        }
        if (count > 0 && !job->stop) reader->spectrum(0, opened->first.emplace());
        for (const String& warning : reader->getWarnings())
          opened->warnings << QString::fromStdString(warning);
        // The worker keeps its own copy, since `opened` is shared with the receivers of the signal
        // once it is posted. For the same reason `count` and `by_index` were read before the
        // reader is moved into the run.
        const QStringList opened_warnings = opened->warnings;
        opened->source = std::make_shared<MzMLRun>(std::move(reader));
        if (job->stop) return;
        post([opened](RunLoader* self) { Q_EMIT self->opened(opened); });
        // The list: a second reader. With the file's own index each
        // spectrum's metadata is read alone (peaks only where the file gives
        // no intensity sums); a compressed or unindexed file is streamed
        // once, as each jump would decompress or scan again.
        MzMLReader meta;
        meta.open(name);
        MSSpectrum<Peak1D> spectrum;
        for (Size i = 0; i < count; ++i) {
          if (job->stop) return;
          Size peaks = 0;
          if (by_index) {
            peaks = meta.spectrumMetadata(i, spectrum);
            // With the peaks loaded the spectrum is no longer empty, so `rowOf` sums them and
            // ignores `peaks`.
            if (peaks > 0 && !hasIntensitySummary(spectrum)) meta.spectrum(i, spectrum);
          } else if (!meta.next(spectrum)) {
            break;
          }
          rows.push_back(rowOf(spectrum, i, peaks));
          // If 150 spectra are read quickly, batches leave after 64 and 128 rows, and the last 22
          // go with the final delivery.
          if (rows.size() >= batch_rows || since_batch.elapsed() >= batch_ms) {
            post([batch = std::move(rows), done = i + 1, count](RunLoader* self) {
              Q_EMIT self->rowsReady(batch);
              Q_EMIT self->progress(done, count);
            });
            // Gives the vector a known empty state after the move, before it is filled again.
            rows.clear();
            since_batch.restart();
          }
        }
        // The listing reader may have met what the first one did not.
        QStringList more;
        for (const String& warning : meta.getWarnings()) {
          const QString text = QString::fromStdString(warning);
          if (!opened_warnings.contains(text)) more << text;
        }
        // The last rows go before `finished`, and the batch may be empty. `job_` is reset first so
        // that slots of `finished` find the loader idle.
        post([batch = std::move(rows), count, more](RunLoader* self) {
          Q_EMIT self->rowsReady(batch);
          Q_EMIT self->progress(count, count);
          if (!more.isEmpty()) Q_EMIT self->warned(more);
          self->job_.reset();
          Q_EMIT self->finished();
        });
        return;
      }
      // DTA and MGF load whole.
      std::vector<MSSpectrum<Peak1D>> spectra;
      if (*format == Programs::PeakFormat::DTA) {
        // A file, or a folder of .dta files read in name order.
        const std::vector<std::string> files = Programs::dtaFiles(name);
        if (files.empty()) throw std::runtime_error("the folder holds no .dta file");
        for (const std::string& file : files) {
          if (job->stop) return;
          // A single file was already checked above; this covers the files of a folder.
          if (file != name) refuseEmptyFile(file);
          MSSpectrum<Peak1D>& spectrum = spectra.emplace_back();
          // MS level 2; a charge or mass that cannot be physical is refused.
          Programs::loadDta(file, spectrum);
        }
      } else {
        MGFFile::Reader reader(name);
        MSSpectrum<Peak1D> spectrum;
        while (reader.next(spectrum)) {
          if (job->stop) return;
          spectra.push_back(spectrum);
          if (since_batch.elapsed() >= batch_ms) {
            // The number of spectra is unknown until the MGF file ends, hence the total of 0.
            post([done = spectra.size()](RunLoader* self) { Q_EMIT self->progress(done, 0); });
            since_batch.restart();
          }
        }
        if (spectra.empty())
          throw std::runtime_error("no spectrum in the file (no BEGIN IONS ... END IONS block)");
      }
      // The peaks are in memory, so 0 is passed and `rowOf` counts them. Rows and `first` must be
      // taken before `spectra` is moved into the run.
      for (Size i = 0; i < spectra.size(); ++i) rows.push_back(rowOf(spectra[i], i, 0));
      auto opened = std::make_shared<OpenedRun>();
      opened->filename = job->filename;
      if (!spectra.empty()) opened->first = spectra.front();
      opened->source = std::make_shared<MemoryRun>(std::move(spectra));
      if (job->stop) return;
      post([opened, batch = std::move(rows)](RunLoader* self) {
        const qulonglong count = batch.size();
        Q_EMIT self->opened(opened);
        Q_EMIT self->rowsReady(batch);
        Q_EMIT self->progress(count, count);
        self->job_.reset();
        Q_EMIT self->finished();
      });
    } catch (const std::exception& e) {
      // The rows read before the error are listed.
      post([message = loadErrorText(job->filename, e.what()),
            batch = std::move(rows)](RunLoader* self) {
        Q_EMIT self->rowsReady(batch);
        self->job_.reset();
        Q_EMIT self->failed(message);
      });
    }
  });
  // Connected before the thread starts, so that even a very short load is noticed. The handler
  // runs on the loader's thread, which keeps `threads_` free of locking.
  connect(thread, &QThread::finished, this, [this, thread] {
    threads_.erase(std::remove(threads_.begin(), threads_.end(), thread), threads_.end());
    thread->deleteLater();
  });
  threads_.push_back(thread);
  thread->start();
}

} // namespace Calyx::Viewer
