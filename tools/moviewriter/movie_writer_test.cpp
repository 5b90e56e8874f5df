/*
 * Checks with GoogleTest that movies written through MovieWriter, or built from description text
 * by buildFromDescription, come out with the expected bytes. Results are read back two ways: as
 * raw bytes at the offsets that layout() and listTags give, and as text searched for in the output
 * of describeImage. Whole files go through decodeFile first, so the plain, zlib and LZMA forms are
 * compared as one uncompressed image. Rows of bad input check that a refusal returns false, and
 * mostly that the message starts with the right line number. Tests share the firstLight movie,
 * built afresh for each use, while the font test also sets and clears a font reader that lives
 * outside the writer.
 */
#include "movie_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "font_writer.h"
#include "shape_encoder.h"

namespace tq::moviewriter {
namespace {

// Builds the small movie that several tests share. Its calls give five tags in this order: 69, 82,
// 76, 1 and 0, and the tests index the layout by that order. The 100-byte script is there to push
// tag 82 past what a short tag header can hold.
MovieWriter firstLight() {
  MovieWriter w(14);
  // The rectangle arguments run xmin, xmax, ymin, ymax, so this frame is 11000 wide and 8000 high.
  // The rate is 8.8 fixed point, hence 24 << 8 for 24 frames a second.
  w.frameHeader(0, 11000, 0, 8000, 24 << 8, 1)
      .fileAttributes(8)
      .doScriptBlock(1, "main", std::vector<uint8_t>(100, 0x2A))
      .symbolClass({{0, "Main"}})
      .showFrame()
      .end();
  return w;
}

TEST(MovieWriter, FrameRectangleBitsAndTagHeaders) {
  MovieWriter w = firstLight();
  std::vector<uint8_t> image = w.image();
  // 15-bit fields for 11000 and 8000 twips.
  std::vector<uint8_t> frame(image.begin() + 8, image.begin() + 17);
  // The first five bits, 01111, give the field width of 15: 11000 needs 14 bits and one more for
  // the sign. Four such fields make 5 + 60 = 65 bits, padded to 9 bytes, which is why the slice
  // runs from byte 8 to byte 17.
  EXPECT_EQ(frame, (std::vector<uint8_t>{0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00}));
  EXPECT_EQ(image[3], 14);
  // The declared length is little-endian and counts the whole uncompressed image, its 8-byte
  // header included.
  EXPECT_EQ(uint32_t(image[4] | image[5] << 8 | image[6] << 16 | image[7] << 24), image.size());
  const auto& tags = w.layout().tags;
  ASSERT_EQ(tags.size(), 5u);
  // A short header keeps the length in 6 bits, where 63 announces a 32-bit length after it. The
  // 4-byte attributes tag fits; the script tag has 4 bytes of flags, "main" with its terminator
  // and 100 bytes of code, 4 + 5 + 100 = 109, so it takes the long form.
  EXPECT_FALSE(tags[0].longHeader);
  EXPECT_TRUE(tags[1].longHeader);  // 109 bytes of body
  // The header is a little-endian 16-bit word, so its low byte comes first: 69 << 6 | 4 is 0x1144
  // and the byte is 0x44.
  EXPECT_EQ(image[tags[0].headerOffset], uint8_t((69 << 6 | 4) & 0xFF));
  std::vector<ListedTag> listed = listTags(image);
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[1].code, 82);
  EXPECT_EQ(listed[1].length, 109u);
  // The writer's own record and the independent walk over the bytes must agree on where a body
  // starts. For a long header that is 6 bytes after the header, not 2.
  EXPECT_EQ(listed[1].bodyOffset, tags[1].bodyOffset);
}

TEST(MovieWriter, EveryFormDecodesToTheSameImage) {
  MovieWriter w = firstLight();
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib, BodyForm::kLzma}) {
    std::vector<uint8_t> file = w.file(form);
    // Indexing the literal by the enum value ties the order of BodyForm to the signature letters:
    // plain is V, zlib C and LZMA Z. Reordering the enum would break this line.
    EXPECT_EQ(file[0], "VCZ"[int(form)]);
    // The decoded image equals w.image() in its first byte too, so decodeFile puts back the
    // uncompressed signature instead of keeping the C or Z of the file.
    std::vector<uint8_t> image = decodeFile(file);
    EXPECT_EQ(image, w.image()) << int(form);
  }
}

// The overrides write values that disagree with the content, for making malformed files. The
// signature and declared length set by hand win over those the zlib form would give, and the LZMA
// fields are patched in the finished header without changing how the body is packed.
TEST(MovieWriter, EscapeHatches) {
  MovieWriter w = firstLight();
  w.setSignature("cpq");
  w.setDeclaredLength(7);
  std::vector<uint8_t> file = w.file(BodyForm::kZlib);
  EXPECT_EQ(file[0], 'c');
  EXPECT_EQ(file[4], 7);
  LzmaFileOptions options;
  options.endMarker = false;
  options.patchedDictionarySize = 0xFFFFFFFF;
  options.compressedLength = 3;
  MovieWriter plain = firstLight();
  std::vector<uint8_t> z = plain.file(BodyForm::kLzma, options);
  EXPECT_EQ(z[FileOffsets::kLzmaCompressedLength], 3);
  // The LZMA properties are one byte of parameters followed by a 4-byte dictionary size, so offset
  // 4 is the last byte of the patched size.
  EXPECT_EQ(z[FileOffsets::kLzmaProps + 4], 0xFF);
  MovieWriter wrong(10);
  wrong.frameHeader(0, 0, 0, 0).tagWithLength(2, 1000, false, {1, 2, 3});
  // With the long header turned off, a length of 1000 keeps just its low 6 bits: 1000 & 63 is 40,
  // and 2 << 6 | 40 gives 0xA8. The body still holds the three bytes passed in.
  EXPECT_EQ(wrong.image()[wrong.layout().tags[0].headerOffset], uint8_t((2 << 6) | (1000 & 0x3F)));
}

