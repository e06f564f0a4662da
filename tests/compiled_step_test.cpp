// The compiled step against the step program and the turns by function code: the same
// console bytes, data files and exit status on models whose evaluation order is tricky,
// and the models it must leave to the step program, which then run as before.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "engine/native_step.h"
#include "model/model.h"
#include "model_fixture.h"

namespace {

using namespace kelvor;
using kelvor_test::chain_of;
using kelvor_test::file_bytes;

// What one run left behind, gathered so that three runs of the same model can be compared field by
// field. The files are held as bytes because the next run writes to the same names.
struct one_way {
  kelvor_test::model_run run;
  std::string data;     // the data file "c.dat", empty when none was written
  std::string picture;  // the plot's picture "model.png", empty when none was saved
  // Filled in by expect_three_ways_agree for the compiled run only; run_one_way leaves it false,
  // so it says nothing about the other two runs.
  bool compiled = false;
  // What compiled_step_refusal() gave after the run. The tests print it when a model was expected
  // to compile and did not, so a failure carries its reason.
  std::string refusal;
};

// Chooses the way through two global switches, runs the model, and collects the results before
// anything else can run. Both switches off gives the turns by function code, fast_forms alone the
// step program, and both on the compiled step. The caller has to run the ways one after another,
// since the switches and the output files are shared.
one_way run_one_way(const std::string& model, bool compiled, bool fast_forms) {
  step_compiled = compiled;
  step_fast_forms = fast_forms;
  one_way r;
  r.run = kelvor_test::run_model(model);
  // Read straight after the run and under fixed names: a model that writes a data file has to call
  // it "c.dat", or the comparison of the files would look at nothing.
  r.data = file_bytes("c.dat");
  r.picture = file_bytes("model.png");
  r.refusal = compiled_step_refusal();
  // Both switches go back on whatever was asked for. Tests that call run_model directly, such as
  // ShowsTheProgramItRuns, set neither and count on getting the compiled step.
  step_compiled = true;
  step_fast_forms = true;
  return r;
}

// Runs the model the three ways and expects the same of all; returns the compiled run.
one_way expect_three_ways_agree(const std::string& what, const std::string& model) {
  // The run by function code is the reference that both others are compared with. If only the
  // compiled comparison fails, the compiled step is what differs; if both fail, look first at what
  // the two faster ways have in common, or at the reference. The compiled run comes last, so that
  // what the engine reports afterwards about its last run concerns the compiled step.
  one_way by_code = run_one_way(model, false, false);
  one_way fast = run_one_way(model, false, true);
  // Whether the step was compiled is seen from inside the run: the refusal is empty.
  one_way compiled = run_one_way(model, true, true);
  // A refused model falls back to the step program and would still agree with the other runs. This
  // flag is how a caller tells real agreement of the compiled step from the step program compared
  // with itself.
  compiled.compiled = compiled.refusal.empty();
  // Expectations, not assertions: a difference in the output does not hide one in the status or
  // the files, and all of them are reported under the case's name.
  EXPECT_EQ(fast.run.out, by_code.run.out) << what;
  EXPECT_EQ(compiled.run.out, by_code.run.out) << what;
  EXPECT_EQ(fast.run.status, by_code.run.status) << what;
  EXPECT_EQ(compiled.run.status, by_code.run.status) << what;
  EXPECT_EQ(fast.data, by_code.data) << what;
  EXPECT_EQ(compiled.data, by_code.data) << what;
  // Compared without printing them: a picture's bytes tell nobody anything.
  EXPECT_TRUE(fast.picture == by_code.picture) << what << ": the pictures differ";
  // Two pictures that are both empty also count as equal here, so a test that needs a plot to have
  // been saved must check that itself, as the plot test does.
  EXPECT_TRUE(compiled.picture == by_code.picture) << what << ": the pictures differ";
  return compiled;
}

// Each model runs the three ways and must agree, end with the status listed for it, and really
// have been compiled. The models are small, but their blocks are listed in an order that makes
// evaluation on demand, publishing of states and random draws matter, so reordering the lines of a
// model changes what it tests.
TEST(CompiledStep, RunsTrickyOrdersAsTheEvaluationDoes) {
  const struct {
    const char* what;
    std::string model;
    // The exit status expected: 0 for a run that reaches its end, 1 for one that stops on an
    // error. Several of the latter use x = inta(1): 0 with a step of 1, so x goes 0, 1, 2, 3 and 1
    // / (x - 3) divides by zero at time 3, after rows for 0, 1 and 2 could be shown.
    int status;
  } cases[] = {
      {"chains reached on demand six and four deep, numbers on the left of products",
       "timing 0.125, 4;\ny = 0.5 * c6 + 0.25 * z - 2 * w;\nc6 = 2 * c5 - 0.5 * c1;\nc5 = 3 * c4 + 1;\n"
       "c4 = 0.5 * c3 * c3 - 0.25;\nc3 = 2 * c2 - 1;\nc2 = cos(2 * c1);\nc1 = sin(0.5 * _T_ + 0.1 * x);\n"
       "w = 0.125 * d3 - 0.5;\nd3 = 4 * d2 + 2 * d1;\nd2 = 0.3 * d1 * d1;\nd1 = 2 * z - 0.75 * x;\n"
       "x = inta(0.1 * y - 2 * x): 0.5;\nz = intb(3 * c4 - 0.5 * z): 0;\n"
       "write(_T_, y, x, z, w): \"c.dat\": 3;\nprint(y, -c6, d3);\nend;\n",
       0},
      {"state blocks and delayed gates read before their turns publish there, once",
       "timing 0.25, 3;\nr = x + d + g + l + b + q;\nx = inta(r * 0.1): 1;\nd = delay1(-x): 2;\n"
       "g = and(x, d): 2, 1, 0;\nl = linta(r - l): 0.5, -0.25, 0.75;\nb = lintb(-r): 0, -1, 1;\n"
       "q = deriv(x * 0.5): 0, 0.5;\ns = intb(q): 1;\nz = delay1(z + 1): 0;\nw = delay1(w): 3;\n"
       "print(_T_, r, x, d, g, l, b, q, s, z, w);\nend;\n",
       0},
      {"every operator and form, signs on blocks and numbers, pending left operands",
       "timing 0.5, 3;\na = sin(_T_ + 0.25);\nb = cos(-a * 3);\nc = a - -b / 2 + (a * b) ^ 2;\n"
       "d = (a + 1) % (b + 3) - 7 | (c + 0.5) + -(a - b) * -c;\ne = 2 - a * b - (a - b) / (1 + c * c);\n"
       "f = tan(e * 0.1);\nf2 = atan(-d + f);\ng = poly(a - b): 1, 2, 3;\nh = log(a + 2, b + 3);\n"
       "k = max(a, -b, c * 0.5, 0.25);\nm = min(-a, b - c, d);\nn = -a;\np = 3;\nq = -p * 2 + n / -4;\n"
       "print(_T_, c, d, e, f, f2, g, h, k, m, n, p, q);\nend;\n",
       0},
      {"an if and short-circuit gates whose later inputs read blocks computed before",
       "timing 0.25, 3;\ns = sin(_T_ * 3);\nc = cos(_T_ * 2);\ni = if(s, c, c * 2, c - s);\n"
       "j = if(s - c, 1, -c, s / 4);\ng = and(s, c * 2 - 0.5, -s);\nh = or(s - 0.5, c, s * c): 3, 1;\n"
       "n = nand(c, s + c): 1;\nr = nor(-s, c * s);\nx = xor(s, c - 1, 0.75);\ny = xnor(s * 2, c): 2;\n"
       "z = not(s + c): 1;\nprint(i, j, g, h, n, r, x, y, z);\nend;\n",
       0},
      {"an if whose later inputs reach blocks not yet computed: computed in its branches",
       "timing 0.25, 3;\ni = if(_T_ - 1, a, b, c);\na = sin(_T_);\nb = random(9);\nc = cos(_T_);\n"
       "print(i, a, b, c);\nend;\n",
       0},
      {"an or gate over a random block not yet computed, drawn only when the gate reads it",
       "timing 1, 4;\ng = or(_T_ - 1.5, x, y);\nx = random(1);\ny = random(x * 3);\nprint(g, x, y);\nend;\n",
       0},
      {"tables and data files first: each row computes its columns, the turns after it the rest",
       "timing 0.5, 6;\nprint(_T_, -x, r, y): 3;\nwrite(y, z, r): \"c.dat\": 2;\nr = random(5 + s);\n"
       "y = 2 * x + s;\nx = limit(s * 3): -1, 1;\ns = sin(_T_);\nz = delay1(y): 0.5;\nprint(s, z);\n"
       "d = and(s, y): 4, 1, 0, 1;\nend;\n",
       0},
      {"a branch inside a row: a column's if reaches blocks computed in its branch only",
       "timing 0.25, 5;\nprint(h, f): 2;\nh = if(e, 0, 0, f);\ne = sin(3 * _T_);\nf = 4 - 2 * w;\n"
       "w = random(2);\ng = xor(e, h, f): 3, 1;\nprint(g, w);\nend;\n",
       0},
      {"a table over later blocks beside a plot shows nothing and computes nothing",
       "timing 1, 3;\nprint(x, y);\nx = sin(_T_);\ny = 2 * x;\nplot(_T_, y): 0, 3, -2, 2;\nend;\n", 0},
      {"a fault in a column computed by the row: the cells before it shown",
       "timing 1, 6;\nprint(_T_, x, q);\nq = 1 / (x - 3);\nx = inta(1): 0;\nend;\n", 1},
      {"a data file's row left out where a column it computes faults",
       "timing 1, 6;\nwrite(_T_, q): \"c.dat\";\nq = 1 / (x - 3);\nx = inta(1): 0;\nend;\n", 1},
      {"random draws in the order of the evaluation, a random block reading another",
       "timing 1, 6;\nr1 = random(r2 + 10);\nr2 = random(5);\nr3 = random(r1 * 2 + r4);\nr4 = random(3);\n"
       "print(r1, r2, r3, r4);\nend;\n",
       0},
      {"a division by zero between two tables: the first shows its row, the second not",
       "timing 1, 6;\nx = inta(1): 0;\nprint(_T_, x);\ny = 1 / (x - 3);\nprint(y);\nend;\n", 1},
      {"an overflow in a state that is only published later",
       "timing 1, 400;\nx = inta(x * 10): 1;\nprint(x): 50;\nend;\n", 1},
      {"an invalid operation in a gate's test, with rows shown before it",
       "timing 1, 5;\nx = inta(1): 0;\nq = (x - 3) / (x - 3);\ng = and(1, q): 1;\nprint(_T_, g);\nend;\n",
       1},
      {"an error in a data file's step leaves its row out",
       "timing 1, 5;\nx = inta(1): 0;\ny = 1 / (x - 3);\nwrite(_T_, x, y): \"c.dat\";\nend;\n", 1},
  };
  for (const auto& c : cases) {
    // Agreement alone would also hold if all three ways went wrong alike; the status listed with
    // the case is an independent check on that.
    one_way r = expect_three_ways_agree(c.what, c.model);
    EXPECT_EQ(r.run.status, c.status) << c.what << "\n" << r.run.out;
    EXPECT_TRUE(r.compiled) << c.what << ": " << r.refusal;
  }
  reset_all();
}

// Loops and overflows, on every step or only where a branch goes: the compiled step
// stops where the evaluation stops, with its message, or with "Floating point error!"
// where an operation the evaluation performed before the stop raised a fault.
TEST(CompiledStep, StopsWhereTheEvaluationStops) {
  // No status is listed here: the case is pinned by a piece of the console output instead, which
  // says both how the run stopped and what had been shown just before.
  const struct {
    const char* what;
    // A std::string, since some models are put together at run time with chain_of, whose second
    // argument sets how long the chain is. Those lengths lie close to the limit of the expression
    // stack: 29 is listed as fitting and 31 as overflowing, so a change to the stack's size needs
    // new numbers here.
    std::string model;
    // Text that must occur in the output. Where it begins with a row, it also fixes the step of
    // the stop. For la = if(_T_ - 2, 1, 2, lb * 2) the test is negative at 0 and 1 and gives 1, is
    // zero at 2 and gives 2, and is positive at 3, where lb is read and leads back to la. So the
    // row of time 2 is complete, and that of time 3 holds only its first cell before the message.
    const char* shows;
  } cases[] = {
      {"an algebraic loop at every step", "timing 1, 3;\nc = b * 2;\na = cos(b);\nb = limit(a): -1, 1;\nprint(c);\nend;\n",
       "ERROR: Algebraic loop, unable to evaluate \"b\""},
      {"an and gate that reaches itself only when its first input is true, after two rows",
       "timing 1, 4;\ng = and(_T_ - 1.5, g);\nprint(g);\nend;\n",
       " 0.000000000E+00   \n\nERROR: Algebraic loop, unable to evaluate \"g\""},
      {"a loop behind an if, in a column of a table that computes it",
       "timing 1, 4;\nprint(_T_, la);\nla = if(_T_ - 2, 1, 2, lb * 2);\nlb = 3 - la;\nend;\n",
       " 2.000000000E+00    2.000000000E+00   \n 3.000000000E+00   \nERROR: Algebraic loop, unable to "
       "evaluate \"la\""},
      {"a loop behind an if after a division by zero in the same expression",
       "timing 1, 4;\nla = if(_T_ - 2, 1, 2, 1 / (_T_ - 3) * 0 + lb);\nlb = 3 - la;\nprint(_T_, la);\nend;\n",
       " 2.000000000E+00    2.000000000E+00   \n\nFloating point error!"},
      {"an expression that overflows the stack through a block it demands",
       "timing 1, 2;\nx = " + chain_of("y", 31) + ";\ny = sin(_T_ * 2);\nprint(x);\nend;\n",
       "Expression stack overflow!!"},
      {"an overflow on the demanded block's side, in a chain of two",
       "timing 1, 2;\nx = " + chain_of("y", 20) + ";\ny = " + chain_of("_T_", 12) + ";\nprint(x);\nend;\n",
       "Expression stack overflow!!"},
      {"a chain near the stack's limit that fits",
       "timing 1, 2;\nx = " + chain_of("y", 29) + ";\ny = _T_ + b;\nb = sin(_T_ * 2);\nprint(x);\nend;\n",
       "-2.431975047E-01   \nPress any key"},
      {"an overflow only where an if reads its last input, after rows",
       "timing 1, 4;\nx = if(_T_ - 1.5, 0, 0, " + chain_of("y", 32) + ");\ny = sin(_T_);\nprint(_T_, x);\nend;\n",
       " 1.000000000E+00    0.000000000E+00   \nExpression stack overflow!!"},
      {"an overflow in a block an and gate demands, a fault pending below it",
       "timing 1, 4;\ng = and(_T_ - 1.5, 1 / (_T_ - 2) + z);\nz = " + chain_of("_T_", 31) + ";\n"
       "print(_T_, g);\nend;\n",
       " 1.000000000E+00    0.000000000E+00   \n\nFloating point error!"},
  };
  for (const auto& c : cases) {
    one_way r = expect_three_ways_agree(c.what, c.model);
    // A model that stops on a loop or an overflow must still be compiled: the stop has to come
    // from the compiled program itself, not from a fallback to the step program.
    EXPECT_TRUE(r.compiled) << c.what << ": " << r.refusal;
    EXPECT_NE(r.run.out.find(c.shows), std::string::npos) << c.what << "\n" << r.run.out;
  }
  reset_all();
}

// A plot reads every curve at every step, a dot drawn between two reads, at the first
// step each legend before its curve is read: the same picture where a curve it computes
// faults or meets a loop, and where a seventh curve is refused.
TEST(CompiledStep, PlotsCurvesItComputesAsTheEvaluationDoes) {
  // Curves are listed before the blocks they show, so the plot itself has to compute them. The
  // place of the fault is chosen by the formula: q = 1 / x with x starting at 0 faults in the
  // first step, while q = 1 / (x - 3) faults only when x has counted up to 3, after dots have been
  // drawn.
  const struct {
    const char* what;
    const char* model;
    const char* shows;
  } cases[] = {
      {"a plot first over later blocks, a curve negated",
       "timing 0.25, 3;\nplot(_T_, x, -y): 0, 3, -1, 1;\nx = sin(_T_);\ny = cos(x);\nend;\n",
       "Plot saved as"},
      {"a fault in the second curve, computed by the plot, after the first dot of the step",
       "timing 1, 5;\nplot(_T_, x, q): 0, 5, -5, 5;\nq = 1 / (x - 3);\nx = inta(1): 0;\nend;\n",
       "Floating point error!"},
      {"a fault in the first step's second curve, after its legend",
       "timing 1, 5;\nplot(_T_, x, q): 0, 5, -5, 5;\nq = 1 / x;\nx = inta(1): 0;\nend;\n",
       "Floating point error!"},
      {"a loop behind an if in a curve, from the third step on",
       "timing 1, 5;\nplot(_T_, la): 0, 5, 0, 3;\nla = if(_T_ - 2, 1, 2, lb * 2);\nlb = 3 - la;\nend;\n",
       "unable to evaluate \"la\""},
      {"a seventh curve refused, the six before it computed by the plot",
       "timing 1, 2;\nplot(_T_, a, b, c, d, e, f, g): 0, 2, -2, 2;\na = sin(_T_);\nb = a;\nc = b;\nd = c;\n"
       "e = d;\nf = e;\ng = f;\nend;\n",
       ""},
  };
  for (const auto& c : cases) {
    one_way r = expect_three_ways_agree(c.what, c.model);
    EXPECT_TRUE(r.compiled) << c.what << ": " << r.refusal;
    EXPECT_NE(r.run.out.find(c.shows), std::string::npos) << c.what << "\n" << r.run.out;
    // Required of the runs that stop on an error too: the picture drawn up to the stop is saved.
    // Without this check three missing pictures would pass as equal.
    EXPECT_FALSE(r.picture.empty()) << c.what;
  }
  reset_all();
}

// Tables that do not fit the program's forms run by the step program.
TEST(CompiledStep, LeavesAMaxOfTooManyInputsToTheStepProgram) {
  // The first input, to which the loop adds 64 products, from _T_ * 0 to _T_ * 63: 65 inputs in
  // all. The test shows that this many are refused, not where the limit lies.
  std::string inputs = "_T_";
  for (int k = 0; k < 64; ++k) inputs += ", _T_ * " + std::to_string(k);
  // The three runs must agree here as well. The third asks for the compiled step and is refused,
  // so this checks that the fallback gives the usual results.
  one_way r = expect_three_ways_agree("max", "timing 1, 3;\nm = max(" + inputs + ");\nprint(m);\nend;\n");
  EXPECT_FALSE(r.compiled);
  // The wording is compared exactly, so that the model is seen to be refused for its number of
  // inputs and not for some other reason.
  EXPECT_EQ(r.refusal, "a max or min of too many inputs");
  reset_all();
}

// The benchmark models are written the way users write models: each must take the compiled
// step, and machine code where the build has an emitter, or the speed it measures is lost
// without a word. Ten steps of each.
TEST(CompiledStep, TakesEveryBenchmarkModel) {
  // Sets the end time to ten times the model's own step, so a step of 0.25 ends at 2.5, whatever
  // end the model asks for. The hook stays in place for all three runs of each model; if it
  // applied to only some of them, their outputs would differ in length.
  run_hook = [] { end_time() = time_step() * 10; };
  for (const char* name : {"osc", "chain", "gates", "user590", "small_long", "large", "long", "print", "write",
                           "rod", "noisy", "thermo", "osc_top"}) {
    std::string model = file_bytes((std::string(KELVOR_SOURCE_DIR) + "/bench/" + name + ".kel").c_str());
    // Catches a benchmark file that is missing or was renamed, which would otherwise show up only
    // as puzzling failures further down.
    EXPECT_FALSE(model.empty()) << name;
    one_way r = expect_three_ways_agree(name, model);
    EXPECT_EQ(r.run.status, 0) << name;
    EXPECT_TRUE(r.compiled) << name << ": " << r.refusal;
    // Where the build has no emitter, the compiled step alone is enough. Where it has one, an
    // empty refusal is required, and it speaks of the compiled run because expect_three_ways_agree
    // makes that run last.
    if (native_step_emitter()) {
      EXPECT_STREQ(native_step_refusal(), "") << name;
    }
  }
  // The hook is global: left in place, it would cut the models of later tests to ten steps too.
  run_hook = nullptr;
  reset_all();
}

// Compares the block records themselves instead of the output. Something that reads the records
// after a run must find the same values and states whether the steps were compiled or not,
// although a compiled program may keep a value elsewhere while it runs.
TEST(CompiledStep, LeavesValuesAndStatesInTheRecordsWhenTheRunEnds) {
  const std::string model =
      "timing 0.5, 2;\nx = inta(v): 1;\nv = intb(-x): 0;\ng = not(g): 1;\nd = delay1(x): 7;\n"
      "y = 3 * x + d;\nprint(y);\nend;\n";
  // Indexed by way, then block, then parameter. The values are copied out because the second run
  // uses the same slist and would overwrite those of the first.
  double values[2][5], params[2][5][3];
  for (int way = 0; way < 2; ++way) {
    // Way 0 is the step program and way 1 the compiled step; the fast forms stay on for both.
    step_compiled = way == 1;
    kelvor_test::model_run r = kelvor_test::run_model(model);
    // An assertion, since the records of a run that failed would make the comparisons below
    // meaningless.
    ASSERT_EQ(r.status, 0) << r.out;
    // slist counts from 1, and the blocks stand in the model's order: x, v, g, d, y. The print is
    // the sixth and is left out.
    for (int i = 1; i <= 5; ++i) {
      values[way][i - 1] = slist[i].value;
      for (int m = 0; m < 3; ++m) params[way][i - 1][m] = slist[i].params[m];
      // No block may still count as computed for the current step once the run has ended, in
      // either way.
      EXPECT_FALSE(is_current(slist[i])) << i;
    }
  }
  step_compiled = true;
  for (int i = 0; i < 5; ++i) {
    // Exact equality with no tolerance: the compiled step has to perform the same floating-point
    // operations, not merely come close.
    EXPECT_EQ(values[0][i], values[1][i]) << i;
    for (int m = 0; m < 3; ++m) EXPECT_EQ(params[0][i][m], params[1][i][m]) << i << " " << m;
  }
  reset_all();
}

}  // namespace

