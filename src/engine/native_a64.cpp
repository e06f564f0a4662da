// The compiled step as aarch64 machine code (AAPCS64 calls), scalar doubles.
//
// The same rules as the x86-64 emitter (native_x86.cpp), whose structure this follows:
// each instruction becomes its handler's operations on the same operands in the same
// order (no fused multiply-add; fcmpe for < > >=, fcmp for == and the finite test, as
// GCC compiles the handlers), every result is stored in its register in memory, and the
// vector registers d2 to d7 and d16 to d31 keep copies of registers already stored. x19
// holds R, x20 the temporaries (R + TEMP_BASE), x21 the time block's parameters, x22 the
// constants, x23 the calls, x24 the parity, x25 the poll countdown, x26 the program.
#if defined(KELVOR_HAVE_ASMJIT) && defined(__aarch64__)
// Debian's package has no a64.h: the assembler's own headers.
#include <asmjit/arm.h>
#include <asmjit/arm/a64assembler.h>
#include <asmjit/arm/a64operand.h>

#include <climits>
#include <cstring>

#include "engine/native_emit.h"
#include "engine/native_step.h"
#include "platform/keys.h"

namespace kelvor::native {

namespace {

using namespace asmjit;
using a64::Vec;
using a64::Gp;

// Used both in held[] and as a value of acc. Register numbers start at 0, so it cannot be mistaken
// for one.
constexpr int NO = -1;
constexpr int VECS = 32;
constexpr int STEP_KEY = REG_CAP;  // the key under which a register keeps the time step
// A 64-bit ldr or str encodes its offset as 0 to 4095 units of eight bytes, so a base reaches
// 32760 bytes beyond itself.
constexpr int NEAR = 4096;         // registers a base reaches with its scaled offset

// The vector registers handed out: d0 and d1 carry the calls' arguments, d8 to d15 are the
// caller's.
constexpr bool free_vec(int x) { return (x >= 2 && x <= 7) || x >= 16; }

const Gp R = a64::x19, TEMPS = a64::x20, TIME = a64::x21, NUMS = a64::x22, CALLS = a64::x23,
         PARITY = a64::x24, COUNTDOWN = a64::x25, PROG = a64::x26;
// Overwritten by reg() for a far register, so the operand it returns has to be used before reg()
// is called again.
const Gp SCRATCH_X = a64::x17;

// Emits the program in order while tracking which vector register copies which program register.
// Results go to memory at once, so a copy can be dropped without writing it back; acc is the
// exception, since a result bound for SCRATCH lives nowhere else. The tracking is done at emission
// and knows nothing of branches: code that only one path executes must not change it through
// load(), store() or result(), or the other path would rely on a copy it never made.
class emitter {
  template <class E>
  friend bool ::kelvor::native::emit_family(E& e, const ins& p, int kidx);

 public:
  explicit emitter(a64::Assembler& as) : a(as) {
    for (int x = 0; x < VECS; ++x) held[x] = NO, used[x] = 0;
  }
  bool run();
  const char* why = nullptr;

 private:
  a64::Assembler& a;
  // The program register, or STEP_KEY, that vector register x copies; NO for an empty one or an
  // unlabelled intermediate value.
  int held[VECS];
  unsigned used[VECS];
  // One bit for each vector register the present instruction has touched. take() passes over
  // these, so operands survive until instruction() clears the mask for the next one.
  unsigned locked = 0;
  unsigned clock = 0;
  // The vector register that holds the accumulator, or NO when its value is unknown or waits in
  // the stack slot (acc_slot).
  int acc = NO;
  bool acc_slot = false;
  Label top, leave, thrown;
  Label* at = nullptr;

  // Keeps the first reason only. Emission of the present instruction goes on, and the loop in
  // run() stops before the next one.
  void fail(const char* w) {
    if (!why) why = w;
  }
  // A 64-bit number into a general register.
  void number_in(const Gp& g, uint64_t v) {
    // movz clears the other 48 bits, so a piece equal to zero needs no movk: 0x10002 takes movz 2
    // and one movk of 1 shifted by 16.
    a.movz(g, v & 0xffff);
    for (int s = 16; s < 64; s += 16)
      if ((v >> s) & 0xffff) a.movk(g, (v >> s) & 0xffff, arm::lsl(s));
  }
  void address_in(const Gp& g, const void* p) { number_in(g, reinterpret_cast<uint64_t>(p)); }
  // The memory of register r; a register beyond the bases' reach has its address made in
  // x17 first, so one such operand at a time.
  a64::Mem reg(int r) {
    if (r == STEP_KEY) return a64::ptr(TIME, 0);
    if (r >= 0 && r < NEAR) return a64::ptr(R, r * 8);
    if (r >= TEMP_BASE && r < TEMP_BASE + NEAR) return a64::ptr(TEMPS, (r - TEMP_BASE) * 8);
    number_in(SCRATCH_X, static_cast<uint64_t>(r) * 8);
    a.add(SCRATCH_X, R, SCRATCH_X);
    return a64::ptr(SCRATCH_X);
  }
  a64::Mem constant(const double* c) {
    return a64::ptr(NUMS, static_cast<int32_t>(reinterpret_cast<const char*>(c) -
                                               reinterpret_cast<const char*>(&numbers)));
  }
  a64::Mem time_field(const double* f) {
    return a64::ptr(TIME, static_cast<int32_t>(reinterpret_cast<const char*>(f) -
                                               reinterpret_cast<const char*>(&time_step())));
  }
  // The saved registers fill the first 80 bytes of the 96-byte frame that run() makes; the
  // accumulator's slot comes right after them.
  static a64::Mem slot() { return a64::ptr(a64::sp, 80); }

