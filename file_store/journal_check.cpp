#include "file_store/journal_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file_store/directory_lock.h"
#include "file_store/record_files.h"
#include "files/file_system.h"
#include "files/regular_file.h"
#include "journal/digest.h"

namespace quendavor {
namespace {

const std::string journal_path(journal_file);
const std::string record_path(record_file);

bool is_change(const std::string& op) {
  for (const char* known :
       {"open", "update", "deposit", "withdraw", "remove", "reformat", "undo"}) {
    if (op == known) return true;
  }
  return false;
}

// The digest of record.dat as it stands (of no bytes, when there is none). False on a read
// error, with err said.
bool digest_of_record_dat(std::string& hex, store_error& err) {
  int fd = open_regular_file(record_path.c_str(), O_RDONLY, 0, err);
  digest d;
  if (fd < 0) {
    if (err.error != ENOENT || err.kind != nullptr) return false;
    err = {};
    hex = d.hex();
    return true;
  }
  char chunk[64 * 1024];
  for (;;) {
    ssize_t got = files().read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) err = failed_step("read", record_path, errno);
    if (got <= 0) break;
    d.add({chunk, static_cast<std::size_t>(got)});
  }
  files().close(fd);
  hex = d.hex();
  return !err;
}

}  // namespace

journal_report verify_journal(store_listener* listener) {
  journal_report report;
  auto unreadable = [&report](const store_error& err) {
    report.result = journal_report::verdict::unreadable;
    report.problem = describe(err);
    return report;
  };
  auto problem = [&report](long line, std::string what) {
    report.result = journal_report::verdict::problem;
    report.line = line;
    report.problem = std::move(what);
    return report;
  };
  directory_lock lock;  // no change is made while the journal is read
  if (store_error err = lock.acquire(directory_lock::kind::shared, listener))
    return unreadable(err);
  store_error err;
  int fd = open_regular_file(journal_path.c_str(), O_RDONLY, 0, err);
  if (fd < 0) return unreadable(err);
  journal_line_reader lines(fd);
  std::string line;
  bool torn = false;
  std::string prev = no_digest;
  std::string state;  // what record.dat should be, as far as the journal tells
  long last_change = 0;
  std::string last_change_before;
  while (lines.next(line, torn)) {
    long at = lines.line_number();
    if (torn) {
      report.notes.push_back("line " + std::to_string(at) +
                             " was never finished: its change was never committed, and the next "
                             "change cuts it off");
      break;
    }
    journal_entry entry;
    if (!parse_journal_entry(line, entry)) {
      files().close(fd);
      return problem(at, "not a journal entry");
    }
    std::string due = std::to_string(report.entries + 1);
    if (entry.seq != report.entries + 1) {
      files().close(fd);
      return problem(at, "seq " + std::to_string(entry.seq) + " where " + due +
                             " was due: an entry before it was taken out, or it was moved");
    }
    if (entry.prev != prev) {
      files().close(fd);
      if (at == 1) return problem(at, "the first entry does not start the chain");
      return problem(at - 1, "this line was changed: the next line's prev is not its digest");
    }
    if (entry.op == "not-applied") {
      if (entry.of != last_change || last_change == 0) {
        files().close(fd);
        return problem(at, "marks change " + std::to_string(entry.of) +
                               " never committed, but that is not the change before it");
      }
      state = last_change_before;
      last_change = 0;
    } else if (entry.op == "outside-change") {
      state = entry.found;
      last_change = 0;
    } else if (is_change(entry.op)) {
      if (!state.empty() && entry.file_before != state) {
        files().close(fd);
        return problem(at,
                       "record.dat before this change is not as the entry before left it, "
                       "and no marker says why");
      }
      state = entry.file_after;
      last_change = entry.seq;
      last_change_before = entry.file_before;
    } else {
      files().close(fd);
      return problem(at, "unknown op '" + entry.op + "'");
    }
    prev = digest_of(line);
    ++report.entries;
  }
  int read_error = lines.error();
  files().close(fd);
  if (read_error != 0) return unreadable(failed_step("read", journal_path, read_error));
  std::string now;
  if (!digest_of_record_dat(now, err)) return unreadable(err);
  if (!state.empty() && now != state) {
    if (last_change != 0 && now == last_change_before) {
      report.notes.push_back("the last entry, seq " + std::to_string(last_change) +
                             ", was never committed: record.dat is as it was before it, and the "
                             "next change marks it");
    } else {
      return problem(0,
                     "record.dat is not as the journal's last entry left it: it was changed "
                     "outside the program, or replaced by another copy of it");
    }
  }
  return report;
}

store_error undo_change(long seq, store_listener* listener, long& undo_seq) {
  auto refused = [seq](const std::string& why) {
    return failed_check("undo", "change " + std::to_string(seq), why);
  };
  record_rewrite file(listener);
  if (store_error err = file.open()) return err;  // the exclusive lock, for the whole undo
  store_error err;
  int fd = open_regular_file(journal_path.c_str(), O_RDONLY, 0, err);
  if (fd < 0) return err;
  journal_line_reader lines(fd);
  journal_entry target;
  bool found = false;
  bool never_committed = false;
  long undone_by = 0;
  std::string line;
  bool torn = false;
  while (lines.next(line, torn) && !torn) {
    journal_entry entry;
    if (!parse_journal_entry(line, entry)) {
      files().close(fd);
      return refused("journal.jsonl line " + std::to_string(lines.line_number()) +
                     " is no journal entry; quendavor-journal verify tells more");
    }
    if (entry.seq == seq) {
      target = std::move(entry);
      found = true;
    } else if (entry.op == "undo" && entry.of == seq) {
      undone_by = entry.seq;
    } else if (entry.op == "not-applied" && entry.of == seq) {
      never_committed = true;
    }
  }
  int read_error = lines.error();
  files().close(fd);
  if (read_error != 0) return failed_step("read", journal_path, read_error);
  std::string name = "change " + std::to_string(seq);
  if (!found) return refused("there is no " + name + " in the journal");
  if (!is_change(target.op) || target.op == "reformat" || !target.account) {
    return refused(name + " is a " + (target.op == "reformat" ? "reformat" : "marker") +
                   ", which cannot be undone");
  }
  if (never_committed) return refused(name + " was never committed; there is nothing to undo");
  if (undone_by != 0) {
    return refused(name + " was undone already, by change " + std::to_string(undone_by));
  }
  bool in_place = target.before.size() == target.after.size();
  if (!in_place && !target.before.empty() && !target.after.empty()) {
    return refused(name + " changed how many records the account has; it cannot be undone");
  }
  int account = *target.account;
  journal_change change;
  change.op = "undo";
  change.account = account;
  change.of = seq;
  std::size_t k = 0;
  bool as_left = true;
  account_record record;
  while (file.find(account, record)) {
    std::string_view now = file.found_text();
    change.before.add(now);
    as_left = as_left && k < target.after.size() && now == target.after[k];
    if (in_place && k < target.before.size()) {
      file.write_line(target.before[k]);
      change.after.add(target.before[k]);
    }  // an opening undone: the account's lines are left out
    ++k;
  }
  if (file.error()) return file.error();
  if (!as_left || k != target.after.size()) {
    return refused("account " + std::to_string(account) + " is no longer as " + name +
                   " left it; undo the later changes first");
  }
  if (target.after.empty()) {  // a removal undone: the lines go back at the end
    for (const std::string& removed : target.before) {
      file.write_line(removed);
      change.after.add(removed);
    }
  }
  if (store_error failed = file.commit(&change)) return failed;
  undo_seq = file.journaled_seq();
  return {};
}

}  // namespace quendavor
