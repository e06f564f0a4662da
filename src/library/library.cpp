// The library: a model read and run as the program does it, on a thread of its own that
// pauses where the caller may look and change things (after reading, between steps),
// with the console, the messages, the rows and the picture kept as data.
//
// The program's code runs unchanged on the engine thread; the caller's thread and the
// engine thread take turns, handing over through the model's mutex, so the tables are
// only ever touched by one of them at a time.
#include "kelvor/kelvor.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "driver/main.h"
#include "driver/options.h"
#include "engine/engine.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "kelvor_version.h"
#include "model/model.h"
#include "output/data_file.h"
#include "output/rows.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/graphics/graphics.h"
#include "platform/keys.h"

namespace {

using namespace kelvor;

constexpr int PICTURE_WIDTH = 640, PICTURE_HEIGHT = 480;
constexpr int NAME_LEN = 15;  // characters of a name the reader keeps

struct message_rec {
  bool warning;
  int line, column;
  std::string text;
};

struct table_rec {
  int block;
  kelvor_table_kind kind;
  std::string file;
  std::vector<std::string> names;
  // Pointers into the strings of names, for the C interface; mutable because kelvor_get_table
  // fills them in through a const model.
  mutable std::vector<const char*> name_ptrs;  // made when asked for
  // Row after row without gaps: the value of row r, column c stands at r * names.size() + c.
  std::vector<double> values;
  std::size_t rows = 0;
  double rows_expected = 0;  // every row the run can show
  // Set between a row's begin and its end; values may then hold part of a row that rows does not
  // count yet.
  bool in_row = false;
};

// A model goes from fresh through reading to ready, then alternates between running and paused
// until it is over; a failed reading goes straight to over. Nothing leads back to fresh except a
// thread that could not be started.
enum class phase { fresh, reading, ready, paused, running, over };
enum class command { none, go, stop };

}  // namespace

struct kelvor_model {
  // Taken before mu wherever both are held, and kept for the whole of a run, so a second thread's
  // call on the same model waits until the first returns.
  std::mutex call;  // one call on the model at a time
  std::mutex mu;    // the hand-over between the caller and the engine thread
  std::condition_variable cv;
  phase now = phase::fresh;
  // The caller's order to the waiting engine thread, which sets it back to none as it takes it.
  command cmd = command::none;
  std::thread engine;
  bool holds_engine = false;

  // What the caller asked for.
  std::string path;
  // Whoever holds it closes it: the reader once the engine thread has started, otherwise
  // start_reading when the thread fails, or kelvor_free.
  std::FILE* opened = nullptr;  // a model text, handed to the reader
  bool data_files = false, picture = false, check_step = false;
  std::string picture_name;
  std::string output_dir;  // where files go, the current folder when empty
  bool stepping = false;
  // The run pauses as soon as either target is reached; LLONG_MAX and INFINITY stand for no
  // target.
  long long target_steps = LLONG_MAX;
  double target_time = INFINITY;

  // What came of it.
  std::string last_error;
  std::string console;
  std::vector<message_rec> messages;
  std::vector<table_rec> tables;
  // For each block its index in tables, -1 while it has none; start_reading fills it before the
  // engine thread starts.
  int table_of[BLOCK_CAP];
  bool read_ok = false, open_failed = false, stopped = false;
  int status = -1;
  int os_error = 0;
  std::string stop_message;
  std::string fault_kind;   // a floating-point stop's kind, empty for any other run
  std::string fault_block;  // the block it is charged to, empty for none
  source_place fault_place{0, 0};  // where that block's definition begins
  double stop_time = 0;
  long long steps_done = 0;
  double time = 0;
  std::vector<std::pair<std::string, double>> final_values;
  bool has_picture = false;
  std::vector<unsigned char> pixels;
  std::string png;
  // The value of step_compiled before this run, put back when the run ends or stops, since
  // stepping switches it off for the whole process.
  bool saved_compiled = true;
};

