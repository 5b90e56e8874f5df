// Vecl: the recognizer worker's document class. Its fields are the
// worker's state. Each body runs the plain recognizer's function over a
// WorkerState whose six grids view the fields' fixed int vectors in place;
// the numbers and the small record lists are loaded before and stored
// after, so the fields are exactly what the steps leave. The message handler answers
// every message exactly once: a request that cannot be read gets the
// unreadable reply and one line on the worker's output, and the worker
// goes on.
#include "bodies/Vecl.bodies.h"
#include "api/glint/events/Event.h"
#include "api/glint/system/MessageChannel.h"
#include "api/glint/system/Worker.h"
#include "vecl/Vecl.h"

#include <memory>
#include <string>
#include <string_view>

#include "game/recognizer/classifiers.h"
#include "game/recognizer/feature_questions.h"
#include "game/recognizer/request.h"
#include "game/recognizer/worker_state.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace vecl::impl {

using api::glint_events::Event;
using api::glint_system::MessageChannel;
using api::glint_system::Worker;
namespace rec = tq::recognizer;

namespace {

// --- script values as plain data --------------------------------------------------

tq::ArrayObject* arrayOf(pc::Value v) { return dynamic_cast<tq::ArrayObject*>(v.object()); }
// A null result means the object is not a vector of doubles. readStrokes records that as
// isNumberVector false instead of raising, so judging the stroke is left to the recognizer's
// reader.
tq::DoubleVectorObject* numbersOf(pc::Value v) { return dynamic_cast<tq::DoubleVectorObject*>(v.object()); }
tq::IntVectorObject* intsOf(pc::Value v) { return dynamic_cast<tq::IntVectorObject*>(v.object()); }
tq::ObjectVectorObject* objectsOf(pc::Value v) { return dynamic_cast<tq::ObjectVectorObject*>(v.object()); }

// Element reads hand back a raw word. This wraps it as a Value again so that arrayOf, numbersOf
// and the other casts can be applied to it.
pc::Value valueOf(tq::Atom a) { return pc::Value::fromWord(a); }
// Decides whether decodeRequest converts a box entry. Converting an object could call its script
// conversion methods, so only values that are already numbers may reach toNumber.
bool isNumber(pc::Value v) { return v.isInt() || v.tag() == 7; }

// Reads one stroke list (an Array of number vectors) as plain strokes.
void readStrokes(pc::Frame& f, tq::ArrayObject* strokes, std::vector<rec::Stroke>& out) {
  const uint32_t n = strokes->getLengthProperty();
  // Sized before the loop so that stroke k of the output is always element k of the array, even
  // when that element is not a number vector and is skipped.
  out.resize(n);
  for (uint32_t k : f.loop(n)) {
    tq::DoubleVectorObject* v = numbersOf(valueOf(strokes->getUintProperty(k)));
    out[k].isNumberVector = v != nullptr;
    // resize keeps entries that were already in the vector, so old values are dropped here, before
    // the skip for an element that holds no numbers.
    out[k].values.clear();
    if (!v) continue;
    const uint32_t m = v->length();
    out[k].values.resize(m);
    for (uint32_t j = 0; j < m; ++j) out[k].values[j] = v->list().get(j);
  }
}

// The received message as plain data: only the kinds of value and the
// numbers the answer depends on. Reading runs no script.
void decodeRequest(pc::Frame& f, pc::Value message, rec::RawRequest& out) {
  tq::ArrayObject* list = arrayOf(message);
  out.isArray = list != nullptr;
  out.records.clear();
  // Anything but an Array leaves isArray false and the records empty. The refusal comes later,
  // from the code that reads the RawRequest.
  if (!list) return;
  const uint32_t n = list->getLengthProperty();
  out.records.resize(n);
  for (uint32_t i : f.loop(n)) {
    rec::RawRecord& r = out.records[i];
    tq::ArrayObject* record = arrayOf(valueOf(list->getUintProperty(i)));
    r.isArray = record != nullptr;
    // A bad record keeps its place in the list with isArray false, so the index of every later
    // record still matches the message. store and the removals depend on those indexes.
    if (!record) continue;
    r.length = record->getLengthProperty();
    // Only a record of exactly six elements is read further. For any other length the record
    // carries just that length, and its strokes and box stay as they were constructed.
    if (r.length != 6) continue;
    tq::ArrayObject* strokes = arrayOf(valueOf(record->getUintProperty(0)));
    r.strokesAreArray = strokes != nullptr;
    if (strokes) readStrokes(f, strokes, r.strokes);
    // Element 0 holds the strokes, so box entry k comes from element k + 1: k = 0 reads element 1
    // and k = 3 reads element 4. Element 5 counts towards the length but its value is not read
    // here.
    for (uint32_t k = 0; k < 4; ++k) {
      const pc::Value v = valueOf(record->getUintProperty(k + 1));
      r.boxIsNumber[k] = isNumber(v);
      // The 0 is only a filler for an entry that is not a number. boxIsNumber tells it apart from
      // a real 0.
      r.box[k] = r.boxIsNumber[k] ? f.toNumber(v) : 0;
    }
  }
}

// --- grids and record lists -----------------------------------------------------

// A fixed 32 x 48 grid (a fixed vector of fixed int vectors).
pc::ObjectHandle newGrid(pc::Frame& f) {
  tq::Toplevel* top = f.toplevel();
  tq::VectorFamilyClass* ints = tq::vectorFamilyOf(top, tq::VectorIntFamily::kClassNumber);
  // The outer vector gets its full length at once, so the loop below fills existing places instead
  // of appending.
  tq::VectorInstanceBase* grid = tq::newVectorOf(top, ints, rec::kGridColumns);
  pc::ObjectHandle handle{grid};
  for (uint32_t c = 0; c < uint32_t(rec::kGridColumns); ++c) {
    tq::VectorInstanceBase* column = ints->createVector(rec::kGridRows, true);
    static_cast<tq::ObjectVectorObject*>(grid)->setAtUintIndex(c, pc::Value::ofObject(column).word());
  }
  // The columns are already created fixed. Fixing the outer vector too means no column can be
  // added or removed later, which the views of viewOf count on.
  grid->set_fixed(true);
  return handle;
}

// Builds a new script list with a copy of each record, a vector of seven ints. Later changes to
// the script list do not reach the plain records, and the reverse holds too.
pc::ObjectHandle newList(pc::Frame& f, const rec::RecordList& records) {
  tq::Toplevel* top = f.toplevel();
  tq::VectorFamilyClass* ints = tq::vectorFamilyOf(top, tq::VectorIntFamily::kClassNumber);
  // Starts at length 0 and is not fixed, because records are appended one at a time here and
  // appendRecords may add more to such a list later.
  auto* list = static_cast<tq::ObjectVectorObject*>(tq::newVectorOf(top, ints, 0));
  pc::ObjectHandle handle{list};
  for (const rec::Record& r : records) {
    auto* v = static_cast<tq::IntVectorObject*>(ints->createVector(7, false));
    for (uint32_t k = 0; k < 7; ++k) v->setAtUintIndex(k, r[k]);
    // Writing at the index equal to the length appends: the first record goes to index 0, the next
    // to index 1.
    list->setAtUintIndex(list->length(), pc::Value::ofObject(v).word());
  }
  return handle;
}

// A grid's cells in place: each column's element block. The view is made
// and used within one body, where no script runs, so no column can be
// replaced or resized under it (the columns are fixed, and the collector
// moves no element block). A null grid or column raises 1009, one of
// another type 1034, and a grid or column too short the index error its
// first missing element would.
rec::GridView viewOf(pc::Frame& f, pc::ObjectHandle h) {
  tq::ObjectVectorObject* grid = objectsOf(f.deref(h));
  if (!grid) f.raise<builtin::TypeError>(1034);
  rec::GridView::Columns columns;
  // Runs to kGridColumns and not to the grid's own length. A longer grid has its extra columns
  // ignored, while a shorter one raises from getAtUintIndex at the first column it lacks.
  for (uint32_t c = 0; c < uint32_t(rec::kGridColumns); ++c) {
    tq::IntVectorObject* column = intsOf(f.deref(valueOf(grid->getAtUintIndex(c))));
    if (!column) f.raise<builtin::TypeError>(1034);
    // This read is made only for the error it raises. A column of length n that is too short is
    // read at index n, its first missing element, before its data pointer is taken.
    if (column->length() < uint32_t(rec::kGridRows)) (void)column->getAtUintIndex(column->length());
    // The pointer leads straight into the script vector, so whatever a step writes through the
    // view is in the field at once. That is why store has no code for grid cells.
    columns[c] = column->list().data();
  }
  return rec::GridView(columns);
}

// Copies the seven ints out of a script record. A shorter vector raises its own index error at the
// first missing element, and elements after the seventh are ignored.
rec::Record readRecord(pc::Frame& f, pc::Value v) {
  tq::IntVectorObject* r = intsOf(f.deref(v));
  if (!r) f.raise<builtin::TypeError>(1034);
  rec::Record out{};
  for (uint32_t k = 0; k < 7; ++k) out[k] = r->getAtUintIndex(k);
  return out;
}

// Writes into the vector the caller passed instead of making a new one, so every holder of that
// vector sees the new numbers. Vecl_ck and Vecl_bg rely on this when they return the handle they
// were given.
void writeRecord(pc::Frame& f, pc::Value v, const rec::Record& in) {
  tq::IntVectorObject* r = intsOf(f.deref(v));
  if (!r) f.raise<builtin::TypeError>(1034);
  for (uint32_t k = 0; k < 7; ++k) r->setAtUintIndex(k, in[k]);
}

// A null list reads as 1009, as the script's length read would raise.
void readList(pc::Frame& f, pc::ObjectHandle h, rec::RecordList& out) {
  tq::ObjectVectorObject* list = objectsOf(f.deref(h));
  if (!list) f.raise<builtin::TypeError>(1034);
  // The output is replaced, not extended. If a record in the middle of the list is bad, the raise
  // from readRecord leaves the output holding just the records before it.
  out.clear();
  for (uint32_t i : f.loop(list->length())) out.push_back(readRecord(f, valueOf(list->getAtUintIndex(i))));
}

// Unlike newList, this keeps the list object and what it already holds: a list of 2 records given
// 3 more ends with 5, the new ones last and in the order found.
void appendRecords(pc::Frame& f, pc::ObjectHandle h, const rec::RecordList& records) {
  tq::ObjectVectorObject* list = objectsOf(f.deref(h));
  if (!list) f.raise<builtin::TypeError>(1034);
  tq::VectorFamilyClass* ints = tq::vectorFamilyOf(f.toplevel(), tq::VectorIntFamily::kClassNumber);
  for (const rec::Record& r : records) {
    auto* v = static_cast<tq::IntVectorObject*>(ints->createVector(7, false));
    for (uint32_t k = 0; k < 7; ++k) v->setAtUintIndex(k, r[k]);
    list->setAtUintIndex(list->length(), pc::Value::ofObject(v).word());
  }
}

// --- the fields as a WorkerState ---------------------------------------------------

// The plain state over the fields' grids, with the strokes it points at.
struct Loaded {
  // Its grids are views into the script vectors, so the state is meant for use within the one body
  // that loaded it.
  std::unique_ptr<rec::WorkerState> s;
  // One list for each slot, filled by load and referred to by the slot, so it must live as long as
  // the state. Vecl_mc also hands these lists to its readability check.
  std::vector<rec::Stroke> strokes[3];
};

// One row for each slot: its index, then seventeen field names in the parameter order of the load
// and store macros. Only the position gives a name its meaning. In row 0, mV5 is the strokes, mV12
// the bend, mAA1 the grid and mV55 the digit. Two swapped names of the same type would still
// compile and mix up the fields in both directions. Neither macro uses the grid name, since cells
// are viewed in place.
#define VECL_SLOT_FIELDS(X)                                                                                  \
  X(0, mV5, mV6, mV7, mV8, mV9, mV10, mV11, mV12, mAA1, mV34, mV35, mV36, mV37, mV38, mV39, mV40, mV55)   \
  X(1, mV13, mV14, mV15, mV16, mV17, mV18, mV19, mV20, mAA2, mV41, mV42, mV43, mV44, mV45, mV46, mV47, mV56) \
  X(2, mV21, mV22, mV23, mV24, mV25, mV26, mV27, mV28, mAA3, mV48, mV49, mV50, mV51, mV52, mV53, mV54, mV57)

// `strokes` false leaves the slots' stroke lists unread, for a body that
// loads new ones before it draws (a request's answer).
void load(pc::Frame& f, NN<Vecl> self, Loaded& l, bool strokes = true) {
  // The order of this array is the order in which the state takes its grids: the three slot grids
  // first, then mV31, mV32 and mV33. A missing or wrong grid raises here, before the state is
  // built.
  const rec::GridView grids[] = {viewOf(f, mAA1(self)), viewOf(f, mAA2(self)), viewOf(f, mAA3(self)),
                                 viewOf(f, mV31(self)), viewOf(f, mV32(self)), viewOf(f, mV33(self))};
  l.s = std::make_unique<rec::WorkerState>(
      rec::WorkerState::Grids{grids[0], grids[1], grids[2], grids[3], grids[4], grids[5]});
  rec::WorkerState& s = *l.s;
// Copies one slot out of its fields. A stroke field that holds no Array, or a load with `strokes`
// false, leaves the slot with an empty list. The source is marked as loaded, so store leaves the
// stroke field alone unless a step changes that mark. Some fields are read through a method of
// self and others through a free function, so a new entry has to use the form its field has.
#define VECL_LOAD_SLOT(k, F_strokes, F_count, F_left, F_top, F_right, F_bottom, F_ink, F_bend, F_grid, F_e0, F_e1, F_e2, F_e3, F_e4, F_e5, F_e6, F_digit) \
  {                                                                                                     \
    rec::AreaSlot& slot = s.slots[k];                                                                   \
    if (tq::ArrayObject* a = strokes ? arrayOf(self.F_strokes()) : nullptr) readStrokes(f, a, l.strokes[k]); \
    slot.strokes = l.strokes[k];                                                                        \
    slot.source = rec::kStrokesAsLoaded;                                                                \
    slot.count = self.F_count();                                                                          \
    slot.left = self.F_left();                                                                            \
    slot.top = self.F_top();                                                                              \
    slot.right = self.F_right();                                                                          \
    slot.bottom = self.F_bottom();                                                                        \
    slot.ink = F_ink(self);                                                                               \
    slot.bend = F_bend(self);                                                                             \
    slot.extents = {F_e0(self), F_e1(self), F_e2(self), F_e3(self), F_e4(self), F_e5(self), F_e6(self)};              \
    slot.digit = self.F_digit();                                                                          \
  }
  VECL_SLOT_FIELDS(VECL_LOAD_SLOT)
#undef VECL_LOAD_SLOT
  readList(f, mGrL(self), s.mGrL);
  // readList raises on a null list, so Vecl_md must have created these lists before any body calls
  // load. The constructor sees to that in a worker.
  readList(f, mGrR(self), s.mGrR);
  readList(f, mGrT(self), s.mGrT);
  readList(f, mGrB(self), s.mGrB);
  readList(f, mGrLT(self), s.mGrLT);
  readList(f, mGrRB(self), s.mGrRB);
  readList(f, mGrRT(self), s.mGrRT);
  readList(f, mGrLB(self), s.mGrLB);
  readList(f, mV68(self), s.mV68);
  readList(f, mV67(self), s.mV67);
  readList(f, mV66(self), s.mV66);
  readList(f, mV65(self), s.mV65);
  readList(f, mV64(self), s.mV64);
  // mV69 is the one list that may still be null: Vecl_md does not create it, and classifyWriting
  // sets it. Null counts as empty here instead of raising.
  s.mV69.clear();
  if (!mV69(self).isNull()) readList(f, mV69(self), s.mV69);
  // These three values are inputs only as far as this class goes: store writes neither them nor
  // mV69 back.
  s.mV61 = mV61(self);
  s.mV62 = mV62(self);
  s.mV63 = mV63(self);
}

// Stores the state back; `request` is the message whose records a slot may
// have been loaded from. Lists are stored as new lists, as the worker's
// steps make them.
void store(pc::Frame& f, NN<Vecl> self, const Loaded& l, pc::Value request, bool lists = true) {
  const rec::WorkerState& s = *l.s;
  // Bodies that load no strokes from a message pass a null request. No record is then looked up,
  // and the stroke fields change only for a slot marked as reset.
  tq::ArrayObject* records = arrayOf(request);
// The slot's source decides its stroke field. A reset slot gets a new empty Array. A source of 0
// or more is an index into the request, so source 2 stores element 0 of record 2, the very Array
// in the message and not a copy. In other cases the field keeps its Array. The indexes count
// records as they were decoded, so store has to run before a record is removed from the request.
#define VECL_STORE_SLOT(k, F_strokes, F_count, F_left, F_top, F_right, F_bottom, F_ink, F_bend, F_grid, F_e0, F_e1, F_e2, F_e3, F_e4, F_e5, F_e6, F_digit) \
  {                                                                                                      \
    const rec::AreaSlot& slot = s.slots[k];                                                              \
    if (slot.source == rec::kStrokesReset) {                                                             \
      self.set_##F_strokes(f.construct<builtin::Array>());                                                 \
    } else if (slot.source >= 0 && records) {                                                            \
      tq::ArrayObject* record = arrayOf(valueOf(records->getUintProperty(uint32_t(slot.source))));       \
      self.set_##F_strokes(f.as<builtin::Array>(valueOf(record->getUintProperty(0))));                     \
    }                                                                                                    \
    self.set_##F_count(slot.count);                                                                        \
    self.set_##F_left(slot.left);                                                                          \
    self.set_##F_top(slot.top);                                                                            \
    self.set_##F_right(slot.right);                                                                        \
    self.set_##F_bottom(slot.bottom);                                                                      \
    set_##F_ink(self, slot.ink);                                                                           \
    set_##F_bend(self, slot.bend);                                                                         \
    set_##F_e0(self, slot.extents[0]);                                                                     \
    set_##F_e1(self, slot.extents[1]);                                                                     \
    set_##F_e2(self, slot.extents[2]);                                                                     \
    set_##F_e3(self, slot.extents[3]);                                                                     \
    set_##F_e4(self, slot.extents[4]);                                                                     \
    set_##F_e5(self, slot.extents[5]);                                                                     \
    set_##F_e6(self, slot.extents[6]);                                                                     \
    self.set_##F_digit(slot.digit);                                                                        \
  }
  VECL_SLOT_FIELDS(VECL_STORE_SLOT)
#undef VECL_STORE_SLOT
  if (!lists) return;
  // Each list field gets a new object here, so a reference taken earlier to the old list no longer
  // follows the field. Bodies that must leave the list objects in place pass `lists` false and
  // return above.
  set_mGrL(self, newList(f, s.mGrL));
  set_mGrR(self, newList(f, s.mGrR));
  set_mGrT(self, newList(f, s.mGrT));
  set_mGrB(self, newList(f, s.mGrB));
  set_mGrLT(self, newList(f, s.mGrLT));
  set_mGrRB(self, newList(f, s.mGrRB));
  set_mGrRT(self, newList(f, s.mGrRT));
  set_mGrLB(self, newList(f, s.mGrLB));
  set_mV68(self, newList(f, s.mV68));
  set_mV67(self, newList(f, s.mV67));
  set_mV66(self, newList(f, s.mV66));
  set_mV65(self, newList(f, s.mV65));
  set_mV64(self, newList(f, s.mV64));
}

// The script error a plain step reported, raised as the worker would.
void raiseScriptError(pc::Frame& f, int32_t error) {
  // raise does not return, so the cases need no break. Every code without a case of its own ends
  // as RangeError 1125.
  switch (error) {
    case 0: return;
    case rec::kErrorNullReference: f.raise<builtin::TypeError>(1009);
    case rec::kErrorUndefined: f.raise<builtin::TypeError>(1010);
    default: f.raise<builtin::RangeError>(1125);
  }
}

// The error is looked at first, so an answer is handed on only when the classifier reported none.
bool answerOf(pc::Frame& f, rec::ClassifierResult r) {
  raiseScriptError(f, r.error);
  return r.answer;
}

// The list tests' exit lines, as literals of this library.
void traceExit(pc::Frame& f, std::string_view line) {
  // Each line is matched by its full text. A line without a branch here prints nothing, so a new
  // exit line in the recognizer also needs a branch in this chain.
  if (line == "Exit M: 001") imports::trace(f, "Exit M: 001"_s);
  else if (line == "Exit M: 002") imports::trace(f, "Exit M: 002"_s);
  else if (line == "Exit M: 003") imports::trace(f, "Exit M: 003"_s);
  else if (line == "Exit M: 004") imports::trace(f, "Exit M: 004"_s);
  else if (line == "Exit C: 001") imports::trace(f, "Exit C: 001"_s);
  else if (line == "Exit C: 002") imports::trace(f, "Exit C: 002"_s);
  else if (line == "Exit C: 003") imports::trace(f, "Exit C: 003"_s);
  else if (line == "Exit C: 005") imports::trace(f, "Exit C: 005"_s);
}

rec::TraceSink sinkOf(pc::Frame& f) {
  // The lambda captures nothing and gets the frame back through the context pointer. The sink
  // holds only the frame's address, so it must not outlive the body that made it.
  return {[](void* c, std::string_view line) { traceExit(*static_cast<pc::Frame*>(c), line); }, &f};
}

// Shared body of the eight directional scans. The scan fills a plain list first, and its records
// are appended to the caller's list after the state is stored.
void scanBody(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, pc::ObjectHandle results, bool cleanUp,
              void (*scan)(rec::WorkerState&, int, rec::RecordList&, bool)) {
  // Done only for its null check: a null results list raises before the state is loaded and before
  // a scan can write to a grid.
  f.deref(results);
  Loaded l;
  load(f, self, l);
  rec::RecordList found;
  scan(*l.s, area, found, cleanUp);
  // The list fields are not replaced here. If the caller passed one of them as `results`, it is
  // still the field's own object when the records are appended below.
  store(f, self, l, pc::Value::null(), false);
  appendRecords(f, results, found);
}

}  // namespace

