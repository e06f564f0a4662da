// The C interface: what the console cannot show. Bad input gets a clear error, one model
// at a time per process, steps give a whole run's values, files only when asked.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvor/kelvor.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Steps run from time 0 to 2 by 0.01, both ends included, so a whole run takes 201 steps. The
// print shows each tenth one, 21 rows at 0, 0.1, ... 2, and is table 0 with x in column 1. Several
// tests below count on these numbers.
const char* const OSCILLATOR =
    "timing 0.01, 2;\n"
    "k = 4;  c = 0.4;\n"
    "v = intb(-c * v - k * x): 0;\n"
    "x = intb(v): 1;\n"
    "print(_T_, x, v): 10;\n"
    "write(_T_, x): \"x.dat\";\n"
    "end;\n";

// Owns one handle and frees it at the end of its scope, also when an ASSERT leaves the test early.
// That matters beyond memory: a model that was read but not run to its end holds the engine, and
// the next test's read would be refused.
struct model {
  kelvor_model* m = kelvor_new();
  ~model() { kelvor_free(m); }
  // The name given here stands in for a path; the plot's file name, "osc.png", is made from it.
  kelvor_code text(const std::string& t) { return kelvor_read_text(m, t.data(), t.size(), "osc.kel"); }
  std::string error() const { return kelvor_last_error(m); }
  std::string console() const {
    size_t n = 0;
    const char* s = kelvor_console(m, &n);
    return std::string(s, n);
  }
  // Values lie row by row, so the cell is at r * columns + col: in a table of three columns, row 2
  // of column 1 is values[7]. The check is an EXPECT because an ASSERT can't be used in a function
  // that returns a value.
  std::vector<double> column(size_t table, size_t col) const {
    kelvor_table t;
    EXPECT_EQ(kelvor_get_table(m, table, &t), KELVOR_OK);
    std::vector<double> out;
    for (size_t r = 0; r < t.rows; ++r) out.push_back(t.values[r * t.columns + col]);
    return out;
  }
};

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The old folder is stored before the constructor's body changes it, as members are initialised
// first. The destructor goes back however the test ends, so later tests start where this one did.
struct in_folder {
  fs::path was = fs::current_path();
  explicit in_folder(const fs::path& p) { fs::current_path(p); }
  ~in_folder() { fs::current_path(was); }
};

