// The debug file reader and the movie's debug tables: records, ids across
// movies, offsets, breakpoints, step depths, identities, the file's URL.
#include "diagnostics/debugger/movie_debug_info.h"

#include <gtest/gtest.h>

#include "diagnostics/debugger/test_support.h"

namespace tq {
namespace {

using debugtest::PayloadBuilder;

PayloadBuilder header(uint8_t version = 6) {
  PayloadBuilder b;
  b.u8('V').u8('P').u8('D').u8(version);
  return b;
}

TEST(MovieDebugInfo, ReadsTheRecordsOfADebugFile) {
  PayloadBuilder f = header();
  f.u32(0).u32(1).u32(0xAB).text("Main.as").text("trace(1);");
  f.u32(1).u32(1).u32(3).u32(40);  // line 3 at offset 40
  f.u32(1).u32(1).u32(4).u32(52);
  f.u32(1).u32(1).u32(9).u32(52);  // the same offset again: line 9 wins it
  f.u32(2).u32(1 | 4u << 16);      // a stored breakpoint at line 4
  f.u32(5).u32(40).u8(2).u8(1).text("i").u8(2).text("total");
  f.u32(3);
  for (int i = 0; i < 16; ++i) f.u8(uint8_t(i + 1));
  f.u32(4);                                            // the end:
  f.u32(0).u32(2).u32(0).text("Late.as").text("");     // not read
  uint32_t next = 1;
  MovieDebugInfo info(&next);
  ASSERT_TRUE(info.load(f.bytes.data(), f.bytes.size()));
  ASSERT_EQ(info.scripts().size(), 1u);
  EXPECT_EQ(info.scripts()[0]->name, "Main.as");
  EXPECT_EQ(info.scripts()[0]->mask, 0xABu);
  EXPECT_EQ(info.scripts()[0]->id, 1u);
  EXPECT_EQ(next, 2u);
  uint32_t loc = 0;
  ASSERT_TRUE(info.locationAt(52, &loc));
  EXPECT_EQ(loc, debugLocation(1, 9));
  EXPECT_EQ(info.locationCount(), 3u);  // lines 3, 4 and 9 each keep their offsets
  EXPECT_EQ(info.breakpointList(), (std::vector<uint32_t>{debugLocation(1, 4)}));
  EXPECT_TRUE(info.isBreakpointOffset(52));
  EXPECT_FALSE(info.isBreakpointOffset(40));
  const DebugRegisterNames* regs = info.registersAt(47);
  ASSERT_TRUE(regs);
  EXPECT_EQ(regs->find("total"), 1);
  EXPECT_EQ(regs->find("none"), -1);
  EXPECT_EQ(info.registersAt(39), nullptr);
  EXPECT_EQ(info.neighbourOffset(45, false), 40);
  EXPECT_EQ(info.neighbourOffset(45, true), 52);
  EXPECT_EQ(info.neighbourOffset(39, false), -1);
  EXPECT_EQ(info.neighbourOffset(53, true), -1);
  EXPECT_EQ(info.data().size(), f.bytes.size());
  // The movie's identity tag against the file's.
  EXPECT_TRUE(info.identitiesMatch());  // the movie has none
  uint8_t other[16] = {9};
  info.setMovieIdentity(other);
  EXPECT_FALSE(info.identitiesMatch());
}

// Line records in any order: the neighbours and exact look-ups answer by
// offset; a second register record at an offset replaces the first; an
// offset past 2^31 - 1 (no movie is that long) is not entered.
TEST(MovieDebugInfo, OffsetsInAnyOrderAndOutOfRange) {
  PayloadBuilder f = header();
  for (uint32_t offset : {900u, 100u, 500u, 0x80000000u, 0xFFFFFFFFu, 300u})
    f.u32(1).u32(1).u32(offset / 100 % 1000).u32(offset);
  f.u32(5).u32(200).u8(1).u8(1).text("a");
  f.u32(5).u32(600).u8(1).u8(1).text("b");
  f.u32(5).u32(200).u8(1).u8(3).text("c");
  f.u32(5).u32(0x90000000u).u8(1).u8(1).text("far");
  uint32_t next = 1;
  MovieDebugInfo info(&next);
  ASSERT_TRUE(info.load(f.bytes.data(), f.bytes.size()));
  struct Row {
    int64_t at;
    int64_t below, above;
    bool mapped;
  };
  const Row rows[] = {{-5, -1, 100, false},  {0, -1, 100, false},    {100, 100, 100, true},
                      {101, 100, 300, false}, {500, 500, 500, true}, {901, 900, -1, false},
                      {int64_t(0x80000000u), 900, -1, false},        {int64_t(1) << 40, 900, -1, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(info.neighbourOffset(r.at, false), r.below) << r.at;
    EXPECT_EQ(info.neighbourOffset(r.at, true), r.above) << r.at;
    uint32_t loc = 0;
    EXPECT_EQ(info.locationAt(r.at, &loc), r.mapped) << r.at;
  }
  uint32_t loc = 0;
  ASSERT_TRUE(info.locationAt(300, &loc));
  EXPECT_EQ(loc, debugLocation(1, 3));
  EXPECT_EQ(info.registersAt(199), nullptr);
  ASSERT_TRUE(info.registersAt(599));
  EXPECT_EQ(info.registersAt(599)->find("c"), 0);
  EXPECT_EQ(info.registersAt(599)->find("a"), -1);
  EXPECT_EQ(info.registersAt(int64_t(1) << 40)->find("b"), 0);
}

TEST(MovieDebugInfo, HeadersAndCutFiles) {
  uint32_t next = 1;
  MovieDebugInfo info(&next);
  for (const auto& bad : {header(5).bytes, std::vector<uint8_t>{'V', 'P', 'D'}, std::vector<uint8_t>{'X', 'P', 'D', 9}})
    EXPECT_FALSE(info.load(bad.data(), bad.size()));
  const auto only = header(7).bytes;  // the header alone: a movie without scripts
  ASSERT_TRUE(info.load(only.data(), only.size()));
  EXPECT_TRUE(info.scripts().empty());
  EXPECT_EQ(info.data().size(), 4u);
  // Every cut of a file ends in a consistent table, never past the data.
  PayloadBuilder f = header();
  f.u32(0).u32(3).u32(0).text("A.as").text("x");
  f.u32(1).u32(3).u32(2).u32(8);
  f.u32(5).u32(8).u8(3).u8(1).text("a").u8(2).text("b").u8(3).text("c");
  for (size_t cut = 4; cut <= f.bytes.size(); ++cut) {
    uint32_t n = 1;
    MovieDebugInfo part(&n);
    ASSERT_TRUE(part.load(f.bytes.data(), cut)) << cut;
    EXPECT_LE(part.scripts().size(), 1u);
  }
}

TEST(MovieDebugInfo, ScriptIdsAreUniqueAcrossTheSessionsMovies) {
  uint32_t next = 1;
  MovieDebugInfo first(&next), second(&next);
  PayloadBuilder f = header();
  f.u32(0).u32(1).u32(0).text("A.as").text("");
  ASSERT_TRUE(first.load(f.bytes.data(), f.bytes.size()));
  ASSERT_TRUE(second.load(f.bytes.data(), f.bytes.size()));
  EXPECT_EQ(first.scripts()[0]->id, 1u);
  EXPECT_EQ(second.scripts()[0]->id, 2u);
  EXPECT_EQ(first.mapModuleId(1), 1u);  // kept, not taken again
}

TEST(MovieDebugInfo, StepModesMoveTheStepDepth) {
  struct Case {
    int32_t depth;
    int mode;
    int32_t after;
    bool stop;
  };
  const Case cases[] = {
      {1, 1, 1, true},  {3, 1, 2, true},  {0, 2, 1, true},  {2, 2, 2, true},
      {5, 0, 0, true},  {5, 3, 0, false}, {5, 4, 7, false},
  };
  for (const Case& c : cases) {
    uint32_t next = 1;
    MovieDebugInfo info(&next);
    info.setStepDepth(7);
    info.saveStepDepth();
    info.setStepDepth(c.depth);
    EXPECT_EQ(info.setStepMode(c.mode), c.stop) << c.mode;
    EXPECT_EQ(info.stepDepth(), c.after) << c.depth << " mode " << c.mode;
  }
}

TEST(MovieDebugInfo, DebugFileUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/a/m.qpv?x=1&y=.qpv", "http://h/a/m.qpd?x=1&y=.qpv"},
      {"http://h/a/m.qpv", "http://h/a/m.qpd"},
      {"http://h/a/movie?v=2", "http://h/a/movie.qpd?v=2"},
      {"file:///m.QPV", "file:///m.QPV.qpd"},
      {"res://resource_id_7/m.qpv", ""},
      {"", ""},
  };
  for (const auto& [movie, file] : cases) EXPECT_EQ(debugFileUrl(movie), file) << movie;
  EXPECT_EQ(debugFileUrl("http://h/settings.qpv", "http://h/settings.qpv"), "");
}

}  // namespace
}  // namespace tq
