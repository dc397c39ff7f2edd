// XML documents: building, errors, white-space handling, element, attribute and node access.
#include "util/xml_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tinyxml.h>
#include <vector>

#include "util/xml_document.hpp"

namespace {

// Builds XML documents from text and checks the resulting tree, the reported errors and the limits
// applied before TinyXML parses. build wraps the call and DocumentPtr frees the document, so
// element, node and text pointers taken from it are used while it is still held. A text that fails
// to parse still gives a document, which has to be asked for its error. The last test compares the
// depth found by xml_nesting_depth with the tree TinyXML makes from random texts.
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
  DocumentPtr text_only = build("just text");
  ASSERT_NE(text_only, nullptr);
  // Text without any element gives a document rather than null, so callers have to check the root
  // too.
  EXPECT_EQ(xml_document_get_root_element(text_only.get()), nullptr);
}

TEST(XmlDocument, ParseErrorsGiveIdDescriptionLineAndColumn) {
  DocumentPtr document = build("<a>\n <b x=1 y>");
  ASSERT_NE(document, nullptr);
  EXPECT_NE(xml_document_is_error(document.get()), 0);
  int id = 0, line = 0, column = 0;
  // The old description is released by the callee, so the pointer passed in must be null or come
  // from malloc, as strdup gives. The second call below relies on this too, and one free at the
  // end is enough.
  char *description = strdup("previous text");  // freed and replaced
  xml_document_get_error_info(document.get(), &id, &description, &line, &column);
  EXPECT_EQ(id, TiXmlBase::TIXML_ERROR_READING_ATTRIBUTES);
  EXPECT_STREQ(description, "Error reading Attributes.");
  EXPECT_EQ(line, 2);
  // Counted from 1 in " <b x=1 y>", column 10 is the '>' found where y should have had its '='.
  EXPECT_EQ(column, 10);

  // An end tag cut short is found at the end of the text, which TinyXML does not place: 0, 0.
  DocumentPtr cut = build("<a><b/></a");
  ASSERT_NE(cut, nullptr);
  EXPECT_NE(xml_document_is_error(cut.get()), 0);
  xml_document_get_error_info(cut.get(), &id, &description, &line, &column);
  EXPECT_EQ(id, TiXmlBase::TIXML_ERROR_READING_END_TAG);
  EXPECT_STREQ(description, "Error reading end tag.");
  EXPECT_EQ(line, 0);
  EXPECT_EQ(column, 0);
  free(description);

  DocumentPtr good = build("<a/>");
  EXPECT_EQ(xml_document_is_error(good.get()), 0);
}

TEST(XmlDocument, ParsingSwitchesWhiteSpaceCondensingOffForTheProcess) {
  // The setting is static and shared by the process. It is switched on first, so the check below
  // shows that building turned it off rather than finding it off already.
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
  // Attribute names are case-sensitive, and a missing one gives null, while an attribute that is
  // present but empty gives "".
  EXPECT_EQ(xml_element_get_attribute(root, "Kind"), nullptr);

  xml_element *first = xml_element_first_child_element(root);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(xml_element_get_attribute(first, "n"), "1");
  EXPECT_EQ(xml_element_get_line(first), 4);
  xml_element *other = xml_element_next_sibling_element(first);
  EXPECT_STREQ(xml_element_get_name(other), "other");
  // The search by name steps over the element between the two items, where the plain sibling call
  // returns it.
  xml_element *second = xml_element_next_sibling_element_with_name(first, "item");
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(xml_element_get_attribute(second, "n"), "2");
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
  // The line breaks and indentation between tags make no nodes, so the item follows the comment
  // directly.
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
  // 0xF0 announces four bytes, so a parser trusting it would step over the terminator, X and Y and
  // carry on at Z and the end tag.
  DocumentPtr document = build(memory);
  ASSERT_NE(document, nullptr);
  EXPECT_NE(xml_document_is_error(document.get()), 0);

  // The same cut inside an attribute value: 0xE2 announces three bytes and the terminator is the
  // second.
  const char attribute[] = "<?xml version=\"1.0\"?><a b=\"\xE2\0\"/>";
  DocumentPtr second = build(attribute);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(xml_document_is_error(second.get()), 0);
}

