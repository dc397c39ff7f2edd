/* XML parse contexts: loading a document from a file or a text, checking its root, and reading
   attributes with defaults, with a message (prefixed "Line N: ") for every problem. */
#ifndef CHANSWEEP_UTIL_XML_PARSER_H
#define CHANSWEEP_UTIL_XML_PARSER_H

#include <stdint.h>
#include "util/export.h"
#include "util/message_list.h"
#include "util/string_buffer.h"
#include "util/xml_document.h"

CHANSWEEP_BEGIN_DECLS

typedef struct xmlp_context {
  message_list *messages;
  char *text;             /* own copy of the XML text; NULL when the file could not be read */
  xml_document *document; /* NULL when there was no text to parse */
  xml_element *root;      /* NULL when the document is unusable */
  int32_t problems;       /* messages added so far, also those the full list no longer keeps */
} xmlp_context;

/* Text to value, -1 for an unknown text. */
typedef int (*xmlp_enum_converter)(const char *text);

/* A context for the whole file (filename not NULL) or a copy of text (not NULL), parsed, its root
   checked against root_name when that is not NULL; always a context, problems become messages. */
CHANSWEEP_API xmlp_context *xmlp_start(const char *filename, const char *root_name) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API xmlp_context *xmlp_start_parse_string(const char *text, const char *root_name) CHANSWEEP_NOEXCEPT;
/* Frees the context; returns its messages when there is at least one (the caller frees the list
   with ML_free_message_list), NULL when the whole parse went without a message. */
CHANSWEEP_API message_list *xmlp_finish(xmlp_context *context) CHANSWEEP_NOEXCEPT;
/* Adds a message (severity 0, written to standard error), prefixed "Line %d: " when element is given. */
CHANSWEEP_API void xmlp_error(xmlp_context *context, const xml_element *element, const char *format, ...) CHANSWEEP_NOEXCEPT
    __attribute__((format(printf, 3, 4)));

CHANSWEEP_API int xmlp_has_attribute(const xml_element *element, const char *name) CHANSWEEP_NOEXCEPT;
/* A decimal integer of at least minimum; minimum (with a message) when it is absent, empty, not a
   whole number, beyond int or too small. The implied form gives minimum silently when absent. */
CHANSWEEP_API int xmlp_get_int(xmlp_context *context, const xml_element *element, const char *name,
                               int minimum) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int xmlp_get_int_implied(xmlp_context *context, const xml_element *element, const char *name,
                                       int minimum) CHANSWEEP_NOEXCEPT;
/* convert's value of the text; default_value (with a message) when absent or unknown. */
CHANSWEEP_API int xmlp_get_enum(xmlp_context *context, const xml_element *element, const char *name,
                                xmlp_enum_converter convert, int default_value) CHANSWEEP_NOEXCEPT;
/* 0 or 1; default_value (with a message) otherwise. */
CHANSWEEP_API int xmlp_get_bool(xmlp_context *context, const xml_element *element, const char *name,
                                int default_value) CHANSWEEP_NOEXCEPT;
/* A hexadecimal byte 00..FF; default_value (with a message) otherwise. */
CHANSWEEP_API int xmlp_get_hex_byte(xmlp_context *context, const xml_element *element, const char *name,
                                    int default_value) CHANSWEEP_NOEXCEPT;
/* New copy of the text, or of default_value (with a message when absent, or when empty and a
   default is given); NULL for an absent or empty attribute when default_value is NULL. */
CHANSWEEP_API char *xmlp_get_str(xmlp_context *context, const xml_element *element, const char *name,
                                 const char *default_value) CHANSWEEP_NOEXCEPT;
/* New copy of the text, or NULL without a message. */
CHANSWEEP_API char *xmlp_get_str_implied(xmlp_context *context, const xml_element *element,
                                         const char *name) CHANSWEEP_NOEXCEPT;
/* 1 when the element has the name, else a message and 0. */
CHANSWEEP_API int xmlp_expect_el(xmlp_context *context, const xml_element *element, const char *name) CHANSWEEP_NOEXCEPT;
/* "1" for nonzero, "0" for zero. */
CHANSWEEP_API const char *xmlp_bool_to_xml(int value) CHANSWEEP_NOEXCEPT;
/* Appends the text as a quoted attribute value ("&#N;" for bytes outside 32..126, &lt; &amp; &quot;)
   and one space; NULL text gives "". */
CHANSWEEP_API void xmlp_append(str_buf *buffer, const char *text) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
