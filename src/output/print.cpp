// Print: a console table of block values, its header at the first step and a row at
// every interval-th step.
#include "model/model.h"
#include "output/output.h"
#include "output/rows.h"
#include "platform/console.h"

namespace kelvor {

void print_start(int i) {
  check_fpe();  // blocks before this one may have raised: no header after an error
  rows_start(slist[i]);
  if (Has_input(i) >= 0) console_write("\n", 1);  // the table stands apart from the text
  write_header(i, console_write);
}

void Print(int i) {
  if (plot_state != 0) return;
  if (first_step()) print_start(i);
  if (row_due(slist[i])) print_row(i);
}

void print_row(int i) { write_row(i, console_write); }

}  // namespace kelvor
