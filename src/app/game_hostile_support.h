#pragma once
// What the tests of the game bundle under tq-app share: a copy of the
// bundle with a test document as its document class, the signs strokegen
// writes and whole files read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "game_bundle_copy.h"
#include "game_run_test_support.h"
#include "stroke_generator.h"

namespace tq::game_test {

namespace fs = std::filesystem;

// A file's bytes and strokegen's text, shared with the other game runs.
using testing::bytesOf;
using testing::writtenText;

// A copy of the bundle whose game movie has the game test documents'
// stub too and the given document class (game_bundle_copy.h).
inline void bundleWithDocument(const fs::path& bundle, const std::string& documentClass) {
  ASSERT_EQ(game_bundle_copy::write(TQ_GAME_BUNDLE, TQ_GAME_ASSETS_DIR, bundle, documentClass), "");
}

}  // namespace tq::game_test
