// Whether two names lead to one file: the check behind two write statements of one file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

struct scratch_folder {
  fs::path was = fs::current_path();
  fs::path dir;
  scratch_folder() {
    char tmpl[] = "/tmp/kelvor_paths_XXXXXX";
    dir = mkdtemp(tmpl);
    fs::current_path(dir);
  }
  ~scratch_folder() {
    fs::current_path(was);
    fs::remove_all(dir);
  }
};

TEST(SameFile, AnotherPathOrALinkIsTheSameFileAndNothingElseIs) {
  scratch_folder here;
  fs::create_directory("sub");
  std::ofstream("made.dat") << "x";
  std::ofstream("other.dat") << "y";
  fs::create_hard_link("made.dat", "hard.dat");
  fs::create_symlink("made.dat", "soft.dat");
  fs::create_symlink("later.dat", "dangling.dat");  // its file is not made yet
  std::string absolute = (here.dir / "made.dat").string();
  struct { const char* a; const char* b; bool same; } cases[] = {
      {"a.dat", "./a.dat", true},          {"a.dat", "sub/../a.dat", true},
      {"sub/a.dat", "sub//a.dat", true},   {"made.dat", "hard.dat", true},
      {"made.dat", "soft.dat", true},      {"later.dat", "dangling.dat", true},
      {"made.dat", "other.dat", false},    {"a.dat", "b.dat", false},
      {"a.dat", "sub/a.dat", false},       {"made.dat", absolute.c_str(), true},
  };
  for (auto c : cases) {
    EXPECT_EQ(kelvor::same_file(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(kelvor::same_file(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

}  // namespace
