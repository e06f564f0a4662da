// The engine and the block functions: the input-list cursor, the step parity, the stack
// limits and the dispatcher on hand-built tables; iteration counts, algebraic loops,
// floating-point errors and seeds on small models run in-process.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cfenv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "driver/main.h"
#include "model/model.h"
#include "engine/engine.h"
#include "frontend/diagnostics.h"
#include "functions/functions.h"
#include "model_fixture.h"
#include "platform/console.h"

namespace {

using namespace kelvor;
using kelvor_test::run_model;

// A few blocks and an element pool filled by the test itself, the console captured.
class EngineTables : public ::testing::Test {
 protected:
  block blocks[8];
  exp_elmt elems[128];
  std::optional<kelvor_test::captured_console> capture_;

  void SetUp() override {
    reset_all();
    std::memset(blocks, 0, sizeof blocks);
    std::memset(elems, 0, sizeof elems);
    // The engine reaches its tables through these global pointers, so aiming them at the fixture's
    // arrays lets a test place blocks and elements by index without reading a model.
    slist = blocks;
    input_list = elems;
    // Each block starts with no function, no input list and no current value, so a test sets only
    // what it uses. Block k takes the k-th letter as its name: 0 is "T", 1 is "x", 2 is "y", 3 is
    // "z".
    for (int k = 0; k < 8; ++k) {
      blocks[k].fnum = -1;
      blocks[k].input_list_ptr = -1;
      mark_not_current(blocks[k]);
      std::snprintf(blocks[k].id, sizeof blocks[k].id, "%c", "Txyzabcd"[k]);
    }
    lastblk = 8;
    capture_.emplace();
  }
  void TearDown() override {
    console_reset();
    capture_.reset();
    reset_all();
  }
  std::string said() {
    return kelvor_test::captured_console::said();
  }
  // Writes element k as a reference to block blk. The end flag is 0 inside an expression, 1 on the
  // last element of an expression that another follows, and -1 on the last element of the whole
  // list.
  void ref(int k, int blk, int sign, int end) {
    elems[k].op_flag = 0;
    elems[k].val.blk = static_cast<int16_t>(blk);
    elems[k].sign = sign;
    elems[k].end_flag = end;
  }
  void num(int k, double v, int end) {
    elems[k].op_flag = 1;
    elems[k].val.num = v;
    elems[k].sign = 1;
    elems[k].end_flag = end;
  }
  // Operators are stored in postfix order, after their operands. The sign is left at the zero
  // SetUp wrote.
  void op(int k, char c, int end) {
    elems[k].op_flag = -1;
    elems[k].val.op = c;
    elems[k].end_flag = end;
  }
  // A block whose value is already this step's.
  void known(int i, double v) {
    // Being current, the block is read straight from its value, so it needs no function code; the
    // -1 from SetUp would otherwise stop the run.
    blocks[i].value = v;
    mark_current(blocks[i]);
  }
  // Expects the fatal stop and returns what was said before it.
  template <class F>
  std::string fatal(F f) {
    // Only the engine's own stop is caught here. The text returned is whatever the console has
    // gathered since it was last cleared, so a test that provokes several stops clears it between
    // them.
    try {
      f();
    } catch (const recovery& r) {
      EXPECT_EQ(r.code, 1);
      return said();
    }
    ADD_FAILURE() << "no fatal stop";
    return said();
  }
};

TEST_F(EngineTables, CursorYieldsOneExpressionPerCall) {
  known(1, 3);  // x
  known(2, 1);  // y
  blocks[3].fnum = expr;  // z, computed when its element is reached
  num(0, 4, -1);
  blocks[3].input_list_ptr = 0;
  // Block a's list holds two expressions: x alone, then (y + 2) * -z in postfix. It starts at
  // element 40, well apart from z's own list at element 0.
  ref(40, 1, 1, 1);
  ref(41, 2, 1, 0);
  num(42, 2.0, 0);
  op(43, '+', 0);
  ref(44, 3, -1, 0);
  op(45, '*', -1);
  blocks[4].input_list_ptr = 40;

  push(9.0);  // a value pending in an outer expression stays where it is
  int last = Has_input(4);
  EXPECT_EQ(last, 40);
  EXPECT_EQ(I_exp_value(&last), 3.0);
  EXPECT_EQ(last, 41);
  // y + 2 is 3, and z is computed on demand as 4 and read with sign -1, so the product is 3 * -4 =
  // -12.
  EXPECT_EQ(I_exp_value(&last), -12.0);
  EXPECT_EQ(last, -1);
  EXPECT_TRUE(is_current(blocks[3]));
  // A cursor already at the end yields 0 and stays at -1, and the checks below show that it leaves
  // the stack alone.
  EXPECT_EQ(I_exp_value(&last), 0.0);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(top, 1);
  EXPECT_EQ(stack[0], 9.0);
  EXPECT_EQ(Has_input(5), -1);
}

TEST_F(EngineTables, IdNameWalksAListOfReferences) {
  ref(10, 2, 1, 1);
  // The negative sign has no effect on the name that comes back.
  ref(11, 0, -1, 1);
  ref(12, 3, 1, -1);
  int last = 10;
  EXPECT_STREQ(Id_name(&last), "y");
  EXPECT_STREQ(Id_name(&last), "T");
  EXPECT_STREQ(Id_name(&last), "z");
  EXPECT_EQ(last, -1);
  EXPECT_EQ(Id_name(&last), nullptr);
}

TEST_F(EngineTables, ABlockIsComputedOncePerStepParity) {
  blocks[1].fnum = expr;
  num(0, 5, -1);
  blocks[1].input_list_ptr = 0;
  EXPECT_EQ(I_val(1), 5.0);
  EXPECT_TRUE(is_current(blocks[1]));
  EXPECT_FALSE(blocks[1].in_process);
  // Changing the input behind the block's back shows which calls recompute: a cached read still
  // gives 5, a fresh one 6.
  elems[0].val.num = 6;
  EXPECT_EQ(I_val(1), 5.0);  // current: not computed again
  // Complementing this one variable makes the block stale without touching the block itself.
  current = static_cast<int16_t>(~current);  // the next step
  EXPECT_FALSE(is_current(blocks[1]));
  EXPECT_EQ(I_val(1), 6.0);
  EXPECT_EQ(is_last_eval, 0);
}

TEST_F(EngineTables, ABlockFoundInProcessIsAnAlgebraicLoop) {
  known(1, 7);
  blocks[1].in_process = 1;  // current comes first: no loop
  EXPECT_EQ(I_val(1), 7.0);
  // y is not current, so finding it already in process means that its value depends on itself.
  blocks[2].in_process = 1;
  EXPECT_EQ(fatal([] { I_val(2); }), "\nERROR: Algebraic loop, unable to evaluate \"y\"\n");
}

TEST_F(EngineTables, StackHoldsThirtyTwoValues) {
  for (int k = 0; k < STACK_SIZE; ++k) push(k);
  EXPECT_EQ(top, 32);
  EXPECT_EQ(fatal([] { push(32); }), "Expression stack overflow!!\n");
  // Emptied by hand, so that the pop has nothing to take.
  top = 0;
  kelvor_test::console_text().clear();
  EXPECT_EQ(fatal([] { pop(); }), "Expression stack underflow!!\n");
}

TEST_F(EngineTables, PendingValuesOfAChainShareTheStack) {
  // x holds 31 values while it reads y on demand; y needs `n` more.
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    top = 0;
    // The first pass leaves y current; without this the second would reuse its value and never
    // evaluate the longer list.
    mark_not_current(blocks[2]);
    // The 31 ones stay pending while y is evaluated. With n = 1, y pushes one value and the stack
    // is exactly full at 32; with n = 2 its second value would be the 33rd. The 31 additions then
    // give 31 + 1 = 32.
    for (int k = 0; k < 31; ++k) num(k, 1, 0);
    ref(31, 2, 1, 0);
    for (int k = 32; k < 63; ++k) op(k, '+', k == 62 ? -1 : 0);
    blocks[2].fnum = expr;
    blocks[2].input_list_ptr = 70;
    num(70, 1, n == 1 ? -1 : 0);
    num(71, 1, 0);
    op(72, '+', -1);
    int last = 0;
    if (n == 1) {
      EXPECT_EQ(I_exp_value(&last), 32.0);
      EXPECT_EQ(top, 0);
    } else {
      EXPECT_EQ(fatal([&] { I_exp_value(&last); }), "Expression stack overflow!!\n");
    }
  }
}

