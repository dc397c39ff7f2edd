// tsgen round trips: what a description asks for is, byte for byte, what the reference reader
// finds in the stream; and bad descriptions get a message with their line and status 1.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "tests/support/atsc_huffman.hpp"
#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/tsgen_runner.hpp"
#include "tests/support/ts_reference_reader.hpp"

namespace {

namespace t = chansweep::test;
namespace ref = chansweep::test::reference;
using t::Bytes;
using t::Generated;

// Times given as +SECONDS in the descriptions count from this moment, so the expected tables are
// built from it too.
constexpr int64_t kStart = 1767225600;  // 2026-01-01 00:00:00 UTC, the default stream time

// The distinct sections of each PID, and how often each was sent.
std::map<unsigned, std::map<Bytes, int>> sections_by_pid(const ref::Report &r) {
  // Keying by the bytes folds repetitions of a section into one entry with a count. Two versions
  // of a table remain separate entries because their bytes differ.
  std::map<unsigned, std::map<Bytes, int>> out;
  for (const auto &s : r.sections) ++out[s.pid][s.bytes];
  return out;
}

// Drops the repeat counts, for comparisons where only the set of distinct sections matters.
std::set<Bytes> keys(const std::map<Bytes, int> &m) {
  std::set<Bytes> out;
  for (const auto &[k, v] : m) out.insert(k);
  return out;
}

void expect_clean(const ref::Report &r) {
  // An empty stream would pass the other checks, so at least one packet is required.
  EXPECT_GT(r.packets, 0);
  EXPECT_EQ(r.sync_losses, 0);
  EXPECT_EQ(r.continuity_errors, 0);
  EXPECT_EQ(r.transport_errors, 0);
  EXPECT_EQ(r.dropped_partials, 0);
  EXPECT_EQ(r.crc_errors, 0);
  EXPECT_EQ(r.trailing_bytes, 0);
}

TEST(Tsgen, DvbDescriptionRoundTripsToExactlyItsSections) {
  const Generated g = t::run_tsgen(R"(# a DVB-T multiplex
transport_stream_id 0x0401
original_network_id 0x2000
network_id 0x3001
network_name "Test Net"
terrestrial_delivery 506000000 8
tdt
duration 1
repeat tdt 0.5

service 0x101
  type 1
  name "Café Zwei"
  provider 8859-5:"Провайдер"
  pmt_pid 0x100
  stream 0x02 0x101
  stream 0x04 0x102
  ac3
  ca 0x0B00 0x1FF0
  lcn 7
  event 1
    start +0
    duration 01:00:00
    short eng "News" "Daily news"
    extended eng "Long text"
    item "Director" "Someone"
  event 2
    start 2026-01-01 04:00:00
    duration 1800
    version 2
    short deu utf8:"Film für alle"
service 0x102
  type 2
  name utf8:"Radio \u00e9"
  pmt_pid 0x200
  stream 0x03 0x201
  lcn 8 hidden
bouquet 0x5001
  name "Bouquet"
  services 0x102 0x101
)");
  // Without a stream the rest is meaningless, so the run stops here and prints what tsgen said. A
  // good description must also leave the error output empty.
  ASSERT_EQ(g.run.status, 0) << g.run.err;
  EXPECT_EQ(g.run.err, "");
  const ref::Report r = ref::read(g.stream);
  expect_clean(r);

  const Bytes name1 = t::dvb_text("Café Zwei");
  const Bytes provider1 = t::dvb_text("Провайдер", t::TextTable::iso8859(5));
  // The item, though written after the extended line, goes into that same descriptor. Numbers 0
  // and 0 mean that one descriptor was enough.
  const Bytes event1 = t::cat({t::short_event_descriptor("eng", t::dvb_text("News"), t::dvb_text("Daily news")),
                               t::extended_event_descriptor(0, 0, "eng", {{t::dvb_text("Director"), t::dvb_text("Someone")}},
                                                            t::dvb_text("Long text"))});
  const Bytes event2 = t::short_event_descriptor("deu", t::dvb_text("Film für alle", t::TextTable::utf8()), {});
  const t::EitEvent e1 = {1, kStart, 3600, event1};
  const t::EitEvent e2 = {2, kStart + 4 * 3600, 1800, event2};
  // The present/following header leaves the segment and last table fields unset, for the builder
  // to fill in. The schedule headers are copied from it so that the service and stream ids stay
  // the same.
  const t::EitHeader pf = {.table_id = 0x4E, .service_id = 0x101, .transport_stream_id = 0x401, .original_network_id = 0x2000};
  t::EitHeader schedule = pf;
  schedule.table_id = 0x50;
  schedule.last_table_id = 0x50;
  t::EitHeader segment0 = schedule;
  // A segment covers three hours and owns eight section numbers. Event 1 at 00:00 lies in segment
  // 0, section 0; event 2 at 04:00 lies in segment 1, whose first section is 8.
  segment0.segment_last_section_number = 0;
  t::EitHeader segment1 = schedule;
  segment1.segment_last_section_number = 8;

  // The comparison is for equality of the whole map, so an unexpected section or PID fails just as
  // a missing one does. The PMTs take their first stream as PCR PID. Service 0x102 has no events
  // and therefore neither EIT flag, and its hidden channel number has the visible flag off. The
  // bouquet keeps the order of its line, 0x102 before 0x101.
  const std::map<unsigned, std::set<Bytes>> expected = {
      {0x0000, {t::pat(0x401, {{0, 0x10}, {0x101, 0x100}, {0x102, 0x200}})}},
      {0x0100, {t::pmt(0x101, 0x101, t::ca_descriptor(0x0B00, 0x1FF0), {{0x02, 0x101, {}}, {0x04, 0x102, t::ac3_descriptor()}})}},
      {0x0200, {t::pmt(0x102, 0x201, {}, {{0x03, 0x201, {}}})}},
      {0x0010,
       {t::nit(0x3001, t::network_name_descriptor(t::dvb_text("Test Net")),
               {{0x401, 0x2000,
                 t::cat({t::service_list_descriptor({{0x101, 1}, {0x102, 2}}), t::lcn_descriptor({{0x101, 7}, {0x102, 8, false}}),
                         t::terrestrial_delivery_descriptor({.frequency_hz = 506000000})})}})}},
      {0x0011,
       {t::sdt(0x401, 0x2000,
               {{.service_id = 0x101, .descriptors = t::service_descriptor(1, provider1, name1), .eit_schedule = true},
                {.service_id = 0x102, .descriptors = t::service_descriptor(2, {}, t::dvb_text("Radio é", t::TextTable::utf8())),
                 .eit_present_following = false}}),
        t::bat(0x5001, t::bouquet_name_descriptor(t::dvb_text("Bouquet")),
               {{0x401, 0x2000, t::service_list_descriptor({{0x102, 2}, {0x101, 1}})}})}},
      {0x0012,
       {// Present/following: event 1 runs at the start, event 2 follows; the higher version.
        t::eit(pf, {e1}, {.version = 2, .section_number = 0, .last_section_number = 1}),
        t::eit(pf, {e2}, {.version = 2, .section_number = 1, .last_section_number = 1}),
        // Schedule: one sub-table per version; event 2 lies in the second 3-hour segment.
        t::eit(segment0, {e1}, {.version = 0, .section_number = 0, .last_section_number = 0}),
        t::eit(segment1, {e2}, {.version = 2, .section_number = 8, .last_section_number = 8})}},
      {0x0014, {t::tdt(kStart)}},
  };
  const auto found = sections_by_pid(r);
  std::map<unsigned, std::set<Bytes>> found_keys;
  for (const auto &[pid, sections] : found) found_keys[pid] = keys(sections);
  // The counts are compared separately below, as the expected map holds none.
  EXPECT_EQ(found_keys, expected);
  // Repetitions over one second: the PAT every 0.1 s, the TDT twice (both within the first second).
  EXPECT_EQ(found.at(0).begin()->second, 10);
  EXPECT_EQ(found.at(0x14).begin()->second, 2);
}

TEST(Tsgen, AtscDescriptionRoundTripsWithHuffmanTitlesAndTheStt) {
  // Service 4 gives no source_id or short_name, and service 3 gives no type, so the defaults show
  // up in the expected TVCT. The second event starts at 60 + 1800 = 1860 seconds, right at the end
  // of the first.
  const Generated g = t::run_tsgen(R"(system atsc
transport_stream_id 0x0ABC
stt
gps_utc_offset 18
duration 1
service 3
  channel 100.3
  short_name "KABC"
  long_name "KABC Digital"
  source_id 0x44
  pmt_pid 0x30
  stream 0x02 0x31
  stream 0x81 0x34
  event 0x101
    start +60
    duration 1800
    title eng huffman "News at Six"
  event 0x102
    start +1860
    duration 600
    title "Weather"
service 4
  channel 100.4
  type 3
  pmt_pid 0x40
  stream 0x81 0x44
  hidden
)");
  ASSERT_EQ(g.run.status, 0) << g.run.err;
  const ref::Report r = ref::read(g.stream);
  expect_clean(r);
  const auto found = sections_by_pid(r);

  // The service number becomes the program number and, for service 4, also the source id.
  const Bytes tvct = t::tvct(0x0ABC, {{.short_name = "KABC", .major = 100, .minor = 3, .channel_tsid = 0x0ABC, .program_number = 3,
                                       .source_id = 0x44, .descriptors = t::extended_channel_name_descriptor(t::mss_text("KABC Digital"))},
                                      {.major = 100, .minor = 4, .channel_tsid = 0x0ABC, .program_number = 4, .hidden = true,
                                       .service_type = 3, .source_id = 4}});
  // Event times are GPS seconds and include the 18 leap seconds of the description; passing
  // another offset here would shift each start. Only the first title asked for Huffman coding, the
  // second is plain.
  const Bytes eit = t::atsc_eit(0x44, {{0x101, t::gps_from_unix(kStart + 60, 18), 1800,
                                        t::multiple_string_structure({{"eng", {t::mss_huffman("News at Six")}}})},
                                       {0x102, t::gps_from_unix(kStart + 1860, 18), 600, t::mss_text("Weather")}});
  // The MGT states the full size of each table, header and CRC included, so the TVCT and EIT have
  // to be built first.
  const Bytes mgt = t::mgt({{0x0000, 0x1FFB, 0, static_cast<uint32_t>(tvct.size())}, {0x0100, 0x1D00, 0, static_cast<uint32_t>(eit.size())}});
  EXPECT_EQ(keys(found.at(0)), (std::set<Bytes>{t::pat(0x0ABC, {{3, 0x30}, {4, 0x40}})}));
  EXPECT_EQ(keys(found.at(0x30)), (std::set<Bytes>{t::pmt(3, 0x31, {}, {{0x02, 0x31, {}}, {0x81, 0x34, {}}})}));
  EXPECT_EQ(keys(found.at(0x40)), (std::set<Bytes>{t::pmt(4, 0x44, {}, {{0x81, 0x44, {}}})}));
  // Three tables share the base PID 0x1FFB, while the EIT has the PID that the MGT announces for
  // type 0x0100.
  EXPECT_EQ(keys(found.at(0x1FFB)), (std::set<Bytes>{mgt, tvct, t::stt(t::gps_from_unix(kStart, 18), 18)}));
  EXPECT_EQ(keys(found.at(0x1D00)), (std::set<Bytes>{eit}));
  // The map knows only PIDs on which sections were read: the PAT, two PMTs, the base PID and the
  // EIT.
  EXPECT_EQ(found.size(), 5u);  // no DVB tables
}

TEST(Tsgen, BitRateIsMetWithFillerThatCarriesPcrsOfThePacketTime) {
  const Generated g = t::run_tsgen(R"(bitrate 1504000
duration 2
tdt
service 1
  name "One"
  pmt_pid 0x100
  stream 0x1B 0x101
)");
  ASSERT_EQ(g.run.status, 0) << g.run.err;
  const ref::Report r = ref::read(g.stream);
  // A packet has 188 * 8 = 1504 bits, so two seconds hold 2000 packets.
  expect_clean(r);
  // 1504000 bit/s is 1000 packets a second.
  EXPECT_EQ(r.packets, 2000);
  ASSERT_GE(r.pcrs.size(), 2u * 25);  // at least every 40 ms
  // The filler is the first service's PCR PID; each PCR is the time of its packet.
  std::vector<int64_t> pcr_packets;
  // The reader reports PCR values but not the packets they came from, so the raw stream is scanned
  // again for their positions.
  for (size_t i = 0; i * 188 < g.stream.size(); ++i) {
    const uint8_t *p = g.stream.data() + i * 188;
    // The order of the conditions matters: byte 4 is a field length only if bit 0x20 says there is
    // an adaptation field, and the flags in byte 5 count only if that field is long enough for a
    // PCR, 1 byte of flags and 6 of value.
    if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) pcr_packets.push_back(static_cast<int64_t>(i));
  }
  // Both lists are indexed together below, so they must be of equal length.
  ASSERT_EQ(pcr_packets.size(), r.pcrs.size());
  for (size_t k = 0; k < r.pcrs.size(); ++k) {
    EXPECT_EQ(r.pcrs[k].first, 0x101u);
    // One packet lasts 1 ms, which is 27000 ticks of the 27 MHz clock. A PCR in packet 40, for
    // example, must read 1080000.
    EXPECT_EQ(r.pcrs[k].second, static_cast<uint64_t>(pcr_packets[k]) * 27000);  // 1 ms per packet
    if (k > 0) {
      EXPECT_LE(pcr_packets[k] - pcr_packets[k - 1], 40);
    }
  }
  EXPECT_GT(r.packets_per_pid.at(0x101), 1800);
  // Ten PATs a second over two seconds, one packet each.
  EXPECT_EQ(r.packets_per_pid.at(0), 20);  // the PAT every 0.1 s
}

