// The rows of console tables and data files: which steps show one, and what it holds.
#pragma once
#include "engine/engine.h"
#include "model/model.h"
#include "output/format.h"

namespace kelvor {

/// Shown every value of every row of a console table or data file as it is written, with
/// the output block and the column counted from 0 (the step check keeps them); null
/// otherwise.
extern void (*row_watch)(int i, int column, double v);

/// Every header cell and whole row of console tables and data files as data, with the
/// output block and the column counted from 0; a row begun and never ended was cut short.
/// Set while the library runs a model; null otherwise.
struct row_capture_hooks {
  void (*header)(int i, int column, const char* name);
  void (*row_begin)(int i);
  void (*value)(int i, int column, double v);
  void (*row_end)(int i);
};
extern const row_capture_hooks* row_capture;
/// A row of output block i begins, and ends (after its line's end), for row_capture.
inline void row_begins(int i) {
  if (row_capture) row_capture->row_begin(i);
}
inline void row_ends(int i) {
  if (row_capture) row_capture->row_end(i);
}

/// At the first step: output block b's interval, at least 1, and its counter set so that
/// the first step shows a row.
inline void rows_start(block& b) {
  if (b.params[0] < 1) b.params[0] = 1;
  b.params[1] = b.params[0];
}

/// Counts a step on an output block's interval p[0] and counter p[1]; true when the step
/// shows a row (the first step, then every interval-th), the counter then restarted.
inline bool row_counted(double* p, bool first) {
  p[1] = p[1] + 1;
  // The first step always has its row, also for an interval so large (2^53 and more)
  // that adding 1 leaves the counter as it was.
  if (!(p[1] > p[0]) && !first) return false;
  p[1] = 1;
  return true;
}

/// row_counted for output block b at the present step.
inline bool row_due(block& b) { return row_counted(b.params, first_step()); }

/// The header of output block i through out(text, length): a name cell per input and
/// the line's end; nothing at all for an empty list.
template <class OUT>
void write_header(int i, OUT out) {
  int last = Has_input(i);
  if (last < 0) return;
  for (int column = 0; last >= 0; ++column) {
    const char* name = Id_name(&last);
    if (row_capture) row_capture->header(i, column, name);
    char cell[20];
    out(cell, name_cell(cell, name));
  }
  out("\n", 1);
}

/// The cell of output block i's column for the value v, through out(text, length).
template <class OUT>
void write_cell(int i, int column, double v, OUT out) {
  if (row_watch) row_watch(i, column, v);
  if (row_capture) row_capture->value(i, column, v);
  char cell[32];
  out(cell, format_cell(cell, v));
}

/// The row of output block i through out(text, length): a cell per input and the line's
/// end. A value is shown only when its computation raised nothing.
template <class OUT>
void write_row(int i, OUT out) {
  check_fpe();  // an empty list still writes its row end
  row_begins(i);
  int last = Has_input(i);
  for (int column = 0; last >= 0; ++column) {
    bool computes = !reads_current_block(last);
    double v = I_exp_value(&last);
    if (computes) check_fpe();
    write_cell(i, column, v, out);
  }
  out("\n", 1);
  row_ends(i);
}

}  // namespace kelvor
