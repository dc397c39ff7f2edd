// SI acquisition over the media SDK stand-in: staged filters, file feeding without loss, hostile
// streams through the whole intake, live input under the virtual clock, single-service and
// recorder modes, and the channels a run hands back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dvb/acquisition/acquisition.h"
#include "dvb/si/si_parser.h"
#include "dvb/acquisition/acquisition.hpp"
#include "dvb/epg/epg_cache.h"
#include "emulated/media_sdk/media_sdk_counters.h"
#include "platform/media_sdk.h"
#include "platform/ts_live_source.h"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/looping_live_source.hpp"
#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/ts_packetizer.hpp"
#include "tests/support/ts_reference_reader.hpp"
#include "util/clock.hpp"

namespace {

using chansweep::test::has_line;
using chansweep::test::count_of;
using chansweep::test::log_messages;

namespace t = chansweep::test;
namespace clk = chansweep::clock;
using t::Bytes;
using Lines = std::vector<std::string>;

// The input that live tests play their source on, and that TearDown detaches again.
constexpr int kSerialInput = TS_LIVE_INPUT_SERIAL;

// ---------------------------------------------------------------- what reached the SI parser

// The sections each output handed to the SI parser, in order, split out of the intake buffers.
struct Intake {
  // Indexed by output number, 0 to 6. In a normal run output 0 carries the PAT, 1 the PMTs, 2 the
  // NIT and the ATSC base PID, 3 the SDT, 4 the EIT and 5 PID 0x14; output 6 comes into use when
  // an MGT lists further tables.
  std::array<std::vector<Bytes>, 7> sections;
  int buffers = 0;
  bool split_section = false;  // a buffer that did not end where a section ends
};
// The intake hook is a plain function without a context argument, so collect finds its target
// here. The fixture points it at its own Intake for the length of one test.
Intake *intake = nullptr;

// Walks a buffer from section to section by their length fields. It relies on each buffer starting
// with a section, as nothing is carried over from one call to the next; a buffer that ends
// anywhere else than behind a section sets split_section and the rest of it is dropped.
void collect(int output, const uint8_t *buffer, uint32_t size) {
  ++intake->buffers;
  uint32_t at = 0;
  while (at < size) {
    // The length stands in the second and third byte, so with fewer than three left it cannot be
    // read.
    if (size - at < 3) {
      intake->split_section = true;
      return;
    }
    // The length field has 12 bits and counts what follows the first three bytes; the upper four
    // bits of the second byte are flags. With 0xB0 0x0D there the section has 3 + 13 = 16 bytes.
    const uint32_t length = 3 + (((buffer[at + 1] & 0x0F) << 8) | buffer[at + 2]);
    if (length > size - at) {
      intake->split_section = true;
      return;
    }
    intake->sections[output].emplace_back(buffer + at, buffer + at + length);
    at += length;
  }
}

// ---------------------------------------------------------------- streams

// A section of exactly total bytes (at least 16) on a table the SI parser leaves alone; its id
// in the extension and the first body bytes tells it apart.
Bytes tagged_section(unsigned id, size_t total) {
  Bytes body = t::u32(id);
  // A long section has 8 bytes of header and 4 of CRC around its body, hence total - 12. The id
  // alone takes 4 bytes, which makes 16 the smallest total; below that resize would cut the id,
  // and below 12 the unsigned subtraction would wrap.
  body.resize(total - 12, static_cast<uint8_t>(id));
  return t::long_section(0x90, id & 0xFFFF, body);
}

// One programme of a test multiplex. The PAT names every service; send_pmt and sdt_type then
// decide whether the PMT and the SDT entry are there too, so that gaps in the tables can be built.
struct Service {
  unsigned id = 0;
  unsigned pmt_pid = 0;
  std::vector<t::PmtStream> streams{};
  bool send_pmt = true;
  int sdt_type = 1;  // -1: not in the SDT
  std::string name{};
  std::string provider{};
};

constexpr unsigned kTsid = 0x0401;
// In decimal 8192, which is the number seen in the fallback provider name P_8192 further down.
constexpr unsigned kOnid = 0x2000;

t::PmtStream video(unsigned pid) { return {0x02, pid, {}}; }
t::PmtStream audio(unsigned pid) { return {0x04, pid, {}}; }

Bytes sdt_of(const std::vector<Service> &services) {
  std::vector<t::SdtService> entries;
  for (const Service &s : services) {
    // The service is left out of the SDT but remains in the PAT, which the run must still be able
    // to turn into a channel.
    if (s.sdt_type < 0) continue;
    entries.push_back({s.id, t::service_descriptor(s.sdt_type, t::dvb_text(s.provider), t::dvb_text(s.name))});
  }
  return t::sdt(kTsid, kOnid, entries);
}

// A DVB multiplex: PAT, PMTs and a one-section SDT, repeated with null packets in between, so that
// every repetition lies in a later 32768-byte chunk than the PAT that opened the PMT filters.
Bytes multiplex(const std::vector<Service> &services, int repeats = 3) {
  std::vector<t::PatEntry> programs;
  for (const Service &s : services) programs.push_back({s.id, s.pmt_pid});
  t::TsBuilder b;
  for (int r = 0; r < repeats; ++r) {
    b.section(0x0000, t::pat(kTsid, programs));
    for (const Service &s : services) {
      // The PCR PID is that of the first stream, or 0x1FFF, meaning none, for a service without
      // streams. A service with send_pmt off is still named in the PAT, so its filter opens and
      // waits in vain.
      if (s.send_pmt) b.section(s.pmt_pid, t::pmt(s.id, s.streams.empty() ? 0x1FFF : s.streams[0].pid, {}, s.streams));
    }
    b.section(0x0011, sdt_of(services));
    // 200 packets of 188 bytes are 37600 bytes, more than one chunk of 32768, so the next
    // repetition cannot begin in the same chunk as this one.
    b.null_packets(200);
  }
  return b.bytes();
}

std::string write_stream(const Bytes &bytes, const std::string &name = "in.ts") {
  const std::string path = t::make_temp_dir("acq") + "/" + name;
  t::write_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

// ---------------------------------------------------------------- runs

struct ChannelList {
  // Owns the list that finish hands back or extends. Copying is ruled out because two owners would
  // free the same channels.
  dvb_channel *head = nullptr;
  ChannelList() = default;
  ChannelList(const ChannelList &) = delete;
  ChannelList &operator=(const ChannelList &) = delete;
  ~ChannelList() {
    while (head != nullptr) {
      // Read before the channel is freed, as the link lies inside it.
      dvb_channel *next = head->next;
      dvb_channel_free(head);
      head = next;
    }
  }
  // The pointers are borrowed and last only as long as this list.
  std::vector<const dvb_channel *> items() const {
    std::vector<const dvb_channel *> out;
    for (const dvb_channel *c = head; c != nullptr; c = c->next) out.push_back(c);
    return out;
  }
};

// One entry of the PID table: the PID and a mask of the outputs it goes to, bit n for output n. A
// mask of 0 is a slot that no longer feeds anything.
struct Slot {
  unsigned pid;
  uint32_t outputs;
  bool operator==(const Slot &) const = default;
};

// Reads up to the first slot without a PID entry, so it counts on the table being filled from the
// front. A slot whose last output was taken away still has its entry and is listed with mask 0,
// which is how the tests see that a filter was open once.
std::vector<Slot> slots_of(const DvbTsSiParser *acq) {
  std::vector<Slot> slots;
  for (int i = 0; i < chansweep::kPidSlots && acq->pid_entries[i] != -1; ++i) {
    slots.push_back({acq->pids[i], acq->pid_outputs[i]});
  }
  return slots;
}

uint32_t bit(int output) { return 1u << output; }

// One whole run: start, next until it ends (between the steps `between` runs), finish.
struct RunResult {
  // What start returned, 1 for success. If it fails, next is not called at all, and result stays
  // at -1 with steps at 0.
  int started = 0;
  int result = -1;
  int steps = 0;
  std::vector<Slot> slots;  // the filter slots when the run ended
  media_sdk_counters counters{};
  Lines log;
};

class AcquisitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clk::use_virtual();
    epg_cache_initialize();
    t::reset_epg_cache();
    // Set before the hook is installed, since collect uses the pointer without checking it.
    intake = &intake_;
    chansweep::set_acquisition_intake_hook(collect);
    acq_ = dvb_ts_si_parser_create();
  }
  void TearDown() override {
    // The hook goes first, so that nothing that happens while the parser is freed can reach
    // collect after its target is gone.
    chansweep::set_acquisition_intake_hook(nullptr);
    intake = nullptr;
    dvb_ts_si_parser_free(acq_);
    // A live source belongs to the derived fixture, whose members are destroyed only after
    // TearDown. Detaching it here keeps the SDK from holding a pointer to a dead object.
    media_sdk_set_live_source(kSerialInput, nullptr);
  }

