// The compiled step as x86-64 machine code (System V calls, or Windows' own), SSE2 scalar
// doubles.
//
// Each instruction of the program becomes the same operations on the same operands in
// the same order as its handler in the threaded loop: no multiply-add, no operand taken
// in another order, comparisons that raise invalid where the handler's do (comisd for
// < > >=, ucomisd for ==). Every result is stored in its register in memory as the
// handler stores it, so that a turn called out of line, a join of two paths and the end
// of the run find every value where the threaded loop leaves it; the xmm registers only
// keep copies of registers already stored, so that a value computed or read by one
// instruction is not loaded again by the next ones. rbx holds R; every other address the
// code reads (the time block's record, the parity, the poll countdown, the constants,
// the calls) lies within 2 GiB of R in the program's own image and is reached from rbx.
//
// acc is followed as the threaded loop keeps it: in an xmm register, in a slot of the
// frame across a call, or not known (at the step's start and where jumps land, where the
// compiler of the program knows it no more either). An instruction that reads it there,
// like any instruction the emitter does not know, leaves the program to the threaded loop.
#if defined(KELVOR_HAVE_ASMJIT) && (defined(__x86_64__) || defined(_M_X64))
#include <asmjit/x86.h>

#include <climits>
#include <cstring>

#include "engine/native_emit.h"
#include "engine/native_step.h"
#include "platform/keys.h"

namespace kelvor::native {

namespace {

using namespace asmjit;
using x86::Xmm;

constexpr int NO = -1;
// xmm0 and xmm1 carry the arguments of calls and are never handed out as registers of
// their own; xmm0 may keep a call's result.
constexpr int FIRST_FREE = 2;
constexpr int XMMS = 16;
// The calling convention. Windows: the argument of a turn in rcx, 32 bytes of the frame
// the callee may use, and xmm6 to xmm15 kept for the caller, saved by the code as it
// starts; System V: rdi, and every xmm the caller's to lose.
#if defined(_WIN32)
const x86::Gp ARG = x86::rcx;
const x86::Gp PIECE_PARAMS = x86::rdx;  // a piece's parameters, after its argument
constexpr int SHADOW = 32;
constexpr int KEPT_XMMS = 10;
#else
const x86::Gp ARG = x86::rdi;
const x86::Gp PIECE_PARAMS = x86::rdi;
constexpr int SHADOW = 0;
constexpr int KEPT_XMMS = 0;
#endif
// The frame below rbx: the callee's space, acc's slot, the caller's xmm; rsp 16-aligned.
constexpr int SLOT_AT = SHADOW;
constexpr int XMM_SAVED_AT = SHADOW + 16;
constexpr int FRAME = XMM_SAVED_AT + 16 * KEPT_XMMS;
static_assert(FRAME % 16 == 0, "the frame keeps rsp aligned for calls");
// The keys under which an xmm keeps the time step, read by every integrator's advance,
// and the constants the gates and the tests compare with or give.
constexpr int STEP_KEY = REG_CAP, HALF_KEY = REG_CAP + 1, ONE_KEY = REG_CAP + 2;

class emitter {
  template <class E>
  friend bool ::kelvor::native::emit_family(E& e, const ins& p, int kidx);

 public:
  explicit emitter(x86::Assembler& as) : a(as) {
    for (int x = 0; x < XMMS; ++x) held[x] = NO, used[x] = 0;
  }
  bool run();
  const char* why = nullptr;

 private:
  x86::Assembler& a;
  int held[XMMS];       // the register whose copy each xmm keeps, NO for none
  unsigned used[XMMS];  // when each was last used, for the choice of one to reuse
  unsigned locked = 0;  // xmm the current instruction holds on to
  unsigned clock = 0;
  int acc = NO;           // the xmm of acc
  bool acc_slot = false;  // acc in the frame's slot
  Label top, leave, thrown;
  Label* at = nullptr;  // the labels of the instructions where jumps land

