// The driver run in-process: the example of a table, and the sizing of the tables.
#include <gtest/gtest.h>

#include "driver/model.h"
#include "model_fixture.h"

using kelvor_test::run_model;

TEST(Driver, PrintsTheTableOfASmallModel) {
  auto r = run_model("timing 0.5, 1;\ny = 2 * _T_;\nprint(_T_, y);\nend;\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" 1.000000000E+00    2.000000000E+00   \n"), std::string::npos) << r.out;
}

TEST(ModelTables, SizingFollowsTheFreeMemory) {
  struct { long free_bytes; long blocks; } cases[] = {
      {5000 + 190 * 6, 6}, {5000 + 190 * 6 - 1, 5}, {5000 + 190 * 5, 5}, {1L << 40, 599}};
  for (auto c : cases) EXPECT_EQ(kelvor::max_blocks_for(c.free_bytes), c.blocks) << c.free_bytes;
}
