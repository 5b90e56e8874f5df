// Writes the seeds of vp6_decode_fuzz (key frames in both coders and
// partition layouts, each followed by an inter frame) into the directory
// given; not a fuzz target.
#include <cstdio>
#include <string>
#include <vector>
#include "media/codecs/vp6_test_writer.h"
using namespace tq::vp6test;
static std::vector<uint8_t> key(int profile, bool huff, int rows, int cols) {
  std::vector<uint8_t> out = {uint8_t(20 << 1), uint8_t(8 << 3 | profile << 1)};
  BoolWriter w;
  w.literal(rows, 8); w.literal(cols, 8); w.literal(rows, 8); w.literal(cols, 8); w.literal(0, 2);
  if (profile) { w.decide(0, 128); w.decide(1, 128); w.literal(5, 4); }
  w.decide(huff, 128);
  for (int i = 0; i < 300; ++i) w.decide(i % 3 == 0, 200);  // model update and tokens: arbitrary
  std::vector<uint8_t> body = w.finish();
  if (profile == 0) { size_t at = 4 + body.size() - 40; out.push_back(at >> 8); out.push_back(at); }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
int main(int, char** argv) {
  const struct { const char* name; int profile; bool huff; } seeds[] = {{"bool_two", 0, false}, {"huffman", 0, true}, {"bool_one", 3, false}};
  for (auto& s : seeds) {
    auto f = key(s.profile, s.huff, 2, 3);
    std::vector<uint8_t> file = {uint8_t(f.size() >> 8), uint8_t(f.size())};
    file.insert(file.end(), f.begin(), f.end());
    std::vector<uint8_t> inter = {0x80 | 20 << 1, 0, 0, 0, 0, 0};
    file.push_back(0); file.push_back(inter.size()); file.insert(file.end(), inter.begin(), inter.end());
    FILE* o = fopen((std::string(argv[1]) + "/" + s.name).c_str(), "wb");
    fwrite(file.data(), 1, file.size(), o); fclose(o);
  }
}
