#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLBINDINGSMODULE_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLBINDINGSMODULE_H_

#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"

// What a bindings module adds to the registry class: a class method named
// "srl_bindings..." that returns the module record, and a load hook.
//
// The class methods are not added by code that runs at start-up: the order of
// static initialisation between files is unspecified, and a method added after
// the first load hook ran would be skipped without a word. Each method is
// instead a constant record in one linker section; the linker joins the
// records of every object file of the program into one array (between
// __start_srl_class_methods and __stop_srl_class_methods), which exists before
// any code runs. The load hook then only makes the registry initialise
// itself, and whichever hook comes first finds every module.

// The records of the section are read as one array: the alignment equals the
// size, so the compiler's own alignment of a 16-byte object leaves no gap.
struct alignas(16) SRLClassMethod {
  const char* name;
  SRLRegistry::ClassMethod function;
};
static_assert(sizeof(SRLClassMethod) == alignof(SRLClassMethod));

// The bounds the linker gives the section; null when no object file of the
// program has a record there.
extern "C" {
extern const SRLClassMethod __start_srl_class_methods[]
    __attribute__((weak, visibility("hidden")));
extern const SRLClassMethod __stop_srl_class_methods[]
    __attribute__((weak, visibility("hidden")));
}

// Adds `function` (a ClassMethod whose name begins with "srl_bindings") to the
// registry class and makes the registry initialise itself before main. Use
// once per module, at namespace scope of the module's file.
#define SRL_BINDINGS_MODULE(function)                                          \
  [[gnu::used, gnu::section("srl_class_methods")]] static const SRLClassMethod \
      SRLClassMethod_##function{#function, &function};                         \
  [[maybe_unused]] static const bool SRLLoadHook_##function = [] {             \
    SRLRegistry::load();                                                       \
    return true;                                                               \
  }()

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLBINDINGSMODULE_H_