TEST(Tsgen, LongExtendedTextIsSplitIntoNumberedDescriptors) {
  const std::string text(600, 'x');
  const Generated g = t::run_tsgen("service 1\n  event 1\n    start +0\n    duration 60\n    extended eng \"" + text + "\"\n");
  ASSERT_EQ(g.run.status, 0) << g.run.err;
  const ref::Report r = ref::read(g.stream);
  Bytes expected;
  // A descriptor's payload is at most 255 bytes, and 6 go to the number byte, the language (3),
  // the items length and the text length. That leaves 249, so 600 characters split into 249 + 249
  // + 102. The count works in characters because ISO 6937 writes x as one byte and has no
  // selector.
  const size_t first = 255 - 6;
  t::append(expected, t::extended_event_descriptor(0, 2, "eng", {}, t::dvb_text(text.substr(0, first))));
  t::append(expected, t::extended_event_descriptor(1, 2, "eng", {}, t::dvb_text(text.substr(first, first))));
  t::append(expected, t::extended_event_descriptor(2, 2, "eng", {}, t::dvb_text(text.substr(2 * first))));
  // The description sets no stream or network id, so both are the default 1. Segment and table
  // range are given in full, as the event lies in the first segment of the only schedule table.
  const t::EitHeader h = {.table_id = 0x50, .service_id = 1, .transport_stream_id = 1, .original_network_id = 1,
                          .segment_last_section_number = 0, .last_table_id = 0x50};
  const Bytes schedule = t::eit(h, {{1, kStart, 60, expected}});
  bool seen = false;
  // Searches for this one section rather than comparing the whole stream, so the other tables may
  // change without touching this check.
  for (const auto &s : r.sections) seen = seen || s.bytes == schedule;
  EXPECT_TRUE(seen);
}

