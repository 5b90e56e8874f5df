#include "net/rtmp/media_message.h"

#include <gtest/gtest.h>

namespace tq::rtmp {
namespace {

TEST(MediaMessage, NewEmptyMessageReadsZeros) {
  uint64_t before = mediaMessageBytes();
  MediaMessage* m = MessageBuffer::create(0);
  EXPECT_EQ(m->length(), 0u);
  EXPECT_EQ(m->capacity(), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m->data()[i], 0);
  m->setType(8);
  EXPECT_EQ(m->codecId(), 0);
  EXPECT_EQ(m->pipelineTimestamp, -1);
  EXPECT_EQ(m->pendingCompositionTime, -1);
  EXPECT_EQ(m->next, nullptr);
  m->release();
  EXPECT_EQ(mediaMessageBytes(), before);
}

TEST(MediaMessage, AppendGrowsToExactLengthAndKeepsBytes) {
  MediaMessage* m = MessageBuffer::create(4);
  const uint8_t a[4] = {1, 2, 3, 4};
  ASSERT_TRUE(m->append(a, 4));
  const uint8_t* area = m->data();
  EXPECT_EQ(m->capacity(), 4u);
  EXPECT_EQ(m->data(), area);  // no reallocation
  const uint8_t b = 5;
  ASSERT_TRUE(m->append(&b, 1));
  EXPECT_EQ(m->capacity(), 5u);
  EXPECT_EQ(m->length(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m->data()[i], i + 1);
  for (int i = 5; i < 9; ++i) EXPECT_EQ(m->data()[i], 0);  // spare bytes
  m->release();
}

TEST(MediaMessage, AppendPastTheLengthFieldIsRefused) {
  MediaMessage* m = MessageBuffer::create(0);
  ASSERT_TRUE(m->setLength(kMaxMessageLength));
  uint8_t b = 1;
  EXPECT_FALSE(m->append(&b, 1));
  EXPECT_EQ(m->length(), kMaxMessageLength);
  EXPECT_FALSE(m->setLength(kMaxMessageLength + 1));
  m->release();
}

TEST(MediaMessage, HeaderFields) {
  MediaMessage* m = MessageBuffer::create(0);
  m->setTimestamp(0x12345678);
  EXPECT_EQ(m->header[4], 0x34);
  EXPECT_EQ(m->header[5], 0x56);
  EXPECT_EQ(m->header[6], 0x78);
  EXPECT_EQ(m->header[7], 0x12);
  EXPECT_EQ(m->timestamp(), 0x12345678u);
  m->setStreamId(0xAB123456);
  EXPECT_EQ(m->streamId(), 0x123456u);
  m->setLengthField(0x010203);
  EXPECT_EQ(m->header[1], 1);
  EXPECT_EQ(m->header[3], 3);
  m->release();
}

TEST(MediaMessage, KindsAndCodecIds) {
  struct Case {
    uint8_t type;
    int kind;
    int codec;  // with payload byte 0x2B
  } cases[] = {
      {8, kKindAudio, 2}, {40, kKindAudio, 2}, {9, kKindVideo, 0xB}, {41, kKindVideo, 0xB},
      {23, kKindType23, -1}, {18, kKindData, -1}, {20, kKindData, -1}, {55, kKindData, -1},
  };
  for (const Case& c : cases) {
    MediaMessage* m = MessageBuffer::create(1);
    uint8_t b = 0x2B;
    m->append(&b, 1);
    m->setType(c.type);
    EXPECT_EQ(m->kind(), c.kind) << int(c.type);
    EXPECT_EQ(m->codecId(), c.codec) << int(c.type);
    m->release();
  }
}

TEST(MediaMessage, CloneCopiesCapacityBytesAndHeaderOnly) {
  MediaMessage* src = MessageBuffer::create(8);
  for (uint8_t i = 0; i < 8; ++i) src->data()[i] = uint8_t(i + 10);
  src->setLength(3);
  src->setType(9);
  src->setTimestamp(77);
  MediaMessage* big = MessageBuffer::create(32);
  big->pipelineTimestamp = 5;
  big->pipelineFlags = 3;
  ASSERT_EQ(src->clone(big), big);
  EXPECT_EQ(big->capacity(), 32u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(big->data()[i], i + 10);
  EXPECT_EQ(big->length(), 3u);
  EXPECT_EQ(big->timestamp(), 77u);
  EXPECT_EQ(big->pipelineTimestamp, 5);
  EXPECT_EQ(big->pipelineFlags, 3);

  MediaMessage* small = MessageBuffer::create(2);
  src->clone(small);
  EXPECT_EQ(small->capacity(), 8u);
  MediaMessage* fresh = src->clone(nullptr);
  EXPECT_EQ(fresh->capacity(), 8u);
  EXPECT_EQ(fresh->data()[7], 17);
  for (auto* m : {src, big, small, fresh}) m->release();
}

TEST(MediaMessage, ReserveShrinksAndCountsBytes) {
  MediaMessage* m = MessageBuffer::create(100);
  uint64_t before = mediaMessageBytes();
  for (int i = 0; i < 100; ++i) m->data()[i] = uint8_t(i + 1);
  ASSERT_TRUE(m->reserve(10));
  EXPECT_EQ(mediaMessageBytes(), before - 90);
  EXPECT_EQ(m->data()[9], 10);
  for (int i = 10; i < 14; ++i) EXPECT_EQ(m->data()[i], 0);
  ASSERT_TRUE(m->reserve(1000));
  EXPECT_EQ(mediaMessageBytes(), before + 900);
  m->release();
  EXPECT_EQ(mediaMessageBytes(), before - 100);
}

}  // namespace
}  // namespace tq::rtmp
