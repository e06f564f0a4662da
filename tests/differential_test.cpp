// Random models run every way the engine can run them, compared with the demand-driven
// reference, every block by its function code: the console, every data file and the exit
// status must agree to the byte.
//
// The suite runs 300 models; KELVOR_DIFF_MODELS=N and KELVOR_DIFF_SEED=S run the N models
// of seeds S, S + 1, ... instead, for a long search:
//   KELVOR_DIFF_MODELS=100000 KELVOR_DIFF_SEED=1000000 kelvor_unit --gtest_filter='Differential.*'
// A mismatch is reported with its seed and the model cut down to the statements that
// still make the two ways differ.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/main.h"
#include "engine/engine.h"
#include "engine/native_step.h"
#include "model_fixture.h"
#include "model_generator.h"
#include "platform/keys.h"

namespace {

// The engines compared with the reference, every block by its function code. Each leaves
// a model it cannot take to the next one: native code to the threaded loop, the compiled
// step to the step program.
using kelvor::engine_kind;
constexpr engine_kind REFERENCE = engine_kind::code;
constexpr engine_kind COMPARED[] = {engine_kind::step, engine_kind::compiled, engine_kind::native};

const char* way_name(engine_kind w) { return kelvor::engine_name(w); }

int compiled_runs = 0;            // runs the compiled step took
int native_runs = 0;              // runs in machine code
std::set<std::string> refusals;  // why the compiled step took none of the others

struct outcome {
  std::string console;
  int status = 0;
  std::map<std::string, std::string> files;  // every file the run left beside the model
};

// A stop signal sent to the test process: the program's own handler, which the runs
// install in this process, turns it into the run's fatal stop, and the next run's reset
// forgets it, so that a long search would carry on. The search ends there instead, by the
// signal's default action.
void stop_if_signalled() {
  const int sig = kelvor::pending_signal;
  if (sig <= 0) return;
  std::signal(sig, SIG_DFL);
#ifndef _WIN32
  // Raised from within the handler's stop, the signal may still be blocked.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
#endif
  std::raise(sig);
}

outcome run_one_way(const std::string& model, engine_kind w) {
  namespace fs = std::filesystem;
  kelvor::set_engine(w);
  kelvor_test::model_run r = kelvor_test::run_model(model);
  stop_if_signalled();
  const bool compiled = *kelvor::compiled_step_refusal() == 0;
  if (w == engine_kind::compiled) {
    if (compiled)
      ++compiled_runs;
    else
      refusals.insert(kelvor::compiled_step_refusal());
  }
  if (w == engine_kind::native && compiled && *kelvor::native_step_refusal() == 0) ++native_runs;
  kelvor::set_engine(engine_kind::native);
  outcome o;
  o.console = r.out;
  o.status = r.status;
  fs::path folder = fs::current_path();
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name == "model.kel") continue;
    o.files[name] = kelvor_test::file_bytes(e.path());
  }
  // A long search makes hundreds of thousands of folders: each goes once it is read.
  fs::current_path(folder.parent_path());
  if (folder.filename().string().rfind("kelvor_test_", 0) == 0) fs::remove_all(folder);
  return o;
}

// Where two texts part, with a few bytes of each around it; empty when they are equal.
std::string where_they_part(const std::string& what, const std::string& a, const std::string& b) {
  if (a == b) return "";
  std::size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  std::size_t from = k > 40 ? k - 40 : 0;
  return what + " differs at byte " + std::to_string(k) + "\n  reference: \"" + a.substr(from, 120) +
         "\"\n  other:     \"" + b.substr(from, 120) + "\"\n";
}

std::string differences(const outcome& ref, const outcome& other) {
  std::string d;
  if (ref.status != other.status)
    d += "exit status " + std::to_string(ref.status) + " against " + std::to_string(other.status) + "\n";
  d += where_they_part("console", ref.console, other.console);
  for (const auto& [name, bytes] : ref.files) {
    auto it = other.files.find(name);
    if (it == other.files.end()) d += "file " + name + " missing\n";
    else d += where_they_part("file " + name, bytes, it->second);
  }
  for (const auto& [name, bytes] : other.files)
    if (!ref.files.count(name)) d += "file " + name + " not written by the reference\n";
  return d;
}

bool ways_differ(const std::string& model, engine_kind w) {
  return !differences(run_one_way(model, REFERENCE), run_one_way(model, w)).empty();
}

// Drops statements one at a time while the two ways still differ; the timing and end
// statements stay.
std::string cut_down(const std::string& model, engine_kind w) {
  std::vector<std::string> lines;
  std::istringstream in(model);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto text = [&](std::size_t skip) {
    std::string t;
    for (std::size_t k = 0; k < lines.size(); ++k)
      if (k != skip) t += lines[k] + "\n";
    return t;
  };
  for (bool shorter = true; shorter;) {
    shorter = false;
    for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
      if (lines[k].rfind("timing", 0) == 0) continue;
      if (ways_differ(text(k), w)) {
        lines.erase(lines.begin() + static_cast<long>(k));
        shorter = true;
        --k;
      }
    }
  }
  return text(lines.size());
}

