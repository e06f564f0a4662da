// The compiler in-process: packed expressions, hash slots and block numbers, and what
// block definitions and output statements leave in the block table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "model/model.h"
#include "model_fixture.h"

using kelvor::input_list;
using kelvor::slist;
using kelvor_test::block_named;
using kelvor_test::run_model;

namespace {

// Reads a model that has no `end`: nothing is simulated, the tables stay as compiled.
// Returns the console output; `errors` gets the number of error lines, the one for the
// missing `end` not counted (undefined names are listed, not error lines).
std::string compile(const std::string& text, int* errors = nullptr) {
  // No line break after the last statement, so the missing `end` is the only error
  // the reading adds.
  std::string body = text;
  while (!body.empty() && body.back() == '\n') body.pop_back();
  auto r = run_model(body);
  // Counting starts at -1 because the absent `end` always adds one error line of its own. A text
  // that otherwise compiles cleanly therefore yields 0, and one real error yields 1.
  if (errors) {
    *errors = -1;
    // Stepping p by one after each hit keeps find from returning the same match again. Counting
    // the full "  --  ERROR: " marker leaves out the "ERROR! Undefined identifier(s)" listing,
    // which is spelled differently.
    for (std::size_t p = 0; (p = r.out.find("  --  ERROR: ", p)) != std::string::npos; ++p) ++*errors;
  }
  return r.out;
}

// Default stream formatting drops trailing zeros, so 5.0 reads "5". It also keeps six significant
// digits, which is enough for the small constants used in these tests.
std::string number_text(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// The packed inputs of block b, one word per element: operands with a leading '-' for
// sign -1, operator characters, and a ',' after an element that ends an expression when
// another expression of the block follows.
std::string packed(int b) {
  // A negative start index means the block has no inputs, as after `print();`, whose pointer stays
  // -1.
  int k = slist[b].input_list_ptr;
  if (k < 0) return "(none)";
  std::string s;
  for (;; ++k) {
    // i_list_ptr is the index of the last element in use, not a count. A run without its closing
    // mark is reported in the returned text instead of being followed into unused elements.
    if (k > kelvor::i_list_ptr) return s + " (runs past the last element)";
    const kelvor::exp_elmt& e = input_list[k];
    if (!s.empty()) s += ' ';
    if (e.op_flag == -1) {
      s += e.val.op;
    } else {
      // The sign belongs to operands alone: `-a` is one element with sign -1, while a negated
      // parenthesis is a separate '~' operator. Any sign other than 1 or -1 shows up as "(sign?)"
      // and makes the comparison fail.
      if (e.sign == -1) s += '-';
      else if (e.sign != 1) s += "(sign?)";
      s += e.op_flag == 0 ? std::string(slist[e.val.blk].id) : number_text(e.val.num);
    }
    // end_flag is -1 on the last element of the block, 1 on the last element of an expression that
    // has a successor, and 0 elsewhere.
    if (e.end_flag == -1) return s;
    if (e.end_flag == 1) s += " ,";
  }
}

int input_count(int b) {
  int k = slist[b].input_list_ptr;
  if (k < 0) return 0;
  int n = 1;
  for (; input_list[k].end_flag != -1; ++k) n += input_list[k].end_flag == 1;
  return n;
}

// The function codes by their names in function_table.h.
#define KELVOR_CODE_NAME(code, ...) #code,
const char* const code_names[] = {KELVOR_FUNCTIONS(KELVOR_CODE_NAME)};
#undef KELVOR_CODE_NAME
static_assert(std::size(code_names) == kelvor::FUNC_COUNT);

// The codes of the function table that no row of `cases` names by its `fnum`, output
// statements left out unless `outputs` says: a row added to the table fails the test
// until a case is written for it.
template <class Case, std::size_t N>
std::string codes_without_a_case(const Case (&cases)[N], bool outputs) {
  std::string missing;
  for (int code = 0; code < kelvor::FUNC_COUNT; ++code) {
    if (!outputs && kelvor::is_output(code)) continue;
    bool named =
        std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return c.fnum == code; });
    if (!named) missing += std::string(missing.empty() ? "" : " ") + code_names[code];
  }
  return missing;
}

