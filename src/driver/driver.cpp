// Program driver: start-up, the statement loop with its recovery point, the control
// statements, the end-of-reading report and the closing prompt.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "compiler/compiler.h"
#include "driver/main.h"
#include "driver/options.h"
#include "driver/statements.h"
#include "driver/step_check.h"
#include "model/model.h"
#include "engine/engine.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "functions/functions.h"
#include "output/output.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/graphics/graphics.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kelvor {

namespace {

struct run_over {};  // the end statement has done its work

int saturated_int(double x) {
  if (!(x > INT_MIN)) return x != x ? 0 : INT_MIN;
  if (x >= INT_MAX) return INT_MAX;
  return static_cast<int>(x);
}

void control_statement() {
  switch (t.val.control) {
    case timing:
      expect_number(2);
      time_step() = t.val.number;
      expect_comma(2);
      expect_number(2);
      end_time() = t.val.number;
      expect_semi(2);
      break;
    case end:
      expect_semi(3);
      lastblk = static_cast<int16_t>(blk_num + 1);
      if (Echo) console_puts("\n\n");
      report();
      if (err_count == 0) {
        if (run_model_by)
          run_model_by();
        else
          run_with_options();
      } else {
        exit_status_at_least(1);
      }
      throw run_over{};  // the closing steps follow
    case echo_on:
      Echo = 1;
      expect_semi(3);
      break;
    case echo_off:
      Echo = 0;
      expect_semi(3);
      break;
    case width: {
      expect_number(2);
      long n = static_cast<long>(saturated_int(t.val.number)) - 8;
      // The line buffer holds 255 characters of a chunk.
      if (n < 24) {
        WARNMSG("Width must be 32 or greater!");
        n = 24;
      } else if (n > 255) {
        WARNMSG("Width must be 263 or less!");
        n = 255;
      }
      LINE_LEN = static_cast<int>(n);
      expect_semi(3);
      break;
    }
    case randseed:
      expect_number(2);
      rand_seed(t.val.number);
      break;
    case randmize:
      rand_seed(static_cast<double>(std::time(nullptr) & 0xFFFF));
      break;
  }
}

void statement() {
  if (pending_signal) fatal_stop();
  if (key_waiting()) {
    int key = read_key();
    if (key == KEY_ESC || pending_signal) fatal_stop();
  }
  get_token();
  switch (t.t) {
    case id:
      define_block();
      break;
    case function:
      if (is_output(t.val.function)) {
        output_statement();
      } else {
        ERROR(66);
        skip_to_semi();
      }
      break;
    case control:
      control_statement();
      break;
    default:
      if (is_punct(';')) break;
      ERROR(66);
      skip_to_semi();
      break;
  }
}

// The closing steps of every end once the tables exist.
int finish(bool fatal) {
  if (fatal) exit_status_at_least(1);
  if (facts.fp_stop) {
    charge_fp_fault();
    gnu_fp_fault();
  }
  if (pending_signal) {
    // A signal stops without the prompt: files closed with their rows, screen restored.
    if (in) std::fclose(in);
    in = nullptr;
    close_data_files();
    restorecrtmode();
    set_exit_status(stop_status());
  } else {
    we_are_done();
    if (fatal) restorecrtmode();
    // A signal that breaks the wait for the closing key ends the program the same way.
    if (pending_signal) set_exit_status(stop_status());
  }
  if (graphics_write_failed()) exit_status_at_least(1);
  console_flush();
  if (console_failed()) exit_status_at_least(1);
  keys_restore();
  return exit_status();
}

// The program ends before a model runs; its message has been written.
int start_failure() {
  console_flush();
  if (!console_failed()) wait_before_console_closes();
  keys_restore();
  return pending_signal ? stop_status() : console_failed() ? 1 : 2;
}

}  // namespace

void (*run_model_by)() = nullptr;

void run_with_options() {
  if (apply_run_options())
    run_model();
  else
    exit_status_at_least(2);  // a --set that names no number of the model
}

void report() {
  bool first = true;
  for (int i = 1; i < MAX_BLOCKS; ++i) {
    if (slist[i].id[0] && slist[i].fnum == -1) {
      if (first) console_puts("ERROR! Undefined identifier(s):\n");
      first = false;
      console_printf("     %s\n", slist[i].id);
      gnu_undefined(i);
      ++err_count;
    }
  }
  if (line_num == 0)
    console_puts("\n1 line in input file  -  ");
  else
    console_printf("\n%i lines in input file  -  ", line_num + 1);
  if (err_count == 0)
    console_puts("Successfully read in.\nBeginning simulation.\n\n");
  else if (err_count == 1)
    console_puts("1 error found\n\n");
  else
    console_printf("%i errors found\n\n", err_count);
}