TEST(MovieWriter, DecodingGrowsWithTheBytesProducedNotTheDeclaredLength) {
  // Each form of a small movie declaring 1 GB: the image holds what the body
  // gives, and no buffer of the declared size is ever made.
  MovieWriter w = firstLight();
  w.setDeclaredLength(1 << 30);
  LzmaFileOptions hugeDictionary;
  hugeDictionary.patchedDictionarySize = 0xFFFFFFFF;
  struct Row {
    BodyForm form;
    LzmaFileOptions lzma;
  };
  for (const Row& row : {Row{BodyForm::kPlain, {}}, Row{BodyForm::kZlib, {}}, Row{BodyForm::kLzma, {}},
                         Row{BodyForm::kLzma, hugeDictionary}}) {
    std::vector<uint8_t> image = decodeFile(w.file(row.form, row.lzma));
    // The comparison uses a fresh firstLight because only the size is expected to match; w.image()
    // itself carries the false length in its header.
    EXPECT_EQ(image.size(), firstLight().image().size()) << int(row.form);
    // Capacity is checked as well as size, since a buffer reserved from the declared length would
    // keep a correct size and still take up 1 GB.
    EXPECT_LT(image.capacity(), size_t(1) << 20) << int(row.form);
  }
  // A header with no body behind it. Its last four bytes are 0x40000000 in little-endian order,
  // again 1 GB, and decoding yields just the 8 header bytes.
  std::vector<uint8_t> bare = {'V', 'P', 'Q', 10, 0, 0, 0, 0x40};
  std::vector<uint8_t> image = decodeFile(bare);
  EXPECT_EQ(image.size(), 8u);
  EXPECT_LT(image.capacity(), size_t(1) << 20);
  // A body longer than the declared length is cut at it.
  MovieWriter shortDeclared = firstLight();
  shortDeclared.setDeclaredLength(20);
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib, BodyForm::kLzma}) {
    // The limit of 20 includes the 8-byte header, so 12 bytes of body survive in each form.
    EXPECT_EQ(decodeFile(shortDeclared.file(form)).size(), 20u) << int(form);
  }
  // A large movie decodes whole across many chunks.
  MovieWriter big(10);
  big.frameHeader(0, 100, 0, 100);
  // Forty tags of 20000 bytes give a body of over 800000 bytes. Each tag is filled with its own
  // index, so a chunk lost, repeated or out of order would show in the comparison.
  for (int i = 0; i < 40; ++i) big.tag(2, std::vector<uint8_t>(20000, uint8_t(i)));
  big.end();
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib, BodyForm::kLzma}) {
    EXPECT_EQ(decodeFile(big.file(form)), big.image()) << int(form);
  }
}

// The helpers write the format's layouts: checked byte for byte where the
// layout is short, and through the listing where it is not.
TEST(MovieWriter, ShapesPlacementsBitmapsAndSprites) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000);
  w.rectangleShape(1, 0, 200, 0, 100, 0xFF0000FF);
  MovieWriter::Placement p;
  p.depth = 2;
  p.character = 1;
  // The two empty optionals leave scale and rotation out of the matrix, each costing a single 0
  // bit, and the last two values are the translation.
  p.matrix = TagBody::Matrix{std::nullopt, std::nullopt, 40, -20};
  p.name = "box";
  w.placeObject2(p);
  w.losslessBitmap(2, 2, 1, {0x80FF0000, 0xFF00FF00}, true);
  // A sprite's content is collected in a writer of its own, with no frame header. It calls no
  // end() either: defineSprite closes the nested list, as the listing below shows by its indented
  // end tag, and stores the count of 2 frames.
  MovieWriter clip;
  clip.placeObject2(p).showFrame().removeObject2(2).showFrame();
  w.defineSprite(3, clip);
  w.showFrame().end();
  std::vector<uint8_t> image = w.image();
  const auto& tags = w.layout().tags;
  // The six are shape, placement, bitmap, sprite, frame and end. Tags inside the sprite are part
  // of its body and do not appear in the outer layout.
  ASSERT_EQ(tags.size(), 6u);
  // The shape: id, bounds (9-bit fields), one solid red fill (the rest:
  // no lines, 1 fill bit, a move to (0,0) with fill 1 and four edges).
  std::vector<uint8_t> shape(image.begin() + std::ptrdiff_t(tags[0].bodyOffset),
                             image.begin() + std::ptrdiff_t(tags[0].bodyOffset + 13));
  EXPECT_EQ(tags[0].code, 2);
  // The colour argument is RRGGBBAA, but tag 2 stores three bytes per colour, so FF 00 00 follows
  // the fill type 0 and the alpha is dropped.
  EXPECT_EQ(shape, (std::vector<uint8_t>{1, 0, 0x48, 0x01, 0x90, 0x00, 0x32, 0x00, 1, 0x00, 0xFF, 0x00, 0x00}));
  // The placement: flags 0x26, depth, character, matrix (no scale, no
  // rotation, 7-bit translation 40, -20), the name.
  std::vector<uint8_t> place(image.begin() + std::ptrdiff_t(tags[1].bodyOffset),
                             image.begin() + std::ptrdiff_t(tags[1].bodyOffset + tags[1].bodyLength));
  // Flags 0x26 are 0x20 for the name, 0x04 for the matrix and 0x02 for the character. The matrix
  // bits are 0, 0, then 00111 for width 7, 0101000 for 40 and 1101100 for -20, which pack into 0E
  // A3 60 with three bits of padding.
  EXPECT_EQ(place, (std::vector<uint8_t>{0x26, 2, 0, 1, 0, 0x0E, 0xA3, 0x60, 'b', 'o', 'x', 0}));
  // The bitmap's pixels come back premultiplied, A R G B.
  EXPECT_EQ(tags[2].code, 36);
  std::string listing = describeImage(image);
  EXPECT_NE(listing.find("tag 2 shape length"), std::string::npos) << listing;
  EXPECT_NE(listing.find("id 1 bounds (0,0)-(200,100) fills 1 first solid ff0000ff"), std::string::npos);
  EXPECT_NE(listing.find("tag 26 place 2 length 12 depth 2 character 1 at 40 -20 name \"box\""), std::string::npos);
  EXPECT_NE(listing.find("tag 36 bitmap with alpha"), std::string::npos);
  EXPECT_NE(listing.find("id 2 format 5 size 2x1"), std::string::npos);
  EXPECT_NE(listing.find("tag 39 sprite length"), std::string::npos);
  EXPECT_NE(listing.find("id 3 frames 2\n  tag 26 place 2"), std::string::npos) << listing;
  EXPECT_NE(listing.find("  tag 28 remove 2 length 2 depth 2\n  tag 1 show frame length 0\n  tag 0 end"),
            std::string::npos)
      << listing;
}

