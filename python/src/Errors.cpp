// The one mapping of Calyx's exceptions to Python's: each becomes a class of
// the module deriving from calyx.Error and from the built-in a Python user
// catches (ValueError for bad data, OSError for files, KeyError for a name
// not found, IndexError for an index past the end), with the message
// unchanged.
#include "Bindings.h"

#include <calyx/Exception.h>

#include <exception>

namespace Calyx::Python {

namespace {

// Owned by the module for the life of the interpreter.
PyObject* error = nullptr;
PyObject* parse_error = nullptr;
PyObject* invalid_value = nullptr;
PyObject* file_not_found = nullptr;
PyObject* unable_to_create_file = nullptr;
PyObject* element_not_found = nullptr;
PyObject* index_overflow = nullptr;

PyObject* addClass(py::module_& module, const char* name, py::tuple bases, const char* doc)
{
  const std::string qualified = std::string("calyx.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
  if (type == nullptr) throw py::error_already_set();
  module.add_object(name, py::handle(type));
  return type;
}

} // namespace

void addErrors(py::module_& module)
{
  const py::handle base(PyExc_Exception);
  error = addClass(module, "Error", py::make_tuple(base),
                   "Root of the errors Calyx raises; each also derives from the built-in "
                   "exception of its kind.");
  const py::handle calyx(error);
  parse_error = addClass(module, "ParseError", py::make_tuple(calyx, py::handle(PyExc_ValueError)),
                         "Input that does not follow its format; the message names the file and "
                         "where (line, spectrum or byte).");
  invalid_value =
      addClass(module, "InvalidValueError", py::make_tuple(calyx, py::handle(PyExc_ValueError)),
               "A value outside the range an operation accepts, or text that is not "
               "the number it should be.");
  file_not_found =
      addClass(module, "FileNotFound", py::make_tuple(calyx, py::handle(PyExc_OSError)),
               "A file that cannot be opened for reading (missing, no permission, a "
               "folder).");
  unable_to_create_file =
      addClass(module, "UnableToCreateFile", py::make_tuple(calyx, py::handle(PyExc_OSError)),
               "A file that cannot be written.");
  element_not_found =
      addClass(module, "ElementNotFound", py::make_tuple(calyx, py::handle(PyExc_KeyError)),
               "A name, native ID or accession that is not known.");
  index_overflow =
      addClass(module, "IndexOverflow", py::make_tuple(calyx, py::handle(PyExc_IndexError)),
               "An index past the end of what it indexes.");

  // pybind11 takes a function of an exception_ptr by value.
  py::register_exception_translator(
      [](std::exception_ptr thrown) { // NOLINT(performance-unnecessary-value-param)
        try {
          if (thrown) std::rethrow_exception(thrown);
        } catch (const Exception::ParseError& e) {
          PyErr_SetString(parse_error, e.what());
        } catch (const Exception::ConversionError& e) {
          PyErr_SetString(invalid_value, e.what());
        } catch (const Exception::InvalidValue& e) {
          PyErr_SetString(invalid_value, e.what());
        } catch (const Exception::FileNotFound& e) {
          PyErr_SetString(file_not_found, e.what());
        } catch (const Exception::UnableToCreateFile& e) {
          PyErr_SetString(unable_to_create_file, e.what());
        } catch (const Exception::ElementNotFound& e) {
          PyErr_SetString(element_not_found, e.what());
        } catch (const Exception::IndexOverflow& e) {
          PyErr_SetString(index_overflow, e.what());
        } catch (const Exception::BaseException& e) {
          PyErr_SetString(error, e.what());
        }
      });
}

} // namespace Calyx::Python
