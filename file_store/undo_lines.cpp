/*
 * Turns a journal entry into the lines and edits that undo it. The rewrite pulls these from
 * undo_plan as its pass goes by, while undo_lines walks the account's records, compares them with
 * what the entry left and writes the earlier ones. Both read the same entry_parts, so the plan
 * reads the before lines through an offset of its own, apart from the get_item reading in
 * undo_lines.
 */
#include "file_store/undo_lines.h"

#include <climits>

#include "journal/entry_check.h"
#include "journal/undo_rules.h"

namespace quendavor {

undo_plan::undo_plan(entry_parts& parts, const entry_fields& target, bool exact)
    : parts_(parts), puts_back_(target.after_lines == 0), exact_(exact) {
  parts_.positions.rewind();
  parts_.respellings.rewind();
  parts_.white_space_edits.rewind();
}

bool undo_plan::next_line(long& position, std::string& line) {
  if (!puts_back_ || !parts_.lines.before.item_at(line_at_, line)) return false;
  // Positions come as runs, first position then length: a run of 4 and 2 places two lines, at 4
  // and 5.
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
  // LONG_MAX is not counted up, as that would overflow.
  if (next_position_ != LONG_MAX) ++next_position_;
  --left_in_run_;
  return true;
}

bool undo_plan::next_edit(bool white_space, edit& e) {
  spill& edits = white_space ? parts_.white_space_edits : parts_.respellings;
  // A respelling holds only its position, so its count stays 1.
  long where[2] = {0, 1};
  if (!edits.get(where, white_space ? sizeof where : sizeof where[0])) return false;
  e.white_space = white_space;
  e.at = where[0];
  e.count = where[1];
  // Reversed: what the entry wrote is expected, what it found is written.
  return edits.get_item(e.written) && edits.get_item(e.expected);
}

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
    // Once a line differs, as_left stays false; the refusal for it waits until the loop ends.
    as_left = as_left && parts.lines.after.get_item(expected) && now == expected;
    // When taking out, nothing is written: the layout leaves out a found record that was not
    // written.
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
  // The count catches missing lines: with after_lines 2 and one matching record found, k is 1 and
  // the undo is refused.
  if (!as_left || k != target.after_lines) {
    return undo_refused_changed_since(seq, account);
  }
  if (puts_back) {
    // The plan hands these lines to the rewrite; here they are checked and added to the undo's
    // entry.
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

}  // namespace quendavor
