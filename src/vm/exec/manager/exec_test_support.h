// Test fixture of the execution layer over LibraryWorld.
#pragma once

#include <gtest/gtest.h>

#include "vm/exec/manager/library_world.h"

namespace tq::testing {

class LibraryTest : public ::testing::Test, public LibraryWorld {
 protected:
  void TearDown() override {
    tearDownLibrary();
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    tearDown();
  }
};

}  // namespace tq::testing