TEST_F(EngineTables, UnknownOperatorAndFunctionCodeStopTheRun) {
  // Two operands come first, so that evaluation gets as far as the operator itself.
  num(0, 1, 0);
  num(1, 2, 0);
  op(2, '&', -1);
  int last = 0;
  EXPECT_EQ(fatal([&] { I_exp_value(&last); }), "Undefined operator \"&\"!!\n");
  kelvor_test::console_text().clear();
  // Block 3 still has the function code -1 from SetUp, which is below the first row.
  EXPECT_EQ(fatal([] { user(3); }), "Undefined function in block 3!\n");
  kelvor_test::console_text().clear();
  blocks[5].fnum = kelvor::FUNC_COUNT;  // past the last row
  EXPECT_EQ(fatal([] { user(5); }), "Undefined function in block 5!\n");
  EXPECT_FALSE(is_current(blocks[5]));
}

TEST(RandomGenerator, SixteenBitConversionsSaturateWithoutRaising) {
  const double inf = std::numeric_limits<double>::infinity();
  struct { double x; int16_t k; } cases[] = {
      {2.7, 2},          {-2.7, -2},        {32767.9, 32767}, {32768, 32767},   {1e6, 32767},
      {-32768.9, -32768}, {-1e6, -32768},   {inf, 32767},     {-inf, -32768},
      {std::nan(""), 0},
  };
  // Flags are sticky, so earlier ones are cleared first. The conversion must raise none, because a
  // run takes a raised invalid flag for a floating-point error of the model.
  std::feclearexcept(FE_ALL_EXCEPT);
  for (auto c : cases) EXPECT_EQ(to_int16_saturated(c.x), c.k) << c.x;
  EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO));
}

