// EIT event extraction: times, names and descriptions from the event descriptors, the language
// rule, the trace, malformed lengths, and whole schedules fed into the EPG cache and dumped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dvb/si/field_reader.h"
#include "dvb/epg/eit.h"
#include "dvb/epg/epg_cache.h"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"
#include "util/clock.hpp"

namespace {

using chansweep::test::Bytes;
using chansweep::test::log_messages;
using chansweep::test::utc;

namespace tb = chansweep::test;

// Language is a three-letter code. The payload is the language, a length byte and the name, then a
// length byte and the text, so "News" with "Headlines" comes to 3 + 1 + 4 + 1 + 9 = 18 bytes, the
// length the first test expects in the trace.
Bytes short_event(const std::string &language, const std::string &name, const std::string &text) {
  return tb::short_event_descriptor(language, tb::ascii(name), tb::ascii(text));
}

// One labelled entry of an extended event descriptor, for example "Director" with "Someone".
// Either side may be empty, and the description tests use both cases.
struct Item {
  std::string description;
  std::string item;
};

// Number counts from zero and last is the highest number of the set, so a set of two is (0, 1) and
// (1, 1). The values go through unchecked, which lets a test build an inconsistent pair such as 2
// of 1.
Bytes extended_event(unsigned number, unsigned last, const std::string &language, const std::vector<Item> &items,
                     const std::string &text) {
  std::vector<tb::ExtendedEventItem> encoded;
  for (const Item &item : items) encoded.push_back({tb::ascii(item.description), tb::ascii(item.item)});
  return tb::extended_event_descriptor(number, last, language, encoded, tb::ascii(text));
}

// Start is in Unix seconds and duration in seconds. The descriptors are joined in the given order,
// which matters because the language rule and the replacing of texts depend on which descriptor
// comes first.
tb::EitEvent event(unsigned event_id, int64_t start, unsigned duration, const std::vector<Bytes> &descriptors) {
  Bytes loop;
  for (const Bytes &d : descriptors) tb::append(loop, d);
  return {event_id, start, duration, loop};
}

// The fields stand in the order of the cache key and the trace, network, transport stream,
// service, so kService appears as 8468-1-100 and 8468:1:100.
struct Service {
  unsigned original_network_id;
  unsigned transport_stream_id;
  unsigned service_id;
};

// The ids are handed on in a different order from the fields of Service, so keep them matched by
// name when editing. The version decides whether a known event is decoded again.
Bytes eit_section(unsigned table_id, const Service &service, unsigned version, const std::vector<tb::EitEvent> &events,
                  unsigned section_number = 0) {
  return tb::eit({table_id, service.service_id, service.transport_stream_id, service.original_network_id}, events,
                 {version, section_number, section_number});
}

// Byte offset of the first event in an EIT section.
constexpr size_t kFirstEvent = 14;

// only_record() looks up this service by a literal key and several tests spell its ids in expected
// trace lines, so a change here has to be made there too.
const Service kService{8468, 1, 100};

// The EPG trace lines (those of dvb_log and epg_test_log_str) of captured standard error.
std::vector<std::string> epg_trace(const std::string &captured) {
  std::vector<std::string> trace;
  for (const std::string &message : log_messages(captured)) {
    // Trace lines begin with their time stamp in braces. Messages of the cache begin with
    // "[epg_cache]" and are dropped here, so tests that expect one search the raw captured text
    // instead.
    if (message.rfind("{", 0) == 0) trace.push_back(message);
  }
  return trace;
}

// The cache and _current_time are global to the process, so both are reset before and after each
// test. Otherwise a stored event of the same id and version could keep a later test's event from
// being decoded.
class EitExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    chansweep::clock::use_virtual();
    chansweep::test::reset_epg_cache();
    // With a stream time of zero the trace is stamped 0000-00-00 00:00:00, which the expected
    // lines of most tests rely on.
    _current_time = 0;
  }
  void TearDown() override {
    chansweep::test::reset_epg_cache();
    _current_time = 0;
  }

  // Feeds sections and returns the captured standard error.
  std::string feed(const std::vector<Bytes> &sections) {
    // GoogleTest allows one capture of standard error at a time, so feed() must not be called
    // while a test holds its own capture.
    testing::internal::CaptureStderr();
    // Each section goes straight to dvb_parse_eit(), one call per section. The splitting of a
    // buffer and the CRC check in dvb_parse_epg() are exercised by a separate test.
    for (const Bytes &s : sections) dvb_parse_eit(s.data(), static_cast<int>(s.size()));
    return testing::internal::GetCapturedStderr();
  }

  std::string dump() {
    std::string path = chansweep::test::make_temp_dir("dump") + "/epg.txt";
    // This capture only keeps messages written during the dump out of the test output; its text is
    // thrown away.
    testing::internal::CaptureStderr();
    EXPECT_EQ(epg_cache_dump_all(path.c_str()), 1);
    testing::internal::GetCapturedStderr();
    return chansweep::test::read_file(path);
  }

  // The one stored record of the channel of kService.
  const epg_program_record *only_record() {
    auto *channel = static_cast<epg_channel *>(object_by_string_map_get(epg_cache_initialize(), "8468-1-100"));
    if (channel == nullptr || channel->programs->count != 1) return nullptr;
    return channel->programs->items[0];
  }
};