namespace {

// Counts levels of elements below a node, without the node itself: a document holding <a><b/></a>
// gives 2. Texts and comments do not count. It recurses once per level, which suits the shallow
// trees compared here.
int dom_depth(const TiXmlNode *node) {
  int deepest = 0;
  for (const TiXmlElement *child = node->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    deepest = std::max(deepest, 1 + dom_depth(child));
  }
  return deepest;
}

// Writes the opening parts first and then the closing ones: two levels of <a> give <a><a></a></a>.
// An empty close leaves the elements unterminated, and a complete element as open makes siblings
// instead of nesting.
std::string nested(int levels, const std::string &open, const std::string &close) {
  std::string text;
  for (int i = 0; i < levels; i++) text += open;
  for (int i = 0; i < levels; i++) text += close;
  return text;
}

}  // namespace

TEST(XmlDocument, TextsTinyXmlCouldNotHoldOrWouldTakeMinutesOnAreRefusedBeforeParsing) {
  const auto attributes = [](int n) {
    std::string element = "<t";
    // The names are numbered because TinyXML reports a repeated attribute name in one element as
    // an error, which would hide the limit being tested.
    for (int i = 0; i < n; i++) element += " a" + std::to_string(i) + "=\"\"";
    return element + "/>";
  };
  std::string transponders;
  for (int i = 0; i < 8000; i++) {  // a real satellite list of about 1 MB
    transponders += "  <transponder frequency=\"" + std::to_string(10700000 + i) +
                    "\" symbol_rate=\"27500000\" polarization=\"0\" fec_inner=\"3\" system=\"0\" modulation=\"1\"/>\n";
  }
  const struct {
    std::string text;
    const char *refusal;  // nullptr: parsed
    int line, column;
  } cases[] = {
      {"<s>" + attributes(1024) + "</s>", nullptr, 0, 0},
      {"<s>\n" + attributes(1025) + "</s>", "An element with more than 1024 attributes.", 2, 1},
      {"<s>" + nested(262144, "<a/>", "") + "</s>", "Document too large: it would take more than 48 MiB of memory.", 1, 1},
      {"<satellites>\n" + transponders + "</satellites>\n", nullptr, 0, 0},
  };
  for (const auto &c : cases) {
    DocumentPtr document = build(c.text.c_str());
    ASSERT_NE(document, nullptr);
    // The size is printed in place of the text, which can be a megabyte long.
    EXPECT_EQ(xml_document_is_error(document.get()), c.refusal != nullptr ? 1 : 0) << c.text.size();
    if (c.refusal == nullptr) continue;
    int id = 0, line = 0, column = 0;
    char *description = nullptr;
    xml_document_get_error_info(document.get(), &id, &description, &line, &column);
    EXPECT_STREQ(description, c.refusal);
    EXPECT_EQ(std::make_pair(line, column), std::make_pair(c.line, c.column)) << c.refusal;
    free(description);
  }
}

