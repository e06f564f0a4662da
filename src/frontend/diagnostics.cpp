// Diagnostics and error recovery.
#include "frontend/diagnostics.h"

#include <cstdio>
#include <cstring>

#include "frontend/lexer.h"
#include "platform/console.h"

namespace kelvor {

int err_count = 0;
int line_err_ct = 0;
void (*message_watch)(bool, int, int, const char*, std::size_t) = nullptr;

namespace {

bool gnu = false;  // --errors=gnu: every report also on standard error

// The report on standard error, at the column of the pointer line's arrow: the last
// character consumed, counted from 1 in the whole line (a long line is read in chunks).
void gnu_line(const char* kind, const char* text) {
  if (!gnu && !message_watch) return;
  int column = line_offset + indx - 1;
  if (column < 1) column = 1;
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == '\n') --n;
  if (message_watch) message_watch(kind[0] == 'w', line_num + 1, column, text, n);
  if (!gnu) return;
  error_printf("%s:%i:%i: %s: %.*s\n", in_name ? in_name : "", line_num + 1, column, kind,
               static_cast<int>(n), text);
}

bool is_warning(int code) { return code == 53 || code == 54; }

const char* numbered_message(int code) {
  switch (code) {
    case 1: return "Unexpected end of file!\n";
    case 2: return "Out of free heap space!\n";
    case 3: return "Exceeded %i errors!\n";
    case 50: return "Bad input!\n";
    case 51: return "Missing one or more ']'\n";
    case 53: return "Identifier too long - extra ignored.\n";
    case 54: return "String too long - extra ignored.\n";
    case 55: return "String missing trailing '\"'!\n";
    case 56: return "Comma expected\n";
    case 57: return "Colon expected\n";
    case 58: return "Semicolon expected\n";
    case 59: return "Unknown input - skipping remainder of line\n";
    case 60: return "Number expected\n";
    case 61: return "Equal sign expected\n";
    case 62: return "Left parenthesis expected\n";
    case 63: return "Right parenthesis expected\n";
    case 64: return "Block identifier expected\n";
    case 65: return "Function name expected\n";
    case 66: return "Syntax error\n";
    case 67: return "Identifier expected\n";
    default: return code <= 50 ? "Terminal unknown error!\n" : "Non-terminal unknown error\n";
  }
}

void print_prefix() { console_printf("*****  Line %i  --  ERROR: ", line_num + 1); }

int expect_punct(char c, int code, int action) {
  if (is_punct(c)) return 1;
  get_token();
  if (is_punct(c)) return 1;
  ERROR(code);
  err_action(action);
  return 0;
}

void expect_kind(token_type kind, int code, int action) {
  get_token();
  if (t.t != kind) {
    ERROR(code);
    err_action(action);
  }
}

}  // namespace

void ERROR(int code) {
  ++err_count;
  ++line_err_ct;
  if (code <= 50) {
    print_prefix();
    char text[64];
    std::snprintf(text, sizeof text, numbered_message(code), err_count - 2);
    console_puts(text);
    gnu_line("error", text);
    err_action(1);
  }
  if (Echo) point_it_out();
  print_prefix();
  console_puts(numbered_message(code));
  gnu_line(is_warning(code) ? "warning" : "error", numbered_message(code));
  if (code == 53 || code == 54) --err_count;
  if (err_count > MAX_ERR_CT) ERROR(3);
}

namespace {
void report_text(const char* text, const char* kind) {
  ++err_count;
  ++line_err_ct;
  if (Echo) point_it_out();
  print_prefix();
  console_printf("%s\n", text);
  gnu_line(kind, text);
  if (err_count >= MAX_ERR_CT) err_action(1);
}
}  // namespace

void ERRMSG(const char* text) { report_text(text, "error"); }

void WARNMSG(const char* text) {
  report_text(text, "warning");
  --err_count;
}

void diagnostics_gnu(bool on) { gnu = on; }

void gnu_unplaced_error(const char* text) {
  if (message_watch) message_watch(false, 0, 0, text, std::strlen(text));
  if (gnu) error_printf("%s: error: %s\n", in_name ? in_name : "", text);
}

void point_it_out() {
  if (line_err_ct > 1) return;
  console_puts("*****  ");
  for (int k = 1; k < indx; ++k) console_write("_", 1);
  console_puts("\xE2\x86\x91\n");  // the upward arrow
}

void fatal_stop() { throw recovery{1}; }

void err_action(int action) {
  switch (action) {
    case 1: throw recovery{1};
    case 2: throw recovery{2};
    case 3: return;
    default:
      console_puts("Problem in function 'err_action'\n");
      throw recovery{1};
  }
}

int expect_comma(int action) { return expect_punct(',', 56, action); }
int expect_colon(int action) { return expect_punct(':', 57, action); }
int expect_semi(int action) { return expect_punct(';', 58, action); }
int expect_equal(int action) { return expect_punct('=', 61, action); }
int expect_lparen(int action) { return expect_punct('(', 62, action); }
int expect_rparen(int action) { return expect_punct(')', 63, action); }
void expect_number(int action) { expect_kind(number, 60, action); }
void expect_id(int action) { expect_kind(id, 67, action); }
void expect_func(int action) { expect_kind(function, 65, action); }

void skip_to_semi() {
  while (nextchar != EOF_MARK && !is_punct(';')) get_token();
}

void diagnostics_reset() {
  gnu = false;
  err_count = 0;
  line_err_ct = 0;
}

}  // namespace kelvor
