// XML documents over TinyXML: parsing from text, errors, and element, attribute and text access.
#include "util/xml_document.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tinyxml.h>

struct xml_document {
  TiXmlDocument document;
};

namespace {

// TinyXML steps over a whole UTF-8 sequence as soon as it sees the lead byte, so a text cut short
// inside one makes it step up to three bytes past the terminating NUL. It parses a copy followed
// by enough NUL bytes that every such step still lands inside the copy.
constexpr size_t kNulPadding = 8;

TiXmlElement *element_of(const xml_element *element) {
  return reinterpret_cast<TiXmlElement *>(const_cast<xml_element *>(element));
}
TiXmlNode *node_of(const xml_node *node) { return reinterpret_cast<TiXmlNode *>(const_cast<xml_node *>(node)); }
xml_element *handle_of(const TiXmlElement *element) {
  return reinterpret_cast<xml_element *>(const_cast<TiXmlElement *>(element));
}
xml_node *handle_of(const TiXmlNode *node) { return reinterpret_cast<xml_node *>(const_cast<TiXmlNode *>(node)); }

bool is_blank(const char *text) {
  for (; *text != '\0'; text++) {
    if (isspace(static_cast<unsigned char>(*text)) == 0) return false;
  }
  return true;
}

char *copy_text(const char *text) {
  char *copy = strdup(text);
  if (copy == nullptr) abort();
  return copy;
}

}  // namespace

extern "C" {

xml_document *xml_document_build_from_string(const char *text, const char * /*root_name*/) noexcept {
  if (text == nullptr || is_blank(text)) return nullptr;
  std::string padded(text);
  padded.append(kNulPadding, '\0');
  TiXmlBase::SetCondenseWhiteSpace(false);
  xml_document *document = new xml_document;
  document->document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  return document;
}

int xml_document_is_error(const xml_document *document) noexcept { return document->document.Error() ? 1 : 0; }

void xml_document_get_error_info(const xml_document *document, int *id, char **description, int *line,
                                 int *column) noexcept {
  const char *text = document->document.ErrorDesc();
  // The caller's previous text is freed, unless it is the document's own description.
  if (*description != text) free(*description);
  *description = copy_text(text);
  *id = document->document.ErrorId();
  *line = document->document.ErrorRow();
  *column = document->document.ErrorCol();
}

xml_element *xml_document_get_root_element(const xml_document *document) noexcept {
  return handle_of(document->document.FirstChildElement());
}

void xml_document_free(xml_document *document) noexcept { delete document; }

xml_element *xml_element_first_child_element(const xml_element *element) noexcept {
  return handle_of(element_of(element)->FirstChildElement());
}

xml_element *xml_element_first_child_element_with_name(const xml_element *element, const char *name) noexcept {
  return handle_of(element_of(element)->FirstChildElement(name));
}

xml_element *xml_element_next_sibling_element(const xml_element *element) noexcept {
  return handle_of(element_of(element)->NextSiblingElement());
}

xml_element *xml_element_next_sibling_element_with_name(const xml_element *element, const char *name) noexcept {
  return handle_of(element_of(element)->NextSiblingElement(name));
}

const char *xml_element_get_name(const xml_element *element) noexcept { return element_of(element)->Value(); }

int xml_element_get_line(const xml_element *element) noexcept { return element_of(element)->Row(); }

const char *xml_element_get_attribute(const xml_element *element, const char *name) noexcept {
  return element_of(element)->Attribute(name);
}

xml_node *xml_element_first_child(const xml_element *element) noexcept {
  return handle_of(static_cast<TiXmlNode *>(element_of(element))->FirstChild());
}

xml_node *xml_node_next_sibling(const xml_node *node) noexcept { return handle_of(node_of(node)->NextSibling()); }

xml_element *xml_node_to_element(const xml_node *node) noexcept { return handle_of(node_of(node)->ToElement()); }

xml_text *xml_node_to_text(const xml_node *node) noexcept {
  return reinterpret_cast<xml_text *>(node_of(node)->ToText());
}

const char *xml_text_get_text(const xml_text *text) noexcept {
  return reinterpret_cast<const TiXmlText *>(text)->Value();
}

}  // extern "C"
