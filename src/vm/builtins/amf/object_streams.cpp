/*
 * Native side of the script-visible object stream classes. The stream objects do no encoding
 * themselves: they check their arguments and forward to an `Amf3ObjectOutput`, `Amf3ObjectInput`
 * or property sink that they point to and that must be attached for the call to reach the data.
 * Creating one of these classes first installs the AMF3 codec. The encoding class also holds the
 * process's dynamic property writer, which `callDynamicPropertyWriter` runs with a temporary
 * output object bound to the encoder's sink.
 */
#include "vm/builtins/amf/object_streams.h"

#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

String* latin1(Toplevel* t, const char* s) { return t->core()->newStringLatin1(s); }

// Allocates room for a `T` and constructs it in place, taking the instance table and prototype
// from the class. `T` therefore needs a constructor of exactly those two arguments.
template <class T>
T* createNative(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(T));
  return ::new (mem) T(itable, cls->prototype());
}

// Registers `T::createInstance` twice, on the instance table when there is one and on the class
// closure, so both hold the same creator. The codec install is idempotent, so repeating it for
// each class is harmless.
template <class C, class T>
ClassClosure* createNativeClass(DispatchTable* classTable, ScriptObject* delegate) {
  installAmf3ObjectCodec();
  if (DispatchTable* itable = classTable->instanceTable()) itable->setCreator(&T::createInstance);
  void* mem = ScriptObject::allocate(classTable, sizeof(C));
  auto* cls = ::new (mem) C(classTable, delegate);
  cls->setInstanceCreator(&T::createInstance);
  cls->createPrototypeObject();
  return cls;
}

// Accepts 0 and 3 only; 1, 2 or 4, for instance, raises ArgumentError 2008.
void checkEncoding(Toplevel* t, uint32_t e) {
  if (e != 0 && e != 3) t->throwArgumentError(2008, {latin1(t, "objectEncoding")});
}

String* endianName(DataIOBase& io, ScriptCore* core) {
  return core->internStringLatin1(io.littleEndian() ? "littleEndian" : "bigEndian");
}

// Interns the argument so that the two names can be compared by address. A null raises TypeError
// 2007, an unknown name ArgumentError 2008, and in both cases the stream keeps its old byte order.
void setEndian(DataIOBase& io, Toplevel* t, String* e) {
  if (!e) t->throwTypeError(2007, {latin1(t, "endian")});
  ScriptCore* core = t->core();
  String* interned = core->internString(e);
  if (interned == core->internStringLatin1("littleEndian"))
    io.endian = DataIOBase::kLittleEndian;
  else if (interned == core->internStringLatin1("bigEndian"))
    io.endian = DataIOBase::kBigEndian;
  else
    t->throwArgumentError(2008, {latin1(t, "type")});
}

// Instance creator that always throws, so it has no object to return.
ScriptObject* refuseInstance(ClassClosure* cls) {
  Toplevel* t = cls->toplevel();
  t->throwTypeError(2012, {latin1(t, "ObjectEncoding")});
}

}  // namespace

// --- ObjectOutput --------------------------------------------------------------------

ScriptObject* ObjectOutputObject::createInstance(ClassClosure* cls) { return createNative<ObjectOutputObject>(cls); }

// The methods below call this before they test their arguments, so an object without an encoder
// reports that error first, even when an argument is null too.
Amf3ObjectOutput& ObjectOutputObject::out() {
  if (!out_) toplevel()->throwTypeError(2007, {latin1(toplevel(), "[INTERNAL ERROR m_out]")});
  return *out_;
}

void ObjectOutputObject::writeBytes(pc::Value bytes, uint32_t offset, uint32_t length) {
  Amf3ObjectOutput& o = out();
  ByteArrayObject* source = ByteArrayObject::asByteArray(Atom(bytes.word()));
  if (!source) toplevel()->throwTypeError(2007, {latin1(toplevel(), "bytes")});
  // A length of 0 is the rest of the array from the offset.
  if (length == 0) {
    // Tested before the subtraction, which is unsigned: offset 11 in a 10-byte array would
    // otherwise wrap to a huge length. Offset 4 gives 6 bytes.
    if (offset > source->bytes().length()) toplevel()->throwRangeError(2006);
    length = source->bytes().length() - offset;
    // An offset equal to the array's length passes the test above and leaves nothing to write.
    if (length == 0) return;
  }
  o.writeBytes(source->bytes(), offset, length);
}

