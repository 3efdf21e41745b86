// Shared libraries loaded on first use. The heavy libraries (the HTTP stack
// with its TLS library, the jq library) are reached through forwarding
// functions of the same names as theirs (client/loaded.cpp,
// render/loaded.cpp), so a run loads a library only when it first calls into
// it: `version` or `config view` loads neither, a request loads the HTTP
// stack, and only --jq loads jq. A library or function that cannot be found
// fails that call with tr::Error "cannot load NAME: REASON".
#pragma once

#include <atomic>

namespace tr {

class Library {
 public:
  // soname: the name the dynamic loader looks for (libcurl.so.4).
  constexpr explicit Library(const char* soname) : soname_(soname) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Symbol: the address of the function name, the library loaded by the
  // first call. Never null; throws tr::Error instead.
  void* Symbol(const char* name);
  // Loaded: a call has already loaded the library.
  bool Loaded() const { return handle_.load(std::memory_order_acquire) != nullptr; }

 private:
  const char* soname_;
  std::atomic<void*> handle_{nullptr};
};

}  // namespace tr

// TR_LOADED(library, name): the library's own function `name`, with the type
// its header declares, looked up on the first call only.
#define TR_LOADED(library, name)                                                         \
  ([] {                                                                                  \
    static auto* const real = reinterpret_cast<decltype(&::name)>((library).Symbol(#name)); \
    return real;                                                                         \
  }())
