// Randomized bounds checks: the section field reader, properties text and the XML readers get
// arbitrary bytes in exactly sized heap copies, so that any read outside them trips AddressSanitizer.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dvb/si/field_reader.h"
#include "dvb/si/section_reader.hpp"
#include "util/properties.h"
#include "util/string_buffer.hpp"
#include "util/xml_parser.h"

using chansweep::SectionReader;

namespace {

// Throws random bytes and random text at the section field reader, the properties parser and the
// XML readers, and checks the rules their results must keep. Inputs are copied to heap blocks of
// exactly their size, and handed-out bytes are added to this variable, so a bad pointer is really
// read and AddressSanitizer can see it. Each test seeds its own generator with a constant, so a
// failing round comes back on the next run. Changing the order or number of rng() calls changes
// all the inputs after that point.
volatile unsigned sink;  // keeps the reads of handed-out bytes

// A heap block of exactly the bytes given, with no spare byte for an overread to land in.
std::unique_ptr<uint8_t[]> exact_bytes(const std::vector<uint8_t> &bytes) {
  // A size of zero still yields a non-null pointer, which the field reader test relies on: a null
  // result there has to mean a refused request.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!bytes.empty()) memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

// A heap text of exactly the characters given and its NUL.
std::unique_ptr<char[]> exact_text(const std::string &text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  // Copies by size and not up to the first NUL, so text with a NUL inside arrives whole.
  memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// Text made of fragments that matter to a format, mixed with arbitrary bytes (a NUL among them
// ends the text early, as it would in a file).
std::string random_text(std::mt19937 &rng, const std::vector<std::string> &fragments, int max_pieces) {
  std::string text;
  // The + 1 makes both ends possible, from no pieces (an empty text) up to max_pieces.
  int pieces = static_cast<int>(rng() % static_cast<unsigned>(max_pieces + 1));
  for (int i = 0; i < pieces; i++) {
    // About one piece in four is a single arbitrary byte; the rest are fragments, so that many
    // texts get past the first checks of a parser.
    if (rng() % 4 == 0) {
      text += static_cast<char>(rng() % 256);
    } else {
      text += fragments[rng() % fragments.size()];
    }
  }
  return text;
}

// Reads the bytes as nested tag-length-body records, the way a descriptor loop is read. Each round
// takes at least the tag and length bytes, so the loop ends even when the bodies are empty.
unsigned walk(SectionReader &reader, int depth) {
  unsigned sum = 0;
  while (!reader.empty()) {
    const uint8_t *tag = reader.take(1, "descriptor_tag");
    const uint8_t *length = reader.take(1, "descriptor_length");
    if (tag == nullptr || length == nullptr) break;
    SectionReader body;
    // The mask keeps lengths at 63 or less. With inputs under 80 bytes, unmasked lengths would
    // mostly be refused and few bodies would be walked.
    if (!reader.sub(length[0] & 0x3F, "descriptor", body)) break;
    // Odd tags are treated as containers, down to depth 4; below that the body is read as plain
    // bytes.
    if (depth < 4 && (tag[0] & 1) != 0) {
      sum += walk(body, depth + 1);
      continue;
    }
    // A body shorter than two bytes gives null here, and whatever is left in it is then taken byte
    // by byte.
    if (const uint8_t *word = body.take(2, "word")) sum += chansweep::be16(word);
    while (!body.empty()) sum += *body.take(1, "byte");
  }
  return sum;
}

// isspace is undefined for negative values, and bytes such as 0xFF are negative where char is
// signed.
bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

TEST(BoundedInputRandom, FieldReaderNeverHandsOutBytesOutsideItsInput) {
  std::mt19937 rng(20260101);
  testing::internal::CaptureStderr();  // the traces of the missing fields
  for (int round = 0; round < 4000; round++) {
    std::vector<uint8_t> bytes(rng() % 80);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
    std::unique_ptr<uint8_t[]> copy = exact_bytes(bytes);
    const uint8_t *cursor = copy.get();
    int remaining = static_cast<int>(bytes.size());
    for (int step = 0; step < 24; step++) {
      // From -3 to 26, so negative, zero and too-long requests all turn up.
      int n = static_cast<int>(rng() % 30) - 3;
      const uint8_t *before = cursor;
      int left = remaining;
      const uint8_t *field = dvb_get_seg(&cursor, &remaining, n, "field");
      if (field == nullptr) {
        // Null is allowed only for a negative or too-long request, and then the cursor and the
        // count must not have moved. A request for 0 bytes must succeed, even with 0 left.
        ASSERT_TRUE(n < 0 || n > left) << n << " of " << left;
        ASSERT_EQ(cursor, before);
        ASSERT_EQ(remaining, left);
      } else {
        ASSERT_EQ(field, before);
        ASSERT_EQ(remaining, left - n);
        // Checking the pointer alone would not show an overread; touching each byte does.
        for (int i = 0; i < n; i++) sink = sink + field[i];
      }
    }
    // Starts again from the beginning of the block, whatever the steps above have used up.
    SectionReader reader(copy.get(), static_cast<int>(bytes.size()));
    sink = sink + walk(reader, 0);
  }
  testing::internal::GetCapturedStderr();
}

TEST(BoundedInputRandom, PropertiesTextIsReadWithinItsTerminatorAndRoundTrips) {
  // Besides separators and line ends, the list has bytes above 0x7F and "=v=", which puts a second
  // '=' on a line.
  const std::vector<std::string> fragments = {"=", "#", " ", "\t", "\r", "\n", "\r\n", "key", "k2", "a",
                                              " = ", "=v=", "\xFF", "\x80", "\xC3\xA9", "\v", "\f", "\n#"};
  std::mt19937 rng(8192);
  for (int round = 0; round < 4000; round++) {
    std::unique_ptr<char[]> text = exact_text(random_text(rng, fragments, 40));
    // Takes turns between the two ways of creating a set, so that both go through the same checks.
    properties *set = (round % 2 == 0) ? properties_create_empty() : properties_create_with_index();
    properties_build_from_buffer(set, text.get());
    ASSERT_LE(set->count, set->capacity);
    for (int i = 0; i < set->count; i++) {
      std::string key = set->keys[i], value = set->values[i];
      ASSERT_FALSE(key.empty());
      ASSERT_NE(key[0], '#');
      // Only the key must be free of '='. A value may contain it, so the check on the value looks
      // for line feeds alone.
      ASSERT_EQ(key.find_first_of("=\n"), std::string::npos) << key;
      ASSERT_EQ(value.find('\n'), std::string::npos);
      ASSERT_FALSE(is_space(key.front()) || is_space(key.back()));
      ASSERT_TRUE(value.empty() || !(is_space(value.front()) || is_space(value.back())));
      // Finding each key at its own index also rules out duplicates: of two equal keys, one would
      // be found at the index of the other.
      ASSERT_EQ(properties_find(set, key.c_str()), i);
    }
    // Writing the set and reading it back must give the same entries, and the loop below also
    // compares the keys position by position. The text and both sets are released by this test.
    char *written = properties_save_to_buffer(set);
    properties *reread = properties_create_empty();
    properties_build_from_buffer(reread, written);
    ASSERT_EQ(reread->count, set->count);
    ASSERT_EQ(properties_equal(set, reread), 1) << written;
    for (int i = 0; i < set->count; i++) ASSERT_STREQ(reread->keys[i], set->keys[i]);
    free(written);
    properties_free(reread);
    properties_free(set);
  }
}

namespace {

// All four names occur in the fragments below, so a lookup sometimes finds its attribute and
// sometimes does not.
const char *const kAttributes[] = {"a", "b", "frequency", "n"};

// Accepts exactly one lowercase letter, so "a" gives 97 and "ab" gives -1. For an empty text the
// first comparison fails, and text[1] is not read.
int convert_letter(const char *text) { return text[0] >= 'a' && text[0] <= 'z' && text[1] == '\0' ? text[0] : -1; }

// Calls each reader on each attribute name, then goes down into the child elements. Most results
// are dropped, since the point is that the calls stay inside their memory. It returns void because
// the ASSERT macros need that.
void read_everything(xmlp_context *context, const xml_element *element, int depth) {
  for (const char *name : kAttributes) {
    xmlp_has_attribute(element, name);
    xmlp_get_int(context, element, name, 1000);
    xmlp_get_int_implied(context, element, name, -5);
    xmlp_get_enum(context, element, name, convert_letter, 0);
    xmlp_get_bool(context, element, name, 1);
    xmlp_get_hex_byte(context, element, name, 0x10);
    free(xmlp_get_str(context, element, name, nullptr));
    // The returned string is released with free even when it came from the default, so it has to
    // be a heap copy and not the literal.
    free(xmlp_get_str(context, element, name, "default"));
    if (char *text = xmlp_get_str_implied(context, element, name)) {
      str_buf buffer = {nullptr, 0, 0};
      xmlp_append(&buffer, text);
      // The appended form is an opening quote, the text, a closing quote and a space, so an empty
      // text already takes three characters.
      ASSERT_GE(buffer.length, 3);
      ASSERT_EQ(buffer.data[0], '"');
      ASSERT_EQ(std::string(buffer.data + buffer.length - 2, 2), "\" ");
      chansweep::str_buf_release(&buffer);
      free(text);
    }
  }
  xmlp_expect_el(context, element, "a");
  sink = sink + static_cast<unsigned>(strlen(xml_element_get_name(element)));
  for (xml_node *node = xml_element_first_child(element); node != nullptr; node = xml_node_next_sibling(node)) {
    if (xml_text *text = xml_node_to_text(node)) sink = sink + static_cast<unsigned>(strlen(xml_text_get_text(text)));
  }
  // Bounds the recursion whatever nesting the random text produces.
  if (depth >= 40) return;
  for (xml_element *child = xml_element_first_child_element(element); child != nullptr;
       child = xml_element_next_sibling_element(child)) {
    read_everything(context, child, depth + 1);
  }
}

}  // namespace

TEST(BoundedInputRandom, XmlReadersStayWithinTheirText) {
  // Whole and broken markup side by side: unfinished tags, bare entity starts, and cut UTF-8 such
  // as E2 82, the first two bytes of a three-byte character.
  const std::vector<std::string> fragments = {
      "<?xml version=\"1.0\"?>", "<?xml version='1.0' encoding='ISO-8859-1'?>", "\xEF\xBB\xBF", "<a", "<b", "<n",
      " a=\"", " b='", " frequency=\"", " n=", "\"", "'", ">", "/>", "</a>", "</b>", "<!--", "-->", "<![CDATA[",
      "]]>", "&amp;", "&#", "&#x", ";", "&", "12", "ff", "-1", "1000", "x", " ", "\n", "\xF0", "\xE2\x82",
      "\xC3", "\xFF", "<", "=", "<!DOCTYPE a>", "<?pi?>"};
  std::mt19937 rng(31337);
  testing::internal::CaptureStderr();  // the messages of broken documents and attributes
  for (int round = 0; round < 3000; round++) {
    std::unique_ptr<char[]> text = exact_text(random_text(rng, fragments, 30));
    // Every third round asks for the root name "a", and the others pass no name.
    xmlp_context *context = xmlp_start_parse_string(text.get(), round % 3 == 0 ? "a" : nullptr);
    if (context->root != nullptr) read_everything(context, context->root, 0);
    // The context is given up here, so all reading from the tree has to come first. A list that
    // comes back must hold at least one message and is freed by this test.
    message_list *messages = xmlp_finish(context);
    if (messages != nullptr) {
      ASSERT_GT(messages->count, 0);
      ASSERT_LE(messages->count, 1000);
      for (int i = 0; i < messages->count; i++) ASSERT_NE(messages->items[i].text, nullptr);
      ML_free_message_list(messages);
    }
    // The same text also goes straight to the document builder, with a null second argument.
    xml_document_free(xml_document_build_from_string(text.get(), nullptr));
  }
  testing::internal::GetCapturedStderr();
}