TEST(RandomGenerator, SeedsWithTheLowSixteenBitsOfTheWholePart) {
  random_reset();
  EXPECT_EQ(rand_draw(), 346);
  EXPECT_EQ(rand_draw(), 130);
  // The fraction is dropped and the whole part taken modulo 65536: 70000.7 seeds with 4464, and
  // both -1 and -65537 with 65535, hence their equal draws. 65536 seeds with 0, whose second draw,
  // 346, is the first one after a reset.
  struct { double seed; int first, second; } cases[] = {
      {12345, 15301, 24996}, {-1, 19674, 22826},    {70000.7, 5811, 20678},
      {1e10, 28071, 28368},  {-65537, 19674, 22826}, {65536, 0, 346},
  };
  for (auto c : cases) {
    rand_seed(c.seed);
    EXPECT_EQ(rand_draw(), c.first) << c.seed;
    EXPECT_EQ(rand_draw(), c.second) << c.seed;
  }
  random_reset();
}

// Rows of a table: the lines that start with a value cell.
int rows_of(const std::string& out, std::string* last_row = nullptr) {
  int n = 0;
  std::size_t p = 0;
  // A row is recognised by the space that stands in for a plus sign, so a row whose first cell is
  // negative is not counted. Callers print _T_ first, which is never negative here.
  while ((p = out.find("\n ", p)) != std::string::npos) {
    // Stepping over only the newline before the row leaves the one that ends it for the next
    // search, so adjacent rows are each found.
    ++p;
    std::size_t e = out.find('\n', p);
    std::string line = out.substr(p, e - p);
    if (line.find("E+") == std::string::npos && line.find("E-") == std::string::npos) continue;
    ++n;
    if (last_row) *last_row = line;
  }
  return n;
}

TEST(SimulationLoop, TheTimeComesFromTheStepCounter) {
  // The announced count is not the number of rows: "0.1, 1" announces 10 and prints 11, time 0
  // included, while "2.5, 7.4" announces 3 and prints times 0, 2.5 and 5. For "0.1, 0.6" the
  // product 6 * 0.1 lands just above 0.6 in doubles, so the last row is 0.5.
  struct { const char* timing; const char* announced; int steps; const char* last; } cases[] = {
      {"1, 10", "10", 11, " 1.000000000E+01   "},
      {"0.1, 1", "10", 11, " 1.000000000E+00   "},
      {"1, 0.4", "0", 1, " 0.000000000E+00   "},
      {"1, 0", "0", 1, " 0.000000000E+00   "},
      {"2.5, 7.4", "3", 3, " 5.000000000E+00   "},
      // Accumulating the step would give one step more here and one fewer below.
      {"0.1, 0.6", "6", 6, " 5.000000000E-01   "},
      {"0.3, 9.6", "32", 33, " 9.600000000E+00   "},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.timing);
    auto r = run_model(std::string("timing ") + c.timing + ";\nprint(_T_);\nend;\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("\nThis simulation requires ") + c.announced + " iterations.\n"),
              std::string::npos) << r.out;
    std::string last;
    EXPECT_EQ(rows_of(r.out, &last), c.steps);
    EXPECT_EQ(last, c.last);
  }
}

