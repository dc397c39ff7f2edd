// The Linux DVB driver against a fake device layer: the devices it opens under the root, its
// ioctl requests and their order, lock and the DVR feed of the configured input, the whole
// packets of the DVR source, DTV_STAT, the range walk, and every failure logged with its reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "drivers/linuxdvb/device.hpp"
#include "drivers/linuxdvb/dvr_feed.hpp"
#include "drivers/linuxdvb/linux_dvb.hpp"
#include "dvb/config/tuner_config.h"
#include "platform/linux_dvb.h"
#include "platform/tuner_driver.h"
#include "tests/support/test_env.hpp"
#include "tests/support/tune_records.hpp"
#include "util/clock.hpp"

namespace clk = chansweep::clock;
namespace ldvb = chansweep::linuxdvb;
using chansweep::test::cable_record;
using chansweep::test::log_messages;
using chansweep::test::rooted;
using chansweep::test::satellite_record;
using chansweep::test::terrestrial_record;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using Lines = std::vector<std::string>;

// A Linux DVB adapter as the driver sees it through its device calls.
struct FakeAdapter {
  // How it answers.
  std::string name = "Fake demod";
  // The major version sits in the high byte and the minor in the low one, so 0x050b is logged as
  // "DVB API 5.11".
  uint32_t api_version = 0x050b;
  std::vector<uint8_t> systems = {SYS_DVBT, SYS_DVBT2, SYS_DVBC_ANNEX_A, SYS_DVBS, SYS_DVBS2};
  std::map<std::string, int> open_errno;     // device name ("frontend0") -> errno of its open
  std::map<std::string, int> request_errno;  // request name -> errno
  std::map<uint32_t, unsigned> status_at;    // DTV_FREQUENCY tuned -> FE_READ_STATUS (absent: 0)
  uint32_t modulation_found = QAM_AUTO;
  dtv_fe_stats strength{}, cnr{}, bit_errors{};
  std::deque<std::pair<std::string, int>> dvr_reads;  // bytes or an errno, in turn; then EAGAIN

  // What it saw.
  struct Open {
    std::string path;
    int flags;
  };
  // Attempts are recorded before the outcome is known, so opens that fail are listed too.
  std::vector<Open> opens;
  // An entry lives from a successful open to its close, so an empty map at the end of a test means
  // that no descriptor was left open.
  std::map<int, std::string> devices;  // open fd -> device name
  std::vector<std::string> closed;
  std::vector<std::string> calls;  // "device REQUEST detail"
  // Runs parallel to calls: entry i is the virtual time at which calls[i] was made.
  std::vector<int64_t> call_times;
  // Command and value pairs of the latest FE_SET_PROPERTY that was not a lone DTV_CLEAR, in the
  // order sent.
  std::vector<std::pair<uint32_t, uint32_t>> last_properties;
  // Key into status_at. On satellite this is the intermediate frequency in kHz that the front end
  // is given, not the transponder's own frequency.
  uint32_t tuned = 0;
  unsigned long dvr_buffer = 0;
  dmx_pes_filter_params filter{};
  std::vector<std::pair<int, bool>> sources;  // input, source set
  ts_live_source *source = nullptr;
  int next_fd = 40;
};
// The fakes are free functions, so this one object carries what a test sets up and what the driver
// did. Assigning a new FakeAdapter resets both at once, which tests with several rows do between
// rows.
FakeAdapter adapter;

// A path without a slash comes back whole, since npos + 1 wraps to 0.
std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// A configured errno makes the open fail before a descriptor is given out. Otherwise numbers are
// handed out upward and not reused, so a device that is reopened gets a new one and a stale
// descriptor can't pass for it.
int fake_open(const char *path, int flags) {
  adapter.opens.push_back({path, flags});
  auto failure = adapter.open_errno.find(base_name(path));
  if (failure != adapter.open_errno.end()) {
    errno = failure->second;
    return -1;
  }
  adapter.devices[adapter.next_fd] = base_name(path);
  return adapter.next_fd++;
}

// Closing a descriptor that isn't open adds an empty name to closed, so a double close breaks the
// exact lists that tests compare with.
int fake_close(int fd) {
  adapter.closed.push_back(adapter.devices[fd]);
  adapter.devices.erase(fd);
  return 0;
}

// Turns the ioctl number into the name that tests use in request_errno and expect in calls. A
// request that isn't in the table still gets a readable entry with its number.
std::string request_name(unsigned long request) {
  const std::pair<unsigned long, const char *> names[] = {
      {FE_GET_INFO, "FE_GET_INFO"},
      {FE_GET_PROPERTY, "FE_GET_PROPERTY"},
      {FE_SET_PROPERTY, "FE_SET_PROPERTY"},
      {FE_SET_TONE, "FE_SET_TONE"},
      {FE_SET_VOLTAGE, "FE_SET_VOLTAGE"},
      {FE_DISEQC_SEND_MASTER_CMD, "FE_DISEQC_SEND_MASTER_CMD"},
      {FE_READ_STATUS, "FE_READ_STATUS"},
      {DMX_SET_BUFFER_SIZE, "DMX_SET_BUFFER_SIZE"},
      {DMX_SET_PES_FILTER, "DMX_SET_PES_FILTER"},
      {DMX_STOP, "DMX_STOP"},
  };
  for (const auto &[value, name] : names) {
    if (value == request) return name;
  }
  return "request " + std::to_string(request);
}

std::string hex(const uint8_t *bytes, size_t n) {
  std::string out;
  // Room for a space, two hex digits and the terminating null, the longest piece written per byte.
  char buf[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, i == 0 ? "%02x" : " %02x", bytes[i]);
    out += buf;
  }
  return out;
}

