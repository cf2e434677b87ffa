// Runs for Python: `calyx.open` opens mzML, MGF or DTA by extension, as the
// programs do; a run streams its spectra, gives them by position or native
// ID, its chromatograms, and the columns of `calyx-info --spectra`.
#include "Bindings.h"

#include "PeakFiles.h"

#include <calyx/Exception.h>
#include <calyx/File.h>
#include <calyx/MGFFile.h>
#include <calyx/MzMLReader.h>

#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Calyx::Python {

namespace {

using Programs::PeakFormat;

// Plain and gzipped files count as one format here and in isMGF. Callers test these two and treat
// whatever remains as DTA, so a new PeakFormat needs a branch in each of those places.
bool isMzML(PeakFormat format)
{
  return format == PeakFormat::MzML || format == PeakFormat::MzMLGz;
}
bool isMGF(PeakFormat format)
{
  return format == PeakFormat::MGF || format == PeakFormat::MGFGz;
}

/// One streaming pass over the spectra of a file, as calyx-info reads it
/// (mzML with its checksum checked).
class Stream
{
public:
  // Opens exactly one of the three sources, and next() later tells from the members which one it
  // is. The readers belong to this object, so a pass never moves the position of the run's own
  // reader.
  Stream(const std::string& path, PeakFormat format)
  {
    if (isMzML(format)) {
      mzml_ = std::make_unique<MzMLReader>();
      // Set before the file is opened. The reader that Run keeps for random access does not get
      // this setting.
      mzml_->setChecksumCheck(true);
      mzml_->open(String(path));
    } else if (isMGF(format)) {
      mgf_ = std::make_unique<MGFFile::Reader>(String(path));
    } else {
      dta_ = Programs::dtaFiles(path);
    }
  }

  // Fills `spectrum` and returns true, or returns false at the end. With neither reader set, the
  // source is the list of DTA files, one spectrum per call; an empty list ends at once.
  bool next(MSSpectrum<Peak1D>& spectrum)
  {
    if (mzml_) return mzml_->next(spectrum);
    if (mgf_) return mgf_->next(spectrum);
    if (next_dta_ >= dta_.size()) return false;
    Programs::loadDta(dta_[next_dta_++], spectrum);
    return true;
  }

private:
  std::unique_ptr<MzMLReader> mzml_;
  std::unique_ptr<MGFFile::Reader> mgf_;
  std::vector<std::string> dta_;
  std::size_t next_dta_ = 0;
};

/// What a run and its iterators share.
struct RunState
{
  // Path and format are set while the run is constructed and not changed afterwards, so streaming
  // passes read them without the mutex.
  std::string path;
  PeakFormat format = PeakFormat::MzML;
  bool closed = false;
  std::mutex mutex; // guards the random-access state below
  std::unique_ptr<MzMLReader> mzml;
  /// MGF: every spectrum, read on the first random access.
  std::optional<std::vector<MSSpectrum<Peak1D>>> loaded;
  /// DTA: the files, one spectrum each.
  std::vector<std::string> dta;

  void checkOpen() const
  {
    // Callers do this while they still hold the GIL, before releasing it, because `closed` is
    // guarded by the GIL and not by the mutex.
    if (closed) throw py::value_error("I/O operation on a closed run ('" + path + "')");
  }

  // The calls below are made without the GIL, holding `mutex`.
  void loadMGF()
  {
    // Later calls return here, so the file is read in full once and then kept in memory until the
    // run is closed.
    if (loaded) return;
    // The spectra are collected in a local vector and handed over at the end. If the reader throws
    // halfway, `loaded` stays empty and the next access starts again, instead of finding a
    // truncated run.
    std::vector<MSSpectrum<Peak1D>> spectra;
    MGFFile::Reader reader{String(path)};
    MSSpectrum<Peak1D> spectrum;
    while (reader.next(spectrum)) spectra.push_back(std::move(spectrum));
    loaded = std::move(spectra);
  }

