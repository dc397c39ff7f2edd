// The I2C host services on a user-space bus against simulated slaves: transfers, acknowledgements,
// repeated starts, absent and misbehaving slaves, the debug trace, bus creation and GPIO.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/hd_port.h"
#include "emulated/regbus/regbus.hpp"
#include "tests/support/test_env.hpp"
#include "util/clock.hpp"

namespace regbus = chansweep::regbus;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Every test starts on the virtual clock with a reset simulated bus and a freshly created bus
// record, so stretch delays cost no real time. A failed assertion in SetUp skips the test body but
// still runs TearDown, which then destroys a null bus; BusCreation checks that this is accepted.
class UserSpaceBus : public ::testing::Test {
 protected:
  void SetUp() override {
    chansweep::clock::use_virtual();
    regbus::reset();
    bus_ = hdi_create_i2c_bus();
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override { hdi_destroy_i2c_bus(bus_); }

  regbus::SlaveId attach(regbus::SlaveConfig config = {}) { return regbus::attach_slave(config); }

  // The bytes come by value so that a test can pass a braced list and the host call still gets a
  // writable buffer, which lives until the call has returned.
  int write(uint8_t address, std::vector<uint8_t> bytes, int flags) {
    return hdi_Write_i2c_port(bus_, address, bytes.data(), static_cast<long>(bytes.size()), flags);
  }

  hdi_i2c_bus *bus_ = nullptr;
};

// Later tests rest on these defaults: SCL on GPIO 0 and SDA on GPIO 1 are why the line levels are
// masked with 3, and a stretch_retries of 0 selects 25 retries.
TEST_F(UserSpaceBus, CreatesTheRecordWithItsDefaults) {
  EXPECT_NE(bus_->llad, nullptr);
  EXPECT_NE(bus_->gbus, nullptr);
  EXPECT_EQ(bus_->RegBase, 0x10000u);
  EXPECT_EQ(bus_->scl_gpio, 0);
  EXPECT_EQ(bus_->sda_gpio, 1);
  EXPECT_EQ(bus_->delay_us, 0u);
  EXPECT_EQ(bus_->stretch_retries, 0u);
  EXPECT_EQ(bus_->spare, 0);
  EXPECT_EQ(bus_->fd, 0);
  EXPECT_EQ(regbus::open_device_handles(), 1);
  EXPECT_EQ(regbus::open_bus_handles(), 1);
}

TEST_F(UserSpaceBus, WritesSeveralBytesWithTheDirectionInAddressBitZero) {
  regbus::SlaveId slave = attach();
  CaptureStderr();
  // The address goes in as c1 yet the slave sees c0, since a write clears bit 0. The first data
  // byte sets the slave's register pointer, so 05 sends 11, 22 and 33 to registers 5, 6 and 7.
  EXPECT_EQ(write(0xc1, {0x05, 0x11, 0x22, 0x33}, HDI_I2C_START | HDI_I2C_STOP), 1);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(regbus::slave_transcript(slave), "S c0+ 05+ 11+ 22+ 33+ P");
  EXPECT_EQ(regbus::slave_register(slave, 5), 0x11);
  EXPECT_EQ(regbus::slave_register(slave, 6), 0x22);
  EXPECT_EQ(regbus::slave_register(slave, 7), 0x33);
  EXPECT_EQ(regbus::line_levels() & 3, 3);  // both lines released
}

TEST_F(UserSpaceBus, ReadsAfterARepeatedStartAndAnswersTheLastByteWithNack) {
  regbus::SlaveId slave = attach();
  const uint8_t contents[] = {0x55, 0x66, 0x81};
  for (int i = 0; i < 3; ++i) regbus::set_slave_register(slave, static_cast<uint8_t>(0x10 + i), contents[i]);
  CaptureStderr();
  // Without the stop flag the bus stays claimed, so the next start shows up as "Sr" and the slave
  // keeps register pointer 0x10. The read then sets bit 0 of the address itself: c0 goes in and c1
  // appears on the bus.
  ASSERT_EQ(write(0xc0, {0x10}, HDI_I2C_START), 1);
  EXPECT_EQ(regbus::slave_transcript(slave), "S c0+ 10+");  // no stop yet
  uint8_t data[3] = {0, 0, 0};
  EXPECT_EQ(hdi_Read_i2c_port(bus_, 0xc0, data, 3, HDI_I2C_START | HDI_I2C_STOP), 1);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(data[0], 0x55);
  EXPECT_EQ(data[1], 0x66);
  EXPECT_EQ(data[2], 0x81);
  EXPECT_EQ(regbus::slave_transcript(slave), "S c0+ 10+ Sr c1+ r55+ r66+ r81- P");
}

// The slave answers at c0 and logs all bus traffic, so the probe of c4 appears in its transcript
// too, refused with "-". Both probes end with a stop and leave the bus idle for whatever comes
// next.
TEST_F(UserSpaceBus, ChecksAnAddressWithStartAddressAndStop) {
  regbus::SlaveId slave = attach();
  EXPECT_EQ(hdi_Check_i2c_address(bus_, 0xc0), 1);
  EXPECT_EQ(hdi_Check_i2c_address(bus_, 0xc4), 0);
  EXPECT_EQ(regbus::slave_transcript(slave), "S c0+ P S c4- P");
}

// A failing transfer returns 0 after its message and always ends with a stop condition attempt.
struct FailureCase {
  const char *name;
  regbus::SlaveConfig slave;
  bool read;
  const char *message;
  const char *transcript;
};

// Starts from the default slave and changes one field, so each table row shows just what sets it
// apart. A lambda without captures converts to the plain function pointer taken here.
regbus::SlaveConfig slave_with(void (*change)(regbus::SlaveConfig &)) {
  regbus::SlaveConfig config;
  change(config);
  return config;
}

// In the refused-byte row the count starts at 0 with the register byte, so 05 passes and 11 fails
// as "Count 1". In the 80 us row, 25 retries of 2 us cover about 50 us and the data bit gives up;
// the stop's own 25 retries then outlast the rest, so "P" still appears. A clock held for good
// defeats the stop as well and adds the second message.
const FailureCase kFailures[] = {
    {"absent device, write", slave_with([](regbus::SlaveConfig &c) { c.address = 0xc2; }), false,
     "emi2c_write_subaddress - Slave Address c0 NACK 1\n\n", "S c0- P"},
    {"absent device, read", slave_with([](regbus::SlaveConfig &c) { c.address = 0xc2; }), true,
     "emi2c_read_subaddress - Slave Address c0 NACK 1\n\n", "S c1- P"},
    {"data byte refused", slave_with([](regbus::SlaveConfig &c) { c.nack_from_byte = 1; }), false,
     "emi2c_write_subaddress - Slave c0 Data 11 Count 1 NACK 1\n\n", "S c0+ 05+ 11- P"},
    // The stretch outlasts the first data bit's retries but ends within the stop's.
    {"clock stretched beyond the budget, write", slave_with([](regbus::SlaveConfig &c) { c.stretch_us = 80; }), false,
     "emi2c_write_subaddress - Slave c0 Data 5 Count 0 error -1\n\n", "S c0+ P"},
    {"clock held low for good, write", slave_with([](regbus::SlaveConfig &c) { c.stretch_us = 1000000; }), false,
     "emi2c_write_subaddress - Slave c0 Data 5 Count 0 error -1\n\n"
     "emi2c_write_subaddress - emi2c_stop() error -1\n\n",
     "S c0+"},
    // The message shows the buffer's byte at the failing index, which the read never stored.
    {"clock held low for good, read", slave_with([](regbus::SlaveConfig &c) { c.stretch_us = 1000000; }), true,
     "emi2c_read_subaddress - Slave c0 Data ee Count 0 error -1\n\n"
     "emi2c_read_subaddress - emi2c_stop() error -1\n\n",
     "S c1+"},
};

TEST_F(UserSpaceBus, FailedTransfersReportAndStop) {
  for (const FailureCase &c : kFailures) {
    SCOPED_TRACE(c.name);
    // Only the simulated bus is reset between rows. The same bus record serves them all, so a
    // failed transfer must not leave anything in it that spoils the next.
    regbus::reset();
    regbus::SlaveId slave = attach(c.slave);
    CaptureStderr();
    // The 0xee fill shows that a failed read stores nothing, and it is the value the read's error
    // message prints. Write rows don't touch this buffer.
    uint8_t data[3] = {0xee, 0xee, 0xee};
    int result = c.read ? hdi_Read_i2c_port(bus_, 0xc0, data, 3, HDI_I2C_START | HDI_I2C_STOP)
                        : write(0xc0, {0x05, 0x11, 0x22}, HDI_I2C_START | HDI_I2C_STOP);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(regbus::slave_transcript(slave), c.transcript);
    EXPECT_EQ(data[0], 0xee);
  }
}

TEST_F(UserSpaceBus, ClockStretchingWithinTheRetryBudgetIsWaitedFor) {
  // With 2 us per retry, 25 retries cover 50 us: enough for a stretch of 30 but not for 80. Sixty
  // retries cover 120 us and pass 80, while five cover 10 us and fail 30. The UINT32_MAX row would
  // fail if adding one to the count wrapped it to 0.
  struct Case {
    int64_t stretch_us;
    uint32_t retries;
    int result;
  };
  // Each retry waits one 1 us delay (2 us of bus time on the virtual clock); 0 retries mean 25,
  // and the largest count still allows one more release than it names.
  const Case cases[] = {{30, 0, 1}, {80, 0, 0}, {80, 60, 1}, {30, 5, 0}, {80, UINT32_MAX, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "stretch " << c.stretch_us << " us, retries " << c.retries);
    regbus::reset();
    regbus::SlaveConfig config;
    config.stretch_us = c.stretch_us;
    regbus::SlaveId slave = attach(config);
    // The count is changed on a live record, so it has to be read at transfer time and not at
    // creation. It is set for each row because the reset of the simulated bus leaves the record
    // alone.
    bus_->stretch_retries = c.retries;
    CaptureStderr();
    EXPECT_EQ(write(0xc0, {0x05, 0x11}, HDI_I2C_START | HDI_I2C_STOP), c.result);
    std::string err = GetCapturedStderr();
    if (c.result == 1) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(regbus::slave_transcript(slave), "S c0+ 05+ 11+ P");
    }
  }
}

