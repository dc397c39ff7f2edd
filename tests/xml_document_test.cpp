// XML documents: building, errors, white-space handling, element, attribute and node access.
#include "util/xml_document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tinyxml.h>

namespace {

// Exercises the xml_document functions on top of TinyXML by parsing short string literals and
// comparing what comes back. Each document is owned by a smart pointer whose deleter calls
// xml_document_free, and the elements, nodes and texts read from it are plain pointers used only
// while that owner lives. A failed parse still yields a document, so the tests first require a
// non-null pointer and then ask for the error state. One parse changes a TinyXML setting shared by
// the whole process, which has a test of its own.
struct DocumentDeleter {
  void operator()(xml_document *document) const { xml_document_free(document); }
};
using DocumentPtr = std::unique_ptr<xml_document, DocumentDeleter>;

DocumentPtr build(const char *text) { return DocumentPtr(xml_document_build_from_string(text, nullptr)); }

}  // namespace

TEST(XmlDocument, NoDocumentForNullOrBlankText) {
  EXPECT_EQ(xml_document_build_from_string(nullptr, "root"), nullptr);
  EXPECT_EQ(build(""), nullptr);
  EXPECT_EQ(build(" \t\r\n "), nullptr);
  // Text without markup is not treated like blank text: a document comes back, but it has no root
  // element.
  DocumentPtr text_only = build("just text");
  ASSERT_NE(text_only, nullptr);
  EXPECT_EQ(xml_document_get_root_element(text_only.get()), nullptr);
}

TEST(XmlDocument, ParseErrorsGiveIdDescriptionLineAndColumn) {
  // The second line is a blank, then <b x=1 y>. Counting from 1, y stands in column 9 and the >
  // found where its = should be in column 10, which is the position expected below.
  DocumentPtr document = build("<a>\n <b x=1 y>");
  ASSERT_NE(document, nullptr);
  EXPECT_NE(xml_document_is_error(document.get()), 0);
  int id = 0, line = 0, column = 0;
  char *description = strdup("previous text");  // freed and replaced
  xml_document_get_error_info(document.get(), &id, &description, &line, &column);
  EXPECT_EQ(id, TiXmlBase::TIXML_ERROR_READING_ATTRIBUTES);
  EXPECT_STREQ(description, "Error reading Attributes.");
  EXPECT_EQ(line, 2);
  EXPECT_EQ(column, 10);

  // An end tag cut short is found at the end of the text, which TinyXML does not place: 0, 0.
  DocumentPtr cut = build("<a><b/></a");
  ASSERT_NE(cut, nullptr);
  EXPECT_NE(xml_document_is_error(cut.get()), 0);
  // The description from the first call goes in again and is released by this one. Line and column
  // still hold 2 and 10, so the zeros below show that the call wrote them.
  xml_document_get_error_info(cut.get(), &id, &description, &line, &column);
  EXPECT_EQ(id, TiXmlBase::TIXML_ERROR_READING_END_TAG);
  EXPECT_STREQ(description, "Error reading end tag.");
  EXPECT_EQ(line, 0);
  EXPECT_EQ(column, 0);
  // The last description belongs to the caller, as no further call replaces it.
  free(description);

  DocumentPtr good = build("<a/>");
  EXPECT_EQ(xml_document_is_error(good.get()), 0);
}

TEST(XmlDocument, ParsingSwitchesWhiteSpaceCondensingOffForTheProcess) {
  // Condensing is turned on first, so finding it off afterwards proves that the parse changed it.
  TiXmlBase::SetCondenseWhiteSpace(true);
  DocumentPtr document = build("<a>  two   blanks  </a>");
  EXPECT_FALSE(TiXmlBase::IsWhiteSpaceCondensed());
  xml_element *root = xml_document_get_root_element(document.get());
  xml_text *text = xml_node_to_text(xml_element_first_child(root));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(xml_text_get_text(text), "  two   blanks  ");
}

TEST(XmlDocument, ElementsAttributesAndNodes) {
  DocumentPtr document = build("<?xml version=\"1.0\"?>\n"
                               "<list kind=\"sat\">\n"
                               "  <!-- comment -->\n"
                               "  <item n=\"1\"/>\n"
                               "  <other/>\n"
                               "  <item n=\"2\" empty=\"\">text</item>\n"
                               "</list>\n");
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(xml_document_is_error(document.get()), 0);
  xml_element *root = xml_document_get_root_element(document.get());
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(xml_element_get_name(root), "list");
  EXPECT_EQ(xml_element_get_line(root), 2);
  EXPECT_STREQ(xml_element_get_attribute(root, "kind"), "sat");
  EXPECT_EQ(xml_element_get_attribute(root, "Kind"), nullptr);

  xml_element *first = xml_element_first_child_element(root);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(xml_element_get_attribute(first, "n"), "1");
  EXPECT_EQ(xml_element_get_line(first), 4);
  xml_element *other = xml_element_next_sibling_element(first);
  EXPECT_STREQ(xml_element_get_name(other), "other");
  xml_element *second = xml_element_next_sibling_element_with_name(first, "item");
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(xml_element_get_attribute(second, "n"), "2");
  // A present but empty attribute gives an empty string, whereas a missing one gives null.
  EXPECT_STREQ(xml_element_get_attribute(second, "empty"), "");
  EXPECT_EQ(xml_element_get_line(second), 6);
  EXPECT_EQ(xml_element_next_sibling_element(second), nullptr);
  EXPECT_EQ(xml_element_next_sibling_element_with_name(second, "item"), nullptr);
  EXPECT_EQ(xml_element_first_child_element_with_name(root, "other"), other);
  EXPECT_EQ(xml_element_first_child_element_with_name(root, "none"), nullptr);
  EXPECT_EQ(xml_element_first_child_element(first), nullptr);

  // Node walk: the comment is neither an element nor a text node.
  xml_node *node = xml_element_first_child(root);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(xml_node_to_element(node), nullptr);
  EXPECT_EQ(xml_node_to_text(node), nullptr);
  // The line breaks and indentation between the tags leave no text nodes, so the node after the
  // comment is the first item.
  node = xml_node_next_sibling(node);
  EXPECT_EQ(xml_node_to_element(node), first);
  xml_text *text = xml_node_to_text(xml_element_first_child(second));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(xml_text_get_text(text), "text");
  EXPECT_EQ(xml_element_first_child(first), nullptr);
}

TEST(XmlDocument, ATextCutInsideAUtf8SequenceIsReadOnlyUpToItsEnd) {
  // Bytes after the terminator stand for whatever follows the text in memory; a parser stepping
  // over the cut sequence would read them and accept the element as closed.
  const char memory[] = "<?xml version=\"1.0\"?><a>\xF0\0XYZ</a>";
  // 0xF0 announces four bytes. Skipping that many from it would pass the terminator, X and Y, land
  // on Z and then find the closing tag.
  DocumentPtr document = build(memory);
  ASSERT_NE(document, nullptr);
  EXPECT_NE(xml_document_is_error(document.get()), 0);

  const char attribute[] = "<?xml version=\"1.0\"?><a b=\"\xE2\0\"/>";
  DocumentPtr second = build(attribute);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(xml_document_is_error(second.get()), 0);
}
