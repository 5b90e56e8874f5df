// PrintJob and its option classes: printing is not supported here, so every
// operation that would print raises its error and the page queries answer
// zero; the three string properties are kept in a plain object.
#include <cmath>
#include <limits>

#include "bodies/Printing.bodies.h"
#include "player/script/native_checks.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::impl {

using api::glint_printing::PrintJob;
using api::glint_printing::PrintJobOptions;
using api::glint_printing::PrintMethod;

namespace {

String* stringOf(pc::Frame& f, pc::Value v) {
  // null and undefined stay null (the property was never given a text).
  return v.isNullOrUndefined() ? nullptr : f.toString(v);
}

}  // namespace

// The order matters: the table field is null while the base constructor runs, then
// initStubProperties makes the table, and only then can the three names be filled, since
// PrintJob_setStubProperty raises an error on a null table. Each name starts as null, so its
// getter answers a null string until a script sets it.
void PrintJob_ctor(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) {
  set_stubProperties(self, pc::Value::null());
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  PrintJob_initStubProperties(f, self);
  PrintJob_setStubProperty(f, self, f.str("orientation"_s), pc::Value::null());
  PrintJob_setStubProperty(f, self, f.str("printer"_s), pc::Value::null());
  PrintJob_setStubProperty(f, self, f.str("jobName"_s), pc::Value::null());
}

// Puts a new, empty Object in place of whatever table was there, so a second call would drop the
// values stored so far.
void PrintJob_initStubProperties(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) {
  set_stubProperties(self, f.construct(f.getDefinition("Object"_n)));
}

// The setters of orientation, printer and jobName all end here, with the property's own name as
// the key. A missing table is reported as TypeError 1009 before the write is tried.
void PrintJob_setStubProperty(pc::FrameOf<PrintJob>& f, NN<PrintJob> self, String* name, pc::Value value) {
  pc::Value table = stubProperties(self);
  if (table.isNullOrUndefined()) f.toplevel()->throwTypeError(1009);
  f.setByValue(table, pc::Value::of(name), value);
}

// Reads back what PrintJob_setStubProperty stored under the same key, with the same 1009 error for
// a missing table. The value comes back untyped; the getters turn it into a string through
// stringOf.
pc::Value PrintJob_getStubProperty(pc::FrameOf<PrintJob>& f, NN<PrintJob> self, String* name) {
  pc::Value table = stubProperties(self);
  if (table.isNullOrUndefined()) f.toplevel()->throwTypeError(1009);
  return f.getByValue(table, pc::Value::of(name));
}

String* PrintJob_get_orientation(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) {
  return stringOf(f, PrintJob_getStubProperty(f, self, f.str("orientation"_s)));
}
// The text is stored as given, with no check against known orientations. Setting "landscape" makes
// the getter answer "landscape", but the page sizes below stay 0.
void PrintJob_set_orientation(pc::FrameOf<PrintJob>& f, NN<PrintJob> self, String* value) {
  PrintJob_setStubProperty(f, self, f.str("orientation"_s), pc::Value::of(value));
}
String* PrintJob_get_printer(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) {
  return stringOf(f, PrintJob_getStubProperty(f, self, f.str("printer"_s)));
}
void PrintJob_set_printer(pc::FrameOf<PrintJob>& f, NN<PrintJob> self, String* value) {
  PrintJob_setStubProperty(f, self, f.str("printer"_s), pc::Value::of(value));
}
String* PrintJob_get_jobName(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) {
  return stringOf(f, PrintJob_getStubProperty(f, self, f.str("jobName"_s)));
}
void PrintJob_set_jobName(pc::FrameOf<PrintJob>& f, NN<PrintJob> self, String* value) {
  PrintJob_setStubProperty(f, self, f.str("jobName"_s), pc::Value::of(value));
}

