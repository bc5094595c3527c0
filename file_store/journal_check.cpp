/*
 * Checks the journal without changing it, and reads an account's lines together with the digest of
 * the record.dat that held them. The two journal checks hold the folder's shared lock until they
 * return, let read_journal fill the findings with a report and a chain, and go further only while
 * the verdict is clean. Verifying then compares record.dat with the state the chain ends in, where
 * taking the head stops at the last seq and digest.
 */
#include "file_store/journal_check.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>

#include "file_store/directory_lock.h"
#include "file_store/journal_reading.h"
#include "file_store/record_files.h"
#include "file_store/undo_lines.h"
#include "files/file_system.h"
#include "files/regular_file.h"
#include "journal/digest.h"

namespace quendavor {
namespace {

const std::string record_path(record_file);

// The digest of record.dat as it stands (of no bytes, when there is none). False on a read
// error, with err said.
bool digest_of_record_dat(std::string& hex, store_error& err) {
  int fd = open_regular_file(record_path.c_str(), O_RDONLY, 0, err);
  digest d;
  if (fd < 0) {
    if (err.error != ENOENT || err.kind != nullptr) return false;
    // A missing file is no failure here, so err is emptied; other errors go back to the caller.
    err = {};
    hex = d.hex();
    return true;
  }
  char chunk[64 * 1024];
  for (;;) {
    ssize_t got = files().read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) err = failed_step("read", record_path, errno);
    // Both the end of the file and a failed read leave the loop here, so fd is closed either way
    // and err tells them apart.
    if (got <= 0) break;
    d.add({chunk, static_cast<std::size_t>(got)});
  }
  files().close(fd);
  hex = d.hex();
  return !err;
}

// record.dat now against the last entry: as it left it (and then, for a change, undone in
// thought it gives back the record.dat the change started from), as it was before a change
// never committed, or changed outside the program.
void check_record_dat(journal_findings& f) {
  const journal_chain& chain = f.chain;
  std::string now;
  store_error err;
  // With a change whose positions are known, one pass gives the digest of record.dat both as it is
  // and as it would be undone; otherwise the file is only digested.
  if (chain.last_change() != 0 && has_positions(f.last)) {
    entry_parts parts;
    if (!read_parts(f.last_start, f.last_end, parts, err)) {
      if (err) f.unreadable(err);
      return;
    }
    record_rewrite thought(nullptr);
    if ((err = thought.open_to_digest())) {
      f.unreadable(err);
      return;
    }
    undo_plan plan(parts, f.last, true);
    thought.follow(&plan);
    journal_change ignored;
    // A failed undo is kept, not reported: it counts only if record.dat proves to be as the entry
    // left it. A read error counts at once, as it leaves no digest to compare.
    store_error undone = undo_lines(thought, f.last, parts, ignored);
    store_error finished = thought.finish_digest();
    if (thought.error()) {
      f.unreadable(thought.error());
      return;
    }
    now = thought.digest_before();
    if (now == chain.state()) {
      if (undone || finished || thought.digest_after() != f.last.file_before) {
        f.problem(f.last_line,
                  "record.dat is as this entry left it, but the entry does not describe the "
                  "change it made: undone, it does not give back the record.dat it started from");
      }
      return;
    }
  } else if (!digest_of_record_dat(now, err)) {
    f.unreadable(err);
    return;
  }
  // An empty state gives nothing to compare with.
  if (chain.state().empty() || now == chain.state()) return;
  if (chain.last_change() != 0 && now == chain.last_change_before()) {
    f.report.notes.push_back("the last entry, seq " + std::to_string(chain.last_change()) +
                             ", was never committed: record.dat is as it was before it, and the "
                             "next change marks it");
    return;
  }
  f.problem(0, outside_problem);
}

}  // namespace

store_error read_account_now(int account, std::string& digest,
                             const std::function<void(std::string_view)>& line) {
  record_scan scan;
  digest_tap tap;
  if (store_error err = scan.open(&tap)) return err;
  account_record record;
  while (scan.find(account, record)) line(scan.found_text());
  // The lines found before a read error have already been told to the caller, but digest is set
  // only after a whole scan.
  if (scan.error()) return scan.error();
  digest = tap.digest.hex();
  return {};
}

journal_report verify_journal(store_listener* listener, const journal_anchor* head) {
  journal_findings f;
  directory_lock lock;  // no change is made while the journal is read
  if (store_error err = lock.acquire(directory_lock::kind::shared, listener)) {
    f.unreadable(err);
    return f.report;
  }
  std::optional<anchor_check> anchor;
  if (head != nullptr) anchor.emplace(*head);
  read_journal(0, true, f, anchor ? &*anchor : nullptr);
  if (f.report.result == journal_report::verdict::clean) check_record_dat(f);
  return f.report;
}

journal_report head_of_journal(store_listener* listener, journal_anchor& head) {
  journal_findings f;
  directory_lock lock;
  if (store_error err = lock.acquire(directory_lock::kind::shared, listener)) {
    f.unreadable(err);
    return f.report;
  }
  read_journal(0, true, f);
  if (f.report.result != journal_report::verdict::clean) return f.report;
  // A journal without entries can still be clean, so this is asked apart from the verdict; head is
  // left as it was.
  if (f.chain.entries() == 0) {
    f.problem(0, "it holds no entry, so there is no head to take");
    return f.report;
  }
  head = {f.chain.last_seq(), f.chain.last_digest()};
  return f.report;
}

}  // namespace quendavor
