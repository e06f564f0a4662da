// Reads a model text with the front end alone, the console captured: for the lexer and
// diagnostics tests.
#pragma once
#include <cstdio>
#include <optional>
#include <string>

#include "console_capture.h"
#include "driver/main.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "platform/console.h"

namespace kelvor_test {

/// The console's capture from start_reading to stop_reading.
inline std::optional<captured_console>& reading_capture() {
  static std::optional<captured_console> capture;
  return capture;
}

/// Starts reading `text` as a model file, as the driver does after opening it: every
/// subsystem reset, the console captured, the first character read.
inline void start_reading(const std::string& text, int line_len = 71) {
  kelvor::reset_all();
  reading_capture().emplace();
  kelvor::in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), kelvor::in);
  std::rewind(kelvor::in);
  kelvor::LINE_LEN = line_len;
  kelvor::cin();
}

/// Ends reading; returns what the console showed.
inline std::string stop_reading() {
  reading_capture().reset();
  if (kelvor::in) std::fclose(kelvor::in);
  kelvor::in = nullptr;
  return console_text();
}

/// A token as a short text: "id:x", "num:3", "op:~", "fn:1", "ctl:2", "punct:;",
/// "unknown:]", "str:ab", "eof".
inline std::string show(const kelvor::token& k) {
  using namespace kelvor;
  switch (k.t) {
    case number: {
      char b[40];
      std::snprintf(b, sizeof b, "num:%.15g", k.val.number);
      return b;
    }
    case id: return std::string("id:") + k.val.id;
    case op: return std::string("op:") + k.val.op;
    case function: return "fn:" + std::to_string(k.val.function);
    case control: return "ctl:" + std::to_string(k.val.control);
    case punct: return std::string("punct:") + k.val.op;
    case unknown: return std::string("unknown:") + k.val.op;
    case string: return std::string("str:") + k.val.string;
    case kelvor::eof: return "eof";
  }
  return "?";
}

}  // namespace kelvor_test
