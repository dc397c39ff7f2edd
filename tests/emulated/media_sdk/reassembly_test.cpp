// Section reassembly of the media SDK stand-in (ISO/IEC 13818-1 2.4.3 and 2.4.4), driven through
// the SDK calls: pointer fields, sections across packets, faults and lost sync.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "tests/emulated/media_sdk/demux_harness.hpp"

namespace {

using namespace chansweep::test::media_sdk;

// ---------------------------------------------------------------- section reassembly

struct ReassemblyCase {
  const char *name;
  // Transport packets in stream order, damage included.
  Bytes stream;
  // The sections output 4 must deliver, in this order; one that is missing here must not come out,
  // not even in part.
  std::vector<Bytes> expected;
};

constexpr unsigned kPid = 0x12;  // routed to output 4

std::vector<ReassemblyCase> reassembly_cases() {
  std::vector<ReassemblyCase> cases;
  // Each case gets a fresh builder, so its packets do not depend on the cases before it.
  auto add = [&](const char *name, const std::function<void(TsBuilder &)> &build, std::vector<Bytes> expected) {
    TsBuilder b;
    build(b);
    cases.push_back({name, b.bytes(), std::move(expected)});
  };
  // With the pointer field, the 183-byte section fills the 184 payload bytes of a packet exactly,
  // so no stuffing marks its end.
  add("one section per packet",
      [](TsBuilder &b) { b.sections(kPid, {sec(1, 20), sec(2, 30), sec(3, 183)}, {.share_packets = false}); },
      {sec(1, 20), sec(2, 30), sec(3, 183)});
  // Pointer field and sections take 1 + 25 + 25 + 25 + 3 + 60 = 139 bytes, which fits one packet.
  // The 3-byte section is a bare header with a section_length of 0.
  add("several sections per packet",
      [](TsBuilder &b) { b.sections(kPid, {sec(1, 25), sec(2, 25), sec(3, 25), sec(4, 3), sec(5, 60)}); },
      {sec(1, 25), sec(2, 25), sec(3, 25), sec(4, 3), sec(5, 60)});
  add("sections across packets, the next one starting behind the pointer field",
      [](TsBuilder &b) { b.sections(kPid, {sec(1, 1000), sec(2, 500), sec(3, 7)}); },
      {sec(1, 1000), sec(2, 500), sec(3, 7)});
  // 4096 bytes are the 3 header bytes and a section_length of 4093.
  add("the largest section", [](TsBuilder &b) { b.sections(kPid, {sec(1, 4096), sec(2, 10)}); },
      {sec(1, 4096), sec(2, 10)});
  add("a section header split after one and after two bytes",
      [](TsBuilder &b) {
        // After the pointer field, 182 bytes leave one payload byte for the next header and 181
        // leave two. The length is complete only with the third header byte, so it has to be put
        // together from two packets.
        b.sections(kPid, {sec(1, 182), sec(2, 300)});
        b.sections(kPid, {sec(3, 181), sec(4, 300)});
      },
      {sec(1, 182), sec(2, 300), sec(3, 181), sec(4, 300)});
  add("a section_length past 4093 is given up",
      [](TsBuilder &b) {
        // 4094 is the first length refused, as 3 + 4094 = 4097 bytes exceed 4096, and 4095 is the
        // most the 12-bit field can hold. The good sections start in packets of their own, where
        // the pointer field lets reading resume.
        Bytes too_long = sec(1, 100);
        chansweep::test::set_section_length(too_long, 4094);
        Bytes longest = sec(3, 100);
        chansweep::test::set_section_length(longest, 4095);
        b.sections(kPid, {too_long, sec(2, 40), longest, sec(4, 40)}, {.share_packets = false});
      },
      {sec(2, 40), sec(4, 40)});
  add("stuffing ends the sections of a packet",
      [](TsBuilder &b) {
        // A table_id of 0xFF means stuffing up to the end of the packet, so section 2 behind it
        // must not be read even though it is intact. Reading resumes at the next packet that
        // starts a section.
        Bytes payload = chansweep::test::cat({{0x00}, sec(1, 20), {0xFF}, sec(2, 20)});
        b.raw(chansweep::test::ts_packet(kPid, 0, true, payload));
        b.raw(chansweep::test::ts_packet(kPid, 1, true, chansweep::test::cat({{0x00}, sec(3, 20)})));
      },
      {sec(1, 20), sec(3, 20)});
  add("adaptation fields, adaptation-only packets and other PIDs between the packets of a section",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 50)}, {.adaptation_field_length = 20});
        std::vector<Bytes> p = packets_of(part.bytes());
        // The extra packets go in behind the first packet of section 1. The adaptation-only one
        // repeats that packet's counter, because the counter advances only with payload; taking it
        // for a gap or a repeat with other content would lose the section.
        b.raw(join_with(p, 1,
                        {adaptation_only(kPid, cc_of(p[0])),
                         chansweep::test::ts_packet(0x13, 0, true, chansweep::test::cat({{0x00}, sec(9, 30)})),
                         chansweep::test::ts_packet(chansweep::test::kNullPid, 0, false, Bytes(184, 0xFF))}));
      },
      {sec(1, 400), sec(2, 50)});
  add("a continuity gap drops the partial section",
      [](TsBuilder &b) {
        // A 400-byte section and its pointer field take 401 bytes, so three packets. Counted from
        // 0, packets 3 to 5 hold section 2, and the gap at 4 falls inside it while its neighbours
        // stay whole.
        b.sections(kPid, {sec(1, 400), sec(2, 400), sec(3, 400)}, {.share_packets = false, .continuity_gap_at = 4});
      },
      {sec(1, 400), sec(3, 400)});
  add("a discontinuity indicator drops the partial section",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 400)}, {.share_packets = false, .adaptation_field_length = 1});
        std::vector<Bytes> p = packets_of(part.bytes());
        // Byte 4 is the adaptation field's length and byte 5 its flags, where 0x80 is the
        // discontinuity indicator. The counters still run on, so the flag alone must end section
        // 1.
        p[1][5] |= 0x80;
        b.raw(join(p));
      },
      {sec(2, 400)});
  add("an adaptation field that leaves no room for the payload it announces",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 30)}, {.share_packets = false});
        std::vector<Bytes> p = packets_of(part.bytes());
        // Sets both bits of adaptation_field_control, which announces a field and a payload. A
        // length of 183 plus the length byte itself fills all 184 bytes, so no payload is left and
        // section 1 misses its middle part.
        p[1][3] |= 0x30;
        p[1][4] = 183;
        b.raw(join(p));
      },
      {sec(2, 30)});
  add("a transport-error packet is dropped, and the section it belonged to",
      [](TsBuilder &b) {
        // As with the gap, packet 4 is the middle one of section 2. Its content cannot be used, so
        // the section cannot be completed, and section 3 starts afresh.
        b.sections(kPid, {sec(1, 400), sec(2, 400), sec(3, 400)}, {.share_packets = false, .transport_error_at = 4});
      },
      {sec(1, 400), sec(3, 400)});
  add("a repeated packet is taken once",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 30)});
        std::vector<Bytes> p = packets_of(part.bytes());
        // The copy has the same counter and the same bytes as the packet before it. Adding its
        // payload a second time would corrupt section 1, and treating it as a gap would drop it.
        b.raw(join_with(p, 1, {p[1]}));
      },
      {sec(1, 400), sec(2, 30)});
  add("a packet that repeats only the counter is a discontinuity, not a duplicate",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 30)}, {.share_packets = false});
        std::vector<Bytes> p = packets_of(part.bytes());
        set_cc(p[3], cc_of(p[1]));  // section 2 after section 1's packet 1, with its counter
        // Section 1 ends unfinished at the discontinuity, but the packet that caused it is still
        // read: it starts section 2 and holds all of it.
        b.raw(join({p[0], p[1], p[3]}));
      },
      {sec(2, 30)});
  add("a section start abandons the unfinished one",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 30)}, {.share_packets = false});
        std::vector<Bytes> p = packets_of(part.bytes());
        // The counter now follows on from the last packet sent, so no continuity check can help;
        // the new section start must be what ends section 1.
        set_cc(p[3], cc_of(p[1]) + 1);
        b.raw(join({p[0], p[1], p[3]}));  // without the last packet of section 1, and no gap
      },
      {sec(2, 30)});
  add("a pointer field past the payload",
      [](TsBuilder &b) {
        // Only 183 bytes follow the pointer field, so 200 points outside the packet. Nothing is
        // taken from it, and section 2 comes from the next packet.
        b.raw(chansweep::test::ts_packet(kPid, 0, true, chansweep::test::cat({{200}, sec(1, 20)})));
        b.raw(chansweep::test::ts_packet(kPid, 1, true, chansweep::test::cat({{0x00}, sec(2, 20)})));
      },
      {sec(2, 20)});
  add("scrambled packets carry no sections",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 20), sec(2, 20)}, {.share_packets = false});
        std::vector<Bytes> p = packets_of(part.bytes());
        // Sets the upper bit of the transport scrambling control. Section 1 fits this one packet,
        // so it is lost as a whole.
        p[0][3] |= 0x80;
        b.raw(join(p));
      },
      {sec(2, 20)});
  add("garbage between packets: sync is found again on 0x47, and the section whose packets all came survives",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 400), sec(3, 400)}, {.share_packets = false});
        std::vector<Bytes> p = packets_of(part.bytes());
        Bytes garbage(250, 0x5A);
        // The bytes 188 further on, at offsets 189 and 192, still lie in the 250 bytes of 0x5A, so
        // neither candidate is confirmed.
        for (size_t at : {1, 4}) garbage[at] = 0x47;  // candidates the next packet start disproves
        // Goes in behind the first packet of section 2. No packet of that section is lost and its
        // counters run on, so losing sync must not by itself discard the partial section.
        b.raw(join_with(p, 4, {garbage}));
      },
      {sec(1, 400), sec(2, 400), sec(3, 400)});
  add("packets of another PID without their sync byte: a section whose counters run on survives",
      [](TsBuilder &b) {
        TsBuilder part;
        part.null_packets(1);  // sync is taken here
        part.sections(kPid, {sec(1, 431), sec(2, 30)}, {.share_packets = false});
        std::vector<Bytes> p = packets_of(part.bytes());
        std::vector<Bytes> corrupt;
        for (unsigned cc = 0; cc < 5; ++cc) {
          corrupt.push_back(chansweep::test::ts_packet(0x13, cc, false, Bytes(184, 0x5A)));
          // Without 0x47 at the start, and with none in the 0x5A filling, these five packets offer
          // no candidate for sync.
          corrupt.back()[0] = 0x07;
        }
        b.raw(join_with(p, 2, corrupt));  // after the first of the section's three packets
      },
      {sec(1, 431), sec(2, 30)});
  add("a stray 0x47 does not take sync: the next one a packet further on must confirm it",
      [](TsBuilder &b) {
        TsBuilder part;
        part.null_packets(1);  // sync is taken here and held through section 1
        part.sections(kPid, {sec(1, 100), sec(2, 100), sec(3, 100)}, {.share_packets = false});
        const std::vector<Bytes> p = packets_of(part.bytes());
        // The 0x47 at offset 2 begins what looks like a null packet. Trusting it would swallow 180
        // bytes of section 2's packet, which starts at offset 10. The byte 188 further on lies
        // behind that packet's 100 section bytes and is no packet start, so the candidate must
        // fall.
        b.raw(join_with(p, 2, {{0x00, 0x00, 0x47, 0x1F, 0xFF, 0x10, 0x00, 0x00, 0x00, 0x00}}));
      },
      {sec(1, 100), sec(2, 100), sec(3, 100)});
  add("a packet without its sync byte",
      [](TsBuilder &b) {
        // Here the packet without sync belongs to section 2 itself, so its counter is missing from
        // the sequence and the section is dropped.
        b.sections(kPid, {sec(1, 400), sec(2, 400), sec(3, 400)}, {.share_packets = false, .bad_sync_at = 4});
      },
      {sec(1, 400), sec(3, 400)});
  return cases;
}

