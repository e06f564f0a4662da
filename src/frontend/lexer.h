// Source reader and lexer: the line buffer, the echo, one character of lookahead, tokens.
#pragma once
#include <cstdio>
#include "model/model.h"

namespace kelvor {

// ORDER: `controls` lists the control keywords in this order.
enum control_list : int16_t { timing = 0, end, echo_on, echo_off, width, randseed, randmize };

// Token kinds, in this order.
enum token_type : int16_t { number = 0, id, op, function, control, punct, unknown, string, eof };

struct token {
  token_type t;  // the kind
  union {
    double number;        // a numeric literal
    char id[16];          // an identifier as written
    char op;              // + - * / % | ^, or ~ for a unary minus; also punct and unknown
    func_list function;   // row of the keyword in functs
    control_list control; // row of the keyword in controls
    char string[80];      // text between double quotes
  } val;
};

constexpr char EOF_MARK = static_cast<char>(0xFF);  // the end of the file as a character
constexpr int LINE_BUF = 256;                       // bytes of the line buffer

extern char line[LINE_BUF];  // the current chunk of the model file
extern int indx;             // next position of line that cin moves into nextchar
extern int line_offset;      // characters of the model file's line before the chunk in line
extern int LINE_LEN;         // largest number of characters of a chunk
extern int line_num;         // newlines consumed so far
extern char nextchar;        // the lookahead character
extern token t;              // the current token
extern std::FILE* in;        // the model file
extern const char* in_name;  // the model file's name as given, null before it is opened
extern int Echo;             // echo switch

extern const char controls[8][11];  // control keywords, padded to 10; row 7 is the end mark

constexpr int NAME_LEN = 15;  // the significant characters of a name; the rest is ignored

/// A number built from its written digits as the reader builds it: the whole digits, the
/// fraction digits each divided by its power of ten, then the power of ten of the
/// exponent. The model's numbers and the command line's go through this one conversion,
/// so that both give the same bits.
class number_builder {
 public:
  void whole_digit(int d) { m_ = 10.0 * m_ + d; }
  void fraction_digit(int d) {
    m_ = m_ + d / s_;
    s_ = 10.0 * s_;
  }
  // Counted in a long that stops growing far beyond any double's range, so that a
  // thousand digits of exponent cannot overflow it.
  void exponent_digit(int d) {
    if (x_ < 100000000) x_ = 10 * x_ + d;
  }
  void exponent_negative() { x_negative_ = true; }
  /// The number; false (and 0) when it is too large for a double.
  bool value(double* out) const;

 private:
  double m_ = 0.0;   // the digits so far
  double s_ = 10.0;  // what the next fraction digit is divided by
  long x_ = 0;       // the exponent's digits so far
  bool x_negative_ = false;
};

/// Returns the lookahead character and moves the next one of the file into nextchar.
char cin();
/// Consumes white space and comments.
void skip_wspace();
/// Consumes one comment (nextchar is '['), nested comments included.
void skip_comment();
/// Reads the next token into t.
void get_token();
/// Returns the reader to its start-up state (the model file stays as it is).
void lexer_reset();

/// True when the current token is the punctuation character c.
inline bool is_punct(char c) { return t.t == punct && t.val.op == c; }
/// True when the current token is the operator character c.
inline bool is_op(char c) { return t.t == op && t.val.op == c; }

}  // namespace kelvor
