// Generator round trips at the parser level: a stream that tsgen makes from a description, read
// back into sections and fed to the SI parser one section at a time, yields what the description says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "dvb/text/charset_tools.h"
#include "dvb/epg/epg_cache.h"
#include "tests/support/test_env.hpp"
#include "tests/support/si_test_support.hpp"
#include "tests/support/tsgen_runner.hpp"
#include "tests/support/ts_reference_reader.hpp"

namespace {

using namespace chansweep::si_test;
namespace ref = chansweep::test::reference;

std::string quoted(const char *text) { return text != nullptr ? "'" + std::string(text) + "'" : "none"; }

// An offline parser, as for a recorded stream, with a clean EPG cache and the program's default
// text table.
class SiTsgenRoundTrip : public SiParserTest {
 protected:
  void SetUp() override {
    SiParserTest::SetUp();
    parser_->offline = 1;
    dvb_default_encoding = 1;
    reset_epg_cache();
  }
  void TearDown() override {
    SiParserTest::TearDown();
    reset_epg_cache();
  }

  // Makes the stream, reads it back with the reference reader and hands every section, in stream
  // order, to the parser; keeps what the parser logged.
  void run(const std::string &description) {
    const Generated g = run_tsgen(description);
    ASSERT_EQ(g.run.status, 0) << g.run.err;
    const ref::Report report = ref::read(g.stream);
    ASSERT_FALSE(report.sections.empty());
    ASSERT_EQ(report.crc_errors + report.continuity_errors + report.dropped_partials, 0);
    log_ = stderr_lines([&] {
      for (const ref::Section &s : report.sections)
        EXPECT_EQ(dvb_si_parser_next(parser_, s.bytes.data(), static_cast<int>(s.bytes.size())), 1);
    });
    EXPECT_EQ(parser_->crc_error_count, 0);
  }

  // Every channel on one line, by service id: all that the tables put into it.
  Lines channel_lines() const {
    std::vector<const dvb_channel *> channels;
    for (const dvb_channel *c = parser_->channels; c != nullptr; c = c->next) channels.push_back(c);
    std::sort(channels.begin(), channels.end(), [](auto *a, auto *b) { return a->service_id < b->service_id; });
    Lines lines;
    for (const dvb_channel *c : channels) {
      char ids[256];
      snprintf(ids, sizeof ids, "0x%04x pmt 0x%04x%s type 0x%02x%s video 0x%04x audio 0x%04x lcn %d source 0x%x%s%s%s",
               c->service_id, c->pmt_pid, c->pmt_parsed ? "" : " (unparsed)", c->service_type,
               dvb_can_play_st(parser_, c->service_type) ? "" : " unplayable", c->video_pid, c->audio_pid, c->lcn,
               c->source_id, c->listed ? "" : " unlisted", c->scrambled ? " scrambled" : "", c->free_ca_mode ? " free_CA" : "");
      lines.push_back(std::string(ids) + " name " + quoted(c->service_name) + " short " + quoted(c->short_name) +
                      " provider " + quoted(c->provider_name));
    }
    return lines;
  }

  // Every bouquet on one line, entries in list order (newest first).
  Lines bouquet_lines() const {
    Lines lines;
    for (const dvb_bouquet *b = bouquets_; b != nullptr; b = b->next) {
      char id[32];
      snprintf(id, sizeof id, "0x%04x ", b->bouquet_id);
      std::string line = id + quoted(b->name) + ":";
      for (const dvb_bouquet_entry *e = b->entries; e != nullptr; e = e->next) {
        char entry[64];
        snprintf(entry, sizeof entry, " %u/%u/0x%04x type 0x%02x", e->original_network_id, e->transport_stream_id,
                 e->service_id, e->service_type);
        line += entry;
      }
      lines.push_back(line);
    }
    return lines;
  }

  std::string epg_dump() const {
    const std::string path = make_temp_dir("epg") + "/epg.txt";
    EXPECT_EQ(epg_cache_dump_all(path.c_str()), 1);
    return read_file(path);
  }