// The detail of a call that a test reads, and the fake's answers.
std::string answer(const std::string &name, unsigned long argument) {
  // The third ioctl argument is a pointer for some requests and the value itself for others, so
  // each branch must decode it the way the kernel interface defines it for that request.
  if (name == "FE_GET_INFO") {
    auto *info = reinterpret_cast<dvb_frontend_info *>(argument);
    snprintf(info->name, sizeof info->name, "%s", adapter.name.c_str());
    return "";
  }
  // Tone and voltage arrive as plain values in the argument and must not be dereferenced; the DVR
  // buffer size further down is the same.
  if (name == "FE_SET_TONE") return argument == SEC_TONE_ON ? "on" : "off";
  if (name == "FE_SET_VOLTAGE") return argument == SEC_VOLTAGE_18 ? "18 V" : "13 V";
  if (name == "FE_DISEQC_SEND_MASTER_CMD") {
    auto *command = reinterpret_cast<dvb_diseqc_master_cmd *>(argument);
    return hex(command->msg, command->msg_len);
  }
  if (name == "FE_READ_STATUS") {
    // The status depends on the frequency tuned last, which lets one adapter hold a whole band for
    // the range walk. Frequencies without an entry, and a front end not yet tuned, report no
    // status bits.
    auto found = adapter.status_at.find(adapter.tuned);
    *reinterpret_cast<fe_status_t *>(argument) = static_cast<fe_status_t>(found != adapter.status_at.end() ? found->second : 0);
    return "";
  }
  if (name == "DMX_SET_BUFFER_SIZE") {
    adapter.dvr_buffer = argument;
    return std::to_string(argument);
  }
  if (name == "DMX_SET_PES_FILTER") {
    adapter.filter = *reinterpret_cast<dmx_pes_filter_params *>(argument);
    return "";
  }
  // DMX_STOP and unknown requests also reach this cast, but the pointer is followed only for the
  // two property requests, so their argument doesn't have to be valid.
  auto *request = reinterpret_cast<dtv_properties *>(argument);
  if (name == "FE_SET_PROPERTY") {
    // Returning early keeps last_properties and tuned from the previous request, so a clear on its
    // own doesn't wipe what a test is about to examine.
    if (request->num == 1 && request->props[0].cmd == DTV_CLEAR) return "DTV_CLEAR";
    adapter.last_properties.clear();
    for (uint32_t i = 0; i < request->num; i++) {
      const dtv_property &p = request->props[i];
      adapter.last_properties.emplace_back(p.cmd, p.u.data);
      if (p.cmd == DTV_FREQUENCY) adapter.tuned = p.u.data;
    }
    return "DTV_FREQUENCY " + std::to_string(adapter.tuned);
  }
  if (name == "FE_GET_PROPERTY") {
    std::string asked;
    for (uint32_t i = 0; i < request->num; i++) {
      dtv_property &p = request->props[i];
      // The command numbers form the call's detail, so a test can check which properties were
      // asked for and in what order. A command without a case below is listed but its value stays
      // as the driver left it.
      asked += (i == 0 ? "" : " ") + std::to_string(p.cmd);
      switch (p.cmd) {
        case DTV_API_VERSION:
          p.u.data = adapter.api_version;
          break;
        case DTV_ENUM_DELSYS:
          // The property's buffer is a fixed array of 32 bytes inside the structure, so systems
          // must not grow beyond 32 entries.
          p.u.buffer.len = static_cast<uint32_t>(adapter.systems.size());
          memcpy(p.u.buffer.data, adapter.systems.data(), adapter.systems.size());
          break;
        case DTV_MODULATION:
          p.u.data = adapter.modulation_found;
          break;
        case DTV_STAT_SIGNAL_STRENGTH:
          p.u.st = adapter.strength;
          break;
        case DTV_STAT_CNR:
          p.u.st = adapter.cnr;
          break;
        case DTV_STAT_POST_ERROR_BIT_COUNT:
          p.u.st = adapter.bit_errors;
          break;
      }
    }
    return asked;
  }
  return "";
}

// A request set to fail is still recorded, but without detail and without running answer, so it
// changes nothing: a failed FE_SET_PROPERTY leaves tuned as it was. The errno is set last, so that
// the string and vector work before it can't overwrite it.
int fake_control(int fd, unsigned long request, unsigned long argument) {
  const std::string name = request_name(request);
  auto failure = adapter.request_errno.find(name);
  std::string detail = failure == adapter.request_errno.end() ? answer(name, argument) : "";
  std::string call = adapter.devices[fd] + " " + name;
  if (!detail.empty()) call += " " + detail;
  adapter.calls.push_back(call);
  adapter.call_times.push_back(clk::monotonic_peek_us());
  if (failure == adapter.request_errno.end()) return 0;
  errno = failure->second;
  return -1;
}

// Plays back the scripted reads like a non-blocking device: an empty script means EAGAIN. The
// front entry is copied before it is popped, so bytes stays valid afterwards.
ssize_t fake_read(int, void *buffer, size_t size) {
  if (adapter.dvr_reads.empty()) {
    errno = EAGAIN;
    return -1;
  }
  auto [bytes, error] = adapter.dvr_reads.front();
  adapter.dvr_reads.pop_front();
  if (error != 0) {
    errno = error;
    return -1;
  }
  // As with a real read, the caller gets no more than it asked for. The remainder goes back to the
  // front of the queue and is the next thing read.
  if (bytes.size() > size) {
    adapter.dvr_reads.emplace_front(bytes.substr(size), 0);
    bytes.resize(size);
  }
  memcpy(buffer, bytes.data(), bytes.size());
  return static_cast<ssize_t>(bytes.size());
}

// The pointer is kept so that a test can pull data from the driver's source itself, in the place
// of the program's stream input. A null source records the end of a feed.
void fake_set_live_source(int input, ts_live_source *source) {
  adapter.sources.emplace_back(input, source != nullptr);
  adapter.source = source;
}

// The calls of one device, in order.
Lines calls_of(const std::string &device) {
  Lines out;
  for (const std::string &call : adapter.calls) {
    // Finding the prefix at position 0 means the entry starts with it. The space after the name
    // keeps "dvr1" from also matching a "dvr10".
    if (call.rfind(device + " ", 0) == 0) out.push_back(call.substr(device.size() + 1));
  }
  return out;
}