// --- start-up and messages ---------------------------------------------------------

void Vecl_ctor(pc::FrameOf<Vecl>& f, NN<Vecl> self) {
  // The three stroke fields get their Arrays before the base class is constructed, and they get
  // them in every instance, in a worker or not.
  self.set_mV5(f.construct<builtin::Array>());
  self.set_mV13(f.construct<builtin::Array>());
  self.set_mV21(f.construct<builtin::Array>());
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<Worker> current = f.deref(f.classOf<Worker>().current());
  // In the primordial worker construction ends here. Such an instance has no grids, lists or
  // channels, so a body that calls load on it would raise on the first null grid.
  if (current.isPrimordial()) return;
  // Column by column across the six grids, as the worker makes them.
  set_mAA1(self, newGrid(f));
  set_mAA2(self, newGrid(f));
  set_mAA3(self, newGrid(f));
  set_mV31(self, newGrid(f));
  set_mV32(self, newGrid(f));
  set_mV33(self, newGrid(f));
  // The grids must exist before this call, because it clears the three slot grids through views.
  Vecl_me(f, self);
  Vecl_md(f, self);
  // Half of mV2 less one: an mV2 of 5 would give 2, and an even value gives a half, as 4 gives
  // 1.5.
  set_mV3(self, (mV2(self) - 1) * 0.5);
  // Both channels are looked up by name among the worker's shared properties, so the side that
  // starts the worker has to set them under exactly these two names beforehand.
  set_mV59(self, f.as<MessageChannel>(current.getSharedProperty(f.str("mainToWorker"_s))));
  set_mV60(self, f.as<MessageChannel>(current.getSharedProperty(f.str("workerToMain"_s))));
  // The listener is added last, when the grids, lists and both channels are in place, since
  // Vecl_mg uses all of them on the first message.
  f.deref(mV59(self)).addEventListener(f.str("channelMessage"_s), pc::ObjectHandle{f.get(self, "mg"_n).object()});
}

