// Tuner configuration: legacy and normal mode, kinds lists, accessors and the metadata lookup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "dvb/config/tuner_config.h"
#include "platform/linux_dvb.h"
#include "platform/tuner_driver.h"
#include "dvb/config/tuner_config.hpp"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/test_env.hpp"

using chansweep::test::log_messages;
using chansweep::test::rooted;
using chansweep::test::write_rooted_file;
using testing::ElementsAre;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using Lines = std::vector<std::string>;

// This file selects legacy mode: where it names a tuner, the numbered keys of the config file and
// the kinds file are not used.
const char kIdFile[] = "/fconfig/dvb_hardware_id.txt";
// Normal mode reads keys with a number suffix from this file, one number per tuner. Legacy mode
// takes only the cxd2831 power keys without a suffix from it.
const char kConfigFile[] = "/fconfig/dvb_hardware_config.txt";
// In normal mode its list replaces the supported_dvb_kinds of the tuners, and each driver's own
// limits still apply to it.
const char kKindsFile[] = "/config/supported_dvb_kinds.txt";

// Loads the configuration and returns the messages logged meanwhile.
Lines load() {
  // ensure_loaded() reads the files once; later calls do nothing until dvb_config_reset(). A test
  // that loads twice must therefore reset in between, and a file written after the first load has
  // no effect.
  CaptureStderr();
  dvb_config_ensure_loaded();
  return log_messages(GetCapturedStderr());
}

// A copy of a tuner record that compares by value, since the record itself holds C strings. The
// Linux DVB device numbers are left out; linux_dvb_devices() reads those.
struct Config {
  std::string hardware_id;
  // spi_type is 0 for serial and 1 for parallel. In the other numbers -1 means that the
  // configuration gave no value, which keeps a configured 0 apart, such as antenna_value 0 in the
  // first normal mode test.
  int spi_type, i2c_address, power_gpio, power_value, antenna_gpio, antenna_value;
  std::string kinds;
  bool operator==(const Config &) const = default;
};

// Lets GoogleTest print a readable record when a comparison fails. It has to be in the namespace
// of Config to be found.
std::ostream &operator<<(std::ostream &out, const Config &c) {
  return out << c.hardware_id << " spi=" << c.spi_type << " i2c=" << c.i2c_address << " power=(" << c.power_gpio << ","
             << c.power_value << ") antenna=(" << c.antenna_gpio << "," << c.antenna_value << ") kinds=" << c.kinds;
}

std::vector<Config> configs() {
  std::vector<Config> out;
  for (int i = 0; i < dvb_config_get_num_tuner_configs(); i++) {
    const dvb_ts_tuner_config *c = dvb_config_get_tuner_config_by_ndx(i);
    // The values go in by position, so their order must follow the fields of Config; two swapped
    // integers would still compile.
    out.push_back({c->hardware_id, c->spi_type, c->i2c_address, c->cxd2831_power_gpio_number,
                   c->cxd2831_power_gpio_poweron_value, c->dvbt_antenna_power_gpio_number,
                   c->dvbt_antenna_power_gpio_poweron_value, c->supported_dvb_kinds});
  }
  return out;
}

// The first tuner sets each key and the second only its id, which shows the defaults side by side:
// -1 for the numbers, and the driver's own interface type and kinds.
TEST(DvbConfigNormal, ReadsEveryNumberedKeyWithItsDefault) {
  write_rooted_file(kConfigFile,
                    "hardware_id.0 = cxd2834_and_cxd2831\n"
                    "spi_type.0 = serial\n"
                    "i2c_address.0 = 200\n"
                    "cxd2831_power_gpio_number.0 = 7\n"
                    "cxd2831_power_gpio_poweron_value.0 = 1\n"
                    "dvbt_antenna_power_gpio_number.0 = 9\n"
                    "dvbt_antenna_power_gpio_poweron_value.0 = 0\n"
                    "supported_dvb_kinds.0 = dvbc\n"
                    "hardware_id.1 = mxl241sf\n");
  Lines log = load();
  EXPECT_THAT(log, ElementsAre("[dvb_config] loading in normal mode",
                               "[dvb_config] adding tuner config: id=cxd2834_and_cxd2831, spi=serial, i2c_address=200, "
                               "cxd2831_power=(7,1), dvbt_antenna_power=(9, 0) dvb_kinds=(dvbc)",
                               "[dvb_config] adding tuner config: id=mxl241sf, spi=serial, i2c_address=-1, "
                               "cxd2831_power=(-1,-1), dvbt_antenna_power=(-1, -1) dvb_kinds=(dvbc)",
                               "[dvb_config] 2 tuners configured"));
  EXPECT_EQ(configs(), (std::vector<Config>{{"cxd2834_and_cxd2831", 0, 200, 7, 1, 9, 0, "dvbc"},
                                            {"mxl241sf", 0, -1, -1, -1, -1, -1, "dvbc"}}));
  // The default tuner is entry 0 and the alternative is entry 1. The accessors return the stored
  // records themselves, so the pointers can be compared.
  EXPECT_EQ(dvb_config_get_default_tuner_config(), dvb_config_get_tuner_config_by_ndx(0));
  EXPECT_EQ(dvb_config_get_alternative_tuner_config(), dvb_config_get_tuner_config_by_ndx(1));
  // An index past the end or below zero gives a null pointer.
  EXPECT_EQ(dvb_config_get_tuner_config_by_ndx(2), nullptr);
  EXPECT_EQ(dvb_config_get_tuner_config_by_ndx(-1), nullptr);
}

