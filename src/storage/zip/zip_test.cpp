/*
 * Checks the zip reader, writer, extractor and folder walk against each other and against other
 * tools. Most tests build an archive in memory with entry and writeArchive, patch bytes at known
 * header offsets with set16 or set32, and then compare what parseArchive, readEntryData or
 * Extractor makes of it. The extraction, peer and walk tests work in a TempDir that is removed at
 * the end of its scope. The peer tests start zip, unzip and python3 through the shell and are
 * skipped when the tools they look for are missing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/zip/script_zip_services.h"
#include "storage/zip/zip_archive.h"
#include "storage/zip/zip_extract.h"

namespace tq::zip {
namespace {

namespace fst = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string readFile(const fst::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
Bytes readBytes(const fst::path& p) { return bytesOf(readFile(p)); }
// The temporary stream closes at the end of the statement, so the bytes are written out before a
// later command opens the file.
void writeFile(const fst::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Captures standard output only; a command that needs its error text adds 2>&1. The status is the
// raw value of pclose, 0 for a clean exit, and stays untouched when popen fails.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

struct TempDir {
  fst::path path;
  TempDir() {
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/tq-zip-XXXXXX";
    path = mkdtemp(tmpl);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the links that tests
  // create do not widen the cleanup.
  ~TempDir() { fst::remove_all(path); }
};

// Keeps a pointer into data, so the Bytes passed in must stay alive and unchanged until
// writeArchive has run; a temporary would dangle.
WriteEntry entry(const std::string& name, const Bytes& data, bool compress, uint32_t flags = kFileFlags) {
  WriteEntry e;
  e.name = name;
  e.data = data.data();
  e.size = data.size();
  e.compress = compress;
  e.flags = flags;
  return e;
}

// Overwrites two bytes in place, low byte first as the zip headers have them. Both must already
// exist, since the vector is not grown.
void set16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void set32(Bytes& b, size_t at, uint32_t v) {
  set16(b, at, v & 0xFFFF);
  set16(b, at + 2, v >> 16);
}

// Stored, deflated, empty, a folder, a link and a name outside Latin-1 come
// back from the bytes written as they went in, with their flags and times.
TEST(ZipArchiveTest, WrittenEntriesParseAndReadBackAsTheyWent) {
  Bytes text = bytesOf(std::string(5000, 'a') + "tail");
  Bytes noise;
  // The unsigned factor makes the product wrap instead of overflow. 70,000 bytes are more than one
  // 8,192-byte piece, so the stored path needs nine puts.
  for (int i = 0; i < 70000; ++i) noise.push_back(static_cast<uint8_t>(i * 2654435761u >> 13));
  Bytes none;
  // A link entry's data is the text of its target.
  Bytes target = bytesOf("text.txt");
  // The order matters below: index 0 is checked for its size and time, index 4 for its version.
  // The last name has bytes beyond ASCII, so it also takes the path that sets the UTF-8 flag.
  std::vector<WriteEntry> in = {entry("text.txt", text, true),      entry("noise.bin", noise, false),
                                entry("empty", none, false),        entry("folder/", none, false, kFolderFlags),
                                entry("link", target, false, kLinkFlags), entry("\xE6\x95\xB0/\xCF\x80.txt", text, true)};
  dosFromTime(1700000000, &in[0].dosDate, &in[0].dosTime);
  Bytes archive;
  ASSERT_TRUE(writeArchive(in, archive));
  Listing listing;
  ASSERT_TRUE(parseArchive(archive.data(), archive.size(), listing));
  ASSERT_EQ(listing.entries.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const CentralEntry& e = listing.entries[i];
    SCOPED_TRACE(in[i].name);
    EXPECT_EQ(e.name, in[i].name);
    EXPECT_EQ(e.compress(), in[i].compress);
    EXPECT_EQ(e.flags, in[i].flags);
    Bytes out;
    // For the empty entries the pointer may be null, and a null range of length 0 is a valid empty
    // one.
    Bytes expected(in[i].data, in[i].data + in[i].size);
    DataResult r = readEntryData(archive.data(), archive.size(), e, out);
    // The empty entries here are written stored, so their compressed size is 0, which the reader
    // reports as kNoData rather than as an empty success.
    EXPECT_EQ(r, in[i].size == 0 ? DataResult::kNoData : DataResult::kOk);
    EXPECT_EQ(out, in[i].size == 0 ? Bytes{} : expected);
  }
  // The 5,000 equal letters collapse under deflate, which shows that the entry really was
  // compressed.
  EXPECT_LT(listing.entries[0].compressedSize, 100u);
  // An even number of seconds, since DOS times hold steps of two. Both conversions use local time,
  // so the zone cancels out.
  EXPECT_EQ(timeFromDos(listing.entries[0].dosDate, listing.entries[0].dosTime), 1700000000);
  EXPECT_EQ(timeFromDos(0, 0), -1);
  // Version 788 marks the link's records.
  EXPECT_EQ(archive[listing.entries[4].localOffset + 4] | archive[listing.entries[4].localOffset + 5] << 8, 788);

  // No entries leaves just the end record, with a directory of size 0 at offset 0.
  Bytes empty;
  ASSERT_TRUE(writeArchive({}, empty));
  EXPECT_EQ(empty.size(), kEndRecordSize);
  // The listing still holds the six entries from above, so this also shows that parseArchive
  // resets it.
  EXPECT_TRUE(parseArchive(empty.data(), empty.size(), listing));
  EXPECT_TRUE(listing.entries.empty());
}

TEST(ZipArchiveTest, TheEndRecordIsFoundBehindItsCommentAndNoFurther) {
  Bytes base;
  Bytes data = bytesOf("hello");
  ASSERT_TRUE(writeArchive({entry("a", data, true)}, base));
  struct Case {
    size_t comment;
    bool commentFieldMatches;
    bool loads;
  } cases[] = {{0, true, true}, {1000, true, true}, {65535, true, true}, {1000, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    Bytes b = base;
    b.insert(b.end(), c.comment, 'x');
    // The comment length is the last two bytes of the 22-byte end record, hence base.size() - 2.
    // In the mismatched case it says 999 while 1,000 bytes follow, so no candidate fits.
    set16(b, base.size() - 2, static_cast<uint32_t>(c.commentFieldMatches ? c.comment : c.comment - 1));
    Listing l;
    EXPECT_EQ(parseArchive(b.data(), b.size(), l), c.loads);
    if (c.loads) {
      EXPECT_EQ(l.entries.size(), 1u);
    }
  }
  // An end record more than 65,535 bytes before the end is not looked for.
  Bytes far = base;
  // With 65,536 bytes behind it, the record lies one byte beyond the last position searched. The
  // length field cannot hold that number, so it gets its largest value.
  far.insert(far.end(), 65536, 'x');
  set16(far, base.size() - 2, 65535);
  Listing l;
  EXPECT_FALSE(parseArchive(far.data(), far.size(), l));
}

TEST(ZipArchiveTest, DamagedDirectoriesFailTheLoadWithoutReadingOutside) {
  Bytes base;
  Bytes data = bytesOf("hello hello hello");
  ASSERT_TRUE(writeArchive({entry("a", data, true), entry("b", data, false)}, base));
  // Start of the end record; the directory's size is at +12 and its offset at +16. As the
  // directory ends right here, a size just one larger already runs into the end record.
  size_t end = base.size() - kEndRecordSize;
  Listing ok;
  ASSERT_TRUE(parseArchive(base.data(), base.size(), ok));
  // The first central record starts here: its signature at +0, name length at +28, extra length at
  // +30 and local header offset at +42.
  size_t central = ok.centralOffset;
  struct Case {
    const char* what;
    size_t at;
    int width;
    uint32_t value;
  } cases[] = {
      {"directory offset past the end", end + 16, 4, 0xFFFFFF00u},
      {"directory size past the end record", end + 12, 4, ok.centralSize + 1},
      {"wrong central signature", central, 4, 0x12345678u},
      {"name length past the directory", central + 28, 2, 0xFFFF},
      {"extra length past the directory", central + 30, 2, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so exactly one field is wrong at a time.
    Bytes b = base;
    c.width == 2 ? set16(b, c.at, c.value) : set32(b, c.at, c.value);
    Listing l;
    EXPECT_FALSE(parseArchive(b.data(), b.size(), l));
  }
  // All three are shorter than the 22 bytes of an end record and must be turned away before the
  // search subtracts that size.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{21}}) {
    Listing l;
    EXPECT_FALSE(parseArchive(base.data(), cut, l));
  }
  // A local header offset past the end lists but has no data.
  Bytes b = base;
  set32(b, central + 42, 0xFFFFFFF0u);
  Listing l;
  // parseArchive does not look at local headers, so the load succeeds and the bad offset only
  // shows when locateEntry compares it with the archive's size.
  ASSERT_TRUE(parseArchive(b.data(), b.size(), l));
  Bytes out;
  EXPECT_EQ(readEntryData(b.data(), b.size(), l.entries[0], out), DataResult::kNoData);
}

TEST(ZipArchiveTest, DosAttributesGetAUnixModeAndUnixOnesStay) {
  // Without a Unix mode, 0x10 selects a folder and 0x01 takes the write bits away: 0x11 gives 0444
  // | 0111 = 0555. The DOS byte stays in the low half. The last two values already have a mode and
  // must come back unchanged.
  struct Case {
    uint32_t external;
    uint32_t flags;
  } cases[] = {{0x10, (0x4000u | 0755) << 16 | 0x10},
               {0x11, (0x4000u | 0555) << 16 | 0x11},
               {0x20, (0x8000u | 0644) << 16 | 0x20},
               {0x01, (0x8000u | 0444) << 16 | 0x01},
               {kLinkFlags, kLinkFlags},
               {0x81ED0000u, 0x81ED0000u}};
  for (const Case& c : cases) EXPECT_EQ(unixFlagsFromAttributes(c.external), c.flags) << std::hex << c.external;
}

TEST(ZipArchiveTest, LocalSizesOfZeroAreTakenFromTheCentralRecord) {
  Bytes data = bytesOf("stored bytes");
  Bytes b;
  ASSERT_TRUE(writeArchive({entry("a", data, false)}, b));
  // The only entry's local header starts at offset 0, so its compressed size is at 18 and its
  // uncompressed size at 22. The central record keeps 12 for both.
  set32(b, 18, 0);
  set32(b, 22, 0);
  Listing l;
  ASSERT_TRUE(parseArchive(b.data(), b.size(), l));
  Bytes out;
  EXPECT_EQ(readEntryData(b.data(), b.size(), l.entries[0], out), DataResult::kOk);
  EXPECT_EQ(out, data);
}

// An entry's stated size bounds what is produced, and the CRC must hold: a
// stream that inflates past its claim, stops short, never ends or carries
// another CRC gives nothing.
TEST(ZipArchiveTest, DataIsGivenOnlyAtItsStatedSizeAndCrc) {
  Bytes big(4 << 20, 0);  // deflates to a few kilobytes
  Bytes b;
  ASSERT_TRUE(writeArchive({entry("bomb", big, true)}, b));
  Listing l;
  ASSERT_TRUE(parseArchive(b.data(), b.size(), l));
  // A copy, not a reference, since l is parsed into again further down.
  const CentralEntry e = l.entries[0];
  // Counts without keeping the bytes, so the test sees how much left the reader even when the
  // result is a refusal.
  class CountingSink final : public DataSink {
   public:
    bool put(const uint8_t*, size_t count) override {
      total += count;
      return true;
    }
    size_t total = 0;
  };
  struct Case {
    const char* what;
    uint32_t statedSize;
    int32_t crcDelta;
    size_t cutCompressed;
  } cases[] = {
      {"claims 1 KiB", 1024, 0, 0},
      {"claims one byte less", (4u << 20) - 1, 0, 0},
      {"claims one byte more", (4u << 20) + 1, 0, 0},
      {"another crc", 4u << 20, 1, 0},
      {"stream cut before its end", 4u << 20, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes d = b;
    // The local header's size is the one to change, because locateEntry prefers it whenever it is
    // not 0.
    set32(d, 22, c.statedSize);
    CentralEntry x = e;
    // The CRC is changed in the entry instead, since the reader compares with that one and does
    // not read the local header's.
    x.crc += static_cast<uint32_t>(c.crcDelta);
    if (c.cutCompressed) {
      // Claims ten bytes less than the stream has, so inflate runs out of input before it meets
      // the end of the stream.
      set32(d, 18, e.compressedSize - static_cast<uint32_t>(c.cutCompressed));
      x.compressedSize -= static_cast<uint32_t>(c.cutCompressed);
    }
    CountingSink sink;
    EXPECT_EQ(readEntryData(d.data(), d.size(), x, sink), DataResult::kCorrupt);
    // Pieces may arrive before the fault is noticed, but never more than the stated size. With 1
    // KiB stated, the reader asks for 1,025 bytes, sees one too many and stops before the put.
    EXPECT_LE(sink.total, c.statedSize);
  }
  // A stored entry whose sizes disagree, or with a wrong CRC, is refused too.
  Bytes data = bytesOf("stored");
  Bytes s;
  ASSERT_TRUE(writeArchive({entry("s", data, false)}, s));
  ASSERT_TRUE(parseArchive(s.data(), s.size(), l));
  Bytes out;
  CentralEntry wrong = l.entries[0];
  // Flipping a single bit is enough to make the checksum differ.
  wrong.crc ^= 1;
  EXPECT_EQ(readEntryData(s.data(), s.size(), wrong, out), DataResult::kCorrupt);
  // Now 6 bytes are stored but 5 are stated, which is refused before the CRC is worked out.
  set32(s, 22, 5);
  EXPECT_EQ(readEntryData(s.data(), s.size(), l.entries[0], out), DataResult::kCorrupt);
  // The vector overload must leave nothing behind when it refuses an entry.
  EXPECT_TRUE(out.empty());
}

TEST(ZipArchiveTest, MoreEntriesThanTheCountFieldHoldsAreRefused) {
  Bytes none;
  // Exactly the limit of 65,535. The writer does not ask for distinct names, so one entry can
  // simply be repeated.
  std::vector<WriteEntry> many(kMaxEntries, entry("f", none, false));
  Bytes b;
  ASSERT_TRUE(writeArchive(many, b));
  Listing l;
  ASSERT_TRUE(parseArchive(b.data(), b.size(), l));
  EXPECT_EQ(l.entries.size(), kMaxEntries);
  many.push_back(entry("g", none, false));
  // Filled beforehand to show that a refused write leaves the caller's vector as it was.
  Bytes c = bytesOf("kept");
  EXPECT_FALSE(writeArchive(many, c));
  EXPECT_EQ(c, bytesOf("kept"));
}

// Names are outside input: nothing lands outside the folder by name, by a
// link in the archive, or by a link already there.
TEST(ZipExtractTest, HostileNamesAndLinksStayInsideTheFolder) {
  TempDir root;
  fst::path out = root.path / "out";
  fst::create_directories(out);
  fst::create_directories(root.path / "outside");
  // Stands for a link that was on disk before extraction; "already/escape" must not be written
  // through it.
  fst::create_directory_symlink(root.path / "outside", out / "already");
  Bytes data = bytesOf("payload");
  // The link would sit directly in the folder, at depth 0, so its first ".." already leads out.
  Bytes up = bytesOf("../outside");
  Bytes abs = bytesOf((root.path / "outside").string());
  Bytes in = bytesOf("sub");
  // The link would sit in sub/deep, at depth 2. Two steps up are still inside, and the third is
  // refused.
  Bytes deepUp = bytesOf("../../../outside");
  Bytes none;
  // The order counts: "inside" must exist as a link before "inside/through" is tried, so that the
  // second entry finds a link where it needs a folder. A backslash is an ordinary character in a
  // name here.
  struct Case {
    WriteEntry e;
    ExtractResult result;
  } cases[] = {
      {entry("../escape", data, false), ExtractResult::kSkipped},
      {entry("a/../../escape", data, true), ExtractResult::kSkipped},
      {entry("/abs", data, false), ExtractResult::kSkipped},
      {entry("already/escape", data, false), ExtractResult::kSkipped},
      {entry("up", up, false, kLinkFlags), ExtractResult::kSkipped},
      {entry("absolute", abs, false, kLinkFlags), ExtractResult::kSkipped},
      {entry("sub/deep/up", deepUp, false, kLinkFlags), ExtractResult::kSkipped},
      {entry("inside", in, false, kLinkFlags), ExtractResult::kLinkMade},
      {entry("inside/through", data, false), ExtractResult::kSkipped},
      {entry("back\\slash", data, false), ExtractResult::kCounted},
      {entry("sub/", none, false, kFolderFlags), ExtractResult::kCounted},
      {entry("sub/ok.txt", data, true), ExtractResult::kCounted},
      {entry("\xFF\xFEname", data, false), ExtractResult::kCounted},
  };
  std::vector<WriteEntry> entries;
  // Keeps the order of the cases, so index i below means the same entry in both lists.
  for (const Case& c : cases) entries.push_back(c.e);
  Bytes archive;
  ASSERT_TRUE(writeArchive(entries, archive));
  Listing l;
  ASSERT_TRUE(parseArchive(archive.data(), archive.size(), l));
  Extractor x;
  ASSERT_TRUE(x.open(out.string()));
  for (size_t i = 0; i < l.entries.size(); ++i)
    EXPECT_EQ(x.extract(archive.data(), archive.size(), l.entries[i]), cases[i].result) << cases[i].e.name;
  // No write may have gone through a link, neither the one on disk nor one from the archive.
  EXPECT_TRUE(fst::is_empty(root.path / "outside"));
  // The place beside the output folder where both "../escape" and "a/../../escape" would land if
  // ".." were obeyed.
  EXPECT_FALSE(fst::exists(root.path / "escape"));
  EXPECT_EQ(readFile(out / "sub/ok.txt"), "payload");
  EXPECT_EQ(readFile(out / "back\\slash"), "payload");
  // The two bytes that are not UTF-8 each became U+FFFD while parsing, and the file is created
  // under that name.
  EXPECT_EQ(readFile(out / "\xEF\xBF\xBD\xEF\xBF\xBDname"), "payload");
  EXPECT_EQ(fst::read_symlink(out / "inside"), "sub");
  // A NUL in a stored name is refused before the system sees it.
  CentralEntry nul = l.entries.back();
  // The explicit length of 3 is needed, or the string would end at the NUL. The rest of the entry
  // is one that extracted before, so the name alone causes the refusal.
  nul.name = std::string("a\0b", 3);
  EXPECT_EQ(x.extract(archive.data(), archive.size(), nul), ExtractResult::kSkipped);
}

TEST(ZipExtractTest, ModesTimesAndEmptyFilesAreExtracted) {
  TempDir root;
  Bytes data = bytesOf("#!/bin/sh\n");
  Bytes none;
  // The flags 0x81ED0000 carry mode 0755 in their upper half. The stored file without data tests
  // the extractor's own handling of empty files, for which the reader would report kNoData.
  std::vector<WriteEntry> in = {entry("run.sh", data, true, 0x81ED0000u), entry("empty.txt", none, false),
                                entry("locked/", none, false, kFolderFlags)};
  dosFromTime(1600000000, &in[0].dosDate, &in[0].dosTime);
  Bytes archive;
  ASSERT_TRUE(writeArchive(in, archive));
  Listing l;
  ASSERT_TRUE(parseArchive(archive.data(), archive.size(), l));
  Extractor x;
  ASSERT_TRUE(x.open(root.path.string()));
  for (const CentralEntry& e : l.entries) EXPECT_EQ(x.extract(archive.data(), archive.size(), e), ExtractResult::kCounted);
  struct stat st {};
  ASSERT_EQ(stat((root.path / "run.sh").c_str(), &st), 0);
  // The exact mode is expected whatever the umask is, since the extractor sets it with fchmod
  // after creating the file.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(st.st_mtime, 1600000000);
  EXPECT_TRUE(fst::is_regular_file(root.path / "empty.txt"));
  EXPECT_EQ(fst::file_size(root.path / "empty.txt"), 0u);
  EXPECT_TRUE(fst::is_directory(root.path / "locked"));
  // A folder that does not exist must be reported, not created.
  EXPECT_FALSE(x.open((root.path / "missing").string()));
}

// A write the system refuses leaves no partial file and keeps what was
// there; the entry is not counted and the next entries still extract.
TEST(ZipExtractTest, AFailedWriteLeavesNothingAndIsNotCounted) {
  // Replaces the two virtual hooks so that a refused write and a full disk can be had at will.
  // Only call number failAt fails; later calls go to the real writeAll.
  class FailingExtractor final : public Extractor {
   public:
    int writeAll(int fd, const uint8_t* data, size_t count) override {
      if (++calls == failAt) return ENOSPC;
      return Extractor::writeAll(fd, data, count);
    }
    // Exactly 100 MiB, the border case: files are written only when more than that is free.
    double freeBytes(int fd) override { return full ? 104857600.0 : Extractor::freeBytes(fd); }
    int calls = 0;
    int failAt = 1;
    bool full = false;
  };
  TempDir root;
  // Fits into the sink's 256 KiB buffer, so the whole file goes out in one writeAll at the final
  // flush, and that is the call that fails.
  Bytes big(100000, 'b');
  Bytes small = bytesOf("small");
  Bytes archive;
  ASSERT_TRUE(writeArchive({entry("big", big, false), entry("small", small, true)}, archive));
  // An older file under the same name, to show that the failed extraction does not replace or
  // shorten it.
  writeFile(root.path / "big", "old contents");
  Listing l;
  ASSERT_TRUE(parseArchive(archive.data(), archive.size(), l));
  FailingExtractor x;
  ASSERT_TRUE(x.open(root.path.string()));
  EXPECT_EQ(x.extract(archive.data(), archive.size(), l.entries[0]), ExtractResult::kWriteFailed);
  // The same extractor goes on to the next entry; this is writeAll call number two, which passes.
  EXPECT_EQ(x.extract(archive.data(), archive.size(), l.entries[1]), ExtractResult::kCounted);
  EXPECT_EQ(readFile(root.path / "big"), "old contents");
  EXPECT_EQ(readFile(root.path / "small"), "small");
  // With 100 MiB or less free nothing is written at all.
  x.full = true;
  fst::remove(root.path / "small");
  // Refused by the free space check, before a temporary file is created.
  EXPECT_EQ(x.extract(archive.data(), archive.size(), l.entries[1]), ExtractResult::kWriteFailed);
  EXPECT_FALSE(fst::exists(root.path / "small"));
  x.full = false;
  EXPECT_EQ(x.extract(archive.data(), archive.size(), l.entries[1]), ExtractResult::kCounted);
  // Only "big" and "small" may be there; a temporary file left behind by the failures would make
  // it three.
  size_t files = 0;
  for ([[maybe_unused]] const auto& item : fst::directory_iterator(root.path)) ++files;
  EXPECT_EQ(files, 2u);
}

// Archives nobody here wrote: Info-ZIP's zip, Python's zipfile, and the
// jar files Debian ships. Each entry read here equals what zipfile reads;
// archives written here pass both tools' tests.
TEST(ZipPeerTest, ArchivesOfOtherToolsReadAsTheyReadThem) {
  if (system("command -v zip >/dev/null && command -v unzip >/dev/null && command -v python3 >/dev/null") != 0)
    GTEST_SKIP() << "zip, unzip or python3 missing";
  TempDir root;
  fst::path tree = root.path / "tree";
  fst::create_directories(tree / "sub/deeper");
  writeFile(tree / "a.txt", std::string(20000, 'a'));
  // The length is given because the text starts with a NUL.
  writeFile(tree / "sub/b.bin", std::string("\x00\x01\x02", 3));
  writeFile(tree / "sub/deeper/empty", "");
  fst::create_symlink("a.txt", tree / "link");
  std::vector<fst::path> archives;
  // Makes a deflated and a stored archive of the same tree. With -y, zip keeps the symbolic link
  // as a link entry, and the archive comment added last moves the end record away from the end of
  // the file.
  std::string zipCmd = "cd '" + tree.string() + "' && zip -q -r -y '" + (root.path / "infozip.zip").string() +
                       "' . && zip -q -0 -r -y '" + (root.path / "stored.zip").string() +
                       "' . && echo 'a comment' | zip -q -z '" + (root.path / "infozip.zip").string() + "'";
  ASSERT_EQ(system(zipCmd.c_str()), 0);
  archives.push_back(root.path / "infozip.zip");
  archives.push_back(root.path / "stored.zip");
  // Adds a 300-byte comment and a folder entry written by a second tool, with one deflated and one
  // stored file.
  std::string pyCmd = "python3 -c \"import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                      " z.writestr('d.txt', 'x'*9999, zipfile.ZIP_DEFLATED)\n z.writestr('s.txt', 'stored')\n"
                      " z.writestr('dir/', '')\n z.comment=b'c'*300\" '" +
                      (root.path / "python.zip").string() + "'";
  ASSERT_EQ(system(pyCmd.c_str()), 0);
  archives.push_back(root.path / "python.zip");
  // With an error code, a folder that does not exist gives an empty walk instead of an exception,
  // so the jar files are optional.
  std::error_code ec;
  for (const auto& item : fst::recursive_directory_iterator("/usr/share/maven-repo", ec))
    if (item.path().extension() == ".jar" && !item.is_symlink() && archives.size() < 12) archives.push_back(item.path());

  for (const fst::path& path : archives) {
    SCOPED_TRACE(path.string());
    Bytes archive = readBytes(path);
    Listing l;
    ASSERT_TRUE(parseArchive(archive.data(), archive.size(), l));
    // Name bytes, size and CRC per entry, as zipfile lists them.
    std::string expected = run(
        "python3 -c \"import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
        "print(i.orig_filename.encode('utf-8','surrogateescape').hex() if i.flag_bits & 0x800 else "
        "i.orig_filename.encode('cp437').hex(), i.file_size, i.CRC)\" '" +
        path.string() + "'");
    // Built in the format of the Python output: the name's raw bytes in hex, the size and the CRC,
    // one line for each entry.
    std::string ours;
    TempDir out;
    Extractor x;
    ASSERT_TRUE(x.open(out.path.string()));
    for (const CentralEntry& e : l.entries) {
      char hex[3];
      // The comma puts both the formatting and the appending into the loop body.
      for (unsigned char c : e.rawName) snprintf(hex, sizeof hex, "%02x", c), ours += hex;
      ours += " " + std::to_string(e.uncompressedSize) + " " + std::to_string(e.crc) + "\n";
      // The result is not looked at here; the comparison below opens each regular file by its name
      // and so notices one that was not made.
      x.extract(archive.data(), archive.size(), e);
    }
    EXPECT_EQ(ours, expected);
    // Every regular file extracted equals what zipfile reads.
    int status = 0;
    std::string verdict = run(
        "python3 -c \"import zipfile,sys,os,stat\nz=zipfile.ZipFile(sys.argv[1])\nbad=0\nfor i in z.infolist():\n"
        " m=i.external_attr>>16\n if i.is_dir() or stat.S_ISLNK(m): continue\n p=os.path.join(sys.argv[2],i.filename)\n"
        " if open(p,'rb').read()!=z.read(i): bad+=1; print('differs', i.filename)\nprint('bad', bad)\" '" +
        path.string() + "' '" + out.path.string() + "'", &status);
    // Looks at the summary line only; the names of differing files come before it and are shown in
    // the failure message.
    EXPECT_EQ(verdict.substr(verdict.rfind("bad")), "bad 0\n") << verdict;
  }
  EXPECT_EQ(fst::read_symlink(root.path / "tree/link"), "a.txt");

  // Ours pass unzip -t and zipfile.testzip.
  std::vector<WriteEntry> entries;
  // Repetitive enough for deflate to shrink, and used both compressed and stored, so the tools
  // check both methods on the same content.
  Bytes a = bytesOf(std::string(30000, 'q') + "end");
  Bytes none;
  entries.push_back(entry("a.txt", a, true));
  entries.push_back(entry("b.txt", a, false));
  entries.push_back(entry("dir/", none, false, kFolderFlags));
  entries.push_back(entry("dir/\xCF\x80.txt", a, true));
  dosFromTime(1700000000, &entries[0].dosDate, &entries[0].dosTime);
  Bytes mine;
  ASSERT_TRUE(writeArchive(entries, mine));
  fst::path minePath = root.path / "mine.zip";
  writeFile(minePath, std::string(mine.begin(), mine.end()));
  int status = 0;
  // Error output is merged in, so a complaint from unzip appears in the failure message.
  std::string tested = run("unzip -t '" + minePath.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << tested;
  EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
  std::string py = run("python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nprint(z.testzip(), "
                       "[i.filename for i in z.infolist()])\" '" +
                           minePath.string() + "'",
                       &status);
  // testzip returns None when no entry fails its check. The last name comes out right because the
  // writer set the UTF-8 flag; without it zipfile would decode the bytes as code page 437.
  EXPECT_EQ(py, "None ['a.txt', 'b.txt', 'dir/', 'dir/\xCF\x80.txt']\n");
}


// Damaged copies of an archive another tool wrote: an entry whose bytes are
// flipped is refused here exactly where zipfile refuses to read it, and an
// archive cut short fails to load where zipfile fails to open it.
TEST(ZipPeerTest, DamageIsRefusedWhereZipfileRefusesIt) {
  if (system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 missing";
  TempDir root;
  fst::path source = root.path / "peer.zip";
  // Eight files of growing length, odd ones deflated and even ones stored, so the damage hits both
  // reading paths.
  std::string make = "python3 -c \"import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                     " [z.writestr('f%d.txt' % i, ('line %d\\n' % i) * (200 + 50 * i), "
                     "zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED) for i in range(8)]\" '" +
                     source.string() + "'";
  ASSERT_EQ(system(make.c_str()), 0);
  Bytes base = readBytes(source);
  Listing l;
  ASSERT_TRUE(parseArchive(base.data(), base.size(), l));
  // Prints one digit for each entry, 1 when it reads and 0 when zipfile raises, in directory
  // order.
  const std::string readAll =
      "python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nfor i in z.infolist():\n"
      " try: z.read(i); print(1)\n except Exception: print(0)\" ";
  for (size_t target = 0; target < l.entries.size(); ++target) {
    SCOPED_TRACE(l.entries[target].name);
    EntrySpan span;
    ASSERT_TRUE(locateEntry(base.data(), base.size(), l.entries[target], span));
    // Starts again from the intact archive, so a single entry is damaged in each round.
    Bytes damaged = base;
    // The pointer difference turns the span into an archive offset, and half the compressed size
    // lands in the middle of the data. XOR with a value other than 0 is sure to change the byte.
    damaged[static_cast<size_t>(span.bytes - base.data()) + span.compressedSize / 2] ^= 0x5A;
    fst::path path = root.path / "damaged.zip";
    writeFile(path, std::string(damaged.begin(), damaged.end()));
    std::string theirs = run(readAll + "'" + path.string() + "'");
    std::string ours;
    for (const CentralEntry& e : l.entries) {
      Bytes out;
      ours += readEntryData(damaged.data(), damaged.size(), e, out) == DataResult::kOk ? "1\n" : "0\n";
    }
    EXPECT_EQ(ours, theirs);
    // Each entry takes two characters, the digit and the line break, so the digit for target 3 is
    // at index 6.
    EXPECT_EQ(ours[target * 2], '0');
  }
  const std::string open = "python3 -c \"import zipfile,sys\ntry: zipfile.ZipFile(sys.argv[1]); print(1)\n"
                           "except Exception: print(0)\" ";
  // One byte missing from the end record, the whole record missing, half the archive, and fewer
  // bytes than an end record has.
  for (size_t cut : {base.size() - 1, base.size() - 22, base.size() / 2, size_t{10}}) {
    SCOPED_TRACE(cut);
    fst::path path = root.path / "cut.zip";
    writeFile(path, std::string(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(cut)));
    Listing cutListing;
    // Our side parses the first cut bytes of the buffer, and zipfile opens a file with the same
    // bytes.
    EXPECT_EQ(std::string(parseArchive(base.data(), cut, cutListing) ? "1\n" : "0\n"), run(open + "'" + path.string() + "'"));
  }
}

// The folder walk of ZipArchive's createFromFolder and add job: sorted, a
// folder's name with "/" and only when asked, a link as a link entry with
// its target unless links are followed; a followed link back to a folder
// on the way is not walked again (else the walk never ends), and a
// dangling one is left out.
TEST(ZipServicesTest, TheFolderWalkFollowsLinksOnlyWhenAskedAndNeverInACircle) {
  TempDir t;
  const fst::path tree = t.path / "tree";
  fst::create_directories(tree / "b" / "c");
  writeFile(tree / "a.txt", "a");
  writeFile(tree / "b" / "c" / "d.txt", "dd");
  // When links are followed, this one leads from b back to the top and would make a careless walk
  // endless.
  fst::create_directory_symlink(tree, tree / "b" / "up");    // back to the top
  fst::create_symlink(tree / "a.txt", tree / "b" / "to-a");  // a file
  fst::create_symlink(t.path / "none", tree / "dangling");
  ScriptZipServices& zip = scriptZipServices();
  auto walk = [&](bool recursive, bool folders, bool follow) {
    std::vector<ScriptZipWalkItem> items;
    // The folder is passed with a slash at its end, and the expected names must still come out
    // relative, with no slash in front.
    EXPECT_TRUE(zip.walk(tree.string() + "/", recursive, folders, follow, &items));
    std::string out;
    for (const ScriptZipWalkItem& i : items) {
      char flags[16];
      // Eight hex digits, so the upper four show the Unix type and mode, such as 81a4 for a file
      // and a1ed for a link.
      std::snprintf(flags, sizeof flags, "%08x", i.flags);
      out += i.name + " " + flags + (i.linkTarget.empty() ? "" : " -> " + i.linkTarget) + "\n";
    }
    return out;
  };
  const std::string top = tree.string();
  // Without folders asked for, b and b/c appear only through their contents. The targets are
  // absolute because the links were created that way.
  EXPECT_EQ(walk(true, false, false), "a.txt 81a40000\n"
                                      "b/c/d.txt 81a40000\n"
                                      "b/to-a a1ed0000 -> " + top + "/a.txt\n"
                                      "b/up a1ed0000 -> " + top + "\n"
                                      "dangling a1ed0000 -> " + (t.path / "none").string() + "\n");
  // Not recursive: b is listed as a folder, but nothing beneath it is.
  EXPECT_EQ(walk(false, true, false), "a.txt 81a40000\n"
                                      "b/ 41ed0000\n"
                                      "dangling a1ed0000 -> " + (t.path / "none").string() + "\n");
  // Followed: the file link is a file, the link to the top is not walked.
  EXPECT_EQ(walk(true, true, true), "a.txt 81a40000\n"
                                    "b/ 41ed0000\n"
                                    "b/c/ 41ed0000\n"
                                    "b/c/d.txt 81a40000\n"
                                    "b/to-a 81a40000\n"
                                    "b/up/ 41ed0000\n");
  std::vector<ScriptZipWalkItem> none;
  // A folder that does not exist fails the walk instead of giving an empty list.
  EXPECT_FALSE(zip.walk((t.path / "missing").string(), true, false, false, &none));

  // A file's bytes, and no file, no folder.
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(zip.readFile((tree / "b" / "c" / "d.txt").string(), &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "dd");
  // A folder must be refused as well, not read as an empty file.
  EXPECT_FALSE(zip.readFile((tree / "b").string(), &bytes));
  EXPECT_FALSE(zip.readFile((t.path / "missing").string(), &bytes));
}

}  // namespace
}  // namespace tq::zip
