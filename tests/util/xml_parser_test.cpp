// XML parse contexts: document and root messages, attribute readers with their defaults and
// messages, and attribute writing.
#include "util/xml_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_env.hpp"
#include "util/string_buffer.hpp"

using chansweep::test::lines_of;
using chansweep::test::make_temp_dir;
using chansweep::test::write_file;

namespace {

// Copies of what one parse left behind, still valid once the context is gone. Entry i of
// severities belongs to entry i of messages.
struct Outcome {
  std::vector<std::string> messages;  // stored texts, in order
  std::vector<int> severities;
  std::string err;                    // standard error
  bool had_root = false;
};

// Ends the context through xmlp_finish and copies the texts before ML_free_message_list releases
// them. A null list gives an empty vector. The context must not be used afterwards. TearDown() may
// pass a null context, so xmlp_finish has to accept one.
std::vector<std::string> finish(xmlp_context *context, std::vector<int> *severities = nullptr) {
  std::vector<std::string> texts;
  message_list *list = xmlp_finish(context);
  if (list == nullptr) return texts;
  for (int i = 0; i < list->count; i++) {
    texts.emplace_back(list->items[i].text);
    if (severities != nullptr) severities->push_back(list->items[i].severity);
  }
  ML_free_message_list(list);
  return texts;
}

// had_root is read before finish() because the context ends there, and the capture is collected
// last so that err also holds whatever finishing writes. A null root_name asks for no particular
// root.
Outcome parse_string(const char *text, const char *root_name) {
  Outcome outcome;
  testing::internal::CaptureStderr();
  xmlp_context *context = xmlp_start_parse_string(text, root_name);
  outcome.had_root = context->root != nullptr;
  outcome.messages = finish(context, &outcome.severities);
  outcome.err = testing::internal::GetCapturedStderr();
  return outcome;
}

// Converter for xmlp_get_enum: -1 marks a text that is no known value, and the reader then answers
// with its default. Case matters, so "h" is not "H".
int convert_polarisation(const char *text) {
  if (strcmp(text, "H") == 0) return 0;
  if (strcmp(text, "V") == 0) return 1;
  return -1;
}

// One element on line 2 with the attributes given; the readers run against it.
class AttributeReader : public ::testing::Test {
 protected:
  void load(const std::string &attributes) {
    std::string text = "<root>\n<e " + attributes + "/>\n</root>";
    context_ = xmlp_start_parse_string(text.c_str(), "root");
    ASSERT_NE(context_->root, nullptr);
    element_ = xml_element_first_child_element(context_->root);
    ASSERT_NE(element_, nullptr);
    testing::internal::CaptureStderr();
  }
  // The messages since load(), checked to have gone to standard error too.
  std::vector<std::string> messages() {
    std::vector<std::string> err = lines_of(testing::internal::GetCapturedStderr());
    std::vector<std::string> texts = finish(context_);
    // TearDown() finishes whatever context_ still points to; clearing it keeps this context from
    // being finished twice.
    context_ = nullptr;
    EXPECT_EQ(err, texts);
    return texts;
  }
  void TearDown() override { finish(context_); }

  xmlp_context *context_ = nullptr;
  xml_element *element_ = nullptr;
};

using Messages = std::vector<std::string>;

}  // namespace

TEST(XmlParserStart, BlankTextOrFileGivesNoDocument) {
  Outcome blank = parse_string(" \n\t ", nullptr);
  EXPECT_FALSE(blank.had_root);
  EXPECT_EQ(blank.messages, Messages{"Unable to create XML document."});
  EXPECT_EQ(blank.severities, std::vector<int>{1});
  EXPECT_EQ(blank.err, "Unable to create XML document.\n");

  std::string path = make_temp_dir("xmlp-start") + "/empty.xml";
  write_file(path, "");
  testing::internal::CaptureStderr();
  xmlp_context *context = xmlp_start(path.c_str(), nullptr);
  EXPECT_EQ(context->root, nullptr);
  // The text is there although it is empty: reading succeeded and only the document is missing. An
  // unreadable file leaves text null instead.
  EXPECT_NE(context->text, nullptr);
  EXPECT_EQ(finish(context), Messages{"Unable to create XML document."});
  testing::internal::GetCapturedStderr();
}

