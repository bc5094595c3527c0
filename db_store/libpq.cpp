/*
 * Finds the library at run time and fills a table of function pointers from it, once per process.
 * load_libpq must have succeeded before libpq() is called.
 */
#include "db_store/libpq.h"

#include <dlfcn.h>

#include <cstdlib>
#include <iostream>

namespace quendavor {
namespace {

// The library's name as its package installs it, for the loader to find.
constexpr const char* libpq_name = "libpq.so.5";

libpq_functions loaded{};
bool tried = false;
std::string failure;

template <typename Function>
bool find(void* library, const char* name, Function& into) {
  into = reinterpret_cast<Function>(dlsym(library, name));
  if (into == nullptr) failure = std::string(libpq_name) + " has no " + name;
  return into != nullptr;
}

bool load() {
  void* library = dlopen(libpq_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    failure = why != nullptr ? why : std::string("cannot load ") + libpq_name;
    return false;
  }
#define QUENDAVOR_LIBPQ_FIND(name) &&find(library, #name, loaded.name)
  // Expands to one && chain, so the search stops at the first name not found and failure names it.
  return true QUENDAVOR_LIBPQ_FUNCTIONS(QUENDAVOR_LIBPQ_FIND);
#undef QUENDAVOR_LIBPQ_FIND
}

bool ready = false;

}  // namespace

const libpq_functions* load_libpq(std::string& why) {
  // A failed load is remembered too: later calls give the same reason without trying again.
  if (!tried) {
    tried = true;
    ready = load();
  }
  if (!ready) why = failure;
  return ready ? &loaded : nullptr;
}

const libpq_functions& libpq() {
  // Ends the program here, before a null function pointer can be called.
  if (!ready) {
    std::cerr << "quendavor: libpq used before it was loaded\n";
    std::abort();
  }
  return loaded;
}

}  // namespace quendavor