// A rejected id does not stop the numbering, but a gap does: with no hardware_id.4, key 5 is not
// read. The accepted tuners are stored without holes, so keys 1 and 3 make two tuners. The
// metadata lookup warns about the first unknown id only, which is why stv0900 has one message and
// tda18271 has two.
TEST(DvbConfigNormal, NumberingStopsAtTheFirstMissingIdAndUnknownIdsAreSkipped) {
  write_rooted_file(kConfigFile,
                    "hardware_id.0 = tda18271\n"
                    "hardware_id.1 = cxd2828_and_cxd2831\n"
                    "hardware_id.2 = stv0900\n"
                    "hardware_id.3 = ds3000_and_ts2022\n"
                    "hardware_id.5 = mxl241sf\n");
  Lines log = load();
  EXPECT_THAT(log, ElementsAre("[dvb_config] loading in normal mode",
                               "Tuner::get_metadata(): unsupported DVB hardware ID 'tda18271' is provided",
                               "[dvb_config] hardware_id 'tda18271' is not supported; ignored",
                               "[dvb_config] adding tuner config: id=cxd2828_and_cxd2831, spi=parallel, i2c_address=-1, "
                               "cxd2831_power=(-1,-1), dvbt_antenna_power=(-1, -1) dvb_kinds=(dvbt)",
                               "[dvb_config] hardware_id 'stv0900' is not supported; ignored",
                               "[dvb_config] adding tuner config: id=ds3000_and_ts2022, spi=parallel, i2c_address=-1, "
                               "cxd2831_power=(-1,-1), dvbt_antenna_power=(-1, -1) dvb_kinds=(dvbs)",
                               "[dvb_config] 2 tuners configured"));

  // The same file loaded again reports the rejected ids; one without rejects reports success.
  chansweep::dvb_config_reset();
  // The result 0 says that some id was rejected; it does not mean that nothing was loaded, since
  // the same file gave two tuners above.
  EXPECT_EQ(dvb_config_load_from(rooted(kConfigFile).c_str()), 0);
  write_rooted_file(kConfigFile, "hardware_id.0 = mxl241sf\n");
  chansweep::dvb_config_reset();
  EXPECT_EQ(dvb_config_load_from(rooted(kConfigFile).c_str()), 1);
  EXPECT_EQ(dvb_config_get_num_tuner_configs(), 1);
}

// Reads the adapter and front end numbers separately, as neither Config nor the "adding tuner
// config" message contains them.
std::vector<std::pair<int, int>> linux_dvb_devices() {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < dvb_config_get_num_tuner_configs(); i++) {
    const dvb_ts_tuner_config *c = dvb_config_get_tuner_config_by_ndx(i);
    out.emplace_back(c->linux_dvb_adapter, c->linux_dvb_frontend);
  }
  return out;
}