namespace {

// Atomic because callers of different models may try to claim the engine at the same moment; the
// exchange from null lets one of them win.
std::atomic<kelvor_model*> holder{nullptr};  // the model whose tables the engine's are
kelvor_model* active = nullptr;              // the same, as the engine thread's hooks see it

// Every failing call on a model leaves its reason in last_error through here, and ok clears it, so
// the text belongs to the latest call that went through either.
kelvor_code fail(kelvor_model* m, kelvor_code code, std::string why) {
  m->last_error = std::move(why);
  return code;
}

kelvor_code ok(kelvor_model* m) {
  m->last_error.clear();
  return KELVOR_OK;
}

// Decodes each sequence to its code point and checks that, so overlong forms, surrogates and
// values above 0x10FFFF are refused as well as broken sequences. E2 82 AC gives 0x20AC and passes;
// C0 80 gives 0, below the least value 0x80 of two bytes, and fails.
bool valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t k = 0;
  while (k < n) {
    unsigned c = s[k];
    if (c < 0x80) {
      ++k;
      continue;
    }
    std::size_t more;
    unsigned cp, least;
    if ((c & 0xE0) == 0xC0) {
      more = 1, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, cp = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // The lead byte and its followers need more + 1 bytes, so this keeps the loop below from
    // reading past the end of a cut sequence.
    if (n - k <= more) return false;
    for (std::size_t j = 1; j <= more; ++j) {
      unsigned d = s[k + j];
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    k += more + 1;
  }
  return true;
}

bool valid_text(const char* s) {
  return s && valid_utf8(reinterpret_cast<const unsigned char*>(s), std::strlen(s));
}

// ---- The engine thread's side: hooks the program's code calls.

void keep_console(const char* s, std::size_t n) { active->console.append(s, n); }

void keep_message(bool warning, int line, int column, const char* text, std::size_t n) {
  active->messages.push_back({warning, line, column, std::string(text, n)});
}

// The table is made at the block's first header or row, so tables stand in order of first use. The
// reference holds only until another table is added, as push_back may move the records.
table_rec& table_for(int i) {
  kelvor_model* m = active;
  if (m->table_of[i] < 0) {
    table_rec t;
    t.block = i;
    t.kind = slist[i].fnum == kelvor::write ? KELVOR_WRITE : KELVOR_PRINT;
    if (t.kind == KELVOR_WRITE) t.file = fileid.fnames[static_cast<int>(slist[i].params[9])];
    // An interval below 1 counts as 1. With an end time of 10, a step of 0.1 and an interval of 5
    // the estimate is (100 + 2) / 5 + 1 = 21.4 rows; it only sizes the reservation and does not
    // limit the rows.
    double interval = slist[i].params[0] < 1 ? 1 : slist[i].params[0];
    t.rows_expected = (end_time() / time_step() + 2) / interval + 1;
    m->table_of[i] = static_cast<int>(m->tables.size());
    m->tables.push_back(std::move(t));
  }
  return m->tables[static_cast<std::size_t>(m->table_of[i])];
}

void keep_header(int i, int, const char* name) { table_for(i).names.emplace_back(name); }

// Drops the values of a row that was begun but not ended, so that values holds exactly rows times
// columns. With 3 full rows of 4 columns and 2 values of a fourth, 14 values shrink to 12.
void cut_row(table_rec& t) {
  if (t.in_row) t.values.resize(t.rows * t.names.size());
  t.in_row = false;
}

void keep_row_begin(int i) {
  table_rec& t = table_for(i);
  cut_row(t);
  t.in_row = true;
  if (t.rows == 0) {
    // Room for the whole run at once, so that the rows go in without moving.
    double want = t.rows_expected * static_cast<double>(t.names.size());
    // Beyond about four million values the vector grows as rows arrive instead, so a very long run
    // does not claim its memory before it has produced anything.
    if (want > 0 && want < (1 << 22)) t.values.reserve(static_cast<std::size_t>(want));
  }
}

void keep_value(int i, int, double v) { table_for(i).values.push_back(v); }

// Only here does a row count: a reader of the table goes by rows, so a row broken off halfway
// stays invisible even before cut_row removes it.
void keep_row_end(int i) {
  table_rec& t = table_for(i);
  t.in_row = false;
  ++t.rows;
}

const row_capture_hooks row_keeper = {keep_header, keep_row_begin, keep_value, keep_row_end};

// Hands the turn to the caller in phase p and waits until it gives a command back.
command hand_over(kelvor_model* m, phase p) {
  // Flushed before the turn passes, so that the caller finds all the text written so far in the
  // model's console.
  console_flush();
  std::unique_lock<std::mutex> lock(m->mu);
  m->now = p;
  m->cv.notify_all();
  // The wait goes by cmd rather than by the wake-up itself, so a spurious wake-up or a command
  // given before the wait began does no harm. Clearing cmd afterwards keeps the next pause from
  // taking the same command again.
  m->cv.wait(lock, [&] { return m->cmd != command::none; });
  command c = m->cmd;
  m->cmd = command::none;
  m->now = phase::running;
  return c;
}

void note_step(kelvor_model* m) {
  m->steps_done = static_cast<long long>(step_count());
  m->time = time_now();
}

// After a step, time_step() * step_count() is the time of the next one. With a step of 0.1 and a
// count of 5 that is 0.5, so a target time of 0.45 pauses here, while 0.5 lets one more step run.
bool pause_due(kelvor_model* m) {
  double next = time_step() * step_count();
  if (next > end_time()) return false;  // that was the last step: the run ends now
  return m->steps_done >= m->target_steps || next > m->target_time;
}

// Lowers poll_countdown to the steps left before a target, at most 64 and at least 1, and leaves
// it alone when it is already lower. With 98 steps done and a target of 100 it becomes 2.
void next_look(kelvor_model* m) {
  long long r = 64;
  if (m->target_steps != LLONG_MAX && m->target_steps - m->steps_done < r)
    r = m->target_steps - m->steps_done;
  if (m->target_time != INFINITY) {
    double left = (m->target_time - time_step() * step_count()) / time_step();
    // Written as a negated test so that a NaN or a huge quotient is replaced by r before the cast
    // to an integer, which would be undefined for either.
    if (!(left < r)) left = static_cast<double>(r);
    if (left < r) r = static_cast<long long>(left);
  }
  if (r < 1) r = 1;
  if (r < poll_countdown) poll_countdown = static_cast<std::sig_atomic_t>(r);
}

// Runs on the engine thread with a step just finished. The counts are noted even in a run that
// does not stop between steps; pausing and the countdown concern only a stepping run.
void between_steps() {
  kelvor_model* m = active;
  note_step(m);
  if (!m->stepping) return;
  if (pause_due(m)) {
    if (hand_over(m, phase::paused) == command::stop) fatal_stop();
    // A stop request may arrive while the caller has the turn, and it is honoured before another
    // step is taken.
    if (pending_signal) fatal_stop();
  }
  next_look(m);
}

// In place of the program's run, once the model is read without errors.
void run_for_library() {
  kelvor_model* m = active;
  m->read_ok = true;
  // The model waits here, read and ready, while the caller changes settings. A stop at this point
  // comes from kelvor_free, and returning ends the thread's work without a run.
  if (hand_over(m, phase::ready) == command::stop) return;
  m->saved_compiled = step_compiled;
  // Step by step, the values stay in the blocks' records between steps.
  if (m->stepping) step_compiled = false;
  // A stopped run leaves by the recovery exception. It is caught only to note the time, the steps,
  // the fault and the message while the tables still hold them, and is then thrown on so that the
  // normal unwinding continues.
  try {
    run_with_options();
  } catch (const recovery&) {
    step_compiled = m->saved_compiled;
    console_flush();
    m->stopped = true;
    m->stop_time = time_now();
    m->steps_done = static_cast<long long>(step_count()) - 1;  // whole steps
    if (facts.fp_stop) {
      charge_fp_fault();
      m->fault_kind = facts.fp_kind;
      if (facts.fp_block > 0) {
        m->fault_block = slist[facts.fp_block].id;
        m->fault_place = facts.defined[facts.fp_block];
      }
    }
    // After a signal the last console line need not be a reason, so stop_message stays empty and
    // resume falls back on a general text.
    if (!pending_signal) {
      // The console's last line says why.
      std::size_t end = m->console.find_last_not_of('\n');
      if (end != std::string::npos) {
        std::size_t start = m->console.rfind('\n', end);
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = m->console.substr(start, end + 1 - start);
        // Lines that begin with a space or a dash are not taken for the reason of the stop.
        if (!line.empty() && line[0] != ' ' && line[0] != '-') m->stop_message = line;
      }
    }
    throw;
  }
  step_compiled = m->saved_compiled;
  // The time has moved past the end: the last step is the one before.
  m->steps_done = static_cast<long long>(step_count()) - 1;
  // The count stands two above the index of the last step, whose first has time 0. With a step of
  // 0.1 and a final count of 12, 11 steps were done and the last was at 1.0.
  if (m->steps_done > 0) m->time = time_step() * (step_count() - 2);
}

// Copies what the caller may ask for later out of the engine's tables. It must run before let_go,
// after which another model may reset and refill them.
void keep_results(kelvor_model* m) {
  // The tables stand in the order of their first rows: the statements' order.
  for (table_rec& t : m->tables) cut_row(t);
  if (m->read_ok) {
    // Slot 0 is kept whenever it has a name, whatever its function code; other slots with code -1
    // are passed over. kelvor_value applies the same test to a live model.
    for (int i = 0; i < lastblk; ++i)
      if (slist[i].id[0] && (i == 0 || slist[i].fnum != -1))
        m->final_values.emplace_back(slist[i].id, slist[i].value);
  }
  m->has_picture = graphics_picture_made();
  if (m->has_picture) {
    m->pixels.resize(PICTURE_WIDTH * PICTURE_HEIGHT);
    for (int y = 0; y < PICTURE_HEIGHT; ++y)
      for (int x = 0; x < PICTURE_WIDTH; ++x)
        m->pixels[static_cast<std::size_t>(y * PICTURE_WIDTH + x)] = static_cast<unsigned char>(getpixel(x, y));
    graphics_png_bytes(&m->png);
  }
}

// Detaches the hooks and gives the engine back. The holder is cleared last: from that moment
// another model may claim the engine and set these same globals, which a later write here would
// wipe out.
void let_go(kelvor_model* m) {
  console_capture(nullptr);
  message_watch = nullptr;
  row_capture = nullptr;
  run_model_by = nullptr;
  between_steps_hook = nullptr;
  active = nullptr;
  m->holds_engine = false;
  holder.store(nullptr);
}

void engine_main(kelvor_model* m) {
  int status = 0;
  try {
    status = read_and_run(m->path.c_str(), m->opened);
  } catch (const std::bad_alloc&) {
    console_puts("Out of free heap space!\n");
    status = 1;
  }
  m->opened = nullptr;  // closed by the reader
  console_flush();
  keep_results(m);
  let_go(m);
  // The phase turns to over only after the results are kept and the engine is released, so a
  // caller woken here finds the results complete and can start another model at once.
  std::lock_guard<std::mutex> lock(m->mu);
  m->status = status;
  m->now = phase::over;
  m->cv.notify_all();
}

// ---- The caller's side.

// Takes the engine for m and starts reading on its thread; waits until reading is over.
kelvor_code start_reading(kelvor_model* m) {
  kelvor_model* none = nullptr;
  // The exchange succeeds only when no model holds the engine. A refused model has changed none of
  // the engine's state and stays fresh.
  if (!holder.compare_exchange_strong(none, m))
    return fail(m, KELVOR_BUSY,
                "another Kelvor model holds this process's engine until its run is over or it "
                "is freed: one model at a time per process");
  m->holds_engine = true;
  active = m;
  reset_all();
  for (int& k : m->table_of) k = -1;
  keys_no_input();
  keys_never_wait(true);
  graphics_force_offscreen(true);
  data_files_to_disk(m->data_files);
  graphics_image_to_disk(m->picture);
  options.check_step = m->check_step;
  options.png = m->picture_name.empty() ? nullptr : m->picture_name.c_str();
  options.output_dir = m->output_dir.empty() ? nullptr : m->output_dir.c_str();
  console_capture(keep_console);
  message_watch = keep_message;
  row_capture = &row_keeper;
  run_model_by = run_for_library;
  between_steps_hook = between_steps;
  m->now = phase::reading;
  try {
    m->engine = std::thread(engine_main, m);
  } catch (const std::exception&) {
    if (m->opened) std::fclose(m->opened);
    m->opened = nullptr;
    let_go(m);
    m->now = phase::fresh;
    return fail(m, KELVOR_NO_MEMORY, "no thread could be started for the model");
  }
  std::unique_lock<std::mutex> lock(m->mu);
  // The engine thread leaves reading either for ready, at its first hand-over, or for over, when
  // the model could not be read. The tests below tell the causes of the second case apart.
  m->cv.wait(lock, [&] { return m->now != phase::reading; });
  if (m->now == phase::ready) return ok(m);
  if (m->open_failed)
    return fail(m, KELVOR_CANNOT_OPEN, "cannot open the model file \"" + m->path + "\": " + std::strerror(m->os_error));
  if (pending_signal || m->status >= 128) return fail(m, KELVOR_STOPPED, "interrupted while reading");
  return fail(m, KELVOR_MODEL_ERRORS, "the model has errors: it cannot run");
}

// Gives the engine thread the turn and waits until it pauses again or the run is over.
kelvor_code resume(kelvor_model* m) {
  std::unique_lock<std::mutex> lock(m->mu);
  m->cmd = command::go;
  // Set here and not left to the engine thread: while the phase still read ready or paused, the
  // wait below would end at once and report a pause before the run had moved.
  m->now = phase::running;
  m->cv.notify_all();
  m->cv.wait(lock, [&] { return m->now != phase::running; });
  // A run that ended by itself is reported as OK, and so is a new pause; kelvor_is_over tells the
  // two apart.
  if (m->now == phase::over && m->stopped) {
    std::string why = m->stop_message.empty() ? std::string("the run was stopped") : m->stop_message;
    return fail(m, KELVOR_STOPPED, why);
  }
  return ok(m);
}

kelvor_code check_runnable(kelvor_model* m) {
  switch (m->now) {
    case phase::fresh: return fail(m, KELVOR_OUT_OF_ORDER, "no model has been read yet");
    case phase::over:
      return fail(m, KELVOR_OUT_OF_ORDER, m->read_ok ? "the run is over" : "the model was not read without errors: it cannot run");
    // Ready and paused get through: a caller holding the call lock finds the engine thread waiting
    // in both.
    default: return KELVOR_OK;
  }
}

// The settings may change only after reading and before the run.
kelvor_code check_settable(kelvor_model* m) {
  if (m->now == phase::fresh) return fail(m, KELVOR_OUT_OF_ORDER, "no model has been read yet");
  if (m->now != phase::ready) return fail(m, KELVOR_OUT_OF_ORDER, m->now == phase::over ? "the run is over" : "the run has begun");
  return KELVOR_OK;
}

// A setting through the command line's own reading of it.
bool parse_option(const char* option, const char* value, run_options* out, std::string* why) {
  std::string a0 = "kelvor", a1 = option, a2 = value, a3 = "model.kel";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  int model = 0;
  if (parse_command_line(4, argv, *out, &model, why) == command_kind::run) return true;
  const std::string prefix = std::string(option) + " ";
  // The option's name is cut from the front of the message, as a caller of the library did not
  // type it.
  if (why->compare(0, prefix.size(), prefix) == 0) why->erase(0, prefix.size());
  return false;
}

// Tries the setting at once, with the program's rules, on a console of its own; kept for
// the run when it is taken.
kelvor_code apply_setting(kelvor_model* m, const block_setting& s) {
  if (!valid_text(s.name.c_str()) || s.name.empty())
    return fail(m, KELVOR_BAD_ARGUMENT, "a block name must be a non-empty UTF-8 text");
  run_options kept = options;
  // The options are emptied but for this one setting, so that earlier ones are not applied again
  // and a failure can only concern this one. They are put back before anything else reads them.
  options = run_options{};
  options.sets.push_back(s);
  console_flush();
  // Static so that the lambda can reach it without a capture; it is emptied at each use. What the
  // program would print about a refused setting becomes the error text and stays out of the
  // model's console.
  static std::string said;
  said.clear();
  console_sink outer = console_capture([](const char* t, std::size_t n) { said.append(t, n); });
  bool taken = apply_run_options();
  console_flush();
  console_capture(outer);
  options = kept;
  if (!taken) {
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return fail(m, KELVOR_NO_SUCH_BLOCK, said);
  }
  if (m->now == phase::paused) {
    // Between steps, the run reads the number from its resolved copy.
    for (int i = 1; i < lastblk; ++i)
      if (slist[i].fnum != -1 && s.name == slist[i].id && slist[i].input_list_ptr >= 0)
        resolved[slist[i].input_list_ptr].num = input_list[slist[i].input_list_ptr].val.num;
  } else {
    // Before the run the setting is also queued in the options for the run to apply. During a
    // pause it is not queued, as it has already reached the blocks.
    options.sets.push_back(s);
  }
  return ok(m);
}

kelvor_code set_checked(kelvor_model* m, const block_setting& s) {
  // Besides the time between reading and running, a pause between steps is allowed here, unlike
  // for the timing and the output settings.
  if (m->now != phase::paused) {
    kelvor_code c = check_settable(m);
    if (c != KELVOR_OK) return c;
  }
  return apply_setting(m, s);
}

kelvor_code timing_checked(kelvor_model* m, double step, double end) {
  kelvor_code c = check_settable(m);
  if (c != KELVOR_OK) return c;
  // The comparisons are negated so that a NaN is refused too. An end time of 0 is accepted, a step
  // of 0 is not.
  if (!(step > 0) || !(end >= 0) || !std::isfinite(step) || !std::isfinite(end))
    return fail(m, KELVOR_BAD_ARGUMENT, "a time step above 0 and an end time of 0 or more are needed");
  options.timing = true;
  options.step = step;
  options.end = end;
  return ok(m);
}

// Names are kept to 15 bytes by the reader, so a longer name given by the caller has to be cut the
// same way to be found.
std::string cut_name(const char* name) {
  std::string n = name;
  if (n.size() > NAME_LEN) n.resize(NAME_LEN);
  return n;
}

}  // namespace

extern "C" {

const char* kelvor_version(void) { return KELVOR_VERSION; }

kelvor_model* kelvor_new(void) { return new (std::nothrow) kelvor_model; }

void kelvor_free(kelvor_model* m) {
  if (!m) return;
  {
    // The inner scope releases the call lock before delete, which destroys the mutex. The model
    // must not be used by another thread once this has been called.
    std::lock_guard<std::mutex> guard(m->call);
    if (m->engine.joinable()) {
      {
        std::lock_guard<std::mutex> lock(m->mu);
        // Only in these two phases does the engine thread wait for a command. When it is already
        // over there is nothing to order, but it still has to be joined, since destroying a
        // joinable thread ends the process.
        if (m->now == phase::ready || m->now == phase::paused) {
          m->cmd = command::stop;
          m->cv.notify_all();
        }
      }
      m->engine.join();
    }
    if (m->opened) std::fclose(m->opened);
  }
  delete m;
}

const char* kelvor_last_error(const kelvor_model* m) { return m ? m->last_error.c_str() : "no model (null)"; }

kelvor_code kelvor_read_file(kelvor_model* m, const char* path) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  if (m->now != phase::fresh) return fail(m, KELVOR_OUT_OF_ORDER, "a model is read once: make a new one");
  if (!path) return fail(m, KELVOR_BAD_ARGUMENT, "the model file's path is null");
  if (!valid_text(path)) return fail(m, KELVOR_BAD_ARGUMENT, "the model file's path is not UTF-8");
  m->path = path;
  errno = 0;
  std::FILE* f = model_file_open(path);
  if (f) {
    m->opened = f;
  } else {
    // A file that cannot be opened does not end the call: reading goes on without it, and
    // start_reading turns open_failed and the error number into the message.
    m->open_failed = true;
    m->os_error = errno;  // the reader tries again and says why on the console
  }
  return start_reading(m);
}

kelvor_code kelvor_read_text(kelvor_model* m, const char* text, size_t length, const char* name) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  if (m->now != phase::fresh) return fail(m, KELVOR_OUT_OF_ORDER, "a model is read once: make a new one");
  if (!text && length > 0) return fail(m, KELVOR_BAD_ARGUMENT, "the model text is null");
  // A NUL is refused with its offset, counted from 0, because the line buffer marks the end of its
  // text with one.
  if (length > 0 && std::memchr(text, 0, length)) {
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(std::memchr(text, 0, length)) - text);
    return fail(m, KELVOR_BAD_ARGUMENT, "the model text holds a NUL byte at offset " + std::to_string(at));
  }
  if (name && !valid_text(name)) return fail(m, KELVOR_BAD_ARGUMENT, "the model's name is not UTF-8");
  m->path = name && *name ? name : "model.kel";
  // An empty text may come with a null pointer, so it is passed on as an empty string.
  m->opened = model_text_open(length > 0 ? text : "", length);
  if (!m->opened) return fail(m, KELVOR_NO_MEMORY, std::string("the model text cannot be held: ") + std::strerror(errno));
  return start_reading(m);
}

