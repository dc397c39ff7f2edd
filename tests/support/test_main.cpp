// Test runner: every test process works under its own temporary CHANSWEEP_ROOT.
#include <gtest/gtest.h>

#include "tests/support/test_env.hpp"

namespace {

class TestRootEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { chansweep::test::remove_test_root(); }
};

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  chansweep::test::init_test_root();
  ::testing::AddGlobalTestEnvironment(new TestRootEnvironment);
  return RUN_ALL_TESTS();
}
