// Model tables: the block table, the expression element pool, the output file table.
#pragma once
#include <cstdint>
#include <cstdio>

namespace kelvor {

// Function codes. ORDER: the keyword table `functs` lists the keywords in this order,
// the dispatcher `user` holds the functions in this order.
enum func_list : int16_t {
  integral = 0, sine, cosine, tangent, polynomial, max, min, print, ifeq, plot,
  logarithm, derivative, delay1, atangent, limit, lintegral, write, integralb,
  lintegralb, f_and, f_or, f_not, f_nand, f_nor, f_xor, f_xnor, random, expr
};
constexpr int FUNC_COUNT = 28;

/// Keywords of the function codes, padded to 10 characters; row 27 is the end mark.
extern const char functs[FUNC_COUNT][11];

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

struct data_file;  // an open data file (output/write.h)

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
/// Sizes the tables from the free memory, allocates and clears them, primes the reader.
/// Ends the process (status 2) when too little memory is free.
void initialize();
/// The same with a given amount of free memory; returns false when it does not suffice
/// (the message has been printed).
bool initialize_with(long free_bytes);
/// Makes a new nameless block for the output statement whose keyword is current.
void claim_block();
/// Advances blk_num; fatal when the block table is full.
void inc_b_ptr();
/// Advances i_list_ptr; fatal when the element pool is full.
void inc_i_ptr();
/// Returns the tables and counters to their start-up state (frees nothing allocated once).
void model_reset();

/// Marks block b as not current for the present parity.
inline void mark_not_current(block& b) { b.current = (current & 1) ? 0 : -1; }
/// Marks block b current for the present parity.
inline void mark_current(block& b) { b.current = (current & 1) ? -1 : 0; }
/// True when block b holds this step's value.
inline bool is_current(const block& b) { return (b.current & 1) == (current & 1); }

}  // namespace kelvor
