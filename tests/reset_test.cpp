// One process, many models: after reset_all a model reads and runs as in a fresh process,
// whatever the model before it left behind.
#include <gtest/gtest.h>

#include <string>

#include "model_fixture.h"

using kelvor_test::file_bytes;
using kelvor_test::run_model;

namespace {

// Sensitive to what a model can change: the echo switch and line width (its first line
// is read unechoed, the long line is cut at the default width), the random generator's
// state, the step parity, block numbers and hash slots, file indices, the plot state
// (a table shows only without a plot), the error and line counters.
const char* const probe =
    "a = 1;\n"
    "echo_on;\n"
    "r = random(1000);     [a line longer than a width of 40 goes on here]\n"
    "g = and(r, 1): 1;\n"
    "d = delay1(r): 5;\n"
    "timing 1, 3;\n"
    "print(_T_, r, g, d);\n"
    "write(r, -d): \"probe.dat\";\n"
    "end;\n";

// Each leaves a different part of the state dirty.
const std::string spoilers[] = {
    // echo on, a narrow width, a seeded generator, a plot, files, parity after 4 steps
    "echo_on;\nwidth 40;\nrandseed 77;\ntiming 1, 3;\nx = random(9);\ny = inta(x): 2;\n"
    "plot(_T_, x, y): 0, 3, 0, 9;\nwrite(x): \"s1.dat\";\nwrite(y): \"s2.dat\";\nend;\n",
    // a fatal stop in the middle of an expression, with names taken and errors counted
    "p = q + ;\nr = 1;\nz = " + std::string(60, '(') + "1;\nend;\n",
    // a run ended by a floating-point error with a data file open
    "timing 1, 5;\nu = 1 / (2 - _T_);\nwrite(u): \"s3.dat\";\nprint(u);\nend;\n",
    // a model without end, in the middle of a comment
    "x = 1; [ never closed",
};

}  // namespace

TEST(Reset, AModelRunsAlikeWhateverRanBefore) {
  auto fresh = run_model(probe);
  std::string fresh_file = file_bytes("probe.dat");
  ASSERT_EQ(fresh.status, 0) << fresh.out;
  ASSERT_NE(fresh_file.find("\n"), std::string::npos);
  for (const std::string& spoiler : spoilers) {
    run_model(spoiler);
    auto again = run_model(probe);
    EXPECT_EQ(again.status, fresh.status) << spoiler;
    EXPECT_EQ(again.out, fresh.out) << spoiler;
    EXPECT_EQ(file_bytes("probe.dat"), fresh_file) << spoiler;
  }
}