size_t kelvor_message_count(const kelvor_model* m) { return m ? m->messages.size() : 0; }

kelvor_code kelvor_get_message(const kelvor_model* m, size_t i, kelvor_message* out) {
  if (!m || !out || i >= m->messages.size()) return KELVOR_BAD_ARGUMENT;
  const message_rec& r = m->messages[i];
  *out = {r.warning ? 1 : 0, r.line, r.column, r.text.c_str()};
  return KELVOR_OK;
}

kelvor_code kelvor_set(kelvor_model* m, const char* name, double value) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  if (!name) return fail(m, KELVOR_BAD_ARGUMENT, "the block name is null");
  if (!std::isfinite(value)) return fail(m, KELVOR_BAD_ARGUMENT, "the value is not a finite number");
  return set_checked(m, {name, value});
}

kelvor_code kelvor_set_text(kelvor_model* m, const char* name, const char* value) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  if (!name || !value) return fail(m, KELVOR_BAD_ARGUMENT, "the block name or the value is null");
  if (!valid_text(name) || !valid_text(value)) return fail(m, KELVOR_BAD_ARGUMENT, "the block name or the value is not UTF-8");
  // The name and value are joined as name=value for the option parser, so an equals sign in the
  // name would move the split: "a=b" with "3" would read as a=b=3.
  if (std::strchr(name, '=')) return fail(m, KELVOR_NO_SUCH_BLOCK, std::string("no block is named \"") + name + "\"");
  run_options parsed;
  std::string why;
  if (!parse_option("--set", (std::string(name) + "=" + value).c_str(), &parsed, &why))
    return fail(m, KELVOR_BAD_ARGUMENT, why);
  return set_checked(m, parsed.sets.back());
}

