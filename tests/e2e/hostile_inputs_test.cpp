// End-to-end runs of the built chansweep on hostile inputs made by the test: damaged and empty
// transport streams, lying section lengths, deep XML, a huge parameter line and a huge URL. Each
// must end with a clear message and the right exit status, and lose nothing it could keep.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/epg_test_support.hpp"
#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/ts_packetizer.hpp"

namespace {

namespace t = chansweep::test;
using t::Bytes;
using Lines = std::vector<std::string>;

constexpr unsigned kTsid = 0x0401;
constexpr unsigned kOnid = 0x2000;

struct Outcome {
  int status = -1;
  Lines out;
  Lines log;  // log messages without their prefix, and direct diagnostics as they are
};

Outcome run(const std::vector<std::string> &args) {
  const t::RunResult r = t::run_chansweep(args, {"CHANSWEEP_CLOCK=virtual"});
  return {r.status, t::lines_of(r.out), t::log_messages(r.err)};
}

long count_of(const Lines &lines, const std::string &line) { return std::count(lines.begin(), lines.end(), line); }

bool has_prefix(const Lines &lines, const std::string &prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

std::string write_bytes(const std::string &name, const Bytes &bytes) {
  const std::string path = t::make_temp_dir("hostile") + "/" + name;
  t::write_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

// Two television services, 0x101 and 0x102: the PAT and their PMTs, and one SDT section naming them.
void add_psi_pmts(t::TsBuilder &b, const t::PacketOptions &options = {}) {
  b.section(0x0100, t::pmt(0x101, 0x101, {}, {{0x02, 0x101}, {0x04, 0x102}}), options);
  b.section(0x0200, t::pmt(0x102, 0x201, {}, {{0x1B, 0x201}}), options);
}
void add_psi(t::TsBuilder &b, const t::PacketOptions &options = {}) {
  b.section(0x0000, t::pat(kTsid, {{0x101, 0x100}, {0x102, 0x200}}), options);
  add_psi_pmts(b, options);
}
void add_sdt(t::TsBuilder &b, const t::PacketOptions &options = {}) {
  b.section(0x0011,
            t::sdt(kTsid, kOnid,
                   {{0x101, t::service_descriptor(1, t::dvb_text("Prov"), t::dvb_text("One"))},
                    {0x102, t::service_descriptor(0x19, t::dvb_text("Prov"), t::dvb_text("Two HD"))}}),
            options);
}

const Lines kBothServices = {"test: '257' 'Prov' 'One'", "test: '258' 'Prov' 'Two HD'"};

TEST(HostileTs, ATruncatedFileKeepsEverySectionBeforeTheCut) {
  // PAT and PMTs twice, a chunk apart so that the PMT filters are open for the second pass; the
  // only SDT comes last, right before a second SDT cut inside its first packet.
  t::TsBuilder b;
  for (int pass = 0; pass < 2; pass++) {
    add_psi(b);
    b.null_packets(200);
  }
  add_sdt(b);
  t::TsBuilder tail;
  tail.section(0x0011, t::sdt(kTsid, kOnid, {{0x101, t::service_descriptor(1, t::dvb_text("P"), t::dvb_text("Cut"))}},
                              {.version = 1}));
  Bytes stream = b.bytes();
  stream.insert(stream.end(), tail.bytes().begin(), tail.bytes().begin() + 100);
  const Outcome r = run({"-ts", write_bytes("truncated.ts", stream), "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBothServices);
  EXPECT_EQ(count_of(r.log, "Sending EOS"), 1);
}

TEST(HostileTs, AFileOfZerosEndsWithNothingFound) {
  const Outcome r = run({"-ts", write_bytes("zeros.ts", Bytes(4 << 20, 0)), "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(count_of(r.log, "Sending EOS"), 1);
  EXPECT_EQ(count_of(r.log, "Scanning finished. No channels have been found."), 1);
}

TEST(HostileTs, SectionsThatAllFailTheirCrcAreEachCountedAndDropped) {
  // Three passes of the tables with every CRC broken: the PAT never parses, so the PMT filters
  // never open, and only the PAT and SDT sections (three each) reach the parser.
  t::TsBuilder b;
  for (int pass = 0; pass < 3; pass++) {
    add_psi(b, {.corrupt_crcs = true});
    add_sdt(b, {.corrupt_crcs = true});
    b.null_packets(50);
  }
  const Outcome r = run({"-ts", write_bytes("bad_crc.ts", b.bytes()), "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(count_of(r.log, "dvb_si_parser_next() END; CRC Error 6"), 1);
  EXPECT_FALSE(has_prefix(r.log, "dvb_si_parser_next() END; CRC Error 7"));
  EXPECT_EQ(count_of(r.log, "crc_error_count = 6"), 1);
}

// DVB tables whose length fields are each at their maximum: section bodies built by hand behind
// honest section headers and CRCs, so that the lengths inside are what the parsers must bound.
// Beside them the honest tables of services 0x101 and 0x102 and one honest event, which must all
// come through.
Bytes maximal_lengths_stream() {
  const int64_t start = t::utc(2026, 1, 1, 0, 0, 0);
  const Bytes short_event = t::short_event_descriptor("eng", t::dvb_text("Honest"), t::dvb_text("Kept"));
  t::TsBuilder b;
  for (int pass = 0; pass < 2; pass++) {
    b.section(0x0000, t::pat(kTsid, {{0x101, 0x100}, {0x102, 0x200}, {0x103, 0x300}, {0x104, 0x400}, {0x105, 0x500}}));
    // program_info_length at its maximum.
    b.section(0x0300, t::long_section(0x02, 0x103, t::cat({t::u16(0xE301), t::u16(0xFFFF), Bytes(8, 0x09)})));
    // ES_info_length at its maximum.
    b.section(0x0400, t::long_section(0x02, 0x104, t::cat({t::u16(0xE401), t::u16(0xF000), t::u8(0x02),
                                                            t::u16(0xE401), t::u16(0xFFFF), Bytes(8, 0x0A)})));
    // A descriptor_length of 255 inside a short program_info_length.
    b.section(0x0500, t::long_section(0x02, 0x105, t::cat({t::u16(0xE501), t::u16(0xF004), t::u8(0x09),
                                                            t::u8(0xFF), t::u16(0x0100), t::u8(0x02),
                                                            t::u16(0xE501), t::u16(0xF000)})));
    add_psi_pmts(b);
    b.null_packets(200);
  }
  // SDT: section 0 honest; section 1 with a service descriptor whose name lengths are 255;
  // section 2 with a descriptors_loop_length at its maximum.
  b.section(0x0011, t::sdt(kTsid, kOnid,
                           {{0x101, t::service_descriptor(1, t::dvb_text("Prov"), t::dvb_text("One"))},
                            {0x102, t::service_descriptor(0x19, t::dvb_text("Prov"), t::dvb_text("Two HD"))}},
                           {.last_section_number = 2}));
  const Bytes sdt_head = t::cat({t::u16(kOnid), t::u8(0xFF)});
  b.section(0x0011, t::long_section(0x42, kTsid,
                                    t::cat({sdt_head, t::u16(0x103), t::u8(0xFD), t::u16(0x8007), t::u8(0x48),
                                            t::u8(5), t::u8(1), t::u8(0xFF), t::ascii("P"), t::u8(0xFF),
                                            t::ascii("N")}),
                                    {.section_number = 1, .last_section_number = 2}));
  b.section(0x0011, t::long_section(0x42, kTsid, t::cat({sdt_head, t::u16(0x104), t::u8(0xFD), t::u16(0x8FFF),
                                                          Bytes(6, 0x48)}),
                                    {.section_number = 2, .last_section_number = 2}));
  // NIT: network_descriptors_length at its maximum; BAT: transport_stream_loop_length at its
  // maximum; TOT: descriptors_loop_length at its maximum.
  b.section(0x0010, t::long_section(0x40, kOnid, t::cat({t::u16(0xFFFF), Bytes(10, 0x40)})));
  b.section(0x0011, t::long_section(0x4A, 0x5001, t::cat({t::u16(0xF000), t::u16(0xFFFF), t::u16(kTsid),
                                                          t::u16(kOnid), t::u16(0xFFFF)})));
  Bytes tot = t::cat({t::u8(0x73), t::u16(0x7000 | 11), t::mjd_utc(start), t::u16(0xFFFF)});
  b.section(0x0014, t::with_crc(tot));
  // EIT of 0x102: an event with a descriptors_loop_length at its maximum, and one whose short
  // event descriptor has name and text lengths of 255.
  const Bytes eit_head = t::cat({t::u16(kTsid), t::u16(kOnid), t::u8(0), t::u8(0x50)});
  b.section(0x0012, t::long_section(0x50, 0x102, t::cat({eit_head, t::u16(1), t::mjd_utc(start), t::u24(0x010000),
                                                         t::u16(0x8FFF), Bytes(12, 0x4D)})));
  b.section(0x0012, t::long_section(0x51, 0x102, t::cat({eit_head, t::u16(2), t::mjd_utc(start), t::u24(0x010000),
                                                         t::u16(0x8008), t::u8(0x4D), t::u8(6), t::ascii("eng"),
                                                         t::u8(0xFF), t::ascii("ab")})));
  // A section whose section_length is at its maximum, cut off by the next section's start.
  b.section(0x0012, t::cat({t::u8(0x4E), t::u16(0xFFFF), Bytes(20, 0x11)}), {.share_packets = false});
  b.section(0x0012, t::eit({.table_id = 0x4E, .service_id = 0x101, .transport_stream_id = kTsid,
                            .original_network_id = kOnid},
                           {{.event_id = 7, .start = start, .duration = 3600, .descriptors = short_event}}),
            {.share_packets = false});
  b.null_packets(200);
  return b.bytes();
}

TEST(HostileTs, LengthFieldsAtTheirMaximumLoseOnlyTheirOwnStructures) {
  const std::string dump = t::make_temp_dir("hostile") + "/epg.txt";
  const Outcome r = run({"-ts", write_bytes("maximal.ts", maximal_lengths_stream()), "0", dump});
  EXPECT_EQ(r.status, 0);
  // 0x103 and 0x104 lose their PMTs; 0x105 keeps its streams past the overlong descriptor.
  EXPECT_EQ(r.out, (Lines{"test: '257' 'Prov' 'One'", "test: '258' 'Prov' 'Two HD'",
                          "test: '261' 'P_unknown' 'service_261'"}));
  // Their PMTs are missing after the first reading, so the part of the file before the PMT
  // filters opened is read a second time, and so are the two broken PMTs.
  EXPECT_EQ(count_of(r.log, "dvb_si_parser_parse_pmt() invalid data for pi"), 2);
  EXPECT_EQ(count_of(r.log, "dvb_si_parser_parse_pmt() invalid data for pd"), 2);
  EXPECT_EQ(count_of(r.log, "dvb_si_parser_parse_nit() END; invalid data for nd"), 1);
  EXPECT_EQ(count_of(r.log, "dvb_si_parser_parse_bat() BEGIN"), 1);
  EXPECT_EQ(count_of(r.log, "Sending EOS"), 1);
  // The honest event comes through; the hostile ones of 0x102 are refused.
  EXPECT_EQ(t::lines_of(t::read_file(dump)),
            (Lines{"Channel 8192-1025-257: 1 programs",
                   "Program #1; event_id: 7, version: 0, start: 2026-01-01 00:00, length: 60:00, name: 'Honest', "
                   "description:",
                   "Kept", "Channel 8192-1025-258: 0 programs"}));
}

TEST(HostileText, ASatelliteListNested10000DeepIsRefusedWithAParseMessage) {
  std::string xml;
  for (int i = 0; i < 10000; i++) xml += "<a>";
  for (int i = 0; i < 10000; i++) xml += "</a>";
  const std::string file = t::make_temp_dir("hostile") + "/deep.xml";
  t::write_file(file, xml + "\n");
  const Outcome r = run({"ds3000_and_ts2022", "UNIVERSAL", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  // The 257th start tag is where the nesting goes too deep.
  EXPECT_EQ(count_of(r.log, "Unable to parse XML at line 1, col 769: Elements nested deeper than 256 levels."), 1);
  EXPECT_EQ(count_of(r.log, "List of transponders to scan is empty"), 1);
}

TEST(HostileText, AOneMegabyteParameterLineIsRefusedWholeAndTheNextLineStillScanned) {
  t::write_rooted_file("/fconfig/dvb_hardware_id.txt", "mxl241sf\n");
  const std::string file = t::make_temp_dir("hostile") + "/ru_Long";
  t::write_file(file, std::string(1 << 20, 'x') + "\nT 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n");
  const Outcome r = run({"mxl241sf", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.empty());  // no radio environment: nothing locks
  EXPECT_EQ(count_of(r.log, "Param line 1 is longer than 1024 bytes; skipped."), 1);
  EXPECT_EQ(count_of(r.log, "Skipping the uncorrect param line."), 0);
  EXPECT_EQ(count_of(r.log, "Parsed DVB-T param line: 474000000 0 2 9 3 1 2 4"), 1);
  EXPECT_EQ(count_of(r.log, "scan_transponder(): Starting to scan frequency 474000000..."), 1);
}

TEST(HostileText, AUrlOf100000ColonsIsRefusedByEveryFormThatTakesAUrl) {
  t::write_rooted_file("/fconfig/dvb_hardware_id.txt", "mxl241sf\n");
  const std::string url = "dvb://" + std::string(100000, ':');
  const Outcome scan = run({"mxl241sf", url});
  EXPECT_EQ(scan.status, 1);
  EXPECT_TRUE(scan.out.empty());
  EXPECT_EQ(count_of(scan.log, "dvb_parse_url(" + url + ")"), 1);
  EXPECT_EQ(count_of(scan.log, "param frequency = 0"), 1);
  const Outcome clock = run({"-setsystime", url});
  EXPECT_EQ(clock.status, 1);
  EXPECT_TRUE(clock.out.empty());
  EXPECT_EQ(count_of(clock.log, "[chansweep] Error: Bad url"), 1);
}

TEST(HostileText, EveryRefusedLnbArgumentIsNamedInAMessage) {
  const std::string element =
      "<transponder frequency=\"11727000\" symbol_rate=\"27500000\" polarization=\"V\" fec_inner=\"3/4\" "
      "system=\"S\" modulation=\"QPSK\"/>";
  const std::string commas(100000, ',');
  const struct {
    std::string lnb;
    std::string line;
  } cases[] = {
      {"99999999999",
       "[chansweep] ERROR: LNB \"99999999999\" refused: a frequency that is not a number from 0 to 4294967295 kHz"},
      {commas, "[chansweep] ERROR: LNB \"" + commas.substr(0, 40) +
                   "...\" refused: neither an LNB kind nor low[,high,threshold] in kHz"},
      {"9750000,10600000", "[chansweep] ERROR: LNB \"9750000,10600000\" refused: a high oscillator without a switch frequency"},
      {"KU", "[chansweep] ERROR: LNB \"KU\" refused: no such LNB kind (UNIVERSAL, DBS, STANDARD, ENHANCED, C-BAND or CIRCULAR)"},
  };
  for (const auto &c : cases) {
    const Outcome r = run({"ds3000_and_ts2022", c.lnb, element});
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_TRUE(r.out.empty()) << c.line;
    EXPECT_EQ(count_of(r.log, c.line), 1) << c.line;
  }
  const Outcome url = run({"ds3000_and_ts2022", "dvb://sat:11362000:S:0:0:QPSK:22000000:FEC_3_4:1:2:3"});
  EXPECT_EQ(url.status, 1);
  EXPECT_EQ(count_of(url.log, "dvb_parse_url() bad LNB: a low oscillator of 0 kHz"), 1);
}

TEST(HostileText, SatelliteListsTooBigForTheMemoryAreRefusedWithAMessage) {
  const std::string dir = t::make_temp_dir("hostile");
  std::string list = "<satellites>\n<sat name=\"S\" flags=\"0\" position=\"192\">\n";
  for (int i = 0; list.size() < (5u << 20); i++) {
    list += "<transponder frequency=\"" + std::to_string(10700000 + i % 2000000) +
            "\" symbol_rate=\"27500000\" polarization=\"0\" fec_inner=\"3\" system=\"0\" modulation=\"1\"/>\n";
  }
  t::write_file(dir + "/big.xml", list + "</sat>\n</satellites>\n");
  std::string tiny = "<s>";
  for (int i = 0; i < 500000; i++) tiny += "<a/>";
  t::write_file(dir + "/tiny.xml", tiny + "</s>\n");
  const struct {
    std::string file;
    std::string line;
  } cases[] = {
      {dir + "/big.xml", "Unable to read file \"" + dir + "/big.xml\": is larger than 4194304 bytes."},
      {dir + "/tiny.xml", "Unable to parse XML at line 1, col 1: Document too large: it would take more than 48 MiB of memory."},
  };
  for (const auto &c : cases) {
    const Outcome r = run({"ds3000_and_ts2022", "UNIVERSAL", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_TRUE(r.out.empty()) << c.file;
    EXPECT_EQ(count_of(r.log, c.line), 1) << c.file;
    EXPECT_EQ(count_of(r.log, "List of transponders to scan is empty"), 1) << c.file;
  }
}

TEST(HostileText, ParameterLinesAreReadWholeAndAnEndlessFileEndsWithAnError) {
  t::write_rooted_file("/fconfig/dvb_hardware_id.txt", "mxl241sf\n");
  const std::string dir = t::make_temp_dir("hostile");
  // A comment longer than the former 256-byte buffer whose tail, past byte 255, reads as a cable
  // line (which that buffer handed on as a line of its own).
  t::write_file(dir + "/ru_Comment", "#" + std::string(254, 'x') + "C 346000000 6900000 NONE QAM64\n");
  Outcome r = run({"mxl241sf", dir + "/ru_Comment"});
  EXPECT_EQ(r.status, 0);  // a file of comments names no transponder
  EXPECT_FALSE(has_prefix(r.log, "Parsed DVB-C param line"));
  EXPECT_FALSE(has_prefix(r.log, "scan_transponder(): Starting to scan frequency"));

  // A source without end (a pipe that is always written, as /dev/zero would be) stops at the
  // file bound with the reason, instead of logging for ever.
  const std::string endless = dir + "/ru_Endless";
  {
    t::EndlessFifo writer(endless);
    r = run({"mxl241sf", endless});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.log, endless + ": is larger than 4194304 bytes"), 1);
  EXPECT_LT(r.log.size(), 20u);
}

}  // namespace