// 32-bit seconds end on 2038-01-19 03:14:07 and the 16-bit MJD on 2038-04-22: tsgen writes
// times on both sides of each, as the builder (and a receiver) reads them.
TEST(Tsgen, TimesOnBothSidesOf2038AndOfTheMjdWrap) {
  struct Case {
    const char *time;
    int64_t seconds;
  };
  // The cases sit on both sides of each limit: the second is the first value beyond a signed
  // 32-bit counter, and the third and fourth are the seconds just before and at the MJD wrap.
  const Case cases[] = {
      {"2037-12-31 23:59:59", 2145916799}, {"2038-01-19 03:14:08", 2147483648},
      {"2038-04-22 23:59:59", 2155593599}, {"2038-04-23 00:00:00", 2155593600},
      {"2040-06-01 12:00:00", 2222164800},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.time);
    const Generated dvb = t::run_tsgen(std::string("tdt\ntime ") + c.time + "\nduration 1\n");
    ASSERT_EQ(dvb.run.status, 0) << dvb.run.err;
    // If no TDT was found, the index yields an empty map, so the comparison fails with a message
    // instead of throwing. Exactly one distinct TDT is expected in the one-second stream.
    EXPECT_EQ(keys(sections_by_pid(ref::read(dvb.stream))[0x0014]), std::set<Bytes>{t::tdt(c.seconds)});
    const Generated atsc = t::run_tsgen(std::string("system atsc\nstt\ntime ") + c.time + "\nduration 1\n");
    ASSERT_EQ(atsc.run.status, 0) << atsc.run.err;
    // Only the presence of the STT is checked, because its PID is shared with other ATSC tables.
    // The offset 18 is the default here, as the description sets none.
    EXPECT_TRUE(sections_by_pid(ref::read(atsc.stream))[0x1FFB].count(t::stt(t::gps_from_unix(c.seconds, 18), 18)));
  }
  // After the wrap the field counts from 0 again.
  EXPECT_EQ(t::mjd_utc(2155593600), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(t::mjd_utc(2155593599), (Bytes{0xFF, 0xFF, 0x23, 0x59, 0x59}));
}

