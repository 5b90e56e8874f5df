// The object model's test fixture over ModelWorld.
#pragma once

#include <gtest/gtest.h>

#include "vm/core/model/model_world.h"

namespace tq::testing {

class ModelTest : public ::testing::Test, public ModelWorld {
 protected:
  void SetUp() override { setUp(); }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    tearDown();
  }
};

}  // namespace tq::testing
