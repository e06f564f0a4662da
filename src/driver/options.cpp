// The command line: options wherever they stand, help, usage and version, and the
// settings of --set and --timing.
#include "driver/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelvor_version.h"
#include "frontend/lexer.h"
#include "model/model.h"
#include "platform/console.h"
#include "platform/process.h"

namespace kelvor {

// Handles the command line in two stages that share run_options. parse_command_line runs before
// the model is read, so it checks only the form of each setting and stores it. apply_run_options
// runs once the model has compiled without errors, looks the names up in the block table and
// overwrites numbers there just before the run. The remaining functions print the help, version
// and usage texts.
run_options options;

namespace {

// Kept apart from the help text because a usage error prints this line without the rest.
constexpr const char* USAGE_LINE = "Usage: kelvor [OPTION]... MODEL [IGNORED]...\n";

constexpr const char* HELP_INTRO =
    "Reads the model file MODEL, reports its errors and, when there are none,\n"
    "simulates it. Options may stand before or after MODEL; \"--\" ends them;\n"
    "further arguments after MODEL are ignored.\n";

constexpr const char* HELP_STATUS =
    "Exit status: 0 the model was read and run to its end time; 1 errors in the\n"
    "model or the run; 2 a wrong command line, a block --set cannot set, or a model\n"
    "file that cannot be opened.\n";

// A decimal number as a model writes one, with an optional sign: digits, a point,
// digits, an exponent; nothing before or after it. Its value is the one the model reader
// gives the same digits, to the last bit; too large for a double, it is refused.
bool parse_number(const char* s, double* out) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* p = s;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  number_builder n;
  int digits = 0;
  for (; digit(*p); ++p, ++digits) n.whole_digit(*p - '0');
  if (*p == '.') {
    for (++p; digit(*p); ++p, ++digits) n.fraction_digit(*p - '0');
  }
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '-') n.exponent_negative();
    if (*p == '+' || *p == '-') ++p;
    if (!digit(*p)) return false;
    for (; digit(*p); ++p) n.exponent_digit(*p - '0');
  }
  if (*p) return false;
  double v;
  if (!n.value(&v)) return false;
  *out = negative ? -v : v;
  return true;
}

std::string quoted(const char* s) { return std::string("\"") + s + "\""; }

bool take_set(const char* text, run_options& o, std::string* why) {
  const char* eq = std::strchr(text, '=');
  if (!eq || eq == text) {
    *why = "--set " + quoted(text) + ": NAME=VALUE expected";
    return false;
  }
  double v;
  if (!parse_number(eq + 1, &v)) {
    *why = "--set " + quoted(text) + ": the value is not a number";
    return false;
  }
  // A longer name is cut as the reader cuts it: it names the block the model's name does.
  std::size_t name_len = std::min(static_cast<std::size_t>(eq - text), static_cast<std::size_t>(NAME_LEN));
  o.sets.push_back({std::string(text, name_len), v});
  return true;
}

bool take_timing(const char* text, run_options& o, std::string* why) {
  const char* comma = std::strchr(text, ',');
  std::string step = comma ? std::string(text, static_cast<std::size_t>(comma - text)) : text;
  double h = 0, e = 0;
  if (!comma || !parse_number(step.c_str(), &h) || !parse_number(comma + 1, &e) || !(h > 0) ||
      e < 0) {
    *why = "--timing " + quoted(text) + ": STEP,END expected, two numbers, STEP above 0 and END 0 or more";
    return false;
  }
  o.timing = true;
  o.step = h;
  o.end = e;
  return true;
}

bool take_png(const char* value, run_options& o, std::string* why) {
  if (!*value) {
    *why = "--png: FILE expected";
    return false;
  }
  o.png = value;
  return true;
}

bool take_output_dir(const char* value, run_options& o, std::string* why) {
  if (!*value) {
    *why = "--output-dir: DIR expected";
    return false;
  }
  o.output_dir = value;
  return true;
}

