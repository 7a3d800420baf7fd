// What the source files of the extension module abic._abic share: the failures that reach Python
// as its exceptions, and text as the file system names files.
#ifndef ABIC_PYTHON_MODULE_COMMON_H
#define ABIC_PYTHON_MODULE_COMMON_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace abic::decoding {
class RowSink;
}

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

// ABIC data from any object with a contiguous byte buffer (bytes, bytearray, memoryview, mmap).
class DataView {
 public:
  explicit DataView(const py::object& data) {
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      throw AbicFailure("ABIC data must be a contiguous bytes-like object, not " +
                        py::str(py::type::of(data).attr("__name__")).cast<std::string>());
    }
    held_ = true;
    if (view_.len > std::numeric_limits<int32_t>::max()) {
      throw AbicFailure("ABIC data of " + std::to_string(view_.len) +
                        " bytes is longer than the decoder takes (2 GiB)");
    }
  }
  DataView(const DataView&) = delete;
  DataView& operator=(const DataView&) = delete;
  ~DataView() {
    if (held_) PyBuffer_Release(&view_);
  }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(view_.buf); }
  int32_t length() const { return static_cast<int32_t>(view_.len); }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// Refuses sizes that the coder cannot take: every size the raw entry points compute, for the
// image and for its plane stack of four times the height, must fit signed 32-bit arithmetic.
void check_size(int64_t width, int64_t height, bool grey);

// Refuses an image of more pixels than the limit in force (max_pixels, else the one
// set_max_pixels set), before anything is allocated or decoded.
void check_pixels(int64_t width, int64_t height, std::optional<int64_t> max_pixels);

// Decodes the data on the decode road, checked as a manifest row's decode is, the rows to `sink`;
// raises AbicFailure with the road's words when the data does not fit the size. Runs without the
// interpreter lock.
void decode_checked_rows(const DataView& view, int32_t width, int32_t height, bool grey,
                         abic::decoding::RowSink& sink);

// Refuses a descriptor that is not open for writing (as WriteFailure, naming `what`): it would
// fail only at the first write, after the decode, or (a negative one) make no file at all.
void check_writable(int fd, const char* what);

// Adds plan_manifest, the plan of a manifest's conversion, to the module.
void bind_manifest_plan(py::module_& m);

// Adds the document writers (write_document, code_page, write_pages, check_ocr) to the module.
void bind_documents(py::module_& m);

}  // namespace abic::python

#endif