  Lines log_;
};

TEST_F(SiTsgenRoundTrip, DvbServicesBouquetScheduleAndTimeAreWhatTheDescriptionSays) {
  ASSERT_NO_FATAL_FAILURE(run(R"(transport_stream_id 0x0401
original_network_id 0x2100
network_id 0x3001
network_name "Netz Süd"
time 2026-03-14 18:30:00
tdt
repeat tdt 0.5
duration 2

service 0x0101
  type 0x19
  name "\u0086Télé\u0087 Zürich"
  provider 8859-5:"Провайдер"
  pmt_pid 0x0100
  stream 0x1B 0x0101
  stream 0x04 0x0102
  stream 0x03 0x0103
  lcn 1
  event 1
    start 2026-03-14 18:00:00
    duration 01:00:00
    version 3
    short eng "Evening News" "Headlines"
    extended eng "The day's events in detail."
    item "Presenter" "Anna Berg"
  event 2
    start 2026-03-14 19:00:00
    duration 5400
    short eng "Film" "A film"
  event 2
    start 2026-03-14 19:00:00
    duration 01:45:00
    version 3
    short eng "Film: Director's Cut" "The longer cut"
  event 3
    start 2026-03-19 21:00:00
    duration 00:45:00
    short deu 8859-15:"Fußball" 8859-15:"Tore, Szenen, 5 €"
service 0x0102
  type 0x02
  name ucs2:"Ραδιόφωνο"
  provider utf8:"Radio für alle"
  pmt_pid 0x0200
  stream 0x06 0x0201
  ac3
  lcn 200 hidden
service 0x0103
  type 0x01
  name 8859-2/long:"Łódź TV"
  provider "Pay Co"
  pmt_pid 0x0300
  stream 0x02 0x0301
  stream 0x03 0x0302
  ca 0x0B00 0x0310
  scrambled
  lcn 3
  event 0x0700
    start 2026-03-14 20:00:30
    duration 00:29:30
    short rus utf8:"Ночные новости" ucs2:"Итоги дня"
service 0x0104
  type 0x0C
  name "Daten"
  pmt_pid 0x0400
  stream 0x0B 0x0401
  lcn 900

bouquet 0x5001
  name 8859-7:"Μπουκέτο"
  services 0x0101 0x0104 0x0103
)"));
  EXPECT_EQ(parser_->original_network_id, 0x2100);
  EXPECT_EQ(parser_->transport_stream_id, 0x0401);
  EXPECT_EQ(parser_->pmt_count, 4);
  EXPECT_EQ(parser_->parsed_pmt_count, 4);
  EXPECT_TRUE(parser_->sdt_sections.complete);
  EXPECT_TRUE(parser_->nit_parsed);
  EXPECT_FALSE(parser_->is_atsc);
  EXPECT_FALSE(parser_->skip_transponder);
  // A service descriptor without a provider carries an empty provider name.
  EXPECT_EQ(channel_lines(),
            (Lines{"0x0101 pmt 0x0100 type 0x19 video 0x0101 audio 0x0102 lcn 1 source 0x0 name 'Télé Zürich' short 'Télé' "
                   "provider 'Провайдер'",
                   "0x0102 pmt 0x0200 type 0x02 video 0x0000 audio 0x0201 lcn 200 source 0x0 name 'Ραδιόφωνο' short none "
                   "provider 'Radio für alle'",
                   "0x0103 pmt 0x0300 type 0x01 video 0x0301 audio 0x0302 lcn 3 source 0x0 scrambled free_CA name 'Łódź TV' "
                   "short none provider 'Pay Co'",
                   "0x0104 pmt 0x0400 type 0x0c unplayable video 0x0000 audio 0x0000 lcn 900 source 0x0 name 'Daten' short none "
                   "provider ''"}));
  // The data service is listed in the bouquet but is no playable entry.
  EXPECT_EQ(bouquet_lines(), (Lines{"0x5001 'Μπουκέτο': 8448/1025/0x0103 type 0x01 8448/1025/0x0101 type 0x19"}));
  // The last TDT, sent one second into the stream.
  EXPECT_EQ(_current_time, utc(2026, 3, 14, 18, 30, 1));
  // Event 1's version 3 is the version of the present/following table, which must therefore carry
  // event 2 as its later version says (the cache takes no equal version from the schedule). The
  // items and text of the extended descriptor follow the short text.
  EXPECT_EQ(epg_dump(),
            "Channel 8448-1025-257: 3 programs\n"
            "Program #1; event_id: 1, version: 3, start: 2026-03-14 18:00, length: 60:00, name: 'Evening News', description:\n"
            "Headlines\nPresenter: Anna Berg\nThe day's events in detail.\n"
            "Program #2; event_id: 2, version: 3, start: 2026-03-14 19:00, length: 105:00, name: 'Film: Director's Cut', "
            "description:\n"
            "The longer cut\n"
            "Program #3; event_id: 3, version: 0, start: 2026-03-19 21:00, length: 45:00, name: 'Fußball', description:\n"
            "Tore, Szenen, 5 €\n"
            "Channel 8448-1025-259: 1 programs\n"
            "Program #1; event_id: 1792, version: 0, start: 2026-03-14 20:00:30, length: 29:30, name: 'Ночные новости', "
            "description:\n"
            "Итоги дня\n");
}

TEST_F(SiTsgenRoundTrip, AtscChannelsTitlesAndSystemTimeAreWhatTheDescriptionSays) {
  ASSERT_NO_FATAL_FAILURE(run(R"(system atsc
transport_stream_id 0x0ABC
time 2026-07-04 12:00:00
stt
gps_utc_offset 15
duration 2

service 3
  channel 7.1
  short_name "WABC"
  long_name eng "WABC Seven HD"
  source_id 0x44
  pmt_pid 0x30
  stream 0x02 0x31
  stream 0x81 0x34
  event 0x101
    start +0
    duration 1800
    title eng huffman "News at Noon"
  event 0x102
    start +1800
    duration 600
    title spa "El Tiempo"
service 4
  channel 7.2
  type 3
  long_name huffman "Classic Radio"
  pmt_pid 0x40
  stream 0x81 0x41
  hidden
service 5
  channel 7.3
  type 1
  short_name "ANLG"
  pmt_pid 0x50
  stream 0x02 0x51
)"));
  EXPECT_TRUE(parser_->is_atsc);
  EXPECT_TRUE(parser_->has_mgt);
  ASSERT_EQ(parser_->atsc_pid_count, 1);
  EXPECT_EQ(parser_->atsc_pids[0], 0x1D00);
  EXPECT_EQ(parser_->transport_stream_id, 0x0ABC);
  EXPECT_TRUE(parser_->vct_sections.complete);
  EXPECT_FALSE(parser_->skip_transponder);
  EXPECT_EQ(parser_->parsed_pmt_count, 3);
  // Short names only reach the log; a channel without extended channel name has no name; the
  // hidden channel is recorded like the others.
  EXPECT_EQ(channel_lines(),
            (Lines{"0x0003 pmt 0x0030 type 0x02 video 0x0031 audio 0x0034 lcn 0 source 0x44 name 'WABC Seven HD' short none "
                   "provider none",
                   "0x0004 pmt 0x0040 type 0x03 video 0x0000 audio 0x0041 lcn 0 source 0x4 name 'Classic Radio' short none "
                   "provider none",
                   "0x0005 pmt 0x0050 type 0x01 unplayable video 0x0051 audio 0x0000 lcn 0 source 0x5 name none short none "
                   "provider none"}));
  EXPECT_TRUE(has_line(log_, "dvb_si_parser_parse_tvct() pn:0x3 (WABC) WABC Seven HD {2} lcn=7.1 soi=0x44"));
  EXPECT_TRUE(has_line(log_, "dvb_si_parser_parse_tvct() pn:0x5 (ANLG) <NULL> {1} lcn=7.3 soi=0x5"));
  const Lines titles = lines_starting(log_, "dvb_si_parser_parse_atsc_eit() 0x");
  EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()),
            (std::set<std::string>{"dvb_si_parser_parse_atsc_eit() 0x44/0x101 eng: News at Noon",
                                   "dvb_si_parser_parse_atsc_eit() 0x44/0x102 spa: El Tiempo"}));
  // The last STT, one second into the stream, with the GPS-UTC offset it carries.
  EXPECT_EQ(_current_time, utc(2026, 7, 4, 12, 0, 1));
}

}  // namespace