void Vecl_mg(pc::FrameOf<Vecl>& f, NN<Vecl> self, Event event) {
  (void)event;
  NN<MessageChannel> in = f.deref(mV59(self));
  // This is the reply sent when the event arrives but no message is waiting. It is replaced as
  // soon as a message is found.
  rec::Reply reply = rec::nothingWaitingReply();
  std::string error;
  // Kept outside the guarded block so that the error can still be reported and answered after the
  // catch.
  pc::Value raised = pc::Value::undefined();
  bool failed = false;
  if (in.messageAvailable()) {
    // Clears the nothing-waiting reply before anything can raise, so a failure before the answer
    // leaves -1 in the entries that are not set below.
    reply.fill(-1);
    pc::Value message = in.receive(false);
    // Whatever the answer raises still ends in this message's one reply.
    f.tryCatch(
        [&] {
          // The field and the message are now the same Array, so the removals further down also
          // shorten the list that Vecl_ab and Vecl_aa read.
          set_mV58(self, f.as<builtin::Array>(message));
          Loaded l;
          // The old strokes are not read, as the answer loads new ones from the request before it
          // draws.
          load(f, self, l, false);
          rec::RawRequest request;
          decodeRequest(f, message, request);
          const rec::Answer a = rec::answerRequest(*l.s, request, sinkOf(f));
          reply = a.reply;
          error = a.error;
          // Must come before the removals. A slot's source is an index into the whole message;
          // with record 0 already gone, source 2 would pick up what had been record 3.
          store(f, self, l, message);
          // The two list tests take their areas out of the worker's own copy.
          if (reply[7] == 1) arrayOf(message)->removeAt(0);
          // This index applies to the list as the first removal left it. From records A, B, C with
          // reply[7] at 1 and reply[8] at 1, A goes first and then C.
          if (reply[8] >= 0) arrayOf(message)->removeAt(reply[8]);
        },
        pc::onAny([&](pc::Value thrown) {
          raised = thrown;
          failed = true;
        }));
  }
  if (failed) {
    // Only the first two entries are overwritten. The others keep what they held when the error
    // was raised, which is -1 if it came before the answer was taken over.
    reply[0] = rec::kNotADigit;
    reply[1] = rec::kNotADigit;
    imports::trace(f, "Error: unreadable request: answering raised"_s, raised);
  } else if (!error.empty()) {
    const std::string line = "unreadable request: " + error;
    imports::trace(f, "Error:"_s, f.core()->newStringLatin1(line.c_str()));
  }
  // The reply is copied into a fresh Array, entry by entry in the same order, and sent on every
  // path: answered, refused, raised or nothing waiting.
  NN<builtin::Array> result = f.construct<builtin::Array>();
  auto* out = static_cast<tq::ArrayObject*>(result.p);
  for (uint32_t i = 0; i < reply.size(); ++i) out->setUintProperty(i, pc::Value::of(reply[i]).word());
  f.deref(mV60(self)).send(result, -1);
}