  // For MGF the count is known only after all spectra are read, so the first len(run) costs a full
  // pass and fills the cache that spectrum() uses. mzML asks its reader and DTA counts its files.
  std::size_t size()
  {
    if (mzml) return mzml->size();
    if (isMGF(format)) {
      loadMGF();
      return loaded->size();
    }
    return dta.size();
  }

  // Expects an index below size(), which Run::at checks first. For MGF the cached spectrum is
  // copied, so changes made in Python do not reach the cache.
  void spectrum(std::size_t index, MSSpectrum<Peak1D>& spectrum)
  {
    if (mzml) {
      mzml->spectrum(index, spectrum);
    } else if (isMGF(format)) {
      loadMGF();
      spectrum = loaded->at(index);
    } else {
      Programs::loadDta(dta.at(index), spectrum);
    }
  }

  // Writes the spectrum into the argument and returns its position. For mzML the reader finds the
  // ID itself and no position is returned, so the Python object has no index in that case.
  std::optional<std::size_t> byId(const std::string& id, MSSpectrum<Peak1D>& spectrum)
  {
    if (mzml) {
      mzml->spectrumById(String(id), spectrum);
      return std::nullopt;
    }
    // MGF and DTA are searched from the start, so the first of several equal IDs wins. For DTA
    // this loads one file after another until one matches; `spectrum` is overwritten at each step
    // and holds the match on return.
    const std::size_t count = size();
    for (std::size_t i = 0; i < count; ++i) {
      this->spectrum(i, spectrum);
      const String& own =
          spectrum.getNativeID().empty() ? spectrum.getName() : spectrum.getNativeID();
      if (own == id) return i;
    }
    throw Exception::ElementNotFound(CALYX_HERE, "spectrum", id);
  }
};

// The Python object for an open file. Its methods share one pattern: check that the run is open
// with the GIL held, release the GIL, then lock the mutex. Keeping that order matters: a thread
// that waited for the mutex while holding the GIL could block the thread that owns the mutex and
// needs the GIL.
class Run
{
public:
  explicit Run(const std::string& path)
    : state_(std::make_shared<RunState>())
  {
    // The format comes from the path before anything is opened, so an unknown extension fails
    // without touching a reader.
    const auto format = Programs::peakFormatOf(path);
    if (!format) throw py::value_error(Programs::unknownExtension(path));
    state_->path = path;
    state_->format = *format;
    py::gil_scoped_release release;
    if (isMzML(*format)) {
      state_->mzml = std::make_unique<MzMLReader>();
      state_->mzml->open(String(path));
    } else if (isMGF(*format)) {
      MGFFile::Reader check{String(path)}; // refuses a file it cannot open
    } else {
      state_->dta = Programs::dtaFiles(path);
      // A list with one entry may just be the given path itself, so its readability is tested
      // here; a missing file is then reported on opening and not at the first spectrum.
      if (state_->dta.size() == 1 && !File::readable(String(path)))
        throw Exception::FileNotFound(CALYX_HERE, path);
    }
  }

  const std::shared_ptr<RunState>& state() const { return state_; }

  std::size_t size()
  {
    state_->checkOpen();
    py::gil_scoped_release release;
    const std::lock_guard lock(state_->mutex);
    return state_->size();
  }

  // Negative positions count from the end as in Python. With 10 spectra, -1 becomes 9, while -11
  // becomes -1 and is refused, as is 10.
  Spectrum at(long long index)
  {
    state_->checkOpen();
    Spectrum result;
    {
      py::gil_scoped_release release;
      const std::lock_guard lock(state_->mutex);
      // Taken under the lock because size() may load the whole MGF file. The signed type lets a
      // negative index be added without wrapping around.
      const auto count = static_cast<long long>(state_->size());
      const long long position = index < 0 ? index + count : index;
      if (position < 0 || position >= count) {
        // The GIL is taken back for raising the Python error. The mutex is still held at this
        // point, which works because the other methods release the GIL before they wait for the
        // mutex. Unwinding then undoes the three guards in reverse order.
        py::gil_scoped_acquire acquire;
        throw py::index_error("spectrum index " + std::to_string(index) + " is out of range (" +
                              std::to_string(count) + " spectra)");
      }
      state_->spectrum(static_cast<std::size_t>(position), result.spectrum);
      result.index = static_cast<std::size_t>(position);
    }
    return result;
  }

