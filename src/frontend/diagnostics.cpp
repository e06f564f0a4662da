// Diagnostics and error recovery.
#include "frontend/diagnostics.h"

#include <cfenv>
#include <cstdio>
#include <cstring>

#include "frontend/lexer.h"
#include "platform/console.h"

namespace kelvor {

// Every report takes the same path: the counters go up, the console gets its text, gnu_line passes
// the text to standard error and to message_watch, and err_action or the error limit may end the
// call by throwing a recovery. The expectation routines read tokens and report through ERROR.
// Facts about the model and a floating-point stop gather in facts, where note_fp_fault must come
// before charge_fp_fault, and that before gnu_fp_fault. The column in a report comes from the
// lexer's position at the time of the call, so a report has to be made before more input is read.
int err_count = 0;
int line_err_ct = 0;
void (*message_watch)(bool, int, int, const char*, std::size_t) = nullptr;
model_facts facts;

namespace {

bool gnu = false;  // --errors=gnu: every report also on standard error

// A note that follows the next error line.
bool note_pending = false;
source_place note_place;
char note_text[160];

const char* file_name() { return in_name ? in_name : ""; }

// The report on standard error, at the column of the pointer line's arrow: the last
// character consumed, counted from 1 in the whole line (a long line is read in chunks).
void gnu_line(const char* kind, const char* text) {
  if (!gnu && !message_watch) return;
  // indx stands one past the last character consumed: with line_offset 0 and indx 5 the column is
  // 4. Before anything is consumed the result would be 0, hence the lower bound of 1.
  int column = line_offset + indx - 1;
  if (column < 1) column = 1;
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == '\n') --n;
  if (message_watch) message_watch(kind[0] == 'w', line_num + 1, column, text, n);
  if (!gnu) return;
  error_printf("%s:%i:%i: %s: %.*s\n", file_name(), line_num + 1, column, kind,
               static_cast<int>(n), text);
  // A warning leaves the note pending, so that it still lands behind the error it belongs to.
  if (note_pending && std::strcmp(kind, "error") == 0) {
    note_pending = false;
    error_printf("%s:%i:%i: note: %s\n", file_name(), note_place.line, note_place.column, note_text);
  }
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

// The current token is tried first and one more is read only when it does not match, so a caller
// may come with the punctuation already read or still ahead. A 0 comes back only when the action
// is 3; the others throw.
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
    // Only message 3 uses the number. The 26th counted error calls ERROR(3), which raises the
    // count to 27, and 27 - 2 gives the limit of 25.
    std::snprintf(text, sizeof text, numbered_message(code), err_count - 2);
    console_puts(text);
    gnu_line("error", text);
    err_action(1);
  }
  if (Echo) point_it_out();
  print_prefix();
  console_puts(numbered_message(code));
  gnu_line(is_warning(code) ? "warning" : "error", numbered_message(code));
  // The warnings are taken off again before the limit is tested, so they can't end the run.
  // line_err_ct keeps them, which stops a second pointer line on the same line.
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
  // The throw comes on the report that brings the count to 25, with no closing message. A warning
  // is still counted at this point.
  if (err_count >= MAX_ERR_CT) err_action(1);
}
}  // namespace

void ERRMSG(const char* text) { report_text(text, "error"); }

void WARNMSG(const char* text) {
  report_text(text, "warning");
  --err_count;
}

void diagnostics_gnu(bool on) { gnu = on; }

source_place place_now() {
  int column = line_offset + indx - 1;
  return {line_num + 1, column < 1 ? 1 : column};
}

void note_block_place(int i, bool defining) {
  if (i < 0 || i >= BLOCK_CAP) return;
  source_place at = place_now();
  // The token read is the name; the place is its first character.
  int length = static_cast<int>(std::strlen(t.val.id));
  // For a name of 4 letters whose last one is in column 12, the place is 12 - 4 + 1 = 9.
  at.column = at.column - length + 1 < 1 ? 1 : at.column - length + 1;
  if (defining) facts.defined[i] = at;
  if (facts.first_use[i].line == 0) facts.first_use[i] = at;
}

void note_fp_fault(int flags) {
  facts.fp_stop = true;
  // When several flags are up, division by zero is named before overflow, and overflow before an
  // invalid operation.
  facts.fp_kind = flags & FE_DIVBYZERO ? "division by zero"
                  : flags & FE_OVERFLOW ? "overflow"
                                        : "invalid operation";
  facts.fp_time = time_now();
  facts.fp_block = -1;
}