TEST_F(EitExtraction, OneEventGivesTimesNameDescriptionAndTheWholeTrace) {
  // Event id 0x1267 is 4711 in decimal, the form the trace prints. The start is 4631 days after
  // 1970-01-01 plus 45900 seconds: 4631 * 86400 + 45900 = 400164300.
  const Bytes section = eit_section(0x50, kService, 3, {event(0x1267, 400164300, 5400, {short_event("eng", "News", "Headlines")})});
  // MJD 45218 (1982-09-06), 12:45:00, for 01:30:00.
  ASSERT_EQ(Bytes(section.begin() + kFirstEvent + 2, section.begin() + kFirstEvent + 10),
            (Bytes{0xB0, 0xA2, 0x12, 0x45, 0x00, 0x01, 0x30, 0x00}));
  std::string err = feed({section});

  const epg_program_record *record = only_record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->start, 400164300);
  EXPECT_EQ(record->end, 400164300 + 5400);
  EXPECT_EQ(record->event_id, 0x1267);
  EXPECT_EQ(record->version, 3);
  EXPECT_STREQ(record->name, "News");
  EXPECT_STREQ(record->description, "Headlines");

  const std::string stamp = "{0000-00-00 00:00:00} ";
  char crc_line[80];
  // The expected CRC is read from the last four bytes of the section, so the line stays right if
  // the event's contents change.
  snprintf(crc_line, sizeof crc_line, "#EPG dvb_parse_eit(): %zu bytes, CRC 0x%02X%02X%02X%02X", section.size(),
           section[section.size() - 4], section[section.size() - 3], section[section.size() - 2],
           section[section.size() - 1]);
  // The whole list is compared, so an extra, absent or reordered line fails. A dotted line stands
  // before the descriptor and another after the last one.
  EXPECT_EQ(epg_trace(err), (std::vector<std::string>{
                                stamp + crc_line,
                                stamp + "#EPG ===========================================================================",
                                stamp + "#EPG EIT Event for channel 8468:1:100, event_id 4711, version 3",
                                stamp + "#EPG start_tm_sec: 400164300, end_tm_sec: 400169700",
                                stamp + "#EPG ...........................................................................",
                                stamp + "#EPG Descriptor 0x4D of length 18",
                                stamp + "#EPG Parsed short_event_descriptor.event_name: \"News\"",
                                stamp + "#EPG Parsed short_event_descriptor.text: \"Headlines\"",
                                stamp + "#EPG ...........................................................................",
                                stamp + "#EPG Prog name: \"News\"",
                                stamp + "#EPG Prog desc: \"Headlines\"",
                            }));
}

TEST_F(EitExtraction, StreamTimeStampsTheTraceAndParseStrCutsItsLabel) {
  _current_time = utc(2012, 3, 4, 5, 6, 7);
  testing::internal::CaptureStderr();
  const uint8_t bytes[] = {'A', 'b'};
  // The returned string is owned by the caller, hence the free() below. Of the 200 label
  // characters 92 remain, which with "Parsed " makes 99 characters.
  char *text = parse_str(bytes, 2, std::string(200, 'w').c_str());
  std::vector<std::string> trace = epg_trace(testing::internal::GetCapturedStderr());
  EXPECT_STREQ(text, "Ab");
  free(text);
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0], "{2012-03-04 05:06:07} #EPG Parsed " + std::string(92, 'w') + ": \"Ab\"");

  // The buffer starts with "x" so that a call that left it untouched would fail. The result is
  // empty even though the stream time is still set.
  char out[8] = "x";
  dvb_get_time_str(out);
  EXPECT_STREQ(out, "");
}