bool take_errors(const char* value, run_options& o, std::string* why) {
  if (std::strcmp(value, "gnu") != 0) {
    *why = "--errors " + quoted(value) + ": only --errors=gnu is known";
    return false;
  }
  o.errors_gnu = true;
  return true;
}

bool take_engine(const char* value, run_options& o, std::string* why) {
  if (!engine_named(value, &o.engine)) {
    *why = "--engine " + quoted(value) + ": native, compiled, step or code expected";
    return false;
  }
  o.engine_given = true;
  return true;
}

// Every option, in the order of the help. A flag sets its field; an option with a value
// (given as "--name VALUE" or "--name=VALUE") hands it to its reader.
struct option_row {
  const char* name;
  const char* short_name;  // its one-letter form, or null
  const char* value_form;  // the value as the help shows it after the name; null for a flag
  const char* help;        // its lines in the help, '\n' between them
  bool run_options::*flag;
  bool (*take)(const char* value, run_options& o, std::string* why);
};

const option_row option_rows[] = {
    {"--batch", nullptr, nullptr,
     "never wait for a key, not even in a terminal, and never open\n"
     "a window: a plot is saved as a picture",
     &run_options::batch, nullptr},
    {"--no-window", nullptr, nullptr, "draw a plot off-screen even where a display is reachable",
     &run_options::no_window, nullptr},
    {"--png", nullptr, " FILE",
     "save the plot as FILE, a window shown or not (default:\n"
     "MODEL's name with .png, in the current folder)",
     nullptr, take_png},
    {"--output-dir", nullptr, " DIR",
     "write the data files and the picture into the folder DIR,\n"
     "made when missing",
     nullptr, take_output_dir},
    {"--set", nullptr, " NAME=VALUE",
     "run with VALUE in place of the number that defines the\n"
     "block NAME (NAME = number;); may be repeated",
     nullptr, take_set},
    {"--timing", nullptr, " STEP,END",
     "run with this time step and end time in place of the\n"
     "model's timing statement",
     nullptr, take_timing},
    {"--errors", nullptr, "=gnu",
     "also write every error and warning on standard error as\n"
     "FILE:LINE:COLUMN: error: MESSAGE",
     nullptr, take_errors},
    {"--check-step", nullptr, nullptr,
     "run the model again at half and a quarter of the step and\n"
     "tell whether the step looks small enough",
     &run_options::check_step, nullptr},
    {"--engine", nullptr, "=NAME",
     "run the steps by NAME: native (machine code, the default),\n"
     "compiled, step or code (every block by its function, the\n"
     "slowest); every engine shows the same bytes",
     nullptr, take_engine},
    {"--help", "-h", nullptr, "show this help and end", &run_options::help, nullptr},
    {"--version", "-V", nullptr, "show the version and the build, and end", &run_options::version, nullptr},
};

constexpr std::size_t HELP_COLUMN = 22;  // where the options' help lines begin

const option_row* option_named(const std::string& name) {
  for (const option_row& row : option_rows)
    if (name == row.name || (row.short_name && name == row.short_name)) return &row;
  if (is_system_help_request(name.c_str())) return option_named("--help");
  return nullptr;
}

}  // namespace

command_kind parse_command_line(int argc, char** argv, run_options& o, int* model, std::string* why) {
  *model = argc;
  bool options_ended = false;  // after "--" nothing is an option
  for (int k = 1; k < argc; ++k) {
    const char* arg = argv[k];
    // The first argument that is no option names the model file ("-" alone names a
    // file); the others are ignored.
    bool option = !options_ended && ((arg[0] == '-' && arg[1] != 0) || is_system_help_request(arg));
    if (!option) {
      if (*model == argc) *model = k;
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      options_ended = true;
      continue;
    }
    std::string name = arg;
    const char* value = nullptr;  // of --name=value
    std::size_t eq = name.find('=');
    if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg + eq + 1;
      name.erase(eq);
    }
    const option_row* row = option_named(name);
    if (!row) {
      *why = "unknown option " + quoted(arg);
      return command_kind::bad;
    }
    if (row->flag) {
      if (value) {
        *why = "option " + quoted(row->name) + " takes no value";
        return command_kind::bad;
      }
      o.*row->flag = true;
      continue;
    }
    if (!value) {
      if (k + 1 >= argc) {
        *why = "option " + quoted(row->name) + " needs a value";
        return command_kind::bad;
      }
      value = argv[++k];
    }
    if (!row->take(value, o, why)) return command_kind::bad;
  }
  if (o.help) return command_kind::help;
  if (o.version) return command_kind::version;
  return command_kind::run;
}

