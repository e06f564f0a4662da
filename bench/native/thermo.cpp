// Hand-written twin of bench/thermo.kel: the same operations in the order the print at
// the top and the heater's "if" demand them.
#include "twin.h"

// The end time may be given as the first argument, as bench/run --scale does.
int main(int argc, char** argv) {
  using twin::num;
  const double h = num("0.01"), end = num(argc > 1 ? argv[1] : "20000");
  const double c0 = num("0"), c21 = num("21"), c05 = num("0.5"), c0002 = num("0.002"), c400 = num("400"),
               c2 = num("2"), c001 = num("0.01"), c0001 = num("0.001"), c00005 = num("0.0005"),
               c5 = num("5"), c8 = num("8"), c00003 = num("0.0003");
  double sroom = num("15"), swall = num("10");
  double interval = num("20000"), counter = 0;
  twin::announce(h, end);
  double t = 0, n = 1;
  while (t <= end) {
    // The print demands room and wall (published), heat (err through set and s; full
    // through out and c only when err is not negative), err, then q.
    double room = sroom, wall = swall;
    double s = twin::sin(c0002 * t);
    double set = c21 + c05 * s;
    double err = set - room;
    double heat;
    bool full_done = false;
    double c = 0, out = 0, full = 0;
    if (err < 0) {
      heat = c0;
    } else if (err == 0) {
      heat = c0;
    } else {
      c = twin::cos(c00003 * t);
      out = c5 + c8 * c;
      full = c400 - c2 * (wall - out);
      full_done = true;
      heat = full;
    }
    double q = c0002 * heat - c001 * (room - wall);
    if (n == 1) {
      counter = interval;
      std::fputs("\n", stdout);
      static const char* const names[] = {"_T_", "room", "wall", "heat", "err", "q"};
      twin::header(stdout, names, 6);
    }
    counter = counter + 1;
    if (counter > interval) {
      counter = 1;
      std::printf("%- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  \n", t, room, wall, heat, err, q);
    }
    // The blocks' own turns: full (when the heater skipped it), the room, the wall
    // (which demands out, computed with full), out and c.
    if (!full_done) {
      c = twin::cos(c00003 * t);
      out = c5 + c8 * c;
      full = c400 - c2 * (wall - out);
    }
    sroom = h * q + sroom;
    swall = h * (c0001 * (room - wall) - c00005 * (wall - out)) + swall;
    t = h * n;
    n = n + 1;
  }
  twin::prompt();
}
