// The lexer on small inputs: the tokens it hands out, one after another, and what it says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "source_fixture.h"

using namespace kelvor;
using kelvor_test::show;
using kelvor_test::start_reading;
using kelvor_test::stop_reading;

namespace {

struct lexed {
  std::vector<std::string> tokens;  // every token up to the end of the file
  std::string out;                  // what the console showed
  int errors;                       // err_count at the end
};

/// Lexes `text` as a model file from its start.
lexed lex(const std::string& text, int line_len = 71) {
  start_reading(text, line_len);
  lexed r;
  try {
    for (get_token(); t.t != kelvor::eof; get_token()) r.tokens.push_back(show(t));
  } catch (const recovery& e) {
    r.tokens.push_back("recovery:" + std::to_string(e.code));
  }
  r.out = stop_reading();
  r.errors = err_count;
  return r;
}

double number_of(const std::string& text) {
  lexed r = lex(text);
  EXPECT_EQ(r.tokens.size(), 1u) << text;
  return (r.tokens.size() == 1 && t.t == kelvor::eof) ? t.val.number : NAN;
}

using list = std::vector<std::string>;

}  // namespace

TEST(Lexer, TokensOfTrickyInputs) {
  struct {
    const char* text;
    list tokens;
  } cases[] = {
      {"x=3", {"id:x", "punct:=", "num:3"}},
      {"SIN Sin sin sinx ECHO_ON Print", {"fn:1", "fn:1", "fn:1", "id:sinx", "ctl:2", "fn:7"}},
      {"randomize RandSeed end", {"ctl:6", "ctl:5", "ctl:1"}},
      {"Abc abc", {"id:Abc", "id:abc"}},  // names keep their case
      {"3x 1.2.3", {"num:3", "id:x", "num:1.2", "num:0.3"}},
      {"2e 2e+y", {"num:2", "num:2", "id:y"}},
      {". 5. .5", {"num:0", "num:5", "num:0.5"}},
      {"a-b a=-b (-b )-b", {"id:a", "op:-", "id:b", "id:a", "punct:=", "op:~", "id:b", "punct:(",
                             "op:~", "id:b", "punct:)", "op:-", "id:b"}},
      {"- -x", {"op:-", "op:~", "id:x"}},  // the first token follows the all-zero number token
      {"2 * -3", {"num:2", "op:*", "op:~", "num:3"}},
      {"; -1 , -1 : -1 \"s\" -1 ] -1 end -1",
       {"punct:;", "op:~", "num:1", "punct:,", "op:~", "num:1", "punct::", "op:~", "num:1",
        "str:s", "op:-", "num:1", "unknown:]", "op:-", "num:1", "ctl:1", "op:-", "num:1"}},
      {"[ p [ q ] r ] x ]", {"id:x", "unknown:]"}},
      {"ab\x80" "cd ab\xFE" "cd", {"id:ab", "id:cd", "id:ab", "id:cd"}},
      {"\"a [b] \nc\" $ #", {"str:a [b] \nc", "unknown:$", "unknown:#"}},
      {"+-*/%|^=,():;", {"op:+", "op:~", "op:*", "op:/", "op:%", "op:|", "op:^", "punct:=",
                         "punct:,", "punct:(", "punct:)", "punct::", "punct:;"}},
      {"ab\xFF" "cd", {"id:ab"}},  // a byte 0xFF is the end of the file
  };
  for (auto& c : cases) EXPECT_EQ(lex(c.text).tokens, c.tokens) << c.text;
}

TEST(Lexer, ZeroByteEndsTheChunkUnseen) {
  // The rest of the chunk after the zero, its newline included, is never seen: the
  // characters before and after it join.
  lexed r = lex(std::string("ab\0cd\nef", 8));
  EXPECT_EQ(r.tokens, (list{"id:abef"}));
  EXPECT_EQ(line_num, 0);
}

TEST(Lexer, ChunkBoundaryNeverSplitsAToken) {
  // 24 characters a chunk: the name and the number run over chunk ends.
  std::string name = std::string(22, ' ') + "abcdefghij";
  lexed r = lex(name + " 123" + std::string(10, ' ') + "456.5\n", 24);
  EXPECT_EQ(r.tokens, (list{"id:abcdefghij", "num:123", "num:456.5"}));
  EXPECT_EQ(line_num, 1);
}

