// Progress line of a long run: steps done of the steps announced, and a percentage.
#include "platform/progress.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/system.h"

namespace kelvor {

namespace {

constexpr long SHOW_AFTER_MS = 1000;  // a shorter run never shows the line
constexpr long REDRAW_MS = 250;       // a few updates a second are enough to read

bool active = false;  // this run may show the line
long long total = 0;  // steps announced by the run
long long started = 0;  // clock_ms when the run began
long drawn_at = -1;   // milliseconds into the run of the last drawing, -1 for none

long since_start() { return static_cast<long>(clock_ms() - started); }

}  // namespace

void progress_start(long long announced, bool table_shown) {
  active = announced > 0 && !table_shown && console_is_terminal();
  total = announced;
  drawn_at = -1;
  started = clock_ms();
}

void progress_tick(double done) {
  if (!active) return;
  long ms = since_start();
  if (ms < SHOW_AFTER_MS || (drawn_at >= 0 && ms - drawn_at < REDRAW_MS)) return;
  drawn_at = ms;
  long long steps = done < static_cast<double>(total) ? static_cast<long long>(done) : total;
  if (steps < 0) steps = 0;
  int percent = static_cast<int>(static_cast<double>(steps) * 100.0 / static_cast<double>(total));
  char text[96];
  int n = std::snprintf(text, sizeof text, "%lld of %lld steps  %3d %%", steps, total, percent);
  if (n > 0) console_status(text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
}

void progress_stop() {
  active = false;
  console_status_erase();
}

}  // namespace kelvor
