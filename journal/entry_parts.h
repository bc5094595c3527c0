// What an entry holds beyond its small fields, set aside as it is read so that it can be read
// again in order, whatever the entry's size: its lines before and after, the runs of its
// positions, and its respellings and white space edits. An undo reads the entry it reverses so.
#pragma once

#include <string_view>

#include "files/spill.h"
#include "journal/entry_reader.h"

namespace quendavor {

class entry_parts : public entry_sink {
 public:
  void line(bool after, std::string_view bytes) override {
    (after ? lines.after : lines.before).put_item(bytes);
  }
  void at(long first, long count) override {
    long run[2] = {first, count};
    positions.put({reinterpret_cast<const char*>(run), sizeof run});
  }
  void respelled(long at, std::string_view before, std::string_view after) override {
    respellings.put({reinterpret_cast<const char*>(&at), sizeof at});
    respellings.put_item(before);
    respellings.put_item(after);
  }
  void white_space(long at, long count, std::string_view before, std::string_view after) override {
    long where[2] = {at, count};
    white_space_edits.put({reinterpret_cast<const char*>(where), sizeof where});
    white_space_edits.put_item(before);
    white_space_edits.put_item(after);
  }
  // Whether what was set aside can no longer be read back whole.
  bool failed() const {
    return lines.before.failed() || lines.after.failed() || positions.failed() ||
           respellings.failed() || white_space_edits.failed();
  }

  // The account's lines before and after the change, as items.
  struct before_and_after {
    spill before, after;
    // 0 for before, 1 for after: how the database store's journal check still names them.
    spill& operator[](int side) { return side == 0 ? before : after; }
  } lines;
  spill positions;          // runs: two longs each, first and count
  spill respellings;        // at (a long), then the line before and after, as items
  spill white_space_edits;  // at and count (two longs), then the text before and after
};

}  // namespace quendavor
