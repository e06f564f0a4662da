// The run of a model, and the step check: the model run again, unseen, at half and a
// quarter of the time step; every printed and written column compared with the run's
// own at the common times, and the error of the run estimated from the difference.
#include "driver/step_check.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/options.h"
#include "engine/engine.h"
#include "frontend/diagnostics.h"
#include "functions/functions.h"
#include "model/model.h"
#include "output/format.h"
#include "output/rows.h"
#include "platform/console.h"
#include "platform/fp_flags.h"
#include "platform/keys.h"
#include "platform/process.h"

namespace kelvor {

namespace {

constexpr std::size_t MAX_KEPT = std::size_t(1) << 24;  // values kept of one run
constexpr double SMALL_ENOUGH = 1e-3;  // largest estimated error, as a part of the range

enum class pass { normal, half, quarter };  // the run at h, h/2, h/4

struct column_stat {
  int16_t blk;         // the block shown in the column
  double d1 = 0;       // largest |y(h) - y(h/2)|
  double d2 = 0;       // largest |y(h/2) - y(h/4)|
  double lo = 0, hi = 0;  // smallest and largest value of the run at h
  long rows = 0;       // rows of the run at h with a value
  long compared = 0;   // of them, rows compared with the run at h/2
};

struct watched_block {      // a print or write block whose rows are kept
  int16_t i;                // its block number
  int cols;                 // values in a row
  std::vector<int> stat;    // the column_stat of each column
  std::vector<double> steps;   // step (from 0) of each kept row of the run at h
  std::vector<double> normal;  // the kept rows of the run at h, row after row
  std::vector<double> half;    // the run at h/2 at the same steps
  std::vector<char> filled;    // the run at h/2 reached the row
  std::size_t rows = 0;     // rows kept of the run at h
  std::size_t cursor = 0;   // first kept row not yet passed by the run at h/2 or h/4
  long row = -1;            // kept row of the row being written, -1 for none
};

pass now = pass::normal;
std::vector<watched_block> watched;
std::vector<column_stat> stats;
int16_t watch_of[BLOCK_CAP];  // index in watched of each block, -1 for none
bool overflowed = false;      // a row of the run at h found no room

// The model as it was read, run again from here.
std::vector<block> saved_blocks;
std::vector<exp_elmt> saved_elements;
int16_t saved_current, saved_plot_state;
uint32_t saved_random;

// The console of the runs at h/2 and h/4 is not shown; its last bytes tell why a run
// stopped early.
char tail[512];
std::size_t tail_used = 0;

void keep_tail(const char* s, std::size_t n) {
  if (n >= sizeof tail) {
    std::memcpy(tail, s + n - sizeof tail, sizeof tail);
    tail_used = sizeof tail;
    return;
  }
  if (tail_used + n > sizeof tail) {
    std::size_t drop = tail_used + n - sizeof tail;
    std::memmove(tail, tail + drop, tail_used - drop);
    tail_used -= drop;
  }
  std::memcpy(tail + tail_used, s, n);
  tail_used += n;
}

// The message a run printed last, if it printed one: a line that holds '!' or ':' and is
// not a table row; the rows, the headers and the announcement hold neither.
std::string last_message() {
  std::string text(tail, tail_used);
  std::size_t end = text.size();
  while (end > 0) {
    while (end > 0 && text[end - 1] == '\n') --end;
    std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = text.substr(start, end - start);
    if (!line.empty()) {
      bool row = line[0] == ' ' || line[0] == '-';
      if (!row && line.find_first_of("!:") != std::string::npos) return line;
      return "";
    }
    end = start;
  }
  return "";
}

void begin_row(watched_block& w) {
  double k = step_count() - 1.0;  // the step, from 0
  w.row = -1;
  if (now == pass::normal) {
    if (w.rows == w.steps.size()) {
      overflowed = true;
      return;
    }
    w.row = static_cast<long>(w.rows);
    w.steps[w.rows++] = k;
    return;
  }
  // Step 2n of the run at h/2 and 4n of the run at h/4 is the time of step n at h.
  double n = k / (now == pass::half ? 2.0 : 4.0);
  if (n != std::floor(n)) return;
  while (w.cursor < w.rows && w.steps[w.cursor] < n) ++w.cursor;
  if (w.cursor == w.rows || w.steps[w.cursor] != n) return;
  if (now == pass::half) w.filled[w.cursor] = 1;
  if (w.filled[w.cursor]) w.row = static_cast<long>(w.cursor);
}

void watch(int i, int column, double v) {
  if (watch_of[i] < 0) return;
  watched_block& w = watched[static_cast<std::size_t>(watch_of[i])];
  if (column == 0) begin_row(w);
  if (w.row < 0 || column >= w.cols) return;
  // Nothing here may leave an exception flag that the run would then report.
  int flags = fp_flags_now();
  std::size_t at = static_cast<std::size_t>(w.row) * static_cast<std::size_t>(w.cols) +
                   static_cast<std::size_t>(column);
  column_stat& s = stats[static_cast<std::size_t>(w.stat[static_cast<std::size_t>(column)])];
  switch (now) {
    case pass::normal:
      w.normal[at] = v;
      if (s.rows == 0 || v < s.lo) s.lo = v;
      if (s.rows == 0 || v > s.hi) s.hi = v;
      ++s.rows;
      break;
    case pass::half:
      w.half[at] = v;
      s.d1 = std::fmax(s.d1, std::fabs(v - w.normal[at]));
      ++s.compared;
      break;
    case pass::quarter:
      s.d2 = std::fmax(s.d2, std::fabs(v - w.half[at]));
      break;
  }
  fp_flags_set(flags);
}

constexpr const char* NO_MEMORY = "not enough memory to keep the rows for the step check";

// Room for the rows of the run at h, made before it starts. False, with the reason in
// *why, when the check cannot be made; an empty reason: the run itself will fail.
bool make_room(std::string* why) {
  watched.clear();
  stats.clear();
  overflowed = false;
  for (int16_t& w : watch_of) w = -1;
  double h = time_step(), end = end_time();
  if (!(h > 0) || !std::isfinite(h) || !std::isfinite(end)) return false;
  double steps = end >= 0 ? std::floor(end / h) + 2 : 1;
  double total = 0;
  for (int i = 1; i < lastblk; ++i) {
    const block& b = slist[i];
    bool kept = (b.fnum == print && plot_state == 0) || b.fnum == write || b.fnum == plot;
    if (!kept || Has_input(i) < 0) continue;
    watched_block w;
    w.i = static_cast<int16_t>(i);
    w.cols = 0;
    for (int last = Has_input(i); last >= 0; ++w.cols) {
      int16_t shown = input_list[last].val.blk;
      std::size_t k = 0;
      while (k < stats.size() && stats[k].blk != shown) ++k;
      if (k == stats.size()) stats.push_back(column_stat{shown});
      w.stat.push_back(static_cast<int>(k));
      Id_name(&last);
    }
    // A plot draws a dot of every curve at every step.
    double interval = b.fnum != plot && b.params[0] >= 1 ? std::floor(b.params[0]) : 1;
    double rows = std::floor(steps / interval) + 2;
    total += rows * (w.cols + 1);
    if (total > static_cast<double>(MAX_KEPT)) {
      *why = "too many rows to keep (more than " + std::to_string(MAX_KEPT) +
             " values); give print and write a larger interval";
      std::feclearexcept(FE_ALL_EXCEPT);
      return false;
    }
    watch_of[i] = static_cast<int16_t>(watched.size());
    auto n = static_cast<std::size_t>(rows);
    w.steps.assign(n, 0.0);
    w.normal.assign(n * static_cast<std::size_t>(w.cols), 0.0);
    w.half.assign(n * static_cast<std::size_t>(w.cols), 0.0);
    w.filled.assign(n, 0);
    watched.push_back(std::move(w));
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  if (watched.empty()) {
    *why = "the model prints and writes nothing; nothing to compare";
    return false;
  }
  saved_blocks.assign(slist, slist + lastblk);
  saved_elements.assign(input_list, input_list + (i_list_ptr + 1));
  saved_current = current;
  saved_plot_state = plot_state;
  saved_random = rand_state_now();
  return true;
}

bool prepare(std::string* why) {
  try {
    return make_room(why);
  } catch (const std::bad_alloc&) {
    watched = {};
    stats = {};
    saved_blocks = {};
    saved_elements = {};
    std::feclearexcept(FE_ALL_EXCEPT);
    *why = NO_MEMORY;
    return false;
  }
}

enum class ending { done, error, stopped };  // how a run at h/2 or h/4 ended

// The model run again from its start at h/2 or h/4: no window, no picture, no data
// file; print, write and plot blocks all keep their rows only, on a console not shown.
ending run_again(pass p, std::string* message, double* stop_time) {
  std::copy(saved_blocks.begin(), saved_blocks.end(), slist);
  std::copy(saved_elements.begin(), saved_elements.end(), input_list);
  current = saved_current;
  rand_state_set(saved_random);
  time_step() = time_step(saved_blocks[0]) / (p == pass::half ? 2.0 : 4.0);
  for (int i = 1; i < lastblk; ++i) {
    block& b = slist[i];
    if (b.fnum == plot) b.params[0] = 1;  // a curve's value at every step, as drawn
    if (b.fnum == plot || b.fnum == write) b.fnum = print;
  }
  // Tables go on, also where a plot held them back at h: only the rows watched count.
  plot_state = 0;
  engine_reset();
  for (watched_block& w : watched) w.cursor = 0;
  now = p;
  console_flush();
  tail_used = 0;
  // A library's console and rows are those of the run at h only.
  console_sink outer = console_capture(keep_tail);
  const row_capture_hooks* capture = row_capture;
  row_capture = nullptr;
  ending how = ending::done;
  try {
    simulate();
  } catch (const recovery&) {
    how = ending::stopped;
    facts.fp_stop = false;  // said by the step check in its own words
  }
  row_capture = capture;
  console_flush();
  console_capture(outer);
  *stop_time = time_now();
  if (how == ending::stopped && !pending_signal) {
    *message = last_message();
    if (!message->empty()) how = ending::error;
  }
  return how;
}

std::string number_text(double v) {
  char text[32];
  std::size_t n = format_exp(text, v, 9, 1);
  std::size_t from = text[0] == ' ' ? 1 : 0;
  return std::string(text + from, n - from);
}

void put_cells(const char* name, const double* values, int count) {
  char cell[32];
  console_write(cell, name_cell(cell, name));
  for (int k = 0; k < count; ++k) console_write(cell, format_cell(cell, values[k]));
}

// The largest of 1, 2 and 5 times a power of ten that is at most v; 0 when v is not a
// positive finite number.
double plain_below(double v) {
  if (!(v > 0) || !std::isfinite(v)) return 0;
  double power = 1;
  while (power > v) power /= 10;
  while (power * 10 <= v) power *= 10;
  double m = v / power;
  return (m >= 5 ? 5 : m >= 2 ? 2 : 1) * power;
}

std::string plain_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0E", v);
  return text;
}

void report(int order, double h_of_run) {
  const char* order_text[] = {
      "No integrator in the model: no error estimate, the differences only.\n",
      "Integrators of first order (inta, linta): estimated error = 2 * max|h - h/2|.\n",
      "Integrators of second order (intb, lintb): estimated error = 4/3 * max|h - h/2|.\n",
      "Integrators of first and second order, taken as first order: estimated error = 2 * max|h - h/2|.\n"};
  console_puts(order_text[order]);
  bool estimated = order != 0;
  if (estimated)
    console_puts("Small enough: an estimated error at most 1E-03 of the column's range.\n");
  console_puts("\n");
  char cell[32];
  const char* heads[] = {"column", "max|h - h/2|", "max|h/2 - h/4|", "estimated error", "range"};
  for (const char* head : heads) {
    if (!estimated && std::strcmp(head, "estimated error") == 0) continue;
    console_write(cell, name_cell(cell, head));
  }
  console_puts(estimated ? "step\n" : "\n");
  std::string too_large, advice, warnings;
  double largest = 0;  // the largest step that serves every column, 0 for none found
  bool every_column_advised = true;
  double p = order == 2 ? 2.0 : 1.0;
  for (const column_stat& s : stats) {
    if (s.compared == 0 || s.blk == 0) continue;  // the time is the same in every run
    double range = s.hi - s.lo;
    double scale = range > 0 ? range : std::fmax(std::fabs(s.lo), std::fabs(s.hi));
    if (!estimated) {
      double values[] = {s.d1, s.d2, range};
      put_cells(slist[s.blk].id, values, 3);
      console_puts("\n");
      continue;
    }
    // Richardson: the run at h is off by about d1 * 2^p / (2^p - 1).
    double error = order == 2 ? s.d1 * 4.0 / 3.0 : s.d1 * 2.0;
    bool small = error <= SMALL_ENOUGH * scale;
    double values[] = {s.d1, s.d2, error, range};
    put_cells(slist[s.blk].id, values, 4);
    console_puts(small ? "small enough\n" : "too large\n");
    const char* name = slist[s.blk].id;
    // Halving the step should divide the difference by 2^p; far less or far more, and
    // the estimate does not hold (or the model is unstable at this step).
    double shrink = p == 2.0 ? 4.0 : 2.0;
    if (s.d1 > 1e-12 * scale && (s.d2 * shrink > s.d1 * 1.6 || s.d2 * shrink * 2.5 < s.d1))
      warnings += std::string("Warning: the differences of ") + name +
                  " do not shrink as the integrators' order says: the step is far outside the "
                  "range where the estimate holds, or the model is unstable at it.\n";
    if (small) continue;
    too_large += (too_large.empty() ? "" : ", ") + std::string(name);
    // The error goes as h^p: the step that brings it within the limit.
    double ratio = SMALL_ENOUGH * scale / error;
    double needed = h_of_run * (p == 2.0 ? std::sqrt(ratio) : ratio);
    double plain = plain_below(needed);
    if (plain > 0) {
      advice += std::string(name) + ": a step of " + plain_text(plain) + " or less should be small enough.\n";
      largest = largest == 0 || plain < largest ? plain : largest;
    } else {
      every_column_advised = false;
    }
  }
  console_puts("\n");
  if (estimated && too_large.empty()) console_puts("The step looks small enough.\n\n");
  if (estimated && !too_large.empty()) {
    console_printf("The step looks too large for: %s.\n", too_large.c_str());
    console_puts(advice.c_str());
    if (largest > 0 && every_column_advised)
      console_printf("The largest step that serves every column: %s.\n", plain_text(largest).c_str());
    console_puts("\n");
  }
  if (!warnings.empty()) {
    console_puts(warnings.c_str());
    console_puts("\n");
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

// 0 no integrator, 1 first order only, 2 second order only, 3 both.
int integrator_order() {
  bool first = false, second = false;
  for (int i = 1; i < lastblk; ++i) {
    int16_t f = slist[i].fnum;
    if (f == integral || f == lintegral) first = true;
    if (f == integralb || f == lintegralb) second = true;
  }
  return first && second ? 3 : first ? 1 : second ? 2 : 0;
}

void check_step() {
  std::string why;
  bool ready = prepare(&why);
  if (why == NO_MEMORY) {
    // Asked for, the check is refused rather than left out: the run would pass for checked.
    console_printf("\nStep check: %s.\n\n", why.c_str());
    exit_status_at_least(1);
    return;
  }
  if (ready) row_watch = watch;
  now = pass::normal;
  struct unwatch {
    ~unwatch() { row_watch = nullptr; }
  } unwatch_guard;
  simulate();
  if (!ready) {
    if (!why.empty()) console_printf("\nStep check: %s.\n\n", why.c_str());
    return;
  }
  if (overflowed) {
    console_puts("\nStep check: more rows than were made room for; no result.\n\n");
    return;
  }
  int order = integrator_order();
  double h = time_step();
  int16_t plot_state_after = plot_state;
  console_printf("\nStep check: the model run again at h/2 and h/4 (h = %s) . . .\n",
                 number_text(h).c_str());
  console_flush();
  const pass passes[] = {pass::half, pass::quarter};
  for (pass p : passes) {
    std::string message;
    double stop_time = 0;
    ending how = run_again(p, &message, &stop_time);
    plot_state = plot_state_after;
    if (how == ending::stopped) fatal_stop();  // Escape, a closed window or a signal
    if (how == ending::error) {
      console_printf("The run at %s stopped at t = %s: %s\nThe step check has no result.\n\n",
                     p == pass::half ? "h/2" : "h/4", number_text(stop_time).c_str(), message.c_str());
      std::feclearexcept(FE_ALL_EXCEPT);
      return;
    }
  }
  report(order, h);
}

}  // namespace

void run_model() {
  if (options.check_step)
    check_step();
  else
    simulate();
}

}  // namespace kelvor
