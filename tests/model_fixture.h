// Runs a model given as text in this process, the way the program would from a file,
// and returns what the console showed and the exit status.
#pragma once
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "console_capture.h"
#include "temp_folder.h"
#include "driver/main.h"
#include "model/model.h"
#include "platform/console.h"
#include "platform/graphics/graphics.h"
#include "platform/keys.h"

namespace kelvor_test {

struct model_run {
  std::string out;  // the console output
  int status;       // the exit status
};

/// Runs `text` as the model file `name` in a fresh temporary folder, which stays the
/// current folder until the next run so that a test can look at the files written; the
/// next run removes it, and the end of the test process the last one.
inline model_run run_model(const std::string& text, const std::string& name = "model.kel") {
  static std::filesystem::path folder;
  const std::filesystem::path previous = folder;
  folder = make_temp_folder("kelvor_test");
  std::filesystem::current_path(folder);
  if (!previous.empty()) remove_temp_folder(previous);
  std::ofstream(name, std::ios::binary) << text;
  kelvor::reset_all();
  kelvor::keys_no_input();
  kelvor::graphics_force_offscreen(true);
  captured_console capture;
  std::string arg = name;
  char prog[] = "kelvor";
  char* argv[] = {prog, arg.data(), nullptr};
  int status = kelvor::kelvor_main(2, argv);
  return {captured_console::said(), status};
}

/// An expression that holds `pending` values on the stack when it reaches `inner`: the
/// stack holds 31, so 31 levels fit and one more overflows.
inline std::string chain_of(const std::string& inner, int pending) {
  std::string chain;
  for (int k = 0; k < pending; ++k) chain += "1 - (";
  chain += inner;
  for (int k = 0; k < pending; ++k) chain += ")";
  return chain;
}

/// The number of the block named name in the model read last, -1 when there is none.
inline int block_named(const char* name) {
  for (int i = 0; i <= kelvor::blk_num; ++i)
    if (std::strcmp(kelvor::slist[i].id, name) == 0) return i;
  return -1;
}

}  // namespace kelvor_test
