// End-to-end runs of `chansweep -ts` on streams dated on both sides of 2038-01-19 (32-bit
// seconds) and of 2038-04-22 (the 16-bit MJD wrap): stream time, EPG dump and ATSC event times.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/epg_test_support.hpp"
#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/ts_packetizer.hpp"

namespace {

using chansweep::test::has_line;
using chansweep::test::log_messages;

namespace t = chansweep::test;
using t::Bytes;
using Lines = std::vector<std::string>;

// Builds small transport streams in memory, writes them to a temporary directory, runs the
// chansweep program on them and compares its output, log and EPG dump with expected text. The
// stream builders take the current time and the event starts as 64-bit Unix seconds and encode
// them into the broadcast tables, so each expected date has passed through encoding and the
// program's own decoding. DVB cases check the dump and the time stamps in the log. The ATSC cases
// check the system time and the event start that the parser logs.
constexpr unsigned kTsid = 0x0401;
constexpr unsigned kOnid = 0x2000;
// The program prints these identifiers in decimal, network first: 0x2000, 0x0401 and 0x0101 appear
// in the dump as 8192-1025-257, and the service alone as '257'.
constexpr unsigned kService = 0x0101;


// Start is in Unix seconds, UTC, and duration in seconds: 3600 is dumped as length 60:00. The name
// also yields the description, "About " plus the name, which the expected dump lines repeat.
struct Event {
  unsigned id;
  int64_t start;  // t::kUndefinedTime for the all-ones start
  unsigned duration;
  std::string name;
};

// PAT, PMT, SDT, TDT and TOT at now, and an EIT schedule section of the events, twice.
Bytes dvb_stream(int64_t now, const std::vector<Event> &events) {
  std::vector<t::EitEvent> eit_events;
  for (const Event &e : events) {
    eit_events.push_back({e.id, e.start, e.duration,
                          t::short_event_descriptor("eng", t::dvb_text(e.name), t::dvb_text("About " + e.name))});
  }
  t::TsBuilder b;
  // Both rounds carry identical sections, yet the expected dumps list each event once, so a
  // repeated event must not be counted as a new one.
  for (int round = 0; round < 2; ++round) {
    b.section(0x0000, t::pat(kTsid, {{kService, 0x0100}}));
    b.section(0x0100, t::pmt(kService, 0x0101, {}, {{0x02, 0x0101}}));
    b.section(0x0011, t::sdt(kTsid, kOnid,
                             {{kService, t::service_descriptor(1, t::dvb_text("Prov"), t::dvb_text("One")), true}}));
    b.section(0x0014, t::tdt(now));
    b.section(0x0014, t::tot(now));
    b.section(0x0012, t::eit({0x50, kService, kTsid, kOnid}, eit_events));
    b.null_packets(200);
  }
  return b.bytes();
}

// The stamp ends in a space because the test appends "#EPG" straight after it. The dump must match
// line for line, with nothing extra before or after.
struct DvbCase {
  const char *name;
  int64_t now;
  std::vector<Event> events;
  std::string stamp;  // the stream time as the trace shows it
  Lines dump;
};

TEST(Dates, DvbStreamTimeAndEpgDumpOnBothSidesOf2038AndOfTheMjdWrap) {
  // The dates step over each limit in turn. In the wrap case the first event falls on the last day
  // a 16-bit MJD can hold, 65535, and the second on the day after, which no longer fits. Starts
  // are dumped with seconds only when these are not zero: 23:59:59 but 08:00. In the last case the
  // undated event is dropped, so the event with id 2 becomes Program #1.
  const DvbCase cases[] = {
      {"2030",
       t::utc(2030, 6, 15, 8, 0, 0),
       {{1, t::utc(2030, 6, 15, 8, 0, 0), 3600, "Morning"}},
       "{2030-06-15 08:00:00} ",
       {"Channel 8192-1025-257: 1 programs",
        "Program #1; event_id: 1, version: 0, start: 2030-06-15 08:00, length: 60:00, name: 'Morning', description:",
        "About Morning"}},
      {"last second of 2037, an event across 2038-01-19",
       t::utc(2037, 12, 31, 23, 59, 59),
       {{1, t::utc(2037, 12, 31, 23, 59, 59), 1800, "New Year"}, {2, t::utc(2038, 1, 19, 3, 0, 0), 3 * 3600, "Wrap"}},
       "{2037-12-31 23:59:59} ",
       {"Channel 8192-1025-257: 2 programs",
        "Program #1; event_id: 1, version: 0, start: 2037-12-31 23:59:59, length: 30:00, name: 'New Year', "
        "description:",
        "About New Year",
        "Program #2; event_id: 2, version: 0, start: 2038-01-19 03:00, length: 180:00, name: 'Wrap', description:",
        "About Wrap"}},
      {"2038-03-01",
       t::utc(2038, 3, 1, 12, 0, 0),
       {{5, t::utc(2038, 3, 1, 12, 0, 0), 5400, "Film"}},
       "{2038-03-01 12:00:00} ",
       {"Channel 8192-1025-257: 1 programs",
        "Program #1; event_id: 5, version: 0, start: 2038-03-01 12:00, length: 90:00, name: 'Film', description:",
        "About Film"}},
      {"across the MJD wrap",
       t::utc(2038, 4, 22, 23, 0, 0),
       {{1, t::utc(2038, 4, 22, 23, 0, 0), 3600, "Last"}, {2, t::utc(2038, 4, 23, 0, 0, 0), 3600, "First"}},
       "{2038-04-22 23:00:00} ",
       {"Channel 8192-1025-257: 2 programs",
        "Program #1; event_id: 1, version: 0, start: 2038-04-22 23:00, length: 60:00, name: 'Last', description:",
        "About Last",
        "Program #2; event_id: 2, version: 0, start: 2038-04-23 00:00, length: 60:00, name: 'First', description:",
        "About First"}},
      {"after the MJD wrap",
       t::utc(2040, 1, 1, 0, 0, 0),
       {{3, t::utc(2040, 1, 1, 6, 30, 0), 600, "Later"}},
       "{2040-01-01 00:00:00} ",
       {"Channel 8192-1025-257: 1 programs",
        "Program #1; event_id: 3, version: 0, start: 2040-01-01 06:30, length: 10:00, name: 'Later', description:",
        "About Later"}},
      {"an undefined start",
       t::utc(2030, 6, 15, 8, 0, 0),
       {{1, t::kUndefinedTime, 3600, "Nowhen"}, {2, t::utc(2030, 6, 15, 9, 0, 0), 3600, "Then"}},
       "{2030-06-15 08:00:00} ",
       {"Channel 8192-1025-257: 1 programs",
        "Program #1; event_id: 2, version: 0, start: 2030-06-15 09:00, length: 60:00, name: 'Then', description:",
        "About Then"}},
  };
  for (const DvbCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = t::make_temp_dir("dates");
    const std::string file = dir + "/stream.ts";
    const Bytes stream = dvb_stream(c.now, c.events);
    t::write_file(file, std::string(stream.begin(), stream.end()));
    const std::string dump = dir + "/epg.txt";
    const t::RunResult r = t::run_chansweep({"-ts", file, "0", dump}, {"CHANSWEEP_CLOCK=virtual"});
    const Lines log = t::log_messages(r.err);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t::lines_of(r.out), Lines{"test: '257' 'Prov' 'One'"});
    // rfind with position 0 tests for a prefix: only the stamp and the start of the message are
    // fixed, as the rest of such a line differs by event.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string &l) { return l.rfind(c.stamp + "#EPG", 0) == 0; }))
        << c.stamp;
    EXPECT_EQ(t::lines_of(t::read_file(dump)), c.dump);
  }
}

