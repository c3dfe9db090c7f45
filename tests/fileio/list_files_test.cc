/*
 * Checks the names ListFiles returns against files made in a fresh scratch directory. ListFiles
 * answers with one block of NUL-terminated names closed by an empty name. Listed turns that block
 * into strings, and List adds the directory to the pattern. DirectoryOrder reads the same
 * directory independently and supplies the expected order for unsorted calls. The result buffer is
 * reused from call to call, so names are copied or checked before the next call. The last test
 * drives the FindFirstFile, FindNextFile, FindClose sequence directly.
 */
#include <dirent.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"
#include "fileio/dir_search.h"
#include "fileio/fileio.h"

namespace {

using Names = std::vector<std::string>;

// The names of a NameList, up to its empty name.
Names Listed(const char* list) {
  Names names;
  while (*list) {
    names.emplace_back(list);
    // The extra 1 steps over the name's NUL: for "a\0bc\0\0" the pointer moves by 2, then by 3,
    // and lands on the closing empty name.
    list += names.back().size() + 1;
  }
  return names;
}

class ListFilesTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  void Make(const Names& names) {
    for (const std::string& name : names) WriteFileText(dir_ / name, "x");
  }
  Names List(const std::string& pattern, int keepExtensions, int sorted) {
    return Listed(ListFiles((dir_ / pattern).c_str(), keepExtensions, sorted));
  }
  // The directory's own order of the entries that match pattern.
  Names DirectoryOrder(const std::string& pattern) {
    // With flags 0, fnmatch lets "*" match a leading dot, so ".", ".." and hidden names are
    // included, as ListFiles includes them.
    Names names;
    DIR* d = opendir(dir_.path().c_str());
    while (dirent* e = readdir(d))
      if (fnmatch(pattern.c_str(), e->d_name, 0) == 0) names.emplace_back(e->d_name);
    closedir(d);
    return names;
  }
};

TEST_F(ListFilesTest, SortedListIsAscendingByteOrder) {
  Make({"photo_44a.cpg", "photo_44.cpg", "photo_22.cpg", "a.cpg", "B.cpg", "Photo_11.cpg",
        "photo_44.cpgx", "photo_33.cp", "photo_\xC3\xA9.cpg"});
  // Bytes decide: '.' (0x2E) puts photo_44.cpg before photo_44a.cpg, and 0xC3 must compare as
  // unsigned to come last.
  EXPECT_EQ(List("photo_*.cpg", 1, 1),
            (Names{"photo_22.cpg", "photo_44.cpg", "photo_44a.cpg", "photo_\xC3\xA9.cpg"}));
  EXPECT_EQ(List("*.cpg", 1, 1), (Names{"B.cpg", "Photo_11.cpg", "a.cpg", "photo_22.cpg",
                                        "photo_44.cpg", "photo_44a.cpg", "photo_\xC3\xA9.cpg"}));
}

TEST_F(ListFilesTest, UnsortedListIsTheReverseOfTheDirectoryOrder) {
  Names made;
  // 41 is prime, so the 40 numbers differ; they run 0, 37, 33, 29 and so on, which keeps creation
  // order apart from name order.
  for (int i = 0; i < 40; ++i) made.push_back("e" + std::to_string(i * 37 % 41) + ".cpg");
  Make(made);
  Names expected = DirectoryOrder("e*.cpg");
  std::reverse(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), made.size());
  EXPECT_EQ(List("e*.cpg", 1, 0), expected);
}

TEST_F(ListFilesTest, CutAtTheFirstDotKeepsEqualNamesAndSkipsEmptyOnes) {
  Make({"photo_44.cpg", "a.b.c", "a.x", ".hidden", "plain"});
  // "a.b.c" and "a.x" both become "a" and both stay. ".hidden" is cut to nothing, and an empty
  // name inside the list would read as its end.
  EXPECT_EQ(List("*", 0, 1), (Names{"a", "a", "photo_44", "plain"}));
  // The entry ".." and "." would be empty as well; kept whole they are listed.
  EXPECT_EQ(List("*", 1, 1),
            (Names{".", "..", ".hidden", "a.b.c", "a.x", "photo_44.cpg", "plain"}));
  Names expected = DirectoryOrder("*");
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(List("*", 1, 0), expected);
}

