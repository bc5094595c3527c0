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
  void line(bool after, std::string_view bytes) override { lines[after ? 1 : 0].put_item(bytes); }
  void at(long first, long count) override {
    long run[2] = {first, count};
    positions.put({reinterpret_cast<const char*>(run), sizeof run});
  }
  void respelled(long at, std::string_view before, std::string_view after) override {
    edits[0].put({reinterpret_cast<const char*>(&at), sizeof at});
    edits[0].put_item(before);
    edits[0].put_item(after);
  }
  void white_space(long at, long count, std::string_view before, std::string_view after) override {
    long where[2] = {at, count};
    edits[1].put({reinterpret_cast<const char*>(where), sizeof where});
    edits[1].put_item(before);
    edits[1].put_item(after);
  }
  // Whether what was set aside can no longer be read back whole.
  bool failed() const {
    return lines[0].failed() || lines[1].failed() || positions.failed() || edits[0].failed() ||
           edits[1].failed();
  }

  spill lines[2];   // before, after: items
  spill positions;  // runs: two longs each, first and count
  spill edits[2];   // respelled, white space
};

}  // namespace quendavor