// Gives each case a new task, so no partial section or sync state carries over from the one
// before. The PID is routed and the run command given before the stream goes in; then output 4
// must match exactly and the other six outputs stay empty.
TEST(MediaSdkReassembly, DeliversExactlyTheWholeSections) {
  clk::use_virtual();
  for (const ReassemblyCase &c : reassembly_cases()) {
    SCOPED_TRACE(c.name);
    Demux demux(kFileInput);
    ASSERT_NO_FATAL_FAILURE(demux.open());
    ASSERT_NO_FATAL_FAILURE(demux.add_pid(kPid, 4));
    ASSERT_NO_FATAL_FAILURE(demux.command(0));
    ASSERT_NO_FATAL_FAILURE(demux.feed(c.stream));
    EXPECT_EQ(demux.got(4), c.expected);
    for (int i = 0; i < 7; ++i) {
      if (i != 4) {
        EXPECT_TRUE(demux.got(i).empty()) << "output " << i;
      }
    }
  }
}

// Feeds one damaged stream twice over, first by the harness's feeder as the reference and then in
// random chunks. Sync search, headers and sections may be cut at any byte, and the result must not
// change.
TEST(MediaSdkReassembly, ChunkBoundariesAnywhereGiveTheSameSections) {
  clk::use_virtual();
  // Sections of all sizes, with lost sync, a continuity gap and a transport error among them.
  TsBuilder b;
  // The fixed seed keeps the stream and the chunk sizes the same from run to run.
  std::mt19937 random(3);
  std::vector<Bytes> sections;
  for (unsigned id = 0; id < 300; ++id) {
    sections.push_back(sec(id, std::uniform_int_distribution<size_t>(3, 2000)(random)));
    // Closes a batch after 60 sections, so the 300 sections make five batches, each with its own
    // gap, transport error and trailing garbage.
    if (id % 60 == 59) {
      b.sections(kPid, sections, {.continuity_gap_at = 2, .transport_error_at = 5});
      // Both 0x47 bytes are false starts, the last of them right before the next real packet.
      b.garbage({0x47, 0x01, 0x02, 0x47});
      sections.clear();
    }
  }
  std::vector<Bytes> whole;
  {
    Demux demux(kFileInput);
    ASSERT_NO_FATAL_FAILURE(demux.open());
    ASSERT_NO_FATAL_FAILURE(demux.add_pid(kPid, 4));
    ASSERT_NO_FATAL_FAILURE(demux.command(0));
    ASSERT_NO_FATAL_FAILURE(demux.feed(b.bytes()));
    whole = demux.got(4);
  }
  // Guards the comparison below: two nearly empty results would also be equal.
  EXPECT_GT(whole.size(), 250u);
  // Upper limits for the chunk size: single bytes, just around one packet of 188, one byte more
  // than two packets (377), and many packets at once.
  for (size_t max_chunk : {1, 2, 187, 188, 189, 377, 1000, 5000}) {
    SCOPED_TRACE(max_chunk);
    Demux demux(kFileInput);
    ASSERT_NO_FATAL_FAILURE(demux.open());
    ASSERT_NO_FATAL_FAILURE(demux.add_pid(kPid, 4));
    ASSERT_NO_FATAL_FAILURE(demux.command(0));
    const Bytes &stream = b.bytes();
    for (size_t offset = 0; offset < stream.size();) {
      const size_t n = std::min<size_t>(stream.size() - offset,
                                        std::uniform_int_distribution<size_t>(1, max_chunk)(random));
      RMstatus status = demux.send(stream.data() + offset, static_cast<uint32_t>(n));
      // A refused chunk stays with the harness and must go in before the next one. Receiving from
      // output 4 frees a buffer, and the resend waits until the FIFO reports room.
      while (status != RM_OK) {
        ASSERT_EQ(status, RM_FIFO_FULL);
        ASSERT_TRUE(demux.receive(4));
        if (demux.signalled(RUA_EVENT_FIFO_READY)) status = demux.resend();
      }
      offset += n;
      // Output 4 is read now and then: it fills up and the input stalls in between.
      if (random() % 8 == 0 && demux.signalled(RUA_EVENT_SECTION_DATA)) {
        ASSERT_TRUE(demux.receive(4));
      }
    }
    // The end must be announced before the last drain, which then collects what is still in the
    // output buffers.
    ASSERT_NO_FATAL_FAILURE(demux.end_of_stream());
    demux.drain();
    EXPECT_EQ(demux.got(4), whole);
  }
}

