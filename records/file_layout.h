// A record file as the file store's rewrite writes it when nothing in it is changed, told item by
// item for an import and for the check of a file: every record is written in the line format and
// the white space between items is tidied (one line end after a record, none before the first
// item), except what could change how the file reads: after a damaged stretch whose own bytes do
// not tell that it is damaged, every record and every run of white space that starts within the
// reach of its unreadable record is kept as the file holds it, and so is white space past 64 KiB.
// Items (the records and the damaged stretches) are numbered from 1 in the file's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/record_reader.h"

namespace quendavor {

class file_layout : private damaged_text_sink, private white_space_sink {
 public:
  class sink {
   public:
    virtual ~sink() = default;
    // The record at position; as_it_stands: it is kept as the file holds it, which the line
    // format would spell otherwise.
    virtual void record(std::int64_t position, parsed_record& parsed, bool as_it_stands) = 0;
    // A piece of the damaged stretch at position, its line end included, from line of the file;
    // first for its first.
    virtual void damaged(std::int64_t position, std::string_view text, long line, bool first) = 0;
    // The damaged stretch at position is whole; reads_on: its own bytes do not tell that it is
    // damaged.
    virtual void damaged_whole(std::int64_t position, bool reads_on) = 0;
    // A piece of the white space after the item at position (0: before the first item), where it
    // is kept as the file holds it: after a record, in place of its line end; after a damaged
    // stretch, after the stretch's own line end.
    virtual void kept_space(std::int64_t position, std::string_view blanks) = 0;
  };

  // Reads from fd, which stays the caller's; the sink hears of every item.
  file_layout(int fd, sink& to);
  file_layout(const file_layout&) = delete;
  file_layout& operator=(const file_layout&) = delete;

  // Reads the whole file: end, or error (reader().error() then says which).
  [[nodiscard]] record_reader::result run();
  record_reader& reader() { return reader_; }

 private:
  void damaged(std::string_view text, long line, bool first) override;
  void white_space(std::string_view blanks) override;
  void settle_damaged();
  void take_white_space(std::string_view blanks);
  void keep(std::string_view blanks);
  void start_item();

  record_reader reader_;
  sink& sink_;
  std::int64_t position_ = 0;
  std::int64_t offset_ = 0;      // bytes of the file accounted for
  std::int64_t keep_until_ = 0;  // up to here, after damaged text, everything is kept
  std::string gap_;              // the white space since the last item, while it may be tidied
  bool gap_long_ = false;        // past the bound: kept
  bool gap_kept_ = false;        // within the reach of damaged text: kept
  bool held_newline_ = false;    // the damaged stretch read last ends a line
  bool skip_newline_ = false;    // its line end opens the gap, and is the stretch's own
  // The damaged stretch being read: where its record starts, and its bytes from there, up to
  // one past the reach.
  bool damaged_pending_ = false;
  std::int64_t damaged_record_offset_ = 0;
  std::size_t damaged_skip_ = 0;
  std::string damaged_text_;
};

}  // namespace quendavor