// --- slots, rasterising and classifying --------------------------------------------

void Vecl_mf(pc::FrameOf<Vecl>& f, NN<Vecl> self) {
  Loaded l;
  load(f, self, l);
  // The step works on the loaded state, and the store after it passes `lists` false, so the list
  // fields keep their objects.
  rec::mf(*l.s);
  store(f, self, l, pc::Value::null(), false);
}

void Vecl_me(pc::FrameOf<Vecl>& f, NN<Vecl> self) {
  // Clears the cells in place, so the grid objects stay the same and no store is needed. The grids
  // mV31, mV32 and mV33 are left as they are.
  viewOf(f, mAA1(self)).clear();
  viewOf(f, mAA2(self)).clear();
  viewOf(f, mAA3(self)).clear();
}

void Vecl_mc(pc::FrameOf<Vecl>& f, NN<Vecl> self) {
  Loaded l;
  load(f, self, l);
  // A slot's strokes that could not be drawn (a damaged stroke, a point
  // outside the grid) raise as the worker's index reads would.
  for (int k = 0; k < 3; ++k) {
    rec::AreaSlot& slot = l.s->slots[k];
    // A slot without strokes has nothing to check, so its box is not looked at.
    if (slot.count <= 0) continue;
    rec::Area a;
    a.strokes = &l.strokes[k];
    a.left = slot.left;
    a.top = slot.top;
    a.right = slot.right;
    a.bottom = slot.bottom;
    std::string why;
    // All slots are checked before the first one is drawn, so a raise here leaves the grids and
    // fields as they were. The text in `why` is dropped, since the error carries only its number.
    if (!rec::strokesReadable(a, &why)) f.raise<builtin::RangeError>(1125);
  }
  rec::mc(*l.s);
  store(f, self, l, pc::Value::null(), false);
}

