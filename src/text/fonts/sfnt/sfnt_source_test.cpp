/*
 * Checks the table readers, the directory search and the memory source against small fonts
 * assembled by the test builder, and checks the built-in font against the builder's output. Most
 * tests create a source, open readers on it, release these, then destroy the source and expect the
 * counting allocator to hold no live blocks. The error word keeps its first failure, so tests set
 * it back to 0 before each new failing case.
 */
#include "text/fonts/sfnt/sfnt_source.h"

#include <gtest/gtest.h>

#include "text/fonts/base/error_sites.h"
#include "text/fonts/sfnt/sfnt_sites.h"
#include "text/fonts/testing/counting_allocator.h"
#include "text/fonts/testing/sfnt_builder.h"

namespace tq::fonts {
namespace {

using testing::Bytes;
using testing::ByteWriter;
using testing::CountingAllocator;
using testing::SfntBuilder;
using testing::tag;

// Table "aaaa" has 6 bytes, which the builder pads to 8 before "bbbb". A reader bounded by the
// file and not by the table would run into that padding.
Bytes twoTableFont() {
  ByteWriter a, b;
  a.u32(0x01020304).u16(0xBEEF);
  b.u32(0xCAFEF00D);
  return SfntBuilder(0x00010000).add(tag("aaaa"), a.take()).add(tag("bbbb"), b.take()).build();
}

TEST(SfntSites, SiteNumbersAreUnique) {
  std::vector<int32_t> sites;
#define TQ_COLLECT(name, number) sites.push_back(number);
  TQ_FONT_BASE_SITES(TQ_COLLECT)
  TQ_FONT_SFNT_SITES(TQ_COLLECT)
#undef TQ_COLLECT
  std::sort(sites.begin(), sites.end());
  // Sorting puts equal numbers side by side, so one adjacent pair is enough to reveal a site
  // number used twice, whether within one list or across both.
  EXPECT_EQ(std::adjacent_find(sites.begin(), sites.end()), sites.end());
  EXPECT_LT(sites.back(), 0x8000);
}

TEST(SfntSource, ReadsAreBoundedByTheTableLength) {
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  Bytes font = twoTableFont();
  SfntSource* s = createMemorySource(&alloc, &e, font.data(), font.size(), 0, nullptr);
  ASSERT_NE(s, nullptr);
  SfntTable* t = s->createTable(&alloc, &e, 0, tag("aaaa"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->length(), 6u);
  EXPECT_EQ(t->readU32(&e, 0), 0x01020304u);
  EXPECT_EQ(t->readU16(&e, 4), 0xBEEFu);  // length − 2 succeeds
  EXPECT_EQ(t->readS16(&e, 4), int16_t(0xBEEF));
  EXPECT_EQ(t->readU24(&e, 1), 0x020304u);
  EXPECT_EQ(e, 0);
  // Byte 5 is in the table but byte 6 is padding, so the two-byte read must fail though the file
  // itself goes on.
  EXPECT_EQ(t->readU16(&e, 5), 0u);  // length − 1 fails
  EXPECT_EQ(errorKind(e), kErrReadRange);
  EXPECT_EQ(errorModule(e), kModTableReader);
  e = 0;
  // The largest 64-bit offset would wrap to a small number if the width were added to it, so this
  // guards the subtracting form of the range test.
  EXPECT_EQ(t->readU8(&e, ~uint64_t{0}), 0u);  // a "negative" offset
  EXPECT_EQ(errorKind(e), kErrReadRange);

  e = 0;
  // The default length asks for the whole table, and the lock replaces it with the 6 bytes
  // available.
  SfntTableView whole;
  t->lockView(&e, &whole);
  EXPECT_EQ(whole.length, 6u);
  ASSERT_NE(whole.bytes, nullptr);
  EXPECT_EQ(t->lockCount(), 1);
  t->unlockView(&whole);
  EXPECT_EQ(t->lockCount(), 0);
  // Offset 6 equals the table length: an empty view, no error, and no lock to give back. Offset 7
  // below is the first one that fails.
  SfntTableView atEnd;
  atEnd.offset = 6;
  t->lockView(&e, &atEnd);
  EXPECT_EQ(atEnd.bytes, nullptr);
  EXPECT_EQ(atEnd.length, 0u);
  EXPECT_EQ(e, 0);
  SfntTableView beyond;
  beyond.offset = 7;
  t->lockView(&e, &beyond);
  EXPECT_EQ(errorKind(e), kErrReadRange);

  e = 0;
  EXPECT_EQ(s->createTable(&alloc, &e, 0, tag("zzzz")), nullptr);  // absent: no error
  EXPECT_EQ(e, 0);
  t->release();
  s->destroy();
  EXPECT_EQ(alloc.live(), 0);
}

TEST(SfntSource, TablePointingPastTheDataFailsOnFirstRead) {
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  // The file is 28 bytes, a 12-byte header and one 16-byte record. Offset 16 lies inside it, but
  // only 12 bytes follow, far fewer than the 0x10000 claimed.
  Bytes font = SfntBuilder(0x00010000).rawDirectoryEntry(tag("huge"), 16, 0x10000).build();
  SfntSource* s = createMemorySource(&alloc, &e, font.data(), font.size(), 0, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->hasTable(&e, 0, tag("huge")));
  // Creating the reader succeeds because it consults the directory alone; the range is checked
  // when the bytes are first asked for.
  SfntTable* t = s->createTable(&alloc, &e, 0, tag("huge"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->readU16(&e, 0), 0u);
  // The reader then tries to record its own no-data error as well, but the source's earlier one
  // stays in the word.
  EXPECT_EQ(errorKind(e), kErrMalformed);  // the data call reports first
  EXPECT_EQ(errorModule(e), kModMemorySource);
  t->release();
  s->destroy();
  EXPECT_EQ(alloc.live(), 0);
}

TEST(SfntSource, CollectionsProbeEachFaceAndRejectFaceEqualToCount) {
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  ByteWriter a, b;
  a.u16(1);
  b.u16(2);
  // Both faces use the same tag with different contents, 1 and 2, so reading through the wrong
  // directory would show up as the wrong value.
  Bytes ttc = testing::buildCollection({SfntBuilder().add(tag("aaaa"), a.take()),
                                        SfntBuilder().add(tag("aaaa"), b.take())});
  uint32_t count = 0;
  SfntSource* s = createMemorySource(&alloc, &e, ttc.data(), ttc.size(), 0, &count);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(count, 2u);
  for (uint32_t face = 0; face < 2; ++face) {
    SfntTable* t = s->createTable(&alloc, &e, face, tag("aaaa"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->readU16(&e, 0), face + 1);
    t->release();
  }
  // Face 2 equals the count, so its directory offset is never read. The font count is still
  // reported, but the table count stays 0.
  SfntDirectoryInfo info =
      probeSfntHeader(&e, s, &SfntMemorySource::read16, &SfntMemorySource::read32, 2);
  EXPECT_EQ(info.fontCount, 2u);
  EXPECT_EQ(info.tableCount, 0);
  EXPECT_EQ(info.isCollection, 1u);
  EXPECT_EQ(s->createTable(&alloc, &e, 2, tag("aaaa")), nullptr);
  s->destroy();

  Bytes empty;
  ByteWriter w;
  // A 12-byte collection header declaring zero fonts. All the probe's reads succeed, so the
  // failure comes from the font count and not from a short read.
  w.u32(0x74746366).u32(0x00010000).u32(0);
  empty = w.take();
  e = 0;
  EXPECT_EQ(createMemorySource(&alloc, &e, empty.data(), empty.size(), 0, nullptr), nullptr);
  EXPECT_EQ(errorKind(e), kErrMalformed);
  EXPECT_EQ(alloc.live(), 0);
}

TEST(SfntSource, MemoryTablesAndAllocationFailures) {
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(SfntTable::createMemoryTable(&alloc, &e, bytes, -1), nullptr);
  EXPECT_EQ(errorKind(e), kErrState);
  e = 0;
  // Refuses the next allocating call, which is the reader record itself.
  alloc.failAt(1);
  EXPECT_EQ(SfntTable::createMemoryTable(&alloc, &e, bytes, 3), nullptr);
  EXPECT_EQ(errorKind(e), kErrAlloc);
  alloc.reset();
  e = 0;
  SfntTable* t = SfntTable::createMemoryTable(&alloc, &e, bytes, 3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->readU24(&e, 0), 0x010203u);
  // A memory reader has no source to reload from, so unload must leave its bytes in place, as the
  // next read shows.
  t->unload();  // nothing to forget
  EXPECT_EQ(t->readU8(&e, 2), 3u);
  t->release();
  Bytes font = twoTableFont();
  alloc.failAt(1);
  e = 0;
  EXPECT_EQ(createMemorySource(&alloc, &e, font.data(), font.size(), 0, nullptr), nullptr);
  EXPECT_EQ(errorKind(e), kErrAlloc);
  EXPECT_EQ(alloc.live(), 0);
}

TEST(NotDefFont, BytesAreTheBuilderOutputAndReadBackTableByTable) {
  uint64_t length = 0;
  const uint8_t* bytes = notDefFontBytes(&length);
  Bytes built = testing::buildNotDefFont();
  // Compares byte for byte, so a change to the builder code behind this font fails here until the
  // built-in bytes match again.
  ASSERT_EQ(Bytes(bytes, bytes + length), built);

  CountingAllocator alloc;
  EngineErrorCode e = 0;
  SfntSource* s = createNotDefSource(&alloc, &e);
  ASSERT_NE(s, nullptr);
  const char* present[] = {"CFF ", "OS/2", "VORG", "cmap", "head", "hhea", "hmtx", "maxp", "post", "vhea", "vmtx"};
  for (const char* name : present) {
    uint32_t t = makeTag(name[0], name[1], name[2], name[3]);
    EXPECT_TRUE(s->hasTable(&e, 0, t)) << name;
    uint64_t len = 0;
    EXPECT_NE(s->tableData(&e, 0, t, &len), nullptr) << name;
  }
  EXPECT_FALSE(s->hasTable(&e, 0, makeTag('n', 'a', 'm', 'e')));
  // The parameter is a reference to a five-character array because tag() accepts nothing else; the
  // loop above holds plain pointers and so uses makeTag.
  auto table = [&](const char (&name)[5]) { return s->createTable(&alloc, &e, 0, tag(name)); };
  SfntTable* head = table("head");
  EXPECT_EQ(head->readU16(&e, 18), 1000u);
  EXPECT_EQ(head->readU16(&e, 16), 3u);
  EXPECT_EQ(head->readS16(&e, 40), 500);
  EXPECT_EQ(head->readS16(&e, 42), 700);
  EXPECT_EQ(head->readU16(&e, 44), 0u);
  head->release();
  SfntTable* os2 = table("OS/2");
  struct Field {
    uint64_t at;
    int32_t want;
  };
  // Pairs of byte offset and expected value. All are read as signed, which the -322 at offset 70
  // needs.
  const Field os2Fields[] = {{0, 3},   {4, 400},  {6, 5},    {8, 8},    {10, 650}, {12, 600}, {14, 0},
                             {16, 75}, {18, 650}, {20, 600}, {22, 0},   {24, 350}, {26, 50},  {28, 237},
                             {68, 678}, {70, -322}, {72, 200}, {86, 395}, {88, 615}};
  for (const Field& f : os2Fields) EXPECT_EQ(os2->readS16(&e, f.at), f.want) << f.at;
  os2->release();
  SfntTable* maxp = table("maxp");
  EXPECT_EQ(maxp->readU32(&e, 0), 0x5000u);
  EXPECT_EQ(maxp->readU16(&e, 4), 1u);
  maxp->release();
  SfntTable* post = table("post");
  EXPECT_EQ(post->readU32(&e, 0), 0x30000u);
  EXPECT_EQ(post->readS16(&e, 8), -75);
  EXPECT_EQ(post->readS16(&e, 10), 50);
  post->release();
  SfntTable* vorg = table("VORG");
  EXPECT_EQ(vorg->readS16(&e, 4), 700);
  EXPECT_EQ(vorg->readU16(&e, 6), 0u);
  vorg->release();
  SfntTable* vmtx = table("vmtx");
  EXPECT_EQ(vmtx->readU16(&e, 0), 700u);
  vmtx->release();
  EXPECT_EQ(e, 0);
  s->destroy();
  EXPECT_EQ(alloc.live(), 0);
}

}  // namespace
}  // namespace tq::fonts