TEST_F(EitExtraction, DescriptionsFromShortAndExtendedDescriptorsByLanguage) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  // Each case lists the descriptors in broadcast order with the texts to be stored. Together they
  // show that an item description starts a new line, an item follows its description after ": ",
  // and an empty short text leaves a description gathered earlier in place.
  struct Case {
    const char *what;
    std::vector<Bytes> descriptors;
    const char *name;
    const char *description;
  } cases[] = {
      {"short text then extended text and items",
       {short_event("eng", "Film", "Short text"),
        extended_event(0, 1, "eng", {{"Director", "Someone"}}, "More."),
        extended_event(1, 1, "eng", {}, "Even more.")},
       "Film", "Short text\nDirector: Someone\nMore.\nEven more."},
      {"empty short text, items only, no leading line break",
       {short_event("eng", "Film", ""), extended_event(0, 0, "eng", {{"Cast", "A"}, {"", "B"}, {"Year", ""}}, "")},
       "Film", "Cast: A: B\nYear"},
      {"short after extended of the same language replaces the description",
       {extended_event(0, 0, "eng", {}, "Long story"), short_event("eng", "Film", "Short story")},
       "Film", "Short story"},
      {"English then German keeps the English texts",
       {short_event("eng", "Film", "English"), short_event("deu", "Spielfilm", "Deutsch"),
        extended_event(0, 0, "deu", {}, "Mehr")},
       "Film", "English"},
      {"the first extended descriptor decides the language",
       {extended_event(0, 0, "fra", {}, "Texte"), short_event("eng", "Film", "English"),
        short_event("fra", "Le film", "")},
       "Le film", "Texte"},
      {"unknown descriptors are stepped over",
       {tb::descriptor(0x54, Bytes{0x10, 0x00}), short_event("eng", "Film", "Text"),
        tb::descriptor(0x55, Bytes{'G', 'B', 'R', 1})},
       "Film", "Text"},
      {"white space is stripped at both ends",
       {short_event("eng", "Film", "  padded \n")}, "Film", "padded"},
      {"no text leaves the empty description", {short_event("eng", "Film", "")}, "Film", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // All cases use the same event id and version, so without this reset the second case would
    // count as a repeat and keep the first case's texts.
    chansweep::test::reset_epg_cache();
    feed({eit_section(0x4E, kService, 1, {event(1, t, 3600, c.descriptors)})});
    const epg_program_record *record = only_record();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, c.name);
    EXPECT_STREQ(record->description, c.description);
  }
}

TEST_F(EitExtraction, ExtendedDescriptorTraceNumbersPartsFromZeroAndNamesSkips) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  // The first extended descriptor fixes the language as English, so the German part is announced
  // in the trace and then skipped. No short event is present, so the event never gets a name.
  std::string err = feed({eit_section(
      0x50, kService, 1,
      {event(1, t, 3600,
             {extended_event(0, 1, "eng", {}, "One"), extended_event(1, 1, "deu", {}, "Zwei"),
              tb::descriptor(0x40, Bytes{'x'})})})});
  std::vector<std::string> trace = epg_trace(err);
  // Matches a complete line including the zero time stamp, so a longer line that merely contains
  // the text does not count.
  auto has = [&trace](const std::string &line) {
    return std::find(trace.begin(), trace.end(), "{0000-00-00 00:00:00} " + line) != trace.end();
  };
  EXPECT_TRUE(has("#EPG extended_event_descriptor: part 0 of 2"));
  EXPECT_TRUE(has("#EPG extended_event_descriptor: part 1 of 2"));
  EXPECT_TRUE(has("#EPG skipping extended_event_descriptor"));
  EXPECT_TRUE(has("#EPG skipping unrecognized descriptor"));
  EXPECT_TRUE(has("#EPG Parsed extended_event_descriptor.text: \"One\""));
  EXPECT_FALSE(has("#EPG Parsed extended_event_descriptor.text: \"Zwei\""));
  // The extended text alone names nothing: the event is refused.
  EXPECT_EQ(only_record(), nullptr);
  // The numbers are the start, 10:00 UTC, and the end 3600 seconds later. The refusal comes from
  // the cache, so it is looked for in the raw text and not in the trace.
  EXPECT_NE(err.find("[epg_cache] add_program_if_newer: invalid new program data: 1330855200, 1330858800, "),
            std::string::npos);
}

