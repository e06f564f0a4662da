// The extension under the Python package kelvor: the C interface, one call for one call,
// with the interpreter's lock let go while a model is read or runs. The package's Python
// code turns the codes into exceptions and the rows into arrays and frames.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "kelvor/kelvor.h"

namespace py = pybind11;

namespace {

// Owns one library handle, non-null from construction until close(). Copying is deleted because
// two owners would free the same handle. Failures of the library come back as its integer codes,
// while use after close() throws.
class model {
 public:
  model() : m_(kelvor_new()) {
    // pybind11 turns bad_alloc into Python's MemoryError.
    if (!m_) throw std::bad_alloc();
  }
  ~model() { close(); }
  model(const model&) = delete;
  model& operator=(const model&) = delete;

  // May be called again, and the destructor does so: a null handle ends it at once. The member is
  // cleared while the interpreter's lock is still held, so a method called from another thread
  // during the free finds null and throws instead of using the old handle.
  void close() {
    if (!m_) return;
    kelvor_model* m = m_;
    m_ = nullptr;
    py::gil_scoped_release unlocked;
    kelvor_free(m);
  }

  int read_file(const std::string& path) {
    // The path is already a C++ string, so no Python object is touched while the lock is away. If
    // get() throws, unwinding takes the lock back before pybind11 builds the Python exception.
    py::gil_scoped_release unlocked;
    return kelvor_read_file(get(), path.c_str());
  }
  int read_text(const py::bytes& text, const std::string& name) {
    // The bytes object may be read only under the interpreter's lock, so its content is copied
    // before the release. Passing the size keeps a NUL byte from cutting the text short unnoticed;
    // the library answers it with a code.
    std::string t = text;
    py::gil_scoped_release unlocked;
    return kelvor_read_text(get(), t.data(), t.size(), name.c_str());
  }
  std::string last_error() const { return kelvor_last_error(get()); }
  int os_error() const { return kelvor_os_error(get()); }
  std::vector<std::tuple<bool, int, int, std::string>> messages() const {
    std::vector<std::tuple<bool, int, int, std::string>> out;
    for (size_t i = 0; i < kelvor_message_count(get()); ++i) {
      kelvor_message msg;
      kelvor_get_message(get(), i, &msg);
      // The tuple takes its own copy of the text, since the library's pointer is good only until
      // the next call on the model.
      out.emplace_back(msg.warning != 0, msg.line, msg.column, msg.text);
    }
    return out;
  }

  int set(const std::string& name, double value) { return kelvor_set(get(), name.c_str(), value); }
  int set_text(const std::string& name, const std::string& value) {
    return kelvor_set_text(get(), name.c_str(), value.c_str());
  }
  int timing(double step, double end) { return kelvor_timing(get(), step, end); }
  int timing_text(const std::string& text) { return kelvor_timing_text(get(), text.c_str()); }
  int write_files(bool data, bool picture) { return kelvor_write_files(get(), data, picture); }
  int picture_name(const std::string& name) { return kelvor_picture_name(get(), name.c_str()); }
  int output_dir(const std::string& dir) { return kelvor_output_dir(get(), dir.c_str()); }
  int check_step(bool on) { return kelvor_check_step(get(), on); }

  int run() {
    // Without this release no other Python thread could run until the model ends, and so none
    // could call interrupt().
    py::gil_scoped_release unlocked;
    return kelvor_run(get());
  }
  int step(long long n) {
    py::gil_scoped_release unlocked;
    return kelvor_step(get(), n);
  }
  int run_until(double t) {
    py::gil_scoped_release unlocked;
    return kelvor_run_until(get(), t);
  }
  // Called from another thread while run() waits: no lock of the model is taken.
  void interrupt() {
    // Does not go through get(), so interrupting a closed model does nothing instead of throwing.
    if (m_) kelvor_interrupt(m_);
  }
  bool is_over() const { return kelvor_is_over(get()) != 0; }
  long long steps_done() const { return kelvor_steps_done(get()); }
  double time() const { return kelvor_time(get()); }
  std::tuple<int, double> value(const std::string& name) {
    // The zero gives the tuple a defined number when the call fails; the caller has to look at the
    // code before using the value.
    double v = 0;
    int code = kelvor_value(get(), name.c_str(), &v);
    return {code, v};
  }

  int status() const { return kelvor_status(get()); }
  py::bytes console() const {
    size_t n = 0;
    const char* text = kelvor_console(get(), &n);
    // Handed over as bytes with the library's length, so decoding is left to the Python side.
    return py::bytes(text, n);
  }
  std::string stop_message() const { return kelvor_stop_message(get()); }
  double stop_time() const { return kelvor_stop_time(get()); }
  // (kind, block, line, column) of a floating-point stop, block None where none is charged.
  py::object stop_fault() const {
    const char* block = nullptr;
    int line = 0, column = 0;
    const char* kind = kelvor_stop_fault(get(), &block, &line, &column);
    if (!kind) return py::none();
    // Both arms are wrapped as py::object because the conditional needs one common type. A fault
    // charged to no block gives a tuple such as ("overflow", None, 0, 0).
    return py::make_tuple(kind, block ? py::object(py::str(block)) : py::object(py::none()), line, column);
  }

