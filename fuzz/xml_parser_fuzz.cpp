// libFuzzer target: XML text through the parse context and every attribute reader.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/string_buffer.hpp"
#include "util/xml_parser.h"

namespace {

// Parses each fuzz input as XML and, if a root results, walks the tree in pre-order, calling the
// readers for four attribute names on every element visited. Strings returned by the readers are
// freed here.
int convert_letter(const char *text) { return text[0] >= 'a' && text[0] <= 'z' ? text[0] : -1; }

void read_all(xmlp_context *context, const xml_element *element, int depth) {
  for (const char *name : {"a", "b", "frequency", "symbol_rate"}) {
    xmlp_get_int(context, element, name, 1000);
    xmlp_get_int_implied(context, element, name, 0);
    xmlp_get_enum(context, element, name, convert_letter, 0);
    xmlp_get_bool(context, element, name, 0);
    xmlp_get_hex_byte(context, element, name, 0);
    free(xmlp_get_str(context, element, name, "d"));
    char *text = xmlp_get_str_implied(context, element, name);
    str_buf buffer = {nullptr, 0, 0};
    xmlp_append(&buffer, text);
    chansweep::str_buf_release(&buffer);
    free(text);
  }
  // An element at depth 65 is still read but its children are not, which bounds the recursion on
  // deeply nested input.
  if (depth > 64) return;
  for (xml_element *child = xml_element_first_child_element(element); child != nullptr;
       child = xml_element_next_sibling_element(child)) {
    read_all(context, child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  // Parity of the input size selects the second argument, so both forms get exercised. Only a
  // pointer is passed, so bytes after an embedded zero are not parsed.
  xmlp_context *context = xmlp_start_parse_string(text.c_str(), size % 2 ? "a" : nullptr);
  if (context->root != nullptr) read_all(context, context->root, 0);
  ML_free_message_list(xmlp_finish(context));
  return 0;
}
