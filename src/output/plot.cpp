// Plot: curves of block values against an abscissa, one dot per curve and step, on the
// shared graphics screen with its frame, grid, legends and ranges.
#include <cstdio>

#include "model/model.h"
#include "engine/engine.h"
#include "frontend/diagnostics.h"
#include "output/format.h"
#include "output/output.h"
#include "output/rows.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "platform/process.h"
#include "platform/graphics/graphics.h"

namespace kelvor {

namespace {

int16_t maxx, maxy, maxcolor, xrange, yrange;
int16_t ctab[8] = {10, 11, 12, 13, 14, 15, 15, 8};  // curves 0-5, frame and text, grid
int16_t j = 0;                                       // curves given a colour so far

[[noreturn]] void graphics_error() {
  // A stop that came while the screen opened (its picture file a FIFO nobody reads yet)
  // is a stop, with nothing more said.
  if (pending_signal) fatal_stop();
  console_puts("Graphics error!\n");
  fatal_stop();
}

// "%- 10.2E" as text for the screen.
void range_text(char* out, double v) {
  std::size_t n = format_exp(out, v, 2, 10);
  out[n] = 0;
}

}  // namespace

void start_graph() {
  if (registerbgidriver(&EGAVGA_driver) < 0) graphics_error();
  if (registerbgidriver(&CGA_driver) < 0) graphics_error();
  int driver = DETECT, mode = 0;
  initgraph(&driver, &mode, "");
  if (graphresult() != grOk) graphics_error();
  maxx = static_cast<int16_t>(getmaxx());
  maxy = static_cast<int16_t>(getmaxy());
  xrange = static_cast<int16_t>((maxx + 1) * 5 / 8);
  yrange = static_cast<int16_t>((maxy + 1) * 5 / 6);
  maxcolor = static_cast<int16_t>(getmaxcolor());
  if (maxcolor == 1 || maxcolor == 3) ctab[7] = 0;
  ctab[6] = maxcolor;
  int s = maxcolor <= 6 ? 5 : 6;
  for (int k = 0; k < 6; ++k) ctab[k] = static_cast<int16_t>((maxcolor * 6 + k - s) % maxcolor + 1);
  setcolor(ctab[6]);
  setlinestyle(USERBIT_LINE, 0, 1);
  lineto(maxx - xrange, yrange);
  setlinestyle(SOLID_LINE, 0, 1);
  lineto(maxx - xrange, 0);
  lineto(maxx, 0);
  lineto(maxx, yrange);
  lineto(maxx - xrange, yrange);
  // A screen too small for a grid step draws no grid.
  int rstep = yrange / 20, ustep = xrange / 20;
  if (rstep > 0 && ustep > 0)
    for (int r = rstep; r < yrange; r += rstep)
      for (int u = maxx - xrange + ustep; u < maxx; u += ustep) putpixel(u, r, ctab[7]);
  settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
  outtextxy(0, maxy * 22 / 24, Title);
  plot_state = 2;
}

void plot_point(double x, double y, int color, int i) {
  const double* p = slist[i].params;
  // A scaling that overflows or divides by zero ends the run before its dot is set, even
  // where the result still falls in the frame (x - xmin is 0 while xmax - xmin overflows).
  double px = (x - p[0]) * xrange / (p[1] - p[0]) + maxx - xrange;
  if (!(px <= maxx - 1 && px >= maxx - xrange)) return check_fpe();
  double py = yrange - (y - p[2]) * yrange / (p[3] - p[2]);
  check_fpe();
  if (!(py <= yrange && py >= 1)) return;
  putpixel(static_cast<int>(px), static_cast<int>(py), ctab[color]);
}

void plot_start(int i) {
  double* p = slist[i].params;
  check_fpe();  // the screen does not open after an error of an earlier block
  if (j == 0) start_graph();
  if (!(p[1] > p[0])) p[1] = p[0] + 1;
  if (!(p[3] > p[2])) p[3] = p[2] + 1;
  p[4] = j;
}

void plot_step(int i) { j = static_cast<int16_t>(slist[i].params[4]); }

void plot_legend(int i, int curve) {
  const double* p = slist[i].params;
  if (j >= 6) {
    outtextxy(maxx - xrange, yrange + maxy / 16, "ERROR: Too many plot requests!");
    fatal_stop();
  }
  char text[32];
  setcolor(ctab[6]);
  range_text(text, p[1]);
  outtextxy(maxx - 80, maxy * 21 / 25, text);
  range_text(text, p[0]);
  outtextxy(maxx - xrange - 40, maxy * 21 / 25, text);
  setcolor(ctab[j]);
  outtextxy(0, j * maxy * 3 / 24, slist[curve].id);
  range_text(text, p[3]);
  outtextxy(0, (3 * j + 1) * maxy / 24, text);
  range_text(text, p[2]);
  outtextxy(0, (3 * j + 2) * maxy / 24, text);
}

void plot_dot(int i, double x, double y) {
  check_fpe();
  if (row_watch) {
    // The step check compares the curves as it compares a table's columns: the abscissa
    // is column 0, the curves follow.
    int column = j - static_cast<int>(slist[i].params[4]) + 1;
    if (column == 1) row_watch(i, 0, x);
    row_watch(i, column, y);
  }
  plot_point(x, y, j, i);
  ++j;
}

void plot_finish() { setcolor(ctab[6]); }

void Plot(int i) {
  int last = Has_input(i);
  const bool first = first_step();
  if (first)
    plot_start(i);
  else
    plot_step(i);
  double x = I_exp_value(&last);
  if (first) check_fpe();
  while (last != -1) {
    if (first) plot_legend(i, input_list[last].val.blk);
    double y = I_exp_value(&last);
    plot_dot(i, x, y);
  }
  if (first) plot_finish();
}

void plot_reset() {
  const int16_t start[8] = {10, 11, 12, 13, 14, 15, 15, 8};
  for (int k = 0; k < 8; ++k) ctab[k] = start[k];
  j = 0;
  maxx = maxy = maxcolor = xrange = yrange = 0;
}

}  // namespace kelvor
