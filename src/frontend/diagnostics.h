// Diagnostics and error recovery: numbered and free-text messages, the pointer line,
// the error limit, error actions and the expectation routines.
#pragma once
#include <cstddef>

#include "model/model.h"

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
/// Shown every error and warning as it is reported, with the line and the column that
/// --errors=gnu gives (0 and 0 for an error without a place) and the message's n bytes
/// without its line end; set by the library, null otherwise.
extern void (*message_watch)(bool warning, int line, int column, const char* text, std::size_t n);

/// Where a character of the model file stands: line and column counted from 1; line 0
/// for nowhere.
struct source_place {
  int line;
  int column;
};

/// What the console's messages leave out, kept as data for whoever reports it: the
/// --errors=gnu lines, and a program that runs a model and asks for the facts.
struct model_facts {
  source_place first_use[BLOCK_CAP];  // where each block's name first stands
  source_place defined[BLOCK_CAP];    // where each block's definition begins
  bool fp_stop;          // the run stopped on a floating-point error
  const char* fp_kind;   // "division by zero", "overflow" or "invalid operation"
  double fp_time;        // the time of the step it came in
  int fp_block;          // the block it is charged to, -1 when none could be
};
extern model_facts facts;

/// The place of the last character consumed, where the pointer line's arrow points.
source_place place_now();
/// Notes where block i's name stands, the token just read: its first use when it has
/// none yet, its definition when defining.
void note_block_place(int i, bool defining);
/// Notes the run's stop on a floating-point error: the exception flags raised (fenv's),
/// and the time now; the block is found once the run has unwound (charge_fp_fault).
void note_fp_fault(int flags);
/// Charges the noted floating-point error to a block: the first whose value is not
/// finite while every block it reads is (the fault's first trace).
void charge_fp_fault();
/// Up to three function keywords nearest to name (fewest edits, at most two), nearest
/// first; their number.
int nearest_functions(const char* name, const char* out[3]);
/// With --errors=gnu, "FILE:LINE:COLUMN: note: TEXT" right after the next error line.
void gnu_note_after_error(source_place where, const char* text);
/// With --errors=gnu, the line of a run stopped on a floating-point error (after
/// charge_fp_fault).
void gnu_fp_fault();
/// With --errors=gnu, the line of an identifier left undefined, at its first use.
void gnu_undefined(int i);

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