  void fail(const char* w) {
    if (!why) why = w;
  }
  x86::Mem reg(int r) {
    switch (r) {
      case STEP_KEY: return far(&time_step());
      case HALF_KEY: return far(&numbers.half);
      case ONE_KEY: return far(&numbers.one);
      default: return x86::qword_ptr(x86::rbx, r * 8);
    }
  }
  x86::Mem far(const void* p, int size = 8) {
    const long long d = static_cast<const char*>(p) - reinterpret_cast<const char*>(regs);
    if (d < INT_MIN / 2 || d > INT_MAX / 2) fail("the program's data lies too far from its registers");
    return x86::ptr(x86::rbx, static_cast<int32_t>(d), static_cast<uint32_t>(size));
  }
  x86::Mem call_slot(call_slot s) { return far(&calls[s]); }
  static x86::Mem slot() { return x86::qword_ptr(x86::rsp, SLOT_AT); }

  void forget_all() {
    for (int x = 0; x < XMMS; ++x) held[x] = NO;
  }
  // Where jumps land and the step starts: nothing known.
  void join() {
    forget_all();
    acc = NO;
    acc_slot = false;
  }
  int holder(int r) const {
    for (int x = 0; x < XMMS; ++x)
      if (held[x] == r) return x;
    return NO;
  }
  void touch(int x) {
    used[x] = ++clock;
    locked |= 1u << x;
  }
  // An xmm for a new value: a free one, else the one used longest ago; never acc's, nor
  // one the instruction holds.
  Xmm take() {
    int best = NO;
    for (int x = FIRST_FREE; x < XMMS; ++x) {
      if (x == acc || (locked >> x & 1)) continue;
      if (held[x] == NO) {
        best = x;
        break;
      }
      if (best == NO || used[x] < used[best]) best = x;
    }
    if (best == NO) {
      fail("out of xmm registers");
      best = FIRST_FREE;
    }
    held[best] = NO;
    touch(best);
    return x86::xmm(best);
  }
  // Register r as an operand: its xmm when one keeps it, else its memory.
  Operand src(int r) {
    int x = holder(r);
    if (x == NO) return reg(r);
    touch(x);
    return x86::xmm(x);
  }
  // Register r in an xmm that keeps it.
  Xmm load(int r) {
    int x = holder(r);
    if (x != NO) {
      touch(x);
      return x86::xmm(x);
    }
    Xmm v = take();
    a.movsd(v, reg(r));
    held[v.id()] = r;
    return v;
  }
  void move(const Xmm& to, const Operand& from) {
    if (from.isReg()) {
      if (from.as<Xmm>().id() != to.id()) a.movapd(to, from.as<Xmm>());
    } else {
      a.movsd(to, from.as<x86::Mem>());
    }
  }
  // Register r in a new xmm, to be worked on. A number, a parameter, a state or the time
  // step is kept in an xmm of its own first: they are read again more often than blocks.
  Xmm fresh(int r) {
    if (holder(r) == NO && r >= KEPT_BASE && (r < TEMP_BASE || r >= STEP_KEY)) load(r);
    Operand s = src(r);
    Xmm v = take();
    move(v, s);
    return v;
  }
  // acc in an xmm, left as it is.
  Xmm acc_in() {
    if (acc == NO && acc_slot) {
      Xmm v = take();
      a.movsd(v, slot());
      acc = v.id();
      acc_slot = false;
    }
    if (acc == NO) {
      fail("acc read where it is not known");
      return x86::xmm(FIRST_FREE);
    }
    touch(acc);
    return x86::xmm(acc);
  }
  // acc in an xmm to be worked on: the instruction gives acc a new value.
  Xmm acc_spent() {
    Xmm v = acc_in();
    held[v.id()] = NO;
    acc = NO;
    return v;
  }
  // Stores v in register r, which v then keeps unless it keeps another one.
  void store(int r, const Xmm& v) {
    a.movsd(reg(r), v);
    for (int x = 0; x < XMMS; ++x)
      if (held[x] == r && x != static_cast<int>(v.id())) held[x] = NO;
    if (held[v.id()] == NO) held[v.id()] = r;
  }
  // The result of an instruction in v: stored in regs[d] (but for the scratch slot, which
  // nothing reads), v keeping it; acc too when the handler sets it.
  void result(const Xmm& v, int d, bool sets) {
    const int x = static_cast<int>(v.id());
    if (d != SCRATCH) {
      a.movsd(reg(d), v);
      for (int y = 0; y < XMMS; ++y)
        if (held[y] == d) held[y] = NO;
      held[x] = d;
    } else {
      held[x] = NO;
    }
    if (sets) {
      acc = x;
      acc_slot = false;
    }
  }
  // Before a call: acc into the frame (calls keep no xmm) unless the call gives acc anew.
  void before_call(bool keeps_acc) {
    if (keeps_acc && acc != NO) {
      a.movsd(slot(), x86::xmm(acc));
      acc_slot = true;
    } else if (!keeps_acc) {
      acc_slot = false;
    }
    acc = NO;
    forget_all();
  }
  void call(native::call_slot s) { a.call(call_slot(s)); }