  // Drives a run from start to finish. next returns 0 while there is more to do, 1 at the end and
  // 2 when there is nothing to run on. max_steps stops a run that would never end, which then
  // shows as result 0.
  RunResult run(const std::function<void()> &setup, dvb_channel **channels = nullptr, dvb_tune_params *params = nullptr,
          const std::function<void(int step)> &between = {}, int max_steps = 1000000) {
    RunResult r;
    testing::internal::CaptureStderr();
    // Comes after the capture has begun, so messages from setting up the input are in the log as
    // well.
    setup();
    r.started = dvb_ts_si_parser_start(acq_, 0);
    while (r.started && r.steps < max_steps) {
      r.result = dvb_ts_si_parser_next(acq_);
      ++r.steps;
      // Leaves before between is called, so that callback sees only steps after which the run goes
      // on.
      if (r.result != 0) break;
      if (between) between(r.steps);
    }
    // Slots and counters have to be read before finish, which lets go of the SDK handle and the
    // demux task they belong to.
    r.slots = slots_of(acq_);
    // After a start that failed early there may be no handle; the counters then stay at zero.
    if (acq_->rua != nullptr) media_sdk_get_counters(acq_->rua, dvb_ts_si_parser_get_demux_task(acq_), &r.counters);
    // Called even when start failed, because a failed start also has to be finished before the
    // parser can be used again.
    dvb_ts_si_parser_finish(acq_, channels, params);
    r.log = t::log_messages(testing::internal::GetCapturedStderr());
    return r;
  }

  RunResult run_file(const std::string &path, uint32_t byte_limit = 0, dvb_channel **channels = nullptr,
               dvb_tune_params *params = nullptr) {
    // A byte_limit of 0 reads the whole file.
    return run([&] { dvb_ts_si_parser_read_from_file(acq_, path.c_str(), byte_limit); }, channels, params);
  }

  // The sections the reference reader finds on the PIDs routed from the start, per output.
  static std::array<std::vector<Bytes>, 7> expected_si_sections(const Bytes &stream) {
    // Takes its sections from a separate reader instead of the code under test. Outputs 1 and 6
    // stay empty, so this is meant for streams without a PAT or MGT, which would open further
    // filters during the run.
    std::array<std::vector<Bytes>, 7> out;
    for (const auto &s : chansweep::test::reference::read(stream).sections) {
      switch (s.pid) {
        case 0x0000: out[0].push_back(s.bytes); break;
        case 0x0010:
        case 0x1FFB: out[2].push_back(s.bytes); break;
        case 0x0011: out[3].push_back(s.bytes); break;
        case 0x0012: out[4].push_back(s.bytes); break;
        case 0x0014: out[5].push_back(s.bytes); break;
        default: break;
      }
    }
    return out;
  }

  Intake intake_;
  DvbTsSiParser *acq_ = nullptr;
};

int count_starting(const Lines &lines, const std::string &prefix) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

// The slots that start opens, in table order. PID 0 is not among them, as the PAT filter is kept
// apart (pat_filter_set). These five leave 95 of the 100 slots for PMTs and ATSC tables.
const std::vector<Slot> kSiSlots = {{0x10, bit(2)}, {0x1FFB, bit(2)}, {0x11, bit(3)}, {0x12, bit(4)}, {0x14, bit(5)}};

