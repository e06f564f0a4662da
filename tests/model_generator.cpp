// Random valid models for the differential test. A model is planned block by block, then
// written with its statements shuffled, so that blocks are read before, after and far
// from their definitions and reached on demand through chains of any depth.
//
// Loops: an algebraic block reads only algebraic blocks planned before it, and state
// blocks (integrators, the derivative, the delay, delayed gates) read anything, so every
// loop goes through a state block; the faults below add the unbroken ones on purpose.
//
// No expression makes two draws of the dice: C++ leaves the order of the operands of +
// and of a call's arguments open, and compilers take them in different orders on
// different processors, so a seed would name another model elsewhere. Each draw goes to
// a local of its own, in the order the text reads; a braced list, ?:, && and || are
// taken in order and may hold several.
#include "model_generator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "model_fixture.h"

namespace kelvor_test {

namespace {

// splitmix64: its sequence is fixed by its definition, unlike the distributions of
// <random>, so a seed names the same model everywhere.
class dice {
 public:
  explicit dice(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  bool percent(int p) { return below(100) < p; }
  template <class T, std::size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(static_cast<int>(N))];
  }

 private:
  uint64_t s_;
};

enum kind {
  k_inta, k_linta, k_intb, k_lintb, k_deriv, k_delay1, k_sin, k_cos, k_tan, k_atan, k_log,
  k_poly, k_max, k_min, k_limit, k_if, k_random, k_and, k_or, k_not, k_nand, k_nor, k_xor,
  k_xnor, k_expr, KIND_COUNT
};
// ORDER: kind. `state`: every block of the kind holds state (a gate does when delayed,
// which its definition decides).
const struct {
  const char* keyword;
  bool state;
} KINDS[] = {
    {"inta", true},   {"linta", true},  {"intb", true},   {"lintb", true}, {"deriv", true},
    {"delay1", true}, {"sin", false},   {"cos", false},   {"tan", false},  {"atan", false},
    {"log", false},   {"poly", false},  {"max", false},   {"min", false},  {"limit", false},
    {"if", false},    {"random", false}, {"and", false},  {"or", false},   {"not", false},
    {"nand", false},  {"nor", false},   {"xor", false},   {"xnor", false}, {"expr", false}};
static_assert(std::size(KINDS) == KIND_COUNT, "a row of KINDS for every kind");

const char* const NUMBERS[] = {"0",   "1",     "2",   "3",     "0.5", "0.25", "1.5",
                               "4",   "10",    "0.1", "0.001", "2.5e1", "7", "0.75",
                               "100", "1e-3",  "3.125", "0.3", "12",  "0.0625"};
const char* const NONZERO[] = {"1", "2", "3", "0.5", "0.25", "1.5", "4", "10", "0.1",
                               "7", "0.75", "3.125", "0.3", "1e-2"};
const char* const SMALL[] = {"0", "1", "-1", "0.5", "-0.5", "2", "0.25", "-2", "1.5", "-0.25"};

struct planned {
  std::string name;
  kind k;
  bool state;    // holds state: may read any block and be read by any
  int rank;      // an algebraic block reads only algebraic blocks of lower rank
  double bound;  // |value| never exceeds it; 0 when nothing is known
};

std::string fmt(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.12g", x);
  return text;
}

class model_maker {
 public:
  explicit model_maker(uint64_t seed) : d_(seed) {}
  generated_model make();

 private:
  dice d_;
  std::vector<planned> blocks_;
  std::vector<std::string> extra_names_;  // fault blocks: printed, never read by the plan
  std::vector<std::string> statements_;   // shuffled before writing
  std::vector<std::string> keywords_;
  double h_ = 0.25;
  int steps_ = 20;
  bool exact_time_ = true;  // h is a power of two: a multiple of it is an exact time

  void use(const std::string& k) {
    if (std::find(keywords_.begin(), keywords_.end(), k) == keywords_.end()) keywords_.push_back(k);
  }
  std::string number() { return d_.pick(NUMBERS); }
  std::string nonzero() { return d_.pick(NONZERO); }

