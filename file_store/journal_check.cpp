#include "file_store/journal_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>

#include "file_store/directory_lock.h"
#include "file_store/journal_file.h"
#include "file_store/record_files.h"
#include "files/file_system.h"
#include "files/regular_file.h"
#include "files/spill.h"
#include "journal/digest.h"
#include "journal/entry_check.h"
#include "journal/entry_parts.h"
#include "journal/journal_chain.h"
#include "journal/undo_rules.h"

namespace quendavor {
namespace {

const std::string journal_path(journal_file);
const std::string record_path(record_file);

// An undo's plan, from the entry it undoes: the lines a removal took out, put back where they
// were, and, for an undo that gives record.dat back byte for byte, the entry's edits reversed.
class undo_plan : public rewrite_plan {
 public:
  undo_plan(entry_parts& parts, const entry_fields& target, bool exact)
      : parts_(parts), puts_back_(target.after_lines == 0), exact_(exact) {
    parts_.positions.rewind();
    parts_.respellings.rewind();
    parts_.white_space_edits.rewind();
  }

  bool next_line(long& position, std::string& line) override {
    if (!puts_back_ || !parts_.lines.before.item_at(line_at_, line)) return false;
    if (left_in_run_ == 0) {
      long run[2];
      if (parts_.positions.get(run, sizeof run)) {
        next_position_ = run[0];
        left_in_run_ = run[1];
      } else {
        next_position_ = LONG_MAX;  // an entry with no positions: at the end
        left_in_run_ = LONG_MAX;
      }
    }
    position = next_position_;
    if (next_position_ != LONG_MAX) ++next_position_;
    --left_in_run_;
    return true;
  }

  bool next_edit(bool white_space, edit& e) override {
    spill& edits = white_space ? parts_.white_space_edits : parts_.respellings;
    long where[2] = {0, 1};
    if (!edits.get(where, white_space ? sizeof where : sizeof where[0])) return false;
    e.white_space = white_space;
    e.at = where[0];
    e.count = where[1];
    // Reversed: what the entry wrote is expected, what it found is written.
    return edits.get_item(e.written) && edits.get_item(e.expected);
  }

  bool exact() const override { return exact_; }

 private:
  entry_parts& parts_;
  bool puts_back_;
  bool exact_;
  off_t line_at_ = 0;
  long next_position_ = 0;
  long left_in_run_ = 0;
};

// What reading the journal found: the report so far, the chain, the last entry and, for an
// undo, the change it is to undo.
struct journal_findings {
  journal_report report;
  journal_chain chain;
  bool has_last = false;
  entry_fields last;
  off_t last_start = 0, last_end = 0;
  long last_line = 0;
  bool has_target = false;
  entry_fields target;
  off_t target_start = 0, target_end = 0;
  // The target and every undo that undoes it or one of these, each with the undos of it.
  std::map<long, std::vector<long>> undos;
  bool too_many_undos = false;
  bool never_committed = false;
};

// The undos the reading noted, for the undo rules.
class noted_undos : public undo_ledger {
 public:
  explicit noted_undos(const journal_findings& f) : f_(f) {}
  store_error last_undo(long seq, long& undo) override {
    auto it = f_.undos.find(seq);
    undo = it == f_.undos.end() || it->second.empty() ? 0 : it->second.back();
    return {};
  }
  bool too_many() const override { return f_.too_many_undos; }

