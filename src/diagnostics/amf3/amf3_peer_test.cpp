// The telemetry AMF3 library beside the script runtime's codec: records we
// write are read by the runtime's decoder (numbers at the U29 and double
// limits, string and traits references), written back by its encoder, and
// that output is read by ours to the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/amf3/amf3_stream.h"
#include "diagnostics/amf3/records.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace tq {
namespace {

// Owns the script runtime the test calls into. The constructor builds each layer on the one before
// it: heap, core, builtins, toplevel, then a call frame.
struct RuntimeWorld {
  RuntimeWorld() {
    heap = std::make_unique<testing::ThreadHeap>();
    installRecordBuiltinLibraryLoader();
    core = std::make_unique<testing::WorkerTestCore>(heap->c(), nullptr, &exec);
    builtin_library::initBuiltinsOf(*core);
    top = std::make_unique<GCRoot<Toplevel>>(heap->c(), createBuiltinToplevel(core.get(), nullptr));
    char probe;
    // The limit is set 256 KB (262144 bytes) below a local's address, which assumes a stack that
    // grows downward.
    core->setStackLimit(reinterpret_cast<uintptr_t>(&probe) - 256 * 1024);
    frame = std::make_unique<CallFrameScope>(core.get(), 0);
  }
  // Teardown runs against construction order: the frame and the rooted toplevel depend on the core
  // and heap, so they go while both still exist.
  ~RuntimeWorld() {
    frame.reset();
    top.reset();
    core.reset();
    heap.reset();
  }
  exec::ExecutionManager exec;
  std::unique_ptr<testing::ThreadHeap> heap;
  std::unique_ptr<testing::WorkerTestCore> core;
  std::unique_ptr<GCRoot<Toplevel>> top;
  std::unique_ptr<CallFrameScope> frame;
};

TEST(Amf3Peer, RuntimeCodecReadsOurRecordsAndWeReadItsOutput) {
  // Expected values are doubles so that integers and numbers compare alike. 268435455 (2^28 - 1)
  // and -268435456 (-2^28) are the ends of the signed 29-bit range.
  struct Row {
    const char* name;
    RecordField value;
    double expected;
  } rows[] = {
      {".a", RecordField::int32(268435455), 268435455.0},
      {".b", RecordField::int32(-268435456), -268435456.0},
      {".a", RecordField::int32(268435456), 268435456.0},  // past U29: a double; name by reference
      {".c", RecordField::uint32(0xFFFFFFFFu), 4294967295.0},
      {".c", RecordField::uint64(0x0FFFFFFFu), 268435455.0},
      {".d", RecordField::number(-0.5), -0.5},
      {".d", RecordField::number(1e308), 1e308},
      {".e", RecordField::int64(-1), -1.0},
  };
  // One top-level array of records: string and traits references inside it.
  AMF3Context ctx;
  AMF3VectorWriter w(&ctx);
  const size_t n = sizeof rows / sizeof rows[0];
  // Array marker, then the count with its low bit set for inline data: 8 rows give (8 << 1) | 1 =
  // 17. The final 0x01 is the empty name that ends the named part. A one-byte count reaches only
  // 63 rows.
  uint8_t head[] = {0x09, static_cast<uint8_t>((n << 1) | 1), 0x01};
  w.write(head, sizeof head);
  for (const Row& r : rows) {
    TelemetryRecord rec(valueDescriptor(), {RecordField::string(r.name), r.value});
    w.writeObject(&rec);
  }
  // Eight records of one descriptor leave one traits entry, so the later seven must refer back to
  // it.
  EXPECT_EQ(ctx.writeRefs.traitsCount(), 1);

  RuntimeWorld world;
  Toplevel* t = world.top->get();
  ByteArrayObject* in = byteArrayClassOf(t)->constructNoArgs();
  in->bytes().write(w.bytes.data(), uint32_t(w.bytes.size()));
  in->set_position(0);
  Atom array = Atom(in->readObject().word());
  EXPECT_EQ(in->get_bytesAvailable(), 0u);
  for (size_t i = 0; i < n; ++i) {
    Atom rec = t->getPublicProperty(array, std::to_string(i).c_str());
    EXPECT_EQ(atomToNumber(t->getPublicProperty(rec, "value")), rows[i].expected) << i;
  }
  ByteArrayObject* out = byteArrayClassOf(t)->constructNoArgs();
  out->writeObject(pc::Value::fromWord(array));
  std::vector<uint8_t> back(out->bytes().readableData(), out->bytes().readableData() + out->get_length());

  // A fresh context starts with empty tables, so each reference must resolve from the runtime's
  // own output.
  AMF3Context rc;
  AMF3SpanReader r(&rc, back.data(), back.size());
  AMF3Value v;
  ASSERT_TRUE(r.readValue(&v)) << int(r.error());
  EXPECT_EQ(r.available(), 0u);
  auto* a = v.as<AMF3Array>();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->dense.size(), n);
  for (size_t i = 0; i < n; ++i) {
    auto* o = a->dense[i].as<AMF3DynamicObject>();
    ASSERT_NE(o, nullptr) << i;
    const AMF3Value* name = nullptr;
    const AMF3Value* value = nullptr;
    // Members may come back dynamic or sealed, depending on how the runtime encodes its objects,
    // so both places are searched.
    for (size_t k = 0; k < o->dynamicCount(); ++k) {
      if (o->dynamicAt(k).first == "name") name = &o->dynamicAt(k).second;
      if (o->dynamicAt(k).first == "value") value = &o->dynamicAt(k).second;
    }
    if (!name) name = o->sealed("name");
    if (!value) value = o->sealed("value");
    ASSERT_TRUE(name && value) << i;
    EXPECT_STREQ(name->asString(), rows[i].name) << i;
    // A whole number may arrive under either numeric marker; both are widened to double, which
    // holds every int32 exactly.
    double got = value->kind() == amf3kind::kInteger ? value->asInt() : value->asDouble();
    EXPECT_EQ(got, rows[i].expected) << i;
  }
}

}  // namespace
}  // namespace tq
