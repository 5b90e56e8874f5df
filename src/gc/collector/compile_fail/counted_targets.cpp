// Compiled by the build's tests, never linked: a counted object held by a
// wrapper that neither counts nor pins it must not compile. Without a case
// macro the file holds only the valid forms and must compile.
#include "gc/collector/gc_object.h"

namespace tq {

struct CountedTarget : RcObjectBase {};
struct PlainTarget : GCTraceableObject {
  bool gcTrace(Collector*, size_t) override { return false; }
  GCMember<PlainTarget> plain;
  GCMemberRC<CountedTarget> counted;
#if defined(TQ_CASE_MEMBER)
  GCMember<CountedTarget> wrong;
#endif
};

void use(Collector* c, PlainTarget* p, CountedTarget* k) {
  p->plain = p;
  p->counted = k;
  GCRoot<PlainTarget> root(c, p);
  GCRootRC<CountedTarget> countedRoot(c, k);
#if defined(TQ_CASE_MEMBER)
  p->wrong = k;
#endif
#if defined(TQ_CASE_ROOT)
  GCRoot<CountedTarget> wrongRoot(c, k);
#endif
}

}  // namespace tq
