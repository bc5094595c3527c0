/*
 * Reads journal.jsonl from front to back in one pass and gathers what it finds in a
 * journal_findings. Each entry passes through the schema reader, its own check when asked for, the
 * chain, journal.head and a given anchor, in that order, and the first problem ends the reading.
 * What can be judged only at the end, such as whether the journal reaches as far as journal.head
 * says, waits until the lines have run out without a problem. An undo then uses the noted offsets
 * to read its target's line a second time with the parts kept.
 */
#include "file_store/journal_reading.h"

#include <fcntl.h>

#include <cerrno>

#include "file_store/journal_file.h"
#include "files/file_system.h"
#include "files/regular_file.h"
#include "journal/entry_check.h"

namespace quendavor {
namespace {

const std::string journal_path(journal_file);

// What journal.head says, and how the journal's lines meet it.
struct head_seen {
  bool has_head = false;
  journal_head head;
  bool met = false;  // the line that ends where it says was read
  long after = 0;    // entries after that line
};

// An entry read at line at: its place in the chain, and journal.head held to it. False when
// the reading stops there.
bool take_entry(long at, const entry_read& read, const journal_stream& lines, head_seen& head,
                journal_findings& f) {
  if (!f.chain.add(at, read)) {
    f.problem(f.chain.problem_line(), f.chain.problem());
    return false;
  }
  // The size in journal.head counts the last entry's newline, so a line lacking it is measured as
  // if it had one: 50 bytes from offset 100 end at 150, and 151 is compared.
  off_t end = lines.line_end() + (lines.ended_by_newline() ? 0 : 1);
  if (head.met) {
    ++head.after;
  } else if (head.has_head && end == head.head.size) {
    if (read.digest != head.head.line || read.fields.seq != head.head.seq) {
      f.problem(at,
                "this line is not the entry journal.head recorded: it was changed after it was "
                "written");
      return false;
    }
    head.met = true;
  }
  return true;
}

// An entry of the change an undo is for, or of what became of it: an undo of it (or of one of
// its undos), or a marker that it was never committed.
void note_target(long target, const entry_fields& e, const journal_stream& lines,
                 journal_findings& f) {
  if (e.seq == target) {
    f.has_target = true;
    f.target = e;
    f.target_start = lines.line_start();
    f.target_end = lines.line_end() - (lines.ended_by_newline() ? 1 : 0);
    // The empty list makes the target known to the count tests below. Undos are recognized only
    // through numbers already in the map, which works because an undo comes after what it undoes.
    f.undos[target];
  } else if (e.kind == entry_op::undo && f.undos.count(e.of) != 0) {
    if (f.undos.size() > static_cast<std::size_t>(most_undos)) f.too_many_undos = true;
    f.undos[e.of].push_back(e.seq);
    // The undo gets its own list so that an undo of it is followed too: with target 5, undo 8 of 5
    // and undo 9 of 8, the map holds 5: [8], 8: [9], 9: [].
    f.undos[e.seq];
  } else if (e.kind == entry_op::not_applied && f.undos.count(e.of) != 0) {
    if (e.of == target) f.never_committed = true;
    for (auto& [seq, its_undos] : f.undos) {  // an undo never committed undid nothing
      // In that example a marker for 9 empties the list of 8, so last_undo(8) gives 0 again and 8
      // counts as standing.
      if (!its_undos.empty() && its_undos.back() == e.of) its_undos.pop_back();
    }
  }
}

// Once every line was read: whether the journal ends where journal.head says it does.
void hold_to_head(const head_seen& head, journal_findings& f) {
  if (head.has_head && !head.met) {
    if (f.chain.entries() == 0) {
      f.problem(0,
                "journal.jsonl holds no entry, but journal.head says it held entries up to seq " +
                    std::to_string(head.head.seq) + ": the journal was emptied");
    } else {
      f.problem(0, "journal.head says the journal ends at seq " + std::to_string(head.head.seq) +
                       ", and it does not: its end was cut or changed");
    }
  } else if (head.after > 1) {
    // One entry past the head is accepted: an entry is synced before its change commits and
    // journal.head is written only afterwards, so a stop in between leaves exactly one.
    f.problem(0, "journal.head says the journal ends at seq " + std::to_string(head.head.seq) +
                     ", and " + std::to_string(head.after) + " entries follow it");
  } else if (!head.has_head && f.chain.entries() > 0) {
    f.report.notes.push_back(
        "journal.head is missing, so the last line cannot be held to it; "
        "the next change writes it");
  }
}

}  // namespace

void journal_findings::problem(long line, std::string why) {
  if (report.result != journal_report::verdict::clean) return;
  report.result = journal_report::verdict::problem;
  report.line = line;
  report.problem = std::move(why);
}

void journal_findings::unreadable(const store_error& err) {
  // Unlike problem(), this replaces an earlier verdict.
  report.result = journal_report::verdict::unreadable;
  report.problem = describe(err);
}

store_error noted_undos::last_undo(long seq, long& undo) {
  auto it = f_.undos.find(seq);
  undo = it == f_.undos.end() || it->second.empty() ? 0 : it->second.back();
  return {};
}

void read_journal(long target, bool checked, journal_findings& f, anchor_check* anchor) {
  store_error err;
  int fd = open_regular_file(journal_path.c_str(), O_RDONLY, 0, err);
  head_seen head;
  head.has_head = read_journal_head(head.head);
  if (fd < 0) {
    if (err.error == ENOENT && err.kind == nullptr && head.has_head) {
      f.problem(0, "journal.jsonl is missing, but journal.head says it held entries up to seq " +
                       std::to_string(head.head.seq) + ": the journal was deleted or moved");
      return;
    }
    // Reached when no journal.head tells of a journal; the given head then shows there was one.
    // With neither, the missing file is reported as unreadable.
    if (err.error == ENOENT && err.kind == nullptr && anchor != nullptr) {
      f.problem(0, "journal.jsonl is missing, but the head given, " +
                       anchor_text(anchor->anchor()) +
                       ", was taken of it: it was deleted or moved since");
      return;
    }
    f.unreadable(err);
    return;
  }
  journal_stream lines(fd);
  long blank_line = 0;  // a blank line met, which only the end may follow
  while (f.report.result == journal_report::verdict::clean && lines.next_line()) {
    long at = lines.line_number();
    entry_check check;
    entry_read read = read_entry(lines, checked ? &check : nullptr);
    // The stream knows the line's end, its newline and whether it is blank only once the line is
    // read through, and read_entry may stop early.
    lines.skip_rest();
    // Tested before the line is judged, since a failed read would otherwise pass for a damaged
    // entry.
    if (lines.error() != 0) break;
    if (lines.blank()) {
      if (blank_line == 0) blank_line = at;
      continue;
    }
    if (blank_line != 0) {
      f.problem(blank_line, "a blank line between entries");
      break;
    }
    if (!lines.ended_by_newline()) {
      if (!read.is_entry) {
        // A note and not a problem, so the checks after the loop still run on the entries before
        // it.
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
      f.problem(at, "not a journal entry: " + read.problem);
      break;
    }
    if (checked) {
      std::string why = check.finish(read.fields);
      if (!why.empty()) {
        f.problem(at, "the entry does not hold together: " + why);
        break;
      }
    }
    if (!take_entry(at, read, lines, head, f)) break;
    if (anchor != nullptr && !anchor->met()) {
      if (!anchor->take(read)) {
        f.problem(at, anchor->problem());
        break;
      }
      if (anchor->met()) {
        f.report.notes.push_back("line " + std::to_string(at) +
                                 " is the entry of the head given, " +
                                 anchor_text(anchor->anchor()));
      }
    }
    if (target != 0) note_target(target, read.fields, lines, f);
    f.has_last = true;
    f.last = read.fields;
    f.last_start = lines.line_start();
    // The end leaves out the newline, as range_pieces expects.
    f.last_end = lines.line_end() - (lines.ended_by_newline() ? 1 : 0);
    f.last_line = at;
  }
  int read_error = lines.error();
  files().close(fd);
  if (read_error != 0) {
    f.unreadable(failed_step("read", journal_path, read_error));
    return;
  }
  if (f.report.result != journal_report::verdict::clean) return;
  f.report.entries = f.chain.entries();
  for (const std::string& note : f.chain.notes()) f.report.notes.push_back(note);
  hold_to_head(head, f);
  // The anchor is asked last, and only if journal.head raised no problem.
  if (anchor != nullptr && f.report.result == journal_report::verdict::clean) {
    if (!anchor->finish(f.chain.entries(), f.chain.last_seq())) f.problem(0, anchor->problem());
  }
}

bool read_parts(off_t start, off_t end, entry_parts& parts, store_error& err) {
  int fd = open_regular_file(journal_path.c_str(), O_RDONLY, 0, err);
  if (fd < 0) return false;
  range_pieces pieces(fd, start, end);
  entry_read read = read_entry(pieces, &parts);
  files().close(fd);
  if (pieces.error() != 0 || parts.failed()) {
    err = failed_step("read", journal_path, EIO);
    return false;
  }
  return read.is_entry;
}

bool has_positions(const entry_fields& e) {
  // An entry that leaves the number of lines as it was passes without has_at.
  return e.has_at || e.before_lines == e.after_lines;
}

}  // namespace quendavor