 private:
  const journal_findings& f_;
};

void problem(journal_findings& f, long line, std::string why) {
  if (f.report.result != journal_report::verdict::clean) return;
  f.report.result = journal_report::verdict::problem;
  f.report.line = line;
  f.report.problem = std::move(why);
}

void unreadable(journal_findings& f, const store_error& err) {
  f.report.result = journal_report::verdict::unreadable;
  f.report.problem = describe(err);
}

// Reads the journal a line at a time, each line as a stream: every entry checked (its schema,
// in itself when checked is set, its place in the chain), journal.head held to it, and the
// change target (0: none) noted with what became of it.
void read_journal(long target, bool checked, journal_findings& f) {
  store_error err;
  int fd = open_regular_file(journal_path.c_str(), O_RDONLY, 0, err);
  journal_head head;
  bool has_head = read_journal_head(head);
  if (fd < 0) {
    if (err.error == ENOENT && err.kind == nullptr && has_head) {
      problem(f, 0,
              "journal.jsonl is missing, but journal.head says it held entries up to seq " +
                  std::to_string(head.seq) + ": the journal was deleted or moved");
      return;
    }
    unreadable(f, err);
    return;
  }
  journal_stream lines(fd);
  long blank_line = 0;  // a blank line met, which only the end may follow
  bool head_met = false;
  long after_head = 0;  // entries after the one journal.head names
  while (f.report.result == journal_report::verdict::clean && lines.next_line()) {
    long at = lines.line_number();
    entry_check check;
    entry_read read = read_entry(lines, checked ? &check : nullptr);
    lines.skip_rest();
    if (lines.error() != 0) break;
    if (lines.blank()) {
      if (blank_line == 0) blank_line = at;
      continue;
    }
    if (blank_line != 0) {
      problem(f, blank_line, "a blank line between entries");
      break;
    }
    if (!lines.ended_by_newline()) {
      if (!read.is_entry) {
        f.report.notes.push_back("line " + std::to_string(at) +
                                 " was never finished: its change was never committed, and the "
                                 "next change cuts it off");
        break;
      }
      f.report.notes.push_back("line " + std::to_string(at) +
                               " lacks its newline, but is a whole entry; the next change "
                               "completes it");
    }
    if (!read.is_entry) {
      problem(f, at, "not a journal entry: " + read.problem);
      break;
    }
    if (checked) {
      std::string why = check.finish(read.fields);
      if (!why.empty()) {
        problem(f, at, "the entry does not hold together: " + why);
        break;
      }
    }
    if (!f.chain.add(at, read)) {
      problem(f, f.chain.problem_line(), f.chain.problem());
      break;
    }
    off_t end = lines.line_end() + (lines.ended_by_newline() ? 0 : 1);
    if (head_met) {
      ++after_head;
    } else if (has_head && end == head.size) {
      if (read.digest != head.line || read.fields.seq != head.seq) {
        problem(f, at,
                "this line is not the entry journal.head recorded: it was changed after it was "
                "written");
        break;
      }
      head_met = true;
    }
    const entry_fields& e = read.fields;
    if (target != 0) {
      if (e.seq == target) {
        f.has_target = true;
        f.target = e;
        f.target_start = lines.line_start();
        f.target_end = lines.line_end() - (lines.ended_by_newline() ? 1 : 0);
        f.undos[target];
      } else if (e.kind == entry_op::undo && f.undos.count(e.of) != 0) {
        if (f.undos.size() > 10000) f.too_many_undos = true;
        f.undos[e.of].push_back(e.seq);
        f.undos[e.seq];
      } else if (e.kind == entry_op::not_applied && f.undos.count(e.of) != 0) {
        if (e.of == target) f.never_committed = true;
        for (auto& [seq, its_undos] : f.undos) {  // an undo never committed undid nothing
          if (!its_undos.empty() && its_undos.back() == e.of) its_undos.pop_back();
        }
      }
    }
    f.has_last = true;
    f.last = e;
    f.last_start = lines.line_start();
    f.last_end = lines.line_end() - (lines.ended_by_newline() ? 1 : 0);
    f.last_line = at;
  }
  int read_error = lines.error();
  files().close(fd);
  if (read_error != 0) {
    unreadable(f, failed_step("read", journal_path, read_error));
    return;
  }
  if (f.report.result != journal_report::verdict::clean) return;
  f.report.entries = f.chain.entries();
  for (const std::string& note : f.chain.notes()) f.report.notes.push_back(note);
  if (has_head && !head_met) {
    if (f.chain.entries() == 0) {
      problem(f, 0,
              "journal.jsonl holds no entry, but journal.head says it held entries up to seq " +
                  std::to_string(head.seq) + ": the journal was emptied");
    } else {
      problem(f, 0,
              "journal.head says the journal ends at seq " + std::to_string(head.seq) +
                  ", and it does not: its end was cut or changed");
    }
  } else if (after_head > 1) {
    problem(f, 0,
            "journal.head says the journal ends at seq " + std::to_string(head.seq) + ", and " +
                std::to_string(after_head) + " entries follow it");
  } else if (!has_head && f.chain.entries() > 0) {
    f.report.notes.push_back(
        "journal.head is missing, so the last line cannot be held to it; "
        "the next change writes it");
  }
}

// The entry from start to end of the journal, read again, its parts kept.
bool read_parts(off_t start, off_t end, entry_parts& parts, store_error& err) {
  int fd = open_regular_file(journal_path.c_str(), O_RDONLY, 0, err);
  if (fd < 0) return false;
  class range : public piece_source {
   public:
    range(int file, off_t from, off_t to) : fd_(file), at_(from), end_(to) {}
    bool next(std::string_view& piece) override {
      if (at_ >= end_) return false;
      auto want = static_cast<std::size_t>(std::min<off_t>(end_ - at_, sizeof chunk_));
      ssize_t got = pread(fd_, chunk_, want, at_);
      if (got <= 0) {
        failed = true;
        return false;
      }
      at_ += got;
      piece = {chunk_, static_cast<std::size_t>(got)};
      return true;
    }
    bool failed = false;

   private:
    int fd_;
    off_t at_, end_;
    char chunk_[64 * 1024];
  } pieces(fd, start, end);
  entry_read read = read_entry(pieces, &parts);
  files().close(fd);
  if (pieces.failed || parts.failed()) {
    err = failed_step("read", journal_path, EIO);
    return false;
  }
  return read.is_entry;
}

// Whether the entry gives every position it needs (older entries gave none).
bool has_positions(const entry_fields& e) {
  return e.has_at || e.before_lines == e.after_lines;
}

// The lines of target's account, undone in file: restored in place, taken out (an opening
// undone), or put back by the plan (a removal undone). change gets the undo's entry.
store_error undo_lines(record_rewrite& file, const entry_fields& target, entry_parts& parts,
                       journal_change& change) {
  if (!target.account) return {};
  int account = *target.account;
  long seq = target.seq;
  bool puts_back = target.after_lines == 0;
  bool takes_out = target.before_lines == 0;
  std::string name = "change " + std::to_string(seq);
  auto is_own_record = [account](const std::string& line) {
    account_record record;
    return one_whole_record(line, record) && record.acc_no == account;
  };
  parts.lines.before.rewind();
  parts.lines.after.rewind();
  std::string expected, restored;
  long k = 0;
  bool as_left = true;
  account_record record;
  while (file.find(account, record)) {
    std::string_view now = file.found_text();
    change.before.add(now);
    if (puts_back) return undo_refused_in_use(seq, account);
    as_left = as_left && parts.lines.after.get_item(expected) && now == expected;
    if (!takes_out) {
      if (!parts.lines.before.get_item(restored) || !is_own_record(restored)) {
        return undo_refused(seq, "a line " + name +
                                     " replaced is not one whole record of account " +
                                     std::to_string(account));
      }
      file.write_line(restored);
      change.after.add(restored);
    }
    ++k;
  }
  if (file.error()) return file.error();
  if (!as_left || k != target.after_lines) {
    return undo_refused_changed_since(seq, account);
  }
  if (puts_back) {
    off_t at = 0;
    while (parts.lines.before.item_at(at, restored)) {
      if (!is_own_record(restored)) {
        return undo_refused(seq, "a line " + name + " removed is not one whole record of account " +
                                     std::to_string(account));
      }
      change.after.add(restored);
    }
  }
  change.op = "undo";
  change.account = account;
  change.of = seq;
  return {};
}

// Why change seq cannot be undone, as the journal read into f tells; empty when it can be tried.
std::string cannot_undo(long seq, const journal_findings& f) {
  undo_candidate change{
      .found = f.has_target, .kind = f.target.kind, .never_committed = f.never_committed};
  noted_undos undos(f);
  store_error never_fails;  // the undos were all noted as the journal was read
  return cannot_undo(seq, change, undos, never_fails);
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

const std::string outside_problem =
    "record.dat is not as the journal's last entry left it: it was changed outside the program, "
    "or replaced by another copy of it";

// record.dat now against the last entry: as it left it (and then, for a change, undone in
// thought it gives back the record.dat the change started from), as it was before a change
// never committed, or changed outside the program.
void check_record_dat(journal_findings& f) {
  const journal_chain& chain = f.chain;
  std::string now;
  store_error err;
  if (chain.last_change() != 0 && has_positions(f.last)) {
    entry_parts parts;
    if (!read_parts(f.last_start, f.last_end, parts, err)) {
      if (err) unreadable(f, err);
      return;
    }
    record_rewrite thought(nullptr);
    if ((err = thought.open_to_digest())) {
      unreadable(f, err);
      return;
    }
    undo_plan plan(parts, f.last, true);
    thought.follow(&plan);
    journal_change ignored;
    store_error undone = undo_lines(thought, f.last, parts, ignored);
    store_error finished = thought.finish_digest();
    if (thought.error()) {
      unreadable(f, thought.error());
      return;
    }
    now = thought.digest_before();
    if (now == chain.state()) {
      if (undone || finished || thought.digest_after() != f.last.file_before) {
        problem(f, f.last_line,
                "record.dat is as this entry left it, but the entry does not describe the "
                "change it made: undone, it does not give back the record.dat it started from");
      }
      return;
    }
  } else if (!digest_of_record_dat(now, err)) {
    unreadable(f, err);
    return;
  }
  if (chain.state().empty() || now == chain.state()) return;
  if (chain.last_change() != 0 && now == chain.last_change_before()) {
    f.report.notes.push_back("the last entry, seq " + std::to_string(chain.last_change()) +
                             ", was never committed: record.dat is as it was before it, and the "
                             "next change marks it");
    return;
  }
  problem(f, 0, outside_problem);
}

}  // namespace

store_error read_account_now(int account, std::string& digest,
                             const std::function<void(std::string_view)>& line) {
  record_scan scan;
  digest_tap tap;
  if (store_error err = scan.open(&tap)) return err;
  account_record record;
  while (scan.find(account, record)) line(scan.found_text());
  if (scan.error()) return scan.error();
  digest = tap.digest.hex();
  return {};
}

journal_report verify_journal(store_listener* listener) {
  journal_findings f;
  directory_lock lock;  // no change is made while the journal is read
  if (store_error err = lock.acquire(directory_lock::kind::shared, listener)) {
    unreadable(f, err);
    return f.report;
  }
  read_journal(0, true, f);
  if (f.report.result == journal_report::verdict::clean) check_record_dat(f);
  return f.report;
}

store_error undo_can_be_tried(long seq) {
  journal_findings f;
  read_journal(seq, false, f);
  if (f.report.result == journal_report::verdict::unreadable) {
    return failed_check("read", journal_path, f.report.problem);
  }
  std::string why = cannot_undo(seq, f);
  return why.empty() ? store_error{} : undo_refused(seq, why);
}

store_error undo_change(long seq, store_listener* listener, long& undo_seq, long& put_at_end) {
  undo_seq = put_at_end = 0;
  record_rewrite file(listener);
  if (store_error err = file.open()) return err;  // the exclusive lock, for the whole undo
  journal_findings f;
  read_journal(seq, true, f);
  if (f.report.result == journal_report::verdict::unreadable) {
    return failed_check("read", journal_path, f.report.problem);
  }
  if (f.report.result == journal_report::verdict::problem) {
    std::string where = f.report.line > 0 ? ":" + std::to_string(f.report.line) : "";
    return undo_refused_unverified(seq, journal_path + where, f.report.problem);
  }
  if (std::string why = cannot_undo(seq, f); !why.empty()) return undo_refused(seq, why);
  entry_parts parts;
  store_error err;
  if (!read_parts(f.target_start, f.target_end, parts, err)) {
    return err ? err : undo_refused(seq, "its entry cannot be read again");
  }
  const journal_chain& chain = f.chain;
  const entry_fields& target = f.target;
  // Byte for byte when record.dat is as the change left it: the last change, or one whose
  // later changes were all undone so.
  bool exact = has_positions(target) && target.file_after == chain.state();
  undo_plan plan(parts, target, exact);
  file.follow(&plan);
  journal_change change;
  if ((err = undo_lines(file, target, parts, change))) return err;
  auto check = [&](const record_rewrite& r) -> store_error {
    std::string before = r.digest_before();
    bool last_never_committed =
        before != chain.state() && chain.last_change() != 0 && before == chain.last_change_before();
    if (before != chain.state() && !last_never_committed) {
      return undo_refused(seq, outside_problem + "; quendavor-journal verify tells more");
    }
    if (last_never_committed && seq == chain.last_change()) {
      return undo_refused(seq,
                          "change " + std::to_string(seq) +
                              " was never committed (record.dat is as it was before it); there "
                              "is nothing to undo");
    }
    if (exact && before == target.file_after && r.digest_after() != target.file_before) {
      return undo_refused(
          seq,
          "its entry does not describe what it changed: undone, it does not give "
          "back the record.dat it started from; quendavor-journal verify tells more");
    }
    return {};
  };
  if ((err = file.commit(&change, check))) return err;
  undo_seq = file.journaled_seq();
  put_at_end = file.put_at_the_end();
  return {};
}

}  // namespace quendavor