// A failed read gives two messages in this order, both of severity 1: the file with its path, then
// the document. A context is still returned and has to be finished.
TEST(XmlParserStart, UnreadableFileIsNamed) {
  std::string path = make_temp_dir("xmlp-missing") + "/missing.xml";
  testing::internal::CaptureStderr();
  xmlp_context *context = xmlp_start(path.c_str(), "root");
  EXPECT_EQ(context->text, nullptr);
  EXPECT_EQ(context->document, nullptr);
  EXPECT_EQ(context->root, nullptr);
  std::vector<int> severities;
  EXPECT_EQ(finish(context, &severities),
            (Messages{"Unable to read file \"" + path + "\".", "Unable to create XML document."}));
  EXPECT_EQ(severities, (std::vector<int>{1, 1}));
  testing::internal::GetCapturedStderr();
}

TEST(XmlParserStart, BrokenXmlGivesTheParseErrorWithLineAndColumn) {
  Outcome cut = parse_string("<a><b/></a", nullptr);
  EXPECT_FALSE(cut.had_root);
  EXPECT_EQ(cut.messages, Messages{"Unable to parse XML at line 0, col 0: Error reading end tag."});
  Outcome located = parse_string("<a>\n <b x=1 y>", nullptr);
  EXPECT_EQ(located.messages, Messages{"Unable to parse XML at line 2, col 10: Error reading Attributes."});
  EXPECT_EQ(located.severities, std::vector<int>{1});
}

// A root with the wrong name is treated as no root: context->root is null although the document
// has an element, so testing that one pointer is enough. With a null name the root's name is not
// checked.
TEST(XmlParserStart, RootIsCheckedOnlyWhenANameIsExpected) {
  Outcome other = parse_string("<transponders/>", "satellites");
  EXPECT_FALSE(other.had_root);
  EXPECT_EQ(other.messages, Messages{"Root element \"transponders\" found instead of \"satellites\"."});
  Outcome any = parse_string("<transponders/>", nullptr);
  EXPECT_TRUE(any.had_root);
  EXPECT_TRUE(any.messages.empty());
  EXPECT_EQ(any.err, "");
  Outcome named = parse_string("<?xml version=\"1.0\"?><!-- c --><satellites/>", "satellites");
  EXPECT_TRUE(named.had_root);
  EXPECT_TRUE(named.messages.empty());
  Outcome none = parse_string("<!-- only a comment -->", nullptr);
  EXPECT_FALSE(none.had_root);
  EXPECT_EQ(none.messages, Messages{"Root element not found."});
}

// The caller may change or release its string as soon as the start call returns. load() relies on
// this, since its local string is gone by the time the readers run.
TEST(XmlParserStart, TheTextIsCopied) {
  std::string text = "<a x=\"1\"/>";
  xmlp_context *context = xmlp_start_parse_string(text.c_str(), nullptr);
  EXPECT_NE(context->text, text.c_str());
  EXPECT_STREQ(context->text, text.c_str());
  text.assign(text.size(), '?');
  EXPECT_STREQ(xml_element_get_attribute(context->root, "x"), "1");
  EXPECT_TRUE(finish(context).empty());
}