TEST(MovieWriter, DescriptionsBuildMovies) {
  // The script covers nesting, a comment line and statements that depend on a file. It has no
  // 'end' for the movie itself; the one 'end' closes the sprite, and the builder adds the movie's
  // closing tag.
  const std::string text =
      "# a first movie\n"
      "movie version 15 size 2000 1000 rate 30\n"
      "background 102030\n"
      "shape 1 rect 0 0 100 50 color 00ff0080\n"
      "bitmap 2 size 2 2 pixels ffffffff ff000000\n"
      "sprite 3\n"
      "  place 1 depth 1 at 10 10\n"
      "  frame\n"
      "  place 0 depth 1 at 20 20 move\n"
      "  frame\n"
      "end\n"
      "grid 3 10 20 90 40\n"
      "place 3 depth 1 name clip scale 2 0.5\n"
      "script main file main.abc\n"
      "symbol 0 Main\n"
      "symbol 3 Clip\n"
      "frame\n"
      "frame\n";
  // Stands in for the file system: just one path resolves, to four fixed bytes. Returning false is
  // how a reader reports a file it cannot supply, and the builder turns that into the 'cannot
  // read' message tested below.
  auto read = [](const std::string& path, std::vector<uint8_t>& out) {
    if (path != "main.abc") return false;
    out = {0x10, 0x00, 0x2E, 0x00};
    return true;
  };
  MovieWriter movie;
  std::string error;
  ASSERT_TRUE(buildFromDescription(text, read, movie, &error)) << error;
  std::vector<uint8_t> image = decodeFile(movie.file(BodyForm::kZlib));
  std::string listing = describeImage(image);
  // The movie's frame count of 2 leaves out the sprite's two frames, which are counted in the
  // sprite. The moved placement has no character, as 'place 0' asks, so its 6 bytes are 1 of
  // flags, 2 of depth and 3 of matrix: 2 + 5 + 12 bits for two 6-bit values of 20.
  for (const char* want : {"version 15,", "frame (0,0)-(2000,1000) rate 30.0 frames 2",
                           "tag 69 file attributes length 4 flags 0x08", "tag 9 background length 3 102030",
                           "tag 32 shape 3", "first solid 00ff0080", "tag 20 bitmap", "id 2 format 5 size 2x2",
                           "id 3 frames 2", "  tag 26 place 2 length 6 depth 1 move at 20 20",
                           "depth 1 character 3 scale 2.0000 0.5000 at 0 0 name \"clip\"",
                           "flags 1 name \"main\" bytecode 4 bytes", "tag 76 symbol class length",
                           "tag 78 scaling grid length", "2: 0=Main 3=Clip",
                           "tag 1 show frame length 0\ntag 1 show frame length 0\ntag 0 end"}) {
    EXPECT_NE(listing.find(want), std::string::npos) << want << "\n" << listing;
  }
  struct Bad {
    const char* text;
    const char* message;
  };
  for (const Bad& bad : {Bad{"shape 1 rect 0 0 1 1 color red\n", "line 1: expected a colour"},
                         Bad{"grid 3 10 20 90\n", "line 1: usage: grid ID X0 Y0 X1 Y1"},
                         Bad{"frame\nsprite 2\nframe\n", "line 3: the sprite 2 has no 'end'"},
                         Bad{"place 1\n", "line 1: 'place' needs a depth"},
                         Bad{"frame\nmovie version 10\n", "line 2: 'movie' must come first"},
                         Bad{"script s file missing.abc\n", "line 1: cannot read missing.abc"},
                         Bad{"sprite 1\nscript s file main.abc\nend\n", "line 2: 'script' cannot stand in a sprite"},
                         Bad{"bitmap 1 size 1 1 pixels ff000000 ff000000\n", "line 1: more pixels"},
                         Bad{"wobble\n", "line 1: unknown statement 'wobble'"}}) {
    MovieWriter ignored;
    EXPECT_FALSE(buildFromDescription(bad.text, read, ignored, &error)) << bad.text;
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // rest of the message free to change.
    EXPECT_EQ(error.rfind(bad.message, 0), 0u) << error;
  }
}