// Puts the fake device layer under the driver for each test and the default one back afterwards.
// Tests get a Tuner from create or, already initialised, from ready, and hand it to release at the
// end; its config record stays with the fixture.
class LinuxDvbTest : public testing::Test {
 protected:
  void SetUp() override {
    clk::use_virtual();
    adapter = FakeAdapter{};
    // This has to come before any init, which makes device calls at once.
    ldvb::device_calls() = {fake_open, fake_control, fake_read, fake_close, fake_set_live_source};
  }
  void TearDown() override {
    // The records are freed only after the test body, in which release has already finalized and
    // destroyed the tuners made from them. The two strings are separate heap blocks owned by the
    // record.
    for (dvb_ts_tuner_config *config : configs_) {
      free(config->hardware_id);
      free(config->supported_dvb_kinds);
      free(config);
    }
    ldvb::device_calls() = ldvb::default_device_calls();
  }

  // A Tuner of the driver for adapter N frontend M, created as the program creates it.
  Tuner *create(int adapter_number = 0, int frontend = 0, int spi_type = 0) {
    dvb_ts_tuner_config *config = dvb_ts_tuner_config_create("linux_dvb", spi_type, -1, -1, -1, -1, -1, "");
    // The factory takes no adapter or front end number, so both are filled in before the driver
    // gets the record.
    config->linux_dvb_adapter = adapter_number;
    config->linux_dvb_frontend = frontend;
    configs_.push_back(config);
    return dvb_ts_tuner_get_metadata_linux_dvb()->create(config);
  }
  // Runs init and then forgets its traces, so a test's lists and the indices into call_times start
  // at its own first call. The devices map is left alone because the front end is still open and
  // its descriptor must keep its name.
  Tuner *ready(int spi_type = 0) {
    Tuner *tuner = create(0, 0, spi_type);
    EXPECT_EQ(tuner->init(tuner), 1);
    adapter.calls.clear();
    adapter.call_times.clear();
    adapter.opens.clear();
    adapter.closed.clear();
    return tuner;
  }
  // Finalize must succeed after a failed init as well, since the failure tests end with this call
  // too. Destroy comes last, as the tuner can't be used after it.
  static void release(Tuner *tuner) {
    EXPECT_EQ(tuner->finalize(tuner), 1);
    tuner->destroy(tuner);
  }

 private:
  std::vector<dvb_ts_tuner_config *> configs_;
};

dvb_tune_params dvbt(uint32_t frequency) {
  return terrestrial_record(DVB_SYS_DVBT, frequency, DVB_BW_8, DVB_FEC_AUTO, DVB_FEC_AUTO, DVB_QAM_AUTO,
                            DVB_TRANSMISSION_MODE_AUTO, DVB_GUARD_INTERVAL_AUTO, DVB_HIERARCHY_AUTO);
}

// The frequency is in kHz, unlike the Hz of dvbt. Polarization 1 ends up as 13 V and 0 as 18 V,
// and switch_pos picks the DiSEqC input or none.
dvb_tune_params universal(uint32_t frequency_khz, uint32_t polarization, int switch_pos) {
  dvb_tune_params p = satellite_record(DVB_SYS_DVBS, frequency_khz, polarization, "UNIVERSAL", DVB_QPSK);
  p.switch_pos = switch_pos;
  return p;
}

// Packet i is filled with first + i behind its 0x47 sync byte, so comparing bytes shows which
// packet arrived and whether it is still aligned.
std::string packets(int count, uint8_t first) {
  std::string out;
  for (int i = 0; i < count; i++) {
    std::string packet(TS_PACKET_SIZE, static_cast<char>(first + i));
    packet[0] = 0x47;
    out += packet;
  }
  return out;
}

TEST_F(LinuxDvbTest, TheHardwareIdOffersEveryKindOnTheSerialInput) {
  const dvb_ts_tuner_metadata *metadata = dvb_ts_tuner_get_metadata_linux_dvb();
  EXPECT_EQ(metadata->default_spi_type, 0);
  for (int kind = DVB_KIND_DVBT; kind <= DVB_KIND_J83B; kind++) {
    EXPECT_NE(metadata->supports_kind(kind), 0) << kind;
    EXPECT_NE(metadata->is_default_kind(kind), 0) << kind;
  }
  // Values on either side of the known kinds must be refused, so the answer can't be a plain yes
  // to everything.
  EXPECT_EQ(metadata->supports_kind(-1), 0);
  EXPECT_EQ(metadata->supports_kind(5), 0);
  char kinds[64];
  dvb_config_get_default_dvb_kinds_str(metadata, kinds, sizeof kinds);
  EXPECT_STREQ(kinds, "dvbt,dvbc,dvbs,atsc,j83b");
}

TEST_F(LinuxDvbTest, InitOpensTheConfiguredDevicesUnderTheRootAndNamesTheFrontEnd) {
  Tuner *tuner = create(1, 2);
  CaptureStderr();
  EXPECT_EQ(tuner->init(tuner), 1);
  const Lines log = log_messages(GetCapturedStderr());
  // Demux and DVR take the front end's number, hence demux2 and dvr2 for frontend2. Both are
  // opened here just to find out early whether they can be, and closed at once; the feed opens
  // them again at lock. The front end itself stays open until finalize.
  ASSERT_EQ(adapter.opens.size(), 3u);
  EXPECT_EQ(adapter.opens[0].path, rooted("/dev/dvb/adapter1/frontend2"));
  EXPECT_EQ(adapter.opens[0].flags, O_RDWR);
  EXPECT_EQ(adapter.opens[1].path, rooted("/dev/dvb/adapter1/demux2"));
  EXPECT_EQ(adapter.opens[1].flags, O_RDWR);
  EXPECT_EQ(adapter.opens[2].path, rooted("/dev/dvb/adapter1/dvr2"));
  EXPECT_EQ(adapter.opens[2].flags, O_RDONLY | O_NONBLOCK);
  EXPECT_THAT(adapter.closed, ElementsAre("demux2", "dvr2"));
  EXPECT_THAT(calls_of("frontend2"),
              ElementsAre("FE_GET_INFO", "FE_GET_PROPERTY " + std::to_string(DTV_API_VERSION) + " " +
                                             std::to_string(DTV_ENUM_DELSYS)));
  EXPECT_THAT(log, ElementsAre("[linux_dvb] adapter1/frontend2: Fake demod, DVB API 5.11, delivery systems: DVBT "
                               "DVBT2 DVBC_ANNEX_A DVBS DVBS2"));
  release(tuner);
  EXPECT_THAT(adapter.closed, ElementsAre("demux2", "dvr2", "frontend2"));
}