TEST(SimulationLoop, AlgebraicLoopsAreFoundWhereTheEvaluationReachesThem) {
  // Blocks before the print block; `step` is the step of the message, 0 for none.
  struct { const char* lines; const char* name; int step; } cases[] = {
      {"y = y + 1;\n", "y", 1},
      {"a = b + 1;\nb = 2 * a;\n", "a", 1},
      {"y = inta(y + 1);\n", "", 0},
      {"s = _T_ - 1.5;\ng = and(s, g);\n", "g", 3},
      {"s = 1.5 - _T_;\ng = or(s, g);\n", "g", 3},
      {"s = _T_ - 1.5;\ng = nand(s, g);\n", "g", 3},
      {"s = 1.5 - _T_;\ng = nor(s, g);\n", "g", 3},
      {"s = _T_ - 1.5;\ng = xor(s, g);\n", "g", 1},
      {"s = 1.5 - _T_;\ng = xnor(s, g);\n", "g", 1},
      {"s = _T_ - 1.5;\ng = and(s, g): 1;\n", "", 0},
      {"y = if(_T_ - 1, y, 0, 0);\n", "y", 1},
      {"y = if(_T_ - 1, 0, y, 0);\n", "y", 2},
      {"y = if(_T_ - 1, 0, 0, y);\n", "y", 3},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.lines);
    auto r = run_model(std::string("timing 1, 4;\n") + c.lines + "print(_T_);\nend;\n");
    std::string message = std::string("\nERROR: Algebraic loop, unable to evaluate \"") + c.name + "\"\n";
    if (c.step == 0) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(rows_of(r.out), 5);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find(message + "Press any key . . .\n"), std::string::npos) << r.out;
      // The loop is met before the print block is reached, so the failing step adds no row.
      EXPECT_EQ(rows_of(r.out), c.step - 1);
    }
  }
}

TEST(SimulationLoop, FloatingPointErrorsStopTheRunAtTheirStep) {
  // `rows` printed before the message; -1: the message comes before the iterations line;
  // `fails` false: underflow, inexact results and a remainder by 0 run to the end.
  struct { const char* timing; const char* y; int rows; bool fails; } cases[] = {
      {"1, 5", "y = 1 / (_T_ - 2);", 2, true},
      {"1, 5", "y = (_T_ - 1) / (_T_ - 1);", 1, true},
      {"1, 5", "y = 10 ^ (100 * _T_);", 4, true},
      {"1, 5", "y = _T_ * 1e308 * 10;", 1, true},
      {"1, 5", "y = log(3 - _T_, 10);", 3, true},
      {"1, 5", "y = log(8, 2 - _T_);", 1, true},
      {"1e308, 1e308", "y = 1;", 2, true},  // the time of the third step overflows
      {"1e-300, 1e300", "y = 1;", -1, true},
      {"0, 5", "y = 1;", -1, true},
      {"1, 5", "y = 1e-300 * 1e-300 * _T_;", 6, false},
      {"1, 5", "y = 2 ^ -1074 / 2 ^ _T_;", 6, false},
      {"1, 5", "y = 1 / 3 * _T_;", 6, false},
      {"1, 5", "y = 7 % (_T_ - 2);", 6, false},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.y);
    auto r = run_model(std::string("timing ") + c.timing + ";\n" + c.y + "\nprint(_T_, y);\nend;\n");
    bool announced = r.out.find("\nThis simulation requires ") != std::string::npos;
    EXPECT_EQ(announced, c.rows >= 0) << r.out;
    EXPECT_EQ(rows_of(r.out), c.rows < 0 ? 0 : c.rows) << r.out;
    if (c.fails) {
      EXPECT_EQ(r.status, 1);
      std::string tail = "\nFloating point error!\n\nPress any key . . .\n";
      ASSERT_GE(r.out.size(), tail.size());
      EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
    }
  }
}

}  // namespace

namespace {

TEST(SimulationLoop, AStopSignalEndsTheRunBetweenSteps) {
#ifdef _WIN32
  GTEST_SKIP() << "no signal to send: Ctrl-C needs a console (tests/windows_console_test.sh)";
#else
  // The signal has to come from another thread, since this one is busy inside the run. The delay
  // gives the run time to start and install its handler.
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), SIGTERM);
  });
  // A billion steps keep the run going until the signal arrives, and the output interval of 1e9
  // leaves the row of time 0 as the only one printed by then.
  auto r = run_model(
      "timing 1, 1e9;\ny = inta(1);\nprint(y): 1e9;\nwrite(y): \"rows.dat\" : 1e9;\nend;\n");
  sender.join();
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_NE(r.out.find("\ny                  \n 0.000000000E+00   \n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Press any key"), std::string::npos) << r.out;
  // The row written before the stop must have reached the file, not just the console.
  std::string text = kelvor_test::file_bytes("rows.dat");
  EXPECT_NE(text.find("\ny                  \n 0.000000000E+00   \n"), std::string::npos) << text;
#endif
}

}  // namespace
