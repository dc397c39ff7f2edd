// Text helpers: trimming, segments, the tokenizer and formatting into a shared buffer.
#include "util/string_utils.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks text helpers that work in place, on length-bound segments, or in a buffer that grows
// between calls. Segments need not end in NUL, so seg_text copies them by length for comparison,
// and tokens drives the tokenizer over a whole text. The formatting tests reuse one buffer pointer
// across calls, and the failure case runs in a child process because it ends in an abort.
std::string seg_text(const str_seg &seg) { return std::string(seg.str, static_cast<size_t>(seg.len)); }

// Every field str_next_token yields, until the cursor text is exhausted.
std::vector<std::string> tokens(const char *text, const char *separator) {
  std::vector<std::string> fields;
  str_seg cursor = {text, static_cast<int>(strlen(text))};
  // The tokenizer clears cursor.str after the last field. The length alone would not do as an end
  // mark, since a trailing separator still leaves one empty field to return.
  while (cursor.str != nullptr) {
    str_seg token;
    str_next_token(&token, &cursor, separator);
    fields.push_back(seg_text(token));
  }
  str_seg token;
  // A call on an exhausted cursor yields an empty, non-null token.
  str_next_token(&token, &cursor, separator);
  EXPECT_EQ(token.len, 0);
  EXPECT_STREQ(token.str, "");
  return fields;
}

}  // namespace

TEST(StringTrim, LeftRightAndStrip) {
  char text[] = " \t\r\n value  x \n\v\f";
  // Trimming on the left returns a pointer into the text and changes nothing, so the leading
  // blanks are still there after the right trim.
  EXPECT_STREQ(str_trim_left(text), "value  x \n\v\f");
  str_trim_right(text);
  EXPECT_STREQ(text, " \t\r\n value  x");
  char stripped[] = "  both ends  ";
  // Stripping moves the result to the start of the array, so the pointer passed in stays valid for
  // it.
  EXPECT_EQ(str_strip(stripped), stripped);
  EXPECT_STREQ(stripped, "both ends");
  char spaces[] = " \t \n";
  EXPECT_STREQ(str_strip(spaces), "");
  char empty[] = "";
  EXPECT_STREQ(str_strip(empty), "");
  char high[] = "\xA0x\xA0";  // bytes above 0x7F are not white space
  EXPECT_STREQ(str_strip(high), "\xA0x\xA0");
}

TEST(StringSegment, StripAndFirstCharStayInsideTheSegment) {
  const char data[] = "  ab c  |tail";
  str_seg seg;
  str_seg_strip(&seg, data, 8);
  // The 8 bytes cover "  ab c  ": the segment starts 2 bytes in with length 4, and the data itself
  // is not copied.
  EXPECT_EQ(seg_text(seg), "ab c");
  EXPECT_EQ(seg.str, data + 2);
  str_seg_strip(&seg, data, 2);
  EXPECT_EQ(seg.len, 0);
  // A negative length counts as empty.
  str_seg_strip(&seg, data, -3);
  EXPECT_EQ(seg.len, 0);
  EXPECT_EQ(str_seg_get_first_char(data, 8, 'c'), data + 5);
  EXPECT_EQ(str_seg_get_first_char(data, 8, '|'), nullptr);  // just past the segment
  EXPECT_EQ(str_seg_get_first_char(data, 9, '|'), data + 8);
  EXPECT_EQ(str_seg_get_first_char(data, 0, ' '), nullptr);
  EXPECT_EQ(str_seg_get_first_char(data, -1, ' '), nullptr);
}

TEST(StringTokenizer, YieldsEveryFieldIncludingEmptyOnes) {
  EXPECT_EQ(tokens("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(tokens("single", ","), (std::vector<std::string>{"single"}));
  EXPECT_EQ(tokens("", ","), (std::vector<std::string>{""}));
  // The separator matches as a whole, so the single colon in y:z stays in the field.
  EXPECT_EQ(tokens("x::y:z::", "::"), (std::vector<std::string>{"x", "y:z", ""}));
}

TEST(StringShared, GrowsFrom64ByDoublingUntilTheTextAndItsNulFit) {
  char *buffer = nullptr;
  std::string text63(63, 'a');
  // 63 characters and the NUL fill 64 bytes exactly; 64 characters need 65 and force the step to
  // 128.
  EXPECT_STREQ(sprintf_shared(&buffer, "%s", text63.c_str()), text63.c_str());
  // malloc_usable_size may report more than was requested, so the checks use ranges.
  EXPECT_GE(malloc_usable_size(buffer), 64u);
  EXPECT_LT(malloc_usable_size(buffer), 128u);
  std::string text64(64, 'b');
  EXPECT_STREQ(sprintf_shared(&buffer, "%s", text64.c_str()), text64.c_str());
  EXPECT_GE(malloc_usable_size(buffer), 128u);
  std::string text300(300, 'c');
  char *grown = sprintf_shared(&buffer, "%s%d", text300.c_str(), 7);
  // Growing may move the block: the caller's pointer must be updated and the same address
  // returned. 301 characters and the NUL need 302 bytes, so 128 doubles twice to 512.
  EXPECT_EQ(grown, buffer);
  EXPECT_EQ(std::string(buffer), text300 + "7");
  EXPECT_GE(malloc_usable_size(buffer), 512u);
  EXPECT_STREQ(sprintf_shared(&buffer, "%d", 5), "5");  // a large buffer is reused as it is
  EXPECT_GE(malloc_usable_size(buffer), 512u);
  free(buffer);
}

TEST(StringShared, AFormattingFailurePrintsTheFormatAndAborts) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(fds[1], 1);
    char *buffer = nullptr;
    sprintf_shared(&buffer, "%ls", L"\x100");  // not representable in the C locale
    // Reached when no abort happens; the parent then sees a normal exit and fails.
    _exit(0);
  }
  // The parent must close its own write end, or the read loop would never see the end of the pipe.
  close(fds[1]);
  std::string out;
  char chunk[256];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  // abort need not flush stdio, so the text must have been flushed before it.
  EXPECT_EQ(out, "vsprintf_shared failed: format = '%ls', n = -1, s = 64\n******");
}