// Action tags and clip actions: the bytes by layout (16-bit masks below
// version 6, the key code counted in the record size), the description
// lines, and the listing of damaged records.
TEST(MovieWriter, ActionsAndClipActions) {
  for (uint8_t version : {uint8_t(5), uint8_t(6)}) {
    MovieWriter w(version);
    MovieWriter::Placement p;
    p.depth = 1;
    p.character = 2;
    p.clipActions.push_back({0x2, 0, {0xaa}});
    // Key conditions need the 32-bit mask: 0x20000 does not fit in the 16 bits used below version
    // 6, so the second record is added for version 6 alone.
    if (version >= 6) p.clipActions.push_back({0x20000, 13, {0xbb, 0x00}});
    w.placeObject2(p);
    const auto& t = w.layout().tags[0];
    // layout() counts offsets from the start of the file, while body() starts after the 8-byte
    // header, hence the subtraction.
    std::vector<uint8_t> body(w.body().begin() + std::ptrdiff_t(t.bodyOffset - 8),
                              w.body().begin() + std::ptrdiff_t(t.bodyOffset - 8 + t.bodyLength));
    // After flags, depth and character come two reserved bytes, the union of all event masks, the
    // records and a zero mask that ends the list. For version 6 the union of 0x2 and 0x20000 is
    // stored as 02 00 02 00, and the key record's size is 3: one byte for key code 13 and two for
    // its actions.
    const std::vector<uint8_t> want =
        version < 6 ? std::vector<uint8_t>{0x82, 1, 0, 2, 0, 0, 0, 2, 0, 2, 0, 1, 0, 0, 0, 0xaa, 0, 0}
                    : std::vector<uint8_t>{0x82, 1, 0, 2, 0, 0, 0, 2, 0, 2, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0xaa,
                                           0, 0, 2, 0, 3, 0, 0, 0, 13, 0xbb, 0, 0, 0, 0, 0};
    EXPECT_EQ(body, want) << int(version);
  }
  // In this text '-' stands for an empty action list, so event 6 is listed with 0 bytes. The union
  // printed by the listing is 0x1 | 0x6 | 0x20000 = 0x20007.
  const std::string text =
      "movie version 6 attributes 0\n"
      "sprite 2\nframe\nend\n"
      "initactions 2 0102\n"
      "actions 00\n"
      "place 2 depth 1 event 0x1 aa event 6 - key 13 bb\n"
      "frame\n";
  MovieWriter movie;
  std::string error;
  // No statement here names a file, so the build needs no reader and gets nullptr.
  ASSERT_TRUE(buildFromDescription(text, nullptr, movie, &error)) << error;
  std::string listing = describeImage(movie.image());
  // Script limits: depth then seconds, as the player reads them.
  MovieWriter limited;
  ASSERT_TRUE(buildFromDescription("limits 256 60\n", nullptr, limited, &error)) << error;
  const std::vector<uint8_t> limitBytes = limited.image();
  // The header word is 65 << 6 | 4 = 0x1044, stored as 44 10; then 256 as 00 01 and 60 as 3C 00.
  const std::vector<uint8_t> limitTag = {0x44, 0x10, 0x00, 0x01, 0x3C, 0x00};  // tag 65, length 4
  EXPECT_NE(std::search(limitBytes.begin(), limitBytes.end(), limitTag.begin(), limitTag.end()), limitBytes.end());
  for (const char* want : {"tag 59 init actions length 4 sprite 2 2 bytes", "tag 12 actions length 1 1 bytes",
                           "clip actions all 0x20007: [0x1 1 bytes] [0x6 0 bytes] [0x20000 key 13 1 bytes]"})
    EXPECT_NE(listing.find(want), std::string::npos) << want << "\n" << listing;
  struct Bad {
    const char* text;
    const char* message;
  };
  // The rows sit on the edges of what fits: an odd number of hex digits, a key code above one
  // byte, a limit of 65536 in a 16-bit field and a negative one.
  for (const Bad& bad : {Bad{"actions 0g\n", "line 1: action bytes are hex digit pairs"},
                         Bad{"actions 012\n", "line 1: action bytes are hex digit pairs"},
                         Bad{"initactions 2\n", "line 1: usage: initactions SPRITE HEX"},
                         Bad{"place 2 depth 1 event 0 aa\n", "line 1: an event mask of 0"},
                         Bad{"place 2 depth 1 key 300 aa\n", "line 1: usage: key CODE HEX"},
                         Bad{"movie version 5\nplace 2 depth 1 key 13 aa\n", "line 2: below version 6"},
                         Bad{"limits 256\n", "line 1: usage: limits DEPTH SECONDS"},
                         Bad{"limits 256 65536\n", "line 1: usage: limits DEPTH SECONDS"},
                         Bad{"limits -1 60\n", "line 1: usage: limits DEPTH SECONDS"}}) {
    MovieWriter ignored;
    EXPECT_FALSE(buildFromDescription(bad.text, nullptr, ignored, &error)) << bad.text;
    EXPECT_EQ(error.rfind(bad.message, 0), 0u) << error;
  }
  // Damaged records: a negative size, a size past the tag, a key record
  // without its code, no end record.
  struct Damaged {
    std::vector<uint8_t> data;
    const char* says;
  };
  for (const Damaged& d : {Damaged{{0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}, "size -1 overruns the tag"},
                           Damaged{{0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 1}, "size 9 overruns the tag"},
                           Damaged{{0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0}, "size 0 holds no key code"},
                           Damaged{{0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 7}, "(no end record)"}}) {
    // Version 8 selects 32-bit event masks, and the data of each row is laid out for that. The
    // body is built by hand because the writer's placement call produces well-formed records.
    MovieWriter w(8);
    w.frameHeader(0, 100, 0, 100);
    TagBody b;
    b.u8(0x82).u16(1).u16(2).bytes(d.data);
    w.tag(26, b);
    listing = describeImage(w.image());
    EXPECT_NE(listing.find(d.says), std::string::npos) << d.says << "\n" << listing;
  }
}

// The tags of a writer after its 8-byte file header.
std::vector<uint8_t> tagsOf(const MovieWriter& w) {
  const std::vector<uint8_t> image = w.image();
  return std::vector<uint8_t>(image.begin() + 8, image.end());
}
// Tells whether part occurs as one unbroken run of bytes in image. An empty part is found in any
// image, so a writer without tags puts no demand on the movie.
bool holds(const std::vector<uint8_t>& image, const std::vector<uint8_t>& part) {
  return std::search(image.begin(), image.end(), part.begin(), part.end()) != image.end();
}