// Later filters are added behind the ones from the start, so the expected extras go at the end.
std::vector<Slot> with_si(std::vector<Slot> more) {
  std::vector<Slot> all = kSiSlots;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// ---------------------------------------------------------------- staged filters

TEST_F(AcquisitionTest, PmtFiltersFollowThePatAndEachGoesOnceItsPmtIsParsed) {
  const std::vector<Service> services = {
      {0x101, 0x100, {video(0x101), audio(0x102)}, true, 1, "One", "Prov"},
      {0x102, 0x200, {video(0x201), audio(0x202)}, true, 1, "Two", "Prov"},
  };
  const RunResult r = run_file(write_stream(multiplex(services)));
  ASSERT_EQ(r.started, 1);
  EXPECT_EQ(r.result, 1);
  // Both PMT PIDs went to output 1, in the order of the parser's channels, and left it again.
  EXPECT_EQ(r.slots, with_si({{0x200, 0}, {0x100, 0}}));
  // The PAT comes three times in this stream, but each PMT filter is opened only once; a repeated
  // PAT must not bring back a filter that was already taken off.
  EXPECT_EQ(count_of(r.log, "dvb_add_pid_filter() pid = 0x100"), 1);
  EXPECT_EQ(count_of(r.log, "dvb_add_pid_filter() pid = 0x200"), 1);
  std::set<unsigned> pmt_programs;
  for (const Bytes &s : intake_.sections[1]) {
    EXPECT_EQ(s[0], 0x02);
    // Bytes 3 and 4 of a long section are its table id extension, which in a PMT is the programme
    // number.
    pmt_programs.insert((s[3] << 8) | s[4]);
  }
  EXPECT_EQ(pmt_programs, (std::set<unsigned>{0x101, 0x102}));
  EXPECT_FALSE(intake_.split_section);
}

TEST_F(AcquisitionTest, AtscMasterGuideTableMovesTheSiFilters) {
  // PAT, PMT and an MGT listing the TVCT on the base PID and six more table PIDs.
  const std::vector<t::MgtTable> tables = {
      {0x0000, 0x1FFB}, {0x0100, 0x1D00}, {0x0101, 0x1D01}, {0x0102, 0x1D02},
      {0x0103, 0x1D03}, {0x0200, 0x1E00}, {0x0201, 0x1E01},
  };
  t::TsBuilder b;
  b.section(0x0000, t::pat(kTsid, {{3, 0x30}}));
  b.section(0x1FFB, t::mgt(tables));
  // Pushes what follows into a later chunk than the MGT. Its PIDs are routed only once the MGT has
  // been parsed, so sections in the same chunk would pass before their filters exist.
  b.null_packets(200);
  b.section(0x1D00, t::atsc_eit(3, {}));
  b.section(0x1E01, t::long_section(0xCC, 1, t::u32(1)));
  const RunResult r = run_file(write_stream(b.bytes()));
  // The first filters lose their outputs but keep their slots; only the base PID stays on output
  // 2. The new PIDs get outputs 2 to 5 in turn, and the last two share output 6. The PMT filter on
  // 0x30 keeps its bit because no section arrives on that PID.
  EXPECT_EQ(r.slots, (std::vector<Slot>{{0x10, 0}, {0x1FFB, bit(2)}, {0x11, 0}, {0x12, 0}, {0x14, 0}, {0x30, bit(1)},
                                        {0x1D00, bit(2)}, {0x1D01, bit(3)}, {0x1D02, bit(4)}, {0x1D03, bit(5)},
                                        {0x1E00, bit(6)}, {0x1E01, bit(6)}}));
  ASSERT_EQ(intake_.sections[2].size(), 2u);  // the MGT, then the EIT from its new PID
  EXPECT_EQ(intake_.sections[2][1][0], 0xCB);
  // Of the two PIDs on output 6 only 0x1E01 carries a section here.
  ASSERT_EQ(intake_.sections[6].size(), 1u);
  EXPECT_EQ(intake_.sections[6][0][0], 0xCC);
}

// ---------------------------------------------------------------- file feeding

TEST_F(AcquisitionTest, AFileShorterThanAChunkIsSentInOneStepAndTheNextEndsTheRun) {
  t::TsBuilder b;
  b.section(0x0000, t::pat(kTsid, {{0x101, 0x100}}));
  // Follows the PAT within the same chunk. The filter for PID 0x100 opens only after that chunk
  // has gone through, so this PMT is missed at first and is the reason for the second reading.
  b.section(0x0100, t::pmt(0x101, 0x101, {}, {{0x02, 0x101}}));
  b.section(0x0011, sdt_of({{0x101, 0x100, {}, true, 1, "One", "P"}}));
  b.null_packets(150);
  const Bytes stream = b.bytes();
  // The number of steps below holds only if the whole stream fits into one chunk.
  ASSERT_LT(stream.size(), 32768u);
  const RunResult r = run_file(write_stream(stream));
  EXPECT_EQ(r.steps, 3) << "the chunk, the second reading of it (the PMT passed before its filter), the end";
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(count_of(r.log, "Sending EOS"), 1);
  EXPECT_EQ(count_of(r.log, "DvbTsSiParser::next(): reading the file again up to " + std::to_string(stream.size()) +
                                " bytes: filters opened after sections had passed"),
            1);
  // Both readings count: the file goes into the demux in full each time.
  EXPECT_EQ(r.counters.bytes_in, 2 * stream.size());
}

// The second reading is bounded: once, only while something named is missing, and only up to
// where the filters opened; a PMT that never comes does not make it read again and again.
TEST_F(AcquisitionTest, AFileIsReadAgainOnlyWhileAPmtItNamesIsMissing) {
  t::TsBuilder repeated;
  for (int i = 0; i < 2; i++) {
    repeated.section(0x0000, t::pat(kTsid, {{0x101, 0x100}}));
    repeated.section(0x0100, t::pmt(0x101, 0x101, {}, {{0x02, 0x101}}));
    // Over 32768 bytes of padding, so the second PMT lies in the chunk after the one that opened
    // its filter and is caught on the first reading.
    repeated.null_packets(200);
  }
  const RunResult complete = run_file(write_stream(repeated.bytes()));
  EXPECT_EQ(count_of(complete.log, "Sending EOS"), 1);
  EXPECT_TRUE(t::lines_starting(complete.log, "DvbTsSiParser::next(): reading the file again").empty());
  // The file went in exactly once, which confirms from the counters what the missing log line
  // says.
  EXPECT_EQ(complete.counters.bytes_in, repeated.bytes().size());

  t::TsBuilder missing;
  missing.section(0x0000, t::pat(kTsid, {{0x101, 0x100}}));
  missing.null_packets(1000);
  const RunResult never = run_file(write_stream(missing.bytes()));
  // Once and no more, although the PMT is still missing after the second reading.
  EXPECT_EQ(t::lines_starting(never.log, "DvbTsSiParser::next(): reading the file again").size(), 1u);
  EXPECT_EQ(never.counters.bytes_in, 32768u + missing.bytes().size()) << "the first chunk, where its filter opened";
}

TEST_F(AcquisitionTest, AByteLimitIsTestedBeforeEachReadNeverInsideOne) {
  t::TsBuilder b;
  b.null_packets(2000);  // 376000 bytes
  const std::string path = write_stream(b.bytes());
  struct Case {
    uint32_t limit;
    uint64_t sent;
  };
  // Reading goes in chunks of 32768 bytes, and the limit is compared with the total so far. With
  // 100000 the totals 0, 32768, 65536 and 98304 are still below it, so a fourth chunk is read and
  // 131072 bytes go out. With 32768 or 1 it stops after the first chunk, and 0 means no limit.
  for (const Case c : {Case{100000, 131072}, Case{32768, 32768}, Case{1, 32768}, Case{0, 376000}}) {
    SCOPED_TRACE(c.limit);
    const RunResult r = run_file(path, c.limit);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.counters.bytes_in, c.sent);
    // The message gives the bytes actually read, not the limit, and must be absent when there was
    // none.
    EXPECT_EQ(count_of(r.log, "DvbTsSiParser::next(): File Read Limit reached, " + std::to_string(c.sent) +
                                  " bytes read"),
              c.limit != 0 ? 1 : 0);
  }
}

