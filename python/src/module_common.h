// What the source files of the extension module abic._abic share: the failures that reach Python
// as its exceptions, and text as the file system names files.
#ifndef ABIC_PYTHON_MODULE_COMMON_H
#define ABIC_PYTHON_MODULE_COMMON_H

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace abic::python {

namespace py = pybind11;

// A failure the caller can act on; it reaches Python as abic.AbicError with this message.
class AbicFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure to write an output; it reaches Python as OSError with this message.
class WriteFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text of a manifest as the file system names files: bytes that are not UTF-8 kept as
// surrogates (os.fsdecode), so that every name reaches Python as the tool reads it.
inline py::str fs_text(const std::string& text) {
  PyObject* decoded =
      PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// Adds plan_manifest, the plan of a manifest's conversion, to the module.
void bind_manifest_plan(py::module_& m);

}  // namespace abic::python

#endif
