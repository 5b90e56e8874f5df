// The VM's own types of the native language-core classes: class objects,
// functions and method closures (sized by the record, made by the VM),
// arrays (made by the Array class's creator, natives on ArrayObject) and the
// value classes' class objects (vm/builtins/core). The package natives of
// files without a native class come in here too: the class alias functions
// (Alias.decl, root_natives.h) and type description (Describe.decl).
#pragma once

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/core/core_classes.h"
#include "vm/core/model/class_closure.h"
#include "vm/builtins/core/root_natives.h"
#include "vm/builtins/describe/describe_type.h"