kelvor_code kelvor_timing(kelvor_model* m, double step, double end) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  return timing_checked(m, step, end);
}

kelvor_code kelvor_timing_text(kelvor_model* m, const char* step_end) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  if (!valid_text(step_end)) return fail(m, KELVOR_BAD_ARGUMENT, "the timing is null or not UTF-8");
  run_options parsed;
  std::string why;
  if (!parse_option("--timing", step_end, &parsed, &why)) return fail(m, KELVOR_BAD_ARGUMENT, why);
  return timing_checked(m, parsed.step, parsed.end);
}

kelvor_code kelvor_write_files(kelvor_model* m, int data_files, int picture) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  // Before reading the choices are only noted, and start_reading passes them on. Once the model is
  // ready they go to the engine directly as well; later calls are refused.
  if (m->now != phase::fresh) {
    kelvor_code c = check_settable(m);
    if (c != KELVOR_OK) return c;
    data_files_to_disk(data_files != 0);
    graphics_image_to_disk(picture != 0);
  }
  m->data_files = data_files != 0;
  m->picture = picture != 0;
  return ok(m);
}

kelvor_code kelvor_output_dir(kelvor_model* m, const char* dir) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  if (dir && !valid_text(dir)) return fail(m, KELVOR_BAD_ARGUMENT, "the output folder's name must be a UTF-8 text");
  if (m->now != phase::fresh)
    return fail(m, KELVOR_OUT_OF_ORDER, "the output folder is chosen before the model is read");
  m->output_dir = dir ? dir : "";
  return ok(m);
}

