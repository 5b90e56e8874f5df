// The VM's own types of the native language-core classes: class objects,
// functions and method closures (sized by the record, made by the VM),
// arrays (made by the Array class's creator, natives on ArrayObject) and the
// value classes' class objects (vm/builtins/core).
#pragma once

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/core/core_classes.h"
#include "vm/core/model/class_closure.h"
#include "vm/builtins/core/root_natives.h"