// Each row breaks one step of init, in the order init takes them, and expects exactly one message.
// Whatever was opened before the failing step must be closed again, so a failed demux open may not
// leave the front end open.
TEST_F(LinuxDvbTest, AFailedInitSaysWhatAndWhy) {
  struct Case {
    std::map<std::string, int> open_errno;
    std::map<std::string, int> request_errno;
    std::string message;
  };
  const std::string root = rooted("/dev/dvb/adapter0");
  const Case cases[] = {
      {{{"frontend0", EACCES}}, {}, "[linux_dvb] cannot open " + root + "/frontend0: Permission denied"},
      {{}, {{"FE_GET_INFO", ENOTTY}},
       "[linux_dvb] adapter0/frontend0: FE_GET_INFO failed: Inappropriate ioctl for device"},
      {{}, {{"FE_GET_PROPERTY", EINVAL}}, "[linux_dvb] adapter0/frontend0: FE_GET_PROPERTY failed: Invalid argument"},
      {{{"demux0", ENOENT}}, {},
       "[linux_dvb] adapter0/frontend0: cannot open " + root + "/demux0: No such file or directory"},
      {{{"dvr0", EBUSY}}, {}, "[linux_dvb] adapter0/frontend0: cannot open " + root + "/dvr0: Device or resource busy"},
  };
  for (const Case &c : cases) {
    adapter = FakeAdapter{};
    adapter.open_errno = c.open_errno;
    adapter.request_errno = c.request_errno;
    Tuner *tuner = create();
    CaptureStderr();
    EXPECT_EQ(tuner->init(tuner), 0) << c.message;
    EXPECT_THAT(log_messages(GetCapturedStderr()), ElementsAre(c.message));
    EXPECT_TRUE(adapter.devices.empty()) << c.message;
    // The tuner object outlives its failed init, so later calls on it must be refused in an
    // orderly way: tune logs the reason and is_locked answers 0.
    dvb_tune_params p = dvbt(474000000);
    CaptureStderr();
    EXPECT_EQ(tuner->tune(tuner, &p, 0), 0);
    EXPECT_THAT(log_messages(GetCapturedStderr()),
                ElementsAre("[linux_dvb] adapter0/frontend0: cannot tune: the front end is not open"));
    EXPECT_EQ(tuner->is_locked(tuner), 0);
    release(tuner);
  }
}

// With the default device calls back in place, the open really goes to the file system. The path
// is still put under the test root, which has no adapter3, so the result doesn't depend on the
// hardware of the machine.
TEST_F(LinuxDvbTest, WithoutTheDeviceNodesInitFailsOnTheRealCalls) {
  ldvb::device_calls() = ldvb::default_device_calls();
  Tuner *tuner = create(3, 0);
  CaptureStderr();
  EXPECT_EQ(tuner->init(tuner), 0);
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              ElementsAre("[linux_dvb] cannot open " + rooted("/dev/dvb/adapter3/frontend0") +
                          ": No such file or directory"));
  release(tuner);
}

TEST_F(LinuxDvbTest, ATuneClearsTheFrontEndThenSendsTheRequest) {
  Tuner *tuner = ready();
  dvb_tune_params p = dvbt(474000000);
  const dvb_tune_params before = p;
  CaptureStderr();
  EXPECT_EQ(tuner->tune(tuner, &p, 0), 1);
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              ElementsAre("[linux_dvb] adapter0/frontend0: tuning DVBT at 474000000 Hz"));
  // The clear goes out as a request of its own before the new one; without it, properties left in
  // the front end by an earlier tune could leak into this one.
  EXPECT_THAT(calls_of("frontend0"),
              ElementsAre("FE_SET_PROPERTY DTV_CLEAR", "FE_SET_PROPERTY DTV_FREQUENCY 474000000"));
  // The kernel handles the properties in the order given and starts tuning when it meets DTV_TUNE,
  // so that has to come last; anything after it would miss this tune.
  EXPECT_EQ(adapter.last_properties.front(), std::make_pair(uint32_t{DTV_DELIVERY_SYSTEM}, uint32_t{SYS_DVBT}));
  EXPECT_EQ(adapter.last_properties.back(), std::make_pair(uint32_t{DTV_TUNE}, uint32_t{0}));
  // The caller's record must come back unchanged, since a range walk or a retry may use it again.
  EXPECT_EQ(memcmp(&p, &before, sizeof p), 0);
  release(tuner);
}