// Builds a sum of n operands, which packs into n operands and n - 1 plus signs, so 2n - 1
// elements. operands(3, "(a)") is "(a)+a+a"; the parentheses change the node count but not the
// element count.
std::string operands(int n, const char* first = "a") {
  std::string s = first;
  for (int k = 1; k < n; ++k) s += "+a";
  return s;
}

}  // namespace

// The cases pin an unusual grouping: '/' binds tighter than '*', which binds tighter than '%', so
// `a * b / c` means a * (b / c). '^' groups from the left, making `2 ^ 3 ^ 2` equal (2 ^ 3) ^ 2 =
// 64. A minus sign is applied before the power, so `-a ^ 2` is (-a) ^ 2, and two signs in a row
// cancel.
TEST(Packing, OperatorsBindAndGroupTheProgramsWay) {
  struct { const char* expr; const char* postfix; } cases[] = {
      {"a - b - c", "a b - c -"},
      {"2 ^ 3 ^ 2", "2 3 ^ 2 ^"},
      {"-a ^ 2", "-a 2 ^"},
      {"a * b / c", "a b c / *"},
      {"a / b * c", "a b / c *"},
      {"a % b * c", "a b c * %"},
      {"a * b | c", "a b * c |"},
      {"a + b % c", "a b c % +"},
      {"a | b / c", "a b c / |"},
      {"a % b | c", "a b % c |"},
      {"(a + b) * c", "a b + c *"},
      {"-(a + b)", "a b + ~"},
      {"-(-(a))", "a ~ ~"},
      {"a ^ -b", "a -b ^"},
      {"a - -b", "a -b -"},
      {"- - a", "a"},
      {"-5", "-5"},
      {"a", "a"},
      {"-a", "-a"},
      {"(a b)", "a"},
      {"-x ^ 2 % 3 + -(y)", "-x 2 ^ 3 % y ~ +"},
      {"a - b * c / -(d + 1) ^ 2", "a b c d 1 + ~ 2 ^ / * -"},
  };
  for (auto c : cases) {
    // The target name e is met before any operand and so takes block 1, which is why the packed
    // text is read from there. This relies on each compile starting with fresh tables.
    compile(std::string("e = ") + c.expr + ";");
    EXPECT_EQ(packed(1), c.postfix) << c.expr;
  }
}