TEST_F(AcquisitionTest, NoSectionIsLostFromAFile) {
  // 100000 distinct EIT sections back to back on PID 0x12: far more than the outputs hold, so
  // sends are refused until the outputs are drained.
  std::vector<Bytes> sections;
  // The 16 table ids and 8 section numbers give 128 combinations before service_id moves on. For i
  // = 17 that is table 0x51, section 8, service 1; for i = 130 it is table 0x52, section 0,
  // service 2.
  for (unsigned i = 0; i < 100000; ++i) {
    t::EitHeader h;
    h.table_id = 0x50 + (i % 16);
    h.service_id = 1 + i / 16 / 8;
    h.transport_stream_id = kTsid;
    h.original_network_id = kOnid;
    sections.push_back(t::eit(h, {}, {.section_number = (i / 16) % 8 * 8, .last_section_number = 0xF8}));
  }
  // If two sections were equal, losing one and repeating the other could go unnoticed.
  ASSERT_EQ(std::set<Bytes>(sections.begin(), sections.end()).size(), sections.size());
  t::TsBuilder b;
  b.sections(0x12, sections);
  ASSERT_LT(b.bytes().size(), 64u << 20);
  const RunResult r = run_file(write_stream(b.bytes()));
  EXPECT_EQ(r.result, 1);
  // Compares content and order, so a section that is lost, doubled or overtaken by another fails
  // the test.
  EXPECT_EQ(intake_.sections[4], sections);
  EXPECT_FALSE(intake_.split_section);
  // Proves that the outputs really did fill up. Without a refused send the run would pass without
  // ever having tried the path that waits and sends again.
  EXPECT_GT(r.counters.refused_sends, 0u);
  EXPECT_GT(count_of(r.log, "DvbTsSiParser::next() fifo is busy"), 0);
  // Each wait for the fifo has to end with it being ready again.
  EXPECT_EQ(count_of(r.log, "DvbTsSiParser::next() fifo is busy"), count_of(r.log, "DvbTsSiParser::next() fifo is ready"));
}

// ---------------------------------------------------------------- hostile streams

struct HostileCase {
  const char *name;
  Bytes stream;
};

Bytes join_packets(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const Bytes &p : parts) t::append(out, p);
  return out;
}

// None of these streams carries a PAT or an MGT, so only the filters from the start matter and
// expected_si_sections can tell the full result. The tagged sections use a table id that the SI
// parser leaves alone.
std::vector<HostileCase> hostile_cases() {
  std::vector<HostileCase> cases;
  {
    // 4096-byte sections: every 32768-byte chunk ends inside a packet and inside a section.
    std::vector<Bytes> big;
    // 4096 bytes is the largest size the 12-bit length allows (3 + 4095 would be 4098, so this is
    // just under it), and 60 of them span several chunks.
    for (unsigned i = 0; i < 60; ++i) big.push_back(tagged_section(i, 4096));
    t::TsBuilder b;
    b.sections(0x12, big);
    cases.push_back({"sections across the chunk boundaries", b.bytes()});
  }
  {
    std::vector<Bytes> s;
    for (unsigned i = 0; i < 30; ++i) s.push_back(tagged_section(i, 1000));
    t::TsBuilder b;
    b.sections(0x10, s);
    Bytes cut = b.bytes();
    // Less than a packet is cut off, so the last one is left incomplete and cannot be used.
    cut.resize(cut.size() - 100);
    cases.push_back({"a file that ends inside a packet", cut});
    Bytes whole_packets = b.bytes();
    // Two packets hold at most 368 bytes of payload, less than the last section of 1000, so that
    // section has begun but never ends. It must not be delivered or glued to anything else.
    whole_packets.resize(whole_packets.size() - 2 * 188);
    cases.push_back({"a file that ends inside a section on a packet boundary", whole_packets});
  }
  {
    t::TsBuilder b;
    b.sections(0x11, {tagged_section(1, 500), tagged_section(2, 500)});
    Bytes junk(1000, 0x00);
    // False sync bytes, starting with the very first byte. They lie 97 apart, and 188 is not a
    // multiple of 97, so none of them has another one a packet length later within the junk.
    for (size_t i = 0; i < junk.size(); i += 97) junk[i] = 0x47;
    cases.push_back({"junk before the first packet", join_packets({junk, b.bytes()})});
  }
  {
    // Junk that starts exactly at the first chunk boundary, in the middle of a section.
    std::vector<Bytes> s;
    for (unsigned i = 0; i < 80; ++i) s.push_back(tagged_section(i, 800));
    t::TsBuilder b;
    b.sections(0x14, s);
    Bytes stream = b.bytes();
    // The chunk boundary at 32768 falls 56 bytes into a packet, as 174 packets take 32712. Each of
    // the 333 junk bytes looks like a sync byte, and since 333 is not a multiple of 188 the
    // packets behind them are out of step with those before.
    stream.insert(stream.begin() + 32768, 333, 0x47);
    cases.push_back({"lost sync at a chunk boundary", stream});
  }
  {
    // The NIT and the ATSC base PID share output 2, their packets interleaved.
    t::TsBuilder a;
    a.sections(0x10, {tagged_section(1, 700), tagged_section(2, 40), tagged_section(3, 700)});
    t::TsBuilder c;
    c.sections(0x1FFB, {tagged_section(11, 300), tagged_section(12, 900)});
    std::vector<Bytes> packets;
    const Bytes &x = a.bytes();
    const Bytes &y = c.bytes();
    // Alternates packet by packet until the shorter stream runs out, then goes on with the longer
    // one. Sections have to be put together per PID; putting them together per output would mix
    // the two.
    for (size_t i = 0; i < std::max(x.size(), y.size()); i += 188) {
      if (i < x.size()) packets.emplace_back(x.begin() + i, x.begin() + i + 188);
      if (i < y.size()) packets.emplace_back(y.begin() + i, y.begin() + i + 188);
    }
    cases.push_back({"two PIDs interleaved on one output", join_packets(packets)});
  }
  {
    // Four sections fill a 16384-byte output buffer exactly; the fifth starts a new one.
    std::vector<Bytes> s;
    // Nine sections of 4096 bytes fill two buffers to the last byte and leave one section in a
    // third, which the smallest possible section then follows.
    for (unsigned i = 0; i < 9; ++i) s.push_back(tagged_section(i, 4096));
    s.push_back(tagged_section(99, 16));
    t::TsBuilder b;
    b.sections(0x12, s, {.share_packets = false});
    cases.push_back({"sections that fill output buffers exactly", b.bytes()});
  }
  {
    // Section-like payloads on the null PID and on unrouted PIDs around the routed ones.
    t::TsBuilder b;
    // The leading zero byte is the pointer field, saying that a section starts right behind it.
    // The packet would thus be valid input if its PID were routed; only the section on PID 0x11
    // may arrive.
    b.raw(t::ts_packet(t::kNullPid, 0, true, t::cat({{0x00}, tagged_section(5, 100)})));
    b.sections(0x0013, {tagged_section(6, 300)});
    b.sections(0x0011, {tagged_section(7, 300)});
    b.raw(t::ts_packet(0x1FFE, 0, true, t::cat({{0x00}, tagged_section(8, 100)})));
    cases.push_back({"sections on PIDs nobody routed", b.bytes()});
  }
  return cases;
}

