// One pass over record.dat, record by record, for the three ways the store uses the file: it
// opens record.dat as a regular file (a missing one reads as one without records), reads up
// to a length, and hands each record the caller does not take, and each damaged stretch, to a
// keeper if there is one. Used inside the store only.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "files/store_error.h"
#include "records/record_reader.h"
#include "store/store_listener.h"

namespace quendavor {

class record_pass : private damaged_text_sink {
 public:
  // What becomes of what a pass goes by.
  class keeper : public white_space_sink {
   public:
    ~keeper() override = default;
    virtual void passed_over(parsed_record& record) = 0;
    // A piece of damaged text; first for the first piece of each damaged stretch, which starts
    // on line line and whose unreadable record starts at record_offset in the file.
    virtual void damaged(std::string_view text, bool first, off_t record_offset, long line) = 0;
    // A piece of the white space between records and damaged stretches (white_space).
    // Whether the damaged text it is given is kept (written back in its place).
    virtual bool keeps_damaged_text() const { return true; }
  };

  explicit record_pass(store_listener* listener) : listener_(listener) {}
  record_pass(const record_pass&) = delete;
  record_pass& operator=(const record_pass&) = delete;
  ~record_pass() override { close(); }

  // Opens record.dat; info gets what it is. A missing file is no error: exists() is false.
  [[nodiscard]] store_error open(struct stat& info);
  // Starts reading, at most limit bytes (all when negative); tap sees every byte, keeper every
  // record passed over, every damaged stretch and, when told, the white space between them.
  // Both may be null.
  void start(off_t limit, byte_tap* tap, keeper* kept_by, bool white_space = false);
  // After start, before the first find: writer writes the text of each record of a file read
  // ahead, in the threads that check its lines (parsed_record::written).
  void write_texts(const record_text_writer* writer) {
    if (reader_ != nullptr) reader_->write_texts(writer);
  }

  // Reads on to the next record for which match(parsed) is true, into into. False at the end
  // of the file or on a read error (error() then says which).
  template <typename Match>
  bool find(Match match, account_record& into, field_set wanted = all_fields) {
    parsed_record* found = find_parsed(match);
    if (found != nullptr) store_record(*found, into, wanted);
    return found != nullptr;
  }
  // The same, giving the record as parsed (valid until the next find); null where find is
  // false.
  template <typename Match>
  parsed_record* find_parsed(Match match) {
    if (reader_ == nullptr || at_end_ || error_) return nullptr;
    for (;;) {
      switch (reader_->next(parsed_)) {
        case record_reader::result::record:
          if (match(parsed_)) return &parsed_;
          if (keeper_ != nullptr) keeper_->passed_over(parsed_);
          continue;
        case record_reader::result::end:
          at_end_ = true;
          return nullptr;
        case record_reader::result::error:
          error_ = failed_step("read", std::string(record_file), reader_->error());
          return nullptr;
      }
    }
  }
  // For a pass that keeps nothing: the texts written ahead of the next records, as the reader
  // gives them (record_reader::next_written).
  bool next_written(std::string_view& text, std::size_t& count) {
    return reader_ != nullptr && keeper_ == nullptr && !at_end_ && !error_ &&
           reader_->next_written(text, count);
  }
  // Reads to the end, passing over every record. False on a read error.
  bool pass_over_the_rest();

  bool exists() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const store_error& error() const { return error_; }
  // The record find last gave, as record.dat holds it; valid until the next find.
  std::string_view found_text() const { return parsed_.text; }
  // The record find last gave, as parsed; valid until the next find.
  parsed_record& found() { return parsed_; }
  // After the end: as the reader says.
  bool ends_with_newline() const { return reader_ == nullptr || reader_->ends_with_newline(); }
  off_t unfinished_from() const { return reader_ == nullptr ? -1 : reader_->unfinished_from(); }
  off_t bytes_read() const { return reader_ == nullptr ? 0 : reader_->bytes_read(); }
  void close();

 private:
  void damaged(std::string_view text, long line, bool first) override;

  store_listener* listener_;
  int fd_ = -1;
  std::unique_ptr<record_reader> reader_;
  keeper* keeper_ = nullptr;
  parsed_record parsed_;
  bool at_end_ = false;
  store_error error_;
};

}  // namespace quendavor
