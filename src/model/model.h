// Model tables: the block table, the expression element pool, the output file table.
#pragma once
#include <cstdint>
#include <cstdio>

#include "model/function_table.h"

namespace kelvor {

// The function codes, in the order of the rows of function_table.h.
#define KELVOR_CODE(code, ...) code,
enum func_list : int16_t { KELVOR_FUNCTIONS(KELVOR_CODE) };
#undef KELVOR_CODE
#define KELVOR_COUNT(...) +1
constexpr int FUNC_COUNT = 0 KELVOR_FUNCTIONS(KELVOR_COUNT);
#undef KELVOR_COUNT

/// What the table says of one function code.
struct function_row {
  const char* keyword;  // as written in a model; empty for the expression block
  arg_form form;        // how a definition reads its arguments
  history hist;         // when its blocks carry state
  step_shape shape;     // the family of its fast forms in a run
  int8_t regs;          // the parameters the compiled step keeps in its registers
};
#define KELVOR_ROW(code, keyword, body, form, hist, shape, piece, regs) \
  {keyword, arg_form::form, history::hist, step_shape::shape, regs},
inline constexpr function_row functs[FUNC_COUNT] = {KELVOR_FUNCTIONS(KELVOR_ROW)};
#undef KELVOR_ROW

/// True for the output statements print, plot and write.
constexpr bool is_output(int code) { return functs[code].form == arg_form::output_list; }
/// True when a block of the function, with the delay given, carries state between steps.
constexpr bool holds_state(int code, double delay) {
  return functs[code].hist == history::always ||
         (functs[code].hist == history::if_delayed && delay != 0);
}

struct block {
  double value;                 // output for the present time step
  int16_t fnum;                 // function code, -1 while only named
  int16_t input_list_ptr;       // first element of the inputs, -1 for none
  signed int current : 1;       // equals the step parity once value is up to date
  unsigned int in_process : 1;  // its function is running now
  unsigned int is_history : 1;  // carries state from step to step
  double params[10];            // parameters and working state, per function
  char id[16];                  // name; empty for print, plot and write blocks
};

struct exp_elmt {
  signed int end_flag : 2;  // 0 more follows, 1 ends an expression, -1 ends the list
  signed int op_flag : 2;   // -1 operator, 0 block reference, 1 number
  signed int sign : 2;      // factor +1 or -1 of an operand
  union {
    char op;      // operator character
    int16_t blk;  // referenced block
    double num;   // number
  } val;
};

constexpr int MAX_FILES = 8;
constexpr int FNAME_LEN = 80;
constexpr int BLOCK_CAP = 599;      // largest number of blocks, and the hash table's size
constexpr long MEMORY_HELD = 5000;  // bytes held back for everything else
constexpr long BLOCK_BUDGET = 190;  // bytes one block needs with its nine elements

struct data_file;  // an open data file (output/data_file.h)

struct f {
  char fnames[MAX_FILES][FNAME_LEN];  // file name of each write statement
  data_file* fptr[MAX_FILES];         // open stream of each, null until opened
};

extern block* slist;          // the block table, MAX_BLOCKS records
extern exp_elmt* input_list;  // the element pool, MAX_INPUTS elements
extern f fileid;              // the data files
extern int16_t file_num;      // write statements compiled so far
extern int16_t MAX_BLOCKS;    // records in slist
extern int16_t MAX_INPUTS;    // elements in input_list
extern int16_t blk_num;       // highest block number handed out
extern int16_t i_list_ptr;    // last element written
extern int16_t index;         // block that the statement being compiled defines
extern int16_t lastblk;       // one more than the highest block in use, set at end
extern int16_t current;       // the step parity, 0 or -1
extern int16_t plot_state;    // 0 no plot, 1 plot compiled, 2 screen open
extern int16_t hashmap[BLOCK_CAP];  // identifier hash table of block numbers

/// Number of blocks that fit in F free bytes, capped at BLOCK_CAP.
long max_blocks_for(long free_bytes);
/// Free heap bytes at start-up; effectively unlimited on a machine with virtual memory.
long free_memory();
/// Sizes the tables for the given free memory and clears them; false when it does not
/// suffice (the message has been printed).
bool initialize_with(long free_bytes);
/// Returns the tables and counters to their start-up state (frees nothing allocated once).
void model_reset();

// The time block _T_, block 0, keeps the run's clock in its parameters; these are their
// names. Its value is the time of the step being computed.
/// The time step h.
inline double& time_step(block& t = slist[0]) { return t.params[0]; }
/// The end time: the run goes on while the time is not past it.
inline double& end_time(block& t = slist[0]) { return t.params[1]; }
/// The time of the step being computed (step h times the steps done).
inline double& time_now(block& t = slist[0]) { return t.params[2]; }
/// The number of the step being computed, 1 at the first step.
inline double& step_count(block& t = slist[0]) { return t.params[3]; }
/// True during the run's first step, when outputs write their headers and open files.
inline bool first_step() { return slist[0].params[3] == 1.0; }

/// Marks block b as not current for the present parity.
inline void mark_not_current(block& b) { b.current = (current & 1) ? 0 : -1; }
/// Marks block b current for the present parity.
inline void mark_current(block& b) { b.current = (current & 1) ? -1 : 0; }
/// True when block b holds this step's value.
inline bool is_current(const block& b) { return (b.current & 1) == (current & 1); }

}  // namespace kelvor