TEST_F(ListFilesTest, DirectoriesAreListedLikeFiles) {
  ASSERT_EQ(mkdir((dir_ / "photo_33.cpg").c_str(), 0755), 0);
  Make({"photo_44.cpg"});
  EXPECT_EQ(List("photo_*.cpg", 1, 1), (Names{"photo_33.cpg", "photo_44.cpg"}));
}

TEST_F(ListFilesTest, OnlyStarAndQuestionMarkAreWildcards) {
  Make({"photo_[1].cpg", "photo_1.cpg", "photo_a\\b.cpg", "photo_ab.cpg", "photo_x.cpg"});
  // As a bracket set, [1] would match photo_1.cpg instead of the file that really has brackets in
  // its name.
  EXPECT_EQ(List("photo_[1].cpg", 1, 1), (Names{"photo_[1].cpg"}));
  EXPECT_EQ(List("photo_a\\b.cpg", 1, 1), (Names{"photo_a\\b.cpg"}));
  // The question mark stands for exactly one character, so photo_ab.cpg is left out.
  EXPECT_EQ(List("photo_?.cpg", 1, 1), (Names{"photo_1.cpg", "photo_x.cpg"}));
}

TEST_F(ListFilesTest, NothingToListGivesAnEmptyList) {
  Make({"photo_44.txt"});
  for (const std::string& pattern : {dir_ / "photo_*.cpg", dir_ / "missing/photo_*.cpg",
                                     std::string("/no/such/dir/*"), std::string("")}) {
    const char* list = ListFiles(pattern.c_str(), 1, 1);
    // Even a missing directory or an empty pattern must give a readable pointer to a zero byte,
    // not null.
    EXPECT_EQ(list[0], 0) << pattern;
  }
}

TEST_F(ListFilesTest, PatternWithoutDirectoryUsesTheCurrentDirectory) {
  Make({"photo_44pic.cpg"});
  ChangeDir cd(dir_.path());
  EXPECT_EQ(Listed(ListFiles("photo_*.cpg", 1, 1)), (Names{"photo_44pic.cpg"}));
}

TEST_F(ListFilesTest, ListsThousandsOfLongNamesInFullWithZerosAfter) {
  Names made;
  for (int i = 0; i < 5000; ++i) {
    char number[8];
    // 7919 shares no factor with 5000, so the numbers 0 to 4999 each occur once, out of order:
    // 00000, 02919, 00838.
    snprintf(number, sizeof number, "%05d", (i * 7919) % 5000);
    made.push_back("photo_" + std::string(number) + std::string(60, 'n') + ".cpg");
  }
  made.push_back("photo_" + std::string(240, 'L') + ".cpg");
  Make(made);
  Names expected = made;
  std::sort(expected.begin(), expected.end());
  const char* list = ListFiles((dir_ / "photo_*.cpg").c_str(), 1, 1);
  EXPECT_EQ(Listed(list), expected);

  // Counts each name with its NUL, so total is also the index of the long list's closing zero
  // byte.
  size_t total = 0;
  for (const std::string& name : made) total += name.size() + 1;
  // A short list after a long one: the rest of the buffer is zero again.
  Make({"zz.one"});
  list = ListFiles((dir_ / "*.one").c_str(), 1, 1);
  EXPECT_EQ(Listed(list), (Names{"zz.one"}));
  // "zz.one" takes indexes 0 to 5 and its NUL index 6, so zeros are required from 7 on.
  for (size_t i = 7; i <= total; ++i) ASSERT_EQ(list[i], 0) << i;
}

TEST(DirSearchTest, DeliversBareNamesUntilExhausted) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  WriteFileText(dir / "sub/one.x", "");
  WriteFileText(dir / "sub/two.x", "");
  WriteFileText(dir / "sub/three.y", "");
  FindData found{};
  DirSearch* search = FindFirstFile((dir / "sub/*.x").c_str(), &found);
  ASSERT_NE(search, nullptr);
  // FindFirstFile has already delivered the first match, so it must be stored before FindNextFile
  // overwrites found.
  Names names{found.name};
  while (FindNextFile(search, &found)) names.emplace_back(found.name);
  FindClose(search);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"one.x", "two.x"}));
  EXPECT_EQ(FindFirstFile((dir / "sub/*.z").c_str(), &found), nullptr);
  EXPECT_EQ(FindFirstFile((dir / "none/*").c_str(), &found), nullptr);
}

}  // namespace
