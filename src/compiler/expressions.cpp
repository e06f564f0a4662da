// Expression parser and packer: operator-precedence insertion into a node pool, packed
// in postfix order into the element pool.
#include <cstdio>
#include <cstring>

#include "compiler/compiler.h"
#include "model/model.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"

namespace kelvor {

e_node etree[ETREE_SIZE];
// get_expression rewinds this to 0, which frees the whole pool at once. Node indexes therefore
// mean nothing once the next expression starts.
int16_t topfree = 0;

// Fields keep what an earlier expression left in them, so the caller must fill them. Parentheses
// cost a node too: a+b takes four (root, a, +, b) and (a)+b takes five.
int16_t freenode() {
  if (topfree == ETREE_SIZE) {
    ERRMSG("Expression too complex!\n");
    err_action(2);
  }
  return topfree++;
}

// Values are odd so that the one added after linking still falls below the next level. Division
// binds tighter than multiplication: a*b/c groups as a*(b/c), while a/b*c groups as (a/b)*c.
int16_t get_prec(int16_t node) {
  switch (etree[node].val.op) {
    case '+': case '-': return 1;
    case '%': case '|': return 3;
    case '*': return 5;
    case '/': return 7;
    case '^': return 9;
    case '~': return 11;
    default: return 0;
  }
}

namespace {

// A name followed by "(" is used as a function it is not: the error that follows gets a
// note, at the name, naming the nearest function keywords.
void suggest_function(int blk) {
  const char* near[3];
  int n = nearest_functions(slist[blk].id, near);
  if (n == 0) return;
  char text[128];
  int k = std::snprintf(text, sizeof text, "\"%s\" is not a function; nearest: ", slist[blk].id);
  // snprintf returns the length it wanted, so k can pass the buffer size. The test on k then ends
  // the loop before the size subtraction can wrap.
  for (int j = 0; j < n && k > 0 && k < static_cast<int>(sizeof text); ++j)
    k += std::snprintf(text + k, sizeof text - static_cast<std::size_t>(k), "%s\"%s\"", j ? ", " : "", near[j]);
  source_place at = place_now();
  at.column -= static_cast<int>(std::strlen(slist[blk].id)) - 1;
  gnu_note_after_error(at, text);
}

}  // namespace

// Leaves the operand's last token current; get_tree reads the one after it.
int16_t get_term(int16_t aligned) {
  int16_t sign = 1;
  if (aligned == 0) get_token();
  while (is_op('~')) {
    sign = static_cast<int16_t>(-sign);
    get_token();
  }
  int16_t n;
  if (t.t == number) {
    n = freenode();
    etree[n].is = e_node::num;
    etree[n].val.num = t.val.number;
  } else if (t.t == id) {
    n = freenode();
    etree[n].is = e_node::identifier;
    etree[n].val.blk = get_index();
    if (nextchar == '(') suggest_function(etree[n].val.blk);
  } else if (is_punct('(')) {
    n = get_tree(0);
    // The sign sits on the sub-expression's root, and pack_exp turns -1 into a trailing '~'. An
    // operand carries its own sign instead, so -a^2 negates a before the power.
    etree[n].sign = sign;
    expect_rparen(3);
    return n;
  } else {
    ERRMSG("Illegal expression!\n");
    err_action(2);
    return -1;
  }
  e_node& e = etree[n];
  e.sign = sign;
  e.father = e.lson = e.rson = -1;
  e.precedence = 13;
  return n;
}

int16_t get_tree(int16_t aligned) {
  int16_t root = freenode();
  // Zero is below every known operator, so the climb below stops here and never leaves its own
  // parentheses.
  etree[root].precedence = 0;
  etree[root].is = e_node::aroot;
  etree[root].father = -1;
  etree[root].rson = -1;
  etree[root].sign = 1;
  int16_t cur = get_term(aligned);
  etree[root].lson = cur;
  etree[cur].father = root;
  get_token();
  while (t.t == op) {
    int16_t n = freenode();
    etree[n].is = e_node::op;
    etree[n].val.op = t.val.op;
    etree[n].precedence = get_prec(n);
    int16_t follower = cur;
    int16_t walker = etree[cur].father;
    // Climb past everything that binds at least as tightly. In a-b-c the second '-' has 1 against
    // the placed 2, so it climbs and takes a-b as left son; in a-b*c the '*' has 5 against 2 and
    // takes only b.
    while (etree[n].precedence < etree[walker].precedence) {
      follower = walker;
      walker = etree[walker].father;
    }
    etree[n].father = walker;
    etree[n].lson = follower;
    etree[follower].father = n;
    if (etree[walker].lson == follower)
      etree[walker].lson = n;
    else
      etree[walker].rson = n;
    // Raised only after the climb, so that an equal operator arriving later climbs over this one
    // and groups to the left.
    ++etree[n].precedence;
    cur = get_term(0);
    etree[n].rson = cur;
    etree[cur].father = n;
    get_token();
  }
  etree[root].precedence = 13;
  return root;
}

void inc_i_ptr() {
  ++i_list_ptr;
  if (i_list_ptr >= MAX_INPUTS) {
    ERRMSG("Expression element limit exceeded!\n");
    err_action(1);
  }
}

namespace {

// Callers must still set op_flag and val.
exp_elmt& new_element() {
  inc_i_ptr();
  exp_elmt& e = input_list[i_list_ptr];
  e.end_flag = 0;
  e.sign = 1;
  return e;
}

}  // namespace

// The pack is iterative over the tree's links, so no expression can deepen the stack;
// the order is post-order: left subtree, right subtree, the node itself.
void pack_exp(int16_t node) {
  // Equals the father of a top root, so the first visit counts as coming from above. The node
  // passed in must have father -1.
  int16_t from = -1;  // the node the walk came from
  int16_t at = node;
  int16_t stop = etree[node].father;
  while (at != stop) {
    const e_node& e = etree[at];
    if (from == e.father && e.lson != -1) {
      from = at;
      at = e.lson;
      continue;
    }
    if ((from == e.father || from == e.lson) && e.rson != -1) {
      from = at;
      at = e.rson;
      continue;
    }
    switch (e.is) {
      case e_node::aroot:
        if (e.sign == -1) {
          exp_elmt& x = new_element();
          x.op_flag = -1;
          x.val.op = '~';
        }
        break;
      case e_node::num: {
        exp_elmt& x = new_element();
        x.op_flag = 1;
        x.val.num = e.val.num;
        x.sign = e.sign;
        break;
      }
      case e_node::identifier: {
        exp_elmt& x = new_element();
        x.op_flag = 0;
        x.val.blk = e.val.blk;
        x.sign = e.sign;
        break;
      }
      case e_node::op: {
        exp_elmt& x = new_element();
        x.op_flag = -1;
        x.val.op = e.val.op;
        break;
      }
    }
    from = at;
    at = e.father;
  }
}

void get_expression(int16_t aligned) {
  // Taken before packing moves i_list_ptr; get_tree itself appends no elements.
  int16_t start = static_cast<int16_t>(i_list_ptr + 1);
  topfree = 0;
  int16_t root = get_tree(aligned);
  pack_exp(root);
  input_list[i_list_ptr].end_flag = -1;
  slist[index].input_list_ptr = start;
}

void compiler_reset() {
  topfree = 0;
  for (e_node& n : etree) n = e_node{};
}

}  // namespace kelvor
