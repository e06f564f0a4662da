// The function table against what lists the keywords outside the program: the editor's
// syntax, the fuzz dictionary, the man page and the guide. A new row must reach them all.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "model/model.h"

namespace {

// The path is taken under KELVOR_SOURCE_DIR, not the current folder. A file that cannot be opened
// gives an empty string, which the caller must check.
std::string file_text(const std::string& path) {
  std::ifstream in(std::string(KELVOR_SOURCE_DIR) + "/" + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Finds word with no letter, digit or underscore on either side. A rejected hit moves the search
// on by one character: for "sin" in "sine sin" the hit at 0 is followed by 'e', so the one at 5
// decides.
bool has_word(const std::string& text, const std::string& word) {
  auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool starts = at == 0 || !is_word(text[at - 1]);
    bool ends = at + word.size() == text.size() || !is_word(text[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

TEST(FunctionTable, EveryKeywordReachesTheEditorTheFuzzerAndTheDocs) {
  const char* places[] = {"editors/vim/syntax/kel.vim", "tests/fuzz/model.dict", "man/kelvor.1",
                          "docs/language.md"};
  for (const char* place : places) {
    std::string text = file_text(place);
    ASSERT_FALSE(text.empty()) << place;
    for (const auto& row : kelvor::functs) {
      if (row.keyword[0] == 0) continue;
      std::string word = row.keyword;
      // The quotes become part of the word, so a longer dictionary entry that merely contains the
      // keyword does not count.
      if (std::string(place).ends_with(".dict")) word = "\"" + word + "\"";
      EXPECT_TRUE(has_word(text, word)) << row.keyword << " is missing from " << place;
    }
  }
}

TEST(FunctionTable, OnlyTheExpressionBlockHasNoKeywordAndOnlyOutputsAreOutputs) {
  using namespace kelvor;
  for (int code = 0; code < FUNC_COUNT; ++code) {
    EXPECT_EQ(functs[code].keyword[0] == 0, code == expr) << code;
    EXPECT_EQ(is_output(code), code == print || code == plot || code == kelvor::write) << code;
  }
  // The second argument decides for f_and, which holds state at 2 but not at 0, while sine holds
  // none even at 2.
  EXPECT_TRUE(holds_state(integral, 0));
  EXPECT_FALSE(holds_state(f_and, 0));
  EXPECT_TRUE(holds_state(f_and, 2));
  EXPECT_FALSE(holds_state(sine, 2));
}

}  // namespace