TEST(Tsgen, BadDescriptionsNameTheLineAndExitWith1) {
  struct Case {
    const char *description;
    const char *message;  // after "tsgen: FILE:"
  };
  // The expected number is not always that of the last line read. Blank lines count, an event
  // without a start is reported at its event line, and a bouquet that lists an unknown service at
  // its bouquet line.
  const Case cases[] = {
      {"bogus 1\n", "1: unknown keyword bogus"},
      {"transport_stream_id 70000\n", "1: transport_stream_id 70000 is above 65535"},
      {"transport_stream_id\n", "1: usage: transport_stream_id N"},
      {"duration ten\n", "1: duration must be a positive number of seconds: ten"},
      {"\n\nservice 1\n  name \"Ж\"\n", "4: text cannot be encoded: character U+0416 (Ж) has no code in ISO 6937"},
      {"service 1\n  name 8859-12:\"x\"\n", "2: unknown character table 8859-12 (6937, 8859-N, 8859-N/long, 8859-N/bare, ucs2, utf8)"},
      {"service 1\n  name \"open\n", "2: text without closing quote"},
      {"service 1\n  name \"a\\q\"\n", "2: unknown escape \\q (use \\n, \\\", \\\\ or \\uXXXX)"},
      {"service 1\ntdt\n", "2: tdt belongs before the first service or bouquet"},
      {"event 1\n", "1: event belongs inside a service block"},
      {"service 1\nservice 1\n", "2: service 1 already described on line 1"},
      {"service 1\n  event 1\n    duration 1:00:00\n", "2: event 1 has no start"},
      {"service 1\n  event 1\n    start 2026-13-01 00:00:00\n", "3: time must be YYYY-MM-DD HH:MM:SS: 2026-13-01 00:00:00"},
      {"time 2026-02-29 00:00:00\n", "1: no such day: 2026-02-29 00:00:00"},
      {"service 1\n  event 1\n    item \"a\" \"b\"\n", "3: item follows the extended line it belongs to"},
      {"service 1\n  services 1\n", "2: services belongs inside a bouquet block, not a service block"},
      {"bouquet 1\n  services 9\n", "1: bouquet 1 lists service 9, which is not described"},
      {"service 1\n  pmt_pid 0x10\n", "1: PID 0x0010 of the PMT of service 1 is reserved for SI tables"},
      {"service 1\n  pmt_pid 0x100\nservice 2\n  stream 2 0x100\n",
       "3: PID 0x0100 of a stream of service 2 is already used by the PMT of service 1"},
      {"service 1\n  stream 2 0x100\n  es_descriptor 0x0A 123\n", "3: hexadecimal bytes need an even number of digits: 123"},
      {"service 1\n  ac3\n", "2: ac3 follows the stream it describes"},
      {"service 1\n  lcn 1024\n", "2: logical channel number 1024 is above 1023"},
      {"repeat xyz 1\n", "1: no table xyz to repeat"},
      {"system atsc\nservice 1\n", "2: an ATSC service needs a channel MAJOR.MINOR line"},
      {"system atsc\nservice 1\n  channel 2.1\n  short_name \"EIGHTCHR\"\n", "4: short_name longer than 7 characters"},
      {"system atsc\nservice 1\n  channel 2.1\n  long_name huffman \"é\"\n",
       "4: text cannot be encoded: Huffman text holds only 7-bit characters 0x01-0x7F"},
      {"service 1\n  name \"a\"x\n", "2: no space after a closing quote"},
  };
  for (const Case &c : cases) {
    const Generated g = t::run_tsgen(c.description);
    EXPECT_EQ(g.run.status, 1) << c.description;
    // A refused description must not leave an output file behind.
    EXPECT_FALSE(g.written) << c.description;
    const std::string err = g.run.err;
    // The path of the description differs from run to run, so the comparison starts after ".tsd:",
    // five characters on. The ASSERT keeps a missing match from being used as an offset.
    const size_t colon = err.find(".tsd:");
    ASSERT_NE(colon, std::string::npos) << err;
    EXPECT_EQ(err.substr(0, 7), "tsgen: ");
    // Equality up to the newline also rules out a second message after the first.
    EXPECT_EQ(err.substr(colon + 5), std::string(c.message) + "\n") << c.description;
  }
}