TEST_F(EitExtraction, RepeatedEventIsNotDecodedAgainAndANewerVersionIs) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  // Both sections carry the same event id, start and duration; the version and the name differ.
  // The new name can therefore only arrive if the higher version is decoded again.
  const Bytes v1 = eit_section(0x50, kService, 1, {event(7, t, 1800, {short_event("eng", "Old", "Text")})});
  const Bytes v2 = eit_section(0x50, kService, 2, {event(7, t, 1800, {short_event("eng", "New", "Text")})});
  feed({v1});
  std::vector<std::string> repeated = epg_trace(feed({v1}));
  ASSERT_EQ(repeated.size(), 3u);  // the section line and the event's two lines, nothing decoded
  EXPECT_EQ(repeated[2], "{0000-00-00 00:00:00} #EPG EIT Event for channel 8468:1:100, event_id 7, version 1");
  feed({v2});
  // A result here also shows that version 2 took the place of version 1, since two stored programs
  // would make only_record() return null.
  const epg_program_record *record = only_record();
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "New");
  EXPECT_EQ(record->version, 2);
}

TEST_F(EitExtraction, MalformedLengthsStopAtTheFaultAndKeepWhatWasRead) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  const std::string wrong = "{0000-00-00 00:00:00} #EPG EIT ERROR: wrong data length";

  // An event longer than the loop ends the section; the event before it stays.
  const Bytes kept = short_event("eng", "Kept", "");
  // The second event starts where the first ends, so the two do not overlap and the cache has no
  // reason to drop the first one if the second is stored.
  Bytes two_events = eit_section(
      0x50, kService, 1, {event(1, t, 600, {kept}), event(2, t + 600, 600, {short_event("eng", "Cut", "")})});
  // The offset skips the 14 header bytes, the first event's 12 fixed bytes and its 11 descriptor
  // bytes, then goes to the last of the second event's 12 fixed bytes: 14 + 12 + 11 + 11 = 48. The
  // length rises from 10 to 11, one byte more than the loop has left.
  two_events[kFirstEvent + 12 + kept.size() + 11]++;  // the second event's descriptors_loop_length
  // The CRC covers the changed length byte, so it is computed again after the change.
  tb::fix_crc(two_events);
  std::vector<std::string> trace = epg_trace(feed({two_events}));
  // The error has to be the last line, which shows that parsing of the section ended there.
  EXPECT_EQ(trace.back(), wrong);
  ASSERT_NE(only_record(), nullptr);
  EXPECT_STREQ(only_record()->name, "Kept");

  // A descriptor longer than the loop ends the walk; the name read before it stays.
  chansweep::test::reset_epg_cache();
  Bytes overlong = tb::descriptor(0x4D, Bytes{'e', 'n', 'g', 0, 0});
  // The payload is five bytes but the length now claims 40. The change is made before the section
  // is built, so the enclosing lengths and the CRC are consistent and only this descriptor is
  // wrong.
  overlong[1] = 40;
  trace = epg_trace(feed({eit_section(0x50, kService, 1, {event(3, t, 600, {short_event("eng", "Name", "Text"), overlong})})}));
  EXPECT_NE(std::find(trace.begin(), trace.end(), wrong), trace.end());
  ASSERT_NE(only_record(), nullptr);
  EXPECT_STREQ(only_record()->description, "Text");

  // Inconsistent part numbers end the walk; what was gathered is stored.
  chansweep::test::reset_epg_cache();
  // Part 2 of a set whose last number is 1 stops the walk. The short event named "Later" comes
  // after it, so the stored name must still be "Name".
  trace = epg_trace(feed({eit_section(
      0x50, kService, 1,
      {event(4, t, 600,
             {short_event("eng", "Name", "Text"), extended_event(2, 1, "eng", {}, "x"),
              short_event("eng", "Later", "")})})}));
  EXPECT_NE(std::find(trace.begin(), trace.end(),
                      "{0000-00-00 00:00:00} #EPG EIT ERROR: descriptor_number 2 is greater than last_descriptor_number 1"),
            trace.end());
  ASSERT_NE(only_record(), nullptr);
  EXPECT_STREQ(only_record()->name, "Name");
}