void ObjectOutputObject::writeMultiByte(String* value, String* charSet) {
  Amf3ObjectOutput& o = out();
  if (!value) toplevel()->throwTypeError(2007, {latin1(toplevel(), "value")});
  if (!charSet) toplevel()->throwTypeError(2007, {latin1(toplevel(), "charSet")});
  o.writeMultiByte(value, charSet);
}

void ObjectOutputObject::writeUTF(String* value) {
  Amf3ObjectOutput& o = out();
  if (!value) toplevel()->throwTypeError(2007, {latin1(toplevel(), "value")});
  o.writeUTF(value);
}

void ObjectOutputObject::writeUTFBytes(String* value) {
  Amf3ObjectOutput& o = out();
  if (!value) toplevel()->throwTypeError(2007, {latin1(toplevel(), "value")});
  o.writeUTFBytes(value);
}

void ObjectOutputObject::set_objectEncoding(uint32_t e) {
  Amf3ObjectOutput& o = out();
  // Checked before the store, so a refused value leaves the current encoding in place.
  checkEncoding(toplevel(), e);
  // Kept for the getter; writeObject here always writes AMF3.
  o.objectEncoding = e;
}

String* ObjectOutputObject::get_endian() { return endianName(out(), core()); }
void ObjectOutputObject::set_endian(String* e) { setEndian(out(), toplevel(), e); }

ClassClosure* ObjectOutputClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  return createNativeClass<ObjectOutputClass, ObjectOutputObject>(classTable, delegate);
}

// --- ObjectInput ---------------------------------------------------------------------

ScriptObject* ObjectInputObject::createInstance(ClassClosure* cls) { return createNative<ObjectInputObject>(cls); }

// Counterpart of `out()` for reading: the decoder is tested before the arguments are.
Amf3ObjectInput& ObjectInputObject::in() {
  if (!in_) toplevel()->throwTypeError(2007, {latin1(toplevel(), "[INTERNAL ERROR m_in]")});
  return *in_;
}

void ObjectInputObject::readBytes(pc::Value bytes, uint32_t offset, uint32_t length) {
  Amf3ObjectInput& i = in();
  ByteArrayObject* target = ByteArrayObject::asByteArray(Atom(bytes.word()));
  if (!target) toplevel()->throwTypeError(2007, {latin1(toplevel(), "bytes")});
  // A length of 0 is handed on as it is, not worked out here as `writeBytes` does.
  i.readBytes(target->bytes(), offset, length);
}

String* ObjectInputObject::readMultiByte(uint32_t length, String* charSet) {
  Amf3ObjectInput& i = in();
  if (!charSet) toplevel()->throwTypeError(2007, {latin1(toplevel(), "charSet")});
  return i.readMultiByte(length, charSet);
}

void ObjectInputObject::set_objectEncoding(uint32_t e) {
  Amf3ObjectInput& i = in();
  checkEncoding(toplevel(), e);
  i.objectEncoding = e;
}

String* ObjectInputObject::get_endian() { return endianName(in(), core()); }
void ObjectInputObject::set_endian(String* e) { setEndian(in(), toplevel(), e); }

ClassClosure* ObjectInputClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  return createNativeClass<ObjectInputClass, ObjectInputObject>(classTable, delegate);
}

// --- DynamicPropertyOutput -------------------------------------------------------------

ScriptObject* DynamicPropertyOutputObject::createInstance(ClassClosure* cls) {
  return createNative<DynamicPropertyOutputObject>(cls);
}

// Without a sink the pair is dropped silently, where the object streams would throw. A null name
// is left to the sink to judge.
void DynamicPropertyOutputObject::writeDynamicProperty(String* name, pc::Value value) {
  if (out_) out_->writeDynamicProperty(name, Atom(value.word()));
}

ClassClosure* DynamicPropertyOutputClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  return createNativeClass<DynamicPropertyOutputClass, DynamicPropertyOutputObject>(classTable, delegate);
}

// --- ObjectEncoding ----------------------------------------------------------------------

ClassClosure* ObjectEncodingClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  installAmf3ObjectCodec();
  // Follows the steps of `createNativeClass`, but installs the refusing creator in both places, so
  // constructing an instance raises TypeError 2012.
  if (DispatchTable* itable = classTable->instanceTable()) itable->setCreator(&refuseInstance);
  void* mem = ScriptObject::allocate(classTable, sizeof(ObjectEncodingClass));
  auto* cls = ::new (mem) ObjectEncodingClass(classTable, delegate);
  cls->setInstanceCreator(&refuseInstance);
  cls->createPrototypeObject();
  return cls;
}

ObjectEncodingClass::ObjectEncodingClass(DispatchTable* classTable, ScriptObject* delegate)
    : ClassClosure(classTable, delegate) {}

ObjectEncodingClass::~ObjectEncodingClass() = default;

// Marks the writer, which may have no other reference; the cursor and the result belong to the
// base class's tracing.
bool ObjectEncodingClass::gcTrace(Collector* c, size_t cursor) {
  writer_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

pc::Value ObjectEncodingClass::get_dynamicPropertyWriter() {
  // With no writer set, script sees null, not undefined.
  return writer_ ? pc::Value::ofObject(writer_.get()) : pc::Value::fromWord(kNullObjectAtom);
}

void ObjectEncodingClass::set_dynamicPropertyWriter(pc::Value writer) {
  Atom a = Atom(writer.word());
  // Anything but a non-null object, such as undefined or a number, clears the writer. The object's
  // type is not tested here.
  ScriptObject* o = atomIsObject(a) && !atomIsNull(a) ? static_cast<ScriptObject*>(atomPointer(a)) : nullptr;
  writer_ = o;
}

ScriptObject* dynamicPropertyWriterOf(Toplevel* toplevel) {
  // A class number is valid only below the count, so a table too short to hold this class answers
  // null before the lookup is tried.
  if (toplevel->classTable()->count() <= ObjectEncodingClass::kClassNumber) return nullptr;
  auto* cls = dynamic_cast<ObjectEncodingClass*>(toplevel->builtinClass(ObjectEncodingClass::kClassNumber));
  return cls ? cls->dynamicPropertyWriter() : nullptr;
}

void callDynamicPropertyWriter(Toplevel* toplevel, ScriptObject* writer, ScriptObject* o, DynamicPropertySink* sink) {
  Atom fn = toplevel->getPublicProperty(writer->toAtom(), "writeDynamicProperties");
  // A writer whose property is missing or not an object writes no pairs, and no error is raised.
  if (!atomIsObject(fn) || atomIsNull(fn)) return;
  ClassClosure* cls = toplevel->builtinClass(DynamicPropertyOutputObject::kClassNumber);
  auto* output = static_cast<DynamicPropertyOutputObject*>(DynamicPropertyOutputObject::createInstance(cls));
  // Detaches the output on every exit from the scope, a thrown error included. Script may keep the
  // output object, while the sink can be an encoder living on the machine stack; a later call on a
  // kept output then finds no sink.
  struct Attached {
    DynamicPropertyOutputObject* output;
    ~Attached() { output->attach(nullptr); }
  } attached{output};
  output->attach(sink);
  Atom argv[3] = {writer->toAtom(), o->toAtom(), output->toAtom()};
  // The count of 2 leaves out the receiver: `argv[0]` is the writer as `this`, followed by the
  // object being written and the output.
  static_cast<ScriptObject*>(atomPointer(fn))->call(2, argv);
}

// Installs the codec before the byte array class exists, so its readObject and writeObject seams
// are filled by the time script can use them.
ClassClosure* createByteArrayClassWithObjectCodec(DispatchTable* classTable, ScriptObject* delegate) {
  installAmf3ObjectCodec();
  return ByteArrayClass::createClass(classTable, delegate);
}

}  // namespace tq