TEST(Tsgen, EveryCutOfAGoodDescriptionIsRefusedOrMadeNeverCrashes) {
  const std::string good = R"(transport_stream_id 1
network_name "N"
service 1
  name "A"
  stream 2 0x101
  event 1
    start +0
    duration 60
    short eng "E" "T"
    extended eng "X"
    item "D" "I"
bouquet 2
  name "B"
  services 1
)";
  // The first cut leaves an empty description. The step of 7 puts later cuts inside keywords,
  // numbers, quoted text and between lines, so some prefixes are complete and others are not; that
  // is why both statuses are accepted.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    const Generated g = t::run_tsgen(good.substr(0, cut));
    EXPECT_TRUE(g.run.status == 0 || g.run.status == 1) << cut << ": " << g.run.status << " " << g.run.err;
    if (g.run.status == 1) {
      // rfind with position 0 can match only at the very start, so this is a prefix check.
      EXPECT_EQ(g.run.err.rfind("tsgen: ", 0), 0u) << g.run.err;
    }
  }
}

TEST(Tsgen, TheBundledSampleIsACleanStreamOfItsServicesAndTwoDaysOfSchedule) {
  const Generated g = t::run_tsgen(t::read_file(t::source_dir() + "/samples/sample.tsd"));
  ASSERT_EQ(g.run.status, 0) << g.run.err;
  const ref::Report r = ref::read(g.stream);
  expect_clean(r);
  // 30 s at 1 Mbit/s, up to the end of the last table burst.
  EXPECT_GE(g.stream.size(), 3750000u);
  // The upper bound lets the last burst run over the nominal end by fewer than 20 packets.
  EXPECT_LT(g.stream.size(), 3750000u + 20 * 188);
  std::set<unsigned> sdt_services;
  std::set<std::pair<unsigned, unsigned>> schedule;  // service, section number
  int64_t last_tdt = 0;
  for (const auto &s : r.sections) {
    // The BAT shares PID 0x11, so table id 0x42 singles out the SDT of this stream.
    if (s.pid == 0x11 && s.bytes[0] == 0x42) {
      // The service loop starts at byte 11, after 8 header bytes, the network id and a reserved
      // byte, and ends before the 4 CRC bytes. An entry is 5 bytes plus its descriptors, whose
      // 12-bit length is in bytes 3 and 4 of the entry.
      for (size_t i = 11; i + 5 <= s.bytes.size() - 4;) {
        sdt_services.insert(static_cast<unsigned>(s.bytes[i] << 8 | s.bytes[i + 1]));
        i += 5 + ((s.bytes[i + 3] & 0x0F) << 8 | s.bytes[i + 4]);
      }
    }
    // The set folds repeated transmissions, so its size counts distinct sections per service
    // rather than sections sent.
    if (s.pid == 0x12 && s.bytes[0] == 0x50) schedule.insert({static_cast<unsigned>(s.bytes[3] << 8 | s.bytes[4]), s.bytes[6]});
    // Decoded by hand, so the result does not rest on the builder: days since 1970 (MJD 40587 is
    // 1970-01-01), then two decimal digits each for hours, minutes and seconds. An hour byte of
    // 0x12 gives 36000 + 2 * 3600 = 43200. The last TDT in the stream wins.
    if (s.pid == 0x14) last_tdt = ((s.bytes[3] << 8 | s.bytes[4]) - 40587) * 86400LL + (s.bytes[5] >> 4) * 36000 +
                                  (s.bytes[5] & 15) * 3600 + (s.bytes[6] >> 4) * 600 + (s.bytes[6] & 15) * 60 +
                                  (s.bytes[7] >> 4) * 10 + (s.bytes[7] & 15);
  }
  EXPECT_EQ(sdt_services, (std::set<unsigned>{0x101, 0x102, 0x103, 0x104}));
  // Three TV services, 16 segments of 3 hours each over two days.
  EXPECT_EQ(schedule.size(), 3u * 16);
  // In a 30-second stream the TDTs come at 0, 5, 10, 15, 20 and 25 seconds.
  EXPECT_EQ(last_tdt, kStart + 25);  // the TDT every 5 s
}

TEST(Tsgen, UsageAndUnreadableInput) {
  // Wrong usage exits with 2, apart from the 1 used for a description that cannot be read or
  // understood.
  const t::RunResult usage = t::run_program(t::build_dir() + "/tsgen", {});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "usage: tsgen DESCRIPTION OUTPUT.ts\n");
  const std::string dir = t::make_temp_dir("tsgen-missing");
  // The new directory is empty, so the input cannot exist. There is no line to name in this case,
  // so the message gives only the path.
  const t::RunResult missing = t::run_program(t::build_dir() + "/tsgen", {dir + "/none.tsd", dir + "/out.ts"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tsgen: cannot read " + dir + "/none.tsd\n");
}

}  // namespace