  Spectrum byId(const std::string& id)
  {
    state_->checkOpen();
    Spectrum result;
    // Declared before the lock, so on leaving the mutex is unlocked first and the GIL is requested
    // after that. The other way round, this thread would wait for the GIL while still blocking
    // others.
    py::gil_scoped_release release;
    const std::lock_guard lock(state_->mutex);
    result.index = state_->byId(id, result.spectrum);
    return result;
  }

  std::vector<MSChromatogram<ChromatogramPeak>> chromatograms()
  {
    state_->checkOpen();
    std::vector<MSChromatogram<ChromatogramPeak>> result;
    // MGF and DTA runs have no mzML reader and return an empty list.
    if (!state_->mzml) return result;
    py::gil_scoped_release release;
    const std::lock_guard lock(state_->mutex);
    const std::size_t count = state_->mzml->chromatogramCount();
    // The vector is sized up front because the reader fills each chromatogram in place.
    result.resize(count);
    for (std::size_t i = 0; i < count; ++i) state_->mzml->chromatogram(i, result[i]);
    return result;
  }

  // The flag is set first, so calls that start from now on fail in checkOpen. Taking the mutex
  // then waits for an access already under way before its reader is destroyed. A second call finds
  // the members empty and changes nothing.
  void close()
  {
    state_->closed = true; // read and written with the GIL held
    py::gil_scoped_release release;
    const std::lock_guard lock(state_->mutex);
    state_->mzml.reset();
    state_->loaded.reset();
  }

  /// The columns of `calyx-info --spectra`, from one streaming pass.
  py::dict spectraColumns()
  {
    // Reads the file with a Stream of its own and leaves the random-access state alone, so the
    // mutex is not needed. The vectors are filled without the GIL and turned into Python objects
    // after it is back. Entry i of each vector belongs to spectrum i.
    state_->checkOpen();
    std::vector<std::int64_t> index, ms_level, charge, peaks;
    std::vector<bool> charge_known;
    std::vector<std::string> id;
    std::vector<double> rt, precursor_mz, mz_min, mz_max, tic;
    {
      py::gil_scoped_release release;
      const double nan = std::numeric_limits<double>::quiet_NaN();
      Stream stream(state_->path, state_->format);
      MSSpectrum<Peak1D> s;
      while (stream.next(s)) {
        // The size before the append is the position: 0 for the first spectrum, then 1, and so on.
        index.push_back(static_cast<std::int64_t>(index.size()));
        std::string name =
            s.getNativeID().empty() ? std::string(s.getName()) : std::string(s.getNativeID());
        id.push_back(std::move(name));
        ms_level.push_back(s.getMsLevel());
        // A negative retention time counts as not known and becomes NaN.
        rt.push_back(s.getRetentionTime() >= 0 ? s.getRetentionTime() : nan);
        const bool has_precursor = !s.getPrecursors().empty();
        precursor_mz.push_back(has_precursor ? s.getPrecursors().front().getMZ() : nan);
        // Only the first precursor is used. Charge 0 means none is known, and charge_known records
        // that, so the integer column needs no NaN.
        const int z = has_precursor ? s.getPrecursors().front().getCharge() : 0;
        charge.push_back(z);
        charge_known.push_back(z != 0);
        peaks.push_back(static_cast<std::int64_t>(s.size()));
        // The limits start the wrong way round, so any peak replaces both. For peaks at 100 and
        // 250 they end as 100 and 250. For an empty spectrum low stays above high, and the test
        // after the loop turns both into NaN, while the sum stays 0.
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        double sum = 0;
        for (const Peak1D& peak : s) {
          low = std::min(low, peak.getMZ());
          high = std::max(high, peak.getMZ());
          sum += peak.getIntensity();
        }
        mz_min.push_back(low <= high ? low : nan);
        mz_max.push_back(low <= high ? high : nan);
        tic.push_back(sum);
      }
    }
    py::dict columns;
    columns["index"] = py::array(py::cast(index));
    columns["id"] = py::cast(id);
    columns["ms_level"] = py::array(py::cast(ms_level));
    columns["rt"] = py::array(py::cast(rt));
    columns["precursor_mz"] = py::array(py::cast(precursor_mz));
    columns["charge"] = py::array(py::cast(charge));
    // std::vector<bool> packs its values and has no array of bool to hand over, so the flags are
    // copied one by one into a real boolean array.
    py::array_t<bool> known(static_cast<py::ssize_t>(charge_known.size()));
    for (std::size_t i = 0; i < charge_known.size(); ++i)
      known.mutable_at(static_cast<py::ssize_t>(i)) = charge_known[i];
    columns["charge_known"] = known;
    columns["peaks"] = py::array(py::cast(peaks));
    columns["mz_min"] = py::array(py::cast(mz_min));
    columns["mz_max"] = py::array(py::cast(mz_max));
    columns["tic"] = py::array(py::cast(tic));
    return columns;
  }

private:
  std::shared_ptr<RunState> state_;
};

/// One streaming pass, with its own reader.
class SpectrumIterator
{
public:
  // Shares ownership of the state, so an iterator goes on working after the Python run object is
  // gone.
  explicit SpectrumIterator(std::shared_ptr<RunState> state)
    : state_(std::move(state))
  {}