// Description lines for fonts and text fields write what the library's
// calls write; a wrong word names itself.
TEST(MovieWriter, FontAndEditTextLinesWriteTheLibrarysTags) {
  // The double backslash puts a literal \r into the description, which the builder turns into a
  // carriage return. The '#' after it, like those in the markup, must stay text and not start a
  // comment. The words after 'text' run to the end of the line, spaces included.
  const std::string html = "<p><font color='#ff0000' size='24'>Red</font></p>\\r#two";
  const std::string header = "movie version 10 attributes 0\n";
  std::string text =
      "edittext 3 0 0 2000 400 font 1 height 480 color 102030 maxlength 9 align center margins 20 40 indent -20 "
      "leading 10 var v multiline wordwrap border html outlines text " + html + "\n"
      "edittext 4 -20 -20 100 100 class Embedded readonly password noselect autosize wasstatic\n"
      "frame\n";
  MovieWriter::EditText a;
  // The layout words align, margins, indent and leading share one bit, 0x2000, so ten bits cover
  // the whole line. Field a is filled by hand to match what the description should produce.
  a.flags = 0x1 | 0x4 | 0x2 | 0x2000 | 0x20 | 0x40 | 0x800 | 0x200 | 0x100 | 0x80;
  a.fontId = 1;
  a.height = 480;
  a.rgba = {0x10, 0x20, 0x30, 0xFF};
  a.maxLength = 9;
  a.align = 2;
  a.leftMargin = 20;
  a.rightMargin = 40;
  a.indent = -20;
  a.leading = 10;
  a.variableName = "v";
  a.initialText = "<p><font color='#ff0000' size='24'>Red</font></p>\r#two";
  MovieWriter::EditText b;
  b.flags = 0x8000 | 0x08 | 0x10 | 0x1000 | 0x4000 | 0x400;
  b.fontClass = "Embedded";
  MovieWriter want(10);
  // Argument order differs between the two sides: the description gives X0 Y0 X1 Y1 and the
  // library takes xmin, xmax, ymin, ymax, so 0 0 2000 400 becomes 0, 2000, 0, 400.
  want.defineEditText(3, 0, 2000, 0, 400, a).defineEditText(4, -20, 100, -20, 100, b);

  MovieWriter wantFont(10);
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // The font is a system file that may be absent. Without it the font lines are left out, wantFont
  // stays without tags and the edit text checks still run.
  const bool haveFont = std::filesystem::exists(dejavu);
  // The reader is set through a free function and not passed to buildFromDescription, so it has to
  // be in place before the build. It is cleared at the end of the test, which also lets the last
  // check see the refusal without one.
  setDescriptionFontReader(&fontFromFile);
  if (haveFont) {
    text = "font 1 file " + dejavu + " codes 65-70 bold\nfont 2 file " + dejavu + " tag 48 name Sans\n" + text;
    // The range 65-70 includes both ends, which makes six codes. The first font line gives neither
    // a tag nor a name, so this also fixes the defaults: tag 75 and the name DejaVuSans.
    FontDefinition f = fontFromFile(dejavu, {65, 66, 67, 68, 69, 70}, 20480, "DejaVuSans");
    f.bold = true;
    TagBody body;
    const std::vector<uint8_t> bytes = fontDefinition(1, f);
    body.bytes(bytes.data(), bytes.size());
    wantFont.tag(75, body);
  }
  MovieWriter movie;
  std::string error;
  ASSERT_TRUE(buildFromDescription(header + text, nullptr, movie, &error)) << error;
  const std::vector<uint8_t> image = movie.image();
  EXPECT_TRUE(holds(image, tagsOf(want)));
  EXPECT_TRUE(holds(image, tagsOf(wantFont)));
  if (haveFont) {
    const std::string listing = describeImage(image);
    EXPECT_NE(listing.find("tag 48"), std::string::npos) << listing;
  }
  struct Bad {
    std::string text;
    const char* message;
  };
  // 'font' and 'class' exclude each other in one edit text. The rows with x.ttf are refused for
  // their range or tag before any complaint about the file.
  for (const Bad& bad : {Bad{"edittext 3 0 0 10 10 bold\n", "line 1: unknown edittext word 'bold'"},
                         Bad{"edittext 3 0 0 10 10 align middle\n", "line 1: align is left, right"},
                         Bad{"edittext 3 0 0 10 10 font 1 class X\n", "line 1: edittext takes 'font' or 'class'"},
                         Bad{"edittext 3 0 0 10\n", "line 1: usage: edittext"},
                         Bad{"font 1 file /nonexistent.ttf\n", "line 1: font file does not open"},
                         Bad{"font 1 file x.ttf codes 9-3\n", "line 1: codes are A-B"},
                         Bad{"font 1 file x.ttf tag 10\n", "line 1: usage: font"}}) {
    MovieWriter ignored;
    EXPECT_FALSE(buildFromDescription(bad.text, nullptr, ignored, &error)) << bad.text;
    EXPECT_EQ(error.rfind(bad.message, 0), 0u) << error;
  }
  setDescriptionFontReader(nullptr);
  MovieWriter ignored;
  EXPECT_FALSE(buildFromDescription("font 1 file " + dejavu + "\n", nullptr, ignored, &error));
  EXPECT_NE(error.find("font reader"), std::string::npos) << error;
}

// Buttons: both tag forms from the library and from a description, listed
// record by record; a cut record list is said.
TEST(MovieWriter, ButtonsAreWrittenDescribedAndListed) {
  // The letters after 'part' are the states in which it shows, and several can be joined, as in
  // uo. The numbers are character and depth. The word 'plain' selects the older tag 7; without it
  // the button becomes tag 34.
  const std::string text =
      "movie version 10 attributes 0\n"
      "shape 1 rect 0 0 100 100 color ff0000\n"
      "button 5 menu part uo 1 1 part d 1 1 at 20 20 part h 1 2\n"
      "button 6 plain part u 1 3\n"
      "place 5 depth 1\n"
      "frame\n";
  MovieWriter movie;
  std::string error;
  ASSERT_TRUE(buildFromDescription(text, nullptr, movie, &error)) << error;
  const std::string listing = describeImage(movie.image());
  for (const char* want :
       {"tag 34 button 2 length", "id 5 menu no conditions records: [uo character 1 depth 1 at 0 0]",
        "[d character 1 depth 1 at 20 20] [h character 1 depth 2 at 0 0] then 0 action bytes",
        "tag 7 button length", "id 6 records: [u character 1 depth 3 at 0 0] then 0 action bytes"})
    EXPECT_NE(listing.find(want), std::string::npos) << want << "\n" << listing;
  // The library's body: id, menu flag, condition offset (counted from its
  // own field), records, end, the condition bytes.
  const std::vector<uint8_t> body = buttonDefinition(9, {{0x8, 2, 1, {}, {}}}, true, false, {0xaa});
  // The condition offset sits at byte 3 and counts from there: 3 + 10 = 13, the index of 0xaa.
  // Within the record, 0x00 is an empty matrix and 0x04 an empty colour transform with a field
  // width of 1; the 0x00 after them ends the records.
  const std::vector<uint8_t> want = {9, 0, 0, 10, 0, 0x08, 2, 0, 1, 0, 0x00, 0x04, 0x00, 0xaa};
  EXPECT_EQ(body, want);
  // Keeping 8 bytes cuts the record between its character and its depth. Keeping 12 leaves the
  // record whole and removes just the zero byte that ends the list, so the two cuts must give
  // different messages.
  for (auto [keep, says] : {std::pair<size_t, const char*>{8, "(fields overrun the tag)"}, {12, "(no end record)"}}) {
    MovieWriter cut(10);
    cut.frameHeader(0, 100, 0, 100).tag(34, std::vector<uint8_t>(body.begin(), body.begin() + long(keep)));
    EXPECT_NE(describeImage(cut.image()).find(says), std::string::npos) << describeImage(cut.image());
  }
  for (const char* bad : {"button\n", "button 5 part x 1 1\n", "button 5 part u 1\n", "button 5 shiny\n"}) {
    MovieWriter ignored;
    EXPECT_FALSE(buildFromDescription(bad, nullptr, ignored, &error)) << bad;
    EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
  }
}