// The last argument is both the minimum and the default. With 1000, "1000" passes, while "999" is
// replaced by 1000 and reported. The twelve reads give eight messages: the three accepted values
// and the implied read of the absent attribute add none.
TEST_F(AttributeReader, IntegersAtLeastTheMinimum) {
  load("at=\"1000\" below=\"999\" junk=\"12k\" empty=\"\" lead=\" 12\" trail=\"12 \" neg=\"-5\" "
       "huge=\"99999999999\"");
  EXPECT_EQ(xmlp_get_int(context_, element_, "at", 1000), 1000);
  EXPECT_EQ(xmlp_get_int(context_, element_, "below", 1000), 1000);
  EXPECT_EQ(xmlp_get_int(context_, element_, "junk", 7), 7);
  EXPECT_EQ(xmlp_get_int(context_, element_, "empty", 3), 3);
  EXPECT_EQ(xmlp_get_int(context_, element_, "frequency", 1000), 1000);
  // The implied reader takes an absent attribute as normal and stays silent, but still reports an
  // empty one.
  EXPECT_EQ(xmlp_get_int_implied(context_, element_, "frequency", 1000), 1000);
  EXPECT_EQ(xmlp_get_int_implied(context_, element_, "empty", 4), 4);
  // Leading blanks are skipped, while a trailing one makes the value invalid.
  EXPECT_EQ(xmlp_get_int_implied(context_, element_, "lead", 0), 12);
  EXPECT_EQ(xmlp_get_int(context_, element_, "trail", 0), 0);
  EXPECT_EQ(xmlp_get_int(context_, element_, "neg", -10), -5);
  EXPECT_EQ(xmlp_get_int(context_, element_, "neg", -1), -1);
  // Too large for a 32-bit int, so it counts as invalid and is not cut down to fit.
  EXPECT_EQ(xmlp_get_int(context_, element_, "huge", 0), 0);
  EXPECT_EQ(messages(), (Messages{
                            "Line 2: Attribute value below=\"999\" is too small; default value 1000 used.",
                            "Line 2: Invalid attribute value junk=\"12k\"; default value 7 used.",
                            "Line 2: Empty attribute empty; default value 3 used.",
                            "Line 2: Missing attribute frequency; default value 1000 used.",
                            "Line 2: Empty attribute empty; default value 4 used.",
                            "Line 2: Invalid attribute value trail=\"12 \"; default value 0 used.",
                            "Line 2: Attribute value neg=\"-5\" is too small; default value -1 used.",
                            "Line 2: Invalid attribute value huge=\"99999999999\"; default value 0 used.",
                        }));
}

// The readers tell a value that cannot be read from one that is out of range: "yes" is an invalid
// boolean while "2" should be 0 or 1, and "1g" is invalid hex while "100", which is 256, is not in
// range 00..FF. Enum messages leave out the default's number.
TEST_F(AttributeReader, EnumsBooleansAndHexBytes) {
  load("pol=\"V\" low=\"h\" on=\"1\" off=\"0\" two=\"2\" yes=\"yes\" nob=\"\" "
       "ff=\"ff\" FF=\"0x0A\" big=\"100\" hexjunk=\"1g\" neg=\"-1\" nohex=\"\"");
  EXPECT_EQ(xmlp_get_enum(context_, element_, "pol", convert_polarisation, 5), 1);
  EXPECT_EQ(xmlp_get_enum(context_, element_, "low", convert_polarisation, 5), 5);
  EXPECT_EQ(xmlp_get_enum(context_, element_, "polarization", convert_polarisation, 5), 5);
  EXPECT_EQ(xmlp_get_bool(context_, element_, "on", 0), 1);
  EXPECT_EQ(xmlp_get_bool(context_, element_, "off", 1), 0);
  EXPECT_EQ(xmlp_get_bool(context_, element_, "two", 1), 1);
  EXPECT_EQ(xmlp_get_bool(context_, element_, "yes", 0), 0);
  EXPECT_EQ(xmlp_get_bool(context_, element_, "nob", 1), 1);
  EXPECT_EQ(xmlp_get_bool(context_, element_, "absent", 1), 1);
  EXPECT_EQ(xmlp_get_hex_byte(context_, element_, "ff", 0), 255);
  EXPECT_EQ(xmlp_get_hex_byte(context_, element_, "FF", 0), 10);
  EXPECT_EQ(xmlp_get_hex_byte(context_, element_, "big", 0x1F), 0x1F);
  // The default is printed with two hex digits, so 0xA appears as 0A in the message.
  EXPECT_EQ(xmlp_get_hex_byte(context_, element_, "hexjunk", 0xA), 0xA);
  EXPECT_EQ(xmlp_get_hex_byte(context_, element_, "neg", 1), 1);
  EXPECT_EQ(xmlp_get_hex_byte(context_, element_, "nohex", 2), 2);
  EXPECT_EQ(xmlp_get_hex_byte(context_, element_, "absent", 0xFE), 0xFE);
  EXPECT_EQ(messages(), (Messages{
                            "Line 2: Invalid attribute value low=\"h\"; default value used.",
                            "Line 2: Missing attribute polarization; default value used.",
                            "Line 2: Attribute value two=\"2\" should be 0 or 1; default value 1 used.",
                            "Line 2: Invalid attribute value yes=\"yes\"; default value 0 used.",
                            "Line 2: Empty attribute nob; default value 1 used.",
                            "Line 2: Missing attribute absent; default value 1 used.",
                            "Line 2: Attribute value big=\"100\" is not in range 00..FF; default value 1F used.",
                            "Line 2: Invalid attribute value hexjunk=\"1g\"; default value 0A used.",
                            "Line 2: Attribute value neg=\"-1\" is not in range 00..FF; default value 01 used.",
                            "Line 2: Empty attribute nohex; default value 02 used.",
                            "Line 2: Missing attribute absent; default value FE used.",
                        }));
}

