// Console output caught in a string instead of standard output, for the tests and the
// fuzz target.
#pragma once
#include <cstddef>
#include <string>

#include "platform/console.h"

namespace kelvor_test {

/// What the console said while a capture was on, from the start of the latest one; the
/// bytes still in the console's buffer are not in it until a flush.
inline std::string& console_text() {
  static std::string text;
  return text;
}

/// While one lives, console output goes into console_text(), emptied as it starts; as
/// it ends, the console's buffer is flushed into the text and the console writes to
/// standard output again.
class captured_console {
 public:
  captured_console() {
    console_text().clear();
    kelvor::console_capture(append);
  }
  ~captured_console() {
    kelvor::console_flush();
    kelvor::console_capture(nullptr);
  }
  captured_console(const captured_console&) = delete;
  captured_console& operator=(const captured_console&) = delete;

  /// Everything said so far, the console's buffer flushed first.
  static const std::string& said() {
    kelvor::console_flush();
    return console_text();
  }

 private:
  static void append(const char* s, std::size_t n) { console_text().append(s, n); }
};

}  // namespace kelvor_test