TEST_F(LinuxDvbTest, ASatelliteTuneSetsUpTheLnbBeforeTheRequest) {
  // The universal LNB subtracts 9750 MHz in the low band and 10600 MHz in the high one: 11362000 -
  // 9750000 = 1612000 kHz and 12000000 - 10600000 = 1400000 kHz. The last DiSEqC byte is 0xf0 plus
  // 4 for the second input, 2 for 18 V and 1 for the high band, so f7. With a switch the tone is
  // turned off first, because the command itself is sent on the 22 kHz tone, and the continuous
  // tone that selects the high band follows after it.
  struct Case {
    dvb_tune_params params;
    Lines calls;
    std::string message;
  };
  const Case cases[] = {
      {universal(11362000, 1, DVB_LNB_NONE),
       {"FE_SET_PROPERTY DTV_CLEAR", "FE_SET_VOLTAGE 13 V", "FE_SET_TONE off", "FE_SET_PROPERTY DTV_FREQUENCY 1612000"},
       "tuning DVBS at 11362000 kHz: low band, IF 1612000 kHz, 13 V, tone off"},
      {universal(12000000, 0, DVB_LNB_2),
       {"FE_SET_PROPERTY DTV_CLEAR", "FE_SET_TONE off", "FE_SET_VOLTAGE 18 V", "FE_DISEQC_SEND_MASTER_CMD e0 10 38 f7",
        "FE_SET_TONE on", "FE_SET_PROPERTY DTV_FREQUENCY 1400000"},
       "tuning DVBS at 12000000 kHz: high band, IF 1400000 kHz, 18 V, tone on, DiSEqC input 2"},
  };
  for (const Case &c : cases) {
    Tuner *tuner = ready();
    dvb_tune_params p = c.params;
    CaptureStderr();
    EXPECT_EQ(tuner->tune(tuner, &p, 0), 1);
    EXPECT_THAT(log_messages(GetCapturedStderr()), ElementsAre("[linux_dvb] adapter0/frontend0: " + c.message));
    EXPECT_EQ(calls_of("frontend0"), c.calls);
    // The indices follow the second row's call list: 2 is the voltage, 3 the command and 4 the
    // tone. They hold because ready emptied call_times before the tune.
    if (c.params.switch_pos != DVB_LNB_NONE) {
      // The command has the bus quiet before and after it: voltage, 15 ms, command, 15 ms, tone.
      EXPECT_GE(adapter.call_times[3] - adapter.call_times[2], ldvb::kDiseqcQuietUs);
      EXPECT_GE(adapter.call_times[4] - adapter.call_times[3], ldvb::kDiseqcQuietUs);
    }
    release(tuner);
  }
}

TEST_F(LinuxDvbTest, ARefusedOrFailedTuneSaysWhy) {
  Tuner *tuner = ready();
  // ATSC has no system value of its own in this request: a DVB-T record with 8VSB modulation
  // stands for it. The driver checks the resulting system against the list it read at init and
  // refuses before any device call.
  dvb_tune_params atsc = terrestrial_record(DVB_SYS_DVBT, 479000000, DVB_BW_6, DVB_FEC_AUTO, DVB_FEC_AUTO,
                                            DVB_VSB_8, DVB_TRANSMISSION_MODE_AUTO, DVB_GUARD_INTERVAL_AUTO,
                                            DVB_HIERARCHY_AUTO);
  CaptureStderr();
  EXPECT_EQ(tuner->tune(tuner, &atsc, 0), 0);
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              ElementsAre("[linux_dvb] adapter0/frontend0: cannot tune: the front end does not receive ATSC (it "
                          "receives DVBT DVBT2 DVBC_ANNEX_A DVBS DVBS2)"));
  EXPECT_THAT(adapter.calls, IsEmpty());
  // Nothing was tuned, so the answer is 0 without the front end being asked; the empty call list
  // below confirms it.
  EXPECT_EQ(tuner->is_locked(tuner), 0);
  EXPECT_THAT(adapter.calls, IsEmpty());

  // Failing FE_SET_PROPERTY stops the tune at its first request, which is why the message names
  // DTV_CLEAR and not the full property set. The voltage row gets past the clear and fails while
  // the LNB is being set up.
  const std::pair<std::string, std::string> failures[] = {
      {"FE_SET_PROPERTY", "FE_SET_PROPERTY (DTV_CLEAR) failed: Invalid argument"},
      {"FE_SET_VOLTAGE", "FE_SET_VOLTAGE failed: Invalid argument"},
  };
  for (const auto &[request, message] : failures) {
    adapter.request_errno = {{request, EINVAL}};
    dvb_tune_params p = universal(11362000, 1, DVB_LNB_NONE);
    CaptureStderr();
    EXPECT_EQ(tuner->tune(tuner, &p, 0), 0) << request;
    EXPECT_THAT(log_messages(GetCapturedStderr()), Contains("[linux_dvb] adapter0/frontend0: " + message));
    // With the log emptied, an FE_READ_STATUS would show. A failed tune must leave the driver
    // untuned, or is_locked could report a lock left over from an earlier channel.
    adapter.calls.clear();
    EXPECT_EQ(tuner->is_locked(tuner), 0);
    EXPECT_THAT(adapter.calls, IsEmpty());
  }
  release(tuner);
}

// Ties the config's SPI type to the live input that must receive the stream and to the input's
// name in the log.
struct FeedCase {
  int spi_type;
  int input;
  const char *name;
};