// A start that fails is silent: all three calls return 0 and stderr stays empty, unlike failures
// after the start, which print a message.
TEST_F(UserSpaceBus, ASlaveHoldingSdaLowMakesTheStartFail) {
  regbus::SlaveConfig stuck;
  stuck.hold_sda_low = true;
  regbus::SlaveId slave = attach(stuck);
  CaptureStderr();
  EXPECT_EQ(write(0xc0, {0x05}, HDI_I2C_START | HDI_I2C_STOP), 0);
  uint8_t byte = 0;
  EXPECT_EQ(hdi_Read_i2c_port(bus_, 0xc0, &byte, 1, HDI_I2C_START | HDI_I2C_STOP), 0);
  EXPECT_EQ(hdi_Check_i2c_address(bus_, 0xc0), 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(regbus::slave_transcript(slave), "S");  // its own SDA falling while SCL was high
}

TEST_F(UserSpaceBus, ByteWithoutAStartFailsWhileTheClockIsHigh) {
  regbus::SlaveId slave = attach();
  CaptureStderr();
  EXPECT_EQ(write(0xc0, {0x05}, HDI_I2C_STOP), 0);
  EXPECT_EQ(GetCapturedStderr(), "emi2c_write_subaddress - Slave Address c0 error -1\n\n");
  // The stop attempt on the idle bus pulls SDA low first, which reads as a start.
  EXPECT_EQ(regbus::slave_transcript(slave), "S P");
}

// The trace belongs to the process and not to a bus record: creating one bus while the file exists
// also turns it on for bus_, made earlier. Since nothing here turns it off again, a test that
// makes transfers and expects an empty stderr has to be defined above this one to run before it in
// the same process.
TEST_F(UserSpaceBus, DebugTraceIsSwitchedOnForGoodByTheMarkerFile) {
  regbus::SlaveId slave = attach();
  for (uint8_t i = 0; i < 3; ++i) regbus::set_slave_register(slave, 0x10 + i, static_cast<uint8_t>(0x55 + 0x11 * i));
  CaptureStderr();
  ASSERT_EQ(write(0xc0, {0x01, 0x02}, HDI_I2C_START | HDI_I2C_STOP), 1);
  EXPECT_EQ(GetCapturedStderr(), "");  // the switch is read when a bus is created

  chansweep::test::write_rooted_file("/config/hdi_i2c_debug", "");
  hdi_i2c_bus *traced = hdi_create_i2c_bus();
  ASSERT_NE(traced, nullptr);
  remove(chansweep::test::rooted("/config/hdi_i2c_debug").c_str());
  hdi_destroy_i2c_bus(hdi_create_i2c_bus());  // a later bus without the file leaves it on

  CaptureStderr();
  ASSERT_EQ(write(0xc0, {0x01, 0x02}, HDI_I2C_START | HDI_I2C_STOP), 1);
  EXPECT_EQ(GetCapturedStderr(), " st c0 01 02 Sp\n");

  CaptureStderr();
  ASSERT_EQ(write(0xc1, {0x10}, HDI_I2C_START), 1);
  uint8_t data[3] = {0, 0, 0};
  ASSERT_EQ(hdi_Read_i2c_port(bus_, 0xc0, data, 3, HDI_I2C_START | HDI_I2C_STOP), 1);
  // The trace shows the address as the caller passed it, c1 for the write and c0 for the read, not
  // as it went over the bus. A write's line ends in "Sp" even though no stop was asked for here.
  EXPECT_EQ(GetCapturedStderr(),  " st c1 10 Sp\n sr c0 55 66 77 n sp\n");

  CaptureStderr();
  EXPECT_EQ(write(0xc4, {0x01, 0x02}, HDI_I2C_START | HDI_I2C_STOP), 0);
  // Both data bytes are traced although the slave refused the address, so the trace lists what was
  // requested and not what was sent. The error message follows on the same line because the
  // failure comes before "Sp".
  EXPECT_EQ(GetCapturedStderr(), " st c4 01 02emi2c_write_subaddress - Slave Address c4 NACK 1\n\n");
  hdi_destroy_i2c_bus(traced);
}

// This stands outside the fixture, whose SetUp needs a creation that succeeds. The first flag of
// fail_opens fails the device open and the second the bus open. In the second case the device
// handle is already open, so the zero counts show that it gets closed again.
TEST(BusCreation, FailingOpensAreReportedAndLeaveNoHandleOpen) {
  chansweep::clock::use_virtual();
  regbus::reset();
  regbus::fail_opens(true, false);
  CaptureStderr();
  EXPECT_EQ(hdi_create_i2c_bus(), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "llad_open failed\n\n");
  regbus::fail_opens(false, true);
  CaptureStderr();
  EXPECT_EQ(hdi_create_i2c_bus(), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "gbus_open failed\n\n");
  EXPECT_EQ(regbus::open_device_handles(), 0);
  EXPECT_EQ(regbus::open_bus_handles(), 0);

  regbus::fail_opens(false, false);
  hdi_i2c_bus *bus = hdi_create_i2c_bus();
  ASSERT_NE(bus, nullptr);
  hdi_destroy_i2c_bus(bus);
  hdi_destroy_i2c_bus(nullptr);
  EXPECT_EQ(regbus::open_device_handles(), 0);
  EXPECT_EQ(regbus::open_bus_handles(), 0);
}

TEST_F(UserSpaceBus, SetGpioDrivesOnePinAndIgnoresNumbersAbove15) {
  hdi_set_gpio(bus_, 4, 1);
  hdi_set_gpio(bus_, 5, 7);  // any nonzero value is level 1
  hdi_set_gpio(bus_, 6, 0);
  // Pins 4 to 6 become outputs, bits 0x70, and 4 and 5 are high, 0x30. Undriven lines read high,
  // so only bit 6 is missing from 0xffbf.
  EXPECT_EQ(regbus::gpio_directions(), 0x0070);
  EXPECT_EQ(regbus::gpio_outputs(), 0x0030);
  EXPECT_EQ(regbus::line_levels(), 0xffbf);
  hdi_set_gpio(bus_, 4, 0);
  EXPECT_EQ(regbus::gpio_outputs(), 0x0020);
  // Numbers outside the range must be dropped and not wrapped: 16 taken modulo 16 would drive pin
  // 0, the bus clock, and 20 would raise pin 4 again, which was just set low.
  for (int gpio : {16, 20, -1}) hdi_set_gpio(bus_, gpio, 1);
  EXPECT_EQ(regbus::gpio_directions(), 0x0070);
  EXPECT_EQ(regbus::gpio_outputs(), 0x0020);
}

}  // namespace