TEST(Library, BadInputGetsAClearError) {
  struct bad_case {
    const char* what;
    std::function<kelvor_code(kelvor_model*)> call;
    kelvor_code code;
    const char* words;  // in kelvor_last_error
  };
  const std::string ok_text = OSCILLATOR;
  auto read = [&](kelvor_model* m) { return kelvor_read_text(m, ok_text.data(), ok_text.size(), nullptr); };
  // Text lengths are counted by hand and must follow the text: "x = 1;" takes offsets 0 to 5, the
  // NUL is at 6, and "end;" makes 11. Cases that need a model in a certain state bring it there
  // themselves before the call under test.
  const bad_case cases[] = {
      {"null path", [](kelvor_model* m) { return kelvor_read_file(m, nullptr); }, KELVOR_BAD_ARGUMENT, "null"},
      {"path not UTF-8", [](kelvor_model* m) { return kelvor_read_file(m, "m\xff.kel"); }, KELVOR_BAD_ARGUMENT, "UTF-8"},
      {"NUL in the text", [](kelvor_model* m) { return kelvor_read_text(m, "x = 1;\0end;", 11, nullptr); },
       KELVOR_BAD_ARGUMENT, "NUL byte at offset 6"},
      {"step before reading", [](kelvor_model* m) { return kelvor_step(m, 1); }, KELVOR_OUT_OF_ORDER, "no model"},
      {"run before reading", [](kelvor_model* m) { return kelvor_run(m); }, KELVOR_OUT_OF_ORDER, "no model"},
      {"set before reading", [](kelvor_model* m) { return kelvor_set(m, "k", 1); }, KELVOR_OUT_OF_ORDER, "no model"},
      {"set a name that is no block", [&](kelvor_model* m) { read(m); return kelvor_set(m, "nothing", 1); },
       KELVOR_NO_SUCH_BLOCK, "Cannot set \"nothing\": no block of that name!"},
      {"set a block not defined by a number", [&](kelvor_model* m) { read(m); return kelvor_set(m, "x", 1); },
       KELVOR_NO_SUCH_BLOCK, "not defined by a single number"},
      {"set text that is no number", [&](kelvor_model* m) { read(m); return kelvor_set_text(m, "k", "3x"); },
       KELVOR_BAD_ARGUMENT, "not a number"},
      {"set a value that is not finite", [&](kelvor_model* m) { read(m); return kelvor_set(m, "k", NAN); },
       KELVOR_BAD_ARGUMENT, "finite"},
      {"steps below zero", [&](kelvor_model* m) { read(m); return kelvor_step(m, -1); }, KELVOR_BAD_ARGUMENT, "below 0"},
      {"timing of step 0", [&](kelvor_model* m) { read(m); return kelvor_timing(m, 0, 1); }, KELVOR_BAD_ARGUMENT, "above 0"},
      {"timing text", [&](kelvor_model* m) { read(m); return kelvor_timing_text(m, "1;2"); }, KELVOR_BAD_ARGUMENT, "STEP,END"},
      {"value of no block", [&](kelvor_model* m) { read(m); double v; return kelvor_value(m, "nothing", &v); },
       KELVOR_NO_SUCH_BLOCK, "nothing"},
      {"a second read", [&](kelvor_model* m) { read(m); return read(m); }, KELVOR_OUT_OF_ORDER, "read once"},
      {"set after the run", [&](kelvor_model* m) { read(m); kelvor_run(m); return kelvor_set(m, "k", 1); },
       KELVOR_OUT_OF_ORDER, "over"},
      {"run after a failed read",
       [](kelvor_model* m) { kelvor_read_text(m, "x = ;\nend;\n", 11, nullptr); return kelvor_run(m); },
       KELVOR_OUT_OF_ORDER, "not read without errors"},
      {"step after a failed read",
       [](kelvor_model* m) { kelvor_read_text(m, "x = 1;\n", 7, nullptr); return kelvor_step(m, 1); },
       KELVOR_OUT_OF_ORDER, "not read without errors"},
      {"timing after steps", [&](kelvor_model* m) { read(m); kelvor_step(m, 2); return kelvor_timing(m, 1, 2); },
       KELVOR_OUT_OF_ORDER, "begun"},
  };
  // A fresh model for each case, freed before the next one: a model left over after its read would
  // keep the engine, and the following reads would fail as busy instead of with the expected
  // error.
  for (const bad_case& c : cases) {
    model m;
    EXPECT_EQ(c.call(m.m), c.code) << c.what;
    EXPECT_NE(m.error().find(c.words), std::string::npos) << c.what << ": " << m.error();
  }
  // With no model there is nowhere to look up an error text, so just the code is checked.
  EXPECT_EQ(kelvor_read_file(nullptr, "m.kel"), KELVOR_BAD_ARGUMENT);
  kelvor_free(nullptr);
}

TEST(Library, ReadingReportsMessagesAsData) {
  model m;
  ASSERT_EQ(m.text("x = 1;\ny = x + ;\nz = w;\nend;\n"), KELVOR_MODEL_ERRORS);
  ASSERT_EQ(kelvor_message_count(m.m), 2u);
  kelvor_message msg;
  kelvor_get_message(m.m, 0, &msg);
  EXPECT_EQ(msg.warning, 0);
  EXPECT_EQ(msg.line, 2);
  EXPECT_EQ(msg.column, 9);
  EXPECT_NE(m.console().find(std::string("ERROR: ") + msg.text + "\n"), std::string::npos) << msg.text;
  kelvor_get_message(m.m, 1, &msg);
  EXPECT_STREQ(msg.text, "Undefined identifier \"w\"");
  EXPECT_EQ(kelvor_status(m.m), 1);
  // Two messages have the indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(kelvor_get_message(m.m, 2, &msg), KELVOR_BAD_ARGUMENT);
}