TEST_F(LinuxDvbTest, LockFeedsTheDvrIntoTheConfiguredInputUntilLockGoes) {
  const FeedCase cases[] = {{0, TS_LIVE_INPUT_SERIAL, "serial"}, {1, TS_LIVE_INPUT_PARALLEL, "parallel"}};
  for (const FeedCase &c : cases) {
    adapter = FakeAdapter{};
    adapter.status_at[474000000] = FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK;
    Tuner *tuner = ready(c.spi_type);
    dvb_tune_params p = dvbt(474000000);
    ASSERT_EQ(tuner->tune(tuner, &p, 0), 1);
    CaptureStderr();
    EXPECT_EQ(tuner->is_locked(tuner), 1);
    // The second call finds the lock unchanged and must neither log nor open anything again; the
    // exact lists that follow would show a second feed.
    EXPECT_EQ(tuner->is_locked(tuner), 1);
    EXPECT_THAT(log_messages(GetCapturedStderr()),
                ElementsAre("[linux_dvb] adapter0/frontend0: locked (status 0x1f)",
                            std::string("[linux_dvb] adapter0/frontend0: feeding dvr0 into the ") + c.name + " input"));
    // The DVR comes first and gets its buffer before the demux filter is set. The filter starts at
    // once because of DMX_IMMEDIATE_START, so the reading end has to be ready by then.
    ASSERT_EQ(adapter.opens.size(), 2u);
    EXPECT_EQ(adapter.opens[0].path, rooted("/dev/dvb/adapter0/dvr0"));
    EXPECT_EQ(adapter.opens[0].flags, O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(adapter.opens[1].path, rooted("/dev/dvb/adapter0/demux0"));
    EXPECT_EQ(adapter.opens[1].flags, O_RDWR);
    EXPECT_THAT(calls_of("dvr0"), ElementsAre("DMX_SET_BUFFER_SIZE " + std::to_string(ldvb::kDvrBufferBytes)));
    EXPECT_THAT(calls_of("demux0"), ElementsAre("DMX_SET_PES_FILTER"));
    // PID 0x2000 is the demux's value for the whole transport stream, not a single PID, and
    // DMX_OUT_TS_TAP sends it to the DVR device.
    EXPECT_EQ(adapter.filter.pid, 0x2000);
    EXPECT_EQ(adapter.filter.input, DMX_IN_FRONTEND);
    EXPECT_EQ(adapter.filter.output, DMX_OUT_TS_TAP);
    EXPECT_EQ(adapter.filter.pes_type, DMX_PES_OTHER);
    EXPECT_EQ(adapter.filter.flags, static_cast<uint32_t>(DMX_IMMEDIATE_START));
    EXPECT_THAT(adapter.sources, ElementsAre(std::make_pair(c.input, true)));

    // Signal and carrier alone, 0x03, are not a lock. The driver notices the change when is_locked
    // is next called, and that call takes the source away, stops the filter and closes both
    // devices.
    adapter.status_at[474000000] = FE_HAS_SIGNAL | FE_HAS_CARRIER;
    CaptureStderr();
    EXPECT_EQ(tuner->is_locked(tuner), 0);
    EXPECT_THAT(log_messages(GetCapturedStderr()),
                ElementsAre("[linux_dvb] adapter0/frontend0: lock lost (status 0x03)"));
    EXPECT_THAT(adapter.sources, ElementsAre(std::make_pair(c.input, true), std::make_pair(c.input, false)));
    EXPECT_THAT(calls_of("demux0"), ElementsAre("DMX_SET_PES_FILTER", "DMX_STOP"));
    EXPECT_THAT(adapter.closed, ElementsAre("demux0", "dvr0"));

    // Lock again, then a new tune and finalize each end the feed.
    adapter.status_at[474000000] = FE_HAS_LOCK;
    EXPECT_EQ(tuner->is_locked(tuner), 1);
    ASSERT_EQ(tuner->tune(tuner, &p, 0), 1);
    // The count goes up by one for each change of the source: set and removed at the first lock
    // and its loss, set at the second lock, removed by the new tune, which makes 4. The third lock
    // and finalize bring it to 6.
    EXPECT_EQ(adapter.sources.size(), 4u);
    EXPECT_EQ(adapter.sources.back(), std::make_pair(c.input, false));
    EXPECT_EQ(tuner->is_locked(tuner), 1);
    release(tuner);
    EXPECT_EQ(adapter.sources.size(), 6u);
    EXPECT_EQ(adapter.sources.back(), std::make_pair(c.input, false));
    EXPECT_TRUE(adapter.devices.empty());
  }
}

// The tuner's answer about lock doesn't depend on the feed. When the filter is refused, is_locked
// still returns 1, no source is handed over, and the two devices opened for the feed are closed
// again.
TEST_F(LinuxDvbTest, AFeedThatCannotStartIsLoggedAndLockStillCounts) {
  adapter.status_at[474000000] = FE_HAS_LOCK;
  Tuner *tuner = ready();
  adapter.request_errno = {{"DMX_SET_PES_FILTER", EINVAL}};
  dvb_tune_params p = dvbt(474000000);
  ASSERT_EQ(tuner->tune(tuner, &p, 0), 1);
  CaptureStderr();
  EXPECT_EQ(tuner->is_locked(tuner), 1);
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              ElementsAre("[linux_dvb] adapter0/frontend0: locked (status 0x10)",
                          "[linux_dvb] adapter0/frontend0: DMX_SET_PES_FILTER on " + rooted("/dev/dvb/adapter0/demux0") +
                              " failed: Invalid argument"));
  EXPECT_THAT(adapter.sources, IsEmpty());
  EXPECT_THAT(adapter.closed, ElementsAre("demux0", "dvr0"));
  release(tuner);
}

