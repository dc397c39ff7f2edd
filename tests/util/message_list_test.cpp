// Message lists: at most 999 stored messages and the closing notice; every message on standard error.
#include "util/message_list.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_env.hpp"

using chansweep::test::lines_of;

// Adds numbered and formatted messages to a list and compares what is stored with what is printed.
// Both tests capture standard error before the first add and end the capture before comparing,
// then read count and items while the list still exists.
TEST(MessageList, StoresUpTo999MessagesAndTheNoticeButWritesThemAll) {
  message_list *list = ML_create_message_list();
  EXPECT_EQ(list->count, 0);
  testing::internal::CaptureStderr();
  for (int i = 1; i <= 1005; i++) ML_add_message(list, i % 2, 0, "problem %d", i);
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 1005u);
  EXPECT_EQ(lines.front(), "problem 1");
  EXPECT_EQ(lines.back(), "problem 1005");
  // 999 messages plus the notice make 1000 items; messages 1000 to 1005 reach standard error but
  // take no slot.
  ASSERT_EQ(list->count, 1000);
  EXPECT_STREQ(list->items[0].text, "problem 1");
  // The severity passed is i % 2, so the odd messages 1 and 999 both carry 1.
  EXPECT_EQ(list->items[0].severity, 1);
  EXPECT_STREQ(list->items[998].text, "problem 999");
  EXPECT_EQ(list->items[998].severity, 1);
  EXPECT_STREQ(list->items[999].text, "Too many messages, the rest are not shown.");
  ML_free_message_list(list);
  ML_free_message_list(nullptr);
}

TEST(MessageList, QuietMessagesAreOnlyStoredAndLongOnesCutTo999Characters) {
  message_list *list = ML_create_message_list();
  std::string long_text(1500, 'x');
  testing::internal::CaptureStderr();
  ML_add_message(list, 0, 1, "quiet %s", "one");
  ML_add_message(list, 1, 0, "%s", long_text.c_str());
  ML_add_message(nullptr, 0, 0, "unstored %d", 7);
  std::string err = testing::internal::GetCapturedStderr();
  // The quiet message is missing here, the 1500 characters are cut to 999 before printing, and a
  // null list still prints.
  EXPECT_EQ(err, std::string(999, 'x') + "\nunstored 7\n");
  ASSERT_EQ(list->count, 2);
  EXPECT_STREQ(list->items[0].text, "quiet one");
  EXPECT_EQ(list->items[0].severity, 0);
  EXPECT_EQ(std::string(list->items[1].text), std::string(999, 'x'));
  EXPECT_EQ(list->items[2].text, nullptr);  // the rest of the array stays zero-filled
  ML_free_message_list(list);
}
