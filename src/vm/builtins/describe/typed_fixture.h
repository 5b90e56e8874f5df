// Test world for the type description and JSON tests: the object model's
// world with Array bound, plus a block of two typed classes.
//
//   dynamic class Shape {                     // public, unnamed package
//     [Meta(k="v")] var x:int;                 // slot 1
//     var label;                               // slot 2, untyped
//     const kind:String;                       // slot 3
//     [Transient] var cache:int;               // slot 4
//     urn:extra var z:int;                     // slot 5, namespace "urn:extra"
//     private var hidden:int;                  // slot 6
//     function get area():Number               // 12
//     function set sink(v:int):void            // write-only
//     function get both():int / set both(v:int)
//     function move(dx:int, dy:String = "d"):Boolean
//     function Shape(a:int, b:String = "")
//   }
//   class Square extends Shape { var side:int; function get diag():int }   // sealed
//   class Plain {}                             // sealed, no members, no parameters
#pragma once

#include "vm/builtins/array/test_support.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"

namespace tq::testing {

struct TypedBlock {
  bw::Bytes bytes;
  uint32_t areaGetter = 0, bothGetter = 0, bothSetter = 0, diagGetter = 0, sinkSetter = 0;

  TypedBlock() {
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t intT = p.publicName("int"), strT = p.publicName("String"), numT = p.publicName("Number");
    uint32_t boolT = p.publicName("Boolean"), voidT = p.publicName("void");
    uint32_t meta = w.addMetadata(bw::MetadataDesc(p.string("Meta"), {{p.string("k"), p.string("v")}}));
    uint32_t transient = w.addMetadata(bw::MetadataDesc(p.string("Transient")));
    uint32_t extra = p.ns(bw::NamespaceKind::Namespace, "urn:extra");
    uint32_t priv = p.ns(bw::NamespaceKind::Private, "Shape");

    uint32_t init = w.addMethod(bw::MethodDesc().params({intT, strT}).defaults({{p.string(""), bw::ValueKind::Utf8}}));
    bw::ClassDesc shape(p.publicName("Shape"), init, w.addMethod({}));
    shape.extends(p.publicName("Object")).withFlags(0);
    shape.instanceTrait(bw::Trait::slot(p.publicName("x"), 1, intT).withMetadata({meta}));
    shape.instanceTrait(bw::Trait::slot(p.publicName("label"), 2));
    shape.instanceTrait(bw::Trait::constant(p.publicName("kind"), 3, strT));
    shape.instanceTrait(bw::Trait::slot(p.publicName("cache"), 4, intT).withMetadata({transient}));
    shape.instanceTrait(bw::Trait::slot(p.qname(extra, "z"), 5, intT));
    shape.instanceTrait(bw::Trait::slot(p.qname(priv, "hidden"), 6, intT));
    areaGetter = w.addMethod(bw::MethodDesc().returns(numT));
    shape.instanceTrait(bw::Trait::getter(p.publicName("area"), areaGetter));
    sinkSetter = w.addMethod(bw::MethodDesc().params({intT}).returns(voidT));
    shape.instanceTrait(bw::Trait::setter(p.publicName("sink"), sinkSetter));
    bothGetter = w.addMethod(bw::MethodDesc().returns(intT));
    bothSetter = w.addMethod(bw::MethodDesc().params({intT}).returns(voidT));
    shape.instanceTrait(bw::Trait::getter(p.publicName("both"), bothGetter));
    shape.instanceTrait(bw::Trait::setter(p.publicName("both"), bothSetter));
    uint32_t move = w.addMethod(bw::MethodDesc().params({intT, strT}).returns(boolT).defaults({{p.string("d"), bw::ValueKind::Utf8}}));
    shape.instanceTrait(bw::Trait::method(p.publicName("move"), move));
    w.addClass(shape);

    bw::ClassDesc square(p.publicName("Square"), w.addMethod({}), w.addMethod({}));
    square.extends(p.publicName("Shape")).withFlags(bw::instance_flags::kSealed);
    square.instanceTrait(bw::Trait::slot(p.publicName("side"), 0, intT));
    diagGetter = w.addMethod(bw::MethodDesc().returns(intT));
    square.instanceTrait(bw::Trait::getter(p.publicName("diag"), diagGetter));
    w.addClass(square);

    bw::ClassDesc plain(p.publicName("Plain"), w.addMethod({}), w.addMethod({}));
    plain.extends(p.publicName("Object")).withFlags(bw::instance_flags::kSealed);
    w.addClass(plain);
    w.addScript(bw::ScriptDesc(w.addMethod({})));
    bytes = w.finish();
  }
};

class TypedWorld : public ArrayWorld {
 public:
  void setUpTyped() {
    setUpArrays();
    static const TypedBlock block;
    block_ = &block;
    pool_ = read(block.bytes);
    abc_ = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool_, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    scope_ = std::make_unique<GCRoot<ScopeChain>>(
        c(), ScopeChain::create(b->vtable(), abc_->get(), b->shape(), b, top()->publicNamespace()));
    on(pool_, pool_->methods[block.areaGetter], [](MethodEnv* env, int32_t, Atom*) {
      return atomFromDouble(Collector::collectorOf(env), 12.5);
    });
    on(pool_, pool_->methods[block.bothGetter], [](MethodEnv*, int32_t, Atom*) { return atomFromInt32(3); });
    on(pool_, pool_->methods[block.diagGetter], [](MethodEnv*, int32_t, Atom*) { return atomFromInt32(4); });
    ClassClosure* shape = top()->newClass(pool_->instanceTraits[0], top()->objectClass(), scope_->get());
    classes_[0] = std::make_unique<RcRoot<ClassClosure>>(c(), shape);
    classes_[1] = std::make_unique<RcRoot<ClassClosure>>(c(), top()->newClass(pool_->instanceTraits[1], shape, scope_->get()));
    classes_[2] = std::make_unique<RcRoot<ClassClosure>>(
        c(), top()->newClass(pool_->instanceTraits[2], top()->objectClass(), scope_->get()));
  }
  void tearDownTyped() {
    for (auto& r : classes_) r.reset();
    scope_.reset();
    abc_.reset();
    tearDownArrays();
  }
  ClassClosure* cls(int i) { return classes_[i]->get(); }
  // A new instance of class i (0 Shape, 1 Square, 2 Plain).
  ScriptObject* make(int i) {
    Atom argv[1] = {cls(i)->toAtom()};
    return static_cast<ScriptObject*>(atomPointer(cls(i)->construct(0, argv)));
  }

  const TypedBlock* block_ = nullptr;
  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> abc_;
  std::unique_ptr<GCRoot<ScopeChain>> scope_;
  std::unique_ptr<RcRoot<ClassClosure>> classes_[3];
};

}  // namespace tq::testing