// The undated event is still logged, with both start and end as -1 and the 3600 seconds not added,
// before the cache turns it away. The dump test above sees only its absence; this one pins the
// reason given.
TEST(Dates, AnUndefinedStartIsRefusedAsInvalidProgramData) {
  const std::string dir = t::make_temp_dir("dates");
  const Bytes stream = dvb_stream(t::utc(2030, 6, 15, 8, 0, 0), {{1, t::kUndefinedTime, 3600, "Nowhen"}});
  t::write_file(dir + "/stream.ts", std::string(stream.begin(), stream.end()));
  const t::RunResult r = t::run_chansweep({"-ts", dir + "/stream.ts", "0"}, {"CHANSWEEP_CLOCK=virtual"});
  const Lines log = t::log_messages(r.err);
  EXPECT_TRUE(has_line(log, "{2030-06-15 08:00:00} #EPG start_tm_sec: -1, end_tm_sec: -1"));
  EXPECT_TRUE(has_line(log, "[epg_cache] add_program_if_newer: invalid new program data: -1, -1, Nowhen"));
}

// ATSC: MGT, TVCT and STT on the base PID, the EIT-0 on its own PID.
Bytes atsc_stream(int64_t now, int64_t event_start) {
  constexpr unsigned kBase = 0x1FFB;
  constexpr unsigned kEitPid = 0x1D00;
  // The same offset converts the times to GPS seconds and is sent in the STT. The two must agree,
  // or the decoded times would be off by the difference and miss the expected values.
  constexpr unsigned kLeap = 18;
  // Both sections are built before the loop because the MGT states their sizes in bytes. The
  // source_id 3 given here must also match the first argument of the EIT, which ties the events to
  // this channel.
  const Bytes tvct = t::tvct(kTsid, {{.short_name = "KABC", .major = 7, .minor = 1, .channel_tsid = kTsid,
                                      .program_number = 3, .source_id = 3}});
  const Bytes eit = t::atsc_eit(3, {{1, t::gps_from_unix(event_start, kLeap), 3600, t::mss_text("News"), {}, 0}});
  t::TsBuilder b;
  for (int round = 0; round < 2; ++round) {
    b.section(0x0000, t::pat(kTsid, {{3, 0x0030}}));
    b.section(0x0030, t::pmt(3, 0x0031, {}, {{0x02, 0x0031}, {0x81, 0x0034}}));
    b.section(kBase, t::mgt({{0x0000, kBase, 0, static_cast<uint32_t>(tvct.size()), {}},
                             {0x0100, kEitPid, 0, static_cast<uint32_t>(eit.size()), {}}}));
    b.section(kBase, tvct);
    b.section(kBase, t::stt(t::gps_from_unix(now, kLeap), kLeap));
    b.section(kEitPid, eit);
    b.null_packets(200);
  }
  return b.bytes();
}