// Follows one damaged stream through the counters. Discarded sections are those begun but not
// completed; dropped ones, which had no free buffer, are counted apart and stay at 0.
TEST_F(MediaSdkFile, CountsWhatItDropped) {
  TsBuilder b;
  b.sections(0x12, {sec(1, 400), sec(2, 400)}, {.share_packets = false, .continuity_gap_at = 1});
  // The bad packet is the one that starts section 3, so the section never begins and is not
  // counted as discarded. Its second packet raises the second continuity error.
  b.sections(0x12, {sec(3, 400)}, {.share_packets = false, .transport_error_at = 0});
  b.garbage(Bytes(100, 0x00));
  b.sections(0x12, {sec(4, 400)}, {.share_packets = false});
  Bytes stream = b.bytes();
  stream.resize(stream.size() - 50);  // the end of the stream cuts section 4
  ASSERT_NO_FATAL_FAILURE(demux_.feed(stream));
  EXPECT_EQ(demux_.got(4), (std::vector<Bytes>{sec(2, 400)}));
  const media_sdk_counters c = demux_.counters();
  EXPECT_EQ(c.bytes_in, stream.size());
  EXPECT_EQ(c.transport_errors, 1u);
  EXPECT_EQ(c.continuity_errors, 2u);  // the gap, and the packet after the dropped one
  EXPECT_EQ(c.sync_losses, 1u);
  // The last packet keeps 188 - 50 = 138 bytes, too few to be read as a packet.
  EXPECT_EQ(c.bytes_skipped, 100u + 138u);  // the garbage and the cut last packet
  EXPECT_EQ(c.sections_delivered, 1u);
  EXPECT_EQ(c.sections_discarded, 2u);  // section 1 at the gap, section 4 at the end
  EXPECT_EQ(c.sections_dropped, 0u);
}

}  // namespace
