// Model tables: allocation once at start-up, the counters.
#include "model/model.h"

#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/process.h"

namespace kelvor {

block* slist = nullptr;
exp_elmt* input_list = nullptr;
f fileid;
int16_t file_num = 0;
int16_t MAX_BLOCKS = 0;
int16_t MAX_INPUTS = 0;
int16_t blk_num = 0;
int16_t i_list_ptr = -1;
int16_t index = 0;
int16_t lastblk = 0;
int16_t current = 0;
int16_t plot_state = 0;
int16_t hashmap[BLOCK_CAP];

namespace {
// The tables are allocated once at the cap and reused by every model read in one process.
block block_table[BLOCK_CAP];
exp_elmt element_pool[9 * BLOCK_CAP];
bool tables_used = false;  // a model of this process has written the tables
}  // namespace

long max_blocks_for(long free_bytes) {
  long n = (free_bytes - MEMORY_HELD) / BLOCK_BUDGET;
  return n > BLOCK_CAP ? BLOCK_CAP : n;
}

// Virtual memory makes the heap as large as the system's limit on the data allows.
long free_memory() { return memory_limit(); }

bool initialize_with(long free_bytes) {
  long n = max_blocks_for(free_bytes);
  if (n < 6) {
    console_puts("Insufficient memory!\n");
    return false;
  }
  MAX_BLOCKS = static_cast<int16_t>(n);
  MAX_INPUTS = static_cast<int16_t>(9 * n);
  input_list = element_pool;
  slist = block_table;
  // Static storage starts zero-filled: the first model of a process has nothing to clear,
  // and clearing it anyway was a large part of a short run's start.
  if (tables_used) {
    std::memset(input_list, 0, sizeof(exp_elmt) * static_cast<std::size_t>(MAX_INPUTS));
    std::memset(slist, 0, sizeof(block) * static_cast<std::size_t>(MAX_BLOCKS));
  }
  tables_used = true;
  for (int i = 0; i < MAX_BLOCKS; ++i) {
    block& b = slist[i];
    for (double& p : b.params) p = 0.0;
    b.fnum = -1;
    b.value = 0.0;
    mark_not_current(b);
    b.in_process = 0;
    b.is_history = 0;
    b.id[0] = 0;
    hashmap[i] = -1;
  }
  std::strcpy(slist[0].id, "_T_");
  return true;
}

void model_reset() {
  slist = nullptr;
  input_list = nullptr;
  std::memset(&fileid, 0, sizeof fileid);
  file_num = 0;
  MAX_BLOCKS = 0;
  MAX_INPUTS = 0;
  blk_num = 0;
  i_list_ptr = -1;
  index = 0;
  lastblk = 0;
  current = 0;
  plot_state = 0;
  for (int16_t& h : hashmap) h = -1;
}

}  // namespace kelvor
