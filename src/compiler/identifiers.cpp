// Identifier table: an open-addressing hash table of block numbers, and the handing out
// of block numbers.
#include <cstring>

#include "compiler/compiler.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "model/model.h"

namespace kelvor {

void inc_b_ptr() {
  ++blk_num;
  if (blk_num >= MAX_BLOCKS) {
    ERRMSG("Identifier limit exceeded!\n");
    err_action(1);
  }
}

void claim_block() {
  inc_b_ptr();
  index = blk_num;
  block& b = slist[index];
  b.value = 0.0;
  b.fnum = t.val.function;
  mark_not_current(b);
  b.in_process = 0;
}

int first_slot(const char* name, int max_blocks) {
  uint16_t h = 0;
  for (const char* p = name; *p; ++p)
    h = static_cast<uint16_t>(h * 1129u + static_cast<unsigned char>(*p));
  return h % (max_blocks - 1) + 1;
}

int16_t get_index() {
  // The room check comes first, for known names too: once the last block is handed
  // out no name can be looked up at all.
  inc_b_ptr();
  --blk_num;
  const char* name = t.val.id;
  if (std::strcmp(name, "_T_") == 0) return 0;
  int s = first_slot(name, MAX_BLOCKS);
  for (;;) {
    if (hashmap[s] == -1) {
      inc_b_ptr();
      hashmap[s] = blk_num;
      std::strcpy(slist[blk_num].id, name);
      note_block_place(blk_num, false);
      return blk_num;
    }
    if (std::strcmp(name, slist[hashmap[s]].id) == 0) return hashmap[s];
    s = s % (MAX_BLOCKS - 1) + 1;
  }
}

}  // namespace kelvor