  void arith(char op, const Xmm& x, const Operand& y) {
    const bool r = y.isReg();
    switch (op) {
      case '+': r ? a.addsd(x, y.as<Xmm>()) : a.addsd(x, y.as<x86::Mem>()); break;
      case '-': r ? a.subsd(x, y.as<Xmm>()) : a.subsd(x, y.as<x86::Mem>()); break;
      case '*': r ? a.mulsd(x, y.as<Xmm>()) : a.mulsd(x, y.as<x86::Mem>()); break;
      default: r ? a.divsd(x, y.as<Xmm>()) : a.divsd(x, y.as<x86::Mem>()); break;
    }
  }
  void compare(const Xmm& x, const Operand& y) {
    y.isReg() ? a.comisd(x, y.as<Xmm>()) : a.comisd(x, y.as<x86::Mem>());
  }
  // regs[p] * regs[q] in a new xmm.
  Xmm product(int p, int q) {
    Xmm v = fresh(p);
    arith('*', v, src(q));
    return v;
  }
  Xmm product3(int p, int q, int s) {
    Xmm v = product(p, q);
    arith('*', v, src(s));
    return v;
  }

  void binary(const ins& p, char op, int form);
  void operator_call(const ins& p, native::call_slot s, int form);
  void sum(const ins& p, char op, int form);
  Xmm one_input(const ins& p, int form);
  void function(const ins& p, native::call_slot s, int form);
  void row_piece(const ins& p, int code, int form);
  void limited(const ins& p, int form);
  void poly(const ins& p, bool of_acc, int m);
  void extreme(const ins& p, bool max, int n);
  void clamp(int s);
  void advance(int kind, int s, const Xmm& u);
  void state(const ins& p, int kind, int form);
  void gate_regs(const ins& p, gate_kind kind, int n);
  void gate_line(const ins& p, int k);
  void branch(const ins& p, int k);
  void out_of_line(int k, native::call_slot s);
  void output(int k);
  void piece(int k);
  void end_of_step();
  void instruction(int k);
};


void emitter::binary(const ins& p, char op, int form) {
  // form 0: regs[a] op regs[b]; 1: acc op regs[a]; 2: regs[a] op acc.
  if (form == 1) {
    Operand y = src(p.a);
    Xmm x = acc_spent();
    arith(op, x, y);
    result(x, p.d, true);
  } else if (form == 0) {
    Xmm x = fresh(p.a);
    arith(op, x, src(p.b));
    result(x, p.d, true);
  } else {
    Xmm y = acc_in();
    Xmm x = fresh(p.a);
    arith(op, x, y);
    result(x, p.d, true);
  }
}

void emitter::operator_call(const ins& p, native::call_slot s, int form) {
  // The second argument first: xmm0 may keep the first's value.
  const Xmm x0 = x86::xmm0, x1 = x86::xmm1;
  if (form == 1) {
    move(x1, src(p.a));
    move(x0, acc_in());
  } else if (form == 0) {
    move(x1, src(p.b));
    move(x0, src(p.a));
  } else {
    move(x1, acc_in());
    move(x0, src(p.a));
  }
  before_call(false);
  call(s);
  result(x0, p.d, true);
}

void emitter::sum(const ins& p, char op, int form) {
  // The forms in their order: R_RR, RR_R, RR_RR, A_RR, R_RRR, RRR_R, A_RRR.
  Xmm x, y;
  switch (form) {
    case 0:
      y = product(p.b, p.c);
      x = fresh(p.a);
      arith(op, x, y);
      break;
    case 1:
      x = product(p.a, p.b);
      arith(op, x, src(p.c));
      break;
    case 2:
      x = product(p.a, p.b);
      y = product(p.c, p.e);
      arith(op, x, y);
      break;
    case 3:
      y = product(p.a, p.b);
      x = acc_spent();
      arith(op, x, y);
      break;
    case 4:
      y = product3(p.b, p.c, p.e);
      x = fresh(p.a);
      arith(op, x, y);
      break;
    case 5:
      x = product3(p.a, p.b, p.c);
      arith(op, x, src(p.e));
      break;
    default:
      y = product3(p.a, p.b, p.c);
      x = acc_spent();
      arith(op, x, y);
      break;
  }
  result(x, p.d, true);
}

// The input of a one-input function's form (one_input_form): acc, regs[a], regs[a] *
// regs[b], that plus or minus regs[c]; in a new xmm but for acc, left in its own.
Xmm emitter::one_input(const ins& p, int form) {
  if (form == on_acc) return acc_in();
  if (form == on_reg) return load(p.a);
  Xmm v = product(p.a, p.b);
  if (form == on_product_add) arith('+', v, src(p.c));
  if (form == on_product_sub) arith('-', v, src(p.c));
  return v;
}

void emitter::function(const ins& p, native::call_slot s, int form) {
  Xmm x = one_input(p, form);
  move(x86::xmm0, x);
  before_call(false);
  call(s);
  result(x86::xmm0, p.d, true);
}

// A one-input function without a call of its own: its row's piece, its parameters at
// regs[e], as the loop's handler calls it.
void emitter::row_piece(const ins& p, int code, int form) {
  const native::piece_entry f = native::one_input_pieces[code];
  if (!f) return fail("a one-input function the emitter does not know");
  Xmm x = one_input(p, form);
  move(x86::xmm0, x);
  before_call(false);
  a.lea(PIECE_PARAMS, reg(p.e));
  a.mov(x86::rax, reinterpret_cast<uint64_t>(f));
  a.call(x86::rax);
  result(x86::xmm0, p.d, true);
}

void emitter::limited(const ins& p, int form) {
  // limit_value: the lower limit when it is above x, else the upper one when it is below.
  Xmm in = one_input(p, form);
  Xmm x = in;
  if (form == on_acc) {
    x = acc_spent();
  } else if (form == on_reg) {
    x = take();
    a.movapd(x, in);
  }
  Xmm lo = load(p.e);
  Operand hi = src(p.e + 1);
  Label upper = a.newLabel(), done = a.newLabel();
  a.comisd(lo, x);
  a.short_().jbe(upper);
  a.movapd(x, lo);
  a.short_().jmp(done);
  a.bind(upper);
  compare(x, hi);
  a.short_().jbe(done);
  move(x, hi);
  a.bind(done);
  result(x, p.d, true);
}

void emitter::poly(const ins& p, bool of_acc, int m) {
  // poly_from from coefficient m for a finite input, from 9 for any other.
  Xmm x = of_acc ? acc_in() : load(p.a);
  Xmm v = take();
  auto scheme = [&](int from) {
    a.movsd(v, reg(p.b + from));
    for (int j = from - 1; j >= 0; --j) {
      a.mulsd(v, x);
      a.addsd(v, reg(p.b + j));
    }
  };
  if (m < 9) {
    Xmm t = take(), big = take();
    Label other = a.newLabel(), done = a.newLabel();
    a.movapd(t, x);
    a.andpd(t, far(&numbers.abs, 16));
    a.movsd(big, far(&numbers.dbl_max));
    a.ucomisd(big, t);
    a.jb(other);
    scheme(m);
    a.jmp(done);
    a.bind(other);
    scheme(9);
    a.bind(done);
  } else {
    scheme(9);
  }
  if (of_acc) acc = NO;
  result(v, p.d, true);
}

void emitter::extreme(const ins& p, bool max, int n) {
  // The running value kept while it is above (below) the next input, else that input.
  const int in[4] = {p.a, p.b, p.c, p.e};
  Xmm v = fresh(in[0]);
  Xmm x[4];
  for (int j = 1; j < n; ++j) x[j] = load(in[j]);
  for (int j = 1; j < n; ++j) {
    Label keep = a.newLabel();
    if (max)
      a.comisd(v, x[j]);
    else
      a.comisd(x[j], v);
    a.short_().ja(keep);
    a.movapd(v, x[j]);
    a.bind(keep);
  }
  result(v, p.d, true);
}

// clamp_state of the state at register s: below its lower limit (or not comparable) to
// it, then above its upper limit to it.
void emitter::clamp(int s) {
  Xmm v = fresh(s);
  Xmm lo = load(s + 1), hi = load(s + 2);
  Label l1 = a.newLabel(), l2 = a.newLabel();
  a.comisd(v, lo);
  a.short_().jae(l1);
  a.movapd(v, lo);
  a.bind(l1);
  a.comisd(v, hi);
  a.short_().jbe(l2);
  a.movapd(v, hi);
  a.bind(l2);
  store(s, v);
}

// The state's advance by one step from the input u (block_steps.h), kind 0 inta, 1 linta,
// 2 intb, 3 lintb, 4 deriv, 5 delay1.
void emitter::advance(int kind, int s, const Xmm& u) {
  const x86::Mem h = far(&time_step());
  switch (kind) {
    case 0:
    case 1: {
      store(s + (kind == 0 ? 1 : 3), u);
      Xmm t = fresh(STEP_KEY);
      a.mulsd(t, u);
      arith('+', t, src(s));
      store(s, t);
      return;
    }
    case 2:
    case 3: {
      const int latest = kind == 2 ? 1 : 3, before = kind == 2 ? 2 : 4;
      Xmm b = load(s + latest);
      store(s + before, b);
      store(s + latest, u);
      Xmm p0 = load(s);
      Xmm t = take(), w = take();
      Label later = a.newLabel(), done = a.newLabel();
      a.movsd(t, far(&step_count()));
      a.ucomisd(t, far(&numbers.one));
      a.short_().jp(later);
      a.short_().jne(later);
      a.movsd(t, h);
      a.mulsd(t, u);
      a.addsd(t, p0);
      a.short_().jmp(done);
      a.bind(later);
      a.movapd(t, u);
      a.mulsd(t, far(&numbers.three));
      a.subsd(t, b);
      a.movsd(w, h);
      a.mulsd(w, far(&numbers.half));
      a.mulsd(t, w);
      a.addsd(t, p0);
      a.bind(done);
      store(s, t);
      return;
    }
    case 4: {
      store(s + 2, u);
      Xmm t = take(), c = take();
      a.movapd(t, u);
      arith('-', t, src(s + 1));
      a.movsd(c, far(&numbers.two_thirds));
      a.divsd(c, h);
      a.mulsd(t, c);
      Xmm z = fresh(s);
      a.divsd(z, far(&numbers.three));
      a.addsd(t, z);
      store(s, t);
      store(s + 1, u);
      return;
    }
    default: store(s, u); return;
  }
}

void emitter::state(const ins& p, int kind, int form) {
  // The input first, as the handler reads it before the turn's work; a turn then clamps a
  // limited state, takes its output, advances, and stores the output (state_turn).
  const int s = p.a;
  Xmm u = form == advance_acc || form == turn_acc ? acc_in() : load(p.b);
  if (form == advance_acc || form == advance_reg) return advance(kind, s, u);
  if (kind == 1 || kind == 3) clamp(s);
  Xmm out = load(s);
  advance(kind, s, u);
  result(out, p.d, true);
}

void emitter::gate_regs(const ins& p, gate_kind kind, int n) {
  const int in[4] = {p.a, p.b, p.c, p.e};
  Xmm v[4];
  for (int j = 0; j < n; ++j) v[j] = load(in[j]);
  Xmm half = load(HALF_KEY), out = take();
  if (kind == g_xor || kind == g_xnor) {
    // The inputs below 0.5 (or not comparable) counted by the carry of each test.
    a.xor_(x86::ecx, x86::ecx);
    for (int j = 0; j < n; ++j) {
      a.comisd(v[j], half);
      a.adc(x86::ecx, 0);
    }
    // Inputs from 0.5 up: n - count, odd for xor's 1.
    a.and_(x86::ecx, 1);
    if (((n & 1) == 1) != (kind == g_xnor)) a.xor_(x86::ecx, 1);
    a.xorpd(out, out);
    a.cvtsi2sd(out, x86::ecx);
    result(out, p.d, false);
    return;
  }
  if (kind == g_not) n = 1;
  // The first input that decides ends the tests.
  const bool on_false = kind == g_and || kind == g_nand || kind == g_not;
  const bool decided_one = kind == g_or || kind == g_nand || kind == g_not;
  Xmm one = load(ONE_KEY);
  Label decided = a.newLabel(), done = a.newLabel();
  for (int j = 0; j < n; ++j) {
    a.comisd(v[j], half);
    if (on_false)
      a.short_().jb(decided);
    else
      a.short_().jae(decided);
  }
  decided_one ? a.xorpd(out, out) : a.movapd(out, one);
  a.short_().jmp(done);
  a.bind(decided);
  decided_one ? a.movapd(out, one) : a.xorpd(out, out);
  a.bind(done);
  result(out, p.d, false);
}

void emitter::gate_line(const ins& p, int kidx) {
  const int s = p.a;
  if (p.op == o_G_PUB1) {
    result(load(s + 1), p.d, false);
    return;
  }
  if (p.op == o_G_PUB2) {
    Xmm old = load(s + 2);
    result(old, p.d, false);
    store(s + 2, load(s + 1));
    return;
  }
  // The ring of entries 2 to n, its head in the instruction (c), m entries (e).
  const int m = p.e;
  Xmm newest = load(s + 1);
  for (int x = 0; x < XMMS; ++x)
    if (held[x] >= s + 2 && held[x] < s + 2 + m) held[x] = NO;
  const x86::Mem head = far(&prog[kidx].c, 2);
  a.movzx(x86::eax, head);
  Xmm out = take();
  a.movsd(out, x86::qword_ptr(x86::rbx, x86::rax, 3, (s + 2) * 8));
  a.movsd(x86::qword_ptr(x86::rbx, x86::rax, 3, (s + 2) * 8), newest);
  a.lea(x86::ecx, x86::dword_ptr(x86::rax, -1));
  a.mov(x86::edx, m - 1);
  a.test(x86::eax, x86::eax);
  a.cmovz(x86::ecx, x86::edx);
  a.mov(head, x86::cx);
  result(out, p.d, false);
}

void emitter::branch(const ins& p, int) {
  Label* to = &at[p.b];
  Label stay = a.newLabel();
  switch (p.op) {
    case o_IF_LT:
    case o_IF_EQ:
    case o_IF_LT_R:
    case o_IF_EQ_R: {
      Xmm v = load(p.a);
      Xmm c = p.op == o_IF_LT || p.op == o_IF_EQ ? acc_in() : load(p.c);
      Xmm zero = take();
      a.xorpd(zero, zero);
      if (p.op == o_IF_LT || p.op == o_IF_LT_R) {
        a.comisd(zero, v);
        a.short_().jbe(stay);
      } else {
        a.ucomisd(v, zero);
        a.short_().jp(stay);
        a.short_().jne(stay);
      }
      a.movsd(reg(p.d), c);
      a.jmp(*to);
      break;
    }
    default: {
      const bool of_acc = p.op == o_GB_FALSE || p.op == o_GB_TRUE;
      const bool on_false = p.op == o_GB_FALSE || p.op == o_GB_FALSE_R;
      if (p.e > 1) return fail("a gate's branch of another value");
      Xmm v = of_acc ? acc_in() : load(p.a);
      a.comisd(v, load(HALF_KEY));
      if (on_false)
        a.short_().jae(stay);
      else
        a.short_().jb(stay);
      a.movsd(x86::xmm1, far(p.e ? &numbers.one : &numbers.zero));
      a.movsd(reg(p.d), x86::xmm1);
      a.jmp(*to);
      break;
    }
  }
  a.bind(stay);
}

// A piece of an output shown cell by cell, or a fatal stop: the threaded loop's turn,
// acc kept across it as the loop keeps it.
void emitter::piece(int kidx) {
  before_call(true);
  a.lea(ARG, far(&prog[kidx]));
  call(c_piece);
  a.cmp(x86::eax, stopped);
  a.je(thrown);
  if (prog[kidx].op == o_OUT_ROW) a.ja(at[prog[kidx].b]);
}

void emitter::out_of_line(int kidx, native::call_slot s) {
  before_call(true);
  a.lea(ARG, far(&prog[kidx]));
  call(s);
}

// An output's turn. The program reads acc anew after it, so acc is not kept. A print or
// write block's first turn rewrites its instruction into the later one, whose turn counts
// the step on the block's interval here, as the threaded loop's does, and calls out only
// for a row (and for a print while a plot runs).
void emitter::output(int kidx) {
  const ins& p = prog[kidx];
  before_call(false);
  auto turn = [&](native::call_slot s) {
    a.lea(ARG, far(&prog[kidx]));
    call(s);
    a.test(x86::eax, x86::eax);
    a.jnz(thrown);
  };
  if (p.op != o_OUT_FIRST || (p.c != o_OUT_PRINT && p.c != o_OUT_WRITE)) return turn(c_output);
  double* const counter = slist[p.a].params;
  Label later = a.newLabel(), slow = a.newLabel(), done = a.newLabel();
  a.cmp(far(&prog[kidx].op, 2), o_OUT_FIRST);
  a.short_().jne(later);
  a.bind(slow);
  turn(c_output);
  a.jmp(done);
  a.bind(later);
  if (p.c == o_OUT_PRINT) {
    a.cmp(far(&plot_state, 2), 0);
    a.short_().jne(slow);
  }
  a.movsd(x86::xmm0, far(&counter[1]));
  a.addsd(x86::xmm0, far(&numbers.one));
  a.movsd(far(&counter[1]), x86::xmm0);
  a.comisd(x86::xmm0, far(&counter[0]));
  a.jbe(done);
  a.movsd(x86::xmm0, far(&numbers.one));
  a.movsd(far(&counter[1]), x86::xmm0);
  turn(c_row);
  a.bind(done);
}

// The step's end, as the threaded loop's END: the parity turned, the countdown, the time.
void emitter::end_of_step() {
  a.not_(far(&current, 2));
  const x86::Mem countdown = far(const_cast<std::sig_atomic_t*>(&poll_countdown), 4);
  a.mov(x86::eax, countdown);
  a.sub(x86::eax, 1);
  a.mov(countdown, x86::eax);
  a.jle(leave);
  a.movsd(x86::xmm0, far(&time_step()));
  a.mulsd(x86::xmm0, far(&step_count()));
  a.movsd(far(&time_now()), x86::xmm0);
  a.movsd(x86::xmm1, far(&step_count()));
  a.addsd(x86::xmm1, far(&numbers.one));
  a.movsd(far(&step_count()), x86::xmm1);
  a.movsd(x86::xmm1, far(&end_time()));
  a.comisd(x86::xmm1, x86::xmm0);
  a.jb(leave);
  a.movsd(reg(0), x86::xmm0);
  a.jmp(top);
}

// The kind of a state row for advance (0 inta to 5 delay1), -1 for another row.
// The gate of a gate row, -1 for another row.
void emitter::instruction(int kidx) {
  const ins& p = prog[kidx];
  const int op = p.op;
  locked = 0;
  if (emit_family(*this, p, kidx)) return;
  switch (op) {
    case o_LD:
    case o_MOV: {
      Xmm v = load(p.a);
      if (p.d != SCRATCH) {
        a.movsd(reg(p.d), v);  // the xmm stays the copy of its source
        for (int x = 0; x < XMMS; ++x)
          if (held[x] == p.d && x != static_cast<int>(v.id())) held[x] = NO;
      }
      acc = static_cast<int>(v.id());
      acc_slot = false;
      return;
    }
    case o_NEG: {
      Xmm v = acc_spent();
      a.xorpd(v, far(&numbers.sign, 16));
      return result(v, p.d, true);
    }
    case o_RRR: return result(product3(p.a, p.b, p.c), p.d, true);
    case o_POLY_A: return poly(p, true, p.e);
    case o_POLY_R: return poly(p, false, p.e);
    case o_PUB_LIM: {
      clamp(p.a);
      Xmm v = load(p.a);
      a.movsd(reg(p.d), v);
      for (int x = 0; x < XMMS; ++x)
        if (held[x] == p.d) held[x] = NO;
      return;
    }
    case o_G_PUB1:
    case o_G_PUB2:
    case o_G_PUB: return gate_line(p, kidx);
    case o_RAND_DRAW:
      before_call(true);
      call(c_rand_draw);
      return result(x86::xmm0, p.d, false);
    case o_RAND_FIN_A:
    case o_RAND_FIN_R:
      move(x86::xmm1, op == o_RAND_FIN_A ? Operand(acc_in()) : src(p.b));
      move(x86::xmm0, src(p.a));
      before_call(true);
      call(c_rand_finish);
      return result(x86::xmm0, p.d, false);
    case o_LOG1:
    case o_LOG2: {
      move(x86::xmm0, acc_in());
      before_call(true);
      call(c_log);
      if (op == o_LOG1) return result(x86::xmm0, p.d, false);
      Xmm v = take();
      a.movsd(v, reg(p.a));
      a.divsd(v, x86::xmm0);
      return result(v, p.d, false);
    }
    case o_IF_LT:
    case o_IF_EQ:
    case o_IF_LT_R:
    case o_IF_EQ_R:
    case o_GB_FALSE:
    case o_GB_TRUE:
    case o_GB_FALSE_R:
    case o_GB_TRUE_R: return branch(p, kidx);
    case o_SETK: {
      if (p.e > 1) return fail("a constant of another value");
      Xmm v = take();
      p.e ? a.movapd(v, load(ONE_KEY)) : a.xorpd(v, v);
      return result(v, p.d, false);
    }
    case o_G_PUB_N: {
      // shift_line over the line's n entries, n its parameter as the program was compiled.
      const int s = p.a, n = static_cast<int>(slist[p.d].params[0]);
      result(load(s + n), p.d, false);
      for (int j = n; j >= 2; --j) store(s + j, load(s + j - 1));
      return;
    }
    case o_MARK: {
      Xmm v = take();
      a.movsd(v, far(&step_count()));
      return result(v, p.d, false);
    }
    case o_GUARD: {
      Label stay = a.newLabel();
      a.ucomisd(load(p.a), far(&step_count()));
      a.short_().jp(stay);
      a.je(at[p.b]);
      a.bind(stay);
      return;
    }
    case o_OUT_FIRST:
    case o_OUT_PRINT:
    case o_OUT_WRITE:
    case o_OUT_SLOW: return output(kidx);
    case o_OUT_ROW:
    case o_OUT_CELL:
    case o_OUT_END:
    case o_OUT_PLOT:
    case o_OUT_PLOT_X:
    case o_OUT_PLOT_LEGEND:
    case o_OUT_PLOT_DOT:
    case o_OUT_PLOT_END:
    case o_LOOP:
    case o_OVERFLOW: return piece(kidx);
    case o_END: return end_of_step();
    default: return fail("an instruction the emitter does not know");
  }
}

// The instructions followed by units, which are no instructions.
bool has_units(int op) { return op_list[op].operands[2] == 'n'; }

bool emitter::run() {
  static Label marks[PROG_CAP];
  at = marks;
  static bool lands[PROG_CAP];
  for (int j = 0; j < prog_len; ++j) lands[j] = false;
  for (int j = 0; j < prog_len; j += 1 + (has_units(prog[j].op) ? prog[j].b : 0)) {
    if (op_list[prog[j].op].acc != op_flow::jumps) continue;
    if (prog[j].b >= prog_len) return fail("a jump out of the program"), false;
    lands[prog[j].b] = true;
  }
  for (int j = 0; j < prog_len; ++j)
    if (lands[j]) at[j] = a.newLabel();
  top = a.newLabel();
  leave = a.newLabel();
  thrown = a.newLabel();
  // The frame: rbx, the callee's space, acc's slot, the caller's xmm, rsp aligned.
  a.push(x86::rbx);
  a.sub(x86::rsp, FRAME);
  for (int x = 0; x < KEPT_XMMS; ++x) a.movaps(x86::xmmword_ptr(x86::rsp, XMM_SAVED_AT + 16 * x), x86::xmm(6 + x));
  a.mov(x86::rbx, ARG);
  a.bind(top);
  join();
  for (int j = 0; j < prog_len && !why;) {
    if (lands[j]) {
      a.bind(at[j]);
      join();
    }
    instruction(j);
    j += 1 + (has_units(prog[j].op) ? prog[j].b : 0);
  }
  if (prog_len == 0 || prog[prog_len - 1].op != o_END) fail("a program without its end");
  Label out = a.newLabel();
  a.bind(leave);
  a.xor_(x86::eax, x86::eax);
  a.short_().jmp(out);
  a.bind(thrown);
  a.mov(x86::eax, 1);
  a.bind(out);
  for (int x = 0; x < KEPT_XMMS; ++x) a.movaps(x86::xmm(6 + x), x86::xmmword_ptr(x86::rsp, XMM_SAVED_AT + 16 * x));
  a.add(x86::rsp, FRAME);
  a.pop(x86::rbx);
  a.ret();
  return !why;
}

}  // namespace

entry emit(std::size_t* bytes, const char** why) {
  return assemble<x86::Assembler, emitter>(bytes, why);
}

}  // namespace kelvor::native
#endif
