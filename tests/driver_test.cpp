// The driver run in-process: the example of a table; the sizing and the limits of the tables.
#include <gtest/gtest.h>

#include <climits>

#include "model/model.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "model_fixture.h"
#include "source_fixture.h"

using kelvor_test::run_model;

TEST(Driver, PrintsTheTableOfASmallModel) {
  auto r = run_model("timing 0.5, 1;\ny = 2 * _T_;\nprint(_T_, y);\nend;\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" 1.000000000E+00    2.000000000E+00   \n"), std::string::npos) << r.out;
}

TEST(ModelTables, SizingFollowsTheFreeMemory) {
  struct { long free_bytes; long blocks; } cases[] = {
      {5000 + 190 * 6, 6}, {5000 + 190 * 6 - 1, 5}, {5000 + 190 * 5, 5}, {LONG_MAX, 599}};
  for (auto c : cases) EXPECT_EQ(kelvor::max_blocks_for(c.free_bytes), c.blocks) << c.free_bytes;
}

TEST(ModelTables, FullTablesEndTheRun) {
  // 598 user blocks fit; the name that would be the 599th ends the run.
  std::string model;
  for (int k = 1; k <= 598; ++k) model.append("b").append(std::to_string(k)).append(" = 1;\n");
  auto r = run_model(model + "c = 1;\nend;\n");
  EXPECT_EQ(r.status, 1);
  const std::string blocks_full =
      "*****  Line 599  --  ERROR: Identifier limit exceeded!\n\nPress any key . . .\n";
  ASSERT_GE(r.out.size(), blocks_full.size());
  EXPECT_EQ(r.out.substr(r.out.size() - blocks_full.size()), blocks_full);

  // 9 x 599 elements fit: 54 sums of 50 terms (99 elements each) and one of 23 terms
  // (45) fill the pool to its last element; one more element ends the run. A block
  // defined again keeps its old elements in the pool.
  std::string sum50 = "x", sum23 = "x";
  for (int k = 1; k < 50; ++k) sum50 += "+x";
  for (int k = 1; k < 23; ++k) sum23 += "+x";
  model.clear();
  for (int k = 1; k <= 54; ++k) model += "a = " + sum50 + ";\n";
  r = run_model(model + "a = " + sum23 + ";\na = x;\nend;\n");
  EXPECT_EQ(r.status, 1);
  const std::string pool_full =
      "*****  Line 56  --  ERROR: Expression element limit exceeded!\n\nPress any key . . .\n";
  ASSERT_GE(r.out.size(), pool_full.size());
  EXPECT_EQ(r.out.substr(r.out.size() - pool_full.size()), pool_full);
  EXPECT_EQ(r.out.find("Line 55"), std::string::npos) << r.out;
}

TEST(ModelTables, TooLittleMemoryIsRefusedBeforeReading) {
  struct { long free_bytes; bool fits; int16_t blocks; } cases[] = {
      {5000 + 190 * 6, true, 6}, {5000 + 190 * 6 - 1, false, 0}, {LONG_MAX, true, 599}};
  for (auto c : cases) {
    kelvor_test::start_reading("x");
    EXPECT_EQ(kelvor::initialize_with(c.free_bytes), c.fits) << c.free_bytes;
    if (c.fits) {
      EXPECT_EQ(kelvor::MAX_BLOCKS, c.blocks);
      EXPECT_EQ(kelvor::MAX_INPUTS, 9 * c.blocks);
      EXPECT_STREQ(kelvor::slist[0].id, "_T_");
      EXPECT_EQ(kelvor::slist[c.blocks - 1].fnum, -1);
    }
    EXPECT_EQ(kelvor_test::stop_reading(), c.fits ? "" : "Insufficient memory!\n") << c.free_bytes;
  }
}

TEST(Driver, ControlStatementsSetTheirValues) {
  // timing stores each value the moment it is read: an abandoned statement keeps its step.
  auto r = run_model("timing 0.5, 3;\ntiming 0.25;\nend;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kelvor::time_step(), 0.25);
  EXPECT_EQ(kelvor::end_time(), 3.0);
  run_model("end;\n");  // no timing at all
  EXPECT_EQ(kelvor::time_step(), 0.0);
  EXPECT_EQ(kelvor::end_time(), 0.0);

  // width sets the chunk length to the width less the echo's 8-character prefix,
  // within 24 and 255, and the message never stays in the count.
  struct { const char* width; int line_len; int errors; } widths[] = {
      {"32", 24, 0}, {"32.9", 24, 0}, {"31", 24, 0}, {"0", 24, 0}, {"79", 71, 0},
      {"263", 255, 0}, {"264", 255, 0}, {"1e300", 255, 0}, {"2e308", 24, 1}};
  for (auto w : widths) {
    r = run_model(std::string("width ") + w.width + ";\n");
    EXPECT_EQ(kelvor::LINE_LEN, w.line_len) << w.width;
    EXPECT_EQ(kelvor::err_count, w.errors + 2) << w.width;  // + no end: 66 and bad source
  }

  // The switch of echo_on takes effect though its ';' is missing.
  r = run_model("echo_on x = 1;\n");
  EXPECT_EQ(kelvor::Echo, 1);
  EXPECT_NE(r.out.find("*****  Line 1  --  ERROR: Semicolon expected\n"
                       "*****  Line 1  --  ERROR: Syntax error\n"),
            std::string::npos)
      << r.out;
}
