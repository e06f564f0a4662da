// Hand-written twin of bench/osc_top.kel: the same operations in the order the print at
// the top demands them.
#include "twin.h"

// The end time may be given as the first argument, as bench/run --scale does.
int main(int argc, char** argv) {
  const double h = twin::num("0.001"), end = twin::num(argc > 1 ? argv[1] : "2000");
  const double c3 = twin::num("3"), c2 = twin::num("2"), c05 = twin::num("0.5"), c4 = twin::num("4"),
               c025 = twin::num("0.25"), c1 = twin::num("1");
  const double lo = -twin::num("3"), hi = twin::num("3");
  double sv = 0, sx = twin::num("1");
  double interval = twin::num("100000"), counter = 0;
  twin::announce(h, end);
  double t = 0, n = 1;
  while (t <= end) {
    // The print demands x, v, a (through e, u, f), k and r (through p).
    double x = sx, v = sv;
    double f = twin::sin(c3 * t);
    double u = c2 * f + c05;
    double e = u - c4 * x - c025 * v;
    double a = lo > e ? lo : (hi < e ? hi : e);
    double k = c05 * v * v + c2 * x * x;
    double p = c2 * k - c1;
    double r = c3 * a - c05 * p;
    if (n == 1) {
      counter = interval;
      std::fputs("\n", stdout);
      static const char* const names[] = {"_T_", "x", "v", "a", "k", "r"};
      twin::header(stdout, names, 6);
    }
    counter = counter + 1;
    if (counter > interval) {
      counter = 1;
      std::printf("%- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  \n", t, x, v, a, k, r);
    }
    // Then the integrators' own turns.
    sv = h * a + sv;
    sx = h * v + sx;
    t = h * n;
    n = n + 1;
  }
  twin::prompt();
}
