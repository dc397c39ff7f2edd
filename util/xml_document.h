/* XML documents, elements, attributes and text nodes behind opaque handles (over TinyXML). */
#ifndef CHANSWEEP_UTIL_XML_DOCUMENT_H
#define CHANSWEEP_UTIL_XML_DOCUMENT_H

#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* A document owns its nodes; element, node and text handles stay valid until it is freed. */
typedef struct xml_document xml_document;
typedef struct xml_node xml_node;
typedef struct xml_element xml_element;
typedef struct xml_text xml_text;

/* Parses text (root_name has no effect). NULL when text is NULL or nothing but white space;
   otherwise a document, also when parsing failed (see xml_document_is_error). Switches the
   parser's white-space condensing off for the whole process. */
CHANSWEEP_API xml_document *xml_document_build_from_string(const char *text, const char *root_name) CHANSWEEP_NOEXCEPT;
/* Nonzero when parsing failed. */
CHANSWEEP_API int xml_document_is_error(const xml_document *document) CHANSWEEP_NOEXCEPT;
/* The error id in *id, a fresh heap copy of its description in *description (the text it held
   before is freed; the caller frees the new one), and its line and column, counted from 1
   (0 where the parser could not place the error). */
CHANSWEEP_API void xml_document_get_error_info(const xml_document *document, int *id, char **description, int *line,
                                               int *column) CHANSWEEP_NOEXCEPT;
/* First child element of the document, or NULL. */
CHANSWEEP_API xml_element *xml_document_get_root_element(const xml_document *document) CHANSWEEP_NOEXCEPT;
/* Deletes the document with all its nodes; NULL is ignored. */
CHANSWEEP_API void xml_document_free(xml_document *document) CHANSWEEP_NOEXCEPT;

/* First child element (with that name), or NULL. */
CHANSWEEP_API xml_element *xml_element_first_child_element(const xml_element *element) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API xml_element *xml_element_first_child_element_with_name(const xml_element *element,
                                                                     const char *name) CHANSWEEP_NOEXCEPT;
/* Next sibling element (with that name), or NULL. */
CHANSWEEP_API xml_element *xml_element_next_sibling_element(const xml_element *element) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API xml_element *xml_element_next_sibling_element_with_name(const xml_element *element,
                                                                      const char *name) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *xml_element_get_name(const xml_element *element) CHANSWEEP_NOEXCEPT;
/* Line of the element in the text, counted from 1. */
CHANSWEEP_API int xml_element_get_line(const xml_element *element) CHANSWEEP_NOEXCEPT;
/* The attribute's value (owned by the document), or NULL when absent. */
CHANSWEEP_API const char *xml_element_get_attribute(const xml_element *element, const char *name) CHANSWEEP_NOEXCEPT;

/* First child node of the element, next sibling node, or NULL. */
CHANSWEEP_API xml_node *xml_element_first_child(const xml_element *element) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API xml_node *xml_node_next_sibling(const xml_node *node) CHANSWEEP_NOEXCEPT;
/* The node as an element or a text node; NULL for a node of another type. */
CHANSWEEP_API xml_element *xml_node_to_element(const xml_node *node) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API xml_text *xml_node_to_text(const xml_node *node) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *xml_text_get_text(const xml_text *text) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
