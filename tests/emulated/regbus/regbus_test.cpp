// The simulated register bus: select-mask GPIO registers, open-drain lines, the 27 MHz counter on
// the virtual clock, and its device and bus handles.
#include <gtest/gtest.h>

#include "platform/regbus.h"
#include "emulated/regbus/regbus.hpp"
#include "util/clock.hpp"

namespace regbus = chansweep::regbus;

namespace {

constexpr uint32_t kDirection = REGBUS_SYSTEM_BLOCK + REGBUS_GPIO_DIRECTION;
constexpr uint32_t kData = REGBUS_SYSTEM_BLOCK + REGBUS_GPIO_DATA;
constexpr uint32_t kCounter = REGBUS_SYSTEM_BLOCK + REGBUS_TIME_COUNTER;

class RegbusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chansweep::clock::use_virtual();
    regbus::reset();
    device_ = llad_open("0");
    ASSERT_NE(device_, nullptr);
    bus_ = gbus_open(device_);
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override {
    gbus_close(bus_);
    llad_close(device_);
  }
  llad *device_ = nullptr;
  gbus *bus_ = nullptr;
};

TEST_F(RegbusTest, WritesChangeOnlyTheSelectedGpios) {
  gbus_write_uint32(bus_, kDirection, 0x00ff00f0);  // GPIOs 0-7: 4-7 outputs, 0-3 inputs
  EXPECT_EQ(gbus_read_uint32(bus_, kDirection), 0x00f0u);
  gbus_write_uint32(bus_, kDirection, 0x00010000);  // select GPIO 0 alone, value 0: no change
  EXPECT_EQ(gbus_read_uint32(bus_, kDirection), 0x00f0u);
  gbus_write_uint32(bus_, kDirection, ((1u << 16) | 1u) << 9);
  EXPECT_EQ(gbus_read_uint32(bus_, kDirection), 0x02f0u);
  gbus_write_uint32(bus_, kData, 0x00f00050);  // outputs 4 and 6 high, 5 and 7 low
  EXPECT_EQ(regbus::gpio_outputs(), 0x0050u);
  gbus_write_uint32(bus_, kData, 0x0000ffff);  // nothing selected
  EXPECT_EQ(regbus::gpio_outputs(), 0x0050u);
  // Outputs at level 0 pull their lines low; inputs and outputs at 1 read high.
  EXPECT_EQ(gbus_read_uint32(bus_, kData), 0xffffu & ~0x02a0u);
}

TEST_F(RegbusTest, ALineIsLowWhenAnyoneDrivesItLow) {
  regbus::SlaveConfig stuck;
  stuck.scl_gpio = 2;
  stuck.sda_gpio = 3;
  stuck.hold_sda_low = true;
  regbus::attach_slave(stuck);
  gbus_write_uint32(bus_, kDirection, 0x000c000c);
  gbus_write_uint32(bus_, kData, 0x000c000c);  // the master drives both high
  EXPECT_EQ(gbus_read_uint32(bus_, kData) & 0x000c, 0x0004u);
  gbus_write_uint32(bus_, kData, 0x00040000);  // and GPIO 2 low
  EXPECT_EQ(gbus_read_uint32(bus_, kData) & 0x000c, 0x0000u);
}

TEST_F(RegbusTest, CounterRuns27CountsPerMicrosecondOfBusTimeAndWraps) {
  uint32_t first = gbus_read_uint32(bus_, kCounter);
  uint32_t second = gbus_read_uint32(bus_, kCounter);
  EXPECT_EQ(second - first, 27u);  // each reading of the virtual clock moves it on by 1 us
  chansweep::clock::advance_us(1000);
  EXPECT_EQ(gbus_read_uint32(bus_, kCounter) - second, 27u * 1001u);
  // 2^32 counts are about 159 s; the counter keeps counting modulo 2^32.
  chansweep::clock::advance_us(159072862);
  uint32_t wrapped = gbus_read_uint32(bus_, kCounter);
  EXPECT_EQ(static_cast<uint32_t>(wrapped - second), static_cast<uint32_t>(27ull * (1001 + 159072863)));
  EXPECT_LT(wrapped, 27u * 2000u);  // past the turn: small again
}

TEST_F(RegbusTest, HandlesAreCountedAndOpensCanBeMadeToFail) {
  EXPECT_EQ(regbus::open_device_handles(), 1);
  EXPECT_EQ(regbus::open_bus_handles(), 1);
  EXPECT_EQ(llad_open("1"), nullptr);
  EXPECT_EQ(gbus_open(nullptr), nullptr);
  regbus::fail_opens(true, false);
  EXPECT_EQ(llad_open("0"), nullptr);
  regbus::fail_opens(false, true);
  EXPECT_EQ(gbus_open(device_), nullptr);
  regbus::fail_opens(false, false);
  gbus *second = gbus_open(device_);
  EXPECT_EQ(regbus::open_bus_handles(), 2);
  gbus_close(second);
  EXPECT_EQ(regbus::open_bus_handles(), 1);
  EXPECT_EQ(gbus_read_uint32(bus_, 0x20000), 0u);  // no register there
}

}  // namespace