TEST(MovieWriter, ListingStopsAtAnOverrunningTag) {
  MovieWriter w(10);
  // The header claims 40 bytes where 3 follow and no end tag is written: 40 - 3 = 37 bytes too
  // many. The second movie has an honest length of 2, but its flags promise a character and the
  // depth is already cut in half.
  w.frameHeader(0, 100, 0, 100).tagWithLength(26, 40, false, {0x02, 1, 0});
  std::string listing = describeImage(w.image());
  EXPECT_NE(listing.find("tag 26 place 2 length 40 (overruns the stream by 37 bytes)"), std::string::npos)
      << listing;
  MovieWriter shortPlace(10);
  shortPlace.frameHeader(0, 100, 0, 100).tag(26, std::vector<uint8_t>{0x02, 1});
  EXPECT_NE(describeImage(shortPlace.image()).find("(fields overrun the tag)"), std::string::npos);
}

// Place object 3 from the description: filters in order with their
// fields, blend mode, cache flag and opaque background, the bytes of the
// tag as the player reads them, and the listing of a damaged list.
TEST(MovieWriter, PlaceObject3WithFiltersBlendCacheAndBackground) {
  // Filters, blend, cache or opaque turn a placement into tag 70. The 66 bytes are 2 of flags, 2
  // of depth, 2 of character, 3 of matrix, 1 for the filter count, 24 + 10 + 16 for shadow, blur
  // and glow, and 1 + 1 + 4 for blend, cache and background.
  const std::string text =
      "shape 1 rect 0 200 0 200 color ff0000\n"
      "place 1 depth 3 at 20 40 filter shadow 000000ff 4 4 0.5 8 1.5 1 filter blur 8 2 3 "
      "filter glow ff000080 6 6 2 1 blend 3 cache opaque 11223344\n"
      "frame\n";
  MovieWriter movie;
  std::string error;
  ASSERT_TRUE(buildFromDescription(text, nullptr, movie, &error)) << error;
  const std::vector<uint8_t> image = movie.image();
  const std::string listing = describeImage(image);
  EXPECT_NE(listing.find("tag 70 place 3 length 66 depth 3 character 1 at 20 40 filters 3: "
                         "[shadow 000000ff blur 4 4 angle 0.5 distance 8 strength 1.5 quality 1] "
                         "[blur 8 2 quality 3] [glow ff000080 blur 6 6 strength 2 quality 1] "
                         "blend 3 cache 1 opaque 11223344"),
            std::string::npos)
      << listing;
  // The two flag bytes: character and matrix; filters, blend, cache and
  // background.
  for (const ListedTag& t : listTags(image)) {
    if (t.code != 70) continue;
    EXPECT_EQ(image[t.bodyOffset], 0x06);
    // 0x47 is 0x01 for filters, 0x02 for blend, 0x04 for cache and 0x40 for the background.
    EXPECT_EQ(image[t.bodyOffset + 1], 0x47);
    // The background's bytes close the tag in RGBA order.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + long(t.bodyOffset + t.length - 4),
                                   image.begin() + long(t.bodyOffset + t.length)),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  }
  // Without the new fields a placement stays place object 2.
  MovieWriter plain;
  ASSERT_TRUE(buildFromDescription("place 1 depth 1\nframe\n", nullptr, plain, &error)) << error;
  EXPECT_NE(describeImage(plain.image()).find("tag 26 place 2"), std::string::npos);

  struct Bad {
    const char* text;
    const char* message;
  };
  // Clip actions are refused together with the newer fields, because those select place object 3.
  // Filter colours need all eight digits, and 256 is one more than the blend byte holds.
  for (const Bad& bad : {Bad{"place 1 depth 1 filter sparkle\n", "line 1: usage: filter shadow|blur|glow"},
                         Bad{"place 1 depth 1 filter glow ff0000 1 1 1 1\n", "line 1: usage: filter glow RRGGBBAA"},
                         Bad{"place 1 depth 1 filter blur 1 1\n", "line 1: usage: filter blur: a number"},
                         Bad{"place 1 depth 1 blend 256\n", "line 1: usage: blend N"},
                         Bad{"place 1 depth 1 opaque 123\n", "line 1: usage: opaque RRGGBBAA"},
                         Bad{"place 1 depth 1 cache event 1 aa\n", "line 1: clip actions go with place object 2"}}) {
    MovieWriter ignored;
    EXPECT_FALSE(buildFromDescription(bad.text, nullptr, ignored, &error)) << bad.text;
    EXPECT_EQ(error.rfind(bad.message, 0), 0u) << error;
  }
  // An unknown filter id ends the listing; a cut record says so.
  TagBody unknown;
  // Two filters are announced: a blur of zeros with id 1, then id 9. The length of an unknown
  // filter cannot be told, so nothing after it could be read, but the blur before it must still be
  // listed.
  unknown.u8(0x02).u8(0x01).u16(1).u16(1).u8(2).u8(1).u32(0).u32(0).u8(0).u8(9).u8(0);
  MovieWriter w;
  w.frameHeader(0, 4000, 0, 4000, 24 << 8, 1).tag(70, unknown);
  EXPECT_NE(describeImage(w.image()).find("[blur 0 0 quality 0] [id 9: unknown"), std::string::npos)
      << describeImage(w.image());
  TagBody cut;
  // One shadow, id 0, is announced and a single byte of its colour follows.
  cut.u8(0x02).u8(0x01).u16(1).u16(1).u8(1).u8(0).u8(0xff);
  MovieWriter wc;
  wc.frameHeader(0, 4000, 0, 4000, 24 << 8, 1).tag(70, cut);
  EXPECT_NE(describeImage(wc.image()).find("(cut short)"), std::string::npos) << describeImage(wc.image());
}

