// The bit-banged I2C master seen by a logic analyser on the simulated lines: the protocol decoded
// from level changes, the I2C rules (NXP UM10204 standard mode) and the bus time per bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/emi2c.h"
#include "common/hd_port.h"
#include "emulated/regbus/regbus.hpp"
#include "util/clock.hpp"

namespace regbus = chansweep::regbus;

namespace {

// Decodes recorded level changes of SCL (GPIO 0) and SDA (GPIO 1) the way the slave's transcript
// reads, and checks the line rules on the way.
struct Analysis {
  std::string protocol;
  std::vector<std::string> violations;
  std::vector<int64_t> bit_periods;  // SCL rise to the next rise within one transaction
  std::vector<int64_t> high_times;   // SCL high during a bit
  std::vector<int64_t> low_times;    // SCL low between two bits
  std::vector<int64_t> start_holds;  // start condition to the first SCL fall
  std::vector<int64_t> stop_setups;  // SCL rise to the stop condition
  std::vector<int64_t> bus_free;     // stop condition to the next start
};

Analysis analyse(const std::vector<regbus::LineChange> &changes) {
  Analysis a;
  auto token = [&a](const std::string &t) { a.protocol += (a.protocol.empty() ? "" : " ") + t; };
  bool in_transaction = false, reading = false, pending_start = false, have_rise = false;
  int bits = 0, sample = 0, byte_count = 0;
  unsigned value = 0;
  int64_t start_time = 0, stop_time = -1, rise_time = 0, fall_time = 0, sda_change = -1000000;
  for (size_t i = 1; i < changes.size(); ++i) {
    int64_t t = changes[i].time_us;
    bool scl0 = changes[i - 1].levels & 1, scl1 = changes[i].levels & 1;
    bool sda0 = changes[i - 1].levels & 2, sda1 = changes[i].levels & 2;
    if (scl0 != scl1 && sda0 != sda1) a.violations.push_back("SCL and SDA changed together at " + std::to_string(t));
    if (scl0 == scl1) {
      if (sda0 == sda1) continue;
      if (!scl1) {
        sda_change = t;
        continue;
      }
      // SDA moves while SCL is high: only as a start or a stop condition.
      if (bits != 0) a.violations.push_back("byte cut short at " + std::to_string(t));
      if (!sda1) {
        token(in_transaction ? "Sr" : "S");
        if (!in_transaction && stop_time >= 0) a.bus_free.push_back(t - stop_time);
        in_transaction = true;
        pending_start = true;
        start_time = t;
        byte_count = 0;
      } else {
        token("P");
        a.stop_setups.push_back(t - rise_time);
        stop_time = t;
        in_transaction = false;
      }
      bits = 0;
      value = 0;
      have_rise = false;
      continue;
    }
    if (scl1) {
      if (have_rise) a.bit_periods.push_back(t - rise_time);
      if (in_transaction && !pending_start && !a.high_times.empty()) a.low_times.push_back(t - fall_time);
      rise_time = t;
      sample = sda1;
      continue;
    }
    fall_time = t;
    if (pending_start) {
      a.start_holds.push_back(t - start_time);
      pending_start = false;
      continue;
    }
    if (!in_transaction) continue;
    a.high_times.push_back(t - rise_time);
    have_rise = true;
    if (rise_time - sda_change < 1) a.violations.push_back("SDA set up too late at " + std::to_string(rise_time));
    if (++bits <= 8) {
      value = (value << 1) | sample;
      continue;
    }
    char hex[8];
    snprintf(hex, sizeof hex, "%s%02x%c", reading && byte_count > 0 ? "r" : "", value, sample ? '-' : '+');
    token(hex);
    if (byte_count == 0) reading = value & 1;
    ++byte_count;
    bits = 0;
    value = 0;
  }
  return a;
}

class AnalysedBus : public ::testing::Test {
 protected:
  void SetUp() override {
    chansweep::clock::use_virtual();
    regbus::reset();
    bus_ = hdi_create_i2c_bus();
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override { hdi_destroy_i2c_bus(bus_); }

  // A register write, a read of two registers after a repeated start, and an address check.
  Analysis write_then_read(regbus::SlaveConfig config = {}) {
    regbus::SlaveId slave = regbus::attach_slave(config);
    regbus::set_slave_register(slave, 0xa5, 0x3c);
    regbus::set_slave_register(slave, 0xa6, 0xc3);
    regbus::start_recording();
    const uint8_t reg = 0xa5;
    uint8_t data[2] = {0, 0};
    EXPECT_EQ(hdi_Write_i2c_port(bus_, 0xc0, &reg, 1, HDI_I2C_START), 1);
    EXPECT_EQ(hdi_Read_i2c_port(bus_, 0xc0, data, 2, HDI_I2C_START | HDI_I2C_STOP), 1);
    EXPECT_EQ(data[0], 0x3c);
    EXPECT_EQ(data[1], 0xc3);
    EXPECT_EQ(hdi_Check_i2c_address(bus_, 0xc0), 1);
    Analysis a = analyse(regbus::stop_recording());
    EXPECT_EQ(a.protocol, regbus::slave_transcript(slave));
    return a;
  }

  hdi_i2c_bus *bus_ = nullptr;
};

int64_t smallest(const std::vector<int64_t> &v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }
int64_t largest(const std::vector<int64_t> &v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

TEST_F(AnalysedBus, TransfersKeepTheLineRulesAtAboutTenMicrosecondsPerBit) {
  Analysis a = write_then_read();
  EXPECT_EQ(a.protocol, "S c0+ a5+ Sr c1+ r3c+ rc3- P S c0+ P");
  EXPECT_TRUE(a.violations.empty()) << testing::PrintToString(a.violations);
  EXPECT_EQ(a.high_times.size(), 6u * 9u);
  // Standard mode: SCL high at least 4 us, low at least 4.7 us, start hold and stop setup 4 us,
  // bus free time 4.7 us (here the 5 ms that follow every stop).
  EXPECT_GE(smallest(a.high_times), 4);
  EXPECT_GE(smallest(a.low_times), 5);
  EXPECT_GE(smallest(a.start_holds), 4);
  EXPECT_LE(largest(a.start_holds), 6);
  EXPECT_GE(smallest(a.stop_setups), 4);
  ASSERT_EQ(a.bus_free.size(), 1u);
  EXPECT_GE(a.bus_free[0], 5000);
  EXPECT_LE(a.bus_free[0], 5010);
  // 1 + 4 + 5 us of delays per bit; each delay also spends one counter reading of bus time.
  EXPECT_GE(smallest(a.bit_periods), 10);
  EXPECT_LE(largest(a.bit_periods), 14);
}

TEST_F(AnalysedBus, ExtraDelayAndACounterWrapStretchEveryPhaseAlike) {
  struct Case {
    uint32_t delay_us;
    int64_t clock_start_us;  // the counter wraps after 2^32 / 27 us, about 159.07 s
  };
  for (const Case &c : {Case{0, 159072862 - 200}, Case{10, 0}, Case{10, 159072862 - 300}}) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay_us << " us from " << c.clock_start_us);
    chansweep::clock::use_virtual();
    chansweep::clock::advance_us(c.clock_start_us);
    regbus::reset();
    bus_->delay_us = c.delay_us;
    Analysis a = write_then_read();
    EXPECT_TRUE(a.violations.empty()) << testing::PrintToString(a.violations);
    EXPECT_GE(smallest(a.high_times), 4 + c.delay_us);
    EXPECT_GE(smallest(a.start_holds), 4 + c.delay_us);
    EXPECT_GE(smallest(a.low_times), 5 + c.delay_us);
    EXPECT_GE(smallest(a.bit_periods), 10 + 2 * c.delay_us);
    EXPECT_LE(largest(a.bit_periods), 14 + 3 * c.delay_us);
  }
}

TEST_F(AnalysedBus, StretchedClockRisesOnlyWhenTheSlaveLetsGo) {
  regbus::SlaveConfig config;
  config.stretch_us = 40;
  Analysis a = write_then_read(config);
  EXPECT_TRUE(a.violations.empty()) << testing::PrintToString(a.violations);
  // Five acknowledge clocks while addressed, each followed by 40 us of SCL held low.
  int64_t stretched = std::count_if(a.low_times.begin(), a.low_times.end(), [](int64_t t) { return t >= 40; });
  EXPECT_EQ(stretched, 5);
  EXPECT_LE(largest(a.low_times), 40 + 3);
}

TEST_F(AnalysedBus, ReadAnswersWithNackWhenTheByteDiffersFromTheExpectedOne) {
  regbus::SlaveId slave = regbus::attach_slave({});
  regbus::set_slave_register(slave, 0, 0x55);
  regbus::set_slave_register(slave, 1, 0x66);
  int nack = -1;
  ASSERT_EQ(emi2c_start(bus_), EMI2C_OK);
  ASSERT_EQ(emi2c_sendbyte(bus_, 0xc1, &nack), EMI2C_OK);
  EXPECT_EQ(nack, 0);
  uint8_t byte = 0;
  EXPECT_EQ(emi2c_readbyte(bus_, &byte, EMI2C_NACK_UNLESS_EQUAL | 0x55), EMI2C_OK);
  EXPECT_EQ(byte, 0x55);
  EXPECT_EQ(emi2c_readbyte(bus_, &byte, EMI2C_NACK_UNLESS_EQUAL | 0x55), EMI2C_OK);
  EXPECT_EQ(byte, 0x66);
  int64_t before = chansweep::clock::monotonic_us();
  EXPECT_EQ(emi2c_stop(bus_), EMI2C_OK);
  EXPECT_GE(chansweep::clock::monotonic_us() - before, 5000);  // bus idle time after the stop
  EXPECT_EQ(regbus::slave_transcript(slave), "S c1+ r55+ r66- P");
  // Neither byte operation starts while SCL is high.
  EXPECT_EQ(emi2c_sendbyte(bus_, 0xc0, &nack), EMI2C_FAILED);
  EXPECT_EQ(emi2c_readbyte(bus_, &byte, 0), EMI2C_FAILED);
}

}  // namespace