TEST(XmlDocument, DeepNestingIsRefusedBeforeTinyXmlRecursesIntoIt) {
  // Exactly 256 levels are still accepted.
  DocumentPtr limit = build(nested(256, "<a>", "</a>").c_str());
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(xml_document_is_error(limit.get()), 0);

  // list is level 1 and the 255 a elements reach level 256, so b is one too many although it is
  // empty and closes itself.
  std::string deep = "<list>\n  " + nested(255, "<a>", "") + "<b/>" + nested(255, "", "</a>") + "</list>";
  DocumentPtr too_deep = build(deep.c_str());
  ASSERT_NE(too_deep, nullptr);
  EXPECT_NE(xml_document_is_error(too_deep.get()), 0);
  // A refused document holds no partial tree, so there is no root to walk by mistake.
  EXPECT_EQ(xml_document_get_root_element(too_deep.get()), nullptr);
  int id = 0, line = 0, column = 0;
  char *description = nullptr;
  xml_document_get_error_info(too_deep.get(), &id, &description, &line, &column);
  EXPECT_STREQ(description, "Elements nested deeper than 256 levels.");
  EXPECT_EQ(line, 2);
  // Two blanks and 255 tags of 3 characters come before it: 2 + 765 + 1 = column 768.
  EXPECT_EQ(column, 2 + 255 * 3 + 1);  // the '<' of the empty element b
  free(description);

  // Far beyond any stack: unterminated, and disguised as siblings by cut UTF-8 sequences.
  for (const std::string &text : {nested(300000, "<a>", ""), nested(300000, "<a x='1'>", "</a>"),
                                  "<?xml version=\"1.0\"?>" + nested(200000, "<a>\xF0</a>", "")}) {
    // In the last text each 0xF0 announces four bytes and so takes "</a" with it. What looks like
    // a closed element stays open, and the next one nests inside it, 200000 deep.
    DocumentPtr document = build(text.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_NE(xml_document_is_error(document.get()), 0);
  }
}

namespace {

// Random documents: well-formed nesting with texts, attributes, comments and CDATA, sprinkled
// with bytes that make TinyXML's UTF-8 steps swallow what follows, then sometimes cut or spliced.
class RandomXml {
 public:
  explicit RandomXml(uint32_t seed) : rng_(seed) {}

  std::string document() {
    static const char *const prologs[] = {"", "\xEF\xBB\xBF", "<?xml version=\"1.0\"?>\n",
                                          "<?xml version='1.0' encoding='ISO-8859-1'?>", "<?XML encoding=\"utf8\"?>",
                                          "<!-- c --><?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<!DOCTYPE a>"};
    // The divisor must match the number of prologs, so adding one means changing both; piece() and
    // the names in element() follow the same rule.
    std::string text = prologs[rng_() % 7] + element(0);
    if (rng_() % 3 == 0) text += element(0);
    // The cut comes before the splice, so an inserted piece is never cut off again. The + 1 lets
    // the cut keep the whole text or nothing, and lets the piece land at the very end.
    if (rng_() % 4 == 0) text.resize(rng_() % (text.size() + 1));
    if (rng_() % 4 == 0) text.insert(rng_() % (text.size() + 1), piece());
    return text;
  }

 private:
  std::string piece() {
    static const char *const pieces[] = {"\xF0", "\xE2\x82", "\xC3", "\xC3\xA9", "\xFF", "&amp;", "&#65;", "&#x",
                                         " ", "\n", "x", "<", ">", "/>", "</a>", "\"", "'", "]]>", "-->", "<a>"};
    return pieces[rng_() % 20];
  }

  // Returns one element with up to two attributes and up to three children. Start and end tag
  // share one name, so breakage comes from the pieces mixed in here or from the later cut and
  // splice.
  std::string element(int depth) {
    static const char *const names[] = {"a", "b", "_c", "\xC3\xA9", "sat"};
    std::string name = names[rng_() % 5];
    std::string text = "<" + name;
    int attributes = static_cast<int>(rng_() % 3);
    for (int i = 0; i < attributes; i++) {
      std::string quote = rng_() % 2 ? "\"" : "'";
      text += " n" + std::to_string(i) + "=" + quote + (rng_() % 3 == 0 ? piece() : "v") + quote;
    }
    // Recursion ends at depth 9 at the latest, and about one element in five closes itself sooner.
    if (depth > 8 || rng_() % 5 == 0) return text + "/>";
    text += ">";
    int children = static_cast<int>(rng_() % 4);
    for (int i = 0; i < children; i++) {
      switch (rng_() % 5) {
        case 0: text += "<!--" + piece() + "-->"; break;
        case 1: text += "<![CDATA[" + piece() + "]]>"; break;
        case 2: text += piece(); break;
        // Takes two of the five values, so nested elements are more frequent than any other kind
        // of child.
        default: text += element(depth + 1); break;
      }
    }
    return text + "</" + name + ">";
  }

  // The C++ standard fixes the output of mt19937 for a given seed. Plain remainders are used on it
  // because the results of the library's distributions may differ between implementations.
  std::mt19937 rng_;
};

}  // namespace

TEST(XmlDocument, NestingCheckFollowsTinyXmlsOwnParse) {
  RandomXml random(4242);
  int exact = 0;
  for (int round = 0; round < 20000; round++) {
    std::string text = random.document();
    std::string padded = text;
    // TinyXML may step past the terminator on a cut UTF-8 sequence; the extra zero bytes make it
    // land on another end of text inside the string.
    padded.append(8, '\0');
    // The same setting that building a document uses, made here because this test calls TinyXML
    // directly.
    TiXmlBase::SetCondenseWhiteSpace(false);
    TiXmlDocument document;
    document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    int walked = chansweep::xml_nesting_depth(text.c_str());
    int parsed = dom_depth(&document);
    // The walk may count more levels than a broken document ends up with, since parsing can stop
    // early and leave a smaller tree. It must not count fewer, or nesting beyond the limit would
    // reach the recursive parser.
    ASSERT_GE(walked, parsed) << text;
    if (!document.Error()) {
      ASSERT_EQ(walked, parsed) << text;
      // Adds 1 for a tree more than two levels deep, so flat documents, where agreement says
      // little, are left out of the total.
      exact += parsed > 2;
    }
  }
  EXPECT_GT(exact, 1000);  // enough well-formed nested documents were compared
}
