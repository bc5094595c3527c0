// Fuzzes whole sessions: the input is a record.dat, a NUL byte, then what is typed. The session
// runs from the main menu in a folder of its own. Besides crashes, hangs and sanitizer reports,
// it fails when a session leaves new.dat behind, a record.dat that cannot be read to its end,
// or a journal that does not verify.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "console/console.h"
#include "file_store/file_store.h"
#include "file_store/journal_check.h"
#include "file_store/record_files.h"
#include "files/file_system.h"
#include "programs/session.h"

namespace {

using namespace quendavor;

// The real file system, but fsync does nothing: the fuzzer tries logic, not disks.
class quick_files : public file_system {
 public:
  int fsync(int) override { return 0; }
};

// Hears what the store says, and drops it.
class deaf : public store_listener {
 public:
  void damaged_line(long, bool) override {}
  void waiting_for_another_copy() override {}
  void outside_change() override {}
  void folder_not_synced(const store_error&) override {}
};

class null_buffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

char own_folder[] = "/tmp/quendavor-dialogue-fuzz-XXXXXX";

void remove_own_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(own_folder, ignored);
}

void enter_own_folder() {
  static bool entered = false;
  if (entered) return;
  if (mkdtemp(own_folder) == nullptr || chdir(own_folder) != 0) std::abort();
  std::atexit(remove_own_folder);
  entered = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_own_folder();
  static quick_files files_without_sync;
  use_file_system(&files_without_sync);
  static deaf nobody;
  static file_store accounts(nobody);
  use_store(accounts);
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string record = split == std::string::npos ? "" : input.substr(0, split);
  std::string typed = split == std::string::npos ? input : input.substr(split + 1);

  std::remove("record.dat");
  std::remove("new.dat");
  std::remove("journal.jsonl");
  std::remove("journal.head");
  if (split != std::string::npos) {
    std::FILE* f = std::fopen("record.dat", "wb");
    std::fwrite(record.data(), 1, record.size(), f);
    std::fclose(f);
  }
  std::istringstream in(typed);
  null_buffer nothing;
  std::ostream out(&nothing);
  std::ostream err(&nothing);
  console session(in, out, err);
  session.pause = [](int) {};
  use_console(session);
  adding = checking = updating = trans = remittance = account_record{};
  run_session(screen::menu);

  if (access("new.dat", F_OK) == 0) {
    std::fprintf(stderr, "dialogue fuzz: new.dat was left behind\n");
    std::abort();
  }
  record_scan scan;
  if (scan.open()) std::abort();
  account_record read;
  while (scan.next(read)) {
  }
  if (scan.error()) std::abort();
  // Whatever the session changed, the journal tells it: it verifies against record.dat.
  if (access("journal.jsonl", F_OK) == 0 &&
      verify_journal(nullptr).result != journal_report::verdict::clean) {
    std::fprintf(stderr, "dialogue fuzz: the journal does not verify\n");
    std::abort();
  }
  return 0;
}