// A missing device key counts as 0, and 255 is the highest number accepted. The numbers belong to
// their own tuner: the settings of tuner 0 do not carry over to tuner 1.
TEST(DvbConfigNormal, TheLinuxDvbDevicesAreSettingsOfTheirTuner) {
  write_rooted_file(kConfigFile,
                    "hardware_id.0 = linux_dvb\nlinux_dvb_adapter.0 = 2\nlinux_dvb_frontend.0 = 1\n"
                    "hardware_id.1 = linux_dvb\nspi_type.1 = parallel\nsupported_dvb_kinds.1 = dvbs\n"
                    "hardware_id.2 = linux_dvb\nlinux_dvb_adapter.2 = 255\n"
                    "hardware_id.3 = mxl241sf\n");
  Lines log = load();
  EXPECT_THAT(log, ElementsAre("[dvb_config] loading in normal mode",
                               "[dvb_config] adding tuner config: id=linux_dvb, spi=serial, i2c_address=-1, "
                               "cxd2831_power=(-1,-1), dvbt_antenna_power=(-1, -1) dvb_kinds=(dvbt,dvbc,dvbs,atsc,j83b)",
                               "[dvb_config] adding tuner config: id=linux_dvb, spi=parallel, i2c_address=-1, "
                               "cxd2831_power=(-1,-1), dvbt_antenna_power=(-1, -1) dvb_kinds=(dvbs)",
                               "[dvb_config] adding tuner config: id=linux_dvb, spi=serial, i2c_address=-1, "
                               "cxd2831_power=(-1,-1), dvbt_antenna_power=(-1, -1) dvb_kinds=(dvbt,dvbc,dvbs,atsc,j83b)",
                               "[dvb_config] adding tuner config: id=mxl241sf, spi=serial, i2c_address=-1, "
                               "cxd2831_power=(-1,-1), dvbt_antenna_power=(-1, -1) dvb_kinds=(dvbc)",
                               "[dvb_config] 4 tuners configured"));
  EXPECT_EQ(linux_dvb_devices(), (std::vector<std::pair<int, int>>{{2, 1}, {0, 0}, {255, 0}, {0, 0}}));
}

TEST(DvbConfigNormal, ALinuxDvbDeviceNumberThatIsNoNumberIgnoresItsTuner) {
  // Only plain decimal digits from 0 to 255 are a device number. That excludes signs, fractions,
  // hex notation, 256 as the first value too large, and a number of twenty digits that overflows
  // even 64 bits.
  for (const char *text : {"x", "-1", "256", "1.5", "+1", "0x1", "99999999999999999999"}) {
    for (const char *key : {"linux_dvb_adapter", "linux_dvb_frontend"}) {
      // Each round needs a reset, or the tuners of the round before would still be configured.
      chansweep::dvb_config_reset();
      write_rooted_file(kConfigFile, std::string("hardware_id.0 = linux_dvb\n") + key + ".0 = " + text +
                                         "\nhardware_id.1 = linux_dvb\n");
      CaptureStderr();
      EXPECT_EQ(dvb_config_load_from(rooted(kConfigFile).c_str()), 0) << key << " " << text;
      const Lines log = log_messages(GetCapturedStderr());
      // Loading a file directly does not begin with the "loading in normal mode" message of
      // ensure_loaded(), so the refusal is the first line. The second line belongs to the tuner
      // that was kept.
      ASSERT_EQ(log.size(), 2u) << key << " " << text;
      EXPECT_EQ(log[0], std::string("[dvb_config] ") + key + ".0 = '" + text +
                            "' is not a device number (0 to 255); tuner ignored");
      // One entry is left, the second tuner with its default device numbers; the bad number cost
      // only its own tuner.
      EXPECT_EQ(linux_dvb_devices(), (std::vector<std::pair<int, int>>{{0, 0}})) << key << " " << text;
    }
  }
}

// The texts are compared without regard to case, and ssi means serial. An unknown text such as
// lvds falls back to the driver's default, which is why it gives 1 for tuner 3 and 0 for tuner 4.
TEST(DvbConfigNormal, InterfaceTypeTextsAndTheDriversDefault) {
  // cxd2828_and_cxd2831 defaults to parallel, mxl241sf to serial.
  write_rooted_file(kConfigFile,
                    "hardware_id.0 = cxd2828_and_cxd2831\nspi_type.0 = SPI\n"
                    "hardware_id.1 = cxd2828_and_cxd2831\nspi_type.1 = Serial\n"
                    "hardware_id.2 = cxd2828_and_cxd2831\nspi_type.2 = ssi\n"
                    "hardware_id.3 = cxd2828_and_cxd2831\nspi_type.3 = lvds\n"
                    "hardware_id.4 = mxl241sf\nspi_type.4 = lvds\n"
                    "hardware_id.5 = mxl241sf\nspi_type.5 = PARALLEL\n"
                    "hardware_id.6 = mxl241sf\n");
  load();
  std::vector<int> types;
  for (const Config &c : configs()) types.push_back(c.spi_type);
  EXPECT_EQ(types, (std::vector<int>{1, 0, 0, 1, 0, 1, 0}));
}