void we_are_done() {
  if (plot_state == 0 || plot_state == 1)
    console_puts("Press any key . . .\n");
  else if (plot_state == 2)
    outtextxy(0, static_cast<int16_t>(getmaxy() * 23 / 24), "Press any key ...");
  if (in) std::fclose(in);
  in = nullptr;
  close_data_files();
  if (plot_state == 2 && graphics_unseen()) {
    // Nobody sees the screen: the picture, prompt and all, is saved before any wait, and a
    // terminal shows the prompt as well.
    restorecrtmode();
    if (console_is_terminal()) console_puts("Press any key . . .\n");
  } else if (plot_state == 2) {
    graphics_save_picture();  // --png beside the window: the screen as it stands now
    // The window waits for its key: a user at the terminal sees what it waits for.
    if (console_is_terminal() && keys_can_wait()) console_puts("Press any key . . .\n");
  }
  wait_for_closing_key();
  if (plot_state == 2) restorecrtmode();
}

int kelvor_main(int argc, char** argv) {
  options = run_options{};
  int model = argc;
  std::string why;
  switch (parse_command_line(argc, argv, options, &model, &why)) {
    case command_kind::bad:
      print_usage_error(why);
      wait_before_console_closes();
      keys_restore();
      return 2;
    case command_kind::help:
      print_help();
      console_flush();
      return console_failed() ? 1 : 0;
    case command_kind::version:
      print_version();
      console_flush();
      return console_failed() ? 1 : 0;
    case command_kind::run:
      break;
  }
  keys_init();
  console_check_open();
  keys_never_wait(options.batch);
  // Nobody looks at a batch run's window: its plot is drawn off-screen and saved.
  graphics_force_offscreen(options.no_window || options.batch);
  diagnostics_gnu(options.errors_gnu);
  if (options.engine_given) set_engine(options.engine);
  if (model >= argc) {
    console_printf("\n%s\n\n", Title);
    console_puts("No input file specified!\n\n");
    console_flush();
    print_usage_error("");
    return start_failure();
  }
  return read_and_run(argv[model], nullptr);
}

int read_and_run(const char* path, std::FILE* opened) {
  console_printf("\n%s\n\n", Title);
  set_output_folder(options.output_dir);
  if (!make_output_folder()) {
    console_printf("Cannot make folder \"%s\": %s\n\n", options.output_dir, std::strerror(errno));
    return start_failure();
  }
  in = opened ? opened : model_file_open(path);
  if (!in && pending_signal) return start_failure();
  if (!in) {
    console_printf("Cannot open input file \"%s\": %s\n\n", path, std::strerror(errno));
    return start_failure();
  }
  in_name = path;
  keys_model_file(in, path);
  graphics_set_image_name(path);
  if (options.png) graphics_set_image_file(options.png);
  try {
    if (!initialize_with(free_memory())) {
      std::fclose(in);
      in = nullptr;
      return start_failure();
    }
    cin();  // the first character of the model file
  } catch (const recovery&) {
    return finish(true);  // a stop signal while the first line was awaited
  }
  console_printf("Number of user identifiers allowed: %i\n\n", MAX_BLOCKS - 1);
  console_printf("Reading input file \"%s\" . . .\n\n", path);

  int code = 0;  // what the last unwinding carried to the recovery point
  for (;;) {
    try {
      if (code == 0) {
        // A signal that came while the last statement was read stops before the report.
        if (pending_signal) fatal_stop();
        if (nextchar == EOF_MARK) break;
      } else if (code == 2) {
        code = 0;
        skip_to_semi();
      } else {
        code = 0;
        console_puts("If this message appears, there is a serious problem!\n");
      }
      statement();
    } catch (const recovery& r) {
      if (r.code == 1) return finish(true);
      code = r.code;
    } catch (const run_over&) {
      return finish(false);
    } catch (const std::bad_alloc&) {
      // Whatever ran out of memory was given up: the program ends as a fatal error does.
      console_puts("Out of free heap space!\n");
      return finish(true);
    }
  }
  try {
    ERRMSG("Bad source file - abnormal program termination.");
    report();
  } catch (const recovery&) {
    return finish(true);
  }
  exit_status_at_least(1);
  return finish(false);
}

void reset_all() {
  options = run_options{};
  if (in) std::fclose(in);
  in = nullptr;
  in_name = nullptr;
  exit_status_reset();
  model_reset();
  lexer_reset();
  diagnostics_reset();
  compiler_reset();
  engine_reset();
  random_reset();
  output_reset();
  graphics_reset();
  set_output_folder(nullptr);
  keys_reset();
  console_reset();
}

}  // namespace kelvor