TEST_F(AcquisitionTest, HostileStreamsDeliverExactlyTheirWholeSections) {
  for (const HostileCase &c : hostile_cases()) {
    SCOPED_TRACE(c.name);
    // All cases run on one fixture, so what the previous case delivered has to be cleared first.
    intake_ = Intake();
    const RunResult r = run_file(write_stream(c.stream));
    EXPECT_EQ(r.result, 1);
    EXPECT_FALSE(intake_.split_section);
    const auto expected = expected_si_sections(c.stream);
    // Goes through all seven outputs, so a section that turns up on an output where nothing
    // belongs fails too.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(intake_.sections[i], expected[i]) << "output " << i;
    EXPECT_EQ(count_starting(r.log, "dvb_si_parser_next() invalid data"), 0);
  }
}

TEST_F(AcquisitionTest, RandomBytesAreReadToTheirEndInWholeSections) {
  // A fixed seed, so that a failure can be repeated with the same bytes.
  std::mt19937 random(7);
  Bytes bytes(3 << 20);
  for (uint8_t &byte : bytes) byte = static_cast<uint8_t>(random());
  // Packet-like headers on routed PIDs every so often, so that sections of noise get assembled.
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188 * (1 + random() % 3)) {
    const unsigned pids[] = {0x0000, 0x0010, 0x0011, 0x0012, 0x0014};
    bytes[at] = 0x47;
    // Sets the flag for a section start in this packet. The two header bytes draw a PID
    // separately, which does no harm: every PID in the list is below 0x100, so this byte comes out
    // as 0x40 and the draw in the next line alone picks the PID.
    bytes[at + 1] = static_cast<uint8_t>(0x40 | (pids[random() % 5] >> 8));
    bytes[at + 2] = static_cast<uint8_t>(pids[random() % 5] & 0xFF);
    // Payload without an adaptation field, and a random continuity counter, so gaps in the count
    // occur as well.
    bytes[at + 3] = static_cast<uint8_t>(0x10 | (random() & 0x0F));
    // A pointer field of 0 makes the noise right after it count as a section header, with a random
    // length.
    bytes[at + 4] = 0;
  }
  const RunResult r = run_file(write_stream(bytes));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.counters.bytes_in, bytes.size());
  EXPECT_FALSE(intake_.split_section);
  EXPECT_EQ(count_starting(r.log, "dvb_si_parser_next() invalid data"), 0);
}

// ---------------------------------------------------------------- PID slots

TEST_F(AcquisitionTest, PidSlotsAreSharedBetweenOutputsAndLimitedToAHundred) {
  // One packet is enough, because this test never calls next; start merely needs a file it can
  // open.
  const std::string path = write_stream(t::Bytes(188, 0x47));
  testing::internal::CaptureStderr();
  dvb_ts_si_parser_read_from_file(acq_, path.c_str(), 0);
  ASSERT_EQ(dvb_ts_si_parser_start(acq_, 0), 1);
  // The SDT PID also to output 1: one slot with both bits; taking output 1 away leaves output 3.
  EXPECT_EQ(dvb_add_pid_filter(acq_, 0x11, 1), RM_OK);
  // Index 2 is the slot of PID 0x11 in kSiSlots. Adding an output to a PID already in the table
  // must set a bit there and not take a new slot.
  EXPECT_EQ(slots_of(acq_)[2], (Slot{0x11, bit(3) | bit(1)}));
  dvb_remove_pid_filter(acq_, 0x11, 1);
  EXPECT_EQ(slots_of(acq_)[2], (Slot{0x11, bit(3)}));
  dvb_remove_pid_filter(acq_, 0x1234, 1);  // never added: nothing happens
  EXPECT_EQ(slots_of(acq_), kSiSlots);
  // 95 more PIDs fill the table; the next one is refused and logged, a PID it holds still taken.
  for (unsigned pid = 0x100; pid < 0x100 + 95; ++pid) EXPECT_EQ(dvb_add_pid_filter(acq_, static_cast<int>(pid), 1), RM_OK);
  EXPECT_EQ(slots_of(acq_).size(), 100u);
  EXPECT_EQ(dvb_add_pid_filter(acq_, 0x200, 1), RM_NO_RESOURCES);
  // PID 0x100 already has a slot, so a full table does not stop it from getting a second output.
  EXPECT_EQ(dvb_add_pid_filter(acq_, 0x100, 2), RM_OK);
  const std::vector<Slot> slots = slots_of(acq_);
  EXPECT_EQ(slots.size(), 100u);
  EXPECT_TRUE(std::none_of(slots.begin(), slots.end(), [](const Slot &s) { return s.pid == 0x200; }));
  dvb_ts_si_parser_finish(acq_, nullptr, nullptr);
  const Lines log = t::log_messages(testing::internal::GetCapturedStderr());
  EXPECT_EQ(count_of(log, "dvb_add_pid_filter() pid 0x200 not routed: all 100 PID slots are in use"), 1);
}

TEST_F(AcquisitionTest, APidEntryTheSdkCannotGiveLeavesThePidUnroutedAndTheOtherSlotsAlone) {
  const std::string path = write_stream(t::Bytes(188, 0x47));
  testing::internal::CaptureStderr();
  dvb_ts_si_parser_read_from_file(acq_, path.c_str(), 0);
  ASSERT_EQ(dvb_ts_si_parser_start(acq_, 0), 1);
  // Someone else takes every PID entry the task has left.
  uint32_t entry = 0;
  while (RUAGetProperty(acq_->rua, dvb_ts_si_parser_get_demux_task(acq_), RMDemuxTaskPropertyID_AllocatePidEntry,
                        &entry, sizeof entry) == RM_OK) {
  }
  EXPECT_NE(dvb_add_pid_filter(acq_, 0x300, 1), RM_OK);
  // The failed attempt must not leave a half-filled slot behind.
  EXPECT_EQ(slots_of(acq_), kSiSlots);
  dvb_ts_si_parser_finish(acq_, nullptr, nullptr);
  const Lines log = t::log_messages(testing::internal::GetCapturedStderr());
  EXPECT_TRUE(has_line(log, "PMT Error RMDemuxTaskPropertyID_AllocatePidEntry"));
  // The second step, setting up the entry, must not be tried when the first one gave no entry to
  // set up.
  EXPECT_FALSE(has_line(log, "PMT Error RMDemuxTaskPropertyID_PidEntry"));
}