  bool may_read(const planned& reader, const planned& b) const {
    return reader.state || b.state || b.rank < reader.rank;
  }
  // A block `reader` may read, or _T_.
  std::string readable(const planned& reader) {
    std::vector<int> c;
    for (int j = 0; j < static_cast<int>(blocks_.size()); ++j)
      if (may_read(reader, blocks_[j])) c.push_back(j);
    if (c.empty() || d_.percent(10)) return "_T_";
    return blocks_[c[d_.below(static_cast<int>(c.size()))]].name;
  }
  // A readable block with a known bound, or null.
  const planned* bounded(const planned& reader) {
    std::vector<int> c;
    for (int j = 0; j < static_cast<int>(blocks_.size()); ++j)
      if (blocks_[j].bound > 0 && may_read(reader, blocks_[j])) c.push_back(j);
    if (c.empty()) return nullptr;
    return &blocks_[c[d_.below(static_cast<int>(c.size()))]];
  }

  std::string operand(const planned& reader) {
    int r = d_.below(100);
    if (r < 55) return readable(reader);
    if (r < 85) return number();
    return "_T_";
  }
  // A binary operator and its right operand; / % | get divisors that cannot be 0.
  std::string op_and_right(const planned& reader, int depth) {
    int r = d_.below(100);
    if (r < 25) return " + " + sub(reader, depth);
    if (r < 50) return " - " + sub(reader, depth);
    if (r < 78) return " * " + sub(reader, depth);
    std::string divisor = nonzero();
    if (const planned* b = d_.percent(40) ? bounded(reader) : nullptr)
      divisor = "(" + b->name + " + " + fmt(b->bound + 1) + ")";
    if (r < 88) return " / " + divisor;
    if (r < 93) return " % " + divisor;
    if (r < 97) return " | " + divisor;
    return d_.percent(50) ? " ^ 2" : " ^ 3";
  }
  // An operand or a parenthesised expression, for the inside of a larger one.
  std::string sub(const planned& reader, int depth) {
    if (depth <= 0 || d_.percent(50)) {
      std::string o = operand(reader);
      return d_.percent(15) ? "(-" + o + ")" : o;
    }
    const std::string left = sub(reader, depth - 1);
    const std::string right = op_and_right(reader, depth - 1);
    std::string e = "(" + left + right + ")";
    return d_.percent(10) ? "-" + e : e;
  }
  // An input expression, in the shapes that users write and the step program knows:
  // a lone block, a negated one, a block and a number, a number and a block, two blocks.
  std::string expression(const planned& reader) {
    int r = d_.below(100);
    const char* ops[] = {" + ", " - ", " * ", " / "};
    const char* no_div[] = {" + ", " - ", " * "};  // a block may well be 0
    if (r < 20) return readable(reader);
    if (r < 28) return "-" + readable(reader);
    if (r < 33) return number();
    if (r < 45) {
      const char* op = d_.pick(ops);
      const std::string left = readable(reader);
      const std::string right = op[1] == '/' ? nonzero() : number();
      return left + op + right;
    }
    if (r < 60) {
      const std::string left = number();
      const char* op = d_.pick(no_div);
      const std::string right = d_.percent(50) ? readable(reader) : "_T_";
      return left + op + right;
    }
    if (r < 68) {
      const std::string left = readable(reader);
      const char* op = d_.pick(no_div);
      const std::string right = readable(reader);
      return left + op + right;
    }
    std::string e = sub(reader, 2);
    e += op_and_right(reader, 2);
    if (d_.percent(30)) e += op_and_right(reader, 1);
    return e;
  }
  std::string list_of(const planned& reader, int lo, int hi) {
    int n = d_.between(lo, hi);
    std::string s;
    for (int k = 0; k < n; ++k) {
      if (k) s += ", ";
      s += d_.percent(60) ? operand(reader) : expression(reader);
    }
    return s;
  }
  // A parameter list of n numbers, or nothing.
  std::string params(std::initializer_list<std::string> ps) {
    std::string s;
    for (const std::string& p : ps) s += (s.empty() ? ": " : ", ") + p;
    return s;
  }

