// Expression compiler: names to block numbers, infix expressions to packed postfix lists,
// expression, name and parameter lists.
#pragma once
#include <cstdint>

namespace kelvor {

/// Block number of the name in the current token; a new name gets the next block.
int16_t get_index();
/// Advances blk_num; fatal when the block table is full.
void inc_b_ptr();
/// Makes a new nameless block for the output statement whose keyword is current.
void claim_block();
/// Advances i_list_ptr; fatal when the element pool is full.
void inc_i_ptr();
/// Hash slot where the probe for a name starts, with the given number of blocks.
int first_slot(const char* name, int max_blocks);

struct e_node {
  int16_t precedence;  // table value while placed, one more once linked
  int16_t sign;        // parity of the prefix minus signs of an operand or sub-expression
  enum kind : int16_t { aroot = 0, num, identifier, op } is;  // node kind
  union {
    double num;   // number
    int16_t blk;  // block
    char op;      // operator character
  } val;
  int16_t father;  // parent, -1 for none
  int16_t lson;    // left child, -1 for none
  int16_t rson;    // right child, -1 for none
};

constexpr int ETREE_SIZE = 100;
extern e_node etree[ETREE_SIZE];  // the node pool, reused by every expression
extern int16_t topfree;           // next free node

/// Parses one expression and appends its packed form; aligned -1 when the current token
/// already is its first token.
void get_expression(int16_t aligned);
/// Builds the tree of an expression or parenthesised sub-expression; returns its root.
int16_t get_tree(int16_t aligned);
/// Reads prefix minus signs and one operand or sub-expression; returns its node.
int16_t get_term(int16_t aligned);
/// Table value of the operator held by a node: the lower, the looser it binds.
int16_t get_prec(int16_t node);
/// A fresh node of the pool; abandons the statement when all are in use.
int16_t freenode();
/// Appends the subtree under a node to the element pool in postfix order.
void pack_exp(int16_t node);
/// Returns the node pool to its start-up state.
void compiler_reset();

/// Reads ( expression, ... ); returns the number of expressions.
int get_exp_list();
/// Reads ( [-]name, ... ) or ( ); returns the number of names.
int get_input_list();
/// Reads ; or : number, ... ; into the current block's parameters.
void get_params();

}  // namespace kelvor