void Vecl_mb(pc::FrameOf<Vecl>& f, NN<Vecl> self) {
  Loaded l;
  load(f, self, l);
  const int32_t error = rec::mb(*l.s);
  // The state is stored before the error is raised, so after a failure the fields show what the
  // steps had done up to that point.
  store(f, self, l, pc::Value::null());
  raiseScriptError(f, error);
}

void Vecl_md(pc::FrameOf<Vecl>& f, NN<Vecl> self) {
  // Each call below makes a list of its own from this empty one, so no two fields share an object.
  // load needs all thirteen of them to be present.
  const rec::RecordList none;
  set_mGrL(self, newList(f, none));
  set_mGrR(self, newList(f, none));
  set_mGrT(self, newList(f, none));
  set_mGrB(self, newList(f, none));
  set_mGrLT(self, newList(f, none));
  set_mGrRB(self, newList(f, none));
  set_mGrRT(self, newList(f, none));
  set_mGrLB(self, newList(f, none));
  set_mV68(self, newList(f, none));
  set_mV67(self, newList(f, none));
  set_mV66(self, newList(f, none));
  set_mV65(self, newList(f, none));
  set_mV64(self, newList(f, none));
}

int32_t Vecl_ma(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t numOfVectors, int32_t area) {
  Loaded l;
  load(f, self, l);
  int32_t error = 0;
  const int32_t digit = rec::ma(*l.s, numOfVectors, area, &error);
  // Stored before the error check, as in Vecl_mb. The digit is returned only if no error was
  // reported.
  store(f, self, l, pc::Value::null());
  raiseScriptError(f, error);
  return digit;
}

