// The three ways the operations use record.dat. A scan reads it; an append adds one line at
// its end; a rewrite writes every record kept to new.dat and then puts new.dat in its place in
// one rename, after new.dat is synced, and syncs the folder after, so there is never a moment
// without a whole record.dat. Each holds a lock on the folder from open until it is done (a
// shared one for a scan), so copies of the program in one folder never lose each other's
// changes. Records are read one at a time into `adding`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "records/directory_lock.h"
#include "records/record_reader.h"

namespace quendavor {

// What a rewrite does with the records and damaged text it reads but does not change.
class record_keeper : public damaged_text_sink {
 public:
  virtual void passed_over(parsed_record& record) = 0;
};

// record.dat opened for reading under a lock; a missing file reads as one without records.
class record_source : private damaged_text_sink {
 public:
  record_source() = default;
  record_source(const record_source&) = delete;
  record_source& operator=(const record_source&) = delete;
  ~record_source() override { close(); }

  // False when record.dat exists but cannot be opened; the reason is on standard error.
  bool open(directory_lock::kind how);
  // Reads the next record into adding. False at the end of the file, or on a read error.
  bool next();
  // Reads on to the next record with account number acc_no, into adding; the records before
  // it are passed over. False at the end of the file, or on a read error.
  bool find(int acc_no);
  // The same for the next record whose name is name, letter case aside.
  bool find_name(std::string_view name);
  // Reads to the end of the file, passing over every record. False on a read error.
  bool pass_over_the_rest();
  // True when next stopped on a read error; the reason is on standard error.
  bool failed() const { return failed_; }
  // Starts again from the first record. False on failure (said on standard error).
  bool rewind();
  void close();

  bool exists() const { return fd_ >= 0; }
  bool at_end() const { return at_end_; }
  bool ends_with_newline() const { return reader_ == nullptr || reader_->ends_with_newline(); }
  int fd() const { return fd_; }
  int folder() const { return lock_.fd(); }
  // Damaged text is skipped with a warning and records passed over are skipped, or, once this
  // is set, both are handed to keeper.
  void keep_unchanged_in(record_keeper* keeper) { keeper_ = keeper; }

 private:
  void damaged(std::string_view text, long line, bool first) override;
  template <typename Match>
  bool find_where(Match match);
  void fail_to_read();

  directory_lock lock_;
  int fd_ = -1;
  std::unique_ptr<record_reader> reader_;
  bool failed_ = false;
  bool at_end_ = false;
  record_keeper* keeper_ = nullptr;
  parsed_record parsed_;
};

class record_scan {
 public:
  // Opens record.dat under a shared lock. False when it exists but cannot be read.
  bool open() { return source_.open(directory_lock::kind::shared); }
  // Reads the next record into adding; damaged lines are skipped with a warning.
  bool next() { return source_.next(); }
  // Reads on to the next record with that account number, or that name, into adding.
  bool find(int acc_no) { return source_.find(acc_no); }
  bool find_name(std::string_view name) { return source_.find_name(name); }
  bool failed() const { return source_.failed(); }
  void close() { source_.close(); }

 private:
  record_source source_;
};

class record_append {
 public:
  // Opens record.dat, which need not exist, under an exclusive lock. False when it exists but
  // cannot be opened for reading and writing.
  bool open();
  // Reads on to the next record with account number acc_no, into adding.
  bool find(int acc_no) { return source_.find(acc_no); }
  bool failed() const { return source_.failed(); }
  // Starts the search again from the first record.
  bool rewind() { return source_.rewind(); }
  // Writes record as one line at the end of record.dat, after a newline if its last line lacks
  // one, and syncs it; creates the file with mode 0600 if need be. False when the record was
  // not saved: record.dat is as it was and the reason is on standard error.
  bool append(const account_record& record);
  void close() { source_.close(); }

 private:
  record_source source_;
};

class record_rewrite : private record_keeper {
 public:
  record_rewrite() = default;
  record_rewrite(const record_rewrite&) = delete;
  record_rewrite& operator=(const record_rewrite&) = delete;
  ~record_rewrite() override { abandon(); }

  // Locks, opens record.dat for reading and creates an empty new.dat (mode 0600, never through
  // a symbolic link). False, with nothing changed, when either cannot be opened.
  bool open();
  // Reads the next record into adding; damaged text is copied to new.dat in its place.
  bool next() { return source_.next(); }
  // Reads on to the next record with account number acc_no, into adding; the records passed
  // over are copied to new.dat unchanged.
  bool find(int acc_no) { return source_.find(acc_no); }
  bool failed() const { return source_.failed(); }
  // Adds record to new.dat as one line.
  void write(const account_record& record);
  // Puts new.dat in place of record.dat, with record.dat's mode. False when the change was not
  // saved: record.dat is as it was, new.dat is gone and the reason is on standard error.
  bool commit();
  // Drops the change: removes new.dat and leaves record.dat as it was.
  void abandon();

 private:
  void damaged(std::string_view text, long line, bool first) override;
  void passed_over(parsed_record& record) override;
  void flush();
  void fail(const char* step);

  record_source source_;
  int new_fd_ = -1;
  mode_t mode_ = 0600;
  std::vector<char> pending_;  // lines not yet written to new.dat
  std::size_t pending_size_ = 0;
  off_t written_ = 0;         // bytes written to new.dat so far
  off_t handed_to_disk_ = 0;  // of those, the ones the disk was asked to start on
  account_record unchanged_;  // a record passed over, on its way to new.dat
  const char* failed_step_ = nullptr;
  int failed_errno_ = 0;
};

// Removes new.dat if a rewrite has it open and unfinished; safe to call from a signal handler.
void remove_unfinished_temporary_file();

}  // namespace quendavor
