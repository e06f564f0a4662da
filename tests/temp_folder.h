// Temporary folders of a test process, under /tmp: each is removed when the test that
// made it asks, and whatever is left when the process ends.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kelvor_test {

namespace detail {

// The folders made and not yet removed. Only the process that made them removes them at
// its end, not a child forked from it that ends through exit.
struct temp_folders {
  pid_t owner = getpid();
  std::vector<std::filesystem::path> paths;
  ~temp_folders() {
    if (getpid() != owner) return;
    std::error_code ec;
    for (const auto& p : paths) std::filesystem::remove_all(p, ec);
  }
};

inline temp_folders& folders() {
  static temp_folders f;
  return f;
}

}  // namespace detail

/// Makes a fresh folder /tmp/PREFIX_XXXXXX; aborts the process when it cannot.
inline std::filesystem::path make_temp_folder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "_XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("kelvor test: temporary folder");
    std::abort();
  }
  detail::folders().paths.emplace_back(pattern);
  return pattern;
}

/// Removes a folder made by make_temp_folder, with everything in it.
inline void remove_temp_folder(const std::filesystem::path& folder) {
  auto& paths = detail::folders().paths;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::erase(paths, folder);
}

}  // namespace kelvor_test
