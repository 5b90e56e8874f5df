// ID3 tags of any bytes: the header, the frame walk (unsynchronisation,
// compressed frames, every text encoding) and the ID3v1 block. The reader
// must stay inside the input and bound its memory by it.
#include <cstddef>
#include <cstdint>

#include "sound/natives/id3_tag_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both the tag reading of the `id3` getter and the bare reader, which
  // callers also run on tags that are not complete yet.
  tq::sound::readId3Properties(2, data, int64_t(size), true);
  tq::sound::Id3TagReader reader;
  if (reader.readHeader(data, int32_t(size > 0x7fffffff ? 0x7fffffff : size)) > 0) {
    char id[5];
    const char* text;
    while (reader.nextTextFrame(id, &text) == 1) {
    }
  }
  return 0;
}
