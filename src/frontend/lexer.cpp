// Source reader and lexer.
#include "frontend/lexer.h"

#include <cmath>
#include <cstring>

#include "frontend/diagnostics.h"
#include "platform/console.h"
#include "platform/files.h"
#include "math/cr_math.h"

namespace kelvor {

char line[LINE_BUF];
int indx = 0;
int line_offset = 0;
int LINE_LEN = 71;
int line_num = 0;
char nextchar = 0;
token t;
std::FILE* in = nullptr;
const char* in_name = nullptr;
int Echo = 0;

// ORDER: the members of control_list.
const char controls[8][11] = {
    "timing    ", "end       ", "echo_on   ", "echo_off  ",
    "width     ", "randseed  ", "randomize ", "..........",
};

namespace {

struct {
  unsigned eof : 1;  // the end of the file has reached nextchar once already
} flags;

const char legal_ops[9] = "+-*/%|^";
const char legal_punct[8] = "=,():;";

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Words compare without regard to the case of their ASCII letters, whatever the locale.
bool same_word(const char* a, const char* b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *a && lower(*a) == lower(*b); ++a, ++b) {
  }
  return lower(*a) == lower(*b);
}

// The echo writes the chunk as it is, except that the end-of-file mark shows as a
// no-break space, the console speaking UTF-8.
void echo_chunk() {
  console_printf("%5i:  ", line_num + 1);
  std::size_t n = std::strlen(line);
  std::size_t from = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (line[k] == EOF_MARK) {
      console_write(line + from, k - from);
      console_write("\xC2\xA0", 2);
      from = k + 1;
    }
  }
  console_write(line + from, n - from);
  if (n == 0 || line[n - 1] != '\n') console_write("\n", 1);
}

// The model file is read through its descriptor in blocks of our own: a model that comes
// from a pipe or a FIFO then waits for its bytes in a way that a stop signal can break.
char file_bytes[4096];  // bytes of the model file read ahead
long file_used = 0;     // bytes of file_bytes already handed out
long file_have = 0;     // bytes in file_bytes
bool file_ended = false;

int next_file_byte() {
  while (file_used == file_have) {
    if (file_ended) return EOF;
    long n = model_file_read(in, file_bytes, sizeof file_bytes);
    if (n < 0) fatal_stop();
    if (n == 0) {
      file_ended = true;  // an end once seen stays, as every refill after it reads only the mark
      return EOF;
    }
    file_used = 0;
    file_have = n;
  }
  return static_cast<unsigned char>(file_bytes[file_used++]);
}

void refill() {
  // A chunk that did not end its line is followed by the rest of that line.
  std::size_t before = std::strlen(line);
  bool continues = before > 0 && line[before - 1] != '\n' && line[before - 1] != EOF_MARK;
  line_offset = continues ? line_offset + static_cast<int>(before) : 0;
  indx = 0;
  char ch;
  do {
    int c = next_file_byte();
    ch = c == EOF ? EOF_MARK : static_cast<char>(c);
    line[indx++] = ch;
  } while (ch != EOF_MARK && ch != '\n' && indx < LINE_LEN);
  line[indx] = 0;
  if (Echo) echo_chunk();
  indx = 0;
}

// Keyword search: a copy padded to 10 characters, compared without regard to case
// with each row up to the end mark.
int find_keyword(const char (*table)[11], const char* word) {
  char padded[11];
  std::size_t n = std::strlen(word);
  if (n > 10) return -1;
  std::memset(padded, ' ', 10);
  std::memcpy(padded, word, n);
  padded[10] = 0;
  for (int row = 0; std::strcmp(table[row], "..........") != 0; ++row) {
    if (same_word(padded, table[row])) return row;
  }
  return -1;
}

void read_number() {
  number_builder n;
  while (is_digit(nextchar)) n.whole_digit(cin() - '0');
  if (nextchar == '.') {
    cin();
    while (is_digit(nextchar)) n.fraction_digit(cin() - '0');
  }
  if (nextchar == 'e' || nextchar == 'E') {
    cin();
    char sign = 0;
    if (nextchar == '+' || nextchar == '-') sign = cin();
    while (is_digit(nextchar)) n.exponent_digit(cin() - '0');
    if (sign == '-') n.exponent_negative();
  }
  t.t = number;
  if (!n.value(&t.val.number)) ERRMSG("Floating point overflow!\n");
}

}  // namespace

