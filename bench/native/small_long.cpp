// Hand-written twin of bench/small_long.kel: the same operations in the same order.
#include "twin.h"

// The end time may be given as the first argument, as bench/run --scale does.
int main(int argc, char** argv) {
  const double h = twin::num("0.001"), end = twin::num(argc > 1 ? argv[1] : "10000");
  const double c4 = twin::num("4"), c0002 = twin::num("0.002");
  double sx = twin::num("1"), sv = 0;
  double interval = twin::num("1000000"), counter = 0;
  twin::announce(h, end);
  double t = 0, n = 1;
  while (t <= end) {
    double x = sx, v = sv;
    sx = h * v + sx;
    sv = h * (-c4 * x - c0002 * v) + sv;
    if (n == 1) {
      counter = interval;
      std::fputs("\n", stdout);
      static const char* const names[] = {"_T_", "x", "v"};
      twin::header(stdout, names, 3);
    }
    counter = counter + 1;
    if (counter > interval) {
      counter = 1;
      std::printf("%- 17.9E  %- 17.9E  %- 17.9E  \n", t, x, v);
    }
    t = h * n;
    n = n + 1;
  }
  twin::prompt();
}
