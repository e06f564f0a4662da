// Data files: a row the run leaves unfinished is not in the file, wherever its bytes were.
#include "output/data_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "output/output.h"
#include "temp_folder.h"

namespace {

// A data file's path in a fresh folder, removed as the test process ends.
std::string temp_path() { return (kelvor_test::make_temp_folder("kelvor_write_test") / "rows.dat").string(); }

TEST(DataFile, UnfinishedRowIsLeftOut) {
  kelvor::output_reset();
  const std::string long_row(200000, 'x');  // longer than the buffer: partly written already
  struct { const char* name; std::string row; bool finished; std::string want; } cases[] = {
      {"short row finished", "1 2\n", true, "head\n1 2\n"},
      {"short row unfinished", "1 2", false, "head\n"},
      {"long row finished", long_row + "\n", true, "head\n" + long_row + "\n"},
      {"long row unfinished", long_row, false, "head\n"},
  };
  for (const auto& c : cases) {
    std::string path = temp_path();
    kelvor::data_file* f = kelvor::data_file_open(path.c_str());
    ASSERT_NE(f, nullptr);
    kelvor::data_file_write(f, "head\n", 5);
    kelvor::data_file_row_begin(f);
    kelvor::data_file_write(f, c.row.data(), c.row.size());
    if (c.finished) kelvor::data_file_row_end(f);
    EXPECT_TRUE(kelvor::data_file_close(f)) << c.name;
    EXPECT_EQ(kelvor_test::file_bytes(path), c.want) << c.name;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  }
}

}  // namespace