TEST_F(EitExtraction, ExtendedDescriptorWhoseInnerLengthsRunPastItIsSkipped) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  // Offsets in this descriptor: 0 tag, 1 length, 2 part numbers, 3 to 5 language, 6
  // length_of_items, 7 the item description's length, 8 to 11 "Cast", 12 item_length, 13 to 19
  // "Someone", 20 text_length, 21 to 24 "Text".
  Bytes items_past = extended_event(0, 0, "eng", {{"Cast", "Someone"}}, "Text");
  items_past[6] = 200;  // length_of_items beyond the descriptor
  Bytes item_past = extended_event(0, 0, "eng", {{"Cast", "Someone"}}, "Text");
  // Index 12; the true item_length is 7. The items block is 13 bytes long, so an item of 20 cannot
  // fit in it.
  item_past[7 + 1 + 4] = 20;  // item_length beyond length_of_items
  Bytes text_past = extended_event(0, 0, "eng", {{"Cast", "Someone"}}, "Text");
  // Index 25 - 5 = 20, just before the four bytes of "Text". The items ahead of it are well
  // formed, yet nothing from them may reach the description either.
  text_past[text_past.size() - 5] = 9;  // text_length beyond the descriptor
  // The damaged descriptor stands between two good ones. Its outer length is still right, so the
  // walk can step over it and go on: the result is "Short" and "Tail" with nothing in between.
  for (const Bytes &bad : {items_past, item_past, text_past}) {
    chansweep::test::reset_epg_cache();
    std::string err = feed({eit_section(
        0x50, kService, 1,
        {event(1, t, 600, {short_event("eng", "Name", "Short"), bad, extended_event(0, 0, "eng", {}, "Tail")})})});
    const epg_program_record *record = only_record();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->description, "Short\nTail");
    EXPECT_NE(err.find("#EPG ERROR: Not enough data for extended_event_descriptor."), std::string::npos) << err;
  }
}

TEST_F(EitExtraction, EdgeCasesOfSectionsAndDescriptorLoops) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  // A section below 18 bytes: only the intake line.
  const Bytes tiny = {0x50, 0xF0, 0x0E, 0, 100, 0xC3, 0, 0, 0, 1, 0x21, 0x14, 0, 0xDE, 0xAD, 0xBE, 0xEF};
  std::vector<std::string> trace = epg_trace(feed({tiny}));
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0], "{0000-00-00 00:00:00} #EPG dvb_parse_eit(): 17 bytes, CRC 0xDEADBEEF");

  // A descriptor loop of 2 bytes walks nothing: the closing dotted line only, and a refusal.
  std::string err = feed({eit_section(0x50, kService, 1, {event(5, t, 600, {Bytes{0x4D, 0}})})});
  trace = epg_trace(err);
  EXPECT_EQ(std::count(trace.begin(), trace.end(),
                       "{0000-00-00 00:00:00} #EPG ..........................................................................."),
            1);
  // The text after the end time is empty and the line ends there, since the event has no name.
  EXPECT_NE(err.find("[epg_cache] add_program_if_newer: invalid new program data: 1330855200, 1330855800, \n"),
            std::string::npos);
  EXPECT_EQ(only_record(), nullptr);

  // The notice of the old parser appears at most once per process.
  err = feed({tiny, tiny});
  EXPECT_EQ(err.find("Using OLD EPG Parser"), std::string::npos);
}

TEST_F(EitExtraction, TimeShiftedEventsAreTracedTenTimesPerProcessAndRefused) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  std::vector<int> traced;
  for (int i = 0; i < 12; i++) {
    // Every round uses a new event id and start, so no event is passed over as a repeat. The
    // descriptor refers to another event and gives no name, so the cache refuses each one.
    std::string err = feed({eit_section(0x50, kService, 1, {event(100 + i, t + 600 * i, 600, {tb::time_shifted_event_descriptor(200, i)})})});
    char line[96];
    snprintf(line, sizeof line, "#EPG Time Shifted Event: service_id: 200, event_id: %d", i);
    traced.push_back(err.find(line) != std::string::npos ? 1 : 0);
    EXPECT_NE(err.find("invalid new program data"), std::string::npos);
  }
  // Earlier tests of this process may have used some of the ten.
  EXPECT_TRUE(std::is_sorted(traced.rbegin(), traced.rend()));
  // Ten rounds have gone before, enough to use up the limit even if no earlier test had traced
  // any.
  EXPECT_EQ(traced[10], 0);
  EXPECT_EQ(traced[11], 0);
}

