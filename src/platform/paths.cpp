// File identity: whether two names lead to one file.
#include "platform/paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/system.h"

namespace kelvor {

namespace {

namespace fs = std::filesystem;

// The path a chain of symbolic links leads to, also when its end does not exist yet.
fs::path through_links(fs::path p) {
  std::error_code ec;
  for (int n = 0; n < 40 && fs::is_symlink(p, ec); ++n) {
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

// Names inside the program are UTF-8 on every system.
fs::path utf8_path(const char* name) { return fs::path(reinterpret_cast<const char8_t*>(name)); }

// Where both exist, the system says whether they are one file. Where neither does (a file
// not made yet), they are one when their last names are one entry's name and their
// folders are one folder, asked the same way. Nothing here makes a path absolute: the
// current folder may be deeper than any path the system takes whole.
bool same_path(const fs::path& a, const fs::path& b, int depth) {
  std::error_code ec;
  bool a_exists = fs::exists(a, ec);
  bool b_exists = fs::exists(b, ec);
  if (a_exists && b_exists) {
    bool same = fs::equivalent(a, b, ec);
    return !ec && same;
  }
  fs::path na = a.lexically_normal(), nb = b.lexically_normal();
  if (a_exists || b_exists || depth > 200) return na == nb;
  fs::path name_a = na.filename(), name_b = nb.filename();
  if (name_a.empty() || name_b.empty() || name_a == ".." || name_b == "..") return na == nb;
  if (!same_entry_name(name_a, name_b)) return false;
  fs::path folder_a = na.has_parent_path() ? na.parent_path() : fs::path("."),
           folder_b = nb.has_parent_path() ? nb.parent_path() : fs::path(".");
  return same_path(through_links(folder_a), through_links(folder_b), depth + 1);
}

std::string output_folder;  // --output-dir, empty for the current folder

}  // namespace

void set_output_folder(const char* folder) { output_folder = folder ? folder : ""; }

std::string output_path(const char* name) {
  fs::path p = utf8_path(name);
  if (output_folder.empty() || p.has_root_directory() || p.has_root_name()) return name;
  std::string joined = output_folder;
  if (std::strchr(PATH_SEPARATORS, joined.back()) == nullptr) joined += '/';
  return joined + name;
}

bool make_output_folder() {
  if (output_folder.empty()) return true;
  std::error_code ec;
  fs::path p = utf8_path(output_folder.c_str());
  fs::create_directories(p, ec);
  if (fs::is_directory(p, ec)) return true;
  errno = ec ? ec.default_error_condition().value() : ENOTDIR;
  return false;
}

bool same_file(const char* a, const char* b) {
  return same_path(through_links(utf8_path(a)), through_links(utf8_path(b)), 0);
}

}  // namespace kelvor