// --- the list tests and the shape features -----------------------------------------

namespace {

// mV58 as checked areas; a list the reader refuses raises 1010, as reading
// a missing element of it would.
struct ListView {
  // An Area refers to its strokes by pointer, so the decoded request is kept beside the areas for
  // as long as they are used.
  rec::RawRequest raw;
  std::vector<rec::Area> areas;
};
void readList58(pc::Frame& f, NN<Vecl> self, ListView& v) {
  // A null mV58 raises 1009 at the deref, before decoding. One that is set but malformed gives
  // 1010 below.
  decodeRequest(f, f.deref(mV58(self)), v.raw);
  std::string error;
  v.areas = rec::readAreas(v.raw, &error);
  if (!error.empty()) f.raise<builtin::TypeError>(1010);
}

}  // namespace

// Works on the areas alone and loads no state. An answer of 1 takes the first record out of mV58
// itself, so the next reader of the list starts at the record after it.
int32_t Vecl_ab(pc::FrameOf<Vecl>& f, NN<Vecl> self) {
  ListView v;
  readList58(f, self, v);
  const int32_t r = rec::ab(v.areas, sinkOf(f));
  if (r == 1) arrayOf(f.deref(mV58(self)))->removeAt(0);
  return r;
}

int32_t Vecl_aa(pc::FrameOf<Vecl>& f, NN<Vecl> self) {
  ListView v;
  readList58(f, self, v);
  Loaded l;
  load(f, self, l);
  std::string error;
  const int32_t r = rec::aa(*l.s, v.areas, sinkOf(f), &error);
  // mV58 serves as the request here, so a slot loaded from one of its records gets that record's
  // stroke Array. This has to precede the removal below, which shifts the indexes.
  store(f, self, l, f.deref(mV58(self)));
  if (!error.empty()) f.raise<builtin::RangeError>(1125);
  // Reached only without an error. A negative answer removes nothing; otherwise it is the index of
  // the record to take out.
  if (r >= 0) arrayOf(f.deref(mV58(self)))->removeAt(r);
  return r;
}

