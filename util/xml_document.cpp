// XML documents over TinyXML: parsing from text, errors, and element, attribute and text access.
#include "util/xml_document.h"
#include "util/xml_document.hpp"
#include "util/memory.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tinyxml.h>
#include <vector>

struct xml_document {
  TiXmlDocument document;
  // Set instead of parsing when the text is refused before parsing (see the limits below), with
  // where it was found.
  const char *refusal = nullptr;
  int refused_line = 0;
  int refused_column = 0;
};

namespace {

using chansweep::copy_text;

// TinyXML steps over a whole UTF-8 sequence as soon as it sees the lead byte, so a text cut short
// inside one makes it step up to three bytes past the terminating NUL. It parses a copy followed
// by enough NUL bytes that every such step still lands inside the copy.
constexpr size_t kNulPadding = 8;

// TinyXML parses nested elements by recursion, so a deep enough text overflows the stack. Real
// documents nest a few levels; deeper ones are refused before parsing.
constexpr int kMaxNesting = 256;
// TinyXML looks for a duplicate among an element's attributes one by one, so a single element
// with 200,000 attributes takes minutes; real elements have a dozen.
constexpr int kMaxAttributes = 1024;
// TinyXML keeps the whole document: about 250 bytes a node and 150 an attribute beside a few
// copies of the text. Documents that would take more than kMaxDocumentBytes are refused, so no
// text (a list of half a million transponders, a megabyte of "<a/>") can take the memory.
constexpr size_t kMaxDocumentBytes = size_t{48} << 20;
constexpr size_t kNodeBytes = 256;
constexpr size_t kAttributeBytes = 160;
constexpr size_t kTextCopies = 4;
static_assert(chansweep::kXmlTextLimit * kTextCopies <= kMaxDocumentBytes);

std::string padded_copy(const char *text) {
  std::string padded(text);
  padded.append(kNulPadding, '\0');
  return padded;
}

// TinyXML's own reading steps, so that the walk below sees the text exactly as its parser does
// (names, white space, UTF-8 stepping inside texts and attribute values, entities).
struct Steps : TiXmlBase {
  using TiXmlBase::IsAlpha;
  using TiXmlBase::IsWhiteSpace;
  using TiXmlBase::ReadName;
  using TiXmlBase::ReadText;
  using TiXmlBase::SkipWhiteSpace;
  using TiXmlBase::StringEqual;
};

// What the walk found besides the nesting: the nodes and attributes TinyXML would make, and the
// element with the most attributes (the offset of its '<').
struct Shape {
  size_t nodes = 0;
  size_t attributes = 0;
  int widest = 0;
  size_t widest_at = 0;
};

// The walk of TinyXML's recursive descent without the recursion: it follows the document and
// element loops with a stack of open element names and stops where TinyXML would stop with an
// error, so the depth it reaches is the depth of TinyXML's recursion on the same text.
class NestingWalk {
 public:
  explicit NestingWalk(const char *padded) : text_(padded) {}

  const Shape &shape() const { return shape_; }

  // The deepest nesting reached; stops once it passes limit, with the offset of that element's '<'.
  int run(int limit, size_t *too_deep_at) {
    const char *p = text_;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) encoding_ = TIXML_ENCODING_UTF8;
    p = Steps::SkipWhiteSpace(p, encoding_);
    while (p != nullptr && *p != '\0') {
      shape_.nodes++;
      if (*p != '<') {
        if (open_.empty()) break;  // the document loop ends at text outside the elements
        p = text_node();
      } else if (!open_.empty() && Steps::StringEqual(p, "</", false, encoding_)) {
        p = end_tag(p);
      } else if (Steps::IsAlpha(static_cast<unsigned char>(p[1]), encoding_) || p[1] == '_') {
        if (static_cast<int>(open_.size()) >= limit) {
          *too_deep_at = static_cast<size_t>(p - text_);
          return static_cast<int>(open_.size()) + 1;
        }
        p = start_tag(p);
      } else {
        p = other_node(p);
      }
      if (p == nullptr) break;
      after_node_ = p;
      p = Steps::SkipWhiteSpace(p, encoding_);
    }
    return deepest_;
  }