  Spectrum next()
  {
    // Checked on every step, so closing the run also ends a loop in progress, with a ValueError.
    state_->checkOpen();
    Spectrum result;
    bool got = false;
    {
      py::gil_scoped_release release;
      // This mutex belongs to the iterator, so two threads stepping the same iterator take turns,
      // while separate iterators and random access do not wait for it.
      const std::lock_guard lock(mutex_);
      if (!done_) {
        // The file is opened on the first step, so an iterator that is never advanced opens
        // nothing, and errors on opening appear from next().
        if (!stream_) stream_ = std::make_unique<Stream>(state_->path, state_->format);
        got = stream_->next(result.spectrum);
        if (!got) {
          // Remembers the end. Without it, the next call would find stream_ empty, open the file
          // again and start over, although a Python iterator must keep raising StopIteration once
          // it is exhausted.
          done_ = true;
          stream_.reset();
        }
      }
    }
    if (!got) throw py::stop_iteration();
    // Counts only spectra actually delivered, from 0, which matches the positions that run[i] uses
    // for the same file order.
    result.index = next_index_++;
    return result;
  }

private:
  std::shared_ptr<RunState> state_;
  std::mutex mutex_;
  std::unique_ptr<Stream> stream_;
  bool done_ = false;
  std::size_t next_index_ = 0;
};

using Chromatogram = MSChromatogram<ChromatogramPeak>;
// The numpy views below treat the points as pairs of doubles. If the struct gained a member or
// padding, the cast and the offset of one double would read wrong values, so the build stops here
// instead.
static_assert(std::is_standard_layout_v<ChromatogramPeak> &&
              sizeof(ChromatogramPeak) == 2 * sizeof(double));

} // namespace