namespace {
// Loads the state, works out the area's features and returns them by value. Nothing is stored, so
// the plain classifiers and questions below change no number or list field through this call.
rec::AreaFeatures featuresFor(pc::Frame& f, NN<Vecl> self, int32_t area) {
  Loaded l;
  load(f, self, l);
  return rec::featuresOf(*l.s, area);
}
}  // namespace

bool Vecl_ad(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, pc::ObjectHandle trap, bool useOnlyAverage,
             bool absolutePosition, double minX, double maxX, double minY, double maxY) {
  // The trap is read before the state is loaded, so a null or short record raises first.
  const rec::Record r = readRecord(f, trap);
  return rec::ad(featuresFor(f, self, area), area, r, useOnlyAverage, absolutePosition, minX, maxX, minY, maxY);
}

uint32_t Vecl_bf(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, pc::ObjectHandle traps, bool useOnlyAverage,
                 bool absolutePosition, double minX, double maxX, double minY, double maxY) {
  rec::RecordList list;
  // The whole list is copied up front, so one bad record raises even if the question could have
  // been settled by an earlier one.
  readList(f, traps, list);
  return rec::bf(featuresFor(f, self, area), area, list, useOnlyAverage, absolutePosition, minX, maxX, minY, maxY);
}

bool Vecl_ae(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, int32_t depth, double maxValue, bool absolute) {
  // This and the next three questions go through answerOf, so an error from the recognizer becomes
  // a script error instead of a false.
  return answerOf(f, rec::ae(featuresFor(f, self, area), area, depth, maxValue, absolute));
}

bool Vecl_af(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, int32_t depth, double maxValue, bool absolute) {
  return answerOf(f, rec::af(featuresFor(f, self, area), area, depth, maxValue, absolute));
}

bool Vecl_bb(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area) {
  return answerOf(f, rec::bb(featuresFor(f, self, area), area));
}

bool Vecl_bc(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area) {
  return answerOf(f, rec::bc(featuresFor(f, self, area), area));
}

// --- shape tracing and the pocket fill ---------------------------------------------

void Vecl_cm(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area) {
  Loaded l;
  load(f, self, l);
  rec::cm(*l.s, area);
  // Stores the lists as well, so after this call the list fields hold new objects even where their
  // records did not change.
  store(f, self, l, pc::Value::null());
}

void Vecl_cl(pc::FrameOf<Vecl>& f, NN<Vecl> self, pc::ObjectHandle area) {
  (void)self;
  // Works in place on the grid the caller passed, which need not be one of the fields. No state is
  // loaded, so there is nothing to store.
  rec::cl(viewOf(f, area));
}

pc::ObjectHandle Vecl_ck(pc::FrameOf<Vecl>& f, NN<Vecl> self, pc::ObjectHandle area, int32_t x, int32_t y,
                         pc::ObjectHandle pixelCounter) {
  (void)self;
  const rec::GridView g = viewOf(f, area);
  rec::Record r = readRecord(f, pixelCounter);
  // The view holds bare column pointers, so a start cell outside the grid must be stopped here.
  // The valid range is 0 to kGridColumns - 1 for x and 0 to kGridRows - 1 for y.
  if (x < 0 || x >= rec::kGridColumns || y < 0 || y >= rec::kGridRows) f.raise<builtin::RangeError>(1125);
  rec::ck(g, x, y, r);
  // The step counted in a plain copy, so the numbers must be written back into the caller's
  // vector. The grid needs no such step, as it was changed through the view.
  writeRecord(f, pixelCounter, r);
  return pixelCounter;
}

bool Vecl_cj(pc::FrameOf<Vecl>& f, NN<Vecl> self, pc::ObjectHandle loop, int32_t depth) {
  const rec::Record r = readRecord(f, loop);
  Loaded l;
  load(f, self, l);
  // Only the answer leaves this body; the loaded numbers and lists are dropped without a store.
  return rec::cj(*l.s, r, depth);
}

pc::ObjectHandle Vecl_bg(pc::FrameOf<Vecl>& f, NN<Vecl> self, pc::ObjectHandle area, int32_t x, int32_t y,
                         int32_t color, pc::ObjectHandle pixelCounter) {
  (void)self;
  const rec::GridView g = viewOf(f, area);
  rec::Record r = readRecord(f, pixelCounter);
  // Same order as in Vecl_ck: grid and record are read first, so their errors come before the one
  // for a start cell out of range.
  if (x < 0 || x >= rec::kGridColumns || y < 0 || y >= rec::kGridRows) f.raise<builtin::RangeError>(1125);
  rec::bg(g, x, y, color, r);
  writeRecord(f, pixelCounter, r);
  return pixelCounter;
}

