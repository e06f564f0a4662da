// File identity: whether two names lead to one file.
#include "platform/paths.h"

#include <filesystem>
#include <system_error>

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

}  // namespace

bool same_file(const char* a, const char* b) {
  std::error_code ec;
  fs::path pa = through_links(utf8_path(a)), pb = through_links(utf8_path(b));
  if (fs::exists(pa, ec) && fs::exists(pb, ec)) {
    bool same = fs::equivalent(pa, pb, ec);
    if (!ec) return same;
  }
  // A file not made yet: its folders may exist, and resolve like any other path.
  fs::path ca = fs::weakly_canonical(fs::absolute(pa, ec), ec);
  if (ec) return false;
  fs::path cb = fs::weakly_canonical(fs::absolute(pb, ec), ec);
  if (ec) return false;
  return ca.lexically_normal() == cb.lexically_normal();
}

}  // namespace kelvor