kelvor_code kelvor_picture_name(kelvor_model* m, const char* name) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  if (!valid_text(name) || !*name) return fail(m, KELVOR_BAD_ARGUMENT, "the picture's name must be a non-empty UTF-8 text");
  if (m->now != phase::fresh) {
    kelvor_code c = check_settable(m);
    if (c != KELVOR_OK) return c;
  }
  m->picture_name = name;
  // After reading, the graphics must be told of the new name directly, as start_reading has
  // already handed over the old one.
  if (m->now != phase::fresh) graphics_set_image_file(m->picture_name.c_str());
  return ok(m);
}

kelvor_code kelvor_check_step(kelvor_model* m, int on) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  if (m->now != phase::fresh) {
    kelvor_code c = check_settable(m);
    if (c != KELVOR_OK) return c;
    options.check_step = on != 0;
  }
  m->check_step = on != 0;
  return ok(m);
}

kelvor_code kelvor_run(kelvor_model* m) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  kelvor_code c = check_runnable(m);
  if (c != KELVOR_OK) return c;
  // Clearing both targets matters for a run begun step by step: without targets pause_due stays
  // false and the rest of the run goes through in one piece.
  m->target_steps = LLONG_MAX;
  m->target_time = INFINITY;
  return resume(m);
}

namespace {
kelvor_code run_stepping(kelvor_model* m) {
  kelvor_code c = check_runnable(m);
  if (c != KELVOR_OK) return c;
  // The first stepping call settles the mode for the whole run, as run_for_library reads stepping
  // once when it leaves ready.
  if (m->now == phase::ready) {
    if (options.check_step) return fail(m, KELVOR_OUT_OF_ORDER, "a run with the step check cannot go step by step");
    m->stepping = true;
  }
  if (!m->stepping) return fail(m, KELVOR_OUT_OF_ORDER, "the run was not begun step by step");
  return resume(m);
}
}  // namespace