// Raises on each call, whatever the job's state. The throw leaves the function, which is why no
// bool is returned after it.
bool PrintJob_start(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) {
  f.toplevel()->throwIOError(2055);
}
// Same error as PrintJob_start; neither the options nor the dialog flag is looked at.
bool PrintJob_start2(pc::FrameOf<PrintJob>& f, NN<PrintJob> self, api::glint_printing::PrintUIOptions uiOptions,
                     bool showPrintDialog) {
  f.toplevel()->throwIOError(2055);
}
// Does not ask whether a job was started: sending has its own error number, 2056, apart from the
// 2055 of starting and the 2057 of adding a page.
void PrintJob_send(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { f.toplevel()->throwIOError(2056); }
// The sprite, area, options and frame are not examined, so a null sprite gives the same 2057 as a
// real one.
void PrintJob_addPage(pc::FrameOf<PrintJob>& f, NN<PrintJob> self, api::glint_display::Sprite sprite,
                      api::glint_geom::Rectangle printArea, PrintJobOptions options, int32_t frameNum) {
  f.toplevel()->throwIOError(2057);
}
// An IllegalOperationError, not the IOError of the printing calls, so a script that catches only
// IOError does not catch this one. PrintJob_static_get_supportsPageSetupDialog answers false for
// scripts that ask first.
bool PrintJob_showPageSetupDialog(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) {
  f.toplevel()->throwIllegalOperationError(2037);
}
// Does nothing and raises nothing, so a script may call it in its cleanup after a start that
// failed.
void PrintJob_terminate(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) {}
void PrintJob_selectPaperSize(pc::FrameOf<PrintJob>& f, NN<PrintJob> self, String* paperSize) {}
int32_t PrintJob_get_copies(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { return 0; }
// The value is dropped: after setting 3 copies the getter still answers 0.
void PrintJob_set_copies(pc::FrameOf<PrintJob>& f, NN<PrintJob> self, int32_t value) {}
int32_t PrintJob_get_firstPage(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { return 0; }
int32_t PrintJob_get_lastPage(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { return 0; }
int32_t PrintJob_get_pageWidth(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { return 0; }
int32_t PrintJob_get_pageHeight(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { return 0; }
int32_t PrintJob_get_paperWidth(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { return 0; }
int32_t PrintJob_get_paperHeight(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { return 0; }
bool PrintJob_get_isColor(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { return false; }
double PrintJob_get_maxPixelsPerInch(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { return 0; }
// An empty handle is returned and no Rectangle is constructed, unlike the numeric queries, which
// answer a real 0.
api::glint_geom::Rectangle PrintJob_get_paperArea(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { return {}; }
api::glint_geom::Rectangle PrintJob_get_printableArea(pc::FrameOf<PrintJob>& f, NN<PrintJob> self) { return {}; }
// Must stay false as long as PrintJob_start raises, because scripts use it to decide whether to
// offer printing.
bool PrintJob_static_get_isSupported(pc::Frame& f, NN<PrintJob::Class> self) { return false; }
bool PrintJob_static_get_active(pc::Frame& f, NN<PrintJob::Class> self) { return false; }
bool PrintJob_static_get_supportsPageSetupDialog(pc::Frame& f, NN<PrintJob::Class> self) { return false; }
pc::ObjectHandle PrintJob_static_get_printers(pc::Frame& f, NN<PrintJob::Class> self) { return {}; }

// pixelsPerInch gets its initial NaN before the base constructor runs, and the argument is applied
// after it. NaN is unequal to every number, itself included, so a reader has to test for it with
// an is-NaN check.
void PrintJobOptions_ctor(pc::FrameOf<PrintJobOptions>& f, NN<PrintJobOptions> self, bool printAsBitmap) {
  self.set_pixelsPerInch(std::numeric_limits<double>::quiet_NaN());
  f.superConstruct<builtin::Object>(self);
  self.set_printAsBitmap(printAsBitmap);
}

// The value is kept before it is checked: a refused method still reads back.
void PrintJobOptions_set_printMethod(pc::FrameOf<PrintJobOptions>& f, NN<PrintJobOptions> self, String* value) {
  set__printMethod(self, value);
  NN<PrintMethod::Class> methods = f.classOf<PrintMethod>();
  // Compares by content with the class's own constants and returns at the first match. A null
  // value matches none of them, so it is stored and then reported by the throw below.
  for (String* accepted : {methods.AUTO(), methods.BITMAP(), methods.VECTOR()})
    if (value && f.stringEquals(value, accepted)) return;
  tq::throwNotAcceptedValue(f.toplevel(), "printMethod");
}

}  // namespace api::impl
