// The media SDK stand-in's property dispatch: the numbers the demultiplexer code relies on, and the
// value sizes they check.
#include <gtest/gtest.h>

#include <utility>

#include "platform/media_sdk.h"
#include "tests/emulated/media_sdk/demux_harness.hpp"

namespace {

using namespace chansweep::test::media_sdk;

// Calls the property functions with raw module and property numbers and checks the status and the
// words that come back. The first test works on a bare instance without an opened task, so it
// shows which numbers are answered, ignored or refused before any set-up. The second goes through
// the Demux harness with an open task and a PID entry, so that the value size is the one thing
// wrong in its calls.
TEST(MediaSdk, AnswersTheNumbersTheDemultiplexerCodeRelies) {
  RUA *rua = nullptr;
  ASSERT_EQ(RUACreateInstance(&rua, 0), RM_OK);
  for (auto [category, count] : {std::pair{23u, 1u}, {44u, 2u}, {45u, 14u}}) {
    uint32_t out = 0;
    EXPECT_EQ(RUAExchangeProperty(rua, 1, 1, &category, 4, &out, 4), RM_OK);
    EXPECT_EQ(out, count) << "category " << category;
  }
  // Preset to the opposite of what the next call must give, so a call that returns RM_OK without
  // writing the sizes fails the two checks.
  uint32_t sizes[2] = {1, 0};
  const uint32_t tuner[6] = {};
  EXPECT_EQ(RUAExchangeProperty(rua, 0x2C, 4420, tuner, 24, sizes, 8), RM_OK);
  EXPECT_EQ(sizes[0], 0u);
  EXPECT_NE(sizes[1], 0u);
  const uint32_t output_in[5] = {0, 0x4000, 4, 0, 64};
  EXPECT_EQ(RUAExchangeProperty(rua, 0x62D, 4540, output_in, 20, sizes, 8), RM_OK);
  EXPECT_NE(sizes[0], 0u);
  EXPECT_NE(sizes[1], 0u);

  // Numbers without meaning: set succeeds, read and exchange fail; unknown modules fail.
  const uint32_t value = 1;
  EXPECT_EQ(RUASetProperty(rua, 0x2C, 4474, &value, 4, 0), RM_OK);
  EXPECT_EQ(RUASetProperty(rua, 0x62D, 4166, &value, 4, 0), RM_OK);
  uint32_t out = 0;
  EXPECT_EQ(RUAGetProperty(rua, 0x2C, 4474, &out, 4), RM_NOT_SUPPORTED);
  EXPECT_EQ(RUAGetProperty(rua, 0x62D, 4166, &out, 4), RM_NOT_SUPPORTED);
  EXPECT_EQ(RUAExchangeProperty(rua, 0x2C, 4421, &value, 4, &out, 4), RM_NOT_SUPPORTED);
  EXPECT_EQ(RUAExchangeProperty(rua, 1, 2, &value, 4, &out, 4), RM_NOT_SUPPORTED);
  // The low byte of a module is its category and the bits above it the index. 0x22C is category
  // 0x2C = 44 with index 2, past the count of 2; 0xE2D is category 45 with index 14, past the
  // count of 14.
  EXPECT_EQ(RUASetProperty(rua, 0x22C, 4474, &value, 4, 0), RM_INVALID_PARAMETER);  // a third task
  EXPECT_EQ(RUASetProperty(rua, 0xE2D, 4474, &value, 4, 0), RM_INVALID_PARAMETER);  // a 15th output
  // A known number with the wrong size, and one on a task not yet opened.
  EXPECT_EQ(RUASetProperty(rua, 0x2C, 4421, &value, 4, 0), RM_INVALID_PARAMETER);
  // Four bytes is the right size for this property, so the missing task alone causes the error.
  EXPECT_EQ(RUAGetProperty(rua, 0x2C, 4439, &out, 4), RM_INVALID_STATE);
  EXPECT_EQ(RUADestroyInstance(rua), RM_OK);
}

TEST(MediaSdk, KnownNumbersRefuseAValueOfAnotherSize) {
  clk::use_virtual();
  Demux demux(kFileInput);
  ASSERT_NO_FATAL_FAILURE(demux.open());
  ASSERT_NO_FATAL_FAILURE(demux.add_pid(0x100, 1));  // PID entry 0, named by the first word
  struct Case {
    bool get;
    bool output;
    uint32_t property;
    // The size the property takes. The loop below offers 4 bytes less and 4 more, so a 4-byte
    // property is tried with 0 and 8.
    uint32_t size;
  };
  const Case cases[] = {
      {false, false, 4421, 56}, {false, false, 4427, 8},  {false, false, 4424, 4},  {false, false, 4132, 64},
      {false, false, 4437, 44}, {false, false, 4450, 8},  {false, false, 4454, 4},  {false, false, 4455, 4},
      {false, false, 4452, 4},  {false, false, 4453, 4},  {false, false, 4442, 16}, {false, false, 4446, 8},
      {false, false, 4447, 8},  {false, false, 4444, 4},  {false, false, 4445, 4},  {false, false, 4441, 4},
      {false, true, 4541, 44},  {false, true, 4550, 4},   {false, true, 4551, 8},   {false, true, 4547, 4},
      {false, true, 4549, 4},   {true, false, 4429, 4},   {true, false, 4439, 4},   {true, false, 4435, 4},
      {true, true, 4132, 64},   {true, true, 4557, 8},
  };
  // Holds the longest value tried, 64 + 4 = 68 bytes, so even a wrong size stays inside the array.
  uint8_t value[72] = {};
  for (const Case &c : cases) {
    const uint32_t module = c.output ? demux.output(1) : demux.task();
    for (uint32_t size : {c.size - 4, c.size + 4}) {
      const RMstatus status = c.get ? RUAGetProperty(demux.rua(), module, c.property, value, size)
                                    : demux.set(module, c.property, value, size);
      EXPECT_EQ(status, RM_INVALID_PARAMETER) << c.property << " with " << size << " bytes";
    }
  }
}

}  // namespace