kelvor_code kelvor_step(kelvor_model* m, long long steps) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  if (steps < 0) return fail(m, KELVOR_BAD_ARGUMENT, "the number of steps is below 0");
  kelvor_code c = check_runnable(m);
  if (c != KELVOR_OK) return c;
  // Zero steps succeed without beginning the run, so a ready model stays open to settings.
  if (steps == 0) return ok(m);
  // The target counts from the steps already done and stops at LLONG_MAX where the sum would
  // overflow, which then means running to the end.
  m->target_steps = m->steps_done > LLONG_MAX - steps ? LLONG_MAX : m->steps_done + steps;
  m->target_time = INFINITY;
  return run_stepping(m);
}

kelvor_code kelvor_run_until(kelvor_model* m, double until) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  if (std::isnan(until)) return fail(m, KELVOR_BAD_ARGUMENT, "the time is not a number");
  kelvor_code c = check_runnable(m);
  if (c != KELVOR_OK) return c;
  // The first step is at time 0, so a negative time asks for nothing and the run is not begun. An
  // infinite one leaves no time target and runs to the end.
  if (m->now == phase::ready && until < 0) return ok(m);
  // The next step lies beyond the wanted time already; resuming would take that step before the
  // next check for a pause.
  if (m->now == phase::paused && time_step() * step_count() > until) return ok(m);
  m->target_steps = LLONG_MAX;
  m->target_time = until;
  return run_stepping(m);
}