// With a null default an empty attribute gives null without a message; with a text default that
// text is used and reported. An absent attribute is reported in both cases. The implied reader
// reports neither and keeps the two apart, returning an empty string for the empty one and null
// for the absent one.
TEST_F(AttributeReader, TextsElementNamesAndPresence) {
  load("name=\"Astra &amp; co\" empty=\"\"");
  // The string readers hand over heap memory that the caller frees, defaults included: free() on
  // the literal "dflt" itself would be invalid. Null becomes "(null)" so that it can be compared.
  auto take = [](char *text) {
    std::string copy = text != nullptr ? text : "(null)";
    free(text);
    return copy;
  };
  EXPECT_EQ(take(xmlp_get_str(context_, element_, "name", nullptr)), "Astra & co");
  EXPECT_EQ(take(xmlp_get_str(context_, element_, "name", "dflt")), "Astra & co");
  EXPECT_EQ(take(xmlp_get_str(context_, element_, "absent", nullptr)), "(null)");
  EXPECT_EQ(take(xmlp_get_str(context_, element_, "empty", nullptr)), "(null)");
  EXPECT_EQ(take(xmlp_get_str(context_, element_, "absent", "dflt")), "dflt");
  EXPECT_EQ(take(xmlp_get_str(context_, element_, "empty", "dflt")), "dflt");
  EXPECT_EQ(take(xmlp_get_str_implied(context_, element_, "name")), "Astra & co");
  EXPECT_EQ(take(xmlp_get_str_implied(context_, element_, "empty")), "");
  EXPECT_EQ(take(xmlp_get_str_implied(context_, element_, "absent")), "(null)");
  EXPECT_EQ(xmlp_has_attribute(element_, "empty"), 1);
  EXPECT_EQ(xmlp_has_attribute(element_, "absent"), 0);
  EXPECT_EQ(xmlp_expect_el(context_, element_, "e"), 1);
  EXPECT_EQ(xmlp_expect_el(context_, element_, "transponder"), 0);
  EXPECT_EQ(messages(), (Messages{
                            "Line 2: Missing attribute absent; default value NULL used.",
                            "Line 2: Missing attribute absent; default value \"dflt\" used.",
                            "Line 2: Empty attribute empty; default value \"dflt\" used.",
                            "Line 2: <transponder> element expected; <e> found instead.",
                        }));
}

