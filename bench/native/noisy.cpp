// Hand-written twin of bench/noisy.kel: the same operations in the same order, the
// same random generator.
#include <cstdint>

#include "twin.h"

namespace {

uint32_t rand_state;

// Unsigned arithmetic wraps at 2^32, which is the generator's modulus, so the state must stay
// uint32_t. The result is bits 16 to 30, from 0 to 32767: the seed 7 becomes 158868340 and the
// first draw is 2424.
int draw() {
  rand_state = rand_state * 22695477u + 1u;
  return static_cast<int>((rand_state >> 16) & 0x7FFF);
}

// The bounds are tested before the cast because converting a double outside the range of int16_t
// is undefined; inside it the fraction is dropped towards zero.
int16_t whole16(double x) {
  if (x <= -32768.0) return -32768;
  if (x >= 32767.0) return 32767;
  return static_cast<int16_t>(x);
}

}  // namespace

// The end time may be given as the first argument, as bench/run --scale does.
int main(int argc, char** argv) {
  using twin::num;
  const double h = num("0.0001"), end = num(argc > 1 ? argv[1] : "1000");
  const double c200 = num("200"), c001 = num("0.01"), c1 = num("1"), c20 = num("20"), c01 = num("0.1"),
               c05 = num("0.5"), c03 = num("0.3"), c02 = num("0.2"), c09 = num("0.9"), c2 = num("2");
  // poly(a): 0, 1.2, 0, -0.3 by Horner's scheme from its highest coefficient.
  const double k0 = num("0"), k1 = num("1.2"), k2 = num("0"), k3 = -num("0.3");
  const double lo = -num("0.8"), hi = num("0.8");
  rand_state = 7;
  double sd1 = 0, sd2 = 0, sd3 = 0, sfb = 0, sn = 0;
  double line[3] = {1, 0, 0};  // the gate's line, newest first
  double interval = num("1000000"), counter = 0;
  twin::announce(h, end);
  double t = 0, n = 1;
  while (t <= end) {
    const int32_t rr = draw();
    const int32_t kk = whole16(c200);
    // The division is between integers and truncates before the cast: a draw of 2424 gives 2424 *
    // 201 / 32767 = 14. Only the draw 32767 reaches 201.
    double r = static_cast<double>(rr * (kk + 1) / 32767);
    double w = c001 * r - c1;
    double s = twin::sin(c20 * t);
    double m = s + c01 * w;
    double d1 = sd1;
    sd1 = m;
    double d2 = sd2;
    sd2 = d1;
    double d3 = sd3;
    sd3 = d2;
    double a = c05 * m + c03 * d1 + c02 * d3;
    double p = ((k3 * a + k2) * a + k1) * a + k0;
    double fb = sfb;
    double e = p - fb;
    double c = lo > e ? lo : (hi < e ? hi : e);
    double y = c09 * fb + c01 * c;
    sfb = y;
    // The oldest entry leaves before the shift overwrites it, so a new value comes out three steps
    // later. The starting line yields 0, 0, 1 in the first three steps.
    double g = line[2];
    line[2] = line[1];
    line[1] = line[0];
    line[0] = (c2 * c >= 0.5 || y >= 0.5) ? 1.0 : 0.0;
    double vn = sn;
    sn = h * g + sn;
    if (n == 1) {
      // Starting at the interval makes the first step print; the reset to 1 then puts the next row
      // 1000000 steps later.
      counter = interval;
      std::fputs("\n", stdout);
      static const char* const names[] = {"_T_", "a", "p", "c", "y", "n"};
      twin::header(stdout, names, 6);
    }
    counter = counter + 1;
    if (counter > interval) {
      counter = 1;
      std::printf("%- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  %- 17.9E  \n", t, a, p, c, y, vn);
    }
    t = h * n;
    n = n + 1;
  }
  twin::prompt();
}
