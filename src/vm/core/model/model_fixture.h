// The object model's test fixture over ModelWorld.
#pragma once

#include <gtest/gtest.h>

#include "vm/core/model/model_world.h"

namespace tq::testing {

class ModelTest : public ::testing::Test, public ModelWorld {
 protected:
  void SetUp() override { setUp(); }
  void TearDown() override { tearDown(); }
};

}  // namespace tq::testing
