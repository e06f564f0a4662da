// Whether two names lead to one file: the check behind two write statements of one file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct scratch_folder {
  fs::path was = fs::current_path();
  fs::path dir;
  scratch_folder() {
    dir = kelvor_test::make_temp_folder("kelvor_paths");
    fs::current_path(dir);
  }
  ~scratch_folder() {
    fs::current_path(was);
    kelvor_test::remove_temp_folder(dir);
  }
};

TEST(SameFile, AnotherPathOrALinkIsTheSameFileAndNothingElseIs) {
  scratch_folder here;
  fs::create_directory("sub");
  std::ofstream("made.dat") << "x";
  std::ofstream("other.dat") << "y";
  fs::create_hard_link("made.dat", "hard.dat");
  // Symbolic links where the system lets a user make them (Windows may not).
  std::error_code ec;
  fs::create_symlink("made.dat", "soft.dat", ec);
  bool links = !ec;
  if (links) fs::create_symlink("later.dat", "dangling.dat");  // its file is not made yet
  std::string absolute = (here.dir / "made.dat").string();
  struct { const char* a; const char* b; bool same; bool link; } cases[] = {
      {"a.dat", "./a.dat", true, false},          {"a.dat", "sub/../a.dat", true, false},
      {"sub/a.dat", "sub//a.dat", true, false},   {"made.dat", "hard.dat", true, false},
      {"made.dat", "soft.dat", true, true},       {"later.dat", "dangling.dat", true, true},
      {"made.dat", "other.dat", false, false},    {"a.dat", "b.dat", false, false},
      {"a.dat", "sub/a.dat", false, false},       {"made.dat", absolute.c_str(), true, false},
      {"\xC3\xA9t\xC3\xA9.dat", "./\xC3\xA9t\xC3\xA9.dat", true, false},
      {"\xC3\xA9t\xC3\xA9.dat", "ete.dat", false, false},
  };
  for (auto c : cases) {
    if (c.link && !links) continue;
    EXPECT_EQ(kelvor::same_file(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(kelvor::same_file(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// Names that differ only in case are one file where the file system ignores case
// (Windows), made or not made yet, and two files where it does not.
TEST(SameFile, NamesDifferingInCaseAreOneFileWhereTheFileSystemIgnoresCase) {
  scratch_folder here;
  fs::create_directory("Sub");
  std::ofstream("pic.png") << "x";
  bool ignores_case = fs::exists("PIC.PNG");
  struct { const char* a; const char* b; } cases[] = {
      {"a.dat", "A.DAT"},       {"pic.png", "PIC.PNG"},    {"./a.dat", "A.dat"},
      {"Sub/a.dat", "sub/A.DAT"}, {"\xC3\xA9t\xC3\xA9.dat", "\xC3\x89T\xC3\x89.DAT"},
  };
  for (auto c : cases) {
    EXPECT_EQ(kelvor::same_file(c.a, c.b), ignores_case) << c.a << " / " << c.b;
    EXPECT_EQ(kelvor::same_file(c.b, c.a), ignores_case) << c.b << " / " << c.a;
  }
  EXPECT_FALSE(kelvor::same_file("a.dat", "A.DAX"));
}

}  // namespace