TEST(Library, MissingFileSaysWhy) {
  model m;
  // A file that can't be opened gives status 2, while a model with errors gives 1.
  EXPECT_EQ(kelvor_read_file(m.m, "/no/such/folder/m.kel"), KELVOR_CANNOT_OPEN);
  EXPECT_EQ(kelvor_os_error(m.m), ENOENT);
  EXPECT_EQ(kelvor_status(m.m), 2);
  EXPECT_NE(m.console().find("Cannot open input file \"/no/such/folder/m.kel\": No such file or directory\n"),
            std::string::npos);
}

// Steps of every size, by count and by time, give the rows and values of a whole run.
TEST(Library, StepsGiveTheWholeRunsValues) {
  model whole;
  ASSERT_EQ(whole.text(OSCILLATOR), KELVOR_OK);
  ASSERT_EQ(kelvor_run(whole.m), KELVOR_OK);
  std::vector<double> x = whole.column(0, 1);
  // Apart from 1, no size divides 201, so the last call asks for more steps than are left: with
  // 150, the second call ends the run after 51. The loop leaves before adding such a short call to
  // done.
  for (long long size : {1LL, 7LL, 64LL, 65LL, 150LL}) {
    model m;
    ASSERT_EQ(m.text(OSCILLATOR), KELVOR_OK);
    for (long long done = 0; !kelvor_is_over(m.m);) {
      ASSERT_EQ(kelvor_step(m.m, size), KELVOR_OK);
      if (kelvor_is_over(m.m)) break;
      done += size;
      ASSERT_EQ(kelvor_steps_done(m.m), done) << size;
      // The first step is at time 0, hence done - 1. The comparison is exact, so the time has to
      // equal the product; adding 0.01 again and again would drift away from it.
      EXPECT_EQ(kelvor_time(m.m), 0.01 * static_cast<double>(done - 1)) << size;
      double v;
      ASSERT_EQ(kelvor_value(m.m, "x", &v), KELVOR_OK);
      // Only a step that printed a row can be compared with the whole run. With size 7 that first
      // happens at done = 21: time 0.2, row 2.
      if ((done - 1) % 10 == 0) {
        EXPECT_EQ(v, x[static_cast<size_t>((done - 1) / 10)]) << size << " " << done;
      }
    }
    EXPECT_EQ(m.column(0, 1), x) << size;
    EXPECT_EQ(m.console(), whole.console()) << size;
    EXPECT_EQ(kelvor_steps_done(m.m), 201);
  }
  model by_time;
  ASSERT_EQ(by_time.text(OSCILLATOR), KELVOR_OK);
  // The end time is included: steps 0 to 50 make 51, and the last of them printed row 5. The later
  // kelvor_run carries on from there and must end with the same rows as an unbroken run.
  ASSERT_EQ(kelvor_run_until(by_time.m, 0.5), KELVOR_OK);
  EXPECT_EQ(kelvor_steps_done(by_time.m), 51);
  EXPECT_EQ(kelvor_time(by_time.m), 0.5);
  double v;
  kelvor_value(by_time.m, "x", &v);
  EXPECT_EQ(v, x[5]);
  ASSERT_EQ(kelvor_run(by_time.m), KELVOR_OK);
  EXPECT_EQ(by_time.column(0, 1), x);
  kelvor_value(by_time.m, "x", &v);
  double last;
  kelvor_value(whole.m, "x", &last);
  EXPECT_EQ(v, last);
}

