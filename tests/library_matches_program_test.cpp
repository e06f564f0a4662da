// The library runs every end-to-end case and every example as the program does: the
// same console bytes, status and data files, and each table's rows, formatted as the
// program formats them, are its console table and its data file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "kelvor/kelvor.h"
#include "output/format.h"
#include "platform/process.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out[e.path().filename().string()] = file_bytes(e.path());
  return out;
}

// A table as the program shows it: the header line and the rows; for a data file, after
// the title line and an empty line.
std::string formatted(const kelvor_table& t) {
  std::string out;
  char cell[32];
  if (t.kind == KELVOR_WRITE) out += std::string(kelvor::Title) + "\n\n";
  for (size_t c = 0; c < t.columns; ++c) out.append(cell, kelvor::name_cell(cell, t.names[c]));
  if (t.columns) out += "\n";
  for (size_t r = 0; r < t.rows; ++r) {
    for (size_t c = 0; c < t.columns; ++c) out.append(cell, kelvor::format_cell(cell, t.values[r * t.columns + c]));
    out += "\n";
  }
  return out;
}

struct outcome {
  std::string console;
  int status = -1;
  std::string refused;  // a setting the library refused, in its words
  std::vector<std::string> tables;  // formatted
  std::vector<std::string> table_files;
};

// Runs the model with the command line's settings through the library, in the current
// folder, writing files as the program does.
outcome run_library(const std::string& model, const kelvor::run_options& o) {
  outcome r;
  kelvor_model* m = kelvor_new();
  kelvor_write_files(m, 1, 1);
  if (o.png) kelvor_picture_name(m, o.png);
  if (o.output_dir) kelvor_output_dir(m, o.output_dir);
  if (o.check_step) kelvor_check_step(m, 1);
  if (kelvor_read_file(m, model.c_str()) == KELVOR_OK) {
    bool ready = true;
    for (const kelvor::block_setting& s : o.sets)
      if (ready && kelvor_set(m, s.name.c_str(), s.value) != KELVOR_OK) {
        r.refused = kelvor_last_error(m);
        ready = false;
      }
    if (ready && o.timing) kelvor_timing(m, o.step, o.end);
    if (ready) kelvor_run(m);
  }
  size_t n = 0;
  const char* text = kelvor_console(m, &n);
  r.console.assign(text, n);
  r.status = kelvor_status(m);
  for (size_t i = 0; i < kelvor_table_count(m); ++i) {
    kelvor_table t;
    kelvor_get_table(m, i, &t);
    r.tables.push_back(formatted(t));
    r.table_files.push_back(t.file);
  }
  kelvor_free(m);
  return r;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// True when every line of part stands in whole in text, in order (the rows of tables
// printed by turns interleave).
bool lines_in_order(const std::string& part, const std::string& text) {
  std::vector<std::string> want = lines_of(part), have = lines_of(text);
  size_t k = 0;
  for (const std::string& line : have)
    if (k < want.size() && line == want[k]) ++k;
  return k == want.size();
}

// Every table's rows are in the console (a print) or are the data file (a write).
void expect_tables_shown(const std::string& name, const outcome& got, const std::map<std::string, std::string>& files) {
  for (size_t i = 0; i < got.tables.size(); ++i) {
    if (got.table_files[i].empty()) {
      EXPECT_TRUE(lines_in_order(got.tables[i], got.console)) << name << ": console table " << i;
      continue;
    }
    auto f = files.find(fs::path(got.table_files[i]).filename().string());
    if (f != files.end()) {
      EXPECT_EQ(f->second, got.tables[i]) << name << ": data file " << got.table_files[i];
    }
  }
}

TEST(LibraryMatchesProgram, EveryEndToEndCase) {
  fs::path root = fs::path(KELVOR_SOURCE_DIR) / "tests" / "e2e";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    fs::path dir = entry.path();
    if (!entry.is_directory() || !fs::exists(dir / "expected.out")) continue;
    // Keys are the program's alone: the library reads none.
    if (fs::exists(dir / "stdin")) continue;
    std::string args = fs::exists(dir / "args") ? file_bytes(dir / "args") : "model.kel";
    std::vector<std::string> argv_text = words(args);
    argv_text.insert(argv_text.begin(), "kelvor");
    std::vector<char*> argv;
    for (std::string& w : argv_text) argv.push_back(w.data());
    kelvor::run_options o;
    int model = 0;
    std::string why;
    if (kelvor::parse_command_line(static_cast<int>(argv.size()), argv.data(), o, &model, &why) !=
            kelvor::command_kind::run ||
        model >= static_cast<int>(argv.size()))
      continue;  // the command line itself is the case
    std::string name = fs::relative(dir, root).string();
    fs::path work = kelvor_test::make_temp_folder("kelvor_library_case");
    for (const auto& f : fs::directory_iterator(dir)) {
      std::string n = f.path().filename().string();
      if (n == "expected.out" || n == "expected.err" || n == "status" || n == "args" || n == "files" ||
          n == "check" || n == "posix_only")
        continue;
      fs::copy(f.path(), work / n, fs::copy_options::recursive);
    }
    fs::path was = fs::current_path();
    fs::current_path(work);
    outcome got = run_library(argv[model], o);
    fs::current_path(was);
    std::string want = file_bytes(dir / "expected.out");
    int want_status = fs::exists(dir / "status") ? std::atoi(file_bytes(dir / "status").c_str()) : 0;
    if (!got.refused.empty()) {
      // A setting the program refuses after reading is refused by the library at once,
      // in the program's words.
      EXPECT_EQ(want_status, 2) << name;
      EXPECT_NE(want.find(got.refused + "\n"), std::string::npos) << name << ": " << got.refused;
      continue;
    }
    EXPECT_EQ(got.console, want) << name;
    EXPECT_EQ(got.status, want_status) << name;
    std::map<std::string, std::string> written = files_in(work);
    if (fs::exists(dir / "files")) {
      for (const auto& f : fs::directory_iterator(dir / "files")) {
        EXPECT_EQ(written[f.path().filename().string()], file_bytes(f.path())) << name << ": " << f.path().filename();
      }
    }
    expect_tables_shown(name, got, written);
    fs::remove_all(work);
  }
}

#ifdef KELVOR_PROGRAM
TEST(LibraryMatchesProgram, EveryExample) {
  fs::path examples = fs::path(KELVOR_SOURCE_DIR) / "examples";
  for (const auto& e : fs::directory_iterator(examples)) {
    if (e.path().extension() != ".kel") continue;
    std::string model = e.path().string();
    fs::path by_program = kelvor_test::make_temp_folder("kelvor_example_program");
    fs::path by_library = kelvor_test::make_temp_folder("kelvor_example_library");
    std::string command = "cd '" + by_program.string() + "' && '" KELVOR_PROGRAM "' --batch --no-window '" +
                          model + "' </dev/null >.out 2>.err; echo $? >.status";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::path was = fs::current_path();
    fs::current_path(by_library);
    outcome got = run_library(model, kelvor::run_options{});
    fs::current_path(was);
    std::map<std::string, std::string> program = files_in(by_program);
    EXPECT_EQ(got.console, program[".out"]) << model;
    EXPECT_EQ(program[".err"], "") << model;
    EXPECT_EQ(std::to_string(got.status) + "\n", program[".status"]) << model;
    std::map<std::string, std::string> library = files_in(by_library);
    for (const char* own : {".out", ".err", ".status"}) program.erase(own);
    EXPECT_EQ(library, program) << model << ": the files written";
    expect_tables_shown(model, got, library);
    fs::remove_all(by_program);
    fs::remove_all(by_library);
  }
}
#endif

}  // namespace