int kelvor_is_over(const kelvor_model* m) { return m && m->now == phase::over ? 1 : 0; }
long long kelvor_steps_done(const kelvor_model* m) { return m ? m->steps_done : 0; }
double kelvor_time(const kelvor_model* m) { return m ? m->time : 0.0; }

kelvor_code kelvor_value(kelvor_model* m, const char* name, double* value) {
  if (!m) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  if (!name || !value) return fail(m, KELVOR_BAD_ARGUMENT, "the block name or the place for its value is null");
  std::string n = cut_name(name);
  // Once the run is over the values come from the model's own copy, as the engine may by then
  // serve another model; before that they are read live from the blocks.
  if (m->now == phase::over) {
    for (const auto& [id, v] : m->final_values)
      if (id == n) {
        *value = v;
        return ok(m);
      }
  } else if (m->now == phase::ready || m->now == phase::paused) {
    for (int i = 0; i < lastblk; ++i)
      if (slist[i].id[0] && (i == 0 || slist[i].fnum != -1) && n == slist[i].id) {
        *value = slist[i].value;
        return ok(m);
      }
  } else {
    return fail(m, KELVOR_OUT_OF_ORDER, "no model has been read yet");
  }
  return fail(m, KELVOR_NO_SUCH_BLOCK, "no block of the model is named \"" + n + "\"");
}

