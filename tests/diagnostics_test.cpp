// Diagnostics on small inputs: the messages, the pointer line, the error actions and
// limits, the expectation routines and the skip to the next ';'.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "source_fixture.h"

using namespace kelvor;
using kelvor_test::show;
using kelvor_test::start_reading;
using kelvor_test::stop_reading;

namespace {

/// The action an error routine took: 0 when it returned, else the recovery code.
int action_of(const std::function<void()>& report) {
  try {
    report();
  } catch (const recovery& r) {
    return r.code;
  }
  return 0;
}

}  // namespace

TEST(Diagnostics, NumberedMessagesAndTheirActions) {
  struct {
    int code;
    const char* message;
    int action;   // what ERROR itself does: 0 returns, 1 ends the run
    int counted;  // what remains in err_count
  } cases[] = {
      {1, "Unexpected end of file!\n", 1, 1},
      {2, "Out of free heap space!\n", 1, 1},
      {4, "Terminal unknown error!\n", 1, 1},
      {50, "Bad input!\n", 1, 1},
      {51, "Missing one or more ']'\n", 0, 1},
      {52, "Non-terminal unknown error\n", 0, 1},
      {53, "Identifier too long - extra ignored.\n", 0, 0},
      {54, "String too long - extra ignored.\n", 0, 0},
      {55, "String missing trailing '\"'!\n", 0, 1},
      {56, "Comma expected\n", 0, 1},
      {57, "Colon expected\n", 0, 1},
      {58, "Semicolon expected\n", 0, 1},
      {59, "Unknown input - skipping remainder of line\n", 0, 1},
      {60, "Number expected\n", 0, 1},
      {61, "Equal sign expected\n", 0, 1},
      {62, "Left parenthesis expected\n", 0, 1},
      {63, "Right parenthesis expected\n", 0, 1},
      {64, "Block identifier expected\n", 0, 1},
      {65, "Function name expected\n", 0, 1},
      {66, "Syntax error\n", 0, 1},
      {67, "Identifier expected\n", 0, 1},
      {68, "Non-terminal unknown error\n", 0, 1},
  };
  for (auto& c : cases) {
    start_reading("x\n");
    EXPECT_EQ(action_of([&] { ERROR(c.code); }), c.action) << c.code;
    EXPECT_EQ(err_count, c.counted) << c.code;
    EXPECT_EQ(stop_reading(), std::string("*****  Line 1  --  ERROR: ") + c.message) << c.code;
  }
}

TEST(Diagnostics, PointerOnlyForTheFirstReportOfALineWithEcho) {
  // The arrow stands under the last character consumed: "def"'s 'f', then "xyz"'s 'z'.
  start_reading("abc def\nxyz\n");
  Echo = 1;
  int action = action_of([] {
    get_token();
    get_token();
    ERROR(60);
    ERRMSG("second");
    get_token();
    ERROR(53);
    ERROR(60);
    ERROR(1);
  });
  EXPECT_EQ(action, 1);
  EXPECT_EQ(stop_reading(),
            "*****  _______\u2191\n"
            "*****  Line 1  --  ERROR: Number expected\n"
            "*****  Line 1  --  ERROR: second\n"
            "    2:  xyz\n"
            "*****  ___\u2191\n"
            "*****  Line 2  --  ERROR: Identifier too long - extra ignored.\n"
            "*****  Line 2  --  ERROR: Number expected\n"
            "*****  Line 2  --  ERROR: Unexpected end of file!\n");
  EXPECT_EQ(err_count, 4);
}

TEST(Diagnostics, ErrorActions) {
  start_reading("");
  EXPECT_EQ(action_of([] { err_action(3); }), 0);
  EXPECT_EQ(action_of([] { err_action(2); }), 2);
  EXPECT_EQ(action_of([] { err_action(1); }), 1);
  EXPECT_EQ(action_of([] { err_action(7); }), 1);
  EXPECT_EQ(stop_reading(), "Problem in function 'err_action'\n");
}

