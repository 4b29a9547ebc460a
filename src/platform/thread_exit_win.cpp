// Thread-local objects are destroyed while their storage still exists, when a thread ends.
//
// With mingw-w64's GCC (POSIX threads, emulated thread-local storage) a thread's thread-local
// storage and its list of thread-local destructors each hang on a pthread key, and winpthreads
// runs key destructors in the order the keys were made when a thread ends. The storage's key is
// made at the first thread-local access, the destructors' key only after it, at the first
// thread-local object that needs destroying: so an ending thread frees its thread-local objects
// first and then runs their destructors on the freed memory (GCC bug 80816). A std::vector then
// frees whatever pointer it finds there, corrupting the heap, or reads an unmapped page. The
// network layers keep their scratch vectors thread-local, and every camera thread ends that way.
//
// Registering a (no-op) thread-exit destructor before anything touches thread-local storage
// makes the destructors' key the first one, so destructors run first and the storage goes after.
#include <cxxabi.h>

namespace {

void nothing(void*) {}

struct DestructorsFirst {
  DestructorsFirst() { abi::__cxa_thread_atexit(nothing, nullptr, nullptr); }
};

}  // namespace

// Before every other static constructor, which may use thread-local storage. Its name is the one
// the link options of zandolo_platform ask for, so every program linking the module gets it
// without naming it.
extern "C" {
__attribute__((init_priority(101))) DestructorsFirst zandolo_thread_destructors_first;
}