// ---------------------------------------------------------------- misuse and failures

TEST_F(AcquisitionTest, MisuseIsLoggedAndRefused) {
  const std::string path = write_stream(t::Bytes(188, 0x47));
  testing::internal::CaptureStderr();
  // 2 tells a caller that there is no run, as distinct from 1 for a run that has ended.
  EXPECT_EQ(dvb_ts_si_parser_next(acq_), 2);
  dvb_ts_si_parser_finish(acq_, nullptr, nullptr);
  dvb_ts_si_parser_read_from_file(acq_, path.c_str(), 0);
  ASSERT_EQ(dvb_ts_si_parser_start(acq_, 0), 1);
  // The refused second start leaves the first run as it was, and the finish below closes it
  // without a complaint.
  EXPECT_EQ(dvb_ts_si_parser_start(acq_, 0), 0);
  dvb_ts_si_parser_finish(acq_, nullptr, nullptr);
  const Lines log = t::log_messages(testing::internal::GetCapturedStderr());
  EXPECT_TRUE(has_line(log, "Internal error: DvbTsSiParser::next() called without a prior call to start()"));
  EXPECT_TRUE(has_line(log, "Internal error: DvbTsSiParser::finish() called without a prior call to start()"));
  EXPECT_TRUE(has_line(log, "Internal error: DvbTsSiParser::start() called without a prior call to finish()"));
}

TEST_F(AcquisitionTest, AnUnreadableFileFailsTheStartAndIsFinishedCleanly) {
  const std::string missing = t::make_temp_dir("acq") + "/missing.ts";
  testing::internal::CaptureStderr();
  dvb_ts_si_parser_read_from_file(acq_, missing.c_str(), 0);
  EXPECT_EQ(dvb_ts_si_parser_start(acq_, 0), 0);
  EXPECT_EQ(dvb_ts_si_parser_next(acq_), 2);  // nothing to run on
  ChannelList channels;
  // Still needed after the failed start: it gives back the SDK handle and clears started, and it
  // must hand over no channels.
  dvb_ts_si_parser_finish(acq_, &channels.head, nullptr);
  const Lines log = t::log_messages(testing::internal::GetCapturedStderr());
  EXPECT_TRUE(has_line(log, "dvb_ts_si_parser: RMOpenFile(" + missing + ") failed."));
  EXPECT_EQ(channels.head, nullptr);
  EXPECT_EQ(acq_->rua, nullptr);
  EXPECT_EQ(acq_->started, 0);
}

// ---------------------------------------------------------------- channels handed back

TEST_F(AcquisitionTest, FinishKeepsThePlayableChannelsWithFallbackNames) {
  const std::vector<Service> services = {
      {0x101, 0x100, {video(0x101), audio(0x102)}, true, 1, "One", "Prov"},
      {0x102, 0x200, {{0x05, 0x201, {}}}, true, 1, "Data only", "Prov"},   // neither video nor audio
      {0x103, 0x300, {video(0x301)}, false, 1, "No PMT", "Prov"},          // its PMT never comes
      {0x104, 0x400, {video(0x401)}, true, 0x0C, "Data service", "Prov"},  // not a playable type
      {0x105, 0x500, {audio(0x501)}, true, -1, "", ""},                    // not in the SDT
      {0x106, 0x600, {video(0x601)}, true, 1, "", ""},                     // empty texts
  };
  const std::string path = write_stream(multiplex(services));
  struct Row {
    int service_id;
    std::string name;
    std::string provider;
    int service_type;
  };
  auto rows = [](const ChannelList &list) {
    std::vector<Row> out;
    // Building a std::string from a null pointer is not allowed, so this relies on finish having
    // filled in both names. That holds for DVB services; an ATSC channel can be left without a
    // provider.
    for (const dvb_channel *c : list.items()) out.push_back({c->service_id, c->service_name, c->provider_name, c->service_type});
    return out;
  };
  auto same = [](const std::vector<Row> &a, const std::vector<Row> &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Row &x, const Row &y) {
             return x.service_id == y.service_id && x.name == y.name && x.provider == y.provider &&
                    x.service_type == y.service_type;
           });
  };

  ChannelList channels;
  run_file(path, 0, &channels.head);
  // The parser's order: newest channel first.
  const std::vector<Row> without_params = {
      {0x106, "service_262", "P_unknown", 1}, {0x105, "service_261", "P_unknown", 0}, {0x101, "One", "Prov", 1}};
  EXPECT_TRUE(same(rows(channels), without_params));
  for (const dvb_channel *c : channels.items()) EXPECT_EQ(c->transponder, nullptr);

  // A second run with tuning parameters appends its channels after those of the first.
  dvb_tune_params params{};
  run_file(path, 0, &channels.head, &params);
  EXPECT_EQ(params.transport_stream_id, kTsid);
  EXPECT_EQ(params.original_network_id, kOnid);
  std::vector<Row> both = without_params;
  // With tuning parameters the original network id is known and goes into the provider name in
  // decimal: 0x2000 gives P_8192.
  both.push_back({0x106, "service_262", "P_8192", 1});
  both.push_back({0x105, "service_261", "P_8192", 0});
  both.push_back({0x101, "One", "Prov", 1});
  EXPECT_TRUE(same(rows(channels), both));
  const auto items = channels.items();
  for (size_t i = 0; i < items.size(); ++i) {
    // The new channels point at the caller's params, not at a copy, so params has to outlive their
    // use. The three from the first run must not be changed.
    EXPECT_EQ(items[i]->transponder, i < 3 ? nullptr : &params);
    // Also checks the joint between the two runs, where the first new channel has to point back to
    // the last old one.
    EXPECT_EQ(items[i]->prev, i == 0 ? nullptr : items[i - 1]);
  }
}

