// Temporary folders of a test process, in the system's folder for them (/tmp): each is
// removed when the test that made it asks, and whatever is left when the process ends;
// and the bytes of a file a run left in one.
#pragma once
#ifdef _WIN32
#include <process.h>
#define KELVOR_TEST_PID _getpid
#else
#include <unistd.h>
#define KELVOR_TEST_PID getpid
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace kelvor_test {

namespace detail {

// The folders made and not yet removed. Only the process that made them removes them at
// its end, not a child forked from it that ends through exit.
struct temp_folders {
  int owner = KELVOR_TEST_PID();
  std::vector<std::filesystem::path> paths;
  ~temp_folders() {
    if (KELVOR_TEST_PID() != owner) return;
    std::error_code ec;
    for (const auto& p : paths) std::filesystem::remove_all(p, ec);
  }
};

inline temp_folders& folders() {
  static temp_folders f;
  return f;
}

}  // namespace detail

/// Makes a fresh folder PREFIX_ and six random letters in the temporary folder; aborts
/// the process when it cannot.
inline std::filesystem::path make_temp_folder(const std::string& prefix) {
  static std::mt19937 pick{std::random_device{}() ^ static_cast<unsigned>(KELVOR_TEST_PID())};
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = prefix + "_";
    for (int i = 0; i < 6; ++i) name += static_cast<char>('a' + pick() % 26);
    std::filesystem::path folder = base / name;
    if (std::filesystem::create_directory(folder, ec)) {
      detail::folders().paths.push_back(folder);
      return folder;
    }
  }
  std::fprintf(stderr, "kelvor test: no temporary folder in %s\n", base.string().c_str());
  std::abort();
}

/// Removes a folder made by make_temp_folder, with everything in it.
inline void remove_temp_folder(const std::filesystem::path& folder) {
  auto& paths = detail::folders().paths;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::erase(paths, folder);
}

/// The bytes of the file at `path`, empty when there is none.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace kelvor_test
