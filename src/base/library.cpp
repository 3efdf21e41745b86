#include "base/library.h"

#include <dlfcn.h>

#include <string>

#include "base/error.h"

namespace tr {

void* Library::Symbol(const char* name) {
  void* handle = handle_.load(std::memory_order_acquire);
  if (!handle) {
    // Bound lazily, as the loader binds the libraries a program links: a
    // function of the library or its dependencies is looked up when first
    // called, not all of them at load. Two threads may both open it: the loader counts the references, and
    // either handle is the same library.
    handle = dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      throw Error(std::string("cannot load ") + soname_ + ": " + (why ? why : "not found"));
    }
    handle_.store(handle, std::memory_order_release);
  }
  dlerror();
  void* fn = dlsym(handle, name);
  if (!fn) {
    const char* why = dlerror();
    throw Error(std::string("cannot load ") + soname_ + ": " + (why ? why : name));
  }
  return fn;
}

}  // namespace tr