TEST(Lexer, IdentifierKeepsFifteenCharacters) {
  lexed r = lex("abcdefghijklmnop=1");
  EXPECT_EQ(r.tokens, (list{"id:abcdefghijklmno", "punct:=", "num:1"}));
  EXPECT_EQ(r.out, "*****  Line 1  --  ERROR: Identifier too long - extra ignored.\n");
  EXPECT_EQ(r.errors, 0);
  // Fifteen characters exactly draw no warning; a long name is never a keyword.
  EXPECT_EQ(lex("abcdefghijklmno").out, "");
  EXPECT_EQ(lex("echo_onxxxxxxxxxxxxx").tokens, (list{"id:echo_onxxxxxxxx"}));
}

TEST(Lexer, StringKeepsSeventyNineCharacters) {
  std::string s79(79, 's');
  lexed r = lex("\"" + s79 + "tail\" x");
  EXPECT_EQ(r.tokens, (list{"str:" + s79, "id:x"}));
  EXPECT_EQ(r.out, "*****  Line 1  --  ERROR: String too long - extra ignored.\n");
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(lex("\"" + s79 + "\" x").out, "");
}

TEST(Lexer, NumbersAreBuiltDigitByDigit) {
  // Each digit after the point adds d / 10^k, rounded each time: 0.12 is 0.1 + 0.02.
  EXPECT_EQ(number_of("0.12"), 0.1 + 2.0 / 100.0);
  EXPECT_NE(number_of("0.12"), 0.12);
  EXPECT_EQ(number_of("3.14159"), 3.0 + 1.0 / 10 + 4.0 / 100 + 1.0 / 1000 + 5.0 / 10000 + 9.0 / 100000);
  EXPECT_EQ(number_of("12.5e-1"), 12.5 * std::pow(10.0, -1.0));
  EXPECT_EQ(number_of("25E+2"), 2500.0);
  EXPECT_EQ(number_of("0e999"), 0.0);
  // Within the range of doubles, the power of ten is taken whole.
  EXPECT_EQ(number_of("1e304"), std::pow(10.0, 304.0));
  EXPECT_EQ(number_of("1.7e308"), 1.7 * std::pow(10.0, 308.0));
  EXPECT_EQ(number_of("1e-300"), std::pow(10.0, -300.0));
  // Beyond it, a small mantissa still gives the product.
  EXPECT_DOUBLE_EQ(number_of("0.01e310"), 1e308);
  EXPECT_DOUBLE_EQ(number_of("1000e-310"), 1e-307);
  EXPECT_EQ(number_of("1e-999"), 0.0);
}

TEST(Lexer, OverflowIsReportedAndCounted) {
  for (const char* text : {"1e308", "0e999", "1.7e308"}) EXPECT_EQ(lex(text).out, "") << text;
  for (const char* text : {"2e308", "1.8e308", "1e99999999999"}) {
    lexed r = lex(text);
    EXPECT_EQ(r.out, "*****  Line 1  --  ERROR: Floating point overflow!\n\n") << text;
    EXPECT_EQ(r.errors, 1) << text;
    EXPECT_EQ(r.tokens.size(), 1u) << text;
  }
}

TEST(Lexer, EndOfFileInsideCommentOrString) {
  lexed c = lex("x [ a [ b ] c");
  EXPECT_EQ(c.tokens, (list{"id:x", "recovery:1"}));
  EXPECT_EQ(c.out,
            "*****  Line 1  --  ERROR: Missing one or more ']'\n"
            "*****  Line 1  --  ERROR: Unexpected end of file!\n");
  lexed s = lex("x \"ab\ncd");
  EXPECT_EQ(s.tokens, (list{"id:x", "recovery:1"}));
  EXPECT_EQ(s.out,
            "*****  Line 2  --  ERROR: String missing trailing '\"'!\n"
            "*****  Line 2  --  ERROR: Unexpected end of file!\n");
}

TEST(Lexer, LinesAreCountedInCommentsAndStrings) {
  lexed r = lex("[ one\ntwo ]\n\"three\nfour\" five\n");
  EXPECT_EQ(r.tokens, (list{"str:three\nfour", "id:five"}));
  EXPECT_EQ(line_num, 4);
}
