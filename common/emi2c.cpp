// I2C master bit-banged on two GPIO pins through the register bus: pin primitives, bus delays on
// the 27 MHz counter, clock stretching, start, stop and byte transfer (NXP UM10204, standard mode).
#include "common/emi2c.h"

#include <cstdlib>

#include "platform/regbus.h"
#include "util/clock.hpp"

namespace {

constexpr uint32_t kDefaultStretchRetries = 25;
constexpr int64_t kStopIdleUs = 5000;

void require(bool condition) {
  if (!condition) abort();
}

// Writes one GPIO's bit of a select-mask register, leaving the other pins alone.
void write_pin(hdi_i2c_bus *bus, uint32_t offset, uint8_t gpio, int bit) {
  require(gpio < 16);
  gbus_write_uint32(bus->gbus, bus->RegBase + offset, ((1u << 16) | (bit ? 1u : 0u)) << gpio);
}

int read_pin(hdi_i2c_bus *bus, uint8_t gpio) {
  require(gpio < 16);
  return static_cast<int>((gbus_read_uint32(bus->gbus, bus->RegBase + REGBUS_GPIO_DATA) >> gpio) & 1u);
}

void em_sclset(hdi_i2c_bus *bus, int level) { write_pin(bus, REGBUS_GPIO_DATA, bus->scl_gpio, level); }
void em_sdaset(hdi_i2c_bus *bus, int level) { write_pin(bus, REGBUS_GPIO_DATA, bus->sda_gpio, level); }
void em_sclio(hdi_i2c_bus *bus, int drive) { write_pin(bus, REGBUS_GPIO_DIRECTION, bus->scl_gpio, drive); }
void em_sdaio(hdi_i2c_bus *bus, int drive) { write_pin(bus, REGBUS_GPIO_DIRECTION, bus->sda_gpio, drive); }
int em_sclget(hdi_i2c_bus *bus) { return read_pin(bus, bus->scl_gpio); }
int em_sdaget(hdi_i2c_bus *bus) { return read_pin(bus, bus->sda_gpio); }

// Waits us + delay_us microseconds on the counter. The elapsed counts are summed reading by reading,
// so the wait also ends when it is longer than one turn of the 32-bit counter.
void em_udelay(hdi_i2c_bus *bus, uint32_t us) {
  require(bus->RegBase == REGBUS_SYSTEM_BLOCK);
  uint64_t target = (static_cast<uint64_t>(us) + bus->delay_us) * REGBUS_COUNTS_PER_US;
  uint32_t previous = gbus_read_uint32(bus->gbus, bus->RegBase + REGBUS_TIME_COUNTER);
  uint64_t elapsed = 0;
  while (elapsed < target) {
    uint32_t now = gbus_read_uint32(bus->gbus, bus->RegBase + REGBUS_TIME_COUNTER);
    elapsed += static_cast<uint32_t>(now - previous);
    previous = now;
  }
}

// Raises SCL, waiting while a slave stretches the clock; leaves SCL driven high on success and
// released on failure.
int em_scltryhi(hdi_i2c_bus *bus) {
  em_sclset(bus, 1);
  em_sclio(bus, 1);
  em_sclio(bus, 0);
  int high = em_sclget(bus);
  // Counted in 64 bits, so that the largest field value still means one more try than it names.
  uint64_t retries = uint64_t{bus->stretch_retries == 0 ? kDefaultStretchRetries : bus->stretch_retries} + 1;
  for (uint64_t i = 0; !high && i < retries; ++i) {
    em_sclio(bus, 1);
    em_udelay(bus, 1);
    em_sclio(bus, 0);
    high = em_sclget(bus);
  }
  if (!high) return EMI2C_FAILED;
  em_sclio(bus, 1);
  return EMI2C_OK;
}

// The high half of a clock pulse: SCL raised, then held for the data-valid time.
bool clock_high(hdi_i2c_bus *bus) {
  if (em_scltryhi(bus) != EMI2C_OK) return false;
  em_udelay(bus, 4);
  return true;
}

// The low half: SCL lowered, then held for the low period.
void clock_low(hdi_i2c_bus *bus) {
  em_sclset(bus, 0);
  em_udelay(bus, 5);
}

}  // namespace

extern "C" {

int emi2c_start(hdi_i2c_bus *bus) noexcept {
  require(bus != nullptr);
  em_sdaset(bus, 1);
  em_sdaio(bus, 1);
  if (!em_sdaget(bus)) return EMI2C_FAILED;
  if (em_scltryhi(bus) != EMI2C_OK) return EMI2C_FAILED;
  em_sdaset(bus, 0);
  em_udelay(bus, 4);
  clock_low(bus);
  return EMI2C_OK;
}

int emi2c_stop(hdi_i2c_bus *bus) noexcept {
  require(bus != nullptr);
  em_sdaset(bus, 0);
  em_sdaio(bus, 1);
  if (!clock_high(bus)) return EMI2C_FAILED;
  em_sdaset(bus, 1);
  em_udelay(bus, 5);
  em_sdaio(bus, 0);
  em_sclio(bus, 0);
  chansweep::clock::sleep_us(kStopIdleUs);
  return EMI2C_OK;
}

int emi2c_sendbyte(hdi_i2c_bus *bus, uint8_t byte, int *nack_out) noexcept {
  require(bus != nullptr && nack_out != nullptr);
  if (em_sclget(bus)) return EMI2C_FAILED;
  em_sdaio(bus, 1);
  for (int bit = 7; bit >= 0; --bit) {
    em_sdaset(bus, (byte >> bit) & 1);
    em_udelay(bus, 1);
    if (!clock_high(bus)) {
      em_sdaset(bus, 0);
      return EMI2C_FAILED;
    }
    clock_low(bus);
  }
  em_sdaio(bus, 0);
  em_udelay(bus, 1);
  if (!clock_high(bus)) {
    em_sdaset(bus, 0);
    em_sdaio(bus, 1);
    return EMI2C_FAILED;
  }
  *nack_out = em_sdaget(bus);
  em_sclset(bus, 0);
  em_sdaio(bus, 1);
  em_sdaset(bus, 0);
  em_udelay(bus, 5);
  return EMI2C_OK;
}

int emi2c_readbyte(hdi_i2c_bus *bus, uint8_t *byte_out, uint32_t nackConfiguration) noexcept {
  require(bus != nullptr && byte_out != nullptr);
  require((nackConfiguration & ~(EMI2C_NACK | EMI2C_NACK_UNLESS_EQUAL | 0xffu)) == 0);
  if (em_sclget(bus)) return EMI2C_FAILED;
  em_sdaio(bus, 0);
  em_udelay(bus, 1);
  uint8_t byte = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (!clock_high(bus)) {
      em_sdaset(bus, 0);
      em_sdaio(bus, 1);
      return EMI2C_FAILED;
    }
    byte = static_cast<uint8_t>((byte << 1) | em_sdaget(bus));
    clock_low(bus);
  }
  bool nack = (nackConfiguration & EMI2C_NACK) != 0 ||
              ((nackConfiguration & EMI2C_NACK_UNLESS_EQUAL) != 0 && byte != (nackConfiguration & 0xffu));
  em_sdaset(bus, nack ? 1 : 0);
  em_sdaio(bus, 1);
  em_udelay(bus, 1);
  if (!clock_high(bus)) {
    em_sdaset(bus, 0);
    return EMI2C_FAILED;
  }
  clock_low(bus);
  *byte_out = byte;
  return EMI2C_OK;
}

}  // extern "C"
