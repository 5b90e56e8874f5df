// The VM's own types of the native language-core classes: class objects,
// functions and method closures (sized by the record, made by the VM) and
// arrays (made by the Array class's creator, natives on ArrayObject).
#pragma once

#include "vm/builtins/array/array_class.h"
#include "vm/core/model/class_closure.h"