TEST_F(LinuxDvbTest, TheDvrSourceGivesWholePacketsAndSaysWhenToLookAgain) {
  adapter.status_at[474000000] = FE_HAS_LOCK;
  Tuner *tuner = ready();
  dvb_tune_params p = dvbt(474000000);
  ASSERT_EQ(tuner->tune(tuner, &p, 0), 1);
  ASSERT_EQ(tuner->is_locked(tuner), 1);
  ts_live_source *source = adapter.source;
  ASSERT_NE(source, nullptr);
  // Six packets of 188 bytes, filled with 1 to 6. The offsets below follow from that: 476 is two
  // packets and 100 bytes, 752 is where the fifth packet starts and 940 the sixth.
  const std::string stream = packets(6, 1);
  // Two packets and a part of the third; the rest of it with the fourth; nothing; a part of the
  // fifth, lost in an overflow; the sixth after it; then a read error.
  adapter.dvr_reads = {{stream.substr(0, 476), 0},
                       {stream.substr(476, 276), 0},
                       {"", EAGAIN},
                       {stream.substr(752, 50), 0},
                       {"", EOVERFLOW},
                       {stream.substr(940, 188), 0},
                       {"", EIO}};
  std::vector<uint8_t> buf(128 * TS_PACKET_SIZE);
  const int max = static_cast<int>(buf.size());
  auto text = [&](int n) { return std::string(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(n)); };

  // A read that fills what was asked for finds more due at once; a shorter one waits a poll.
  ASSERT_EQ(source->read(source, buf.data(), 2 * TS_PACKET_SIZE), 376);
  EXPECT_EQ(text(376), stream.substr(0, 376));
  const int64_t due = source->next_due_us(source);
  EXPECT_LE(due, clk::monotonic_us());
  EXPECT_EQ(source->read(source, buf.data(), max), 0);
  const int64_t drained = clk::monotonic_us();
  // The source fixed its next poll time before drained was read, so the due time may lie a few
  // microseconds earlier than a full poll interval from there.
  EXPECT_GE(source->next_due_us(source), drained + ldvb::kDvrPollUs - 10);
  ASSERT_EQ(source->read(source, buf.data(), max), 376);
  EXPECT_EQ(text(376), stream.substr(376, 376));
  EXPECT_EQ(source->read(source, buf.data(), max), 0);
  // A buffer one byte short of a packet can't take anything, and the call must leave the device
  // alone: had it consumed a script entry, the overflow would come up before the capture starts
  // and its message would be missing from the log.
  EXPECT_EQ(source->read(source, buf.data(), TS_PACKET_SIZE - 1), 0);
  EXPECT_EQ(source->read(source, buf.data(), max), 0);
  CaptureStderr();
  // The overflow is logged but is no error to the reader, who gets 0. The 50 bytes held from the
  // fifth packet are dropped, since joining them to what comes next would misalign the stream; the
  // sixth packet then arrives whole.
  EXPECT_EQ(source->read(source, buf.data(), max), 0);
  ASSERT_EQ(source->read(source, buf.data(), max), 188);
  EXPECT_EQ(text(188), stream.substr(940, 188));
  EXPECT_EQ(source->read(source, buf.data(), max), -1);
  // The script is empty by now, so a fresh device read would give EAGAIN and 0. The -1 shows that
  // a hard read error sticks, and the log has it once.
  EXPECT_EQ(source->read(source, buf.data(), max), -1);
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              ElementsAre("[linux_dvb] adapter0/frontend0: the DVR buffer overflowed, stream lost: Value too large "
                          "for defined data type",
                          "[linux_dvb] adapter0/frontend0: reading the DVR device failed: Input/output error"));
  release(tuner);
}

TEST_F(LinuxDvbTest, SignalFiguresComeFromDtvStat) {
  Tuner *tuner = ready();
  adapter.strength.len = 1;
  adapter.strength.stat[0].scale = FE_SCALE_DECIBEL;
  // Decibel figures come in thousandths and are rounded to the nearest whole: -34320 becomes -34
  // and 33660 becomes 34, where cutting off would give 33. The bit error counter is passed on as
  // it is.
  adapter.strength.stat[0].svalue = -34320;
  adapter.cnr.len = 1;
  adapter.cnr.stat[0].scale = FE_SCALE_DECIBEL;
  adapter.cnr.stat[0].svalue = 33660;
  adapter.bit_errors.len = 1;
  adapter.bit_errors.stat[0].scale = FE_SCALE_COUNTER;
  adapter.bit_errors.stat[0].uvalue = 17;
  dvb_signal_info info{};
  EXPECT_EQ(tuner->get_signal_info(tuner, &info), 1);
  EXPECT_EQ(info.snr, 34);
  EXPECT_EQ(info.strength, -34);
  EXPECT_EQ(info.ber, 17);
  EXPECT_THAT(calls_of("frontend0"), ElementsAre("FE_GET_PROPERTY " + std::to_string(DTV_STAT_SIGNAL_STRENGTH) + " " +
                                                 std::to_string(DTV_STAT_CNR) + " " +
                                                 std::to_string(DTV_STAT_POST_ERROR_BIT_COUNT)));
  adapter.request_errno = {{"FE_GET_PROPERTY", EIO}};
  CaptureStderr();
  // The call succeeds even when the statistics can't be read, but the earlier figures in info must
  // be replaced by zeros so that old values don't pass for current ones.
  EXPECT_EQ(tuner->get_signal_info(tuner, &info), 1);
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              ElementsAre("[linux_dvb] adapter0/frontend0: FE_GET_PROPERTY (DTV_STAT) failed: Input/output error"));
  EXPECT_EQ(info.snr, 0);
  EXPECT_EQ(info.strength, 0);
  EXPECT_EQ(info.ber, 0);
  release(tuner);
}