void charge_fp_fault() {
  if (!facts.fp_stop) return;
  facts.fp_block = -1;
  // Infinity minus itself and NaN minus itself are both NaN, which compares unequal to 0.
  auto finite = [](double v) { return v - v == 0.0; };
  for (int i = 1; i < lastblk && facts.fp_block < 0; ++i) {
    const block& b = slist[i];
    if (b.fnum < 0 || b.id[0] == 0 || finite(b.value)) continue;
    // A block without an input list keeps this true and is charged if its own value is not finite.
    // If a is infinite from finite inputs and b reads a, b is passed over and a is charged. When
    // no block qualifies, fp_block stays -1.
    bool inputs_finite = true;
    for (int e = b.input_list_ptr; e >= 0 && inputs_finite; ++e) {
      const exp_elmt& x = input_list[e];
      if (x.op_flag == 0 && !finite(slist[x.val.blk].value)) inputs_finite = false;
      if (x.end_flag == -1) break;
    }
    if (inputs_finite) facts.fp_block = i;
  }
  // Subtracting infinities in the test raises the invalid flag itself, which a later check_fpe
  // would take for a new fault.
  std::feclearexcept(FE_ALL_EXCEPT);
}

int nearest_functions(const char* name, const char* out[3]) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Edits between two short words (a keyword has at most ten letters).
  auto distance = [&](const char* a, const char* b) {
    int la = static_cast<int>(std::strlen(a)), lb = static_cast<int>(std::strlen(b));
    // The table holds words of up to 15 letters; 99 lies beyond any distance searched for.
    if (la > 15 || lb > 15) return 99;
    int d[16][16];
    for (int x = 0; x <= la; ++x) d[x][0] = x;
    for (int y = 0; y <= lb; ++y) d[0][y] = y;
    for (int x = 1; x <= la; ++x)
      for (int y = 1; y <= lb; ++y) {
        // Case is ignored, and two swapped letters cost two changes: "gian" is 2 away from "gain".
        int change = d[x - 1][y - 1] + (lower(a[x - 1]) != lower(b[y - 1]));
        int drop = d[x - 1][y] + 1, add = d[x][y - 1] + 1;
        d[x][y] = change < drop ? (change < add ? change : add) : (drop < add ? drop : add);
      }
    return d[la][lb];
  };
  int n = 0;
  // Distance 2 is tried only when nothing lies at distance 1, so all results are equally near and
  // stand in table order. An exact match is not offered, and entries of out from n on stay
  // untouched.
  for (int most = 1; most <= 2 && n == 0; ++most)
    for (int code = 0; code < FUNC_COUNT && n < 3; ++code) {
      const char* keyword = functs[code].keyword;
      if (keyword[0] && distance(name, keyword) == most) out[n++] = keyword;
    }
  return n;
}

void gnu_note_after_error(source_place where, const char* text) {
  if (!gnu) return;
  note_pending = true;
  note_place = where;
  // The text is copied, cut to 159 characters, so the caller's buffer need not last until the
  // error; a second note replaces one still pending.
  std::snprintf(note_text, sizeof note_text, "%s", text);
}

void gnu_fp_fault() {
  if (!gnu || !facts.fp_stop) return;
  char time[32];
  std::snprintf(time, sizeof time, "%.9E", facts.fp_time);
  int i = facts.fp_block;
  if (i > 0 && facts.defined[i].line > 0)
    error_printf("%s:%i:%i: error: Floating point error! (%s in \"%s\" at t = %s)\n", file_name(),
                 facts.defined[i].line, facts.defined[i].column, facts.fp_kind, slist[i].id, time);
  else
    error_printf("%s: error: Floating point error! (%s at t = %s)\n", file_name(), facts.fp_kind, time);
}

void gnu_undefined(int i) {
  // gnu_line is bypassed because the place is the stored first use, not where the lexer stands
  // now. The error counters don't change here.
  if (!gnu && !message_watch) return;
  source_place at = facts.first_use[i];
  char text[64];
  std::snprintf(text, sizeof text, "Undefined identifier \"%s\"", slist[i].id);
  if (message_watch) message_watch(false, at.line, at.line > 0 ? at.column : 0, text, std::strlen(text));
  if (!gnu) return;
  if (at.line > 0)
    error_printf("%s:%i:%i: error: %s\n", file_name(), at.line, at.column, text);
  else
    error_printf("%s: error: %s\n", file_name(), text);
}

void point_it_out() {
  // The report has already been counted, so 1 means the first on this line; later ones get no
  // pointer line.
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

// The current token counts too: if it is already ';' nothing is read, and the ';' is left as the
// current token.
void skip_to_semi() {
  while (nextchar != EOF_MARK && !is_punct(';')) get_token();
}

void diagnostics_reset() {
  // The gnu setting is cleared as well, so diagnostics_gnu has to be called after this;
  // message_watch is kept.
  gnu = false;
  facts = model_facts{};
  note_pending = false;
  err_count = 0;
  line_err_ct = 0;
}

}  // namespace kelvor