TEST(MovieDescription, SoundLinesBuildAndListTheSoundTags) {
  // The format byte packs the codec in the top 4 bits, then 2 bits of rate, 1 of sample size and 1
  // of channels: 0x3e is 0011 11 1 0, codec 3 at 44100 Hz, 16-bit, mono, and 0x2f is codec 2 in
  // stereo. The stream head uses its one format for both playback and stream.
  const std::string text =
      "movie version 10 attributes 0\n"
      "sound 1 format 0x3e samples 2 data 01020304\n"
      "sound 2 format 0x2f samples 1152 seek -100 data fffb\n"
      "streamhead 0x2e 576 latency 7\n"
      "startsound 1 nomultiple in 10 loops 3\n"
      "streamblock 40022a00fffb\n"
      "frame\n";
  MovieWriter movie;
  std::string error;
  ASSERT_TRUE(buildFromDescription(text, nullptr, movie, &error)) << error;
  const std::string listing = describeImage(movie.image());
  // Lengths follow from the fields: the first sound has 2 + 1 + 4 bytes before its 4 of data, 11
  // in all, and the start tag has 2 of id, 1 of flags, 4 for the in point and 2 for loops, 9 in
  // all.
  for (const char* want :
       {"sound length 11 id 1 codec 3 44100 Hz 16-bit mono samples 2 4 bytes",
        "id 2 codec 2 44100 Hz 16-bit stereo samples 1152 seek -100 2 bytes",
        "stream head 2 length 6 playback codec 2 44100 Hz 16-bit mono stream codec 2 44100 Hz 16-bit mono block 576 latency 7",
        "start sound length 9 id 1 no-multiple in 10 loops 3", "stream block length 6 6 bytes"})
    EXPECT_NE(listing.find(want), std::string::npos) << want << "\n" << listing;
  // Only the refusal is checked here, not the message: a format above one byte, missing data, an
  // unknown word, a missing sample count and an empty block.
  for (const char* bad : {"sound 1 format 300 samples 1 data 00\n", "sound 1 format 1 samples 1\n",
                          "startsound 1 loud\n", "streamhead 0x2e\n", "streamblock\n"}) {
    MovieWriter ignored;
    EXPECT_FALSE(buildFromDescription(bad, nullptr, ignored, &error)) << bad;
  }
}

}  // namespace
}  // namespace tq::moviewriter

namespace tq::moviewriter {
namespace {

// Bitmap statements: the lossless formats, image files as tags 21, 35, 90,
// the shared tables (8, 6) and a bitmap-filled rectangle, by their tags.
TEST(MovieWriter, BitmapDescriptions) {
  // The word after the file name picks the tag: 'tables' gives 6, none gives 21, 'alpha' 35 and
  // 'deblock' 90.
  const std::string text =
      "bitmap 1 size 2 1 format 3 pixels ff102030 ff405060\n"
      "bitmap 2 size 3 1 format 4 pixels ffff0000 ff00ff00 ff0000ff\n"
      "jpegtables file tables.bin\n"
      "image 3 file a.jpg tables\n"
      "image 4 file a.jpg\n"
      "image 5 file a.jpg alpha plane.bin\n"
      "image 6 file a.jpg deblock 256\n"
      "shape 7 rect 0 0 40 20 bitmap 1\n"
      "frame\n";
  auto read = [](const std::string& path, std::vector<uint8_t>& out) {
    if (path == "a.jpg") out = {0xff, 0xd8, 0xff, 0xd9};
    else if (path == "tables.bin") out = {0xff, 0xd8, 0xff, 0xdb, 0xff, 0xd9};
    else if (path == "plane.bin") out = {1, 2, 3, 4};
    else return false;
    return true;
  };
  MovieWriter movie;
  std::string error;
  ASSERT_TRUE(buildFromDescription(text, read, movie, &error)) << error;
  const std::string listing = describeImage(decodeFile(movie.file(BodyForm::kPlain)));
  for (const char* want : {"id 1 format 3 size 2x1", "id 2 format 4 size 3x1", "tag 8 jpeg tables length 6",
                           "tag 6 jpeg with tables length 6", "tag 21 image length 6",
                           "tag 35 image with alpha length", "tag 90 image deblocked length 12", "tag 2 shape"}) {
    EXPECT_NE(listing.find(want), std::string::npos) << want << "\n" << listing;
  }
  // Tag 90's offset counts the deblocking word: file length + 2.
  const std::vector<ListedTag> tags = listTags(decodeFile(movie.file(BodyForm::kPlain)));
  const std::vector<uint8_t> image = decodeFile(movie.file(BodyForm::kPlain));
  for (const ListedTag& t : tags)
    if (t.code == 90) {
      // The offset is a 32-bit field after the 2-byte id, and its low byte is 4 + 2 = 6. The whole
      // body is then 2 + 4 + 2 + 4 = 12 bytes.
      EXPECT_EQ(image[t.bodyOffset + 2], 6);
    }
  for (const char* bad : {"bitmap 1 size 1 1 format 6 pixels ff000000\n", "image 1 file missing.jpg\n",
                          "image 1 file a.jpg wobble\n", "jpegtables tables.bin\n"}) {
    MovieWriter ignored;
    EXPECT_FALSE(buildFromDescription(bad, read, ignored, &error)) << bad;
  }
}

}  // namespace
}  // namespace tq::moviewriter