// A message about an element begins with its line; with a null element the text stands alone. Both
// have severity 0, where document errors have 1.
TEST(XmlParserError, MessagesNameTheElementsLine) {
  std::string text = "<list>";
  for (int line = 1; line < 12; line++) text += "\n";
  text += "<transponder symbol_rate=\"27500000\"/>\n</list>";
  xmlp_context *context = xmlp_start_parse_string(text.c_str(), nullptr);
  xml_element *transponder = xml_element_first_child_element(context->root);
  testing::internal::CaptureStderr();
  EXPECT_EQ(xmlp_get_int(context, transponder, "frequency", 1000), 1000);
  xmlp_error(context, nullptr, "plain %s", "message");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Line 12: Missing attribute frequency; default value 1000 used.\nplain message\n");
  std::vector<int> severities;
  EXPECT_EQ(finish(context, &severities),
            (Messages{"Line 12: Missing attribute frequency; default value 1000 used.", "plain message"}));
  EXPECT_EQ(severities, (std::vector<int>{0, 0}));
}

// Only the stored list is limited. Of the 1005 messages the first 999 are kept, at indexes 0 to
// 998, and entry 999 is the closing note, which makes 1000. The last six appear on standard error
// alone.
TEST(XmlParserError, ManyProblemsAreAllWrittenButTheListStopsAt1000) {
  xmlp_context *context = xmlp_start_parse_string("<e/>", nullptr);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1005; i++) xmlp_get_int(context, context->root, "frequency", 1000);
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()).size(), 1005u);
  Messages texts = finish(context);
  ASSERT_EQ(texts.size(), 1000u);
  EXPECT_EQ(texts[998], "Line 1: Missing attribute frequency; default value 1000 used.");
  EXPECT_EQ(texts.back(), "Too many messages, the rest are not shown.");
}

// xmlp_append writes the quotes and a space after them, so another attribute can follow directly.
// Characters that would end or break a quoted value are escaped, the apostrophe and the closing
// angle bracket are left alone, and null is written like an empty text. Non-ASCII text is escaped
// byte by byte: C3 A9 gives 195 and 169, not one code for the letter.
TEST(XmlParserWrite, AttributeValuesAreQuotedAndEscaped) {
  struct Case {
    const char *text;
    const char *written;
  } cases[] = {
      {"<\">&", "\"&lt;&quot;>&amp;\" "},
      {"it's", "\"it's\" "},
      {"\xC3\xA9", "\"&#195;&#169;\" "},
      {"a\tb\n\x7F~ ", "\"a&#9;b&#10;&#127;~ \" "},
      {"", "\"\" "},
      {nullptr, "\"\" "},
  };
  for (const Case &c : cases) {
    // An all-zero buffer is empty. The x= written first shows that xmlp_append adds to earlier
    // content.
    str_buf buffer = {nullptr, 0, 0};
    str_buf_append_fmt(&buffer, "x=");
    xmlp_append(&buffer, c.text);
    char *text = chansweep::str_buf_take_cstr(&buffer);
    EXPECT_EQ(std::string(text), std::string("x=") + c.written);
    free(text);
  }
  EXPECT_STREQ(xmlp_bool_to_xml(1), "1");
  EXPECT_STREQ(xmlp_bool_to_xml(7), "1");
  EXPECT_STREQ(xmlp_bool_to_xml(0), "0");
}

// Ties the writer to the parser, so a change to the escaping on one side alone shows up here.
TEST(XmlParserWrite, WrittenValuesReadBackUnchanged) {
  const char *value = "A<B & \"C\" > 'd' \xC3\xA9";
  str_buf buffer = {nullptr, 0, 0};
  str_buf_append_fmt(&buffer, "<e v=");
  xmlp_append(&buffer, value);
  str_buf_append_fmt(&buffer, "/>");
  char *text = chansweep::str_buf_take_cstr(&buffer);
  xmlp_context *context = xmlp_start_parse_string(text, "e");
  free(text);
  ASSERT_NE(context->root, nullptr);
  char *read = xmlp_get_str_implied(context, context->root, "v");
  // Without an encoding declaration each &#N; is one byte, so the UTF-8 bytes come back as written.
  EXPECT_STREQ(read, value);
  free(read);
  EXPECT_TRUE(finish(context).empty());
}
