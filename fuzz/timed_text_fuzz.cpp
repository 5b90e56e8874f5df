// Any bytes as one timed text sample of a text track, turned into the
// onTextData message for both stream kinds; a message that is built must be
// a whole AMF0 frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "media/file/amf_message_writer.h"
#include "media/file/byte_source.h"
#include "media/file/mp4_box_parser.h"
#include "media/file/mp4_fixture.h"

namespace {
struct TextModel {
  tq::PagedMemoryByteSource source;
  tq::Mp4BoxParser parser;
  TextModel() {
    using namespace tq::mp4test;
    Bytes t = trak(tkhd(), mdhd(600, 600),
                   cat({stsd({plainEntry("tx3g", Bytes(38, 0))}), pairs("stts", {{1, 600}}),
                        stsc({{1, 1, 1}}), stsz(4, {}), list32("stco", {0})}));
    Bytes file = box("moov", cat({mvhd(600, 600), t}));
    source.write(file.data(), file.size());
    tq::fuzz::check(parser.parse(&source, nullptr, -1, -1));
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TextModel model;
  std::vector<uint8_t> out;
  for (bool amf3 : {false, true}) {
    tq::AmfMessageWriter w(&model.parser, amf3);
    if (tq::buildTextData(w, 0, data, size, &out)) {
      const size_t skip = amf3 ? 1 : 0;
      tq::fuzz::check(out.size() >= skip + 3 + 10 + 5 + 3);
      tq::fuzz::check(out[skip] == 0x02 && out[out.size() - 1] == 0x09);
    }
  }
  return 0;
}
