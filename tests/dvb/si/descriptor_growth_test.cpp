// Descriptors may grow: a later revision of a standard appends fields to a descriptor, and an old
// receiver reads the fields it knows within the descriptor's own length. Every table handler is
// given sections in which one descriptor at a time carries extra bytes, and what it makes of the
// section must be what it makes of the plain one. (Name descriptors are all text and cannot grow.)
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dvb/epg/epg_cache.h"
#include "tests/support/si_test_support.hpp"

using namespace chansweep::si_test;
using chansweep::text_or_null;

namespace {

// Passes descriptors through unchanged but for the one numbered target (in the order of the calls), which gets extra bytes
// at the end of its body, counted in its length byte. The bytes look like the start of another
// descriptor, as a misreading parser would take them.
class Grow {
 public:
  Grow(int target, int extra) : target_(target), extra_(extra) {}
  Bytes operator()(const Bytes &d) {
    if (count_++ != target_) return d;
    static const uint8_t kExtra[] = {0x48, 0x05, 0x01};
    Bytes grown = d;
    grown[1] = static_cast<uint8_t>(grown[1] + extra_);
    grown.insert(grown.end(), kExtra, kExtra + extra_);
    return grown;
  }
  int count() const { return count_; }

 private:
  int target_;
  int extra_;
  int count_ = 0;
};

using SectionMaker = std::function<Bytes(Grow &)>;

Bytes pmt_section(Grow &g) {
  return pmt(0x101, 0x100, g(ca_descriptor(0x0B00, 0x1234)),
             {{0x1B, 0x100, g(descriptor(0x52, {0x01}))},
              {0x06, 0x101, cat({g(ac3_descriptor()), g(teletext_descriptor({{}}))})},
              {0x06, 0x102, g(registration_descriptor(0x41432D33))},  // "AC-3"
              {0x03, 0x103, cat({g(ca_descriptor(0x0500, 0x0222)), g(descriptor(0x0A, cat({ascii("eng"), {0}})))})}});
}

Bytes nit_section(Grow &g) {
  return nit(12, network_name_descriptor(ascii("Net")),
             {{0x22, 0x33, cat({g(terrestrial_delivery_descriptor({})), g(lcn_descriptor({{0x101, 7}, {0x102, 8}}))})},
              {0x23, 0x33, cat({g(satellite_delivery_descriptor({})), g(lcn_descriptor({{0x201, 9}}))})}});
}

Bytes sdt_section(Grow &g) {
  SdtService one{0x101, cat({g(descriptor(0x5F, u32(0x28))), g(service_descriptor(0x01, ascii("Prov"), ascii("One")))})};
  SdtService two{0x102, g(service_descriptor(0x02, {}, dvb_text("\u0086Two\u0087 Radio")))};
  SdtService three{0x103, cat({g(service_descriptor(0x19, ascii("P"), ascii("Three"))), g(descriptor(0x5F, u32(1)))})};
  return sdt(0x22, 0x33, {one, two, three});
}

Bytes bat_section(Grow &g) {
  return bat(0x1234, bouquet_name_descriptor(ascii("Sky")),
             {{0x22, 0x33, cat({g(service_list_descriptor({{0x101, 0x01}, {0x102, 0x02}})), g(descriptor(0x5F, u32(2)))})},
              {0x23, 0x33, g(service_list_descriptor({{0x201, 0x19}}))}});
}

Bytes tvct_section(Grow &g) {
  VctChannel one;
  one.short_name = "ONE";
  one.major = 7;
  one.minor = 1;
  one.program_number = 0x101;
  one.source_id = 0x11;
  one.descriptors = cat({g(extended_channel_name_descriptor(mss_text("Long One"))), g(descriptor(0xA1, u24(0xE101)))});
  VctChannel two = one;
  two.short_name = "TWO";
  two.minor = 2;
  two.program_number = 0x102;
  two.descriptors = g(extended_channel_name_descriptor(mss_text("Long Two")));
  return tvct(0x22, {one, two}, g(descriptor(0xA0, mss_text("extra"))));
}

Bytes eit_section(Grow &g) {
  EitHeader header;
  header.table_id = 0x50;
  header.service_id = 0x101;
  header.transport_stream_id = 0x22;
  header.original_network_id = 0x33;
  EitEvent first{1, utc(2026, 1, 2, 20, 0, 0), 3600,
                 cat({g(short_event_descriptor("eng", ascii("News"), ascii("Today"))),
                      g(extended_event_descriptor(0, 1, "eng", {{ascii("Host"), ascii("Ann")}}, ascii("More")))})};
  EitEvent second{2, utc(2026, 1, 2, 21, 0, 0), 1800,
                  cat({g(descriptor(0x54, {0x10, 0x00})), g(short_event_descriptor("eng", ascii("Film"), {}))})};
  return eit(header, {first, second});
}

class DescriptorGrowthTest : public SiParserTest {
 protected:
  // Everything the parser and the EPG cache hold after one section, with the last log line.
  std::string parse(const Bytes &section, bool offline) {
    restart();
    reset_epg_cache();
    parser_->offline = offline ? 1 : 0;
    parser_->service_id = 0x101;
    const Lines lines = feed(section);
    std::ostringstream out;
    out << "last line: " << (lines.empty() ? "" : lines.back()) << "\n";
    const dvb_si_parser &p = *parser_;
    out << "pat " << +p.pat_parsed << " nit " << +p.nit_parsed << " pmts " << p.parsed_pmt_count << "/" << p.pmt_count
        << " skip " << +p.skip_transponder << " atsc " << +p.is_atsc << " sdt " << +p.sdt_sections.complete << " vct "
        << +p.vct_sections.complete << " onid " << p.original_network_id << " tsid " << p.transport_stream_id << "\n";
    out << "service pids";
    for (int i = 0; i < p.service_pid_count; ++i) out << " " << p.service_pids[i];
    out << "\n";
    for (const dvb_channel *c = p.channels; c != nullptr; c = c->next) {
      out << "channel " << c->service_id << " pmt " << c->pmt_pid << "/" << +c->pmt_parsed << " type "
          << c->service_type << " ca " << +c->free_ca_mode << "/" << +c->scrambled << " listed " << +c->listed
          << " v " << c->video_pid << " a " << c->audio_pid << " lcn " << c->lcn << " source " << c->source_id
          << " [" << text_or_null(c->provider_name) << "] [" << text_or_null(c->service_name) << "] ["
          << text_or_null(c->short_name) << "]\n";
    }
    for (const dvb_bouquet *b = bouquets_; b != nullptr; b = b->next) {
      out << "bouquet " << b->bouquet_id << " [" << text_or_null(b->name) << "]";
      for (const dvb_bouquet_entry *e = b->entries; e != nullptr; e = e->next) {
        out << " " << e->original_network_id << "." << e->transport_stream_id << "." << e->service_id << ":"
            << +e->service_type;
      }
      out << "\n";
    }
    const std::string dump = make_temp_dir("descriptor_growth") + "/epg.txt";
    epg_cache_dump_all(dump.c_str());
    out << read_file(dump);
    return out.str();
  }
};

TEST_F(DescriptorGrowthTest, ExtraBytesInsideAnyDescriptorChangeNothingAroundIt) {
  const struct {
    const char *table;
    SectionMaker make;
    bool offline;
  } tables[] = {
      {"PMT", pmt_section, false}, {"NIT", nit_section, false},  {"SDT", sdt_section, false},
      {"BAT", bat_section, false}, {"TVCT", tvct_section, false}, {"EIT", eit_section, true},
  };
  for (const auto &t : tables) {
    Grow none(-1, 0);
    const std::string plain = parse(t.make(none), t.offline);
    ASSERT_GT(none.count(), 1) << t.table;
    for (int target = 0; target < none.count(); ++target) {
      for (int extra = 1; extra <= 2; ++extra) {
        Grow grow(target, extra);
        EXPECT_EQ(parse(t.make(grow), t.offline), plain)
            << t.table << ": descriptor " << target << " with " << extra << " extra bytes";
      }
    }
  }
}

}  // namespace
