// Test support: a telemetry outlet that keeps the names of the spans it is
// given, in order, and nothing else; `on` switches it off as an inactive
// session would be.
#pragma once

#include <string>
#include <vector>

#include "player/core/runtime/telemetry_span.h"

namespace tq::testing {

struct SpanNamesOutlet final : PlayerTelemetryOutlet {
  bool active() override { return on; }
  uint64_t now() override { return 0; }
  void metric(const char*, int64_t) override {}
  void textMetric(const char*, const char*) override {}
  void span(const char* name, uint64_t, bool) override { spans.emplace_back(name); }
  void enableTag(const uint8_t*) override {}
  void frameService() override {}
  void shutdown() override {}
  bool on = true;
  std::vector<std::string> spans;
};

}  // namespace tq::testing