long from_environment(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

bool has(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

// The model with its tables and data files moved to its end, where they read blocks
// already computed, as users mostly write them: the compiled step takes far more of
// these than of the models with outputs anywhere. Empty when nothing moves.
std::string outputs_last(const std::string& model) {
  std::istringstream in(model);
  std::string rest, outputs;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("print(", 0) == 0 || line.rfind("write(", 0) == 0)
      outputs += line + "\n";
    else if (line == "end;")
      break;
    else
      rest += line + "\n";
  }
  std::string moved = rest + outputs + "end;\n";
  return moved == model ? "" : moved;
}

TEST(Differential, EveryWayShowsWhatTheReferenceShows) {
  const long models = from_environment("KELVOR_DIFF_MODELS", 300);
  const long first_seed = from_environment("KELVOR_DIFF_SEED", 1);
  std::map<std::string, int> used;  // keywords and faults over all models
  int ran_through = 0, fp_errors = 0, loops = 0, overflows = 0, mismatches = 0;
  compiled_runs = 0;
  native_runs = 0;
  refusals.clear();
  int runs = 0;  // models run, those with their outputs moved last included
  for (long seed = first_seed; seed < first_seed + models; ++seed) {
    kelvor_test::generated_model m = kelvor_test::generate_model(static_cast<uint64_t>(seed));
    for (const std::string& k : m.keywords) ++used[k];
    for (const std::string& text : {m.text, outputs_last(m.text)}) {
      if (text.empty()) continue;
      outcome ref = run_one_way(text, REFERENCE);
      ASSERT_TRUE(has(ref.console, "Successfully read in."))
          << "seed " << seed << "\n" << text << ref.console;
      ran_through += ref.status == 0;
      fp_errors += has(ref.console, "Floating point error!");
      loops += has(ref.console, "Algebraic loop");
      overflows += has(ref.console, "Expression stack overflow!!");
      for (engine_kind w : COMPARED) {
        std::string d = differences(ref, run_one_way(text, w));
        if (d.empty()) continue;
        ++mismatches;
        ADD_FAILURE() << way_name(w) << " against " << way_name(REFERENCE) << ", seed " << seed
                      << ":\n" << d << "the model:\n" << text << "cut down:\n" << cut_down(text, w);
      }
      ++runs;
    }
    if (mismatches >= 3) break;
  }
  std::printf("%ld models from seed %ld, %d runs with the outputs moved last: %d ran to their end, "
              "%d floating-point errors, %d algebraic loops, %d stack overflows, %d compiled, %d in machine "
              "code; %d mismatches\n",
              models, first_seed, runs, ran_through, fp_errors, loops, overflows, compiled_runs, native_runs,
              mismatches);
  // The suite's own models reach every function, every delayed gate and every kind of
  // fault, and most of them run to their end.
  if (models >= 300) {
    const char* wanted[] = {"inta", "linta", "intb", "lintb", "deriv", "delay1", "sin", "cos", "tan", "atan",
                            "log", "poly", "max", "min", "limit", "if", "random", "and", "or", "not", "nand",
                            "nor", "xor", "xnor", "expr", "and delayed", "or delayed", "not delayed",
                            "nand delayed", "nor delayed", "xor delayed", "xnor delayed", "print", "write",
                            "randseed", "fault: division by zero", "fault: overflow", "fault: invalid",
                            "fault: loop", "fault: loop behind a gate", "fault: loop behind an if",
                            "fault: stack", "deep chain", "output before its columns",
                            "if over later blocks", "gate over later blocks"};
    for (const char* k : wanted) EXPECT_GT(used[k], 0) << k;
    EXPECT_GT(ran_through, runs / 2);
    EXPECT_GT(fp_errors, 0);
    EXPECT_GT(loops, 0);
    EXPECT_GT(overflows, 0);
    // The compiled step takes every model the generator makes: it makes no plot.
    EXPECT_EQ(compiled_runs, runs);
    for (const std::string& why : refusals) ADD_FAILURE() << "the compiled step refused a model: " << why;
    // and machine code all of those, where the build has an emitter for the processor
    if (kelvor::native_step_emitter()) {
      EXPECT_EQ(native_runs, compiled_runs);
    }
  }
  kelvor::reset_all();
}

// A seed names the same model on every machine and compiler, so that a mismatch found on
// one replays on any other: the texts of the first thousand models digest to this on
// every build. A change to the generator changes the digest on purpose; the new one is
// then written here, and must again be the same on every build.
TEST(Differential, ASeedNamesTheSameModelEverywhere) {
  uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a
  for (uint64_t seed = 1; seed <= 1000; ++seed)
    for (unsigned char c : kelvor_test::generate_model(seed).text) digest = (digest ^ c) * 0x100000001b3ull;
  EXPECT_EQ(digest, 0xc028f516d7d3dabaull);
}

}  // namespace
