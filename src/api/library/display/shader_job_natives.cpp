// ShaderJob: a shader program over a whole result image on the player's
// job workers. `start` checks the job, fixes the result's size from the
// target and queues the job's work item (plain memory: the workers never
// see a collected object) on the player's service, which holds each queued
// job object as a root. Every processed frame the service delivers the
// finished jobs on the main thread: the result rows into the bitmap data
// (bottom-up buffers filled from the last row), floats into the byte array
// (in its byte order) or the vector, then "complete" to the listeners.
// `start(true)` waits for the job and every one queued before it and
// dispatches nothing for them.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Shaders.native.h"
#include "surface/image/pixel_buffer.h"
#include "bitmap/shader/shader_program.h"
#include "bitmap_data_natives.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "standin/host/host_clock.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace api {

namespace {

constexpr uint32_t kJobBitmapDataClass = 313;
constexpr uint32_t kJobNumberVectorClass = 15;  // Vector.<Number> in the builtin's table
constexpr uint32_t kShaderEventClass = 511;

// The player's job service: the worker pool and, for each queued job, its
// work item beside the job object (a root, so a job nobody references
// still delivers).
class ShaderJobService final : public tq::PlayerShaderJobs {
 public:
  // The workers register with the player's thread list: a pause suspends
  // them.
  ShaderJobService(tq::Collector* c, tq::ThreadRegistry* threads) : collector_(c), manager_(0, threads) {}
  ~ShaderJobService() override { shutdown(); }

  void add(tq::ShaderJobHandle work, ShaderJobObject* job) {
    entries_.push_back(std::make_unique<Entry>(collector_, std::move(work), job));
    manager_.enqueue(entries_.back()->work);
  }

  void serviceFrame() override {
    manager_.service([this](tq::ShaderJobWork& w, bool notify) { deliver(w, notify); });
    dropFinished();
  }

  void waitForAll() {
    manager_.waitForAll([this](tq::ShaderJobWork& w, bool notify) { deliver(w, notify); });
    dropFinished();
  }

  void shutdown() override {
    manager_.stopAll();
    entries_.clear();
  }

 private:
  struct Entry {
    Entry(tq::Collector* c, tq::ShaderJobHandle w, ShaderJobObject* j) : work(std::move(w)), job(c, j) {}
    tq::ShaderJobHandle work;
    tq::GCRootRC<tq::ScriptObject> job;
  };

  void deliver(tq::ShaderJobWork& w, bool notify) {
    for (const auto& e : entries_)
      if (e->work.get() == &w) {
        // Kept alive across the delivery: its listeners may start jobs.
        tq::ShaderJobHandle keep = e->work;
        static_cast<ShaderJobObject*>(e->job.get())->deliver(w, notify);
        return;
      }
  }

  void dropFinished() {
    std::erase_if(entries_, [](const std::unique_ptr<Entry>& e) {
      return e->work->finished.load(std::memory_order_acquire) != 0;
    });
  }