TEST(Dates, AtscSystemTimeAndEventStartsOf2040) {
  struct Case {
    int64_t now, start;
    std::string stamp;
  };
  const Case cases[] = {
      {t::utc(2030, 6, 15, 8, 0, 0), t::utc(2030, 6, 15, 9, 0, 0), "{2030-06-15 08:00:00} "},
      {t::utc(2040, 6, 1, 12, 0, 0), t::utc(2040, 6, 1, 13, 0, 0), "{2040-06-01 12:00:00} "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stamp);
    const std::string dir = t::make_temp_dir("dates");
    const Bytes stream = atsc_stream(c.now, c.start);
    t::write_file(dir + "/atsc.ts", std::string(stream.begin(), stream.end()));
    const t::RunResult r = t::run_chansweep({"-ts", dir + "/atsc.ts", "0"}, {"CHANSWEEP_CLOCK=virtual"});
    const Lines log = t::log_messages(r.err);
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected name is the generated 'service_3' with no provider, although the TVCT carries
    // the short name KABC.
    EXPECT_EQ(t::lines_of(r.out), Lines{"test: '3' '{null}' 'service_3'"});
    EXPECT_TRUE(has_line(log, c.stamp + "dvb_si_parser_parse_atsc_stt()"));
    // The start is compared in full Unix seconds. For 2040-06-01 13:00 that is 2222168400, above
    // the signed 32-bit limit of 2147483647, so a narrowed value would print differently.
    EXPECT_TRUE(has_line(log, "dvb_si_parser_parse_atsc_eit() start_tm_sec: " + std::to_string(c.start) +
                                  ", length_sec: 3600"));
  }
}

}  // namespace