TEST_F(EitExtraction, BufferOfSectionsChecksCrcsAndReturnsTheRest) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  Bytes buffer;
  auto append = [&buffer](const Bytes &s) { buffer.insert(buffer.end(), s.begin(), s.end()); };
  append(eit_section(0x4E, kService, 1, {event(1, t, 600, {short_event("eng", "Now", "")})}));
  Bytes corrupt = eit_section(0x50, kService, 1, {event(2, t + 600, 600, {short_event("eng", "Corrupt", "")})});
  // Flips one bit in the seconds of the event's start time and leaves the CRC as it was. The
  // section length is untouched, so the parser can still find the section that follows.
  corrupt[20] ^= 0x01;
  append(corrupt);
  // Table 0x60 lies outside the range of tables accepted here, while 0x5F below is its upper end.
  // This section has a good CRC but must not reach the dump.
  append(eit_section(0x60, kService, 1, {event(3, t + 1200, 600, {short_event("eng", "Other", "")})}));
  append(eit_section(0x5F, kService, 1, {event(4, t + 1800, 600, {short_event("eng", "Later", "")})}));
  Bytes partial = eit_section(0x50, kService, 1, {event(5, t + 2400, 600, {short_event("eng", "Partial", "")})});
  // Only the first ten bytes of the last section are added. They must be reported as the rest and
  // not as a CRC failure, so the count of failures stays at one.
  append(Bytes(partial.begin(), partial.begin() + 10));

  testing::internal::CaptureStderr();
  const int rest = dvb_parse_epg(buffer.data(), static_cast<int>(buffer.size()));
  std::vector<std::string> trace = epg_trace(testing::internal::GetCapturedStderr());
  EXPECT_EQ(rest, 10);
  EXPECT_EQ(trace[0], "{0000-00-00 00:00:00} #EPG dvb_parse_epg(" + std::to_string(buffer.size()) + " bytes)");
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "{0000-00-00 00:00:00} #EPG CRC check failed"), 1);
  EXPECT_EQ(dump(),
            "Channel 8468-1-100: 2 programs\n"
            "Program #1; event_id: 1, version: 1, start: 2012-03-04 10:00, length: 10:00, name: 'Now', description:\n"
            "\n"
            "Program #2; event_id: 4, version: 1, start: 2012-03-04 10:30, length: 10:00, name: 'Later', description:\n"
            "\n");
  // Three bytes cannot hold a section, so all of them are returned as the rest.
  EXPECT_EQ(dvb_parse_epg(buffer.data(), 3), 3);
}

