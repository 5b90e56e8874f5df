#include "media/stream/kdv_format.h"

namespace tq::stream {

bool isAvcVideoMessage(const MediaMessage* m) {
  return m && m->kind() == rtmp::kKindVideo && m->length() >= 2 && (m->data()[0] & 0x0F) == kCodecAvc;
}

bool isAvcSequenceHeader(const MediaMessage* m) {
  return isAvcVideoMessage(m) && m->data()[1] == 0 && videoFrameType(m) != kFrameInfo;
}

bool isVideoInfoFrame(const MediaMessage* m) {
  return m && m->type() == kTagVideo && m->length() >= 2 && videoFrameType(m) == kFrameInfo;
}

bool isAvcPacketOfType(const MediaMessage* m, int p) {
  if (!m || m->length() < 2 || (m->data()[0] & 0x0F) != kCodecAvc) return false;
  const int b = m->data()[1];
  return p == -1 ? (b == 0 || b == 2) : b == p;
}

bool isAacSequenceHeader(const MediaMessage* m) {
  return m && m->kind() == rtmp::kKindAudio && m->length() >= 2 && (m->data()[0] >> 4) == 0xA && m->data()[1] == 0;
}

int64_t presentationTime(const MediaMessage* m) {
  if (!m) return -1;
  int64_t t = m->timestamp();
  if (isAvcVideoMessage(m) && m->length() >= 5) {
    const uint8_t* d = m->data();
    int32_t ct = int32_t(uint32_t(d[2]) << 16 | uint32_t(d[3]) << 8 | d[4]);
    if (ct & 0x800000) ct -= 0x1000000;
    t += ct;
  }
  return t;
}

void writeBigEndian(uint8_t* out, uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = uint8_t(value);
    value >>= 8;
  }
}

}  // namespace tq::stream
