/*
 * Loads the libpq shared library at run time and fills a table of pointers to its functions.
 * load_libpq makes the single attempt and must have succeeded before libpq() is called, which
 * otherwise aborts the program. The outcome stays in file-wide state that both functions read.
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
  // dlsym gives null for a missing name. The && chain in load stops there, so failure names the
  // first function not found.
  into = reinterpret_cast<Function>(dlsym(library, name));
  if (into == nullptr) failure = std::string(libpq_name) + " has no " + name;
  return into != nullptr;
}

bool load() {
  // RTLD_NOW resolves the library's undefined symbols here, so one that cannot be resolved fails
  // the load and not a later call. The handle is not closed, as the pointers in loaded need the
  // library to stay mapped.
  void* library = dlopen(libpq_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    failure = why != nullptr ? why : std::string("cannot load ") + libpq_name;
    return false;
  }
  libpq_functions& f = loaded;
  return find(library, "PQconnectdbParams", f.PQconnectdbParams) &&
         find(library, "PQstatus", f.PQstatus) && find(library, "PQfinish", f.PQfinish) &&
         find(library, "PQerrorMessage", f.PQerrorMessage) &&
         find(library, "PQsetNoticeProcessor", f.PQsetNoticeProcessor) &&
         find(library, "PQexecParams", f.PQexecParams) &&
         find(library, "PQexecPrepared", f.PQexecPrepared) &&
         find(library, "PQsendQueryParams", f.PQsendQueryParams) &&
         find(library, "PQexec", f.PQexec) && find(library, "PQresultStatus", f.PQresultStatus) &&
         find(library, "PQresultErrorField", f.PQresultErrorField) &&
         find(library, "PQclear", f.PQclear) && find(library, "PQntuples", f.PQntuples) &&
         find(library, "PQgetisnull", f.PQgetisnull) && find(library, "PQgetvalue", f.PQgetvalue) &&
         find(library, "PQgetlength", f.PQgetlength) &&
         find(library, "PQputCopyData", f.PQputCopyData) &&
         find(library, "PQputCopyEnd", f.PQputCopyEnd) &&
         find(library, "PQgetResult", f.PQgetResult) && find(library, "PQuser", f.PQuser) &&
         find(library, "PQdb", f.PQdb) && find(library, "PQbackendPID", f.PQbackendPID);
}

// True only once every function was found; after a partial load some pointers in loaded are set,
// but the table is not handed out.
bool ready = false;

}  // namespace

const libpq_functions* load_libpq(std::string& why) {
  if (!tried) {
    // Set before the attempt, so a failure is final: later calls repeat the same reason without
    // loading again.
    tried = true;
    ready = load();
  }
  if (!ready) why = failure;
  return ready ? &loaded : nullptr;
}

const libpq_functions& libpq() {
  if (!ready) {
    std::cerr << "quendavor: libpq used before it was loaded\n";
    std::abort();
  }
  return loaded;
}

}  // namespace quendavor
