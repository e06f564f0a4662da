// Diagnostics and error recovery: numbered and free-text messages, the pointer line,
// the error limit, error actions and the expectation routines.
#pragma once
#include <cstddef>

namespace kelvor {

extern int err_count;    // errors counted so far
extern int line_err_ct;  // reports made on the current line
constexpr int MAX_ERR_CT = 25;

/// Unwinding to the statement loop's recovery point; code 1 ends the run, 2 abandons
/// the statement.
struct recovery {
  int code;
};

/// Reports a numbered message; returns only for non-terminal codes below the limit.
void ERROR(int code);
/// Reports a free text; returns unless the error limit is reached.
void ERRMSG(const char* text);
/// ERRMSG for a warning: reported and limited the same way, then not counted.
void WARNMSG(const char* text);
/// With on, every report is also written on standard error as
/// "FILE:LINE:COLUMN: error: MESSAGE" (or "warning:"), for editors (--errors=gnu).
void diagnostics_gnu(bool on);
/// Writes "FILE: error: TEXT" on standard error when diagnostics_gnu is on: an error of
/// the model that has no place in it (an undefined identifier).
void gnu_unplaced_error(const char* text);
/// Shown every error and warning as it is reported, with the line and the column that
/// --errors=gnu gives (0 and 0 for an error without a place) and the message's n bytes
/// without its line end; set by the library, null otherwise.
extern void (*message_watch)(bool warning, int line, int column, const char* text, std::size_t n);
/// Prints the pointer line under the last character consumed.
void point_it_out();
/// Carries out an error action; returns only for action 3.
void err_action(int action);
/// The fatal stop: ends the run through the driver.
[[noreturn]] void fatal_stop();

int expect_comma(int action);
int expect_colon(int action);
int expect_semi(int action);
int expect_equal(int action);
int expect_lparen(int action);
int expect_rparen(int action);
void expect_number(int action);
void expect_id(int action);
void expect_func(int action);
/// Skips tokens up to the next ';' or the end of the file.
void skip_to_semi();
/// Returns the counters to their start-up state.
void diagnostics_reset();

}  // namespace kelvor
