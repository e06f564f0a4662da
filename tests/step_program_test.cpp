// The step program derived from the tables as a run starts: its fast turns against the
// turns by function code on models that reach blocks on demand, close loops, fill the
// stack and raise floating-point errors.
#include <gtest/gtest.h>

#include <string>

#include "model/model.h"
#include "engine/engine.h"
#include "model_fixture.h"

namespace {

using namespace kelvor;
using kelvor_test::chain_of;

// One model's results from three runs, the run by function code being the reference the other two
// are held against. The two counters describe the step program of the fast run alone.
struct both_ways {
  // Each run keeps the console text and the exit status, which are what the tests compare.
  kelvor_test::model_run fast, by_code;
  kelvor_test::model_run compiled;  // the compiled step where the model allows it
  // A turn counts as fast when its pointer differs from the one turn 0 had in the run by code, so
  // that single pointer stands for every turn of that run.
  int fast_turns = 0;    // turns whose routine is not the one of the run by code
  int fast_demands = 0;  // likewise for the routines of a block demanded before its turn
};

// Runs the model by function code, then with the fast forms, then with the compiled step, setting
// the two global switches before each run. Each run leaves its step program in the globals
// step_program and step_turns, so whatever is wanted from one must be read before the next run
// starts.
both_ways run_both_ways(const std::string& model) {
  both_ways r;
  // This switch stays off through the second run too, so that the fast run really goes turn by
  // turn and not through the compiled step.
  step_compiled = false;
  step_fast_forms = false;
  r.by_code = kelvor_test::run_model(model);
  // Copied out now because the next run derives the program anew. A run that left no turns has no
  // entry 0 to read, hence the null.
  void (*by_code)(const step_turn&) = step_turns > 0 ? step_program[0].run : nullptr;
  double (*demand_by_code)(const step_turn&) = step_turns > 0 ? step_program[0].demand : nullptr;
  step_fast_forms = true;
  r.fast = kelvor_test::run_model(model);
  // step_program still belongs to the fast run here; counting after the compiled run would look at
  // that run's program instead. Run and demand routines are counted apart, since a block can have
  // a fast one for its turn and still be demanded by code: the first case expects 22 fast turns
  // but 21 fast demands.
  for (int k = 0; k < step_turns; ++k) {
    if (step_program[k].run != by_code) ++r.fast_turns;
    if (step_program[k].demand != demand_by_code) ++r.fast_demands;
  }
  // The fast forms stay switched on for this run; only the compiled step is added.
  step_compiled = true;
  r.compiled = kelvor_test::run_model(model);
  return r;
}

// Each model must give the same text and status in all three runs. The status is also held against
// a fixed value, and some cases name a message to find, so an error common to all three runs can
// still show.
TEST(StepProgram, FastTurnsShowWhatTheTurnsByCodeShow) {
  const struct {
    const char* what;
    // A std::string because some models are put together at run time with chain_of.
    std::string model;
    // 0 for a model that runs to its end, 1 for one that stops on an error.
    int status;
    const char* says = nullptr;  // what the console shows among the rest, when not null
    // The gates case gives 12 here and leaves the next field at -1, so its turns are checked and
    // its demands are not.
    int fast_turns = -1;         // the turns and demands that do not go by code; -1: not
    int fast_demands = -1;       // counted, as they change with every block of the model
  } cases[] = {
      // Every fast kind gets its routines; the max of an expression goes by code; the
      // state-holding blocks and the delayed gates publish on demand.
      {"every fast kind, read on demand and at their turns, lone and expression inputs",
       "timing 0.25, 3;\n"
       "f = sin(_T_ * 0.5);\ne = 2 * f - 4 * x - 0.25 * v + -w;\na = limit(e): -3, 3;\n"
       "v = inta(a): 0;\nx = intb(v): 1;\nw = linta(-x * 2): 0.5, -0.25, 0.25;\n"
       "u = lintb(a): 0, -0.5, 0.5;\nd = delay1(-x): 1;\nr = deriv(x + d): 0, 0.5;\n"
       "c = cos(x);\nt = tan(-v);\ng = atan(r);\nq = poly(c - t): 1, -0.5, 0.25, 2;\n"
       "k = -0 * g;\nz = -x;\nm = max(x, -d, q);\nn = min(m2, 0.5, -u, n2);\ny = and(x, v): 2, 1;\n"
       "m2 = max(w);\nn2 = min(-1, r);\nj = or(y, n): 1;\np = max(y, j, c + t);\n"
       "print(_T_, e, a, v, x, w, u, d, r, g, q, k, z, m, n, y, j, p);\nend;\n",
       0, nullptr, 22, 21},
      {"an algebraic loop begun at a fast turn names its first block",
       "timing 1, 3;\nb = 2;\na = sin(b2);\nb2 = limit(a + 1): -1, 1;\nprint(a);\nend;\n", 1,
       "Algebraic loop, unable to evaluate \"a\""},
      {"an algebraic loop begun on demand names the block demanded first",
       "timing 1, 3;\nc = b * 2;\na = cos(b);\nb = limit(a): -1, 1;\nprint(c);\nend;\n", 1,
       "Algebraic loop, unable to evaluate \"b\""},
      {"a loop through a lone expression block",
       "timing 1, 3;\np = q;\nq = p;\nprint(p);\nend;\n", 1},
      {"loops closed through integrators and a delay run",
       "timing 0.5, 4;\nx = inta(-x * 0.5 + s): 1;\ns = sin(y);\ny = intb(s): 0;\n"
       "z = delay1(z + 1): 0;\nprint(x, s, y, z);\nend;\n",
       0},
      {"a lone block read under 31 pending values fits the stack",
       "timing 1, 2;\nx = " + chain_of("y", 31) + ";\ny = sin(_T_);\nprint(x);\nend;\n", 0},
      {"an expression block read under 31 pending values overflows it",
       "timing 1, 2;\nx = " + chain_of("y", 31) + ";\ny = sin(_T_ * 2);\nprint(x);\nend;\n", 1,
       "Expression stack overflow!!\n"},
      {"an integrator read under 31 pending values reads its input at its own turn only",
       "timing 1, 2;\nx = " + chain_of("y", 31) + ";\ny = inta(_T_ * 2): 0;\nprint(x);\nend;\n", 0},
      {"a division by zero at a fast turn after two rows",
       "timing 1, 5;\na = 1 / (_T_ - 2);\nb = sin(a);\nprint(_T_, b);\nend;\n", 1},
      {"an overflow inside an integrator's input",
       "timing 1, 5;\nv = inta(x * 1e300): 1;\nx = inta(v * 1e10): 1;\nprint(v);\nend;\n", 1},
      {"every gate, with and without a delay, over blocks and numbers",
       "timing 0.125, 2;\ns = sin(_T_ * 3);\nc = cos(_T_ * 5);\nq = s + c;\n"
       "g1 = and(s, c, 1);\ng2 = or(-s, c): 1;\ng3 = not(q): 3;\ng4 = nand(s, -c);\n"
       "g5 = nor(q, 0, s): 2;\ng6 = xor(s, c, q, 0.5);\ng7 = xnor(-q, s): 1;\ng8 = not(0.25);\n"
       "print(g1, g2, g3, g4, g5, g6, g7, g8);\nend;\n",
       0, nullptr, 12},
      {"a gate that stops at the deciding input does not reach a loop behind it",
       "timing 1, 2;\na = and(0, b);\nb = a + 1;\no = or(1, p);\np = o * 2;\nprint(a, b, o);\nend;\n",
       0},
      {"a gate that reads on closes the loop",
       "timing 1, 2;\na = nor(0, b);\nb = a + 1;\nprint(a, b);\nend;\n", 1},
      {"two-element inputs of every fused operator, on demand and at their turns; poly from several starts",
       "timing 0.25, 2;\np1 = p2 + 0.5;\np2 = sin(-p3 - 0.25);\np3 = cos(_T_ * 3);\np4 = atan(p5 / 4);\n"
       "p5 = tan(-p1 + p3);\np6 = limit(p7 - p2): -0.5, 0.5;\np7 = poly(-_T_ * p4): 1, 2, -1, 0, -0;\n"
       "p8 = p9 / p7;\np9 = -p6 / 1e-300;\np10 = poly(p3): 0.5, 1.5;\n"
       "p11 = poly(p3 + p1): 1, 2, 3, 4, 5, 6, 7, 8, 9;\np12 = poly(p2): 7;\n"
       "print(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12);\nend;\n",
       0},
      {"the left operand of an input of two elements is pending while its right one is computed",
       "timing 1, 2;\nx = " + chain_of("y", 30) + ";\ny = _T_ + b;\nb = sin(_T_ * 2);\nprint(x);\nend;\n",
       1},
      {"the same chain one value shorter fits the stack",
       "timing 1, 2;\nx = " + chain_of("y", 29) + ";\ny = _T_ + b;\nb = sin(_T_ * 2);\n"
       "print(x);\nend;\n",
       0},
      {"print tables with intervals of one, three and 2^53, and one of no columns",
       "timing 1, 9;\nx = inta(1): 0;\nprint(x): 3;\nprint(_T_, x);\nprint(x): 9007199254740992;\nprint();\n"
       "y = 2 * x;\nprint(y): 1;\nend;\n",
       0},
      {"a row shows nothing of a step that raised an error",
       "timing 1, 4;\nx = inta(1): 0;\nprint(x): 2;\ny = 1 / (x - 3);\nprint(y, x);\nend;\n", 1},
      {"a step of zero", "timing 0, 1;\nx = inta(1): 0;\nprint(x);\nend;\n", 1},
  };
  // The checks are EXPECTs, so a failing model does not keep the later ones from running; the
  // label in each message tells which model failed.
  for (const auto& c : cases) {
    both_ways r = run_both_ways(c.model);
    EXPECT_EQ(r.fast.out, r.by_code.out) << c.what;
    EXPECT_EQ(r.fast.status, r.by_code.status) << c.what;
    EXPECT_EQ(r.compiled.out, r.by_code.out) << c.what;
    EXPECT_EQ(r.compiled.status, r.by_code.status) << c.what;
    // The console text joins the message, as it holds the error that explains an unexpected
    // status.
    EXPECT_EQ(r.fast.status, c.status) << c.what << "\n" << r.fast.out;
    // Searched in the fast run only: the comparisons above already tie the other two texts to the
    // same one.
    if (c.says) {
      EXPECT_NE(r.fast.out.find(c.says), std::string::npos) << c.what << "\n" << r.fast.out;
    }
    // Tested against 0 and not for truth, so that a case could also demand that no turn is fast.
    if (c.fast_turns >= 0) { EXPECT_EQ(r.fast_turns, c.fast_turns) << c.what; }
    if (c.fast_demands >= 0) { EXPECT_EQ(r.fast_demands, c.fast_demands) << c.what; }
  }
  reset_all();
}

// Turn k must belong to block k whichever block reads which: here b reads a, defined after it, and
// a integrates b. The print between the definitions must not disturb the numbering either.
TEST(StepProgram, HoldsEveryBlockInBlockNumberOrder) {
  auto r = kelvor_test::run_model(
      "timing 1, 1;\nb = a + 1;\na = inta(b): 0;\nprint(a, b);\nc = and(a, b): 1;\nend;\n");
  // An ASSERT, since the program of a failed run would say nothing about the order.
  ASSERT_EQ(r.status, 0) << r.out;
  // Also an ASSERT: the loop below indexes slist by turn, which is only meaningful when there are
  // as many turns as blocks.
  ASSERT_EQ(step_turns, lastblk);
  for (int k = 0; k < step_turns; ++k) {
    EXPECT_EQ(step_program[k].i, k);
    // Compares addresses, so the turn has to point at the entry in slist itself and not at a copy
    // with equal contents.
    EXPECT_EQ(step_program[k].b, &slist[k]);
  }
  reset_all();
}

}  // namespace
