// The evaluator's resolved copy of the input lists against the element pool it is decoded
// from: the same bits and the same cursors for every expression of compiled models; and
// the shortcuts of the block functions against their long ways.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "driver/main.h"
#include "model/model.h"
#include "engine/engine.h"
#include "functions/functions.h"
#include "model_fixture.h"

namespace {

using namespace kelvor;

// Evaluates every expression of every block once from the pool and once from the resolved
// copy, every block current with the values given for a, b and c.
void expect_same_values(double a, double b, double c) {
  const double given[3] = {a, b, c};
  const char* names[3] = {"a", "b", "c"};
  for (int i = 0; i < lastblk; ++i) {
    slist[i].value = 0.25 * i;
    mark_current(slist[i]);
  }
  for (int n = 0; n < 3; ++n) {
    int k = kelvor_test::block_named(names[n]);
    ASSERT_GE(k, 0) << "no block " << names[n];
    slist[k].value = given[n];
  }
  for (int i = 1; i < lastblk; ++i) {
    int from_pool = Has_input(i), from_copy = Has_input(i);
    for (int e = 0; from_pool >= 0; ++e) {
      forget_resolved_inputs();
      double p = I_exp_value(&from_pool);
      resolve_inputs();
      double r = I_exp_value(&from_copy);
      forget_resolved_inputs();
      EXPECT_EQ(std::memcmp(&p, &r, sizeof p), 0)
          << slist[i].id << " expression " << e << ": " << p << " from the pool, " << r << " resolved";
      EXPECT_EQ(from_pool, from_copy) << slist[i].id << " expression " << e;
      EXPECT_EQ(top, 0);
    }
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(ResolvedInputs, GiveThePoolsBitsForEveryOperatorSignAndList) {
  auto r = kelvor_test::run_model(
      "timing 1, 0;\n"
      "a = 1.5;\nb = -2;\nc = 0;\n"
      "e1 = a + b * c - a / b;\n"
      "e2 = -(a - b) ^ 2 % 3;\n"
      "e3 = a | b + 7 % c - -a | -(c + 1);\n"
      "e4 = --a * -b - ---(c);\n"
      "e5 = max(a, -b, c * 2, (a + b) / (c - 1));\n"
      "e6 = if(a - b, 1, -(c), a ^ b ^ 2);\n"
      "e7 = min(-a, 2.5 * ((b - c) * (a + (b - (c * a)))), -(-(-b)));\n"
      "e8 = a - -b - -(c + 1) + 3 - a * b / (c + 1) ^ a;\n"
      "e9 = inta(a / (b - c)): 1;\n"
      "e10 = a | 2 - b % (c - 1) ^ -2 + (a % -b) | (b ^ 3) - 2 ^ (c + a) / -4;\n"
      "print(a, -b, c, e1, -e2);\n"
      "end;\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  expect_same_values(1.5, -2, 0);
  expect_same_values(0, 0, 0);
  expect_same_values(-0.0, 3, 1e308);
  expect_same_values(nan, inf, -1);
  expect_same_values(-inf, -nan, 7);
}

// A block reached on demand from inside an expression stacks its values above the ones
// pending there: 31 pending values and a block needing two overflow, as from the pool.
TEST(ResolvedInputs, PendingValuesCountAgainstABlockComputedOnDemand) {
  std::string chain;  // 31 values pending when y is reached
  for (int k = 0; k < 31; ++k) chain += "1 - (";
  chain += "y";
  for (int k = 0; k < 31; ++k) chain += ")";
  auto ok = kelvor_test::run_model("timing 1, 0;\nx = " + chain + ";\ny = 2;\nprint(x);\nend;\n");
  EXPECT_EQ(ok.status, 0) << ok.out;
  auto over = kelvor_test::run_model("timing 1, 0;\nx = " + chain + ";\ny = 2 * _T_;\nprint(x);\nend;\n");
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.out.find("Expression stack overflow!!\n"), std::string::npos) << over.out;
}

}  // namespace

namespace {

// State-holding blocks demanded before their turn publish their output without running
// their function: the limited integrators clamp at that first call already.
TEST(DemandedState, LimitedIntegratorsClampWhenReadBeforeTheirTurn) {
  auto r = kelvor_test::run_model(
      "timing 0.5, 0.5;\nr = 3 * a + b;\na = linta(10): 5, -1, 1;\nb = lintb(-10): -5, -1, 1;\n"
      "print(r, a, b);\nend;\n");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string row = " 2.000000000E+00    1.000000000E+00   -1.000000000E+00   \n";
  EXPECT_NE(r.out.find("\nr                  a                  b                  \n" + row + row),
            std::string::npos)
      << r.out;
}

}  // namespace

namespace {

// Horner's scheme over all ten coefficients, the definition of "poly".
double full_poly(const double* p, double x) {
  double v = p[9] * x + p[8];
  for (int k = 7; k >= 0; --k) v = v * x + p[k];
  return v;
}

// "poly" starts its scheme at the highest coefficient that is not +0 when it may: the same
// bits as all ten steps, signed zeros and non-finite inputs included.
TEST(Polynomial, StartsAtTheHighestCoefficientWithTheBitsOfAllTen) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double coefficient_sets[][10] = {
      {1, 0.5, 0.25, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {-0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {0, -0.0, 0, 0, 0, 0, 0, 0, 0, 0},
      {3, 0, 0, 0, 0, 0, 0, 0, 0, -0.0},   {0, 0, 2, 0, -0.0, 0, 0, 0, 0, 0},
      {-1, 2, -3, 4, -5, 6, -7, 8, -9, 10}, {0, 0, 0, 0, 0, 0, 0, 0, 1e300, 0},
      {7, 0, 0, 0, 0, 0, 0, 0, 0, 0},      {0, 0, 0, 0, 0, 0, 0, 0, 0, 2}};
  const double inputs[] = {0.0, -0.0, 1.5, -2.5, 1e200, -1e-310, inf, -inf, nan};
  reset_all();
  block blocks[2] = {};
  exp_elmt elems[1] = {};
  slist = blocks;
  input_list = elems;
  elems[0].op_flag = 1;
  elems[0].sign = 1;
  elems[0].end_flag = -1;
  blocks[1].input_list_ptr = 0;
  for (const auto& p : coefficient_sets) {
    for (double x : inputs) {
      std::memcpy(blocks[1].params, p, sizeof blocks[1].params);
      elems[0].val.num = x;
      std::feclearexcept(FE_ALL_EXCEPT);
      double want = full_poly(p, x);
      int want_flags = std::fetestexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO);
      std::feclearexcept(FE_ALL_EXCEPT);
      Poly(1);
      int flags = std::fetestexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO);
      double got = blocks[1].value;
      EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "x = " << x << ": " << want << " wanted, " << got;
      EXPECT_EQ(flags, want_flags) << "x = " << x;
    }
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  reset_all();
}

}  // namespace