TEST(Library, SetBetweenStepsActsFromTheNextStep) {
  model m;
  ASSERT_EQ(m.text("timing 1, 4;\nk = 1;\ny = 2 * k;\nprint(_T_, y);\nend;\n"), KELVOR_OK);
  ASSERT_EQ(kelvor_set(m.m, "k", 3), KELVOR_OK);
  ASSERT_EQ(kelvor_step(m.m, 2), KELVOR_OK);
  ASSERT_EQ(kelvor_set_text(m.m, "k", "5"), KELVOR_OK);
  ASSERT_EQ(kelvor_run(m.m), KELVOR_OK);
  // Times 0 and 1 use k = 3 and give 6; the change to 5 after two steps gives 10 at times 2, 3 and
  // 4. The 1 in the model's text is never seen.
  EXPECT_EQ(m.column(0, 1), (std::vector<double>{6, 6, 10, 10, 10}));
}

TEST(Library, StoppedRunKeepsItsRowsAndSaysWhy) {
  model m;
  // At time 3 the divisor d is 3 - 3 = 0 and the division stops the run before that step's row is
  // printed, so the rows of 0, 1 and 2 remain.
  ASSERT_EQ(m.text("timing 1, 10;\nd = 3 - _T_;\ny = 1 / d;\nprint(_T_, y);\nend;\n"), KELVOR_OK);
  EXPECT_EQ(kelvor_run(m.m), KELVOR_STOPPED);
  EXPECT_STREQ(kelvor_stop_message(m.m), "Floating point error!");
  EXPECT_EQ(kelvor_stop_time(m.m), 3.0);
  EXPECT_EQ(m.column(0, 0), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(kelvor_status(m.m), 1);
}

TEST(Library, FilesOnlyWhenAsked) {
  fs::path folder = kelvor_test::make_temp_folder("kelvor_library_files");
  in_folder here(folder);
  // The plot goes in ahead of "end;", which is put back after it. The model now has both a data
  // file and a picture to write, so an empty folder proves that neither was written.
  const std::string plotted = std::string(OSCILLATOR).replace(std::string(OSCILLATOR).find("end;"), 4,
                                                             "plot(x, v): -1, 1, -3, 3;\nend;");
  std::string png_in_memory;
  {
    model m;
    ASSERT_EQ(m.text(plotted), KELVOR_OK);
    ASSERT_EQ(kelvor_run(m.m), KELVOR_OK);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(m.console().find("Plot saved"), std::string::npos);
    ASSERT_EQ(kelvor_has_picture(m.m), 1);
    const unsigned char* bytes;
    size_t n;
    ASSERT_EQ(kelvor_picture_png(m.m, &bytes, &n), KELVOR_OK);
    // Copied, because the bytes are compared with the file after this model is freed.
    png_in_memory.assign(reinterpret_cast<const char*>(bytes), n);
    int w, h;
    const unsigned char* pixels = kelvor_picture(m.m, &w, &h);
    ASSERT_EQ(w * h, 640 * 480);
    EXPECT_EQ(pixels[0 * 640 + 639], 15);  // the frame's top right corner
  }
  {
    model m;
    // The same model with both kinds of file switched on; the picture on disk must match the one
    // from memory byte for byte.
    kelvor_write_files(m.m, 1, 1);
    ASSERT_EQ(m.text(plotted), KELVOR_OK);
    ASSERT_EQ(kelvor_run(m.m), KELVOR_OK);
    EXPECT_NE(m.console().find("Plot saved as \"osc.png\".\n"), std::string::npos);
    EXPECT_EQ(bytes_of("osc.png"), png_in_memory);
    EXPECT_TRUE(fs::exists("x.dat"));
  }
}

// A model holds the engine from its read until its run is over; another model's read in
// the meantime, from another thread, is refused and harms nothing.
TEST(Library, OneModelAtATimeFromTwoThreads) {
  model first;
  ASSERT_EQ(first.text("timing 1, 1e12;\nx = inta(1): 0;\nwrite(x): \"x.dat\": 100000;\nend;\n"), KELVOR_OK);
  kelvor_write_files(first.m, 0, 0);
  // Starts as a code the run isn't expected to return, so the check below can't pass on a value
  // that was never set.
  kelvor_code first_code = KELVOR_NO_MEMORY;
  std::thread running([&] { first_code = kelvor_run(first.m); });
  std::vector<kelvor_code> second_codes;
  std::string why;
  // The first model has held the engine since its read, so these reads are refused even if the
  // thread hasn't started running yet. Codes are collected and checked after the join: an ASSERT
  // that left the test here would destroy a joinable thread and end the process.
  for (int k = 0; k < 20; ++k) {
    model second;
    second_codes.push_back(second.text(OSCILLATOR));
    why = second.error();
  }
  kelvor_interrupt(first.m);
  running.join();
  EXPECT_EQ(first_code, KELVOR_STOPPED);
  // 130 is 128 plus 2, the number of SIGINT, as a shell reports a program ended by Ctrl-C.
  EXPECT_EQ(kelvor_status(first.m), 130);
  for (kelvor_code c : second_codes) EXPECT_EQ(c, KELVOR_BUSY);
  EXPECT_NE(why.find("one model at a time per process"), std::string::npos) << why;
  std::vector<double> x = first.column(0, 0);
  // x integrates 1 from 0 by steps of 1, so it equals the time, and a row comes every 100000
  // steps. A second read that disturbed the engine would show here as a wrong value.
  for (size_t k = 0; k < x.size(); ++k) EXPECT_EQ(x[k], 100000.0 * static_cast<double>(k));
  // The first model still exists, but its run is over, which is enough to free the engine for
  // another.
  model after;
  EXPECT_EQ(after.text(OSCILLATOR), KELVOR_OK);
  EXPECT_EQ(kelvor_run(after.m), KELVOR_OK);
}

// The same while the first model waits between steps.
TEST(Library, PausedModelHoldsTheEngine) {
  model first;
  ASSERT_EQ(first.text(OSCILLATOR), KELVOR_OK);
  ASSERT_EQ(kelvor_step(first.m, 3), KELVOR_OK);
  kelvor_code code = KELVOR_OK;
  std::thread other([&] {
    model second;
    code = second.text(OSCILLATOR);
  });
  other.join();
  EXPECT_EQ(code, KELVOR_BUSY);
  EXPECT_EQ(kelvor_run(first.m), KELVOR_OK);
  // All 21 rows, those from before the pause included: the refused read cost the paused run
  // nothing.
  EXPECT_EQ(first.column(0, 1).size(), 21u);
}

TEST(Library, InterruptStopsTheRunAsCtrlCWould) {
  model m;
  ASSERT_EQ(m.text("timing 1, 1e12;\nx = inta(1): 0;\nprint(x): 1000000;\nend;\n"), KELVOR_OK);
  // The interrupt may arrive before the run starts or during it, and must stop it either way; 1e12
  // steps would not end in any useful time.
  std::thread stopper([&] { kelvor_interrupt(m.m); });
  EXPECT_EQ(kelvor_run(m.m), KELVOR_STOPPED);
  stopper.join();
  EXPECT_EQ(kelvor_status(m.m), 130);
  EXPECT_EQ(m.console().find("Press any key"), std::string::npos);
}

TEST(Library, FreeingAPausedRunLetsGoOfTheEngine) {
  {
    model m;
    ASSERT_EQ(m.text(OSCILLATOR), KELVOR_OK);
    ASSERT_EQ(kelvor_step(m.m, 5), KELVOR_OK);
  }
  // Only 5 of 201 steps were done, so the run was not over; freeing the model has to release the
  // engine, or this read would return KELVOR_BUSY.
  model next;
  EXPECT_EQ(next.text(OSCILLATOR), KELVOR_OK);
}

}  // namespace