// Blanks around a kind are dropped, and kinds that are unknown or that the driver lacks are left
// out. The rest keeps its order and its duplicates, so "dvbt, dvbs ,xyz,dvbt" becomes "dvbt,dvbt".
TEST(DvbConfigNormal, KindsAreFilteredAgainstTheDriverInOrderWithDuplicates) {
  write_rooted_file(kConfigFile,
                    "hardware_id.0 = cxd2828_and_cxd2831\nsupported_dvb_kinds.0 = dvbt, dvbs ,xyz,dvbt\n"
                    "hardware_id.1 = cxd2828_and_cxd2831\nsupported_dvb_kinds.1 = dvbs,DVBT,,atsc\n"
                    "hardware_id.2 = mn88436_and_mxl603\nsupported_dvb_kinds.2 = j83b , atsc\n");
  load();
  const dvb_ts_tuner_config *terrestrial = dvb_config_get_tuner_config_by_ndx(0);
  EXPECT_STREQ(terrestrial->supported_dvb_kinds, "dvbt,dvbt");
  const dvb_ts_tuner_config *none = dvb_config_get_tuner_config_by_ndx(1);
  // Kinds are case-sensitive, unlike interface types, so DVBT is not accepted. If nothing of the
  // list is left it stays empty; the driver's defaults apply only when the key is missing.
  EXPECT_STREQ(none->supported_dvb_kinds, "");
  const dvb_ts_tuner_config *atsc = dvb_config_get_tuner_config_by_ndx(2);
  EXPECT_STREQ(atsc->supported_dvb_kinds, "j83b,atsc");
  // Goes through the kinds by number, from DVBT to J83B, to show that the lookup accepts exactly
  // those in the filtered list.
  for (int kind = DVB_KIND_DVBT; kind <= DVB_KIND_J83B; kind++) {
    EXPECT_EQ(dvb_kind_supported_by_config(terrestrial, kind), kind == DVB_KIND_DVBT) << kind;
    EXPECT_EQ(dvb_kind_supported_by_config(none, kind), 0) << kind;
    EXPECT_EQ(dvb_kind_supported_by_config(atsc, kind), kind == DVB_KIND_ATSC || kind == DVB_KIND_J83B) << kind;
  }
}

// The list of the file replaces both tuners' own lists and is then filtered by driver:
// "dvbc,dvbt,j83b" leaves "dvbc,dvbt" for the first and "dvbc,j83b" for the second. The order
// comes from the file, and blanks and the newline around the list are dropped.
TEST(DvbConfigNormal, TheKindsFileAppliesToEveryTunerAlike) {
  write_rooted_file(kConfigFile,
                    "hardware_id.0 = cxd2834_and_cxd2831\nsupported_dvb_kinds.0 = dvbt\n"
                    "hardware_id.1 = mxl241sf\nsupported_dvb_kinds.1 = j83b\n");
  write_rooted_file(kKindsFile, "  dvbc,dvbt,j83b \n");
  Lines log = load();
  const std::string used = "[dvb_config] using list of supported dvb kinds from " + rooted(kKindsFile);
  // The message comes once for each tuner, as the file is applied tuner by tuner.
  EXPECT_EQ(std::count(log.begin(), log.end(), used), 2);
  std::vector<std::string> kinds;
  for (const Config &c : configs()) kinds.push_back(c.kinds);
  EXPECT_EQ(kinds, (std::vector<std::string>{"dvbc,dvbt", "dvbc,j83b"}));
}

// The defaults come in the driver's own order, here "dvbt,dvbc" and "atsc,j83b".
TEST(DvbConfigNormal, ATunerWithoutKindsGetsItsDriversDefaults) {
  write_rooted_file(kConfigFile,
                    "hardware_id.0 = mxl241sf\nhardware_id.1 = cxd2834_and_cxd2831\nhardware_id.2 = mn88436_and_mxl603\n");
  load();
  std::vector<std::string> kinds;
  for (const Config &c : configs()) kinds.push_back(c.kinds);
  EXPECT_EQ(kinds, (std::vector<std::string>{"dvbc", "dvbt,dvbc", "atsc,j83b"}));
}

