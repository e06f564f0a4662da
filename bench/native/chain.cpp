// Hand-written twin of bench/chain.kel: the same operations in the same order, the rows
// through the C library's fprintf to the data file.
#include "twin.h"

// The end time may be given as the first argument, as bench/run --scale does.
int main(int argc, char** argv) {
  using twin::num;
  const double h = num("0.001"), end = num(argc > 1 ? argv[1] : "1000");
  const double c05 = num("0.5"), c025 = num("0.25"), c2 = num("2"), c3 = num("3"), c1 = num("1"),
               c01 = num("0.1"), c0125 = num("0.125"), c4 = num("4"), c03 = num("0.3"),
               c075 = num("0.75");
  double sx = num("0.5"), sz = 0, pz1 = 0, pz2 = 0;
  double interval = num("50000"), counter = 0;
  twin::announce(h, end);
  FILE* out = nullptr;
  double t = 0, n = 1;
  while (t <= end) {
    double x = sx, z = sz;
    double k1 = twin::sin(c05 * t + c01 * x);
    double k2 = twin::cos(c2 * k1);
    double k3 = c2 * k2 - c1;
    double k4 = c05 * k3 * k3 - c025;
    double k5 = c3 * k4 + c1;
    double k6 = c2 * k5 - c05 * k1;
    double d1 = c2 * z - c075 * x;
    double d2 = c03 * d1 * d1;
    double d3 = c4 * d2 + c2 * d1;
    double w = c0125 * d3 - c05;
    double y = c05 * k6 + c025 * z - c2 * w;
    sx = h * (c01 * y - c2 * x) + sx;
    pz2 = pz1;
    pz1 = c3 * k4 - c05 * z;
    if (n == 1) sz = h * pz1 + sz;
    else sz = (pz1 * 3.0 - pz2) * (h * 0.5) + sz;
    if (n == 1) {
      counter = interval;
      out = std::fopen("chain.dat", "w");
      if (!out) return 1;
      std::fputs("Kelvor v1.1\n\n", out);
      static const char* const names[] = {"_T_", "y", "x", "z", "w"};
      twin::header(out, names, 5);
    }
    counter = counter + 1;
    if (counter > interval) {
      counter = 1;
      std::fprintf(out, "%- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  \n", t, y, x, z, w);
    }
    t = h * n;
    n = n + 1;
  }
  twin::prompt();
  std::fclose(out);
}
