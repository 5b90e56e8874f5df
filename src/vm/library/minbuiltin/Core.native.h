// The VM's own types of the native language-core classes: class objects,
// functions and method closures. The record sizes their instances; the VM
// makes them.
#pragma once

#include "vm/core/model/class_closure.h"
