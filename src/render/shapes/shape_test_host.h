// Test implementations of the shape seams: a host with an edge pool that
// can be made to run dry, a character table, and a node.
#pragma once

#include <map>
#include <memory>
#include <new>
#include <vector>

#include "render/raster/raster_test_host.h"
#include "render/shapes/edge_builder.h"
#include "render/shapes/shape_host.h"

namespace tq {

class TestShapeHost : public ShapeHost, public PixelLockOwner {
 public:
  explicit TestShapeHost(int version = 10) : version_(version) {}
  // Frees the ramps that were acquired but not released, so a leftover ramp goes unreported here.
  ~TestShapeHost() {
    for (auto& [ramp, record] : ramps_) delete[] ramp;
  }
  RasterThreadPools& threadPools() override { return pools_; }
  const uint32_t* acquireRamp(const GradientRecord& record, int interpolation) override {
    // A test's allocation failure in the middle of a paint.
    if (failRamps) throw std::bad_alloc();
    // Each call builds a new ramp, even for an equal record; the map remembers the pointer so that
    // releaseRamp can find it.
    auto* ramp = new uint32_t[257];
    buildGradientRamp(record, *reinterpret_cast<GradientRamp*>(ramp), interpolation);
    ramps_[ramp] = record;
    return ramp;
  }
  void releaseRamp(const uint32_t* ramp) override {
    auto it = ramps_.find(ramp);
    // A pointer that is not in the map, including one already released, is ignored.
    if (it == ramps_.end()) return;
    delete[] it->first;
    ramps_.erase(it);
  }
  int movieVersion() override { return version_; }
  // At -1 the answer follows the movie version, true from 8 up. setVersion8Rules(0) or (1) fixes
  // it whatever the version is.
  bool usesVersion8Rules() override { return version8Rules_ >= 0 ? version8Rules_ != 0 : version_ >= 8; }
  // Only counts the call. aborting() depends on abortReason, which setAbortState changes.
  void abort() override { ++aborts; }
  ResourceTracker* memoryTracker() override { return tracker; }
  ResourceTracker* tracker = nullptr;  // none unless a test sets one
  BackgroundThreadPool* jobPool() override { return nullptr; }
  unsigned processorCount() override { return 1; }
  PixelLockOwner* pixelLockOwner() override { return this; }
  SpinLock& pixelLock() override { return lock_; }

  RasterEdge* allocateEdge() override {
    // The limit applies to edges alive now, not to all made so far, so freeing one makes room
    // again. Zero refuses the first edge and a negative limit turns the check off.
    if (edgeLimit >= 0 && live_ >= edgeLimit) return nullptr;
    ++live_;
    ++allocated;
    return new RasterEdge();
  }
  void freeEdge(RasterEdge* e) override {
    // Expects an edge from allocateEdge, given back once; otherwise live_ no longer matches the
    // edges in use.
    --live_;
    delete e;
  }
  void setAbortState(int reason) override { abortReason = reason; }
  bool aborting() const override { return abortReason != 0; }
  bool stagelessOutlineCapture() const override { return stageless; }

  void setVersion(int v) { version_ = v; }
  void setVersion8Rules(int on) { version8Rules_ = on; }
  int live() const { return live_; }

  int aborts = 0;
  bool failRamps = false;
  int abortReason = 0;
  int edgeLimit = -1;
  int allocated = 0;
  bool stageless = false;

 private:
  int version_;
  int version8Rules_ = -1;
  int live_ = 0;
  RasterThreadPools pools_;
  std::map<const uint32_t*, GradientRecord> ramps_;
  SpinLock lock_;
};

class TestCharacters : public CharacterLookup {
 public:
  BitmapImage* findBitmap(uint16_t id) override {
    auto it = bitmaps.find(id);
    return it == bitmaps.end() ? nullptr : it->second;
  }
  std::map<uint16_t, BitmapImage*> bitmaps;
};

class TestShapeTarget : public ShapeTarget {
 public:
  explicit TestShapeTarget(TestShapeHost& h, int version = 10) : host_(h), version_(version) {}
  // Adds one to frees as well, though nobody can read it by then.
  ~TestShapeTarget() { freeRenderCache(); }
  ShapeHost& host() override { return host_; }
  CharacterLookup* characters() override { return &chars; }
  int definingVersion() override { return version_; }
  // Returned by reference, like the fill list and flags, so callers change the target's own
  // fields.
  RasterEdge*& edgeList() override { return edges; }
  FillSource*& fillList() override { return fills; }
  uint32_t& nodeFlags() override { return flags; }
  // Counts every call, even when both lists are empty, so tests can check how often the cache was
  // dropped.
  void freeRenderCache() override {
    ++frees;
    freeEdgeList(host_, &edges);
    freeFillSourceChain(&fills);
  }
  bool maskMode() override { return mask; }
  bool parentSmoothsBitmaps() override { return smooth; }
  int32_t ratio() override { return ratioValue; }
  Rasterizer* rasterizer() override { return raster; }
  bool hasStage() override { return stage; }
  bool outlineCapture() override { return capture; }
  int stageFactor() override { return factor; }

  TestCharacters chars;
  RasterEdge* edges = nullptr;
  FillSource* fills = nullptr;
  uint32_t flags = 0;
  int frees = 0;
  bool mask = false, smooth = false, stage = true, capture = false;
  int32_t ratioValue = 0;
  Rasterizer* raster = nullptr;
  int factor = 4;

 private:
  TestShapeHost& host_;
  int version_;
};

}  // namespace tq