// The program as its dump shows it after the run (an output block's first turn has become
// its later one): what the compiler makes of each shape, where a state publishes, which
// values pass in the accumulator.
TEST(CompiledStep, ShowsTheProgramItRuns) {
  // The dumps show how an if becomes jumps. For q = if(s, g, h, m), IF_LT_R gives g and goes to
  // @14 when s is negative, IF_EQ_R gives h and goes there when s is zero, and otherwise MOV gives
  // m. An input that has to be computed stands between these tests, so it is computed only when
  // its branch is reached.
  const struct {
    const char* what;
    const char* model;
    // The number on the left is the target of jumps such as b=@7, and each unit line takes a
    // number too: OUT_PRINT at 6 with two units puts END at 9. In the table case, OUT_ROW goes to
    // @7 on a step without a row. There GUARD finds y.m unset, and 8 and 9 compute x and y. On a
    // step with a row, 2 to 4 have already computed and marked them, and GUARD goes on to @10.
    const char* dump;
  } cases[] = {
      {"one-input functions of a product and a sum, of acc; a poly from its first coefficient",
       "timing 1, 2;\nx = sin(2 * _T_ + 1);\ny = atan(x);\nz = limit(y * y): 0, 0.5;\n"
       "w = poly(z): 1, 0, 3;\nprint(w);\nend;\n",
       "   0  sine_RR_ADD      d=x a=2 b=_T_ c=1\n"
       "   1  atangent_A       d=y\n"
       "   2  limit_RR         d=z a=y b=y e=z.p\n"
       "   3  POLY_A2          d=w b=w.p\n"
       "   4  OUT_PRINT        a=print#5 b=1\n"
       "        unit w = w\n"
       "   6  END\n"},
      {"state blocks publish where first read, a limited one clamping there; turns fused",
       "timing 1, 2;\ny = x * 0.5 + v;\nx = inta(v): 1;\nv = lintb(-x): 0, -2, 2;\nd = delay1(y): 0;\n"
       "print(_T_, y, d);\nend;\n",
       "   0  PUB_LIM          d=v a=v.s\n"
       "   1  RR_R_ADD         d=y a=x.s b=0.5 c=v\n"
       "   2  integral_TURN_R  d=x a=x.s b=v\n"
       "   3  RR_MUL           d=_ a=x b=-1\n"
       "   4  lintegralb_ADV_A a=v.s\n"
       "   5  delay1_TURN_R    d=d a=d.s b=y\n"
       "   6  OUT_PRINT        a=print#5 b=2\n"
       "        unit y = y\n"
       "        unit d = d\n"
       "   9  END\n"},
      {"a short-circuit gate's branches, a delay line's ring, max over units, an if",
       "timing 1, 2;\ns = sin(_T_);\ng = and(s, s * 2 - 0.5);\nh = xor(s, g, 0.75): 3;\n"
       "m = max(s, -g, h);\nq = if(s, g, h, m);\nprint(g, h, m, q);\nend;\n",
       "   0  sine_R           d=s a=_T_\n"
       "   1  GB_FALSE_R       d=g a=s b=@5 e=0\n"
       "   2  RR_R_SUB         d=_ a=s b=2 c=0.5\n"
       "   3  GB_FALSE         d=g b=@5 e=0\n"
       "   4  SETK             d=g e=1\n"
       "   5  G_PUB            d=h a=h.s c=1 e=2\n"
       "   6  f_xor_R3         d=h.s+1 a=s b=g c=0.75\n"
       "   7  max_U            d=m b=3\n"
       "        unit s\n"
       "        unit g * -1\n"
       "        unit h\n"
       "  11  IF_LT_R          d=q a=s b=@14 c=g\n"
       "  12  IF_EQ_R          d=q a=s b=@14 c=h\n"
       "  13  MOV              d=q a=m\n"
       "  14  OUT_PRINT        a=print#6 b=4\n"
       "        unit g = g\n"
       "        unit h = h\n"
       "        unit m = m\n"
       "        unit q = q\n"
       "  19  END\n"},
      {"a table first computes its columns where it shows a row; a guard where they are read next, "
       "on the one mark it tests",
       "timing 1, 2;\nprint(_T_, y): 2;\nx = sin(_T_);\ny = 2 * x + v;\nv = inta(y): 1;\nz = x * y;\nprint(z);\nend;\n",
       "   0  OUT_ROW          a=print#1 b=@7\n"
       "   1  OUT_CELL         a=print#1 b=_T_ c=0 e=0\n"
       "   2  sine_R           d=x a=_T_\n"
       "   3  RR_R_ADD         d=y a=2 b=x c=v.s\n"
       "   4  MARK             d=y.m\n"
       "   5  OUT_CELL         a=print#1 b=y c=1 e=0\n"
       "   6  OUT_END          a=print#1\n"
       "   7  GUARD            a=y.m b=@10\n"
       "   8  sine_R           d=x a=_T_\n"
       "   9  RR_R_ADD         d=y a=2 b=x c=v.s\n"
       "  10  integral_TURN_R  d=v a=v.s b=y\n"
       "  11  RR_MUL           d=z a=x b=y\n"
       "  12  OUT_PRINT        a=print#6 b=1\n"
       "        unit z = z\n"
       "  14  END\n"},
      {"an if computes what its skipped inputs reach in their branches, each read later guarded",
       "timing 1, 2;\ni = if(_T_ - 1, a, b, c);\na = sin(_T_);\nb = 2 * a;\nc = cos(_T_);\nd = a + b + c;\n"
       "print(i, d);\nend;\n",
       "   0  RR_SUB           d=t0 a=_T_ b=1\n"
       "   1  sine_R           d=a a=_T_\n"
       "   2  IF_LT            d=i a=t0 b=@9\n"
       "   3  RR_MUL           d=b a=2 b=a\n"
       "   4  MARK             d=b.m\n"
       "   5  IF_EQ_R          d=i a=t0 b=@9 c=b\n"
       "   6  cosine_R         d=c a=_T_\n"
       "   7  MARK             d=c.m\n"
       "   8  MOV              d=i a=c\n"
       "   9  GUARD            a=b.m b=@11\n"
       "  10  RR_MUL           d=b a=2 b=a\n"
       "  11  GUARD            a=c.m b=@13\n"
       "  12  cosine_R         d=c a=_T_\n"
       "  13  RR_ADD           d=_ a=a b=b\n"
       "  14  AR_ADD           d=d a=c\n"
       "  15  OUT_PRINT        a=print#6 b=2\n"
       "        unit i = i\n"
       "        unit d = d\n"
       "  18  END\n"},
      {"a loop only where an if reads its last input: the pending operations, then the stop",
       "timing 1, 2;\nla = if(_T_ - 2, 1, 2, 1 / (_T_ - 3) * 0 + lb);\nlb = 3 - la;\nprint(_T_, la);\nend;\n",
       "   0  RR_SUB           d=t0 a=_T_ b=2\n"
       "   1  IF_LT_R          d=la a=t0 b=@13 c=1\n"
       "   2  IF_EQ_R          d=la a=t0 b=@13 c=2\n"
       "   3  RR_SUB           d=_ a=_T_ b=3\n"
       "   4  RA_DIV           d=_ a=1\n"
       "   5  AR_MUL           d=_ a=0\n"
       "   6  LOOP             a=la\n"
       "   7  MOV              d=lb a=0\n"
       "   8  MARK             d=lb.m\n"
       "   9  RR_SUB           d=_ a=_T_ b=3\n"
       "  10  RA_DIV           d=_ a=1\n"
       "  11  AR_MUL           d=_ a=0\n"
       "  12  AR_ADD           d=la a=lb\n"
       "  13  GUARD            a=lb.m b=@15\n"
       "  14  RR_SUB           d=lb a=3 b=la\n"
       "  15  OUT_PRINT        a=print#3 b=1\n"
       "        unit la = la\n"
       "  17  END\n"},
  };
  // One run for each model, with the switches as run_one_way leaves them, both on. Nothing is
  // compared between ways here.
  for (const auto& c : cases) {
    kelvor_test::model_run r = kelvor_test::run_model(c.model);
    // Holds for the loop case too: its time ends at 2, where _T_ - 2 is zero, so the branch with
    // the LOOP instruction is compiled but not entered.
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    // The whole text is compared, spacing included. A new fused form, a renamed instruction or a
    // different order changes these dumps even when the results stay the same, and they then have
    // to be checked by hand and updated.
    EXPECT_EQ(compiled_step_dump(), c.dump) << c.what;
  }
  // A model the compiled step leaves to the step program has no program to show.
  std::string inputs = "_T_";
  for (int k = 0; k < 64; ++k) inputs += ", _T_ * " + std::to_string(k);
  // Comes after models that did have programs, so a dump left over from the last of them would be
  // noticed.
  kelvor_test::run_model("timing 1, 3;\nm = max(" + inputs + ");\nprint(m);\nend;\n");
  EXPECT_EQ(compiled_step_dump(), "");
  reset_all();
}
