// The console's status line (the progress line of a long run): it is blanked before
// anything else is said, so it never mixes with a message, a prompt or a table.
#include <gtest/gtest.h>

#include <string>

#include "console_capture.h"
#include "platform/console.h"

namespace {

struct ConsoleStatus : ::testing::Test {
  kelvor_test::captured_console capture;  // every byte the console writes
  void SetUp() override { kelvor::console_reset(); }
  void TearDown() override { kelvor::console_reset(); }
  static const std::string& seen() { return kelvor_test::console_text(); }
};

}  // namespace

TEST_F(ConsoleStatus, IsBlankedBeforeTheNextOutput) {
  kelvor::console_puts("\nThis simulation requires 9 iterations.\n");
  kelvor::console_status("3 of 9 steps   33 %", 19);
  kelvor::console_status("6 of 9 steps   66 %", 19);
  kelvor::console_puts("Press any key . . .\n");
  kelvor::console_flush();
  EXPECT_EQ(seen(), "\nThis simulation requires 9 iterations.\n"
                    "\r3 of 9 steps   33 %"
                    "\r6 of 9 steps   66 %"
                    "\r                   \r"
                    "Press any key . . .\n");
}

TEST_F(ConsoleStatus, AShorterLineBlanksTheOldTailAndErasingTwiceIsHarmless) {
  kelvor::console_status("999 of 1000 steps   99 %", 24);
  kelvor::console_status("1000 of 1000", 12);
  kelvor::console_status_erase();
  kelvor::console_status_erase();
  EXPECT_EQ(seen(), "\r999 of 1000 steps   99 %"
                    "\r1000 of 1000            "
                    "\r            \r");
}

TEST_F(ConsoleStatus, ACapturedConsoleIsNoTerminal) {
  EXPECT_FALSE(kelvor::console_is_terminal());
}