TEST_F(AcquisitionTest, FinishNamesAChannelAfterItsShortNameAndLeavesAtscProvidersAlone) {
  struct Case {
    const char *name;
    const char *service_name;
    const char *short_name;
    bool atsc;
    std::string expected_name;
    const char *expected_provider;
  };
  const Case cases[] = {
      {"short name", nullptr, "Short", false, "Short", "P_unknown"},
      {"empty name, short name", "", "Short", false, "Short", "P_unknown"},
      {"empty short name", nullptr, "", false, "service_7", "P_unknown"},
      {"ATSC", nullptr, nullptr, true, "service_7", nullptr},
  };
  const std::string path = write_stream(t::Bytes(188, 0x47));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    dvb_ts_si_parser_read_from_file(acq_, path.c_str(), 0);
    ASSERT_EQ(dvb_ts_si_parser_start(acq_, 0), 1);
    // Puts a channel straight into the parser's list, without any stream, so that each mix of
    // names can be set up directly.
    dvb_channel *channel = dvb_add_cache_entry_if_needed(acq_->si_parser, 7);
    // This and the next two lines give the channel what finish asks of a playable one: a parsed
    // PMT, a video or audio PID and a suitable service type. Without them it would be dropped and
    // there would be no name to check.
    channel->pmt_parsed = 1;
    channel->video_pid = 0x70;
    channel->service_type = 1;
    if (c.service_name != nullptr) channel->service_name = strdup(c.service_name);
    if (c.short_name != nullptr) channel->short_name = strdup(c.short_name);
    if (c.atsc) {
      acq_->si_parser->is_atsc = 1;
      acq_->si_parser->has_mgt = 1;
      channel->service_type = 2;
    }
    ChannelList channels;
    dvb_ts_si_parser_finish(acq_, &channels.head, nullptr);
    // The text is not needed, but the capture has to be ended, as gtest allows only one at a time
    // and the next case begins another.
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(channels.items().size(), 1u);
    EXPECT_EQ(channels.head->service_name, c.expected_name);
    if (c.expected_provider == nullptr) {
      EXPECT_EQ(channels.head->provider_name, nullptr);
    } else {
      EXPECT_STREQ(channels.head->provider_name, c.expected_provider);
    }
  }
}

// ---------------------------------------------------------------- single-service and recorder modes

TEST_F(AcquisitionTest, SingleServiceModeUsesTheSecondTaskAndOneOutputForThePatAndThePmts) {
  const std::vector<Service> services = {
      {0x101, 0x100, {video(0x101), audio(0x102)}, true, 1, "One", "Prov"},
      {0x102, 0x200, {video(0x201), audio(0x202)}, true, 1, "Two", "Prov"},
  };
  const std::string path = write_stream(multiplex(services));
  uint32_t task = 0;
  uint32_t output0 = 0;
  ChannelList channels;
  const RunResult r = run(
      [&] {
        dvb_ts_si_parser_read_from_file(acq_, path.c_str(), 0);
        // Has to be called before start, which picks the demux task and the outputs accordingly.
        dvb_ts_si_parser_set_single_service_mode(acq_);
      },
      &channels.head, nullptr, [&](int step) {
        // Task and output numbers are read while the run is alive, since finish has already taken
        // it down by the time run returns.
        if (step == 1) {
          task = dvb_ts_si_parser_get_demux_task(acq_);
          output0 = dvb_ts_si_parser_get_demux_output(acq_, 0);
          EXPECT_EQ(acq_->output_count, 1);
          EXPECT_EQ(acq_->pat_filter_set, 0);  // taken off once the PAT was parsed
        }
      });
  EXPECT_EQ(task, 0x12Cu);
  EXPECT_EQ(output0, (7u << 8) | 0x2D);
  EXPECT_EQ(r.result, 1);
  // No SI filters: only the PMTs got slots, on output 0, and left again.
  EXPECT_EQ(r.slots, (std::vector<Slot>{{0x200, 0}, {0x100, 0}}));
  // Output 0 saw one PAT (the PAT filter came off after it), then the PMTs.
  ASSERT_FALSE(intake_.sections[0].empty());
  EXPECT_EQ(intake_.sections[0][0][0], 0x00);
  // The multiplex repeats its PAT three times, so a count of one shows that the filter really was
  // taken off and not just marked so.
  EXPECT_EQ(std::count_if(intake_.sections[0].begin(), intake_.sections[0].end(), [](const Bytes &s) { return s[0] == 0; }), 1);
  EXPECT_GE(std::count_if(intake_.sections[0].begin(), intake_.sections[0].end(), [](const Bytes &s) { return s[0] == 2; }), 2);
  EXPECT_EQ(channels.items().size(), 2u);

  // The mode lasts one run: the next run is a normal one on the first task.
  const RunResult normal = run_file(path);
  EXPECT_EQ(normal.slots, with_si({{0x200, 0}, {0x100, 0}}));
}

// The recorder callback has no context argument either, so the test that uses it sets this pointer
// first and clears it afterwards.
std::vector<Bytes> *recorded = nullptr;
void record_packets(const uint8_t *buffer, uint32_t size) {
  // The recorder gets whole packets only; a buffer of any other size could not be split below.
  ASSERT_EQ(size % 188, 0u);
  for (uint32_t at = 0; at < size; at += 188) recorded->emplace_back(buffer + at, buffer + at + 188);
}

TEST_F(AcquisitionTest, RecorderModeDeliversTheRawPacketsOfTheWantedService) {
  const std::vector<Service> services = {
      {0x101, 0x100, {video(0x101), audio(0x102)}, true, 1, "One", "Prov"},
      {0x102, 0x200, {video(0x201), audio(0x202)}, true, 1, "Two", "Prov"},
  };
  t::TsBuilder b;
  const Bytes head = multiplex(services, 2);
  b.raw(head);
  // Then the elementary streams of both services, and the tables again.
  for (int i = 0; i < 400; ++i) {
    // The payload byte changes with each round, so a packet that is missing or out of place shows
    // up in the comparison at the end.
    for (unsigned pid : {0x101u, 0x102u, 0x201u, 0x202u}) b.payload_packet(pid, Bytes(184, static_cast<uint8_t>(i)));
  }
  b.raw(multiplex(services, 1));
  const Bytes stream = b.bytes();
  std::vector<Bytes> recorded_packets;
  recorded = &recorded_packets;

  const std::string path = write_stream(stream);
  testing::internal::CaptureStderr();
  dvb_ts_si_parser_read_from_file(acq_, path.c_str(), 0);
  dvb_ts_si_parser_set_single_service_mode(acq_);
  ASSERT_EQ(dvb_ts_si_parser_start(acq_, 0), 1);
  // Chooses the service once the run is started. The loop below then steps until the PAT and the
  // PMT of this service have given its PIDs.
  dvb_ts_si_parser_set_service_id(acq_, 0x101);
  int result = 0;
  while (result == 0 && !dvb_ts_si_parser_got_service_pids(acq_)) result = dvb_ts_si_parser_next(acq_);
  // The tables must have been found before the file ended, otherwise there is nothing left to
  // record.
  ASSERT_EQ(result, 0);
  // Copied now, because the array belongs to the parser and is needed after finish.
  const std::vector<int> service_pids(acq_->si_parser->service_pids,
                                      acq_->si_parser->service_pids + acq_->si_parser->service_pid_count);
  // The PAT and the PMT are recorded along with the streams, so that the recording can be played
  // by itself.
  EXPECT_EQ(service_pids, (std::vector<int>{0, 0x100, 0x101, 0x102}));
  // Happens in the middle of the run: from here on the same outputs deliver packets to the
  // callback instead of sections to the SI parser.
  dvb_ts_si_parser_switch_to_recorder_mode(acq_, record_packets);
  EXPECT_EQ(acq_->recorder_callback, record_packets);
  while (result == 0) result = dvb_ts_si_parser_next(acq_);
  EXPECT_EQ(result, 1);
  dvb_ts_si_parser_finish(acq_, nullptr, nullptr);
  EXPECT_EQ(acq_->recorder_callback, nullptr);
  const Lines log = t::log_messages(testing::internal::GetCapturedStderr());
  EXPECT_EQ(count_starting(log, "dvb_ts_si_parser: Error"), 0);
  // The vector is local to this test, so the pointer must not be left behind.
  recorded = nullptr;

  // What was recorded is the tail of the file's packets on the service's PIDs, every one of it.
  std::vector<Bytes> wanted;
  for (size_t at = 0; at < stream.size(); at += 188) {
    // A PID has 13 bits, the low five of the second header byte and all of the third.
    const unsigned pid = ((stream[at + 1] & 0x1F) << 8) | stream[at + 2];
    if (std::find(service_pids.begin(), service_pids.end(), static_cast<int>(pid)) != service_pids.end()) {
      wanted.emplace_back(stream.begin() + at, stream.begin() + at + 188);
    }
  }
  // The 400 rounds hold two packets each on the wanted service's streams, and all of these lie
  // behind the tables that end the search.
  ASSERT_GE(recorded_packets.size(), 2u * 400);
  // Also protects the next line, which steps back from the end of wanted by the number recorded.
  // Packets from before the switch are missing; from the first recorded one on there must be no
  // gap.
  ASSERT_LE(recorded_packets.size(), wanted.size());
  EXPECT_TRUE(std::equal(recorded_packets.begin(), recorded_packets.end(), wanted.end() - recorded_packets.size()));
}