// Does not take the call lock, which the thread inside kelvor_run holds until the run ends. The
// holder is compared first, so that a model without the engine cannot stop another one's run.
void kelvor_interrupt(kelvor_model* m) {
  if (m && holder.load() == m) request_stop(SIGINT);
}

int kelvor_status(const kelvor_model* m) { return m && m->now == phase::over ? m->status : -1; }

// The pointer leads into the model's own string, and a later step that adds text may move it;
// length counts bytes.
const char* kelvor_console(const kelvor_model* m, size_t* length) {
  if (!m) return nullptr;
  if (length) *length = m->console.size();
  return m->console.c_str();
}

const char* kelvor_stop_message(const kelvor_model* m) { return m ? m->stop_message.c_str() : ""; }
// The kind can be given without a block: a stop charged to none returns its kind with a null name
// and place 0, 0. A run without such a stop returns null.
const char* kelvor_stop_fault(const kelvor_model* m, const char** block_name, int* at_line, int* at_column) {
  bool charged = m && !m->fault_block.empty();
  if (block_name) *block_name = charged ? m->fault_block.c_str() : nullptr;
  if (at_line) *at_line = charged ? m->fault_place.line : 0;
  if (at_column) *at_column = charged ? m->fault_place.column : 0;
  return m && !m->fault_kind.empty() ? m->fault_kind.c_str() : nullptr;
}
double kelvor_stop_time(const kelvor_model* m) { return m && m->stopped ? m->stop_time : 0.0; }

size_t kelvor_table_count(const kelvor_model* m) { return m ? m->tables.size() : 0; }

kelvor_code kelvor_get_table(const kelvor_model* m, size_t i, kelvor_table* out) {
  if (!m || !out || i >= m->tables.size()) return KELVOR_BAD_ARGUMENT;
  const table_rec& table = m->tables[i];
  out->kind = table.kind;
  out->file = table.file.c_str();
  out->columns = table.names.size();
  out->rows = table.rows;
  // The pointers are rebuilt when columns have been added since they were made, because growing
  // the vector of names may move the strings they lead into.
  if (table.name_ptrs.size() != table.names.size()) {
    table.name_ptrs.clear();
    for (const std::string& n : table.names) table.name_ptrs.push_back(n.c_str());
  }
  out->names = table.name_ptrs.empty() ? nullptr : table.name_ptrs.data();
  out->values = table.values.data();
  return KELVOR_OK;
}

int kelvor_has_picture(const kelvor_model* m) { return m && m->has_picture ? 1 : 0; }

const unsigned char* kelvor_picture(const kelvor_model* m, int* width, int* height) {
  if (!m || !m->has_picture) return nullptr;
  if (width) *width = PICTURE_WIDTH;
  if (height) *height = PICTURE_HEIGHT;
  return m->pixels.data();
}

const unsigned char* kelvor_palette(void) { return graphics_palette(); }

kelvor_code kelvor_picture_png(kelvor_model* m, const unsigned char** bytes, size_t* length) {
  if (!m || !bytes || !length) return KELVOR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(m->call);
  // The picture and its PNG bytes are gathered when the engine thread finishes, so a paused run
  // has none to give.
  if (!m->has_picture) return fail(m, KELVOR_OUT_OF_ORDER, "the model has drawn no picture (yet)");
  *bytes = reinterpret_cast<const unsigned char*>(m->png.data());
  *length = m->png.size();
  return ok(m);
}

int kelvor_os_error(const kelvor_model* m) { return m ? m->os_error : 0; }

}  // extern "C"
