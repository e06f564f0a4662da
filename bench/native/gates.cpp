// Hand-written twin of bench/gates.kel: the same operations in the same order. Each
// delayed gate keeps its line newest first; its output in a step is the oldest entry.
#include "twin.h"

namespace {

bool on(double v) { return v >= 0.5; }

template <int D>
struct line {
  double at[D];
  double shift() {
    double out = at[D - 1];
    for (int j = D - 1; j >= 1; --j) at[j] = at[j - 1];
    return out;
  }
};

}  // namespace

// The end time may be given as the first argument, as bench/run --scale does.
int main(int argc, char** argv) {
  using twin::num;
  const double h = num("0.001"), end = num(argc > 1 ? argv[1] : "1000");
  const double c5 = num("5"), c3 = num("3"), c05 = num("0.5"), c025 = num("0.25"), c2 = num("2");
  line<1> Lq{{0}};
  line<2> L1{{1, 0}};
  line<3> L2{{1, 0, 1}};
  line<1> L3{{0}};
  line<4> L4{{0, 0, 0, 0}};
  line<5> L5{{1, 1, 0, 0, 0}};
  line<2> L6{{0, 0}};
  line<9> L7{{1, 0, 1, 0, 1, 0, 1, 0, 1}};
  line<1> L8{{0}};
  double sn = 0, sm = 0;
  double interval = num("100000"), counter = 0;
  twin::announce(h, end);
  double t = 0, n = 1;
  while (t <= end) {
    double s = twin::sin(c5 * t);
    double c = twin::cos(c3 * t);
    double q = Lq.shift(), g1 = L1.shift(), g2 = L2.shift(), g3 = L3.shift(), g4 = L4.shift();
    double g5 = L5.shift(), g6 = L6.shift(), g7 = L7.shift(), g8 = L8.shift();
    double vn = sn, vm = sm;
    Lq.at[0] = on(q) ? 0.0 : 1.0;
    L1.at[0] = on(s) && on(c) ? 1.0 : 0.0;
    L2.at[0] = on(s - c05) || on(g1) || on(c025 * c) ? 1.0 : 0.0;
    L3.at[0] = on(g1) && on(g2) ? 0.0 : 1.0;
    L4.at[0] = on(s) || on(c) || on(q) ? 0.0 : 1.0;
    L5.at[0] = (on(g1) + on(g2) + on(g3) + on(q)) % 2 == 1 ? 1.0 : 0.0;
    L6.at[0] = (on(c05 * s + c05) + on(g4)) % 2 == 0 ? 1.0 : 0.0;
    L7.at[0] = on(g6) ? 0.0 : 1.0;
    L8.at[0] = on(g5) && on(g7) && on(g2 + g3) ? 1.0 : 0.0;
    sn = h * (c2 * g8 - g7) + sn;
    sm = h * (g1 + g5 - c05 * g6) + sm;
    if (n == 1) {
      counter = interval;
      std::fputs("\n", stdout);
      static const char* const names[] = {"_T_", "q", "g2", "g5", "g7", "g8", "n", "m"};
      twin::header(stdout, names, 8);
    }
    counter = counter + 1;
    if (counter > interval) {
      counter = 1;
      std::printf("%- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  \n",
                  t, q, g2, g5, g7, g8, vn, vm);
    }
    t = h * n;
    n = n + 1;
  }
  twin::prompt();
}