 private:
  // Text inside an element runs from where the white space before it began up to a '<' that
  // TinyXML's character steps land on.
  const char *text_node() {
    std::string value;
    const char *p = Steps::ReadText(after_node_, &value, true, "<", false, encoding_);
    if (p == nullptr || *p == '\0') return nullptr;
    return p - 1;
  }

  const char *end_tag(const char *p) {
    std::string end = "</" + open_.back();
    if (!Steps::StringEqual(p, end.c_str(), false, encoding_)) return nullptr;
    p = Steps::SkipWhiteSpace(p + end.size(), encoding_);
    if (p == nullptr || *p != '>') return nullptr;
    open_.pop_back();
    return p + 1;
  }

  // TinyXML keeps an element it has started even when its parse fails, so it counts from here.
  const char *start_tag(const char *p) {
    note_depth(open_.size() + 1);
    const size_t at = static_cast<size_t>(p - text_);
    int attributes = 0;
    std::string name;
    p = Steps::ReadName(Steps::SkipWhiteSpace(p + 1, encoding_), &name, encoding_);
    while (p != nullptr && *p != '\0') {
      p = Steps::SkipWhiteSpace(p, encoding_);
      if (p == nullptr || *p == '\0') return nullptr;
      if (*p == '/') {
        return p[1] == '>' ? p + 2 : nullptr;
      }
      if (*p == '>') {
        open_.push_back(name);
        return p + 1;
      }
      p = attribute(p, nullptr);
      shape_.attributes++;
      if (++attributes > shape_.widest) {
        shape_.widest = attributes;
        shape_.widest_at = at;
      }
    }
    return nullptr;
  }

  const char *other_node(const char *p) {
    if (Steps::StringEqual(p, "<?xml", true, encoding_)) {
      std::string declared;
      p = declaration(p + 5, &declared);
      if (open_.empty() && encoding_ == TIXML_ENCODING_UNKNOWN) {
        const char *e = declared.c_str();
        bool utf8 = *e == '\0' || Steps::StringEqual(e, "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
                    Steps::StringEqual(e, "UTF8", true, TIXML_ENCODING_UNKNOWN);
        encoding_ = utf8 ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_LEGACY;
      }
      return p;
    }
    if (Steps::StringEqual(p, "<!--", false, encoding_)) {
      p += 4;
      while (*p != '\0' && !Steps::StringEqual(p, "-->", false, encoding_)) p++;
      return *p != '\0' ? p + 3 : p;
    }
    if (Steps::StringEqual(p, "<![CDATA[", false, encoding_)) {
      p += 9;
      while (*p != '\0' && !Steps::StringEqual(p, "]]>", false, encoding_)) p++;
      std::string ignored;
      return Steps::ReadText(p, &ignored, false, "]]>", false, encoding_);
    }
    p++;  // any other "<...>" is an unknown node up to the first '>'
    while (*p != '\0' && *p != '>') p++;
    return *p == '>' ? p + 1 : p;
  }

  const char *declaration(const char *p, std::string *declared) {
    while (p != nullptr && *p != '\0') {
      if (*p == '>') return p + 1;
      p = Steps::SkipWhiteSpace(p, encoding_);
      if (p == nullptr || *p == '\0') return nullptr;
      if (Steps::StringEqual(p, "version", true, encoding_) || Steps::StringEqual(p, "standalone", true, encoding_)) {
        p = attribute(p, nullptr);
      } else if (Steps::StringEqual(p, "encoding", true, encoding_)) {
        p = attribute(p, declared);
      } else {
        while (*p != '\0' && *p != '>' && !Steps::IsWhiteSpace(*p)) p++;
      }
    }
    return nullptr;
  }

  const char *attribute(const char *p, std::string *value_out) {
    std::string name, value;
    p = Steps::SkipWhiteSpace(p, encoding_);
    if (p == nullptr || *p == '\0') return nullptr;
    p = Steps::ReadName(p, &name, encoding_);
    if (p == nullptr || *p == '\0') return nullptr;
    p = Steps::SkipWhiteSpace(p, encoding_);
    if (p == nullptr || *p != '=') return nullptr;
    p = Steps::SkipWhiteSpace(p + 1, encoding_);
    if (p == nullptr || *p == '\0') return nullptr;
    if (*p == '\'' || *p == '"') {
      const char end[2] = {*p, '\0'};
      p = Steps::ReadText(p + 1, &value, false, end, false, encoding_);
    } else {
      while (*p != '\0' && !Steps::IsWhiteSpace(*p) && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"') return nullptr;
        value += *p++;
      }
    }
    if (value_out != nullptr) *value_out = value;
    return p;
  }

  void note_depth(size_t depth) {
    if (static_cast<int>(depth) > deepest_) deepest_ = static_cast<int>(depth);
  }

  const char *text_;
  const char *after_node_ = nullptr;
  TiXmlEncoding encoding_ = TIXML_ENCODING_UNKNOWN;
  std::vector<std::string> open_;
  int deepest_ = 0;
  Shape shape_;
};

void line_and_column(const char *text, size_t offset, int *line, int *column) {
  *line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; i++) {
    if (text[i] == '\n') {
      (*line)++;
      line_start = i + 1;
    }
  }
  *column = static_cast<int>(offset - line_start) + 1;
}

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


}  // namespace

