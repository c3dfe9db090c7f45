#include "support/terminal_text.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(TerminalText, ControlCharactersAreShownInOctal) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"plain name.cpg", "plain name.cpg"},
      {"esc\x1b[2Jbell\x07", "esc\\033[2Jbell\\007"},
      {std::string("nul\0end", 7), "nul\\000end"},
      {"line\nfeed\rreturn\ttab\x7f", "line\\012feed\\015return\\011tab\\177"},
      {"back\\slash", "back\\slash"},
      // C1 controls written in UTF-8, and C1 bytes standing alone.
      {"csi\xc2\x9b"
       "x\xc2\x85",
       "csi\\302\\233x\\302\\205"},
      {"lone\x9b\x80", "lone\\233\\200"},
      // Letters of other scripts, and bytes of no sequence that no terminal acts on.
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7 \xc2\xa0",
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7 \xc2\xa0"},
      {"latin\xe9\xff", "latin\xe9\xff"},
      {"cut\xe2\x82", "cut\xe2\\202"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(EscapeControlCharacters(c.text), c.shown);
  }
}

TEST(TerminalText, OnlyATerminalGetsTheEscapes) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ShownOn(file,
                    "a\x1b"
                    "b\n"),
            "a\x1b"
            "b\n");
  fclose(file);
}

}  // namespace