// Schedules of three services over three days, each section broadcast several times, then a
// later version that retitles one event, moves another and replaces the last two of each day by
// one new event: the dump holds exactly the final guide, each program once, in start order.
TEST_F(EitExtraction, SchedulesOverSeveralDaysDumpExactlyTheFinalGuide) {
  // The first two services share a transport stream and the third is on another one. They are
  // listed in the order in which the dump is expected to print the channels.
  const Service services[] = {{1, 2, 10}, {1, 2, 11}, {1, 3, 20}};
  const int64_t day0 = utc(2012, 3, 4, 0, 0, 0);
  std::vector<std::vector<Bytes>> per_service;
  std::string expected;
  for (const Service &service : services) {
    std::vector<Bytes> broadcast;
    std::vector<std::string> lines;
    // Adds the expected dump text of one program and numbers it by the order of calls, so calls
    // must follow start order. Times are formatted in UTC, and a length of 10800 seconds becomes
    // "180:00".
    auto expect_program = [&lines](int id, int64_t start, int duration, const std::string &name,
                                   const std::string &description) {
      char start_text[32];
      time_t t = start;
      struct tm tm;
      gmtime_r(&t, &tm);
      strftime(start_text, sizeof start_text, "%Y-%m-%d %H:%M", &tm);
      lines.push_back("Program #" + std::to_string(lines.size() + 1) + "; event_id: " + std::to_string(id) +
                      ", version: 2, start: " + start_text + ", length: " + std::to_string(duration / 60) +
                      ":00, name: '" + name + "', description:\n" + description + "\n");
    };
    for (int day = 0; day < 3; day++) {
      std::vector<tb::EitEvent> v1;
      std::vector<tb::EitEvent> v2;
      // Slots start every four hours and each program lasts three, which leaves an hour free. The
      // service id is added as minutes, so slot 1 of service 10 on the first day starts at 04:10.
      auto slot_start = [&](int slot) { return day0 + day * 86400 + slot * 4 * 3600 + service.service_id * 60; };
      for (int slot = 0; slot < 6; slot++) {
        // Service 10, day 1, slot 3 gives 1013, so ids are distinct across services, days and
        // slots.
        const int id = service.service_id * 100 + day * 10 + slot;
        const std::string name = "S" + std::to_string(service.service_id) + " D" + std::to_string(day) + " P" +
                                 std::to_string(slot);
        const std::string about = "About " + name;
        v1.push_back(event(id, slot_start(slot), 3 * 3600, {short_event("eng", name, about)}));
        if (slot == 1) {
          v2.push_back(event(id, slot_start(slot), 3 * 3600, {short_event("eng", name + " (new)", about)}));
          expect_program(id, slot_start(slot), 3 * 3600, name + " (new)", about);
        } else if (slot == 2) {
          // Moving the program half an hour later keeps it clear of its neighbour: for service 10
          // it runs from 08:40 to 11:40 and the next starts at 12:10.
          v2.push_back(event(id, slot_start(slot) + 1800, 3 * 3600,
                             {short_event("eng", name, about), extended_event(0, 0, "eng", {{"Cast", "Someone"}}, "")}));
          expect_program(id, slot_start(slot) + 1800, 3 * 3600, name, about + "\nCast: Someone");
        } else if (slot < 4) {
          v2.push_back(event(id, slot_start(slot), 3 * 3600, {short_event("eng", name, about)}));
          expect_program(id, slot_start(slot), 3 * 3600, name, about);
        }
      }
      // The final digit 9 cannot clash with the slots, which use 0 to 5.
      const int special = service.service_id * 100 + day * 10 + 9;
      const std::string special_name = "S" + std::to_string(service.service_id) + " D" + std::to_string(day) + " Special";
      // Seven hours from slot 4 reach exactly the end of slot 5, for service 10 from 16:10 to
      // 23:10. Both old programs are therefore overlapped and must vanish, while the next day's
      // first program is not touched.
      v2.push_back(event(special, slot_start(4), 7 * 3600, {short_event("eng", special_name, "Long night")}));
      expect_program(special, slot_start(4), 7 * 3600, special_name, "Long night");

      // Two days share a table as sections 0 and 1: day 0 is table 0x50 section 0, day 1 is 0x50
      // section 1 and day 2 is 0x51 section 0.
      const uint8_t table_id = static_cast<uint8_t>(0x50 + day / 2);
      const Bytes first = eit_section(table_id, service, 1, v1, day % 2);
      const Bytes second = eit_section(table_id, service, 2, v2, day % 2);
      // The repeats of version 1 all come before those of version 2, so each day ends on the later
      // version.
      for (int repeat = 0; repeat < 3; repeat++) broadcast.push_back(first);
      for (int repeat = 0; repeat < 3; repeat++) broadcast.push_back(second);
    }
    per_service.push_back(broadcast);
    expected += "Channel " + std::to_string(service.original_network_id) + "-" +
                std::to_string(service.transport_stream_id) + "-" + std::to_string(service.service_id) + ": " +
                std::to_string(lines.size()) + " programs\n";
    for (const std::string &line : lines) expected += line;
  }
  // The services' sections interleaved the way a multiplex carries them.
  std::vector<Bytes> interleaved;
  // Every service has the same number of sections, 3 days times 6 broadcasts, so the size of the
  // first serves for all. Interleaving keeps each service's own order, with version 1 ahead of
  // version 2.
  for (size_t i = 0; i < per_service[0].size(); i++) {
    for (const std::vector<Bytes> &sections : per_service) interleaved.push_back(sections[i]);
  }
  feed(interleaved);
  EXPECT_EQ(dump(), expected);
}

}  // namespace
