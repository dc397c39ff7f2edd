// XML parse contexts: document and root loading, attribute readers with their messages, and
// attribute writing.
#include "util/xml_parser.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "util/file_utils.h"
#include "util/string_buffer.hpp"
#include "util/xml_document.hpp"
#include "util/memory.hpp"

namespace {

using chansweep::copy_text;

// Turns XML text into a context with a checked root element, then serves typed attribute reads
// from it and quotes values for writing. Both start functions build a zeroed context, put their
// text in it and hand it to load_root, which sets the root only after parsing and the name check
// succeed. Problems end up in the context's message list instead of stopping the program: load
// failures go there directly, attribute problems through xmlp_error, after which the getter
// returns its fallback. xmlp_finish must come last, because it frees the text and the document
// that elements and attribute values belong to.
constexpr int kSeverityFatal = 1;
constexpr int kSeverityAttribute = 0;


// calloc leaves text, document and root null and problems at 0, so xmlp_finish can release a
// context abandoned at any stage of loading. Running out of memory aborts, so callers need no null
// check.
xmlp_context *new_context() {
  xmlp_context *context = static_cast<xmlp_context *>(calloc(1, sizeof(xmlp_context)));
  if (context == nullptr) abort();
  context->messages = ML_create_message_list();
  return context;
}

// Each failure returns before the last assignment, so a non-null root means the text parsed and
// the name matched. The document stays in the context even after a parse error, for xmlp_finish to
// free.
void load_root(xmlp_context *context, const char *root_name) {
  context->document = xml_document_build_from_string(context->text, root_name);
  if (context->document == nullptr) {
    ML_add_message(context->messages, kSeverityFatal, 0, "Unable to create XML document.");
    return;
  }
  if (xml_document_is_error(context->document)) {
    int id = 0, line = 0, column = 0;
    // Must start as null, since xml_document_get_error_info frees whatever the pointer held before
    // storing its new copy.
    char *description = nullptr;
    xml_document_get_error_info(context->document, &id, &description, &line, &column);
    ML_add_message(context->messages, kSeverityFatal, 0, "Unable to parse XML at line %d, col %d: %s", line, column,
                   description);
    free(description);
    return;
  }
  xml_element *root = xml_document_get_root_element(context->document);
  if (root == nullptr) {
    ML_add_message(context->messages, kSeverityFatal, 0, "Root element not found.");
    return;
  }
  const char *found = xml_element_get_name(root);
  if (root_name != nullptr && strcmp(found, root_name) != 0) {
    ML_add_message(context->messages, kSeverityFatal, 0, "Root element \"%s\" found instead of \"%s\".", found,
                   root_name);
    return;
  }
  context->root = root;
}

// The whole text as a number like strtol; false when it is not all digits of the base or does
// not fit a long.
bool parse_whole(const char *text, int base, long *value) {
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would reject
  // a good number.
  errno = 0;
  long number = strtol(text, &end, base);
  // Rejects text without digits ("abc") and trailing characters ("12px", "12 "). Leading white
  // space and a sign pass, as strtol skips them: " -5" gives -5.
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  *value = number;
  return true;
}

// A decimal attribute: the missing, empty and invalid messages with fallback; false after one.
bool read_decimal(xmlp_context *context, const xml_element *element, const char *name, int fallback,
                  bool report_missing, int *value) {
  const char *text = xml_element_get_attribute(element, name);
  if (text == nullptr) {
    // Only absence can be silent; an empty or invalid value is reported for the implied getters
    // too.
    if (report_missing) xmlp_error(context, element, "Missing attribute %s; default value %d used.", name, fallback);
    return false;
  }
  if (text[0] == '\0') {
    xmlp_error(context, element, "Empty attribute %s; default value %d used.", name, fallback);
    return false;
  }
  long number = 0;
  // The int bounds matter where long is wider than int: 3000000000 then fits the long but would
  // not survive the cast below.
  if (!parse_whole(text, 10, &number) || number < INT_MIN || number > INT_MAX) {
    xmlp_error(context, element, "Invalid attribute value %s=\"%s\"; default value %d used.", name, text, fallback);
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}

// The minimum is also the fallback. With minimum 1, "7" gives 7, while "0", "abc" and an absent
// attribute give 1.
int read_int(xmlp_context *context, const xml_element *element, const char *name, int minimum, bool report_missing) {
  int value = 0;
  if (!read_decimal(context, element, name, minimum, report_missing, &value)) return minimum;
  if (value < minimum) {
    xmlp_error(context, element, "Attribute value %s=\"%s\" is too small; default value %d used.", name,
               xml_element_get_attribute(element, name), minimum);
    return minimum;
  }
  return value;
}

}  // namespace

extern "C" {

xmlp_context *xmlp_start(const char *filename, const char *root_name) noexcept {
  assert(filename != nullptr);
  xmlp_context *context = new_context();
  struct stat info;
  // A file of exactly 12 << 20 = 12582912 bytes still passes. When lstat fails nothing is reported
  // here; the read below is still tried and reports its own failure.
  if (FS_lstat(filename, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<unsigned long long>(info.st_size) > chansweep::kXmlTextLimit) {
    // Refused before it is read: the document could not be parsed within its memory bound.
    ML_add_message(context->messages, kSeverityFatal, 0, "File \"%s\" is larger than %zu bytes.", filename,
                   chansweep::kXmlTextLimit);
    return context;
  }
  context->text = FS_read_string_unlimited(filename);
  if (context->text == nullptr) {
    ML_add_message(context->messages, kSeverityFatal, 0, "Unable to read file \"%s\".", filename);
  }
  // Also runs after a failed read: null text yields no document, so the list gets a second fatal
  // message and root stays null.
  load_root(context, root_name);
  return context;
}

xmlp_context *xmlp_start_parse_string(const char *text, const char *root_name) noexcept {
  assert(text != nullptr);
  xmlp_context *context = new_context();
  context->text = copy_text(text);
  load_root(context, root_name);
  return context;
}

message_list *xmlp_finish(xmlp_context *context) noexcept {
  if (context == nullptr) return nullptr;
  // The list is taken out first because it outlives the context, which is freed before the count
  // is looked at.
  message_list *messages = context->messages;
  free(context->text);
  xml_document_free(context->document);
  free(context);
  if (messages->count > 0) return messages;
  ML_free_message_list(messages);
  return nullptr;
}

// Formats first, then passes the result on as a "%s" argument, so a percent sign quoted from the
// XML is not read as a conversion. Text beyond 999 characters is cut; the line prefix comes on top
// of that. Only calls made here raise problems, so a load failure shows in the null root and not
// in this count.
void xmlp_error(xmlp_context *context, const xml_element *element, const char *format, ...) noexcept {
  context->problems++;
  char text[1000];
  va_list args;
  va_start(args, format);
  if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  va_end(args);
  if (element != nullptr) {
    ML_add_message(context->messages, kSeverityAttribute, 0, "Line %d: %s", xml_element_get_line(element), text);
  } else {
    ML_add_message(context->messages, kSeverityAttribute, 0, "%s", text);
  }
}

// An attribute that is present but empty counts as present.
int xmlp_has_attribute(const xml_element *element, const char *name) noexcept {
  return xml_element_get_attribute(element, name) != nullptr ? 1 : 0;
}

int xmlp_get_int(xmlp_context *context, const xml_element *element, const char *name, int minimum) noexcept {
  return read_int(context, element, name, minimum, true);
}

int xmlp_get_int_implied(xmlp_context *context, const xml_element *element, const char *name, int minimum) noexcept {
  return read_int(context, element, name, minimum, false);
}

int xmlp_get_enum(xmlp_context *context, const xml_element *element, const char *name, xmlp_enum_converter convert,
                  int default_value) noexcept {
  const char *text = xml_element_get_attribute(element, name);
  if (text == nullptr) {
    xmlp_error(context, element, "Missing attribute %s; default value used.", name);
    return default_value;
  }
  // The converter also gets empty text. Since -1 means unknown, no valid enum value may be -1.
  int value = convert(text);
  if (value == -1) {
    xmlp_error(context, element, "Invalid attribute value %s=\"%s\"; default value used.", name, text);
    return default_value;
  }
  return value;
}

// The default is returned unchecked, so a caller can pass a value such as -1 to recognise the
// fallback. "01" reads as 1, because the number is compared and not the text.
int xmlp_get_bool(xmlp_context *context, const xml_element *element, const char *name, int default_value) noexcept {
  int value = 0;
  if (!read_decimal(context, element, name, default_value, true, &value)) return default_value;
  if (value != 0 && value != 1) {
    xmlp_error(context, element, "Attribute value %s=\"%s\" should be 0 or 1; default value %d used.", name,
               xml_element_get_attribute(element, name), default_value);
    return default_value;
  }
  return value;
}

int xmlp_get_hex_byte(xmlp_context *context, const xml_element *element, const char *name, int default_value) noexcept {
  const char *text = xml_element_get_attribute(element, name);
  if (text == nullptr) {
    xmlp_error(context, element, "Missing attribute %s; default value %02X used.", name, default_value);
    return default_value;
  }
  if (text[0] == '\0') {
    xmlp_error(context, element, "Empty attribute %s; default value %02X used.", name, default_value);
    return default_value;
  }
  char *end = nullptr;
  errno = 0;
  long number = strtol(text, &end, 16);
  if (end == text || *end != '\0') {
    xmlp_error(context, element, "Invalid attribute value %s=\"%s\"; default value %02X used.", name, text,
               default_value);
    return default_value;
  }
  // Well-formed numbers outside a byte get their own message: "1FF" is 511 and "-1" is negative,
  // whereas "G1" has already failed above as invalid.
  if (errno == ERANGE || number < 0 || number > 255) {
    xmlp_error(context, element, "Attribute value %s=\"%s\" is not in range 00..FF; default value %02X used.", name,
               text, default_value);
    return default_value;
  }
  return static_cast<int>(number);
}

char *xmlp_get_str(xmlp_context *context, const xml_element *element, const char *name,
                   const char *default_value) noexcept {
  const char *text = xml_element_get_attribute(element, name);
  if (text != nullptr && text[0] != '\0') return copy_text(text);
  // With a null default, an empty attribute gives null silently and only an absent one is
  // reported.
  if (default_value == nullptr) {
    if (text == nullptr) xmlp_error(context, element, "Missing attribute %s; default value NULL used.", name);
    return nullptr;
  }
  if (text == nullptr) {
    xmlp_error(context, element, "Missing attribute %s; default value \"%s\" used.", name, default_value);
  } else {
    xmlp_error(context, element, "Empty attribute %s; default value \"%s\" used.", name, default_value);
  }
  return copy_text(default_value);
}

// Unlike xmlp_get_str with a null default, an empty attribute gives an empty copy here, so null
// means absent.
char *xmlp_get_str_implied(xmlp_context * /*context*/, const xml_element *element, const char *name) noexcept {
  const char *text = xml_element_get_attribute(element, name);
  return text != nullptr ? copy_text(text) : nullptr;
}

int xmlp_expect_el(xmlp_context *context, const xml_element *element, const char *name) noexcept {
  const char *found = xml_element_get_name(element);
  // The comparison is exact, including case and any namespace prefix.
  if (strcmp(found, name) == 0) return 1;
  xmlp_error(context, element, "<%s> element expected; <%s> found instead.", name, found);
  return 0;
}

// Returns string literals, which must not be freed; xmlp_get_bool accepts both forms.
const char *xmlp_bool_to_xml(int value) noexcept { return value ? "1" : "0"; }

void xmlp_append(str_buf *buffer, const char *text) noexcept {
  chansweep::str_buf_append_bytes(buffer, "\"", 1);
  // Bytes are read as unsigned so that those above 127 give positive references: 0xE9 becomes
  // "&#233;", where a signed char would give -23.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text != nullptr ? text : ""); *p != 0; p++) {
    // Control characters are escaped too, because a parser normalises a raw line break or tab in
    // an attribute value to a space; a newline is written as "&#10;".
    if (*p < 32 || *p > 126) {
      str_buf_append_fmt(buffer, "&#%d;", *p);
    } else if (*p == '<') {
      chansweep::str_buf_append_bytes(buffer, "&lt;", 4);
    } else if (*p == '&') {
      // Existing entities are escaped again, so pass raw text: "a&lt;" would come out as
      // "a&amp;lt;".
      chansweep::str_buf_append_bytes(buffer, "&amp;", 5);
    } else if (*p == '"') {
      chansweep::str_buf_append_bytes(buffer, "&quot;", 6);
    } else {
      chansweep::str_buf_append_bytes(buffer, p, 1);
    }
  }
  // The trailing space separates this value from whatever attribute is appended next.
  chansweep::str_buf_append_bytes(buffer, "\" ", 2);
}

}  // extern "C"
