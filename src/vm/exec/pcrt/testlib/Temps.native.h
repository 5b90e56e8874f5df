// Temps' native class: what the TempValues bodies need of the collector.
#pragma once

#include "gc/collector/collector.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"

namespace pctest {

class TempsClass : public tq::ClassClosure {
 public:
  TempsClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  void collect() {
    tq::Collector* c = tq::Collector::collectorOf(this);
    c->zct().reap(true);
    c->collect(true, false);
    c->collect(true, false);
  }
  double scannedTop() { return double(tq::scannedTemporaryTop(tq::Collector::collectorOf(this))); }
};

}  // namespace pctest
