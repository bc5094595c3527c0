// How a rewrite lays record.dat out anew, item by item, as its pass goes by: records the caller
// finds are its to write, every other record is written in the line format, every damaged
// stretch copied byte for byte in its place, and the white space between them tidied (one line
// end after a record, no blank lines, no CRLF), except where that could change how the file
// reads: after damaged text, as far as its reach, everything is copied as it stands, and white
// space past its bound is kept. What it writes besides the caller's lines goes into the entry's
// edits. An undo's plan puts lines back and, for an exact undo, replaces the tidying.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "file_store/damaged_guard.h"
#include "file_store/new_copy.h"
#include "file_store/record_pass.h"
#include "file_store/rewrite_edits.h"
#include "file_store/rewrite_plan.h"
#include "records/records.h"

namespace quendavor {

class rewrite_layout : public record_pass::keeper {
 public:
  explicit rewrite_layout(new_copy& copy) : copy_(copy) {}

  // Starts a new pass, with no plan.
  void start();
  // Follows plan (which must outlive the pass); before the first record is found.
  void follow(rewrite_plan* plan) { plan_.follow(plan); }

  // Before the pass looks for the caller's next record: the one found last is settled.
  void before_find() { settle_found(); }
  // The pass found the caller's record, held as text: what came before it is put.
  void found(std::string_view text);
  // Writes line in place of the caller's record found, held as text.
  void write_line(std::string_view held, std::string_view line);
  // The pass is at the end: the rest is put, the plan's lines left put at the end, and the last
  // checks made.
  void finish();

  // How many of the plan's lines went at the end because their place was gone.
  long put_at_the_end() const { return put_at_end_; }
  rewrite_edits& edits() { return edits_; }

 private:
  enum class item { none, record, damaged, inserted };

  void passed_over(parsed_record& record) override;
  void damaged(std::string_view text, bool first, off_t record_offset, long line) override;
  void white_space(std::string_view blanks) override;
  void settle_found();
  void settle_damaged();
  void take_white_space(std::string_view blanks);
  void end_of_gap(bool at_the_end);
  void write_gap(std::string_view held, std::string_view written);
  void put_lines_due(bool at_the_end);
  void start_item(item kind);
  bool take_edit(bool white_space, std::string_view held, std::string& written);
  void put(std::string_view bytes);
  void put_newline();

  new_copy& copy_;
  damaged_guard guard_;
  rewrite_edits edits_;
  plan_follower plan_;
  account_record unchanged_;  // a record passed over, on its way to the copy
  // Where the pass is. Items are records and damaged stretches; position counts them (and the
  // lines put back) in the file that holds every line.
  long position_ = 0;
  item last_ = item::none;      // the item before the white space being read
  bool last_left_out_ = false;  // it was the caller's, and not written
  bool found_ = false;          // the caller's record found, not yet settled
  bool found_written_ = false;
  bool held_newline_ = false;  // the line end of the damaged text read last, not put yet
  // The white space read since the last item, and how it goes to the copy.
  struct gap {
    std::string text;
    bool usual = false;       // one newline after a record, to be written so
    bool past_bound = false;  // copied as it comes
    bool kept = false;        // copied as it comes (after damaged text, within its reach)
  } gap_;
  off_t original_at_ = 0;          // bytes of record.dat accounted for
  off_t keep_until_ = 0;           // up to here, after damaged text, everything is copied
  bool ends_with_record_ = false;  // what was put ends with a record's last byte
  long put_at_end_ = 0;
};

}  // namespace quendavor
