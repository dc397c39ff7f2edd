// Channel and bouquet records, the service PID list, playable service types and the CA descriptor
// search.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/si_test_support.hpp"

using namespace chansweep::si_test;

namespace {

using ChannelTest = SiParserTest;

// Checks the records that the parser keeps for channels and bouquets, and the small decisions made
// on them: which PIDs are listed, which service types play, and where a loop of descriptors holds
// a CA descriptor. Tests that need parser state use the fixture's parser_, while the plain record
// tests create and free their own objects. Channels form a doubly linked list with the newest in
// front, keyed by the low 16 bits of the service ID, so 0x10101 finds the channel made for 0x0101.
TEST_F(ChannelTest, LookupByTheLowSixteenBitsCreatesEachServiceOnceAtTheFront) {
  dvb_channel *first = dvb_add_cache_entry_if_needed(parser_, 0x0101);
  EXPECT_EQ(dvb_add_cache_entry_if_needed(parser_, 0x0101), first);
  EXPECT_EQ(dvb_add_cache_entry_if_needed(parser_, 0x10101), first);
  dvb_channel *second = dvb_add_cache_entry_if_needed(parser_, 0x0202);
  EXPECT_EQ(parser_->channels, second);
  EXPECT_EQ(second->next, first);
  EXPECT_EQ(second->prev, nullptr);
  EXPECT_EQ(channel_count(), 2);
}

TEST(ChannelRecord, NewChannelHasNoTypeNoPidsNoFlagsNoTexts) {
  dvb_channel *c = dvb_channel_create();
  // The type starts at -1 and not 0. The playable checks further down accept -1, so a channel
  // whose type has not been set still counts as playable.
  EXPECT_EQ(c->service_type, -1);
  EXPECT_EQ(c->next, nullptr);
  EXPECT_EQ(c->prev, nullptr);
  EXPECT_EQ(c->transponder, nullptr);
  // The values are ORed together so that one comparison covers them: the result is 0 only when
  // each of them is 0.
  EXPECT_EQ(c->service_id | c->pmt_pid | c->video_pid | c->audio_pid | c->lcn | c->source_id, 0);
  EXPECT_EQ(c->pmt_parsed | c->free_ca_mode | c->scrambled | c->listed, 0);
  EXPECT_EQ(c->provider_name, nullptr);
  EXPECT_EQ(c->short_name, nullptr);
  EXPECT_EQ(c->service_name, nullptr);
  EXPECT_EQ(c->url, nullptr);
  // The texts have to be heap copies, since freeing the channel frees them too; a string literal
  // here would be an invalid free.
  c->provider_name = strdup("p");
  c->short_name = strdup("s");
  c->service_name = strdup("n");
  c->url = strdup("u");
  dvb_channel_free(c);  // the sanitizer build checks that the texts go with it
  dvb_channel_free(nullptr);
}

TEST(BouquetRecord, FreeingABouquetFreesItsNameAndEntries) {
  dvb_bouquet *b = dvb_bouquet_create();
  EXPECT_EQ(b->bouquet_id, 0);
  EXPECT_EQ(b->name, nullptr);
  EXPECT_EQ(b->entries, nullptr);
  b->name = strdup("Bouquet");
  for (int i = 0; i < 3; ++i) {
    dvb_bouquet_entry *e = dvb_bouquet_entry_create();
    EXPECT_EQ(e->service_id, 0);
    // Linking the entry into the list hands it to the bouquet, so the test does not free it
    // itself.
    e->next = b->entries;
    b->entries = e;
  }
  dvb_bouquet_free(b);  // five allocations; the sanitizer build reports any left over
  dvb_bouquet_free(nullptr);
}

TEST_F(ChannelTest, ServicePidListKeepsThirtyTwoDistinctPidsButRepeatsPidZero) {
  // PID 0 is not checked for repeats, so two calls fill two slots. Zeros alone do not count as
  // having service PIDs, hence the 0 below.
  dvb_si_parser_add_service_pid(parser_, 0);
  dvb_si_parser_add_service_pid(parser_, 0);
  EXPECT_EQ(dvb_si_parser_got_service_pids(parser_), 0);
  dvb_si_parser_add_service_pid(parser_, 0x100);
  dvb_si_parser_add_service_pid(parser_, 0x100);
  // Two zeros and one 0x100, whose second call was ignored as a repeat.
  EXPECT_EQ(parser_->service_pid_count, 3);
  EXPECT_EQ(dvb_si_parser_got_service_pids(parser_), 1);
  // Fills the remaining 29 slots with 0x200 to 0x21C, each a new PID, so that none is dropped as a
  // repeat and the loop ends.
  for (int pid = 0x200; parser_->service_pid_count < 32; ++pid) dvb_si_parser_add_service_pid(parser_, pid);
  const int last = parser_->service_pids[31];
  // With 32 entries the list is full. A further PID is dropped: it neither replaces the last entry
  // nor pushes out an older one.
  dvb_si_parser_add_service_pid(parser_, 0x1000);
  EXPECT_EQ(parser_->service_pid_count, 32);
  EXPECT_EQ(parser_->service_pids[31], last);
  EXPECT_EQ(parser_->service_pids[0], 0);
  EXPECT_EQ(parser_->service_pids[1], 0);
  EXPECT_EQ(parser_->service_pids[2], 0x100);
}

TEST_F(ChannelTest, DvbPlayableServiceTypes) {
  // Types outside this set must be refused, and in DVB mode without printing a line, unlike the
  // ATSC case below.
  const std::set<int> playable = {-1, 0x01, 0x02, 0x04, 0x05, 0x07, 0x0A, 0x0B, 0x11, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};
  const Lines lines = stderr_lines([&] {
    for (int type = -1; type <= 0xFF; ++type) {
      EXPECT_EQ(dvb_can_play_st(parser_, type), playable.count(type) ? 1 : 0) << type;
    }
  });
  EXPECT_TRUE(lines.empty());
}

TEST_F(ChannelTest, AtscPlayableServiceTypesAndTheSkipLine) {
  // The flag switches to a different set: 0x01 and 0x04 play in DVB mode but not here, and 0x03
  // the other way round.
  parser_->is_atsc = 1;
  Lines lines = stderr_lines([&] {
    for (int type : {-1, 0x02, 0x03, 0x07}) EXPECT_EQ(dvb_can_play_st(parser_, type), 1) << type;
  });
  EXPECT_TRUE(lines.empty());
  // The trace line names the TVCT parser even though the check is called directly, because the
  // check itself prints it.
  lines = stderr_lines([&] {
    EXPECT_EQ(dvb_can_play_st(parser_, 0x01), 0);
    EXPECT_EQ(dvb_can_play_st(parser_, 0x04), 0);
  });
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_parse_tvct() skip service_type=0x1", "dvb_si_parser_parse_tvct() skip service_type=0x4"}));
}

TEST_F(ChannelTest, CaDescriptorSearch) {
  const Bytes ca = ca_descriptor(0x0B00, 0x1234);
  const Bytes other_ca = ca_descriptor(0x0500, 0x0123);
  // The hard cases are about lengths. A CA descriptor with 2 body bytes has no room for a PID, so
  // the search goes on to the next one. In "step past the end", a descriptor claims 32 bytes where
  // 6 are left; the 0x09 0x04 among those 6 must not be taken for a CA descriptor.
  const struct {
    const char *what;
    Bytes loop;
    int found;
    int pid;
  } cases[] = {
      {"five bytes starting with tag 9", {0x09, 0x04, 0x0B, 0x00, 0xE1}, 0, -1},
      {"after a 3-byte descriptor", cat({descriptor(0x52, {0x01}), ca, {0xFF, 0xFF}}), 1, 0x1234},
      {"first of two", cat({ca, other_ca}), 1, 0x1234},
      {"none", cat({descriptor(0x52, {0x01}), descriptor(0x0A, cat({ascii("eng"), {0}}))}), 0, -1},
      {"a CA descriptor too short for its PID, then a whole one", cat({{0x09, 0x02, 0x05, 0x00}, ca}), 1, 0x1234},
      {"step past the end", cat({descriptor(0x52, {0x01}), {0x48, 0x20, 0x09, 0x04, 0x00, 0x00, 0x00, 0x00}}), 0, -1},
      {"empty", {}, 0, -1},
  };
  for (const auto &c : cases) {
    // Starting from -1 shows that the PID is left untouched when nothing is found.
    int pid = -1;
    const Lines lines = stderr_lines([&] {
      EXPECT_EQ(dvb_si_parser_parse_ca_descriptor(parser_, c.loop.data(), int(c.loop.size()), &pid), c.found) << c.what;
    });
    EXPECT_EQ(pid, c.pid) << c.what;
    // Only a hit prints a line, and just one, also when a second CA descriptor follows the first.
    EXPECT_EQ(lines, c.found ? Lines{"CA descr: sys ID 0x0b00 CA pid 0x1234"} : Lines{}) << c.what;
  }
  const Bytes loop = ca;
  // A caller that only wants to know whether a CA descriptor is present may pass null for the PID.
  stderr_lines([&] { EXPECT_EQ(dvb_si_parser_parse_ca_descriptor(parser_, loop.data(), int(loop.size()), nullptr), 1); });
}

}  // namespace
