// What a rewrite's journal entry holds besides the caller's lines: the positions of the lines
// removed or put back, the records it wrote otherwise than record.dat held them, and the white
// space it changed, each at its position (records and damaged stretches counted before it).
#pragma once

#include <string>
#include <string_view>

#include "files/spill.h"
#include "journal/journal.h"

namespace quendavor {

// The JSON of an edit as an entry holds it: a record respelled, or white space changed before
// count positions from at.
std::string respelled_json(long at, std::string_view before, std::string_view after);
std::string white_space_json(long at, long count, std::string_view before, std::string_view after);

class rewrite_edits {
 public:
  // Forgets every edit, for a new pass.
  void clear();
  // A line of the caller's account removed, or put back, at position.
  void line_moved(long position) { moved_.add(position); }
  // Another record, at position, written otherwise than record.dat held it.
  void respelled(long position, std::string_view held, std::string_view written);
  // The caller's own record written otherwise: kept apart, for a change that turns out to be
  // none and is journaled as a reformat.
  void own_respelled(long position, std::string_view held, std::string_view written);
  // The white space before position changed; the same change at the positions after it joins
  // it.
  void white_space(long position, std::string_view held, std::string_view written);
  // The pass is over: the white space edit waiting for more of its kind is taken.
  void finish();
  // Moves what was taken into change; with_own: the caller's own respellings too.
  void move_into(journal_change& change, bool with_own);

 private:
  void take_waiting_white_space();

  position_runs moved_;
  // Respellings, as items: the position, then the JSON.
  spill respelled_;
  spill own_respelled_;
  json_values white_space_;
  // A white space edit waiting for more of its kind: where, how many, what.
  long space_at_ = -1, space_count_ = 0;
  std::string space_before_, space_after_;
};

}  // namespace quendavor
