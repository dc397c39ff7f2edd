// Bounded message lists of the XML reader.
#include "util/message_list.h"
#include "util/memory.hpp"
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Formats each problem message into a stack buffer, sends it to the direct log unless quiet, and
// keeps a heap copy when a list is given; running out of memory for the list or a copy aborts.
constexpr int32_t kCapacity = 1000;
constexpr size_t kMessageSize = 1000;  // 999 characters and the NUL

void store(message_list *list, int severity, const char *text) {
  if (list->count >= kCapacity) return;
  // With count at 999 the notice takes the last slot, keeping the severity of the message it
  // replaces; count becomes 1000 and later calls return above.
  if (list->count == kCapacity - 1) text = "Too many messages, the rest are not shown.";
  list->items[list->count].text = chansweep::copy_text(text);
  list->items[list->count].severity = severity;
  list->count++;
}

}  // namespace

extern "C" {

message_list *ML_create_message_list(void) noexcept {
  message_list *list = static_cast<message_list *>(calloc(1, sizeof(message_list)));
  if (list == nullptr) abort();
  list->items = static_cast<message_list_item *>(calloc(kCapacity, sizeof(message_list_item)));
  if (list->items == nullptr) abort();
  return list;
}

int ML_add_message_v(message_list *list, int severity, int quiet, const char *format, va_list args) noexcept {
  char text[kMessageSize];
  // Longer text is cut to 999 characters; a formatting error yields an empty message, which is
  // still stored.
  if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  // Independent of the list's limit: messages it no longer stores are still written.
  if (!quiet) log_direct("%s\n", text);
  if (list != nullptr) store(list, severity, text);
  return 0;
}

int ML_add_message(message_list *list, int severity, int quiet, const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int result = ML_add_message_v(list, severity, quiet, format, args);
  va_end(args);
  return result;
}

void ML_free_message_list(message_list *list) noexcept {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->count; i++) free(list->items[i].text);
  free(list->items);
  free(list);
}

}  // extern "C"
