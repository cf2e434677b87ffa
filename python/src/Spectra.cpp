// Spectra and precursors for Python: the peaks as numpy views on the
// spectrum's own memory, the rest as properties; and `write`, which streams
// spectra through the atomic writers.
#include "Bindings.h"

#include "PeakFiles.h"

#include <calyx/Exception.h>
#include <calyx/File.h>
#include <calyx/MGFFile.h>
#include <calyx/MzMLFile.h>
#include <calyx/Precursor.h>

#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace Calyx::Python {

namespace {

// The peak arrays are strided views into the vector of peaks: m/z at the
// start of each peak, the intensity after it.
static_assert(std::is_standard_layout_v<Peak1D> && sizeof(Peak1D) == 2 * sizeof(double));
// The stride of a view is the 16 bytes of a whole peak: m/z takes bytes 0 to 7, and the intensity
// starts at byte 8. The offset has to follow any change to the order or types of the members of
// Peak1D.
constexpr std::size_t intensity_offset = sizeof(double);

const double* mzData(const MSSpectrum<Peak1D>& spectrum)
{
  return reinterpret_cast<const double*>(spectrum.data());
}

// Steps through a char pointer so that the offset counts bytes: the intensity of peak k lies at
// byte 16 * k + 8 of the peak data.
const float* intensityData(const MSSpectrum<Peak1D>& spectrum)
{
  return reinterpret_cast<const float*>(reinterpret_cast<const char*>(spectrum.data()) +
                                        intensity_offset);
}

// The getter of a peak view (`Spectrum.mz`, `Spectrum.intensity`): the
// view, or nullptr with the Python error set.
template <typename T, const T* (*data)(const MSSpectrum<Peak1D>&)>
PyObject* peakView(PyObject* self, void* /*closure*/)
{
  // The interpreter calls this getter directly as a C function, so no C++ exception may leave it.
  // Everything that can throw, the cast included, stays inside the try block.
  try {
    const auto& s = py::handle(self).cast<const Spectrum&>().spectrum;
    // The peaks belong to the spectrum behind `self`, so `self` goes along with the pointer.
    // release() gives up the C++ handle's reference, which the interpreter then owns as the
    // getter's result.
    return readOnlyView(data(s), s.size(), sizeof(Peak1D), self).release().ptr();
  } catch (py::error_already_set& e) {
    // Puts the original Python exception back with its own type. This handler must precede the one
    // for std::exception, a base class of error_already_set, which would turn the error into a
    // RuntimeError.
    e.restore();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

// The peak views are plain attribute descriptors of the type, read without
// pybind11's call machinery (a property's getter is a pybind11 function:
// an argument tuple, a call record and the dispatcher on every read). With
// readOnlyView made through numpy's C API, `spectrum.mz` of a spectrum of
// the file bench/peers/python_iterate.py writes went from 0.6 to 0.23 us of
// CPU time, the two views of its `iterate FILE 1 views` loop from 1.25 to
// 0.46 us per spectrum (bench/README.md).
PyGetSetDef peak_views[] = {
    {"mz", &peakView<double, &mzData>, nullptr,
     "m/z of the peaks in Th (float64), a read-only view on the spectrum.", nullptr},
    {"intensity", &peakView<float, &intensityData>, nullptr,
     "Intensities of the peaks (float32), a read-only view on the spectrum.", nullptr},
};

// Adds an attribute to the finished type for each entry of `peak_views`. A descriptor keeps the
// address of its PyGetSetDef rather than a copy, so the table has static storage and the loop
// takes its entries by reference.
void addPeakViews(const py::handle& type)
{
  for (PyGetSetDef& view : peak_views) {
    const auto descriptor = py::reinterpret_steal<py::object>(
        PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(type.ptr()), &view));
    // A null result means that Python has already set the error; error_already_set picks it up and
    // carries it on.
    if (!descriptor) throw py::error_already_set();
    py::setattr(type, view.name, descriptor);
  }
}

// The caller decides what counts as known, because the marker for a missing value differs between
// fields. Both branches are converted to py::object to give the conditional one type.
py::object optionalNumber(double value, bool known)
{
  return known ? py::object(py::float_(value)) : py::object(py::none());
}

// Builds the text from the fields that are known. Index 0, no native ID, MS level 1, retention
// time -1, no precursor and 3 peaks give "<calyx.Spectrum index=0 ms_level=1 peaks=3>".
std::string spectrumRepr(const Spectrum& self)
{
  const auto& s = self.spectrum;
  std::string text = "<calyx.Spectrum";
  // Tests whether there is an index, not its value, so the first spectrum of a run still shows
  // index=0.
  if (self.index) text += " index=" + std::to_string(*self.index);
  if (!s.getNativeID().empty()) text += " native_id='" + std::string(s.getNativeID()) + "'";
  text += " ms_level=" + std::to_string(s.getMsLevel());
  if (s.getRetentionTime() >= 0) text += " rt=" + Programs::shortestNumber(s.getRetentionTime());
  if (!s.getPrecursors().empty())
    text += " precursor_mz=" + Programs::shortestNumber(s.getPrecursors().front().getMZ());
  text += " peaks=" + std::to_string(s.size()) + ">";
  return text;
}

// gzip-compresses the file `plain` into `filename` as the programs do;
// `plain` is removed.
void gzipInto(const String& plain, const String& filename)
{
  try {
    Programs::gzipFile(plain, filename);
  } catch (const std::runtime_error& e) {
    // Names the target file in the error, since the caller of `write` never chose the temporary
    // name.
    throw Exception::UnableToCreateFile(CALYX_HERE, filename, e.what());
  }
}

// Removes a temporary file when it goes out of scope.
struct RemoveOnExit
{
  explicit RemoveOnExit(String name)
    : path(std::move(name))
  {}
  // A copy would remove the same file a second time, perhaps while it is still being written or
  // compressed. Declaring this also leaves the type without a move constructor.
  RemoveOnExit(const RemoveOnExit&) = delete;
  String path;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  // The result is ignored on purpose: after a successful gzipInto the file is already gone, and
  // after an early failure it may never have been created.
  ~RemoveOnExit() { std::remove(path.c_str()); }
};

// Passes the spectra to `write` one by one, so a generator can supply a run that is never in
// memory as a whole. The loop advances the iterator with the GIL held, as that may run Python
// code; an exception raised there ends the loop.
template <typename Write>
void writeSpectra(const py::iterable& spectra, Write&& write)
{
  for (const py::handle item : spectra) {
    // Checked per item, as an iterable can hold anything. A wrong item is therefore found only
    // when its turn comes, after the spectra before it went to the writer.
    if (!py::isinstance<Spectrum>(item))
      throw py::type_error("calyx.write takes calyx.Spectrum objects, not " +
                           std::string(py::str(py::type::of(item).attr("__name__"))));
    const auto& spectrum = item.cast<const Spectrum&>();
    // Lasts for this one call: the GIL is back before the iterator moves on. The callback must not
    // touch Python objects. The iterator holds the current item meanwhile, which keeps `spectrum`
    // valid.
    py::gil_scoped_release release;
    write(spectrum.spectrum);
  }
}

// Writes plain text of format `format` to `path`.
std::size_t writePlain(Programs::PeakFormat format, const String& path, const py::iterable& spectra)
{
  std::size_t written = 0;
  // The compressed format takes the same branch because only the text is written here; `write`
  // compresses it afterwards. Whatever is not mzML is written as MGF, so `write` has to refuse DTA
  // first.
  if (format == Programs::PeakFormat::MzML || format == Programs::PeakFormat::MzMLGz) {
    MzMLWriter writer;
    writer.open(path);
    writeSpectra(spectra, [&](const MSSpectrum<Peak1D>& s) {
      writer.write(s);
      // Counted after the writer returns, so a spectrum that failed is not included.
      ++written;
    });
    py::gil_scoped_release release;
    // Reached only when every spectrum has been written. An exception from the loop skips this
    // call and leaves the writer to its destructor.
    writer.close();
    return written;
  }
  MGFFile::Writer writer(path);
  writeSpectra(spectra, [&](const MSSpectrum<Peak1D>& s) {
    writer.write(s);
    ++written;
  });
  py::gil_scoped_release release;
  writer.close();
  return written;
}

// Settles the format from the name before it opens a file or takes a spectrum, so a bad extension
// costs nothing. "run.mgf.gz" goes as MGF text to a temporary file beside the target and is then
// compressed into the target.
std::size_t write(const std::string& filename, const py::iterable& spectra)
{
  const auto format = Programs::peakFormatOf(filename);
  if (!format) throw py::value_error(Programs::unknownExtension(filename));
  if (*format == Programs::PeakFormat::DTA)
    throw py::value_error("'" + filename + "': DTA is read, not written (write .mzML or .mgf)");
  if (*format == Programs::PeakFormat::MzML || *format == Programs::PeakFormat::MGF)
    return writePlain(*format, String(filename), spectra);
  // Compressed: the plain text beside the target, then compressed into it.
  const RemoveOnExit temporary(File::temporaryBeside(String(filename), "part"));
  // The format is passed on explicitly, so the temporary name need not carry the right extension.
  // The writer is closed on return, which compression needs in order to read the whole text.
  const std::size_t written = writePlain(*format, temporary.path, spectra);
  // Compression uses no Python objects, so other threads may run. Being declared after
  // `temporary`, this is destroyed first, and the GIL is held again before the file is removed or
  // an exception reaches pybind11.
  py::gil_scoped_release release;
  gzipInto(temporary.path, String(filename));
  return written;
}

} // namespace

// Converts a value into a new Python object by its stored type; lists are copied, so changing one
// in Python leaves the C++ value alone.
py::object toPython(const DataValue& value)
{
  switch (value.valueType()) {
  case DataValue::Type::Empty: return py::none();
  case DataValue::Type::Int: return py::int_(value.toInt());
  case DataValue::Type::Double: return py::float_(value.toDouble());
  // py::str decodes the bytes as UTF-8; bytes that are not valid UTF-8 raise a Python error.
  case DataValue::Type::String: return py::str(std::string(value.toString()));
  case DataValue::Type::IntList: return py::cast(value.toIntList());
  case DataValue::Type::DoubleList: return py::cast(value.toDoubleList());
  case DataValue::Type::StringList: {
    py::list list;
    for (const auto& text : value.toStringList()) list.append(py::str(std::string(text)));
    return list;
  }
  }
  return py::none();
}

// Builds a new dict on every call, so changes made to it in Python do not reach the spectrum or
// precursor.
py::dict metaDict(const MetaInfoInterface& meta)
{
  py::dict dict;
  for (const String& key : meta.getKeys())
    dict[py::str(std::string(key))] = toPython(meta.getMetaValue(key));
  return dict;
}

// Precursor is registered before Spectrum so that the signatures pybind11 records for the
// properties of Spectrum can name the Python class instead of the C++ type.
void addSpectra(py::module_& module)
{
  py::class_<Precursor>(module, "Precursor",
                        "The ion selected and fragmented for an MS/MS spectrum.")
      .def_property_readonly("mz", &Precursor::getMZ, "m/z in Th (0 when not known).")
      .def_property_readonly(
          "charge",
          [](const Precursor& p) -> py::object {
            // Charge 0 stands for not known; a negative charge is passed on as it is.
            return p.getCharge() == 0 ? py::object(py::none()) : py::int_(p.getCharge());
          },
          "Charge, or None when not known.")
      .def_property_readonly("intensity", &Precursor::getIntensity,
                             "Intensity in the precursor scan's units (0 when not known).")
      .def_property_readonly(
          "isolation_window",
          [](const Precursor& p) {
            return py::make_tuple(p.getIsolationWindowLowerOffset(),
                                  p.getIsolationWindowUpperOffset());
          },
          "The isolation window as (lower offset, upper offset) in Th from the m/z.")
      .def_property_readonly(
          "activation",
          [](const Precursor& p) -> py::list {
            // The value may be one string or a list of strings. One string becomes a list of one,
            // so callers can loop in either case; a value of another type adds nothing.
            py::list methods;
            const DataValue& value = p.getMetaValue("activation method", DataValue());
            if (value.valueType() == DataValue::Type::String)
              methods.append(py::str(std::string(value.toString())));
            else if (value.valueType() == DataValue::Type::StringList)
              for (const auto& m : value.toStringList()) methods.append(py::str(std::string(m)));
            return methods;
          },
          "The activation methods, e.g. ['beam-type collision-induced dissociation'].")
      .def_property_readonly(
          "meta", [](const Precursor& p) { return metaDict(p); },
          "Every meta value of the precursor as a dict (collision energy among them).")
      .def("__repr__", [](const Precursor& p) {
        std::string text = "<calyx.Precursor mz=" + Programs::shortestNumber(p.getMZ());
        if (p.getCharge() != 0) text += " charge=" + std::to_string(p.getCharge());
        return text + ">";
      });

  py::class_<Spectrum> spectrum(module, "Spectrum", R"(One mass spectrum.

mz and intensity are read-only numpy views on the spectrum's own peaks (no
copy; np.array(view) makes one). A spectrum made in Python:

    calyx.Spectrum(mz, intensity, ms_level=2, rt=None, native_id="",
                   precursor_mz=None, precursor_charge=None))");
  spectrum
      .def(py::init([](const py::array_t<double, py::array::forcecast>& mz,
                       const py::array_t<double, py::array::forcecast>& intensity,
                       unsigned ms_level, std::optional<double> rt, const std::string& native_id,
                       std::optional<double> precursor_mz, std::optional<int> precursor_charge) {
             // forcecast also accepts lists and integer arrays, so the shape is all that is left
             // to check here. The unchecked accessors below do no bounds checks and rely on both
             // this test and the next.
             if (mz.ndim() != 1 || intensity.ndim() != 1)
               throw py::value_error("mz and intensity must be one-dimensional arrays");
             if (mz.size() != intensity.size())
               throw py::value_error("mz holds " + std::to_string(mz.size()) +
                                     " values and intensity " + std::to_string(intensity.size()) +
                                     "; a spectrum needs one of each per peak");
             // A negative time would read back as None, and so would NaN, since the `rt` property
             // takes only values of at least 0 as known.
             if (rt && (!std::isfinite(*rt) || *rt < 0))
               throw py::value_error("rt must be a finite number of seconds, at least 0");
             Spectrum s;
             const auto m = mz.unchecked<1>();
             const auto i = intensity.unchecked<1>();
             s.spectrum.reserve(static_cast<std::size_t>(mz.size()));
             for (py::ssize_t k = 0; k < mz.size(); ++k) {
               // A finite value such as 1e39 exceeds the float maximum of about 3.4e38, and
               // converting it would be undefined behaviour. Infinities and NaN skip the test
               // because a float can hold them.
               if (std::isfinite(i(k)) &&
                   std::fabs(i(k)) > static_cast<double>(std::numeric_limits<float>::max()))
                 throw py::value_error("intensity " + Programs::shortestNumber(i(k)) + " of peak " +
                                       std::to_string(k) +
                                       " is beyond the range of a 32-bit float");
               // The m/z keeps its full precision while the intensity is rounded to a float. Peaks
               // stay in the order given; nothing is sorted here.
               s.spectrum.push_back(Peak1D(m(k), static_cast<float>(i(k))));
             }
             s.spectrum.setMsLevel(ms_level);
             // -1 marks an unknown time; the `rt` property and the repr both test for at least 0.
             s.spectrum.setRetentionTime(rt ? *rt : -1.0);
             s.spectrum.setNativeID(String(native_id));
             // Either argument is enough to create a precursor. With precursor_charge=2 alone it
             // gets m/z 0 and charge 2, where the 0 means not known.
             if (precursor_mz || precursor_charge) {
               Precursor precursor;
               precursor.setMZ(precursor_mz ? *precursor_mz : 0.0);
               precursor.setCharge(precursor_charge ? *precursor_charge : 0);
               s.spectrum.getPrecursors().push_back(precursor);
             }
             return s;
           }),
           py::arg("mz"), py::arg("intensity"), py::kw_only(), py::arg("ms_level") = 2,
           py::arg("rt") = py::none(), py::arg("native_id") = "",
           py::arg("precursor_mz") = py::none(), py::arg("precursor_charge") = py::none())
      .def_property_readonly(
          "ms_level", [](const Spectrum& s) { return s.spectrum.getMsLevel(); }, "MS level.")
      .def_property_readonly(
          "rt",
          [](const Spectrum& s) {
            const double rt = s.spectrum.getRetentionTime();
            return optionalNumber(rt, rt >= 0);
          },
          "Retention time in s, or None when not known.")
      .def_property_readonly(
          "native_id", [](const Spectrum& s) { return std::string(s.spectrum.getNativeID()); },
          "The native ID (mzML); empty when the file gives none.")
      .def_property_readonly(
          "title", [](const Spectrum& s) { return std::string(s.spectrum.getName()); },
          "The title (MGF TITLE, DTA file name); empty when none.")
      .def_property_readonly(
          "index", [](const Spectrum& s) { return s.index; },
          "Position in the run from 0, or None for a spectrum made in Python.")
      .def_property_readonly(
          "precursor",
          [](const Spectrum& s) -> py::object {
            if (s.spectrum.getPrecursors().empty()) return py::none();
            // py::cast copies an lvalue by default, so the Precursor returned remains valid after
            // the spectrum is gone.
            return py::cast(s.spectrum.getPrecursors().front());
          },
          "The first precursor, or None.")
      .def_property_readonly(
          "precursors", [](const Spectrum& s) { return s.spectrum.getPrecursors(); },
          "Every precursor (a list).")
      .def_property_readonly(
          "meta", [](const Spectrum& s) { return metaDict(s.spectrum); },
          "Every meta value of the spectrum as a dict (polarity, filter string, ...).")
      .def_property_readonly(
          "arrays",
          [](const py::object& self) {
            // The getter takes the Python object instead of a Spectrum reference because
            // readOnlyView needs `self` as the owner of the memory. These values lie next to each
            // other, so the stride is the size of one element, not of a peak.
            const auto& s = self.cast<const Spectrum&>().spectrum;
            // Names are the keys, so of two arrays with the same name the later stays: integer
            // arrays come after float arrays, and string arrays come last.
            py::dict arrays;
            for (const auto& a : s.getFloatDataArrays())
              arrays[py::str(std::string(a.getName()))] =
                  readOnlyView(a.data(), a.size(), sizeof(float), self);
            for (const auto& a : s.getIntegerDataArrays())
              arrays[py::str(std::string(a.getName()))] =
                  readOnlyView(a.data(), a.size(), sizeof(std::int32_t), self);
            for (const auto& a : s.getStringDataArrays()) {
              py::list texts;
              for (const auto& t : a) texts.append(py::str(std::string(t)));
              arrays[py::str(std::string(a.getName()))] = texts;
            }
            return arrays;
          },
          "The further data arrays by name: numpy views (float32, int32) or lists of str.")
      .def_property_readonly(
          "annotation",
          [](const Spectrum& s) -> py::object {
            const auto& annotation = s.spectrum.getPeakAnnotation();
            if (!annotation) return py::none();
            // Built anew on each read from the stored annotation together with the peaks it refers
            // to.
            return py::cast(annotationOf(s.spectrum, *annotation));
          },
          "The spectrum's peak annotation (calyx.Annotation), or None.")
      .def("__len__", [](const Spectrum& s) { return s.spectrum.size(); })
      .def("__repr__", &spectrumRepr);
  // Has to follow the class definition, as the descriptors are made for an existing type object.
  addPeakViews(spectrum);

  module.def("write", &write, py::arg("path"), py::arg("spectra"),
             R"(Writes the spectra (any iterable of calyx.Spectrum) to path, one at a time.

The format is chosen by extension: mzML (.mzML, .mzML.gz) or MGF (.mgf,
.mgf.gz). The file is replaced only once complete. A spectrum's annotation
is written as its mzPAF arrays (mzML). Returns the number written.)");
}

} // namespace Calyx::Python