  void forget_all() {
    for (int x = 0; x < VECS; ++x) held[x] = NO;
  }
  // For a place reached by more than one path, where what was known on one of them need not hold
  // on the other. An instruction that reads acc straight after a join makes the emission fail.
  void join() {
    forget_all();
    acc = NO;
    acc_slot = false;
  }
  int holder(int r) const {
    for (int x = 0; x < VECS; ++x)
      if (held[x] == r) return x;
    return NO;
  }
  void touch(int x) {
    used[x] = ++clock;
    locked |= 1u << x;
  }
  // Hands out the first empty register, else the one touched longest ago, never acc nor one locked
  // by this instruction. It comes back locked and without a label; load() or result() gives it
  // one.
  Vec take() {
    int best = NO;
    for (int x = 0; x < VECS; ++x) {
      if (!free_vec(x) || x == acc || (locked >> x & 1)) continue;
      if (held[x] == NO) {
        best = x;
        break;
      }
      if (best == NO || used[x] < used[best]) best = x;
    }
    if (best == NO) {
      fail("out of vector registers");
      // A valid register number lets the rest of the instruction be emitted; why is set by now, so
      // run() returns false.
      best = 2;
    }
    held[best] = NO;
    touch(best);
    return a64::d(best);
  }
  Vec load(int r) {
    int x = holder(r);
    if (x != NO) {
      touch(x);
      return a64::d(x);
    }
    Vec v = take();
    a.ldr(v, reg(r));
    held[v.id()] = r;
    return v;
  }
  void move(const Vec& to, const Vec& from) {
    if (to.id() != from.id()) a.fmov(to, from);
  }
  // Brings acc back from the stack slot when a call has moved it there. The register returned is
  // acc itself, so a caller that needs another value must write it to a register of its own.
  Vec acc_in() {
    if (acc == NO && acc_slot) {
      Vec v = take();
      a.ldr(v, slot());
      acc = v.id();
      acc_slot = false;
    }
    if (acc == NO) {
      fail("acc read where it is not known");
      return a64::d(2);
    }
    touch(acc);
    return a64::d(acc);
  }
  // Writes a value to register r without touching acc, as for states. Other copies of r are now
  // stale and are dropped.
  void store(int r, const Vec& v) {
    a.str(v, reg(r));
    for (int x = 0; x < VECS; ++x)
      if (held[x] == r && x != static_cast<int>(v.id())) held[x] = NO;
    // A vector register has one label. If v already copies another register it keeps that label,
    // and the next load of r reads memory.
    if (held[v.id()] == NO) held[v.id()] = r;
  }
  // Ends an instruction: writes v to regs[d] and relabels v as the copy of d, whatever it copied
  // before. With d equal to SCRATCH nothing is written, and only acc keeps the value. Without
  // sets, acc stays as it was, which must agree with sets_acc.
  void result(const Vec& v, int d, bool sets) {
    const int x = static_cast<int>(v.id());
    if (d != SCRATCH) {
      a.str(v, reg(d));
      for (int y = 0; y < VECS; ++y)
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
  // A called function may overwrite d0 to d7 and d16 to d31, so the copies are forgotten. With
  // keeps_acc the accumulator is saved to the stack slot, from which acc_in() reloads it when
  // needed; an acc already in the slot stays there.
  void before_call(bool keeps_acc) {
    if (keeps_acc && acc != NO) {
      a.str(a64::d(acc), slot());
      acc_slot = true;
    } else if (!keeps_acc) {
      acc_slot = false;
    }
    acc = NO;
    forget_all();
  }
  void call(native::call_slot s) {
    a.ldr(a64::x16, a64::ptr(CALLS, static_cast<int32_t>(s) * 8));
    a.blr(a64::x16);
  }
  void arith(char op, const Vec& d, const Vec& x, const Vec& y) {
    switch (op) {
      case '+': a.fadd(d, x, y); break;
      case '-': a.fsub(d, x, y); break;
      case '*': a.fmul(d, x, y); break;
      default: a.fdiv(d, x, y); break;
    }
  }
  Vec product(int p, int q) {
    Vec x = load(p), y = load(q), v = take();
    a.fmul(v, x, y);
    return v;
  }
  // Multiplies from left to right, (p * q) * s, because another grouping could round differently.
  Vec product3(int p, int q, int s) {
    Vec v = product(p, q);
    a.fmul(v, v, load(s));
    return v;
  }
  // A constant the instruction set writes in the instruction: 0.5, 1, 3.
  Vec small(double c) {
    Vec v = take();
    a.fmov(v, Imm(c));
    return v;
  }
  // The immediate form of fmov cannot encode 0.0, so the zero comes from the integer zero
  // register.
  Vec zero() {
    Vec v = take();
    a.fmov(v, a64::xzr);
    return v;
  }

  void binary(const ins& p, char op, int form);
  void operator_call(const ins& p, native::call_slot s, int form);
  void sum(const ins& p, char op, int form);
  Vec one_input(const ins& p, int form);
  void function(const ins& p, native::call_slot s, int form);
  void row_piece(const ins& p, int code, int form);
  void limited(const ins& p, int form);
  void poly(const ins& p, bool of_acc, int m);
  void extreme(const ins& p, bool max, int n);
  void clamp(int s);
  void advance(int kind, int s, const Vec& u);
  void state(const ins& p, int kind, int form);
  void gate_regs(const ins& p, gate_kind kind, int n);
  void gate_line(const ins& p, int k);
  void branch(const ins& p);
  void out_of_line(int k, native::call_slot s);
  void output(int k);
  void piece(int k);
  void end_of_step();
  void instruction(int k);
};

// Form 0 is regs[a] op regs[b], form 1 acc op regs[a], any other regs[a] op acc. x is the left
// operand throughout, which matters for subtraction and division.
void emitter::binary(const ins& p, char op, int form) {
  Vec x, y;
  if (form == 0) {
    x = load(p.a);
    y = load(p.b);
  } else if (form == 1) {
    y = load(p.a);
    x = acc_in();
  } else {
    y = acc_in();
    x = load(p.a);
  }
  Vec v = take();
  arith(op, v, x, y);
  result(v, p.d, true);
}

// The right operand moves to d1 first: it may still be in d0 as the result of an earlier call, and
// moving the left operand to d0 would destroy it. d1 is not among the registers take() hands out,
// so the left operand is never there.
void emitter::operator_call(const ins& p, native::call_slot s, int form) {
  const Vec d0 = a64::d0, d1 = a64::d1;
  if (form == 0) {
    Vec x = load(p.a), y = load(p.b);
    move(d1, y);
    move(d0, x);
  } else if (form == 1) {
    Vec x = acc_in(), y = load(p.a);
    move(d1, y);
    move(d0, x);
  } else {
    Vec x = load(p.a), y = acc_in();
    move(d1, y);
    move(d0, x);
  }
  before_call(false);
  call(s);
  result(d0, p.d, true);
}

// The forms follow the order of KELVOR_SUM_FORMS, with x on the left. For SUB with regs a = 10, b
// = 2, c = 3, form 0 gives 10 - 2 * 3 = 4 and form 1 gives 10 * 2 - 3 = 17.
void emitter::sum(const ins& p, char op, int form) {
  Vec x, y;
  switch (form) {
    case 0: y = product(p.b, p.c); x = load(p.a); break;
    case 1: x = product(p.a, p.b); y = load(p.c); break;
    case 2: x = product(p.a, p.b); y = product(p.c, p.e); break;
    case 3: y = product(p.a, p.b); x = acc_in(); break;
    case 4: y = product3(p.b, p.c, p.e); x = load(p.a); break;
    case 5: x = product3(p.a, p.b, p.c); y = load(p.e); break;
    default: y = product3(p.a, p.b, p.c); x = acc_in(); break;
  }
  Vec v = take();
  arith(op, v, x, y);
  result(v, p.d, true);
}

// For on_acc and on_reg the result is the operand's own register, which callers must only read;
// for the product forms it is a fresh one, so the sum can be made in place.
Vec emitter::one_input(const ins& p, int form) {
  if (form == on_acc) return acc_in();
  if (form == on_reg) return load(p.a);
  Vec v = product(p.a, p.b);
  if (form == on_product_add) a.fadd(v, v, load(p.c));
  if (form == on_product_sub) a.fsub(v, v, load(p.c));
  return v;
}

void emitter::function(const ins& p, native::call_slot s, int form) {
  move(a64::d0, one_input(p, form));
  before_call(false);
  call(s);
  result(a64::d0, p.d, true);
}

// A one-input function without a call of its own: its row's piece, its parameters at
// regs[e], as the loop's handler calls it.
void emitter::row_piece(const ins& p, int code, int form) {
  const native::piece_entry f = native::one_input_pieces[code];
  if (!f) return fail("a one-input function the emitter does not know");
  move(a64::d0, one_input(p, form));
  before_call(false);
  number_in(a64::x0, static_cast<uint64_t>(p.e) * 8);
  a.add(a64::x0, R, a64::x0);
  address_in(a64::x16, reinterpret_cast<const void*>(f));
  a.blr(a64::x16);
  result(a64::d0, p.d, true);
}

// Limits x to regs[e] and regs[e + 1], testing the lower limit first: with limits -1 and 1, 3
// becomes 1. An x that is not comparable takes both b_le jumps and comes out unchanged. The
// operands are loaded before the first branch, so the labels hold on all three paths.
void emitter::limited(const ins& p, int form) {
  Vec x = one_input(p, form);
  Vec lo = load(p.e), hi = load(p.e + 1);
  Vec v = take();
  Label upper = a.newLabel(), keep = a.newLabel(), done = a.newLabel();
  a.fcmpe(lo, x);
  a.b_le(upper);  // not above: below, equal or not comparable
  a.fmov(v, lo);
  a.b(done);
  a.bind(upper);
  a.fcmpe(x, hi);
  a.b_le(keep);
  a.fmov(v, hi);
  a.b(done);
  a.bind(keep);
  a.fmov(v, x);
  a.bind(done);
  result(v, p.d, true);
}

void emitter::poly(const ins& p, bool of_acc, int m) {
  Vec x = of_acc ? acc_in() : load(p.a);
  Vec v = take(), c = take();
  // Horner's scheme from coefficient `from` down: from 2 it computes (c2 * x + c1) * x + c0. It is
  // emitted on two alternative paths, so it reads coefficients with plain ldr and leaves the
  // tracking alone.
  auto scheme = [&](int from) {
    a.ldr(v, reg(p.b + from));
    for (int j = from - 1; j >= 0; --j) {
      a.fmul(v, v, x);
      a.ldr(c, reg(p.b + j));
      a.fadd(v, v, c);
    }
  };
  // An infinite x times a zero coefficient is NaN, which a scheme started lower down would miss;
  // so an input that is not finite goes through all coefficients from 9.
  if (m < 9) {
    Label other = a.newLabel(), done = a.newLabel();
    a.fabs(c, x);
    Vec big = take();
    a.ldr(big, constant(&numbers.dbl_max));
    a.fcmp(c, big);
    a.b_hi(other);  // not finite: above the largest, or not comparable
    scheme(m);
    a.b(done);
    a.bind(other);
    scheme(9);
    a.bind(done);
  } else {
    scheme(9);
  }
  if (of_acc) acc = NO;
  result(v, p.d, true);
}

// The best value so far stays only when strictly better than the next input: for the max of 2, 5,
// 3, v goes 2, 5, 5. On a tie, or when the two are not comparable, the later input replaces it, so
// max(NaN, 2) is 2 but max(2, NaN) is NaN.
void emitter::extreme(const ins& p, bool max, int n) {
  const int in[4] = {p.a, p.b, p.c, p.e};
  Vec x[4];
  for (int j = 0; j < n; ++j) x[j] = load(in[j]);
  Vec v = take();
  a.fmov(v, x[0]);
  for (int j = 1; j < n; ++j) {
    Label keep = a.newLabel();
    if (max)
      a.fcmpe(v, x[j]);
    else
      a.fcmpe(x[j], v);
    a.b_gt(keep);
    a.fmov(v, x[j]);
    a.bind(keep);
  }
  result(v, p.d, true);
}

// Brings state s within the limits at s + 1 and s + 2: a state of 7 with limits 0 and 5 becomes 5.
// Unlike limited(), a NaN state fails b_ge and becomes the lower limit.
void emitter::clamp(int s) {
  Vec old = load(s), lo = load(s + 1), hi = load(s + 2);
  Vec v = take();
  a.fmov(v, old);
  Label l1 = a.newLabel(), l2 = a.newLabel();
  a.fcmpe(v, lo);
  a.b_ge(l1);
  a.fmov(v, lo);
  a.bind(l1);
  a.fcmpe(v, hi);
  a.b_le(l2);
  a.fmov(v, hi);
  a.bind(l2);
  store(s, v);
}

// The kinds follow the order of the state opcodes: INTA, LINTA, INTB, LINTB, DERIV, DELAY. The
// limited ones keep their limits at s + 1 and s + 2, so their inputs start at s + 3. The new state
// is not limited here; that happens when it is published.
void emitter::advance(int kind, int s, const Vec& u) {
  switch (kind) {
    case 0:
    case 1: {
      store(s + (kind == 0 ? 1 : 3), u);
      Vec h = load(STEP_KEY), p0 = load(s), t = take();
      // Euler's step, state + h * u: with state 1, h = 0.1 and u = 2 the new state is 1.2.
      a.fmul(t, h, u);
      a.fadd(t, t, p0);
      store(s, t);
      return;
    }
    case 2:
    case 3: {
      const int latest = kind == 2 ? 1 : 3, before = kind == 2 ? 2 : 4;
      // The previous input must be read before u replaces it. store() then drops the label of b,
      // but the lock keeps its register intact for the formula below.
      Vec b = load(s + latest);
      store(s + before, b);
      store(s + latest, u);
      Vec p0 = load(s), h = load(STEP_KEY);
      Vec t = take(), w = take(), k = take();
      Label later = a.newLabel(), done = a.newLabel();
      a.ldr(w, time_field(&step_count()));
      a.fmov(k, Imm(1.0));
      a.fcmp(w, k);
      // With the step count at 1 the step is Euler's and leaves b out. Otherwise it is the
      // two-step Adams-Bashforth formula, state + h / 2 * (3 * u - b): state 1, h = 0.1, u = 2, b
      // = 1 give 1 + 0.05 * 5 = 1.25.
      a.b_ne(later);
      a.fmul(t, h, u);
      a.fadd(t, t, p0);
      a.b(done);
      a.bind(later);
      a.fmov(k, Imm(3.0));
      a.fmul(t, u, k);
      a.fsub(t, t, b);
      a.fmov(k, Imm(0.5));
      a.fmul(w, h, k);
      a.fmul(t, t, w);
      a.fadd(t, t, p0);
      a.bind(done);
      store(s, t);
      return;
    }
    case 4: {
      store(s + 2, u);
      Vec p1 = load(s + 1), h = load(STEP_KEY), p0 = load(s);
      Vec t = take(), c = take(), z = take();
      // The new state is (u - p1) * (two_thirds / h) + p0 / 3, p1 being the previous input. While
      // the input stays constant, the state falls to a third at each advance, 3 to 1.
      a.fsub(t, u, p1);
      a.ldr(c, constant(&numbers.two_thirds));
      a.fdiv(c, c, h);
      a.fmul(t, t, c);
      a.fmov(z, Imm(3.0));
      a.fdiv(z, p0, z);
      a.fadd(t, t, z);
      store(s, t);
      store(s + 1, u);
      return;
    }
    default: store(s, u); return;
  }
}

// The advance forms only update the state. The turn forms first limit it for kinds 1 and 3, then
// publish the state as it was before this input, so a delay gives its input one turn later.
void emitter::state(const ins& p, int kind, int form) {
  const int s = p.a;
  Vec u = form == advance_acc || form == turn_acc ? acc_in() : load(p.b);
  if (form == advance_acc || form == advance_reg) return advance(kind, s, u);
  if (kind == 1 || kind == 3) clamp(s);
  // Stays locked while advance() writes the new state to s, so the old value is still there to
  // publish.
  Vec out = load(s);
  advance(kind, s, u);
  result(out, p.d, true);
}

void emitter::gate_regs(const ins& p, gate_kind kind, int n) {
  const int in[4] = {p.a, p.b, p.c, p.e};
  Vec v[4];
  for (int j = 0; j < n; ++j) v[j] = load(in[j]);
  Vec half = small(0.5), out = take();
  // Parity of the true inputs from the count of false ones: the low bit is flipped when n is odd,
  // and once more for XNOR. Inputs 1, 0, 1 give count 1 and n = 3, so XOR turns 1 into 0.
  if (kind == g_xor || kind == g_xnor) {
    // The inputs below 0.5 (or not comparable) counted; n - count from 0.5 up.
    a.mov(a64::w9, a64::wzr);
    for (int j = 0; j < n; ++j) {
      a.fcmpe(v[j], half);
      a.cinc(a64::w9, a64::w9, Imm(static_cast<uint32_t>(arm::CondCode::kLT)));
    }
    a.and_(a64::w9, a64::w9, 1);
    if (((n & 1) == 1) != (kind == g_xnor)) a.eor(a64::w9, a64::w9, 1);
    a.scvtf(out, a64::w9);
    result(out, p.d, false);
    return;
  }
  if (kind == g_not) n = 1;
  // One false input settles AND, NAND and NOT; one true input settles OR and NOR. The first such
  // input jumps to `decided`, and the fall-through gives the opposite value. An input that is not
  // comparable counts as false in both comparisons.
  const bool on_false = kind == g_and || kind == g_nand || kind == g_not;
  const bool decided_one = kind == g_or || kind == g_nand || kind == g_not;
  Label decided = a.newLabel(), done = a.newLabel();
  for (int j = 0; j < n; ++j) {
    a.fcmpe(v[j], half);
    if (on_false)
      a.b_lt(decided);
    else
      a.b_ge(decided);
  }
  decided_one ? a.fmov(out, a64::xzr) : a.fmov(out, Imm(1.0));
  a.b(done);
  a.bind(decided);
  decided_one ? a.fmov(out, Imm(1.0)) : a.fmov(out, a64::xzr);
  a.bind(done);
  result(out, p.d, false);
}

// Publishes the oldest entry of a gate's delay line, whose newest is at s + 1. The general form
// keeps m entries from s + 2 as a ring, with the position in field c of the instruction. That
// field is read and written as the code runs, so prog must stay in place.
void emitter::gate_line(const ins& p, int kidx) {
  const int s = p.a;
  if (p.op == o_G_PUB1) return result(load(s + 1), p.d, false);
  if (p.op == o_G_PUB2) {
    Vec old = load(s + 2);
    // This relabels the register from s + 2 to p.d, so the store that follows leaves the published
    // value intact.
    result(old, p.d, false);
    store(s + 2, load(s + 1));
    return;
  }
  const int m = p.e;
  Vec newest = load(s + 1);
  // Which entry gets overwritten is known only at run time, so copies of all m entries are
  // forgotten.
  for (int x = 0; x < VECS; ++x)
    if (held[x] >= s + 2 && held[x] < s + 2 + m) held[x] = NO;
  Vec out = take();
  address_in(a64::x10, &prog[kidx].c);
  a.ldrh(a64::w9, a64::ptr(a64::x10));
  number_in(a64::x11, static_cast<uint64_t>(s + 2) * 8);
  a.add(a64::x11, R, a64::x11);
  a.ldr(out, a64::ptr(a64::x11, a64::x9, arm::lsl(3)));
  a.str(newest, a64::ptr(a64::x11, a64::x9, arm::lsl(3)));
  // The position counts down and wraps: with m = 3 it goes 2, 1, 0, 2. From 0 the subtraction sets
  // the minus flag, and csel picks m - 1.
  a.subs(a64::w12, a64::w9, 1);
  a.mov(a64::w13, m - 1);
  a.csel(a64::w12, a64::w13, a64::w12, Imm(static_cast<uint32_t>(arm::CondCode::kMI)));
  a.strh(a64::w12, a64::ptr(a64::x10));
  result(out, p.d, false);
}

void emitter::branch(const ins& p) {
  Label* to = &at[p.b];
  Label stay = a.newLabel();
  if (p.op >= o_IF_LT && p.op <= o_IF_EQ_R) {
    Vec v = load(p.a);
    Vec c = p.op == o_IF_LT || p.op == o_IF_EQ ? acc_in() : load(p.c);
    if (p.op == o_IF_LT || p.op == o_IF_LT_R) {
      a.fcmpe(v, Imm(0.0));
      a.b_pl(stay);  // not below 0, or not comparable
    } else {
      a.fcmp(v, Imm(0.0));
      // A value that is not comparable counts as not equal and stays too.
      a.b_ne(stay);
    }
    // Written without updating the tracking: only the taken path does this, and its target starts
    // with join(). On the path that stays, regs[d] is unchanged and its copies remain good.
    a.str(c, reg(p.d));
    a.b(*to);
  } else {
    const bool of_acc = p.op == o_GB_FALSE || p.op == o_GB_TRUE;
    const bool on_false = p.op == o_GB_FALSE || p.op == o_GB_FALSE_R;
    if (p.e > 1) return fail("a gate's branch of another value");
    Vec v = of_acc ? acc_in() : load(p.a);
    Vec half = small(0.5);
    a.fcmpe(v, half);
    if (on_false)
      a.b_ge(stay);
    else
      a.b_lt(stay);
    // d1 is never handed out by take(), so the path that stays loses nothing.
    p.e ? a.fmov(a64::d1, Imm(1.0)) : a.fmov(a64::d1, a64::xzr);
    a.str(a64::d1, reg(p.d));
    a.b(*to);
  }
  a.bind(stay);
}

// A piece of an output shown cell by cell, or a fatal stop, as on x86-64.
void emitter::piece(int kidx) {
  before_call(true);
  address_in(a64::x0, &prog[kidx]);
  call(c_piece);
  a.cmp(a64::w0, stopped);
  a.b_eq(thrown);
  // b_eq leaves the flags alone, so the one comparison serves both branches: a result above
  // `stopped` skips to the row's target.
  if (prog[kidx].op == o_OUT_ROW) a.b_hi(at[prog[kidx].b]);
}

void emitter::out_of_line(int kidx, native::call_slot s) {
  before_call(true);
  address_in(a64::x0, &prog[kidx]);
  call(s);
}

// An output's turn, as on x86-64 (native_x86.cpp): acc not kept; after its first turn a
// print or write block counts the step here and calls out only for a row.
void emitter::output(int kidx) {
  const ins& p = prog[kidx];
  // Done before the first branch, so that the paths with and without a call meet with the same
  // empty tracking.
  before_call(false);
  auto turn = [&](native::call_slot s) {
    address_in(a64::x0, &prog[kidx]);
    call(s);
    a.cbnz(a64::w0, thrown);
  };
  if (p.op != o_OUT_FIRST || (p.c != o_OUT_PRINT && p.c != o_OUT_WRITE)) return turn(c_output);
  Label later = a.newLabel(), slow = a.newLabel(), done = a.newLabel();
  address_in(a64::x10, &prog[kidx].op);
  // The opcode is read from the program at run time, since the code is emitted once: while it is
  // still OUT_FIRST the whole turn is made by the call.
  a.ldrh(a64::w9, a64::ptr(a64::x10));
  a.cmp(a64::w9, o_OUT_FIRST);
  a.b_ne(later);
  a.bind(slow);
  turn(c_output);
  a.b(done);
  a.bind(later);
  if (p.c == o_OUT_PRINT) {
    address_in(a64::x10, &plot_state);
    a.ldrh(a64::w9, a64::ptr(a64::x10));
    a.cbnz(a64::w9, slow);
  }
  // params[1] counts steps and params[0] is the interval. The count restarts at 1, not 0: with
  // interval 3 it goes 1, 2, 3, and the next step makes 4, which resets it and shows a row, so
  // rows come three steps apart.
  address_in(a64::x10, slist[p.a].params);
  a.ldr(a64::d0, a64::ptr(a64::x10, 8));
  a.fmov(a64::d1, Imm(1.0));
  a.fadd(a64::d0, a64::d0, a64::d1);
  a.str(a64::d0, a64::ptr(a64::x10, 8));
  a.ldr(a64::d2, a64::ptr(a64::x10, 0));
  a.fcmpe(a64::d0, a64::d2);
  a.b_le(done);  // not above the interval, or not comparable
  a.str(a64::d1, a64::ptr(a64::x10, 8));
  turn(c_row);
  a.bind(done);
}

void emitter::end_of_step() {
  a.ldrh(a64::w9, a64::ptr(PARITY));
  a.mvn(a64::w9, a64::w9);
  a.strh(a64::w9, a64::ptr(PARITY));
  a.ldr(a64::w9, a64::ptr(COUNTDOWN));
  a.subs(a64::w9, a64::w9, 1);
  a.str(a64::w9, a64::ptr(COUNTDOWN));
  // Leaves with the countdown at zero or below before the time moves on, as run_compiled_steps
  // promises.
  a.b_le(leave);
  a.ldr(a64::d0, time_field(&time_step()));
  a.ldr(a64::d1, time_field(&step_count()));
  // The time is step * count rather than a running sum, so rounding errors do not build up: step
  // 0.5 and count 3 give 1.5, and the count becomes 4.
  a.fmul(a64::d0, a64::d0, a64::d1);
  a.str(a64::d0, time_field(&time_now()));
  a.fmov(a64::d2, Imm(1.0));
  a.fadd(a64::d1, a64::d1, a64::d2);
  a.str(a64::d1, time_field(&step_count()));
  a.ldr(a64::d1, time_field(&end_time()));
  a.fcmpe(a64::d0, a64::d1);
  a.b_hi(leave);  // past the end, or not comparable
  // Register 0 is the value of block 0, the time, as the expressions read it. It is set only when
  // another step follows.
  a.str(a64::d0, a64::ptr(R, 0));
  a.b(top);
}

void emitter::instruction(int kidx) {
  const ins& p = prog[kidx];
  const int op = p.op;
  // Locks last for one instruction; operands of the previous one may be evicted again.
  locked = 0;
  if (emit_family(*this, p, kidx)) return;
  switch (op) {
    case o_LD:
    case o_MOV: {
      Vec v = load(p.a);
      if (p.d != SCRATCH) {
        a.str(v, reg(p.d));
        for (int x = 0; x < VECS; ++x)
          if (held[x] == p.d && x != static_cast<int>(v.id())) held[x] = NO;
      }
      // acc shares the register that copies p.a. That label stays, so a later load of p.d reads
      // memory.
      acc = static_cast<int>(v.id());
      acc_slot = false;
      return;
    }
    case o_NEG: {
      Vec x = acc_in(), v = take();
      a.fneg(v, x);
      return result(v, p.d, true);
    }
    case o_RRR: return result(product3(p.a, p.b, p.c), p.d, true);
    case o_POLY_A: return poly(p, true, p.e);
    case o_POLY_R: return poly(p, false, p.e);
    case o_PUB_LIM: {
      clamp(p.a);
      Vec v = load(p.a);
      a.str(v, reg(p.d));
      for (int x = 0; x < VECS; ++x)
        if (held[x] == p.d) held[x] = NO;
      return;
    }
    case o_G_PUB1:
    case o_G_PUB2:
    case o_G_PUB: return gate_line(p, kidx);
    case o_RAND_DRAW:
      before_call(true);
      call(c_rand_draw);
      return result(a64::d0, p.d, false);
    case o_RAND_FIN_A:
    case o_RAND_FIN_R: {
      Vec k = op == o_RAND_FIN_A ? acc_in() : load(p.b), r = load(p.a);
      move(a64::d1, k);
      move(a64::d0, r);
      before_call(true);
      call(c_rand_finish);
      return result(a64::d0, p.d, false);
    }
    case o_LOG1:
    case o_LOG2: {
      move(a64::d0, acc_in());
      before_call(true);
      call(c_log);
      if (op == o_LOG1) return result(a64::d0, p.d, false);
      Vec n = take(), v = take();
      a.ldr(n, reg(p.a));
      // take() does not hand out d0, so the call's result is still there after both takes.
      a.fdiv(v, n, a64::d0);
      return result(v, p.d, false);
    }
    case o_IF_LT:
    case o_IF_EQ:
    case o_IF_LT_R:
    case o_IF_EQ_R:
    case o_GB_FALSE:
    case o_GB_TRUE:
    case o_GB_FALSE_R:
    case o_GB_TRUE_R: return branch(p);
    case o_SETK: {
      if (p.e > 1) return fail("a constant of another value");
      Vec v = p.e ? small(1.0) : zero();
      return result(v, p.d, false);
    }
    case o_G_PUB_N: {
      // shift_line over the line's n entries, n its parameter as the program was compiled.
      const int s = p.a, n = static_cast<int>(slist[p.d].params[0]);
      result(load(s + n), p.d, false);
      // From the oldest entry down, so each is read before it is overwritten: with n = 3, s + 2
      // goes to s + 3, then s + 1 to s + 2.
      for (int j = n; j >= 2; --j) store(s + j, load(s + j - 1));
      return;
    }
    case o_MARK: {
      Vec v = take();
      a.ldr(v, time_field(&step_count()));
      return result(v, p.d, false);
    }
    // Jumps when regs[a] holds the present step count, the value that o_MARK stores, and so skips
    // what was already marked in this step.
    case o_GUARD: {
      Vec v = load(p.a), k = take();
      a.ldr(k, time_field(&step_count()));
      a.fcmp(v, k);
      a.b_eq(at[p.b]);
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

// Such an instruction is followed by p.b units, which are operands and not instructions: with b =
// 3 the walk moves on by four entries.
bool has_units(int op) { return op_list[op].operands[2] == 'n'; }

// Finds the jump targets first, because the tracking must be emptied at each of them before its
// code is emitted. Then come the frame and the fixed bases, the instructions in order, and one
// exit shared by `leave` (returns 0) and `thrown` (returns 1).
bool emitter::run() {
  static Label marks[PROG_CAP];
  static bool lands[PROG_CAP];
  at = marks;
  for (int j = 0; j < prog_len; ++j) lands[j] = false;
  for (int j = 0; j < prog_len; j += 1 + (has_units(prog[j].op) ? prog[j].b : 0)) {
    if (op_list[prog[j].op].acc != op_flow::jumps) continue;
    if (prog[j].b >= prog_len) return fail("a jump out of the program"), false;
    lands[prog[j].b] = true;
  }
  // Only landing places get a label; other entries of the static array may be left over from an
  // earlier emission.
  for (int j = 0; j < prog_len; ++j)
    if (lands[j]) at[j] = a.newLabel();
  top = a.newLabel();
  leave = a.newLabel();
  thrown = a.newLabel();
  // The frame: x29, x30, x19 to x26, and acc's slot at sp + 80.
  a.stp(a64::x29, a64::x30, a64::ptr_pre(a64::sp, -96));
  a.mov(a64::x29, a64::sp);
  a.stp(a64::x19, a64::x20, a64::ptr(a64::sp, 16));
  a.stp(a64::x21, a64::x22, a64::ptr(a64::sp, 32));
  a.stp(a64::x23, a64::x24, a64::ptr(a64::sp, 48));
  a.stp(a64::x25, a64::x26, a64::ptr(a64::sp, 64));
  a.mov(R, a64::x0);
  number_in(TEMPS, static_cast<uint64_t>(TEMP_BASE) * 8);
  a.add(TEMPS, R, TEMPS);
  address_in(TIME, &time_step());
  address_in(NUMS, &numbers);
  address_in(CALLS, calls);
  address_in(PARITY, &current);
  address_in(COUNTDOWN, const_cast<std::sig_atomic_t*>(&poll_countdown));
  address_in(PROG, prog);
  a.bind(top);
  join();
  for (int j = 0; j < prog_len && !why;) {
    if (lands[j]) {
      a.bind(at[j]);
      // Reached by fall-through and by jumps, so neither path's copies nor its acc may be assumed.
      join();
    }
    instruction(j);
    j += 1 + (has_units(prog[j].op) ? prog[j].b : 0);
  }
  // Without o_END's jump back to top, the code would run on into `leave` after one pass.
  if (prog_len == 0 || prog[prog_len - 1].op != o_END) fail("a program without its end");
  Label out = a.newLabel();
  a.bind(leave);
  a.mov(a64::w0, a64::wzr);
  a.b(out);
  a.bind(thrown);
  a.mov(a64::w0, 1);
  a.bind(out);
  // Restores the registers the caller expects unchanged. d8 to d15 need no saving because
  // free_vec() never hands them out.
  a.ldp(a64::x19, a64::x20, a64::ptr(a64::sp, 16));
  a.ldp(a64::x21, a64::x22, a64::ptr(a64::sp, 32));
  a.ldp(a64::x23, a64::x24, a64::ptr(a64::sp, 48));
  a.ldp(a64::x25, a64::x26, a64::ptr(a64::sp, 64));
  a.ldp(a64::x29, a64::x30, a64::ptr_post(a64::sp, 96));
  a.ret(a64::x30);
  return !why;
}

}  // namespace

entry emit(std::size_t* bytes, const char** why) {
  return assemble<a64::Assembler, emitter>(bytes, why);
}

}  // namespace kelvor::native
#endif