// ---------------------------------------------------------------- live input

// A looping DVB multiplex on the serial input: PAT, PMT, SDT (when asked), EIT present/following
// and a NIT in a 100-packet loop, 10 loops a second.
class LiveAcquisitionTest : public AcquisitionTest {
 protected:
  static Bytes loop(bool with_sdt) {
    const std::vector<Service> services = {{0x101, 0x100, {video(0x101), audio(0x102)}, true, 1, "One", "Prov"}};
    t::TsBuilder b;
    b.section(0x0000, t::pat(kTsid, {{0x101, 0x100}}));
    b.section(0x0100, t::pmt(0x101, 0x101, {}, services[0].streams));
    if (with_sdt) b.section(0x0011, sdt_of(services));
    t::EitHeader h{0x4E, 0x101, kTsid, kOnid};
    b.section(0x0012, t::eit(h, {{1, clk::kVirtualWallStart, 3600, {}}}));
    b.section(0x0010, t::nit(kOnid, {}, {{kTsid, kOnid, {}}}));
    // Fills up to exactly 100 packets, whatever the tables took, because the bit rate in play is
    // worked out from that length.
    b.null_packets(100 - static_cast<int>(b.bytes().size() / 188));
    return b.bytes();
  }

  void play(bool with_sdt) {
    // A packet is 188 * 8 = 1504 bits, so 100 packets ten times a second make 1504000 bit/s, or
    // 1000 packets a second.
    source_ = std::make_unique<t::LoopingLiveSource>(loop(with_sdt), 100 * 1504 * 10, clk::monotonic_us());
    media_sdk_set_live_source(kSerialInput, source_->source());
  }

  // The SI-only scan's pace: a step, then 50 ms.
  RunResult run_live(const std::function<void(int)> &between = {}) {
    const int64_t start = clk::monotonic_us();
    // The setup does nothing: without a file the run takes the live input.
    RunResult r = run([] {}, &channels_.head, nullptr, [&](int step) {
      if (between) between(step);
      // At 1000 packets a second some 50 packets fall due between two steps. The time passes on
      // the virtual clock, which also measures elapsed_us_.
      clk::sleep_us(50000);
    });
    elapsed_us_ = clk::monotonic_us() - start;
    return r;
  }

  std::unique_ptr<t::LoopingLiveSource> source_;
  ChannelList channels_;
  int64_t elapsed_us_ = 0;
};

TEST_F(LiveAcquisitionTest, AllTablesFoundEndTheRunAfterAtLeastThreeSeconds) {
  play(true);
  const RunResult r = run_live();
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(count_starting(r.log, "Finished (all tables found) in "), 1);
  // Each table comes round within a tenth of a second, so the three seconds are a least duration
  // that the run keeps to, not the time it needs to find them.
  EXPECT_GE(elapsed_us_, 3000000);
  EXPECT_LT(elapsed_us_, 4000000);
  ASSERT_EQ(channels_.items().size(), 1u);
  EXPECT_STREQ(channels_.head->service_name, "One");
  // At a pace of 50 ms per step the input must not lose anything.
  EXPECT_EQ(r.counters.overrun_packets, 0u);
}

TEST_F(LiveAcquisitionTest, WithoutAnSdtTheRunEndsByTheParsersTimeout) {
  // With no SDT the set of tables never becomes complete, so only the timeout can end the run.
  play(false);
  const RunResult r = run_live();
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(has_line(r.log, "Finished (timeout 11000 ms)"));
  EXPECT_GE(elapsed_us_, 11000000);
  EXPECT_LT(elapsed_us_, 12000000);
}

TEST_F(LiveAcquisitionTest, NoStreamAtAllEndsByTheTimeoutToo) {
  // play is not called, so no source is attached to the input. The timeout has to count without a
  // single packet arriving.
  const RunResult r = run_live();
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(has_line(r.log, "Finished (timeout 11000 ms)"));
  EXPECT_EQ(channels_.head, nullptr);
}

TEST_F(LiveAcquisitionTest, FallingBehindIsCountedAsAnOverrunAndTheRunGoesOn) {
  play(true);
  // After the first step the program stalls for 2.5 s: the stream due before the last second is lost.
  const RunResult r = run_live([](int step) {
    // Of the roughly 2500 packets due during the stall the last second's 1000 are still there,
    // which leaves about 1500 lost. The bounds below allow 100 either way.
    if (step == 1) clk::sleep_us(2500000);
  });
  EXPECT_GE(r.counters.overrun_packets, 1400u);
  EXPECT_LE(r.counters.overrun_packets, 1600u);
  // The loop keeps repeating its tables, so the run can still complete after the gap and not end
  // by the timeout.
  EXPECT_EQ(count_starting(r.log, "Finished (all tables found) in "), 1);
  EXPECT_EQ(channels_.items().size(), 1u);
}

}  // namespace