bool number_builder::value(double* out) const {
  long x = x_negative_ ? -x_ : x_;
  double m = m_;
  *out = 0.0;
  if (m == 0.0) return true;
  if (std::log10(m) + static_cast<double>(x) > 308.24) return false;
  if (x > 308) {
    // 10^x alone would overflow where m is small enough for the product to fit.
    *out = m * cr_pow(10.0, static_cast<double>(x - 308)) * 1e308;
  } else if (x < -307) {
    // 10^x alone would lose digits or round to zero where m is large enough for the
    // product to be normal. Within the normal range 10^x is taken whole, rounded once.
    *out = m * 1e-300 * cr_pow(10.0, static_cast<double>((x < -1000 ? -1000 : x) + 300));
  } else {
    *out = m * cr_pow(10.0, static_cast<double>(x));
  }
  return true;
}

char cin() {
  char c = nextchar;
  if (c == '\n') {
    ++line_num;
    line_err_ct = 0;
  }
  if (line[indx] == 0) refill();
  if (nextchar != EOF_MARK) {
    nextchar = line[indx++];
  } else {
    if (flags.eof) ERROR(1);
    flags.eof = 1;
  }
  return c;
}

void skip_wspace() {
  for (;;) {
    while (static_cast<signed char>(nextchar) < '!' && nextchar != EOF_MARK) cin();
    if (nextchar != '[') return;
    skip_comment();
  }
}

// Comments nest; the depth is counted rather than recursed, so that a file of a million
// '[' cannot exhaust the stack.
void skip_comment() {
  long depth = 0;
  cin();  // the '['
  ++depth;
  while (depth > 0) {
    if (nextchar == ']') {
      cin();
      --depth;
    } else if (nextchar == '[') {
      cin();
      ++depth;
    } else {
      cin();
      if (nextchar == EOF_MARK) {
        ERROR(51);
        cin();
      }
    }
  }
}

void get_token() {
  skip_wspace();
  if (nextchar == EOF_MARK) {
    t.t = eof;
    return;
  }
  if (nextchar == '"') {
    cin();
    char text[80];
    int n = 0;
    while (nextchar != '"' && nextchar != EOF_MARK && n < 79) text[n++] = cin();
    text[n] = 0;
    t.t = string;
    std::memcpy(t.val.string, text, static_cast<std::size_t>(n) + 1);
    if (nextchar == EOF_MARK) {
      ERROR(55);
      cin();
    } else if (nextchar != '"' && n == 79) {
      ERROR(54);
      while (nextchar != '"') cin();  // at the end of the file cin ends the run
    }
    cin();
    return;
  }
  if (is_letter(nextchar) || nextchar == '_') {
    char word[NAME_LEN + 1];
    int n = 0;
    while ((is_letter(nextchar) || is_digit(nextchar) || nextchar == '_') && n < NAME_LEN) word[n++] = cin();
    word[n] = 0;
    if (is_letter(nextchar) || is_digit(nextchar) || nextchar == '_') {
      ERROR(53);
      while (is_letter(nextchar) || is_digit(nextchar) || nextchar == '_') cin();
    }
    for (int code = 0; code < FUNC_COUNT; ++code) {
      if (functs[code].keyword[0] && same_word(word, functs[code].keyword)) {
        t.t = function;
        t.val.function = static_cast<func_list>(code);
        return;
      }
    }
    int row = find_keyword(controls, word);
    if (row >= 0) {
      t.t = control;
      t.val.control = static_cast<control_list>(row);
      return;
    }
    t.t = id;
    std::memcpy(t.val.id, word, static_cast<std::size_t>(n) + 1);
    return;
  }
  if (is_digit(nextchar) || nextchar == '.') {
    read_number();
    return;
  }
  char c = cin();
  if (c != 0 && std::strchr(legal_ops, c)) {
    bool unary = c == '-' && (t.t == op || (t.t == punct && t.val.op != ')'));
    t.t = op;
    t.val.op = unary ? '~' : c;
  } else if (c != 0 && std::strchr(legal_punct, c)) {
    t.t = punct;
    t.val.op = c;
  } else {
    t.t = unknown;
    t.val.op = c;
  }
}

void lexer_reset() {
  std::memset(line, 0, sizeof line);
  indx = 0;
  line_offset = 0;
  LINE_LEN = 71;
  line_num = 0;
  nextchar = 0;
  std::memset(&t, 0, sizeof t);
  Echo = 0;
  flags.eof = 0;
  file_used = file_have = 0;
  file_ended = false;
}

}  // namespace kelvor