extern "C" {

xml_document *xml_document_build_from_string(const char *text, const char * /*root_name*/) noexcept {
  if (text == nullptr || is_blank(text)) return nullptr;
  std::string padded = padded_copy(text);
  TiXmlBase::SetCondenseWhiteSpace(false);
  xml_document *document = new xml_document;
  size_t refused_at = 0;
  NestingWalk walk(padded.c_str());
  const Shape &shape = walk.shape();
  if (walk.run(kMaxNesting, &refused_at) > kMaxNesting) {
    document->refusal = "Elements nested deeper than 256 levels.";
  } else if (shape.widest > kMaxAttributes) {
    document->refusal = "An element with more than 1024 attributes.";
    refused_at = shape.widest_at;
  } else if (shape.nodes * kNodeBytes + shape.attributes * kAttributeBytes + kTextCopies * strlen(text) >
             kMaxDocumentBytes) {
    document->refusal = "Document too large: it would take more than 48 MiB of memory.";
    refused_at = 0;
  } else {
    document->document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    return document;
  }
  line_and_column(padded.c_str(), refused_at, &document->refused_line, &document->refused_column);
  return document;
}

int xml_document_is_error(const xml_document *document) noexcept {
  return document->refusal != nullptr || document->document.Error() ? 1 : 0;
}

void xml_document_get_error_info(const xml_document *document, int *id, char **description, int *line,
                                 int *column) noexcept {
  const char *text = document->refusal != nullptr ? document->refusal : document->document.ErrorDesc();
  // The caller's previous text is freed, unless it is the document's own description.
  if (*description != text) free(*description);
  *description = copy_text(text);
  if (document->refusal != nullptr) {
    *id = TiXmlBase::TIXML_ERROR_PARSING_ELEMENT;
    *line = document->refused_line;
    *column = document->refused_column;
    return;
  }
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

namespace chansweep {

int xml_nesting_depth(const char *text) {
  std::string padded = padded_copy(text);
  TiXmlBase::SetCondenseWhiteSpace(false);
  size_t unused = 0;
  return NestingWalk(padded.c_str()).run(INT_MAX, &unused);
}

}  // namespace chansweep