// Traces one expression through the whole layout. The innermost group comes out first as d 1 + ~,
// then 2 ^ raises the negated sum, and c, b and a wait on the left until /, * and - close them in
// that order.
TEST(Packing, WorkedExampleElementByElement) {
  compile("x = a - b * c / -(d + 1) ^ 2;");
  EXPECT_EQ(block_named("x"), 1);
  EXPECT_EQ(block_named("a"), 2);
  EXPECT_EQ(block_named("b"), 3);
  EXPECT_EQ(block_named("c"), 4);
  EXPECT_EQ(block_named("d"), 5);
  EXPECT_EQ(slist[1].input_list_ptr, 0);
  EXPECT_EQ(kelvor::i_list_ptr, 11);
  // Six operands and six operators make twelve elements, and the root is the thirteenth node. The
  // root has no element of its own, hence the last index of 11 above.
  EXPECT_EQ(kelvor::topfree, 13);  // nodes used by the tree
  // Columns that do not apply to a row hold 0 as filler. The loop compares just the member of val
  // that op_flag selects, and skips the sign for operators.
  struct { int op_flag; int blk; double num; char op; int sign; } want[] = {
      {0, 2, 0, 0, 1},    {0, 3, 0, 0, 1},    {0, 4, 0, 0, 1},    {0, 5, 0, 0, 1},
      {1, 0, 1.0, 0, 1},  {-1, 0, 0, '+', 0}, {-1, 0, 0, '~', 0}, {1, 0, 2.0, 0, 1},
      {-1, 0, 0, '^', 0}, {-1, 0, 0, '/', 0}, {-1, 0, 0, '*', 0}, {-1, 0, 0, '-', 0},
  };
  for (int k = 0; k < 12; ++k) {
    const kelvor::exp_elmt& e = input_list[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(e.op_flag, want[k].op_flag);
    EXPECT_EQ(e.end_flag, k == 11 ? -1 : 0);
    if (want[k].op_flag == 0) { EXPECT_EQ(e.val.blk, want[k].blk); }
    if (want[k].op_flag == 1) { EXPECT_EQ(e.val.num, want[k].num); }
    if (want[k].op_flag == -1) { EXPECT_EQ(e.val.op, want[k].op); }
    if (want[k].op_flag != -1) { EXPECT_EQ(e.sign, want[k].sign); }
  }
}

TEST(Packing, ListsMarkEveryExpressionEnd) {
  compile("y = max(a + b, c);\nprint(x, -y, --z);");
  // y, a, b and c take blocks 1 to 4, so print gets 5. The comma inside max and those inside print
  // both become an end_flag of 1 on the element before them.
  EXPECT_EQ(packed(1), "a b + , c");
  EXPECT_EQ(packed(5), "x , -y , z");  // the print block comes after a, b and c
  EXPECT_EQ(slist[5].fnum, kelvor::print);
  // Output blocks carry an empty name, so the tests reach them by number instead of through
  // block_named.
  EXPECT_EQ(slist[5].id[0], '\0');
}

// The limit is 100 nodes. Fifty operands need 50 + 49 + 1 = 100 and fit, and fifty-one need 102.
// With one pair of parentheses, 49 operands need 99 and fit, while 50 need 101 and are refused.
TEST(Packing, TheHundredAndFirstNodeIsTooComplex) {
  // n operands take 2n nodes with the root; each pair of parentheses one more.
  struct { std::string expr; bool fits; } cases[] = {
      {operands(50), true},
      {operands(51), false},
      {operands(49, "(a)"), true},
      {operands(50, "(a)"), false},
  };
  for (const auto& c : cases) {
    int errors = 0;
    // The first statement gives y a known input at element 0, so a refused second definition can
    // be seen to leave it alone. The third then shows where the next run starts.
    std::string out = compile("y = 5;\ny = " + c.expr + ";\na = 1;", &errors);
    bool refused = out.find("*****  Line 2  --  ERROR: Expression too complex!\n\n") != std::string::npos;
    EXPECT_EQ(refused, !c.fits) << c.expr;
    EXPECT_EQ(errors, c.fits ? 0 : 1) << c.expr;
    // A refused expression appends nothing and leaves the block's inputs as they were.
    if (!c.fits) {
      EXPECT_EQ(packed(1), "5");
      // Block 2 is a. Its run starting at element 1, directly after the 5, proves that the refused
      // expression left no elements behind.
      EXPECT_EQ(slist[2].input_list_ptr, 1);
    }
  }
}

// Exercises both sides of the pool's boundary: 54 x 99 + 45 = 5391 = 9 x 599, so the exact fill
// must succeed and a single further element must stop the program.
TEST(Packing, TheLastElementOfThePoolIsWrittenAndTheNextIsFatal) {
  // 9 x 599 elements: 54 expressions of 99 elements and one of 45 fill the pool exactly.
  std::string text;
  for (int k = 1; k <= 54; ++k) {
    text += 'e';
    text += std::to_string(k);
    text += " = " + operands(50) + ";\n";
  }
  // 23 operands give 23 + 22 = 45 elements, exactly what the 54 long expressions leave free.
  text += "f = " + operands(23) + ";\n";
  auto full = run_model(text + "end;\n");
  // The last valid index is 5390. It is checked before the second run_model call because that call
  // compiles into the same global tables.
  EXPECT_EQ(kelvor::i_list_ptr, 9 * 599 - 1);
  EXPECT_EQ(full.out.find("limit exceeded"), std::string::npos);
  // g follows the 54 numbered definitions and f, so the error must name the 56th line. Its single
  // constant needs one element more than the pool has.
  auto over = run_model(text + "g = 1;\nend;\n");
  EXPECT_NE(over.out.find("*****  Line 56  --  ERROR: Expression element limit exceeded!\n\n"
                          "Press any key . . .\n"),
            std::string::npos);
  EXPECT_EQ(over.status, 1);
}

TEST(IdentifierTable, FirstSlotsOfTheHash) {
  EXPECT_EQ(kelvor::first_slot("abc", 599), 413);
  EXPECT_EQ(kelvor::first_slot("x", 599), 121);
  compile("abc = 1;\nx = 2;");
  // A hash slot holds the block number, not the name; both names here sit in the very slot that
  // first_slot computes.
  EXPECT_EQ(kelvor::hashmap[413], 1);
  EXPECT_EQ(kelvor::hashmap[121], 2);
}

// The order of definitions matters. eA finds 121 taken and moves to 122. pS finds 598 taken and
// wraps to 1, not 0. gO, whose own first slot is 1, is then pushed on to 2.
TEST(IdentifierTable, CollidingNamesProbeOnAndWrapToSlotOne) {
  // "x" and "eA" both start at slot 121; "gN" and "pS" at slot 598, "gO" at slot 1.
  compile("x = 1;\neA = 2;\ngN = 3;\npS = 4;\ngO = 5;\neA = x + pS + gO + gN;");
  EXPECT_EQ(kelvor::hashmap[121], 1);
  EXPECT_EQ(kelvor::hashmap[122], 2);
  EXPECT_EQ(kelvor::hashmap[598], 3);
  EXPECT_EQ(kelvor::hashmap[1], 4);
  EXPECT_EQ(kelvor::hashmap[2], 5);
  EXPECT_EQ(kelvor::blk_num, 5);
  // Redefining eA with all the other names looks each one up along its probe path. Had a lookup
  // stopped early, a new block would have appeared and blk_num would exceed 5.
  EXPECT_EQ(packed(2), "x pS + gO + gN +");
  // The second element is pS, whose entry lies past the wrap, so finding block 4 shows that
  // lookups wrap the same way as insertions.
  EXPECT_EQ(input_list[slist[2].input_list_ptr + 1].val.blk, 4);
}

TEST(IdentifierTable, TimeBlockIsZeroAndNamesKeepTheirCase) {
  compile("y = _T_ + _t_ + Y + y;");
  EXPECT_EQ(input_list[0].val.blk, 0);
  EXPECT_EQ(block_named("_t_"), 2);
  EXPECT_EQ(block_named("Y"), 3);
  // The sum packs as _T_ _t_ + Y + y +, so element 5 is the lower-case y, the block being defined.
  // Case keeps it apart from Y, which is block 3.
  EXPECT_EQ(input_list[5].val.blk, 1);
  EXPECT_EQ(kelvor::blk_num, 3);
}

TEST(IdentifierTable, ANameGetsItsBlockTheMomentItIsMet) {
  // The statement is abandoned after b, yet b keeps its number and is reported.
  std::string out = compile("y = b + );\nz = 1;");
  EXPECT_EQ(block_named("b"), 2);
  EXPECT_EQ(block_named("z"), 3);
  EXPECT_NE(out.find("ERROR! Undefined identifier(s):\n     b\n"), std::string::npos) << out;
}

// An output statement takes its number before its arguments are read, so print is 1 and a is 2.
// Names merely used have fnum -1. f is first met inside write as block 9, and its later definition
// fills that block rather than taking a new number.
TEST(IdentifierTable, NumbersFollowFirstAppearanceWithOutputBlocksBetween) {
  compile("print(a, b);\nc = a + d;\nplot(e, c);\nwrite(f) : \"o.dat\";\nf = c;");
  struct { int blk; const char* id; int fnum; } want[] = {
      {1, "", kelvor::print}, {2, "a", -1}, {3, "b", -1}, {4, "c", kelvor::expr},
      {5, "d", -1}, {6, "", kelvor::plot}, {7, "e", -1}, {8, "", kelvor::write},
      {9, "f", kelvor::expr},
  };
  for (auto w : want) {
    EXPECT_STREQ(slist[w.blk].id, w.id) << w.blk;
    EXPECT_EQ(slist[w.blk].fnum, w.fnum) << w.blk;
  }
  EXPECT_EQ(kelvor::blk_num, 9);
}

// Numbers 1 to 598 are for user and output blocks, with 0 kept for time. Once 598 is handed out,
// the next lookup ends the run even for a name that already exists, because the limit is tested
// before a match can help.
TEST(IdentifierTable, TheLastBlockIsHandedOutThenEveryLookupIsFatal) {
  auto names = [](int n) {
    std::string s = "timing 1, 0;\n";
    for (int k = 1; k <= n; ++k) {
      s += 'n';
      s += std::to_string(k);
      s += " = 1;\n";
    }
    return s;
  };
  struct { int defined; const char* last; bool fatal; } cases[] = {
      {597, "x = 1;", false},      // the 598th user block
      {597, "print();", false},    // an output block is the 598th
      {598, "n1 = 2;", true},      // a known name
      {598, "_T_ = 1;", true},     // even the time block
      {597, "print(n1);", true},   // the print block took the last number
  };
  for (auto c : cases) {
    auto r = run_model(names(c.defined) + c.last + "\nend;\n");
    // The timing statement occupies the first line and the n definitions follow it, so the
    // statement under test stands on line n + 2.
    std::string line = std::to_string(c.defined + 2);
    bool fatal = r.out.find("*****  Line " + line +
                            "  --  ERROR: Identifier limit exceeded!\n\nPress any key . . .\n") !=
                 std::string::npos;
    EXPECT_EQ(fatal, c.fatal) << c.last << "\n" << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    EXPECT_EQ(r.status, c.fatal ? 1 : 0) << c.last;
    if (!c.fatal) { EXPECT_EQ(kelvor::blk_num, 598) << c.last; }
  }
}

TEST(Statements, FunctionFormsSetCodeHistoryAndInputs) {
  using namespace kelvor;
  struct { const char* stmt; int fnum; int history; int inputs; } cases[] = {
      {"y = inta(x) : 1;", integral, 1, 1},         {"y = sin(x);", sine, 0, 1},
      {"y = cos(x);", cosine, 0, 1},              {"y = tan(x);", tangent, 0, 1},
      {"y = poly(x) : 1, 2;", polynomial, 0, 1},      {"y = max(x, x + 1, 2);", max, 0, 3},
      {"y = min(x);", min, 0, 1},              {"y = if(x, 1, 2, 3);", ifeq, 0, 4},
      {"y = log(x, 10);", logarithm, 0, 2},         {"y = deriv(x);", derivative, 1, 1},
      {"y = delay1(x) : 1;", delay1, 1, 1},      {"y = atan(x);", atangent, 0, 1},
      {"y = limit(x) : -1, 1;", limit, 0, 1},   {"y = linta(x) : 0, -1, 1;", lintegral, 1, 1},
      {"y = intb(x);", integralb, 1, 1},            {"y = lintb(x);", lintegralb, 1, 1},
      {"y = and(x, 1);", f_and, 0, 2},          {"y = or(x, 1, 0) : 2;", f_or, 1, 3},
      {"y = not(x) : 1;", f_not, 1, 1},         {"y = nand(x, 1);", f_nand, 0, 2},
      {"y = nor(x, 1);", f_nor, 0, 2},          {"y = xor(x, 1);", f_xor, 0, 2},
      {"y = xnor(x, 1);", f_xnor, 0, 2},         {"y = random(x);", kelvor::random, 0, 1},
      {"y = x;", expr, 0, 1},                  {"y = 5;", expr, 0, 1},
  };
  EXPECT_EQ(codes_without_a_case(cases, false), "");
  for (auto c : cases) {
    int errors = -1;
    std::string out = compile(std::string("x = 1;\n") + c.stmt, &errors);
    EXPECT_EQ(errors, 0) << c.stmt << "\n" << out;
    int y = block_named("y");
    ASSERT_EQ(y, 2) << c.stmt;
    EXPECT_EQ(slist[y].fnum, c.fnum) << c.stmt;
    EXPECT_EQ(slist[y].is_history, static_cast<unsigned>(c.history)) << c.stmt;
    EXPECT_EQ(input_count(y), c.inputs) << c.stmt;
  }
}

TEST(Statements, EachFormReadsWhatFollowsItsInputsItsOwnWay) {
  using namespace kelvor;
  // A stray name after the inputs shows who reads on: the form's own ';' check, its
  // parameter list, or the statement loop, which takes it for a new definition.
  const char* own_semicolon = "Semicolon expected\n";
  const char* parameters = "Colon or semicolon expected!\n";
  const char* statement_loop = "Equal sign expected\n";
  struct { int fnum; const char* stmt; const char* message; } cases[] = {
      {sine, "y = sin(x) z;", own_semicolon},          {cosine, "y = cos(x) z;", own_semicolon},
      {tangent, "y = tan(x) z;", own_semicolon},       {atangent, "y = atan(x) z;", own_semicolon},
      {kelvor::random, "y = random(x) z;", own_semicolon},
      {max, "y = max(x, 1) z;", own_semicolon},        {min, "y = min(x, 1) z;", own_semicolon},
      {expr, "y = x z;", own_semicolon},
      {integral, "y = inta(x) z;", parameters},        {polynomial, "y = poly(x) z;", parameters},
      {derivative, "y = deriv(x) z;", parameters},     {delay1, "y = delay1(x) z;", parameters},
      {limit, "y = limit(x) z;", parameters},          {lintegral, "y = linta(x) z;", parameters},
      {integralb, "y = intb(x) z;", parameters},       {lintegralb, "y = lintb(x) z;", parameters},
      {f_and, "y = and(x, 1) z;", parameters},         {f_or, "y = or(x, 1) z;", parameters},
      {f_not, "y = not(x) z;", parameters},            {f_nand, "y = nand(x, 1) z;", parameters},
      {f_nor, "y = nor(x, 1) z;", parameters},         {f_xor, "y = xor(x, 1) z;", parameters},
      {f_xnor, "y = xnor(x, 1) z;", parameters},
      {print, "print(x) z;", parameters},              {plot, "plot(x, x) z;", parameters},
      {kelvor::write, "write(x) : \"a.dat\" z;", parameters},
      {ifeq, "y = if(x, 1, 2, 3) z;", statement_loop}, {logarithm, "y = log(x, 2) z;", statement_loop},
  };
  EXPECT_EQ(codes_without_a_case(cases, true), "");
  for (auto c : cases) {
    std::string out = compile(std::string("x = 1;\n") + c.stmt + "\nx = 2;");
    EXPECT_NE(out.find(std::string("*****  Line 2  --  ERROR: ") + c.message), std::string::npos)
        << c.stmt << "\n" << out;
    EXPECT_EQ(slist[2].fnum, c.fnum) << c.stmt;  // the block after x: y or the output's
  }
}

// Shows how far each form gets before it fails. The function code is stored before the parenthesis
// is checked, and inta already has its history mark at that point. A gate earns the mark later, so
// `and(x, x) : 10`, refused for its delay, keeps 0 although its two inputs are stored.
TEST(Statements, AFailedStatementKeepsWhatWasSetBeforeTheError) {
  using namespace kelvor;
  struct { const char* stmt; const char* message; int fnum; int history; int inputs; } cases[] = {
      {"y = inta x;", "Left parenthesis expected\n", integral, 1, -1},
      {"y = delay1(x;", "Right parenthesis expected\n", delay1, 1, 1},
      {"y = and(x);", "This function requires at least 2 inputs!\n\n", f_and, 0, 1},
      {"y = and(x, x) : 10;", "Delay must be 9 steps or less!\n\n", f_and, 0, 2},
      {"y = print(x);", "Syntax error\n", print, 0, -1},
      {"y = +x;", "Function or expression expected!\n\n", -1, 0, -1},
      {"y = if(x, 1, 2);", "This function requires exactly 4 inputs!\n\n", ifeq, 0, 3},
      {"y = log(x);", "This function requires exactly 2 inputs!\n\n", logarithm, 0, 1},
      {"y = sin(x) z;", "Semicolon expected\n", sine, 0, 1},
      {"y = x z;", "Semicolon expected\n", expr, 0, 1},
      // A missing ')' of a sub-expression is assumed; the list goes on.
      {"y = max((x, 1);", "Right parenthesis expected\n", max, 0, 1},
      // log leaves the ';' to the statement loop, so a parameter list is not its own.
      {"y = log(x, 2) : 1;", "Syntax error\n", logarithm, 0, 2},
  };
  for (auto c : cases) {
    std::string out = compile(std::string("x = 1;\n") + c.stmt);
    EXPECT_NE(out.find(std::string("*****  Line 2  --  ERROR: ") + c.message), std::string::npos)
        << c.stmt << "\n" << out;
    int y = block_named("y");
    ASSERT_EQ(y, 2) << c.stmt;
    EXPECT_EQ(slist[y].fnum, c.fnum) << c.stmt;
    EXPECT_EQ(slist[y].is_history, static_cast<unsigned>(c.history)) << c.stmt;
    // -1: the block never got inputs of its own.
    if (c.inputs >= 0) { EXPECT_EQ(input_count(y), c.inputs) << c.stmt; }
  }
}

// A parameter list overwrites just the positions it names: inta replaces the first two of poly's
// three nines and the third remains. Gates drop both sign and fraction, turning -2.5 into 2. Since
// 9.9 is accepted as 9, rounding comes before the limit of 9 steps, and -0.5 becomes 0 and earns
// no history mark.
TEST(Statements, ParametersArePositionalAndGatesRoundThem) {
  struct { const char* stmts; std::vector<double> params; int history; } cases[] = {
      {"y = poly(x) : 9, 9, 9;\ny = inta(x) : -1, 2.5;", {-1, 2.5, 9}, 1},
      {"y = inta(x) : 1, --2, ---3;", {1, 2, -3}, 1},
      {"y = poly(x) : 1,2,3,4,5,6,7,8,9,10;", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
      {"y = and(x, x) : 1.7;", {1}, 1},
      {"y = and(x, x) : -0.5;", {0}, 0},
      {"y = not(x) : 9.9, -2.5;", {9, 2}, 1},
      // The rounding takes in what earlier definitions left in the block.
      {"y = poly(x) : 0, -3.7, 2.2;\ny = xor(x, x);", {0, 3, 2}, 0},
  };
  for (const auto& c : cases) {
    int errors = -1;
    compile(std::string("x = 1;\n") + c.stmts, &errors);
    EXPECT_EQ(errors, 0) << c.stmts;
    const kelvor::block& y = slist[2];
    for (int k = 0; k < 10; ++k) {
      // All ten slots are compared; those beyond the expected list must be 0, so a value written
      // to a wrong position is caught too.
      double want = k < static_cast<int>(c.params.size()) ? c.params[static_cast<std::size_t>(k)] : 0.0;
      EXPECT_EQ(y.params[k], want) << c.stmts << " params[" << k << "]";
    }
    EXPECT_EQ(y.is_history, static_cast<unsigned>(c.history)) << c.stmts;
  }
}

TEST(Statements, RedefinitionKeepsTheHistoryMarkAndAppendsANewRun) {
  compile("x = 1;\ny = inta(x) : 1;\ny = 3;");
  const kelvor::block& y = slist[2];
  EXPECT_EQ(y.fnum, kelvor::expr);
  EXPECT_EQ(y.is_history, 1u);
  EXPECT_EQ(y.params[0], 1.0);
  EXPECT_EQ(packed(2), "3");
  // x's constant is element 0 and the integrator's input is element 1, so the new run begins at 2.
  // Redefinition moves the pointer and leaves the older elements in place.
  EXPECT_EQ(y.input_list_ptr, 2);  // the integrator's run stays in the pool
  EXPECT_EQ(kelvor::blk_num, 2);
}

TEST(Statements, TheTimeBlockCanBeDefined) {
  compile("_T_ = poly(x) : 1, 2;");
  EXPECT_EQ(slist[0].fnum, kelvor::polynomial);
  EXPECT_EQ(kelvor::time_step(), 1.0);
  EXPECT_EQ(kelvor::end_time(), 2.0);
  EXPECT_EQ(packed(0), "x");
  EXPECT_EQ(kelvor::blk_num, 1);
}

TEST(OutputStatements, PrintAndPlotBlocks) {
  int errors = -1;
  // An empty print is accepted and leaves its pointer at -1. In the second statement the value
  // after the colon goes to params[0], without setting a history mark as a gate's delay would.
  compile("print();\nprint(x, -y, --z) : 5;", &errors);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(slist[1].fnum, kelvor::print);
  EXPECT_EQ(slist[1].input_list_ptr, -1);
  EXPECT_EQ(packed(2), "x , -y , z");
  EXPECT_EQ(slist[2].params[0], 5.0);
  EXPECT_EQ(slist[2].is_history, 0u);
  EXPECT_EQ(kelvor::plot_state, 0);

  std::string out = compile("plot(x);", &errors);
  EXPECT_EQ(errors, 1);
  EXPECT_NE(out.find("ERROR: This function requires at least 2 inputs!\n\n"), std::string::npos);
  // The refusal for too few inputs comes after the function code and plot_state are set, so both
  // remain even though the statement is in error.
  EXPECT_EQ(slist[1].fnum, kelvor::plot);
  EXPECT_EQ(kelvor::plot_state, 1);
}

// Eight write statements fill the file table and the ninth is refused without using up a block or
// an index. The eighth also lists ten parameters, to show what happens to the last of them.
TEST(OutputStatements, WriteStatementsTakeFileIndicesInOrder) {
  std::string text;
  for (int k = 0; k < 7; ++k) text += "write(x) : \"f" + std::to_string(k) + ".dat\";\n";
  text += "write(x) : \"f7.dat\" : 1, 2, 3, 4, 5, 6, 7, 8, 9, 10;\n";
  text += "write(x) : \"f8.dat\";\nx = 1;";
  int errors = -1;
  std::string out = compile(text, &errors);
  EXPECT_EQ(errors, 1);
  EXPECT_NE(out.find("*****  Line 9  --  ERROR: Too many \"write\" statements!\n\n"), std::string::npos);
  EXPECT_EQ(kelvor::file_num, 8);
  EXPECT_EQ(kelvor::blk_num, 9);  // eight write blocks and x; the ninth took none
  for (int k = 0; k < 8; ++k) {
    // The first write is block 1 and its argument x takes block 2, so each later write lands at k
    // + 2: f1 at block 3 and f7 at block 9.
    int b = k == 0 ? 1 : k + 2;
    EXPECT_EQ(slist[b].fnum, kelvor::write) << k;
    // params[9] holds the file index, which replaces a tenth listed parameter: the eighth
    // statement lists 10 there but ends up with 7, while its ninth value is kept.
    EXPECT_EQ(slist[b].params[9], k) << k;
    // Appended, not "f" + std::string: there GCC 12 warns of an overlap that cannot be.
    std::string want = "f";
    want += std::to_string(k) + ".dat";
    EXPECT_EQ(std::string(kelvor::fileid.fnames[k]), want);
  }
  EXPECT_EQ(slist[9].params[8], 9.0);
}

// A file name is claimed when its statement completes, not when it is read. The first statement
// fails at `+1`, so the second may still take "a.dat"; the third is then refused.
TEST(OutputStatements, ASecondWriterOfAFileIsRefused) {
  int errors = -1;
  std::string out = compile(
      "write(x) : \"a.dat\" : +1;\n"   // abandoned: the name is not taken
      "write(x) : \"a.dat\";\n"
      "write(y) : \"a.dat\" : 2;\n"
      "write(y) : \"b.dat\";",
      &errors);
  EXPECT_EQ(errors, 2);
  EXPECT_NE(out.find("*****  Line 3  --  ERROR: File \"a.dat\" is already written by another "
                     "\"write\" statement!\n\n"),
            std::string::npos)
      << out;
  // The refused statements use up no index, so "b.dat" directly follows "a.dat" at index 1.
  EXPECT_EQ(kelvor::file_num, 2);
  EXPECT_STREQ(kelvor::fileid.fnames[0], "a.dat");
  EXPECT_STREQ(kelvor::fileid.fnames[1], "b.dat");
}