// A missing file still counts as a finished load. The file written afterwards is therefore not
// read by the accessors, and the empty log shows that they did not try to load again.
TEST(DvbConfigNormal, WithoutAFileNoTunerIsConfiguredAndNothingIsReadAgain) {
  Lines log = load();
  EXPECT_THAT(log, ElementsAre("[dvb_config] loading in normal mode", "[dvb_config] no tuners configured",
                               "[dvb_config] 0 tuners configured"));
  EXPECT_EQ(dvb_config_get_default_tuner_config(), nullptr);
  EXPECT_EQ(dvb_config_get_alternative_tuner_config(), nullptr);
  EXPECT_EQ(dvb_config_get_tuner_config_by_ndx(0), nullptr);

  write_rooted_file(kConfigFile, "hardware_id.0 = mxl241sf\n");
  CaptureStderr();
  EXPECT_EQ(dvb_config_get_num_tuner_configs(), 0);
  EXPECT_EQ(dvb_config_get_default_tuner_config(), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "");
}

// There is no load() here on purpose: asking for the default tuner loads the configuration when
// that has not happened yet.
TEST(DvbConfigNormal, OneTunerHasNoAlternative) {
  write_rooted_file(kConfigFile, "hardware_id.0 = ds3000_and_ts2022\n");
  ASSERT_NE(dvb_config_get_default_tuner_config(), nullptr);
  EXPECT_STREQ(dvb_config_get_default_tuner_config()->hardware_id, "ds3000_and_ts2022");
  EXPECT_EQ(dvb_config_get_alternative_tuner_config(), nullptr);
}

// An explicit load counts as the load, so the accessors that follow do not go on to read the usual
// config file, which names another tuner.
TEST(DvbConfigNormal, LoadingAFileFirstMakesItTheConfiguration) {
  write_rooted_file("/config/other_tuners.txt", "hardware_id.0 = cxd2817_and_cxd2831\n");
  write_rooted_file(kConfigFile, "hardware_id.0 = mxl241sf\n");
  EXPECT_EQ(dvb_config_load_from(rooted("/config/other_tuners.txt").c_str()), 1);
  EXPECT_EQ(dvb_config_get_num_tuner_configs(), 1);
  EXPECT_STREQ(dvb_config_get_default_tuner_config()->hardware_id, "cxd2817_and_cxd2831");
}

// Legacy mode makes one tuner from the id file, whose surrounding blanks and newlines are dropped.
// The power keys without a number are used, but i2c_address is not and stays -1. The kinds are the
// driver's "dvbs" and not the "dvbt" of the kinds file.
TEST(DvbConfigLegacy, TheIdFileWinsOverNumberedKeysAndTheKindsFile) {
  write_rooted_file(kIdFile, "  ds3000_and_ts2022\n\n");
  write_rooted_file(kConfigFile,
                    "hardware_id.0 = mxl241sf\n"
                    "cxd2831_power_gpio_number = 12\n"
                    "cxd2831_power_gpio_poweron_value = 1\n"
                    "i2c_address = 5\n");
  write_rooted_file(kKindsFile, "dvbt\n");
  Lines log = load();
  EXPECT_THAT(log, ElementsAre("[dvb_config] loading in legacy mode", "[dvb_config] using hardware ID: 'ds3000_and_ts2022'",
                               "[dvb_config] using spi type: parallel", "[dvb_config] using cxd2831_power params: 12, 1"));
  EXPECT_EQ(configs(), (std::vector<Config>{{"ds3000_and_ts2022", 1, -1, 12, 1, -1, -1, "dvbs"}}));
}

// Without a config file the id alone is enough: the driver supplies interface type and kinds, and
// the power values stay at -1.
TEST(DvbConfigLegacy, WithoutPropertiesThePowerParametersAreUnset) {
  write_rooted_file(kIdFile, "mn88436_and_mxl603");
  Lines log = load();
  EXPECT_THAT(log, ElementsAre("[dvb_config] loading in legacy mode", "[dvb_config] using hardware ID: 'mn88436_and_mxl603'",
                               "[dvb_config] using spi type: serial", "[dvb_config] cxd2831_power params: not specified"));
  EXPECT_EQ(configs(), (std::vector<Config>{{"mn88436_and_mxl603", 0, -1, -1, -1, -1, -1, "atsc,j83b"}}));
}