namespace tq::moviewriter {
namespace {

// Styled shapes (tag 83: line joins and caps, gradients, ovals of curves)
// and placements with colour transforms, clip depths and rotation; the
// player reads them in the GL scene table. Here: what is written, and what
// is refused.
TEST(MovieDescription, StyledShapesAndPlacementsAndTheirRefusals) {
  // Gradient stops are ratio:colour, with six digits or eight when alpha is given. The placement's
  // 'color' takes four multipliers, where 256 means 1, and then four offsets.
  const std::string text =
      "movie version 10 size 3200 2400 rate 24 attributes 0\n"
      "shape 1 rect 0 0 800 600 linear 0:ff0000 255:0000ff80 line 100 102030 join miter cap square\n"
      "shape 2 oval 0 0 900 700 focal -0.5 reflect 4 0:ffffff 128:00ff00 255:000000\n"
      "shape 3 rect 0 0 100 100 none line 20 000000\n"
      "shape 4 caret 0 0 400 300 none line 80 c02020 join miter cap square\n"
      "place 1 depth 1 at 100 100 rotate 30 scale 2 1 color 256 128 0 256 0 10 -20 0\n"
      "place 2 depth 2 clip 5\n"
      "frame\n";
  MovieWriter movie;
  std::string error;
  ASSERT_TRUE(buildFromDescription(text, nullptr, movie, &error)) << error;
  const std::string listing = describeImage(movie.image());
  // The largest scale the record holds is written and read back whole; one
  // that needs 32 bits cannot be written at all.
  {
    MovieWriter largest;
    // Scales are 16.16 fixed point with a 5-bit width field, so 31 signed bits are the most.
    // 16383.99 stays just below 2^30 and fits; 0x40000000 is 2^30, which needs 32 with its sign.
    ASSERT_TRUE(buildFromDescription("place 1 depth 1 scale 16383.99 -16383.99\nframe\n", nullptr, largest, &error)) << error;
    EXPECT_NE(describeImage(largest.image()).find("scale 16383."), std::string::npos) << describeImage(largest.image());
    TagBody::Matrix m;
    m.scale = std::make_pair(int32_t(0x40000000), int32_t(0x10000));
    TagBody body;
    EXPECT_THROW(body.matrix(m), std::invalid_argument);
    // Likewise a colour transform's 15-bit values (a 4-bit width field) and
    // a move's 31 bits: the largest are written whole (the name after the
    // transform reads where it was written), wider ones are refused.
    MovieWriter tinted;
    // 15 signed bits run from -16384 to 16383, and both ends appear among the multipliers and the
    // offsets.
    ASSERT_TRUE(buildFromDescription(
        "place 1 depth 1 color 16383 -16384 0 256 -16384 16383 0 0 name far\nframe\n", nullptr,
        tinted, &error))
        << error;
    EXPECT_NE(describeImage(tinted.image()).find("colour transform name \"far\""),
              std::string::npos)
        << describeImage(tinted.image());
    TagBody::ColorTransform wide;
    wide.offsets = std::array<int32_t, 4>{0, 16384, 0, 0};
    EXPECT_THROW(body.colorTransform(wide, true), std::invalid_argument);
    ShapeRecords records(0, 0);
    EXPECT_NO_THROW(records.moveTo(-(1 << 30), (1 << 30) - 1));
    EXPECT_THROW(records.moveTo(1 << 30, 0), std::invalid_argument);
    // A straight edge stores its width less 2 in 4 bits, so 17 is the widest and 18 is refused
    // however small the move.
    EXPECT_THROW(records.line(1, 1, 18), std::invalid_argument);
  }
  size_t shapes = 0;
  // Steps one character past each hit to count the shapes; four hits mean that each shape in the
  // text took tag 83.
  for (size_t at = listing.find("tag 83"); at != std::string::npos; at = listing.find("tag 83", at + 1)) ++shapes;
  EXPECT_EQ(shapes, 4u) << listing;
  struct Bad {
    const char* text;
    const char* message;
  };
  // The limits differ by statement: a colour value of -16384 is accepted above, while a scale of
  // -16384 is refused like 16384.
  for (const Bad& bad : {Bad{"shape 1 rect 0 0 10 10 linear\n", "line 1: a gradient has 1 to 15 stops"},
                         Bad{"shape 1 rect 0 0 10 10 radial 300:ffffff\n", "line 1: a gradient stop is"},
                         Bad{"shape 1 rect 0 0 10 10 focal 1.5 0:ffffff\n", "line 1: focal wants a ratio"},
                         Bad{"shape 1 rect 0 0 10 10 linear reflect 0 0:ffffff\n", "line 1: reflect and repeat want"},
                         Bad{"shape 1 rect 0 0 10 10 radial repeat 0:ffffff\n", "line 1: reflect and repeat want"},
                         Bad{"shape 1 oval 0 0 10 10 color ffffff line 20 000000 join sharp\n", "line 1: usage: shape"},
                         Bad{"shape 1 rect 0 0 10 10 color ffffff line\n", "line 1: line wants a width"},
                         Bad{"place 1 depth 1 rotate x\n", "line 1: usage: rotate"},
                         Bad{"place 1 depth 1 color 1 2 3\n", "line 1: usage: color"},
                         Bad{"place 1 depth 1 color 16384 256 256 256 0 0 0 0\n", "line 1: usage: color"},
                         Bad{"place 1 depth 1 scale 16384 1\n", "line 1: usage: scale"},
                         Bad{"place 1 depth 1 scale 1 -16384\n", "line 1: usage: scale"}}) {
    MovieWriter ignored;
    EXPECT_FALSE(buildFromDescription(bad.text, nullptr, ignored, &error)) << bad.text;
    EXPECT_EQ(error.rfind(bad.message, 0), 0u) << bad.text << ": " << error;
  }
}

}  // namespace
}  // namespace tq::moviewriter