// What the range callback saw: a step's progress, and for a found transponder its record and
// whether the front end was locked and feeding meanwhile.
struct Report {
  int percent;
  uint32_t frequency;
  int modulation;
  bool locked;
  bool fed;
  // Needed by the matchers that compare reports; the stream operator below makes a mismatch
  // readable in the test output.
  bool operator==(const Report &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Report &r) {
  return out << r.percent << "% " << r.frequency << " Q" << r.modulation << (r.locked ? " locked" : "")
             << (r.fed ? " fed" : "");
}

// Handed to the callback through its data pointer. It carries the tuner as well, so that the
// callback can query the lock in the middle of the walk.
struct Walk {
  Tuner *tuner;
  std::vector<Report> reports;
};

void on_report(void *data, int percent, const dvb_tune_params *found) {
  auto *walk = static_cast<Walk *>(data);
  // Without a record the step found nothing and only its progress is noted.
  if (found == nullptr) {
    walk->reports.push_back({percent, 0, 0, false, false});
    return;
  }
  // The lock is asked for before the source is looked at, because is_locked is what starts the
  // feed. The other way round, fed could be false on a transponder that is about to be fed.
  const bool locked = walk->tuner->is_locked(walk->tuner) != 0;
  walk->reports.push_back({percent, found->frequency, found->modulation, locked, adapter.source != nullptr});
}

// The record gives the first frequency and end the last one, which is walked too. The state on the
// stack is enough because scan_range makes its callbacks before it returns.
std::vector<Report> walk(Tuner *tuner, const dvb_tune_params &params, uint32_t end) {
  Walk w{tuner, {}};
  dvb_scan_range range{};
  range.params = params;
  range.end_frequency = end;
  range.callback_data = &w;
  range.callback = on_report;
  EXPECT_EQ(tuner->scan_range(tuner, &range, 0), 1);
  return w.reports;
}

// The 8 MHz steps from 474 to 490 MHz give three frequencies, reported at 0, 50 and 100 percent.
// There is no status entry for 482 MHz, so that step has no record. The request leaves the
// modulation open, and the record handed to the callback carries the QAM 256 read back from the
// front end.
TEST_F(LinuxDvbTest, TheRangeWalkReportsLockedStepsWithTheModulationFound) {
  adapter.status_at[474000000] = FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK;
  adapter.status_at[490000000] = FE_HAS_LOCK;
  adapter.modulation_found = QAM_256;
  Tuner *tuner = ready();
  CaptureStderr();
  const std::vector<Report> reports = walk(tuner, cable_record(474000000, 6900000, DVB_FEC_AUTO, DVB_QAM_AUTO), 490000000);
  const Lines log = log_messages(GetCapturedStderr());
  EXPECT_THAT(reports, ElementsAre(Report{0, 474000000, DVB_QAM_256, true, true}, Report{50, 0, 0, false, false},
                                   Report{100, 490000000, DVB_QAM_256, true, true}));
  EXPECT_THAT(log, Contains("scan_dvb_ts_tuner: start 474000..490000 step 8MHz"));
  EXPECT_THAT(log, Contains("TS locked dvb-c channel at 474000kHz, bw=8MHz Q=5"));
  EXPECT_THAT(log, Contains("[linux_dvb] adapter0/frontend0: no signal at 482000000 (status 0x00)"));
  // Each step tunes the range's request: the modulation found at 474 MHz is not sent at 490 MHz.
  EXPECT_THAT(adapter.last_properties, Contains(std::make_pair(uint32_t{DTV_MODULATION}, uint32_t{QAM_AUTO})));
  release(tuner);
}

// A step without any status bit is given up after the short wait, which keeps a walk over empty
// channels quick. A single bit, even without lock, earns the longer wait, as a weak signal may
// need more time.
TEST_F(LinuxDvbTest, AnEmptyStepEndsSoonerThanOneWithSignal) {
  struct Case {
    unsigned status;
    int64_t wait_us;
    std::string message;
  };
  const Case cases[] = {
      {0, ldvb::kWalkSignalWaitUs, "no signal at 474000000 (status 0x00)"},
      {FE_HAS_SIGNAL, ldvb::kWalkLockWaitUs, "no lock at 474000000 (status 0x01)"},
      {FE_HAS_CARRIER | FE_HAS_VITERBI, ldvb::kWalkLockWaitUs, "no lock at 474000000 (status 0x06)"},
  };
  for (const Case &c : cases) {
    adapter.status_at[474000000] = c.status;
    Tuner *tuner = ready();
    const int64_t start = clk::monotonic_us();
    CaptureStderr();
    const std::vector<Report> reports =
        walk(tuner, cable_record(474000000, 6900000, DVB_FEC_AUTO, DVB_QAM_AUTO), 474000000);
    EXPECT_THAT(log_messages(GetCapturedStderr()), Contains("[linux_dvb] adapter0/frontend0: " + c.message));
    // On the virtual clock the elapsed time is what the walk chose to wait. The upper bound leaves
    // room for two polls, so a wait that runs on noticeably fails just like one that ends early.
    const int64_t waited = clk::monotonic_us() - start;
    EXPECT_GE(waited, c.wait_us) << c.message;
    EXPECT_LT(waited, c.wait_us + 2 * ldvb::kWalkPollUs) << c.message;
    EXPECT_THAT(reports, ElementsAre(Report{0, 0, 0, false, false}));
    // The modulation is read back only after a lock, when the front end has really found one.
    EXPECT_THAT(calls_of("frontend0"), Not(Contains("FE_GET_PROPERTY " + std::to_string(DTV_MODULATION))));
    release(tuner);
  }
}

TEST_F(LinuxDvbTest, ThePresetOnAnAtscFrontEndTunesAtscAndKeepsItsRecord) {
  // This has to be set before ready, because init is when the driver reads the delivery systems
  // that it later chooses from.
  adapter.systems = {SYS_ATSC, SYS_DVBC_ANNEX_B};
  adapter.status_at[479000000] = FE_HAS_LOCK;
  adapter.modulation_found = VSB_8;
  Tuner *tuner = ready();
  // A DVB-T request with 6 MHz bandwidth and open modulation, on a front end that has no DVB-T.
  // The driver sends it as ATSC with 8VSB instead, and two 6 MHz steps lead from 473 to 479 MHz,
  // at 0 and 100 percent.
  const dvb_tune_params preset = terrestrial_record(DVB_SYS_DVBT, 473000000, DVB_BW_6, DVB_FEC_AUTO, DVB_FEC_NONE,
                                                    DVB_QAM_AUTO, DVB_TRANSMISSION_MODE_AUTO, DVB_GUARD_INTERVAL_AUTO,
                                                    DVB_HIERARCHY_AUTO);
  CaptureStderr();
  const std::vector<Report> reports = walk(tuner, preset, 479000000);
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              Contains("[linux_dvb] adapter0/frontend0: tuning ATSC at 479000000 Hz"));
  // The front end reports VSB_8, yet the record handed to the callback still says DVB_QAM_AUTO:
  // for a request converted this way the modulation found isn't written back, unlike in the cable
  // walk above.
  EXPECT_THAT(reports, ElementsAre(Report{0, 0, 0, false, false}, Report{100, 479000000, DVB_QAM_AUTO, true, true}));
  EXPECT_THAT(adapter.last_properties, Contains(std::make_pair(uint32_t{DTV_DELIVERY_SYSTEM}, uint32_t{SYS_ATSC})));
  EXPECT_THAT(adapter.last_properties, Contains(std::make_pair(uint32_t{DTV_MODULATION}, uint32_t{VSB_8})));
  release(tuner);
}

}  // namespace