  tq::Collector* collector_;
  tq::ShaderJobManager manager_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

tq::CorePlayer* playerOf(tq::Toplevel* t) { return static_cast<tq::PlayerScriptCore*>(t->core())->player(); }

// The result rows of a bitmap target into its main buffer, rows from the
// last upwards for a bottom-up buffer (negative row bytes).
void copyRowsInto(tq::PixelBuffer* buffer, const tq::ShaderJobWork& w) {
  if (!buffer->lock(nullptr, 2)) return;
  uint8_t* bits = buffer->bits();
  const int32_t stride = buffer->rowBytes();
  const int32_t rows = std::min(w.height, buffer->height());
  const size_t bytes = size_t(std::min(std::abs(stride), w.rowBytes));
  for (int32_t y = 0; y < rows; ++y) std::memcpy(bits + ptrdiff_t(y) * stride, w.result + size_t(y) * w.rowBytes, bytes);
  buffer->unlock(2);
}

}  // namespace

ShaderJobObject::ShaderJobObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
    : natives::EventDispatcherObject(table, delegate), target_(core()->collector(), 1) {
  target_.add(tq::kNullObjectAtom);
}

bool ShaderJobObject::gcTrace(tq::Collector* c, size_t cursor) {
  shader_.trace(c);
  target_.trace(c);
  typedTarget_.trace(c);
  return natives::EventDispatcherObject::gcTrace(c, cursor);
}

tq::pc::Value ShaderJobObject::get_target() { return tq::pc::Value::fromWord(target_.get(0)); }

void ShaderJobObject::set_target(tq::pc::Value value) { target_.set(0, value.word()); }

double ShaderJobObject::get_progress() {
  if (!work_) return std::numeric_limits<double>::quiet_NaN();
  if (work_->finished.load(std::memory_order_acquire)) return 1;
  const int32_t h = work_->height;
  if (h == 0) return std::numeric_limits<double>::quiet_NaN();
  return double(work_->progress.load(std::memory_order_relaxed)) / h;
}

void ShaderJobObject::cancel() {
  cancelRequested_ = true;
  if (work_) work_->cancel.store(1, std::memory_order_release);
}

void ShaderJobObject::start(bool waitForCompletion) {
  tq::Toplevel* t = toplevel();
  if (started_) t->throwArgumentError(2172);
  auto* shader = static_cast<ShaderObject*>(shader_.get());
  tq::throwIfNull(this, shader, "shader");
  auto* data = static_cast<ShaderDataObject*>(static_cast<tq::ScriptObject*>(shader->get_data().p));
  if (!data) t->throwArgumentError(2171);
  const tq::Atom target = target_.get(0);
  if (target == tq::kNullObjectAtom || target == tq::kUndefinedAtom) tq::throwIfNull(this, nullptr, "target");
  auto* core = static_cast<tq::PlayerScriptCore*>(t->core());
  tq::ScriptObject* object = tq::atomIsObject(target) ? static_cast<tq::ScriptObject*>(tq::atomPointer(target)) : nullptr;
  tq::ShaderJobWork::Target kind = tq::ShaderJobWork::kNoTarget;
  if (object && core->apiClass(t, kJobBitmapDataClass)->isType(target)) kind = tq::ShaderJobWork::kBitmapTarget;
  else if (object && tq::ByteArrayObject::asByteArray(target)) kind = tq::ShaderJobWork::kBytesTarget;
  else if (object && t->builtinClass(kJobNumberVectorClass)->isType(target)) kind = tq::ShaderJobWork::kNumbersTarget;
  else t->throwArgumentError(2004);
  data->prepareForJob();

  int32_t width = requestedWidth_, height = requestedHeight_, bitmapRowBytes = 0;
  if (kind == tq::ShaderJobWork::kBitmapTarget) {
    tq::BitmapDataCore* bitmap = static_cast<BitmapDataObject*>(object)->core();
    if (!bitmap || !bitmap->ensureOwnPixels() || !bitmap->pixels() || bitmap->pixels()->rowBytes() == 0)
      t->throwArgumentError(2004);
    width = bitmap->pixels()->width();
    height = bitmap->pixels()->height();
    bitmapRowBytes = std::abs(bitmap->pixels()->rowBytes());
  } else if (width < 1 || height < 1) {
    t->throwArgumentError(2004);
  }
  tq::ShaderProgram* program = data->compiledProgram(1, shader->precision());
  if (!program) t->throwArgumentError(2004);

  auto work = std::make_shared<tq::ShaderJobWork>();
  work->setProgram(program);
  if (!work->prepareResult(kind, width, height, bitmapRowBytes)) t->throwError(tq::builtin_classes::kError, 1000);
  if (cancelRequested_) work->cancel.store(1, std::memory_order_release);
  // A headless run's virtual clock waits for the job, so the frame it is
  // delivered in does not depend on how fast the workers run.
  work->hold = std::make_shared<tq::standin::host::BusyToken>(tq::standin::host::hostClock().busy());
  tq::CorePlayer* player = playerOf(t);
  auto* service = player ? static_cast<ShaderJobService*>(player->shaderJobs()) : nullptr;
  if (player && !service) {
    auto made = std::make_unique<ShaderJobService>(core->collector(), player->threadRegistry());
    service = made.get();
    player->setShaderJobs(std::move(made));
  }
  if (!service) t->throwError(tq::builtin_classes::kError, 1000);
  // The property reads null from now on; the job keeps the typed target.
  target_.set(0, tq::kNullObjectAtom);
  typedTarget_ = object;
  work_ = work;
  started_ = true;
  service->add(std::move(work), this);
  if (waitForCompletion) service->waitForAll();
}

void ShaderJobObject::deliver(tq::ShaderJobWork& w, bool notify) {
  tq::ScriptObject* target = typedTarget_.get();
  if (!target || !w.result) return;
  tq::Toplevel* t = toplevel();
  tq::Atom argv[7] = {tq::kNullObjectAtom, tq::kNullObjectAtom, tq::kFalseAtom, tq::kFalseAtom,
                      tq::kNullObjectAtom, tq::kNullObjectAtom, tq::kNullObjectAtom};
  const tq::Atom targetAtom = tq::Atom(tq::pc::Value::ofObject(target).word());
  if (w.target == tq::ShaderJobWork::kBitmapTarget) {
    auto* bitmap = static_cast<BitmapDataObject*>(target);
    tq::BitmapDataCore* c = bitmap->core();
    // A bitmap that lost its pixels meanwhile gets nothing.
    if (!c || !c->pixels() || c->pixels()->rowBytes() == 0) return;
    copyRowsInto(c->pixels(), w);
    c->markChanged(tq::SRECT{0, c->width(), 0, c->height()}, true);
    argv[4] = targetAtom;
  } else if (w.target == tq::ShaderJobWork::kBytesTarget) {
    tq::ByteArrayObject* bytes = tq::ByteArrayObject::asByteArray(targetAtom);
    const uint32_t perRow = uint32_t(w.channels) * uint32_t(w.width);
    tq::ByteArray& b = bytes->bytes();
    b.setLength(perRow * 4 * uint32_t(w.height));
    b.setPosition(0);
    for (int32_t y = 0; y < w.height; ++y) {
      const auto* row = reinterpret_cast<const float*>(w.result + size_t(y) * w.rowBytes);
      for (uint32_t i = 0; i < perRow; ++i) bytes->writeFloat(row[i]);
    }
    b.setPosition(0);
    argv[5] = targetAtom;
  } else if (w.target == tq::ShaderJobWork::kNumbersTarget) {
    auto* numbers = dynamic_cast<tq::DoubleVectorObject*>(target);
    if (!numbers) return;
    const uint32_t perRow = uint32_t(w.channels) * uint32_t(w.width);
    numbers->setLength(perRow * uint32_t(w.height));
    uint32_t k = 0;
    for (int32_t y = 0; y < w.height; ++y) {
      const auto* row = reinterpret_cast<const float*>(w.result + size_t(y) * w.rowBytes);
      for (uint32_t i = 0; i < perRow; ++i) numbers->setAtUintIndex(k++, double(row[i]));
    }
    argv[6] = targetAtom;
  }
  if (!notify) return;
  tq::String* type = core()->internStringLatin1("complete");
  if (!hasEventListener(type)) return;
  argv[1] = tq::Atom(tq::pc::Value::of(type).word());
  (void)t;
  dispatchFromPlayer(kShaderEventClass, 6, argv);
}

// --- ShaderData's program ----------------------------------------------------------

ShaderDataObject::~ShaderDataObject() { attachProgram(nullptr); }

void ShaderDataObject::attachProgram(tq::ShaderProgram* program) {
  if (program) program->retain();
  if (program_) program_->release();
  program_ = program;
}

void ShaderDataObject::_setByteCode(tq::pc::ObjectHandle code) {
  tq::throwIfNull(this, code.p, "byteCode");
  // The compiled form: whole 20-byte instructions, the first a header
  // naming their count. Anything else (real shader byte code, a cut or
  // damaged program) gives no program.
  tq::ByteArrayObject* bytes = tq::ByteArrayObject::asByteArray(tq::Atom(tq::pc::Value::ofObject(code.p).word()));
  if (!bytes) return;
  const uint32_t length = bytes->bytes().length();
  constexpr uint32_t kSize = sizeof(tq::ShaderInstruction);
  if (length < kSize || length % kSize || length / kSize > 65536) return;
  const uint8_t* raw = bytes->bytes().readableData();
  if (!raw || raw[0] != tq::kOpHeader) return;
  std::vector<tq::ShaderInstruction> list(length / kSize);
  for (size_t i = 0; i < list.size(); ++i) {
    const uint8_t* p = raw + i * kSize;
    tq::ShaderInstruction& in = list[i];
    in.opcode = p[0];
    in.filter = p[1];
    in.mask = p[2];
    in.slot = p[3];
    auto word = [&](int k) {
      return int32_t(uint32_t(p[4 + 4 * k]) | uint32_t(p[5 + 4 * k]) << 8 | uint32_t(p[6 + 4 * k]) << 16 |
                     uint32_t(p[7 + 4 * k]) << 24);
    };
    in.a = word(0);
    in.b = word(1);
    in.c = word(2);
    in.d = word(3);
  }
  if (list[0].a != int32_t(list.size())) return;
  tq::ShaderProgram* program = tq::ShaderProgram::create(list.data(), int32_t(list.size()));
  if (!program) return;
  attachProgram(program);
  program->release();  // the data's reference stays
}

}  // namespace api
