// The display list and the stage render pass driven by bytes: placements at
// any depth (clip depths included), moves, colour changes, removals, script
// masks, reparenting and depth swaps, blend modes (chains of blend groups
// nested up to and past the layer stack's 24 levels, alpha and erase on an
// opaque and a transparent stage), script bitmaps at and near 1:1 with
// every pixel snapping (the blit path), with up to 30 frames rendered
// headless at 64 x 64. Characters are writer-made rectangles plus one definition
// made of the input's own bytes (hostile shape records).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "player/display/events/event_dispatcher.h"
#include "render/bitmapdata/bitmapdata_test_support.h"
#include "render/shapes/shape_test_host.h"
#include "stage/render/stage_root.h"
#include "stage/render/test_shapes.h"

namespace {

using namespace tq;

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int16_t word() { return int16_t(byte() | (byte() << 8)); }
};

const DisplayCharacterDef* rect(CharacterDictionary& dict, uint16_t id, int32_t w, int32_t h, uint32_t rgba) {
  DisplayCharacterDef d;
  d.id = id;
  d.tagCode = 83;
  d.data = tq::testing::rectangleBody(id, 0, 0, w, h, rgba);
  d.bounds = {0, w, 0, h};
  return &dict.add(std::move(d));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!processHeap()) {
    HeapConfig config;
    heapInit(config);
  }
  TestShapeHost host;
  CharacterDictionary dict;
  // Outlive the nodes that show them (their counts go with the collector).
  TestBitmapHost bitmaps;
  std::vector<CorePtr> cores;
  // The list outlives the collector: finalizers of removed nodes free
  // their edges through it.
  auto collector = std::make_unique<Collector>(CollectorConfig());
  auto listOwner = std::make_unique<DisplayList>(collector.get(), &host);
  {
    CollectorEnterScope scope(collector.get());
    DisplayList& list = *listOwner;
    PlayerEvents events(collector.get());
    list.setEvents(&events);
    std::vector<const DisplayCharacterDef*> defs;
    for (int i = 0; i < 4; ++i)
      defs.push_back(rect(dict, uint16_t(i + 1), 200 + 300 * i, 150 + 200 * i, 0x30405000u * uint32_t(i + 1) | 0xc0));
    {
      DisplayCharacterDef raw;
      raw.id = 9;
      raw.tagCode = 32;
      raw.data.assign(data, data + std::min<size_t>(size, 256));
      raw.bounds = {0, 1280, 0, 1280};
      defs.push_back(&dict.add(std::move(raw)));
    }
    DisplayCharacterDef box;  // a container for nesting
    box.id = 10;
    box.kind = DisplayCharacterDef::kSprite;
    box.version = 10;
    const DisplayCharacterDef* container = &dict.add(std::move(box));
    Reader in{data, size};
    {
      StageRoot stage(list, &host);
      CaptureDisplayContext context(&host, 64, 64);
      stage.setOutputWindow(&context);
      stage.computeViewMatrix({0, 1280, 0, 1280}, {0, 64, 0, 64}, in.byte() % 5, in.byte() & 0x1f3);
      CoreDisplayObject* root = stage.rootObject();
      int frames = 0;
      while (in.n && frames < 30) {
        uint8_t op = in.byte();
        CoreDisplayObject* target = root->childAt(in.byte() % (root->numChildren() + 1));
        CoreDisplayObject* parent = (op & 0x80) && target ? target : root;
        switch (op & 7) {
          case 0:
          case 1: {
            PlaceRecord rec;
            rec.depth = in.word();
            rec.character = defs[in.byte() % defs.size()];
            rec.matrix.tx = in.word();
            rec.matrix.ty = in.word();
            if (op & 0x40) {
              rec.flags |= PlaceRecord::kHasClipDepth;
              rec.clipDepth = uint16_t(in.word());
            }
            list.placeObject(parent, rec);
            break;
          }
          case 2:
            if (target && (op & 0x40)) {
              // A script bitmap, 1:1 or a few 1/4096 off, anywhere.
              if (cores.size() < 4)
                cores.push_back(makeCore(bitmaps, 1 + in.byte() % 80, 1 + in.byte() % 80, in.byte() & 1, 0x80c04020u));
              target->setBitmapSource(cores[in.byte() % cores.size()].get());
              target->bitmapPixelSnapping = uint8_t(in.byte() % 3);
              MATRIX m;
              m.setIdentity(MatrixForm::kFloat);
              m.setFromDoubles(1.0 + double(int8_t(in.byte())) / 4096, 0, 0, 1.0 + double(int8_t(in.byte())) / 4096,
                               in.word(), in.word());
              target->setMatrix(m);
            } else if (target) {
              MATRIX m = target->matrix();
              m.tx = in.word();
              m.setA(double(int8_t(in.byte())) / 16);
              target->setMatrix(m);
            }
            break;
          case 3:
            if (target && (op & 0x40)) {
              target->setBlendMode(uint8_t(in.byte() % 17));
              if (op & 0x20) stage.transparentBackground = !stage.transparentBackground;
            } else if (target) {
              ColorTransformRecord ct;
              ct.alphaMultiplier = int16_t(in.word());
              ct.redOffset = int16_t(in.word());
              ct.classify();
              target->setColorTransform(ct);
            }
            break;
          case 4:
            if (op & 0x40) {
              // A chain of nested containers, each in a blend mode, around a
              // rectangle.
              CoreDisplayObject* n = parent;
              const int levels = in.byte() % 40;
              PlaceRecord rec;
              rec.depth = in.word();
              for (int i = 0; i < levels && n; ++i) {
                rec.character = container;
                n = list.placeObject(n, rec);
                if (n) n->setBlendMode(uint8_t(in.byte() % 17));
                rec.depth = 1;
              }
              rec.character = defs[in.byte() % defs.size()];
              if (n) list.placeObject(n, rec);
            } else {
              list.removeObjectAtDepth(parent, in.word());
            }
            break;
          case 5:
            if (target) {
              CoreDisplayObject* other = root->childAt(in.byte() % (root->numChildren() + 1));
              target->setMask(other == target ? nullptr : other);
            }
            break;
          case 6:
            if (target) {
              CoreDisplayObject* other = root->childAt(in.byte() % (root->numChildren() + 1));
              if (other) list.addChildAt(other, target, in.byte() % 3);
              else list.swapDepths(root, target->depth(), root, in.word());
            }
            break;
          default:
            stage.renderFrame();
            ++frames;
            break;
        }
        tq::fuzz::check(list.abortState() == 0);
      }
      stage.renderFrame();
      list.removeAllChildren(root);
    }
  }
  collector.reset();
  listOwner.reset();
  return 0;
}