  py::list tables() const {
    py::list out;
    for (size_t i = 0; i < kelvor_table_count(get()); ++i) {
      kelvor_table t;
      kelvor_get_table(get(), i, &t);
      py::list names;
      for (size_t c = 0; c < t.columns; ++c) names.append(py::str(t.names[c]));
      // A new array in row-major order, the same layout as the library's values, so one block copy
      // fills it: 3 rows of 2 columns take 48 bytes. The array stays usable after the model is
      // closed.
      py::array_t<double> data({static_cast<py::ssize_t>(t.rows), static_cast<py::ssize_t>(t.columns)});
      // A table without rows still gives an array of shape (0, columns); the copy is skipped so
      // that its source pointer does not matter.
      if (t.rows * t.columns > 0)
        std::memcpy(data.mutable_data(), t.values, t.rows * t.columns * sizeof(double));
      py::dict d;
      d["kind"] = t.kind == KELVOR_WRITE ? "write" : "print";
      d["file"] = py::str(t.file);
      d["columns"] = names;
      d["data"] = data;
      out.append(d);
    }
    return out;
  }

  py::object picture() const {
    int w = 0, h = 0;
    const unsigned char* p = kelvor_picture(get(), &w, &h);
    if (!p) return py::none();
    // Height comes first because the pixels are stored row after row, so Python reads the pixel at
    // column x of row y as a[y, x].
    py::array_t<unsigned char> a({h, w});
    std::memcpy(a.mutable_data(), p, static_cast<size_t>(w) * static_cast<size_t>(h));
    return a;
  }
  py::object png() {
    const unsigned char* bytes = nullptr;
    size_t n = 0;
    // Every failure becomes None here, unlike the methods that return the code; last_error() holds
    // the reason.
    if (kelvor_picture_png(get(), &bytes, &n) != KELVOR_OK) return py::none();
    return py::bytes(reinterpret_cast<const char*>(bytes), n);
  }

 private:
  // The gate to the handle for every method but close() and interrupt(). The exception reaches
  // Python as RuntimeError.
  kelvor_model* get() const {
    if (!m_) throw std::runtime_error("the model is closed");
    return m_;
  }
  kelvor_model* m_;
};

}  // namespace

PYBIND11_MODULE(_kelvor, mod) {
  mod.doc() = "The C interface of libkelvor; use the package kelvor instead.";
  mod.attr("version") = kelvor_version();
  {
    // Filled once at import: 16 colours by 3 components are the 48 bytes copied, one row for each
    // colour number found in picture().
    py::array_t<unsigned char> pal({16, 3});
    std::memcpy(pal.mutable_data(), kelvor_palette(), 48);
    mod.attr("palette") = pal;
  }
  // Lets the Python code compare results by name, so the numbers are written down only in the C
  // header.
  py::dict codes;
  codes["OK"] = static_cast<int>(KELVOR_OK);
  codes["MODEL_ERRORS"] = static_cast<int>(KELVOR_MODEL_ERRORS);
  codes["CANNOT_OPEN"] = static_cast<int>(KELVOR_CANNOT_OPEN);
  codes["STOPPED"] = static_cast<int>(KELVOR_STOPPED);
  codes["BUSY"] = static_cast<int>(KELVOR_BUSY);
  codes["BAD_ARGUMENT"] = static_cast<int>(KELVOR_BAD_ARGUMENT);
  codes["OUT_OF_ORDER"] = static_cast<int>(KELVOR_OUT_OF_ORDER);
  codes["NO_SUCH_BLOCK"] = static_cast<int>(KELVOR_NO_SUCH_BLOCK);
  codes["NO_MEMORY"] = static_cast<int>(KELVOR_NO_MEMORY);
  mod.attr("codes") = codes;
  // When Python drops the last reference to a Model, the destructor runs and closes the handle, so
  // an explicit close() is only needed to free the engine earlier.
  py::class_<model>(mod, "Model")
      .def(py::init<>())
      .def("close", &model::close)
      .def("read_file", &model::read_file)
      .def("read_text", &model::read_text)
      .def("last_error", &model::last_error)
      .def("os_error", &model::os_error)
      .def("messages", &model::messages)
      .def("set", &model::set)
      .def("set_text", &model::set_text)
      .def("timing", &model::timing)
      .def("timing_text", &model::timing_text)
      .def("write_files", &model::write_files)
      .def("picture_name", &model::picture_name)
      .def("output_dir", &model::output_dir)
      .def("check_step", &model::check_step)
      .def("run", &model::run)
      .def("step", &model::step)
      .def("run_until", &model::run_until)
      .def("interrupt", &model::interrupt)
      .def("is_over", &model::is_over)
      .def("steps_done", &model::steps_done)
      .def("time", &model::time)
      .def("value", &model::value)
      .def("status", &model::status)
      .def("console", &model::console)
      .def("stop_message", &model::stop_message)
      .def("stop_time", &model::stop_time)
      .def("stop_fault", &model::stop_fault)
      .def("tables", &model::tables)
      .def("picture", &model::picture)
      .def("png", &model::png);
}
