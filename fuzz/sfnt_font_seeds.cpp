// Writes fuzz/seeds/sfnt_font_fuzz (not a fuzz target): small fonts from the
// test sfnt builder (one with colour and bitmap glyph tables), a collection,
// and the built-in last-resort font.
//   build-fuzz/fuzz/tq_sfnt_font_seeds fuzz/seeds/sfnt_font_fuzz
#include <cstdio>
#include <string>

#include "text/fonts/sfnt/sfnt_source.h"
#include "text/fonts/testing/sfnt_builder.h"

using namespace tq::fonts::testing;

// The directory must already exist, since fopen creates only the file; an existing seed of the
// same name is overwritten.
static void write(const std::string& dir, const char* name, const Bytes& b) {
  std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  write(dir, "notdef", buildNotDefFont());
  TestFontSpec spec;
  // These code points are among those the fuzz target looks up, and it adds glyph 0 itself, so all
  // four charstrings get drawn.
  spec.cmap = {{0x41, 1}, {0x61, 2}, {0x4E00, 3}};
  CharstringWriter g0, g1, g2, g3;
  // The leading 500 is the advance operand: rmoveto takes two values, so a third one in front is
  // read as width.
  g0.n(500).n(0).n(0).op(21).n(500).n(700).n(-500).op(6).op(14);
  g1.n(600).n(50).n(0).op(21).n(100).n(0).n(100).n(200).n(0).n(100).op(8).n(-200).op(6).op(14);
  // Two hstem pairs and one vstem pair make three hints, so hintmask takes one mask byte; 0xC0
  // turns on both horizontal stems and leaves the vertical one off. Subroutine numbers are biased
  // by 107 in small indexes, so -107 calls entry 0.
  g2.n(10).n(20).n(5).n(10).op(1).n(30).n(40).op(3).op(19).raw(0xC0).n(0).n(0).op(21).n(-107).op(10).op(14);
  g3.n(0).n(0).op(21).n(10).n(10).n(30).n(10).n(10).n(10).n(10).op(0x0C22).n(-107).op(29).op(14);
  spec.cff.charstrings = {g0.take(), g1.take(), g2.take(), g3.take()};
  spec.cff.localSubrs = {CharstringWriter().n(100).n(100).op(5).op(11).take()};
  spec.cff.globalSubrs = {CharstringWriter().n(50).n(-50).op(5).op(11).take()};
  Bytes simple = buildCffFont(spec);
  write(dir, "cff_simple", simple);
  TestFontSpec colour = spec;
  colour.extraTables = {{tag("COLR"), colrTable()}, {tag("CPAL"), cpalTable()}, {tag("CBLC"), cblcTable()},
                        {tag("CBDT"), cbdtTable()}};
  write(dir, "cff_colour", buildCffFont(colour));
  CffFontSpec cid;
  cid.cid = true;
  cid.fdCount = 2;
  cid.charstrings = {CharstringWriter().n(0).n(0).op(21).n(100).n(100).op(5).op(14).take(),
                     CharstringWriter().n(0).n(0).op(21).n(-100).n(100).op(5).op(14).take()};
  // Glyph 0 uses font dict 0 and glyph 1 uses dict 1, so both dicts are selected.
  cid.fdRanges = {{0, 0}, {1, 1}};
  SfntBuilder face;
  face.add(tag("CFF "), buildCff(cid));
  face.add(tag("cmap"), cmapTable({{3, 10, cmapFormat12({{0x41, 0x42, 0}})}}));
  face.add(tag("head"), headTable(1000));
  SfntBuilder face2 = face;
  write(dir, "collection", buildCollection({face, face2}));
  return 0;
}