  void plan_block(int n);
  std::string define(planned& b);
  void add_fault();
  void add_outputs();
  void add_chain();
  void note_reads_ahead(const std::vector<std::string>& lines);
};

void model_maker::plan_block(int n) {
  planned b;
  b.name = std::string(1, "xyvgqsuwpr"[d_.below(10)]) + std::to_string(n);
  if (d_.percent(10)) b.name = "signal_" + std::to_string(n);
  // Every kind alike, a little more of the plain expressions and the Euler integrator.
  int r = d_.below(KIND_COUNT + 4);
  b.k = r >= KIND_COUNT ? (r % 2 ? k_expr : k_inta) : static_cast<kind>(r);
  b.state = KINDS[b.k].state;
  b.rank = static_cast<int>(blocks_.size());
  b.bound = 0;
  statements_.push_back(define(b));
  blocks_.push_back(b);
}

std::string model_maker::define(planned& b) {
  use(KINDS[b.k].keyword);
  const std::string head = b.name + " = ";
  const std::string kw = KINDS[b.k].keyword;
  switch (b.k) {
    case k_inta: case k_intb: case k_delay1: {
      const std::string in = expression(b);
      const std::string p = d_.percent(70) ? params({d_.pick(SMALL)}) : "";
      return head + kw + "(" + in + ")" + p + ";";
    }
    case k_linta: case k_lintb: {
      std::string lo = d_.pick(SMALL), hi = d_.pick(SMALL);
      if (d_.percent(15)) {
        const std::string in = expression(b);
        const std::string p = params({d_.pick(SMALL)});
        return head + kw + "(" + in + ")" + p + ";";
      }
      const std::string in = expression(b);
      const std::string p = params({d_.pick(SMALL), lo, hi});
      return head + kw + "(" + in + ")" + p + ";";
    }
    case k_deriv: {
      int r = d_.below(3);
      std::string p = r == 0   ? ""
                      : r == 1 ? params({d_.pick(SMALL)})
                               : params({d_.pick(SMALL), d_.pick(SMALL)});
      return head + "deriv(" + expression(b) + ")" + p + ";";
    }
    case k_sin: case k_cos: case k_atan:
      b.bound = b.k == k_atan ? 1.6 : 1;
      return head + kw + "(" + expression(b) + ");";
    case k_tan:
      return head + "tan(" + expression(b) + ");";
    case k_log: {
      std::string x = d_.pick(NONZERO);
      if (const planned* p = d_.percent(70) ? bounded(b) : nullptr)
        x = d_.percent(50) ? p->name + " + " + fmt(p->bound + 0.5) : fmt(p->bound + 0.5) + " + " + p->name;
      else if (d_.percent(50))
        x = "_T_ + 1";
      const char* bases[] = {"2", "10", "0.5", "3", "2.718281828"};
      return head + "log(" + x + ", " + d_.pick(bases) + ");";
    }
    case k_poly: {
      std::string x = expression(b);
      if (const planned* p = d_.percent(60) ? bounded(b) : nullptr)
        x = d_.percent(50) ? p->name : "0.5 * " + p->name;
      std::string ps;
      int n = d_.between(0, 10);
      for (int k = 0; k < n; ++k) {
        const char* cs[] = {"1", "-0.5", "0.25", "0", "-0", "2", "-1", "0.125", "3"};
        ps += (k ? ", " : ": ") + std::string(d_.pick(cs));
      }
      return head + "poly(" + x + ")" + ps + ";";
    }
    case k_max: case k_min:
      return head + kw + "(" + list_of(b, 1, 4) + ");";
    case k_limit: {
      std::string lo = d_.pick(SMALL), hi = d_.pick(SMALL);
      b.bound = std::max(std::fabs(std::stod(lo)), std::fabs(std::stod(hi)));
      int r = d_.below(10);
      if (r == 0) return head + "limit(" + expression(b) + ");";
      if (r == 1) return head + "limit(" + expression(b) + ")" + params({lo}) + ";";
      return head + "limit(" + expression(b) + ")" + params({lo, hi}) + ";";
    }
    case k_if: {
      std::string q;
      int r = d_.below(3);
      if (r == 0) q = "_T_ - " + fmt(h_ * d_.between(0, steps_));
      else if (r == 1) {
        q = readable(b);
        q += " - " + std::string(d_.pick(SMALL));
      }
      else q = expression(b);
      return head + "if(" + q + ", " + list_of(b, 3, 3) + ");";
    }
    case k_random: {
      const char* ks[] = {"0", "1", "5", "10", "100", "-3", "-1", "2.7", "32766"};
      std::string k = d_.pick(ks);
      b.bound = std::fabs(std::stod(k)) + 1;
      if (const planned* p = d_.percent(30) ? bounded(b) : nullptr) {
        k = "10 * " + p->name;
        b.bound = 10 * p->bound + 1;
      }
      return head + "random(" + k + ");";
    }
    case k_and: case k_or: case k_not: case k_nand: case k_nor: case k_xor: case k_xnor: {
      std::string in = b.k == k_not ? (d_.percent(60) ? operand(b) : expression(b)) : list_of(b, 2, 4);
      b.bound = 1;
      std::string p;
      int r = d_.below(10);
      if (r < 5) {
        // A delay: the line preset in whole numbers, some missing, some to be rounded.
        int delay = d_.between(1, 9);
        const char* written[] = {"", "", "", ".9", ".2"};
        p = ": " + std::string(d_.percent(15) ? "-" : "") + std::to_string(delay);
        p += d_.pick(written);
        int presets = d_.between(0, delay);
        for (int k = 0; k < presets; ++k) {
          const char* ps[] = {"0", "1", "1", "0", "2", "1.7", "-1"};
          std::string v = d_.pick(ps);
          b.bound = std::max(b.bound, std::floor(std::fabs(std::stod(v))));
          p += ", " + v;
        }
        b.state = true;
        use(kw + " delayed");
      } else if (r == 5) {
        p = d_.percent(50) ? ": 0" : ": 0.7, 1";
      }
      return head + kw + "(" + in + ")" + p + ";";
    }
    case k_expr: case KIND_COUNT:
      break;
  }
  return head + expression(b) + ";";
}

// One fault the run meets at a step of its own, made by a row of the table below: the
// keyword it counts as, and how it writes its statements and names the block the outputs
// may show, from the time t0 it strikes at, the number n that makes its names new and a
// reader that may read the plan's blocks. A new fault is a row.
void model_maker::add_fault() {
  struct site {
    std::string t0, n;
    planned reader;
  };
  struct fault_blocks {
    std::vector<std::string> statements;
    std::string printed;
  };
  static const struct {
    const char* keyword;
    fault_blocks (*make)(model_maker& m, const site& at);
  } faults[] = {
      {"fault: division by zero",
       [](model_maker& m, const site& at) -> fault_blocks {
         const std::string& t0 = at.t0;
         return {{"fz" + at.n + " = " +
                  (m.d_.percent(50) ? "1 / (_T_ - " + t0 + ")" : "sin(1 / (" + t0 + " - _T_))") + ";"},
                 "fz" + at.n};
       }},
      {"fault: overflow",
       [](model_maker&, const site& at) -> fault_blocks {
         return {{"fo" + at.n + " = inta(fo" + at.n + " * 1e40 + 1): 1;"}, "fo" + at.n};
       }},
      {"fault: overflow",
       [](model_maker& m, const site& at) -> fault_blocks {
         return {{"fo" + at.n + " = (_T_ + " + fmt(m.h_) + ") ^ 400 * 1e-100;"}, "fo" + at.n};
       }},
      {"fault: invalid",
       [](model_maker&, const site& at) -> fault_blocks {
         return {{"fi" + at.n + " = (_T_ - " + at.t0 + ") / (_T_ - " + at.t0 + ");"}, "fi" + at.n};
       }},
      {"fault: invalid",
       [](model_maker&, const site& at) -> fault_blocks {
         return {{"fi" + at.n + " = log(" + at.t0 + " - _T_ + 1, 2);"}, "fi" + at.n};
       }},
      {"fault: loop",
       [](model_maker& m, const site& at) -> fault_blocks {
         const std::string& n = at.n;
         return {{"la" + n + " = lb" + n + " * 2 + " + m.readable(at.reader) + ";",
                  "lb" + n + " = " + (m.d_.percent(50) ? "sin(la" + n + ")" : "1 - la" + n) + ";"},
                 "la" + n};
       }},
      {"fault: loop behind a gate",
       [](model_maker& m, const site& at) -> fault_blocks {
         const std::string& n = at.n;
         const char* gates[] = {"and", "nand"};
         return {{"la" + n + " = " + m.d_.pick(gates) + "(_T_ - " + at.t0 + " + 0.5, lb" + n + ");",
                  "lb" + n + " = la" + n + " + 1;"},
                 "lb" + n};
       }},
      {"fault: loop behind an if",
       [](model_maker&, const site& at) -> fault_blocks {
         const std::string& n = at.n;
         return {{"la" + n + " = if(_T_ - " + at.t0 + ", 1, 2, lb" + n + " * 2);",
                  "lb" + n + " = 3 - la" + n + ";"},
                 "la" + n};
       }},
      // Values pending in one expression, or in two, the second read on demand under the
      // first; 31 levels are the most that one expression can hold.
      {"fault: stack",
       [](model_maker& m, const site& at) -> fault_blocks {
         const std::string& n = at.n;
         int total = m.d_.between(28, 34);
         std::string core = m.readable(at.reader);
         if (m.d_.percent(50)) core += " * 2";
         if (total <= 31 && m.d_.percent(50))
           return {{"fs" + n + " = " + chain_of(core, total) + ";"}, "fs" + n};
         int inner = m.d_.between(std::max(1, total - 31), std::min(31, total - 1));
         // One entry, so that the shuffle keeps ft after fs, which then reads it on demand.
         return {{"fs" + n + " = " + chain_of("ft" + n, total - inner) + ";\n" + "ft" + n + " = " +
                  chain_of(core, inner) + ";"},
                 "fs" + n};
       }},
  };
  const site at{fmt(h_ * d_.between(0, steps_ + 1)), std::to_string(blocks_.size()),
                {"", k_expr, false, static_cast<int>(blocks_.size()), 0}};
  const auto& fault = faults[d_.below(static_cast<int>(std::size(faults)))];
  use(fault.keyword);
  fault_blocks made = fault.make(*this, at);
  statements_.insert(statements_.end(), made.statements.begin(), made.statements.end());
  extra_names_.push_back(made.printed);
}

// A chain of demands: each block reads the next, written head first, so that the head's
// reader computes the whole chain on the spot, dozens to hundreds of blocks deep. Some
// links leave a value pending below the next (1 - next), which brings the chain near the
// stack's limit or past it; the head may be an if or an and gate that reads the chain
// only from some step on.
void model_maker::add_chain() {
  use("deep chain");
  const std::string n = std::to_string(blocks_.size());
  const int length = d_.between(20, 250);
  const int pending = d_.percent(30) ? 50 : 8;  // percent of links that hold a value pending
  auto link = [&](int k) { return "c" + n + "_" + std::to_string(k); };
  std::string text;
  const planned tail{"", k_expr, false, static_cast<int>(blocks_.size()), 0};
  for (int k = 0; k < length; ++k) {
    const std::string next = k + 1 < length ? link(k + 1) : readable(tail);
    std::string rhs;
    if (k == 0 && d_.percent(40)) {
      const std::string t0 = fmt(h_ * d_.between(0, steps_ + 1));
      rhs = d_.percent(50) ? "if(_T_ - " + t0 + ", 1, 2, " + next + ")" : "and(_T_ - " + t0 + ", " + next + ")";
    } else if (d_.percent(pending)) {
      rhs = "1 - " + next;
    } else {
      rhs = next + (d_.percent(50) ? " * 0.5 + 1" : " - 0.25");
    }
    text += (k ? "\n" : "") + link(k) + " = " + rhs + ";";
  }
  // One entry, so that the shuffle keeps the links in order.
  statements_.push_back(text);
  extra_names_.push_back(link(0));
}

// Notes the reads that the evaluation makes before the block read is defined, and so at
// its place on demand: an output's columns, an if's or a short-circuit gate's inputs.
void model_maker::note_reads_ahead(const std::vector<std::string>& lines) {
  std::vector<std::string> defined;  // by line
  for (const std::string& l : lines) {
    std::size_t eq = l.find(" = ");
    defined.push_back(eq == std::string::npos ? "" : l.substr(0, eq));
  }
  for (std::size_t at = 0; at < lines.size(); ++at) {
    const std::string& l = lines[at];
    const char* what = nullptr;
    const std::size_t eq = l.find(" = ");
    if (l.rfind("print(", 0) == 0 || l.rfind("write(", 0) == 0)
      what = "output before its columns";
    else if (eq != std::string::npos && l.compare(eq + 3, 3, "if(") == 0)
      what = "if over later blocks";
    else if (eq != std::string::npos)
      for (const char* g : {"and(", "or(", "nand(", "nor("})
        if (l.compare(eq + 3, std::strlen(g), g) == 0) what = "gate over later blocks";
    if (!what) continue;
    for (std::size_t later = at + 1; later < lines.size(); ++later) {
      const std::string& name = defined[later];
      std::size_t p = name.empty() ? std::string::npos : l.find(name, eq == std::string::npos ? 0 : eq);
      for (; p != std::string::npos; p = l.find(name, p + 1)) {
        const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        if ((p == 0 || !word(l[p - 1])) && (p + name.size() >= l.size() || !word(l[p + name.size()]))) {
          use(what);
          break;
        }
      }
    }
  }
}

void model_maker::add_outputs() {
  std::vector<std::string> names = extra_names_;
  for (const planned& b : blocks_) names.push_back(b.name);
  names.push_back("_T_");
  auto columns = [&](int lo, int hi) {
    int n = d_.between(lo, hi);
    std::string s;
    for (int k = 0; k < n; ++k) {
      if (k) s += ", ";
      if (d_.percent(15)) s += "-";
      s += names[d_.below(static_cast<int>(names.size()))];
    }
    return s;
  };
  const char* intervals[] = {"", "", ": 1", ": 2", ": 3", ": 7", ": 0.5", ": 1000", ": 0"};
  int prints = d_.between(d_.percent(10) ? 0 : 1, 2);
  for (int k = 0; k < prints; ++k) {
    use("print");
    const std::string shown = columns(d_.percent(5) ? 0 : 1, 6);
    const char* every = d_.pick(intervals);
    statements_.push_back("print(" + shown + ")" + every + ";");
  }
  int writes = d_.percent(50) ? d_.between(1, 2) : 0;
  for (int k = 0; k < writes; ++k) {
    use("write");
    const char* wi[] = {"", "", ": 1", ": 3", ": 0.5"};
    std::string file = "\"d" + std::to_string(k) + ".dat\"";
    const std::string shown = columns(d_.percent(5) ? 0 : 1, 5);
    const char* every = d_.pick(wi);
    statements_.push_back("write(" + shown + "): " + file + every + ";");
  }
}

generated_model model_maker::make() {
  const char* exact_steps[] = {"1", "0.5", "0.25", "0.125", "0.0625"};
  const char* other_steps[] = {"0.1", "0.05", "0.2", "0.01"};
  exact_time_ = d_.percent(75);
  std::string h = exact_time_ ? d_.pick(exact_steps) : d_.pick(other_steps);
  h_ = std::stod(h);
  steps_ = d_.percent(20) ? d_.between(0, 8) : d_.between(9, 250);
  std::string timing = "timing " + h + ", " + fmt(h_ * steps_ + (d_.percent(20) ? h_ / 2 : 0)) + ";";
  if (d_.percent(2)) timing = d_.percent(50) ? "timing 0, 1;" : "";

  int n = d_.between(2, 14);
  for (int k = 0; k < n; ++k) plan_block(k);
  if (exact_time_ && d_.percent(30)) add_fault();
  if (d_.percent(12)) add_chain();
  add_outputs();
  // The shuffle puts blocks before and after those they read, output statements among them.
  for (int k = static_cast<int>(statements_.size()) - 1; k > 0; --k)
    std::swap(statements_[k], statements_[d_.below(k + 1)]);

  generated_model m;
  if (!timing.empty()) m.text += timing + "\n";
  if (d_.percent(50)) {
    m.text += "randseed " + std::to_string(d_.below(65536)) + ";\n";
    use("randseed");
  }
  std::vector<std::string> lines;
  for (const std::string& s : statements_) {
    m.text += s + "\n";
    for (std::size_t from = 0, to = 0; from <= s.size(); from = to + 1) {
      to = s.find('\n', from);
      if (to == std::string::npos) to = s.size();
      lines.push_back(s.substr(from, to - from));
    }
  }
  note_reads_ahead(lines);
  m.text += "end;\n";
  m.keywords = keywords_;
  return m;
}

}  // namespace

generated_model generate_model(uint64_t seed) { return model_maker(seed).make(); }

}  // namespace kelvor_test