void addRuns(py::module_& module)
{
  py::class_<Chromatogram>(module, "Chromatogram",
                           "One chromatogram; rt and intensity are read-only numpy views.")
      .def_property_readonly(
          "rt",
          [](const py::object& self) {
            const auto& c = self.cast<const Chromatogram&>();
            // Nothing is copied: the view steps over the points by the size of one point, 16 bytes
            // with 8-byte doubles. Passing `self` as owner keeps the chromatogram alive for as
            // long as the array exists.
            return readOnlyView(reinterpret_cast<const double*>(c.data()), c.size(),
                                sizeof(ChromatogramPeak), self);
          },
          "Retention times in s (float64).")
      .def_property_readonly(
          "intensity",
          [](const py::object& self) {
            const auto& c = self.cast<const Chromatogram&>();
            // The offset of one double moves the start from the first point's retention time to
            // its intensity; the step stays the same.
            return readOnlyView(reinterpret_cast<const double*>(c.data()) + 1, c.size(),
                                sizeof(ChromatogramPeak), self);
          },
          "Intensities (float64).")
      .def_property_readonly(
          "native_id", [](const Chromatogram& c) { return std::string(c.getNativeID()); },
          "The native ID.")
      .def_property_readonly(
          "meta", [](const Chromatogram& c) { return metaDict(c); }, "Meta values as a dict.")
      .def("__len__", [](const Chromatogram& c) { return c.size(); })
      .def("__repr__", [](const Chromatogram& c) {
        return "<calyx.Chromatogram native_id='" + std::string(c.getNativeID()) +
               "' points=" + std::to_string(c.size()) + ">";
      });

  py::class_<SpectrumIterator>(module, "SpectrumIterator",
                               "Streams the spectra of a run, one at a time.")
      .def("__iter__", [](const py::object& self) { return self; })
      .def("__next__", &SpectrumIterator::next);

  // __exit__ returns None, so an exception raised inside the with block carries on after the run
  // is closed. Each __iter__ makes a new iterator, so nested loops over one run do not disturb
  // each other.
  py::class_<Run>(module, "Run", R"(A peak file opened with calyx.open.

Iterating streams the spectra one at a time (memory bounded by the largest
spectrum); len(run), run[i] (negative too) and run.by_id(native_id) use the
index (mzML: the file's own or one built in one pass; MGF: the spectra read
once; DTA: one file per spectrum). Use it in a with block to close it.)")
      .def("__enter__", [](const py::object& self) { return self; })
      .def("__exit__", [](Run& run, const py::args&) { run.close(); })
      .def("close", &Run::close, "Closes the run's readers.")
      .def(
          "__iter__",
          [](const Run& run) { return std::make_unique<SpectrumIterator>(run.state()); },
          "A fresh pass over the spectra in file order.")
      .def("__len__", &Run::size, "Number of spectra.")
      .def("__getitem__", &Run::at, py::arg("index"), "The spectrum at a position from 0.")
      .def("by_id", &Run::byId, py::arg("native_id"),
           "The spectrum with this native ID (MGF, DTA: title or file name); KeyError "
           "(calyx.ElementNotFound) when none has it.")
      .def_property_readonly("chromatograms", &Run::chromatograms,
                             "The chromatograms (a list; empty for MGF and DTA).")
      .def_property_readonly(
          "path", [](const Run& run) { return run.state()->path; }, "The path as opened.")
      .def_property_readonly(
          "format", [](const Run& run) { return Programs::peakFormatName(run.state()->format); },
          "'mzML', 'MGF' or 'DTA'.")
      .def("_spectra_columns", &Run::spectraColumns)
      .def("__repr__", [](const Run& run) {
        // Works on a closed run too, since the path, the format and the flag outlive the readers.
        return "<calyx.Run '" + run.state()->path + "' " +
               Programs::peakFormatName(run.state()->format) +
               (run.state()->closed ? " closed>" : ">");
      });

  // The Run is returned by value, which works because the mutex, which cannot be moved, sits in
  // the shared state and the Run itself holds just a pointer to it.
  module.def(
      "open", [](const std::string& path) { return Run(path); }, py::arg("path"),
      R"(Opens a peak file: mzML (.mzML, .mzML.gz), MGF (.mgf, .mgf.gz) or DTA (.dta,
or a folder of .dta files), by extension in any case. Returns a calyx.Run.)");
}

} // namespace Calyx::Python