// The key linux_dvb_adapter.0 belongs to normal mode, so its 3 is ignored and the tuner uses
// adapter 0, front end 0.
TEST(DvbConfigLegacy, ALinuxDvbTunerUsesTheFirstAdapterAndFrontEnd) {
  write_rooted_file(kIdFile, "linux_dvb\n");
  write_rooted_file(kConfigFile, "linux_dvb_adapter.0 = 3\n");
  load();
  EXPECT_EQ(configs(), (std::vector<Config>{{"linux_dvb", 0, -1, -1, -1, -1, -1, "dvbt,dvbc,dvbs,atsc,j83b"}}));
  EXPECT_EQ(linux_dvb_devices(), (std::vector<std::pair<int, int>>{{0, 0}}));
}

// Ids are case-sensitive, so the upper-case name is unknown. Legacy mode does not fall back to the
// config file, although that names a valid tuner.
TEST(DvbConfigLegacy, AnUnknownIdLeavesNoTuner) {
  write_rooted_file(kIdFile, "MXL241SF\n");
  write_rooted_file(kConfigFile, "hardware_id.0 = mxl241sf\n");
  Lines log = load();
  EXPECT_THAT(log, ElementsAre("[dvb_config] loading in legacy mode",
                               "Tuner::get_metadata(): unsupported DVB hardware ID 'MXL241SF' is provided",
                               "[dvb_config] hardware_id 'MXL241SF' is unknown; ignored"));
  EXPECT_EQ(dvb_config_get_num_tuner_configs(), 0);
}

// The id has 8 characters. After 250 blanks the limit cuts it to "mxl241", which is unknown; after
// 248 it ends exactly at byte 256 and is still complete.
TEST(DvbConfigLegacy, OnlyTheFirst256BytesOfTheIdFileCount) {
  write_rooted_file(kIdFile, std::string(250, ' ') + "mxl241sf");
  load();
  EXPECT_EQ(dvb_config_get_num_tuner_configs(), 0);
  // Without the reset the second load() would do nothing and the count would stay at 0.
  chansweep::dvb_config_reset();
  write_rooted_file(kIdFile, std::string(248, ' ') + "mxl241sf");
  load();
  EXPECT_EQ(dvb_config_get_num_tuner_configs(), 1);
}

// The lookup returns the same metadata object as the driver's own function, so pointers are
// compared. It does not trim, and it does not accept the beginning of an id: a trailing blank or
// "cxd2834" alone finds nothing. Of the three failed lookups only the first is logged.
TEST(DvbConfigMetadata, HardwareIdsCompareExactlyAndTheWarningComesOnce) {
  const std::vector<std::pair<const char *, const dvb_ts_tuner_metadata *(*)(void)>> drivers = {
      {"mxl241sf", dvb_ts_tuner_get_metadata_mxl241sf},
      {"cxd2834_and_cxd2831", dvb_ts_tuner_get_metadata_cxd2834_and_cxd2831},
      {"cxd2817_and_cxd2831", dvb_ts_tuner_get_metadata_cxd2817_and_cxd2831},
      {"cxd2828_and_cxd2831", dvb_ts_tuner_get_metadata_cxd2828_and_cxd2831},
      {"ds3000_and_ts2022", dvb_ts_tuner_get_metadata_ds3000_and_ts2022},
      {"mn88436_and_mxl603", dvb_ts_tuner_get_metadata_mn88436_and_mxl603},
      {"linux_dvb", dvb_ts_tuner_get_metadata_linux_dvb},
  };
  CaptureStderr();
  for (const auto &[id, entry] : drivers) EXPECT_EQ(dvb_ts_tuner_get_metadata_by_hardware_id(id), entry()) << id;
  EXPECT_EQ(dvb_ts_tuner_get_metadata_by_hardware_id("mxl241sf "), nullptr);
  EXPECT_EQ(dvb_ts_tuner_get_metadata_by_hardware_id("cxd2834"), nullptr);
  EXPECT_EQ(dvb_ts_tuner_get_metadata_by_hardware_id(""), nullptr);
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              ElementsAre("Tuner::get_metadata(): unsupported DVB hardware ID 'mxl241sf ' is provided"));
}