TEST(Diagnostics, ErrorLimits) {
  // Through ERROR the 26th error ends the run, after its own message.
  start_reading("");
  for (int k = 1; k <= 25; ++k) ASSERT_EQ(action_of([] { ERROR(66); }), 0) << k;
  console_flush();
  std::string before = kelvor_test::console_text();
  EXPECT_EQ(action_of([] { ERROR(66); }), 1);
  EXPECT_EQ(stop_reading().substr(before.size()),
            "*****  Line 1  --  ERROR: Syntax error\n"
            "*****  Line 1  --  ERROR: Exceeded 25 errors!\n");
  // Through ERRMSG the 25th ends it, with nothing more.
  start_reading("");
  for (int k = 1; k <= 24; ++k) ASSERT_EQ(action_of([] { ERRMSG("m"); }), 0) << k;
  console_flush();
  before = kelvor_test::console_text();
  EXPECT_EQ(action_of([] { ERRMSG("m"); }), 1);
  EXPECT_EQ(stop_reading().substr(before.size()), "*****  Line 1  --  ERROR: m\n");
  // Warnings never reach the limit.
  start_reading("");
  for (int k = 1; k <= 40; ++k) ASSERT_EQ(action_of([] { ERROR(53); }), 0) << k;
  EXPECT_EQ(err_count, 0);
  stop_reading();
}

TEST(Diagnostics, PunctuationRoutinesTakeTheCurrentOrTheNextToken) {
  struct {
    int (*routine)(int);
    const char* ch;
    const char* message;
  } cases[] = {
      {expect_comma, ",", "Comma expected\n"},         {expect_colon, ":", "Colon expected\n"},
      {expect_semi, ";", "Semicolon expected\n"},       {expect_equal, "=", "Equal sign expected\n"},
      {expect_lparen, "(", "Left parenthesis expected\n"},
      {expect_rparen, ")", "Right parenthesis expected\n"},
  };
  for (auto& c : cases) {
    std::string ch = c.ch;
    // Already current: nothing is read.
    start_reading(ch + " a");
    get_token();
    EXPECT_EQ(c.routine(3), 1) << ch;
    get_token();
    EXPECT_EQ(show(t), "id:a") << ch;
    // The next token: exactly one is read.
    start_reading("a " + ch + " b");
    get_token();
    EXPECT_EQ(c.routine(3), 1) << ch;
    get_token();
    EXPECT_EQ(show(t), "id:b") << ch;
    EXPECT_EQ(stop_reading(), "") << ch;
    // Neither: reported; with action 3 the unexpected token stays current.
    start_reading("a b " + ch);
    get_token();
    EXPECT_EQ(c.routine(3), 0) << ch;
    EXPECT_EQ(show(t), "id:b") << ch;
    EXPECT_EQ(err_count, 1);
    EXPECT_EQ(stop_reading(), std::string("*****  Line 1  --  ERROR: ") + c.message) << ch;
    // With action 2 the statement is abandoned.
    start_reading("a b " + ch);
    get_token();
    EXPECT_EQ(action_of([&] { c.routine(2); }), 2) << ch;
    stop_reading();
  }
}

TEST(Diagnostics, KindRoutinesAlwaysReadANewToken) {
  struct {
    void (*routine)(int);
    const char* good;
    const char* message;
  } cases[] = {
      {expect_number, "7", "Number expected\n"},
      {expect_id, "b", "Identifier expected\n"},
      {expect_func, "sin", "Function name expected\n"},
  };
  for (auto& c : cases) {
    std::string good = c.good;
    start_reading(good + " " + good + " ;");
    get_token();  // the right kind already current is not taken
    c.routine(3);
    EXPECT_EQ(err_count, 0) << good;
    get_token();
    EXPECT_EQ(show(t), "punct:;") << good;
    start_reading("( ;");
    EXPECT_EQ(action_of([&] { c.routine(3); }), 0) << good;
    EXPECT_EQ(show(t), "punct:(") << good;
    EXPECT_EQ(action_of([&] { c.routine(2); }), 2) << good;
    EXPECT_EQ(stop_reading(), std::string("*****  Line 1  --  ERROR: ") + c.message +
                                  "*****  Line 1  --  ERROR: " + c.message)
        << good;
  }
  // A negative number is an operator and a number: refused.
  start_reading("-5");
  EXPECT_EQ(action_of([] { expect_number(2); }), 2);
  EXPECT_EQ(show(t), "op:-");
  stop_reading();
}

TEST(Diagnostics, SkipToSemicolon) {
  start_reading("a b ( 3 ; c");
  get_token();
  skip_to_semi();
  EXPECT_EQ(show(t), "punct:;");
  skip_to_semi();  // already there: nothing is read
  get_token();
  EXPECT_EQ(show(t), "id:c");
  skip_to_semi();  // no ';' before the end of the file: stops there, silently
  EXPECT_EQ(nextchar, EOF_MARK);
  EXPECT_EQ(stop_reading(), "");
}