void print_help() {
  console_puts(USAGE_LINE);
  console_puts(HELP_INTRO);
  console_puts("\n");
  for (const option_row& row : option_rows) {
    std::string left = std::string("  ") + (row.short_name ? std::string(row.short_name) + ", " : "") +
                       row.name + (row.value_form ? row.value_form : "");
    left.resize(std::max(left.size() + 2, HELP_COLUMN), ' ');
    for (const char* text = row.help; *text;) {
      const char* stop = std::strchr(text, '\n');
      std::size_t n = stop ? static_cast<std::size_t>(stop - text) : std::strlen(text);
      console_puts(left.c_str());
      console_write(text, n);
      console_puts("\n");
      left.assign(HELP_COLUMN, ' ');
      text += stop ? n + 1 : n;
    }
  }
  console_puts("\n");
  console_puts(HELP_STATUS);
}

void print_version() {
#if defined(__clang__)
  const char* compiler = "Clang " __clang_version__;
#elif defined(__GNUC__)
  const char* compiler = "GCC " __VERSION__;
#else
  const char* compiler = "an unknown compiler";
#endif
#ifdef KELVOR_HAVE_SDL
  const char* window = "SDL2 compiled in (a window where a desktop display is reachable)";
#else
  const char* window = "not compiled in (plots are saved as PNG pictures)";
#endif
  console_printf("kelvor %s\n", KELVOR_VERSION);
  // Clang's version text ends in a blank.
  std::string built = compiler;
  while (!built.empty() && built.back() == ' ') built.pop_back();
  // The arithmetic takes the two year digits out of __cplusplus: 201703 / 100 is 2017, and % 100
  // leaves 17.
  console_printf("Built with %s, C++%ld\n", built.c_str(), __cplusplus / 100 % 100);
  console_printf("Plot window: %s\n", window);
}

void print_usage_error(const std::string& why) {
  if (!why.empty()) error_printf("kelvor: %s\n", why.c_str());
  error_printf("%sTry \"kelvor --help\" for the options.\n", USAGE_LINE);
}

bool apply_run_options() {
  // A block that --set may change: an expression block of one number (its sign included).
  auto settable = [](int i) {
    const block& b = slist[i];
    if (b.fnum != expr || b.input_list_ptr < 0) return false;
    const exp_elmt& e = input_list[b.input_list_ptr];
    return e.op_flag == 1 && e.end_flag == -1;
  };
  bool ok = true;
  for (const block_setting& s : options.sets) {
    int found = -1;  // the time block is found, and refused, like any other
    for (int i = 0; i < lastblk && found < 0; ++i)
      if ((i == 0 || slist[i].fnum != -1) && s.name == slist[i].id) found = i;
    if (found < 0) {
      console_printf("Cannot set \"%s\": no block of that name!\n", s.name.c_str());
      ok = false;
    } else if (found == 0 || !settable(found)) {
      console_printf("Cannot set \"%s\": it is not defined by a single number!\n", s.name.c_str());
      ok = false;
    }
  }
  if (!ok) {
    console_puts("\n");
    return false;
  }
  for (const block_setting& s : options.sets) {
    for (int i = 1; i < lastblk; ++i) {
      if (slist[i].fnum == -1 || s.name != slist[i].id) continue;
      exp_elmt& e = input_list[slist[i].input_list_ptr];
      e.val.num = s.value;
      e.sign = 1;
      break;
    }
  }
  if (options.timing) {
    time_step() = options.step;
    end_time() = options.end;
  }
  return true;
}

}  // namespace kelvor
