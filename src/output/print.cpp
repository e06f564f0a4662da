// Print: a console table of block values, its header at the first step and a row at
// every interval-th step.
#include "model/model.h"
#include "output/output.h"
#include "output/rows.h"
#include "platform/console.h"

namespace kelvor {

void Print(int i) {
  if (plot_state != 0) return;
  block& b = slist[i];
  if (first_step()) {
    check_fpe();  // blocks before this one may have raised: no header after an error
    rows_start(b);
    if (Has_input(i) >= 0) console_write("\n", 1);  // the table stands apart from the text
    write_header(i, console_write);
  }
  if (row_due(b)) print_row(i);
}

void print_row(int i) { write_row(i, console_write); }

}  // namespace kelvor