// --- the directional scans -----------------------------------------------------------

void Vecl_ca(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, pc::ObjectHandle results, bool cleanUp) {
  // The eight scan methods from here on differ only in the recognizer function they hand to
  // scanBody, which does the loading, storing and appending for all of them.
  scanBody(f, self, area, results, cleanUp, rec::ca);
}
void Vecl_cb(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, pc::ObjectHandle results, bool cleanUp) {
  scanBody(f, self, area, results, cleanUp, rec::cb);
}
void Vecl_cc(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, pc::ObjectHandle results, bool cleanUp) {
  scanBody(f, self, area, results, cleanUp, rec::cc);
}
void Vecl_cd(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, pc::ObjectHandle results, bool cleanUp) {
  scanBody(f, self, area, results, cleanUp, rec::cd);
}
void Vecl_ce(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, pc::ObjectHandle results, bool cleanUp) {
  scanBody(f, self, area, results, cleanUp, rec::ce);
}
void Vecl_cf(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, pc::ObjectHandle results, bool cleanUp) {
  scanBody(f, self, area, results, cleanUp, rec::cf);
}
void Vecl_cg(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, pc::ObjectHandle results, bool cleanUp) {
  scanBody(f, self, area, results, cleanUp, rec::cg);
}
void Vecl_ch(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t area, pc::ObjectHandle results, bool cleanUp) {
  scanBody(f, self, area, results, cleanUp, rec::ch);
}

// --- the classifiers -----------------------------------------------------------------

namespace {

// The 5 and 4 classifiers leave their working copy and scratch list.
template <class Ask>
bool classifyWriting(pc::Frame& f, NN<Vecl> self, int32_t area, const Ask& ask) {
  Loaded l;
  load(f, self, l);
  // Held as a local that can be changed, because the classifier writes into these features. The
  // parts worth keeping are copied out after it has run.
  rec::AreaFeatures features = rec::featuresOf(*l.s, area);
  const rec::TrapRescan rescan = [](rec::TrapFinder finder, rec::Grid& g, rec::RecordList& out) -> int32_t {
    // Right and RightBottom map to their own directions; every other finder is scanned as
    // LeftBottom. A new kind of finder would need its own branch here.
    const rec::ScanDirection d = finder == rec::TrapFinder::Right         ? rec::ScanDirection::Right
                                 : finder == rec::TrapFinder::RightBottom ? rec::ScanDirection::RightBottom
                                                                          : rec::ScanDirection::LeftBottom;
    rec::scanGrid(g, d, out, true, 4);
    return 0;
  };
  const rec::ClassifierResult r = ask(features, rescan, rec::ra);
  // The state's mV32 is a view, so this copy lands in the field's own cells without a store.
  l.s->mV32.copyFrom(features.mV32);
  // The only place here that sets mV69. It gets a new list on each call, and the next load reads
  // it back.
  set_mV69(self, newList(f, features.mV69));
  // Comes last so that the working copy and the scratch list are kept even when the classifier
  // reported an error and this raises.
  return answerOf(f, r);
}

}  // namespace

// The plain classifiers run on features that last for just this one call and write nothing back.
// Vecl_rf and Vecl_re go through classifyWriting instead.
bool Vecl_rj(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t n, int32_t area, bool skip) {
  return answerOf(f, rec::rj(featuresFor(f, self, area), n, area, skip));
}
bool Vecl_ri(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t n, int32_t area, bool skip, bool skipTopCheck) {
  return answerOf(f, rec::ri(featuresFor(f, self, area), n, area, skip, skipTopCheck));
}
bool Vecl_rh(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t n, int32_t area, bool skip) {
  return answerOf(f, rec::rh(featuresFor(f, self, area), n, area, skip));
}
bool Vecl_rg(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t n, int32_t area, bool skip) {
  return answerOf(f, rec::rg(featuresFor(f, self, area), n, area, skip));
}
bool Vecl_rf(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t n, int32_t area, bool skip) {
  return classifyWriting(f, self, area, [&](rec::AreaFeatures& a, const rec::TrapRescan& r, const rec::DigitNineCheck& nine) {
    return rec::rf(a, n, area, skip, r, nine);
  });
}
bool Vecl_re(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t n, int32_t area, bool skip) {
  // The third argument is accepted only because classifyWriting passes it to every caller; this
  // classifier does not use it.
  return classifyWriting(f, self, area, [&](rec::AreaFeatures& a, const rec::TrapRescan& r, const rec::DigitNineCheck&) {
    return rec::re(a, n, area, skip, r);
  });
}
bool Vecl_rd(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t n, int32_t area, bool skip) {
  return answerOf(f, rec::rd(featuresFor(f, self, area), n, area, skip));
}
bool Vecl_rc(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t n, int32_t area, bool skip) {
  return answerOf(f, rec::rc(featuresFor(f, self, area), n, area, skip));
}
bool Vecl_rb(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t n, int32_t area, bool skip) {
  return answerOf(f, rec::rb(featuresFor(f, self, area), n, area, skip));
}
bool Vecl_ra(pc::FrameOf<Vecl>& f, NN<Vecl> self, int32_t n, int32_t area, bool skip, bool skipProbably4Check) {
  return answerOf(f, rec::ra(featuresFor(f, self, area), n, area, skip, skipProbably4Check));
}

}  // namespace vecl::impl
