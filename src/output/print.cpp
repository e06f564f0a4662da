// Print: a console table of block values, its header at the first step and a row at
// every interval-th step.
#include <cstring>

#include "model/model.h"
#include "engine/engine.h"
#include "output/format.h"
#include "output/output.h"
#include "platform/console.h"

namespace kelvor {

void Print(int i) {
  if (plot_state != 0) return;
  block& b = slist[i];
  int last;
  if (slist[0].params[3] == 1.0) {
    check_fpe();  // blocks before this one may have raised: no header after an error
    if (b.params[0] < 1) b.params[0] = 1;
    b.params[1] = b.params[0];
    last = Has_input(i);
    if (last >= 0) {
      console_write("\n", 1);
      while (last >= 0) {
        char cell[20];
        console_write(cell, name_cell(cell, Id_name(&last)));
      }
      console_write("\n", 1);
    }
  }
  b.params[1] = b.params[1] + 1;
  // The first step always has its row, also for an interval so large (2^53 and more)
  // that adding 1 leaves the counter as it was.
  if (!(b.params[1] > b.params[0]) && slist[0].params[3] != 1.0) return;
  b.params[1] = 1;
  print_row(i);
}

void print_row(int i) {
  check_fpe();  // an empty list still writes its row end
  int last = Has_input(i);
  while (last >= 0) {
    bool computes = !reads_current_block(last);
    double v = I_exp_value(&last);
    if (computes) check_fpe();  // a value is shown only when its computation raised nothing
    char cell[32];
    console_write(cell, format_cell(cell, v));
  }
  console_write("\n", 1);
}

}  // namespace kelvor