// The size includes the terminating zero: 5 bytes hold "atsc", and 1 byte holds just an empty
// string.
TEST(DvbConfigMetadata, DefaultKindsTextIsCutToTheBuffer) {
  const dvb_ts_tuner_metadata *atsc = dvb_ts_tuner_get_metadata_mn88436_and_mxl603();
  char buffer[16];
  dvb_config_get_default_dvb_kinds_str(atsc, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "atsc,j83b");
  dvb_config_get_default_dvb_kinds_str(atsc, buffer, 5);
  EXPECT_STREQ(buffer, "atsc");
  dvb_config_get_default_dvb_kinds_str(atsc, buffer, 1);
  EXPECT_STREQ(buffer, "");
  // The marker shows that a size of 0 writes nothing at all, not even the terminating zero.
  buffer[0] = 'x';
  dvb_config_get_default_dvb_kinds_str(atsc, buffer, 0);
  EXPECT_EQ(buffer[0], 'x');
}

// The search goes through the configured tuners in order and looks at their configured kinds.
// DVB-C finds tuner 1 before tuner 2, which has it too. For DVB-T tuner 1 is passed over, because
// its list was narrowed to dvbc, and tuner 2 is taken.
TEST(DvbConfigMetadata, DriversAreFoundByKindInListOrder) {
  write_rooted_file(kConfigFile,
                    "hardware_id.0 = ds3000_and_ts2022\n"
                    "hardware_id.1 = cxd2817_and_cxd2831\nsupported_dvb_kinds.1 = dvbc\n"
                    "hardware_id.2 = cxd2834_and_cxd2831\n");
  load();
  EXPECT_EQ(dvb_ts_tuner_get_metadata_for_kind(DVB_KIND_DVBS), dvb_ts_tuner_get_metadata_ds3000_and_ts2022());
  EXPECT_EQ(dvb_ts_tuner_get_metadata_for_kind(DVB_KIND_DVBC), dvb_ts_tuner_get_metadata_cxd2817_and_cxd2831());
  EXPECT_EQ(dvb_ts_tuner_get_metadata_for_kind(DVB_KIND_DVBT), dvb_ts_tuner_get_metadata_cxd2834_and_cxd2831());
  // None of the three tuners has ATSC among its kinds, so there is no driver to return.
  EXPECT_EQ(dvb_ts_tuner_get_metadata_for_kind(DVB_KIND_ATSC), nullptr);
  EXPECT_EQ(embedded_dvbt_is_supported(), 1);
  EXPECT_EQ(embedded_dvbc_is_supported(), 1);
  EXPECT_EQ(embedded_dvbs_is_supported(), 1);
}

// Support depends on the configured tuners and not on the drivers that are built in: with no
// configuration the answer is 0 even for kinds that a driver has.
TEST(DvbConfigMetadata, NoEmbeddedKindsWithoutTuners) {
  EXPECT_EQ(embedded_dvbt_is_supported(), 0);
  EXPECT_EQ(embedded_dvbc_is_supported(), 0);
  EXPECT_EQ(embedded_dvbs_is_supported(), 0);
}

// The capacity grows from n to 2n + 1 until it suffices. A request for 3 goes from 0 over 1 to 3;
// the fourth record then brings 7 and the eighth 15.
TEST(DvbConfigList, CapacityGrowsToTwiceAndOneMore) {
  dvb_ts_tuner_config_list list = {nullptr, 0, 0};
  dvb_ts_tuner_config_list_ensure_capacity(&list, 3);
  EXPECT_EQ(list.capacity, 3);
  std::vector<dvb_ts_tuner_config *> records;
  std::vector<int> capacities;
  for (int i = 0; i < 8; i++) {
    records.push_back(dvb_ts_tuner_config_create("mxl241sf", 0, i, -1, -1, -1, -1, "dvbc"));
    dvb_ts_tuner_config_list_add(&list, records.back());
    capacities.push_back(list.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int>{3, 3, 3, 7, 7, 7, 7, 15}));
  // The list stores the pointers it is given and not copies, and growing keeps them in order.
  for (int i = 0; i < list.count; i++) EXPECT_EQ(list.items[i], records[i]);
  dvb_ts_tuner_config_list_ensure_capacity(&list, 100);
  // From 15 the steps are 31, 63 and 127, the first capacity that holds 100.
  EXPECT_EQ(list.capacity, 127);
  // The test frees the records itself: first the two strings that a record owns, then the record,
  // and at the end the array, which holds just the pointers.
  for (dvb_ts_tuner_config *c : records) {
    free(c->hardware_id);
    free(c->supported_dvb_kinds);
    free(c);
  }
  free(list.items);
}

}  // namespace
