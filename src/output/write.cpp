// Write: a data file of block values with the program's title, a header of names and a
// row at every interval-th step.
#include <cstdio>

#include "engine/engine.h"
#include "frontend/diagnostics.h"
#include "model/model.h"
#include "output/data_file.h"
#include "output/output.h"
#include "output/rows.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kelvor {

void (*row_watch)(int, int, double) = nullptr;
const row_capture_hooks* row_capture = nullptr;

bool close_data_files() {
  bool ok = true;
  for (int k = 0; k < MAX_FILES; ++k) {
    if (fileid.fptr[k]) {
      if (!data_file_close(fileid.fptr[k])) ok = false;
      fileid.fptr[k] = nullptr;
    }
  }
  return ok;
}

void write_start(int i) {
  block& b = slist[i];
  int k = static_cast<int>(b.params[9]);
  check_fpe();  // no file is created after an error of an earlier block
  rows_start(b);
  data_file* f = data_file_open(output_path(fileid.fnames[k]).c_str());
  if (!f) {
    check_fpe();
    console_printf("Cannot open file \"%s!\"\n", fileid.fnames[k]);
    fatal_stop();
  }
  fileid.fptr[k] = f;
  char title[64];
  int n = std::snprintf(title, sizeof title, "%s\n\n", Title);
  data_file_write(f, title, static_cast<std::size_t>(n));
  write_header(i, [&](const char* text, std::size_t m) { data_file_write(f, text, m); });
}

void Write(int i) {
  if (first_step()) write_start(i);
  if (row_due(slist[i])) write_data_row(i);
}

void write_data_row(int i) {
  int k = static_cast<int>(slist[i].params[9]);
  data_file* f = fileid.fptr[k];
  data_file_row_begin(f);
  write_row(i, [&](const char* text, std::size_t n) { data_file_write(f, text, n); });
  data_file_row_end(f);
}

void output_reset() {
  data_files_reset();
  for (auto& p : fileid.fptr) p = nullptr;
  plot_reset();
}

}  // namespace kelvor
