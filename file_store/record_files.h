// The three ways the operations use record.dat. A scan reads it as it stood when it was
// opened; an append adds one line at its end; a rewrite writes every record to a new copy and
// puts it in place of record.dat in one rename, after the copy is synced, and syncs the folder
// after, so there is never a moment without a whole record.dat. No lock is held while the
// program waits for the clerk: a scan takes the folder's shared lock only to open the file
// and note its length (every change renames or appends past that length, so the bytes it
// reads are one state of the file); an append or a rewrite holds the exclusive lock only for
// its pass, or, for a rewrite written ahead, only to name and commit its copy. With the
// journal on, each change is recorded in the journal under that lock before it is committed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file_store/directory_lock.h"
#include "file_store/journal_file.h"
#include "file_store/record_pass.h"
#include "files/io_buffer.h"
#include "files/store_error.h"
#include "journal/digest.h"
#include "journal/journal.h"
#include "records/records.h"
#include "store/account_store.h"
#include "store/store_listener.h"

namespace quendavor {

// Whether an operation can change record.dat: the working folder writable (a rewrite renames
// into it), record.dat a regular file if it exists, and, for a new account (appending), also
// record.dat writable if it exists; with the journal on, the journal writable too. Empty when
// it can.
[[nodiscard]] store_error check_can_change(bool appending);

// record.dat as it stood when opened. listener hears of damaged lines and of waits.
class record_scan {
 public:
  explicit record_scan(store_listener* listener = nullptr) : pass_(listener), listener_(listener) {}

  // Opens record.dat; a missing file reads as one without records. tap, if any, sees every
  // byte read.
  [[nodiscard]] store_error open(byte_tap* tap = nullptr);
  // The next record, into into (only the fields wanted; the others are left as they were).
  // False at the end, or on a read error (see error()).
  [[nodiscard]] bool next(account_record& into, field_set wanted = all_fields);
  // Reads on to the next record with account number acc_no, or with name name (letter case
  // aside), into into.
  [[nodiscard]] bool find(int acc_no, account_record& into);
  [[nodiscard]] bool find_name(std::string_view name, account_record& into);
  // Before the first record: writer writes each record's text where the file is read ahead.
  void write_texts(const record_text_writer* writer) { pass_.write_texts(writer); }
  // The texts written ahead of the next records, count of them, when the next is of a run of
  // lines that had them written (record_reader::next_written).
  bool next_written(std::string_view& text, std::size_t& count) {
    return pass_.next_written(text, count);
  }
  // The next record as parsed, valid until the scan moves on; null at the end, or on a read
  // error.
  [[nodiscard]] parsed_record* next_parsed() {
    return pass_.find_parsed([](const parsed_record&) { return true; });
  }
  // The record found last, as record.dat holds it; valid until the next find.
  std::string_view found_text() const { return pass_.found_text(); }
  const store_error& error() const { return pass_.error(); }
  void close() { pass_.close(); }

 private:
  record_pass pass_;
  store_listener* listener_;
};

// Sees the bytes of record.dat as a pass reads them, for its digest.
class digest_tap : public byte_tap {
 public:
  void read(std::string_view bytes) override { digest.add(bytes); }
  quendavor::digest digest;
};

// One locked pass that adds a new account at the end of record.dat.
class record_append : private record_pass::keeper {
 public:
  explicit record_append(store_listener* listener = nullptr)
      : pass_(listener), listener_(listener) {}
  record_append(const record_append&) = delete;
  record_append& operator=(const record_append&) = delete;
  // The pass ends before the digest it feeds.
  ~record_append() { close(); }

  // Takes the exclusive lock and opens record.dat, which need not exist.
  [[nodiscard]] store_error open();
  // Opens record.dat as it stands, holding no lock, so the clerk can be asked after find:
  // append then takes the exclusive lock, and reads the file again, and looks for the number
  // again, only if it changed meanwhile.
  [[nodiscard]] store_error open_ahead();
  // After an append that changed nothing because another copy took the account number
  // meanwhile.
  bool number_taken_meanwhile() const { return taken_meanwhile_; }
  // Reads on to the next record with account number acc_no, into into.
  [[nodiscard]] bool find(int acc_no, account_record& into);
  const store_error& error() const { return pass_.error(); }
  // Reads to the end (for a pass made ahead, under the lock: again, if record.dat changed
  // meanwhile), checks that record's line will read back as its own whole record, and
  // writes it at the end of record.dat (after a newline if the last line lacks one), synced;
  // creates the file with mode 0600 if need be. With the journal on, change is recorded first.
  // Lets the lock go. Empty when the account was saved; otherwise record.dat is as it was.
  [[nodiscard]] store_error append(const account_record& record, journal_change* change);
  // Lets the lock go, changing nothing.
  void close();

 private:
  [[nodiscard]] store_error check_read_back(const std::string& text) const;
  [[nodiscard]] store_error catch_up(int acc_no);
  void start_pass(off_t limit);
  // What the pass goes by is only counted, and the white space after the last of it kept.
  void passed_over(parsed_record&) override { next_item(); }
  void damaged(std::string_view text, bool first, off_t, long) override {
    if (first) next_item();
    if (text.back() == '\n') trailing_ = "\n";  // its line end is white space after it
  }
  void white_space(std::string_view blanks) override;
  bool keeps_damaged_text() const override { return false; }
  void next_item() {
    ++items_;
    trailing_.clear();
    trailing_long_ = false;
  }

  record_pass pass_;
  store_listener* listener_;
  directory_lock lock_;
  digest_tap before_;
  mode_t mode_ = 0600;
  bool ahead_ = false;
  bool taken_meanwhile_ = false;
  struct stat seen_ {};
  bool seen_exists_ = false;
  long items_ = 0;        // records and damaged stretches read
  std::string trailing_;  // the white space after the last of them
  bool trailing_long_ = false;
};

// What a rewrite puts in besides what its caller writes, for an undo: lines put back at their
// positions and, for an undo that gives record.dat back byte for byte, the edits of the change
// undone, reversed, which it applies instead of tidying anything itself. Positions count the
// records and damaged stretches before a line, the lines put back among them.
class rewrite_plan {
 public:
  virtual ~rewrite_plan() = default;
  // The next line to put back, and where; false when none is left.
  virtual bool next_line(long& position, std::string& line) = 0;
  // An edit: the white space before position at (and before the count-1 positions after it)
  // or the record at position at, as record.dat holds it (expected) and as it is to be written.
  struct edit {
    bool white_space = false;
    long at = 0;
    long count = 1;
    std::string expected{}, written{};
  };
  // The next edit, in the order of positions, white space and records each in their own order;
  // false when none is left.
  virtual bool next_edit(bool white_space, edit& e) = 0;
  // Whether the rewrite applies the edits and copies everything else as it stands; otherwise
  // it tidies as it always does and there are no edits.
  virtual bool exact() const = 0;
};

// One locked pass that writes record.dat anew through new.dat: records the caller finds are
// its to write (changed, unchanged, or not at all); every other record is written in the line
// format, every damaged stretch is copied byte for byte in its place, and the white space
// between them is tidied (one line end after a record, no blank lines, no CRLF), except where
// that could change how the file reads: after damaged text, as far as a record starting in it
// could reach (64 KiB), everything is copied as it stands, and white space past 64 KiB is kept.
// What it writes besides the caller's lines (records respelled, white space changed) goes into
// the journal entry with its position, as do the positions of the caller's lines removed or put
// back. Before the commit it checks that no damaged text would read, in what it wrote, as part
// of a record; if it would, nothing is changed.
class record_rewrite : private record_pass::keeper {
 public:
  explicit record_rewrite(store_listener* listener = nullptr)
      : pass_(listener), listener_(listener) {}
  record_rewrite(const record_rewrite&) = delete;
  record_rewrite& operator=(const record_rewrite&) = delete;
  ~record_rewrite() override { abandon(); }

  // Takes the exclusive lock, opens record.dat and creates an empty new.dat (mode 0600, never
  // through a symbolic link). On failure nothing is changed and the lock is let go.
  [[nodiscard]] store_error open();
  // Opens record.dat as it stands, taking no lock (the caller holds one) and writing nothing:
  // finish_digest then gives the digest of what would be written.
  [[nodiscard]] store_error open_to_digest();
  // Makes the rewrite follow plan (which must outlive it); before the first find.
  void follow(rewrite_plan* plan);
  // Opens record.dat as it stands, holding no lock, and writes the new copy to an unnamed file
  // (O_TMPFILE), so the clerk can be asked between finds. commit then takes the exclusive lock
  // and, if record.dat is still as it was read, names the copy new.dat and commits as usual.
  // Fails where the file system has no unnamed files; the caller then asks first and rewrites
  // with open.
  [[nodiscard]] store_error open_ahead();
  // After a commit of a rewrite opened ahead that changed nothing because another copy (or
  // anyone) changed record.dat since it was read, or because the copy could not be named
  // here: the caller may make its change again.
  bool changed_meanwhile() const { return changed_meanwhile_; }
  // Reads on to the next record with account number acc_no, into into; the records before it
  // are written to new.dat. The record found is left out unless write or write_line is called
  // before the next find or the commit.
  [[nodiscard]] bool find(int acc_no, account_record& into);
  // The record find last gave, as record.dat holds it, without its newline; valid until the
  // next find.
  std::string_view found_text() const { return pass_.found_text(); }
  const store_error& error() const { return pass_.error(); }
  // Writes record, in place of the record found, as one line; returns the line, without its
  // newline.
  std::string_view write(const account_record& record);
  // Writes line, as it stands, in place of the record found.
  void write_line(std::string_view line);
  // Copies the rest of record.dat, puts back the lines the plan has left (those whose place is
  // gone, at the end), then puts new.dat in place of record.dat with record.dat's mode. With
  // the journal on, change is recorded first (a null change: nothing the clerk asked for,
  // recorded as a reformat when the bytes changed). Lets the lock go. Empty when the change is
  // saved; otherwise record.dat is as it was and new.dat is gone.
  // Before the entry is written, check (if any) may still refuse the change, seeing the
  // digests.
  [[nodiscard]] store_error commit(
      journal_change* change,
      const std::function<store_error(const record_rewrite&)>& check = nullptr);
  // For a rewrite opened to digest: reads to the end as commit does, writing nothing; empty
  // when what would be written was all right (digest_after() then has its digest).
  [[nodiscard]] store_error finish_digest();
  // Drops the change: removes new.dat, leaves record.dat as it was, lets the lock go.
  void abandon();
  // After a commit: the seq of the journal entry it wrote (0: none); the digests of record.dat
  // before and after; how many lines the plan put at the end because their place was gone.
  long journaled_seq() const { return journaled_seq_; }
  std::string digest_before() const { return before_.digest.hex(); }
  std::string digest_after() const { return after_.hex(); }
  long put_at_the_end() const { return put_at_end_; }

 private:
  enum class item { none, record, damaged, inserted };

  void passed_over(parsed_record& record) override;
  void damaged(std::string_view text, bool first, off_t record_offset, long line) override;
  void white_space(std::string_view blanks) override;
  void settle_found();
  void settle_damaged();
  void take_white_space(std::string_view blanks);
  void end_of_gap(bool at_the_end);
  void write_gap(std::string_view original, std::string_view written);
  void put_lines_due(bool at_the_end);
  void start_item(item kind);
  void record_written(std::string_view original, std::string_view written);
  void respelled_into(json_values& into, bool with_own);
  void white_space_edit(std::string_view original, std::string_view written);
  void flush_white_space_edit();
  bool take_edit(bool white_space, long at, std::string_view original, std::string& written);
  void touch();
  void guard_damaged();
  void check_guards(bool at_the_end);
  void put(std::string_view bytes);
  void put_newline();
  void flush();
  [[nodiscard]] store_error finish_new_file();
  [[nodiscard]] store_error start_writing();
  [[nodiscard]] store_error name_the_copy();
  [[nodiscard]] store_error put_in_place(journal_change* change);
  void finish_pass();

  record_pass pass_;
  store_listener* listener_;
  directory_lock lock_;
  journal_appender journal_;
  digest_tap before_;
  digest after_;
  int new_fd_ = -1;
  mode_t mode_ = 0600;
  io_buffer pending_;  // bytes not yet written to new.dat
  std::size_t pending_size_ = 0;
  off_t written_ = 0;         // bytes written to new.dat so far
  off_t handed_to_disk_ = 0;  // of those, the ones the disk was asked to start on
  account_record unchanged_;  // a record passed over, on its way to new.dat
  std::string line_;          // the last line write made
  std::string scratch_;       // a record passed over, written anew
  store_error failed_;        // the first failed write to new.dat, or a check that failed
  bool ahead_ = false;        // writing to an unnamed file, before the lock
  bool dry_ = false;          // writing nothing, only the digest
  bool changed_meanwhile_ = false;
  struct stat seen_ {};  // record.dat as it was read ahead
  bool seen_exists_ = false;
  long journaled_seq_ = 0;

  // Where the pass is. Items are records and damaged stretches; position counts them (and the
  // lines put back) in the file that holds every line.
  rewrite_plan* plan_ = nullptr;
  bool exact_ = false;
  long position_ = 0;
  item last_ = item::none;      // the item before the white space being read
  bool last_left_out_ = false;  // it was the caller's, and not written
  bool held_newline_ = false;   // the line end of the damaged text read last, not put yet
  bool found_ = false;          // a record found, not yet settled
  bool found_written_ = false;
  std::string gap_;                // the white space read since the last item
  bool usual_ = false;             // it is one newline after a record, to be written so
  bool gap_long_ = false;          // past the bound: copied as it comes
  bool gap_kept_ = false;          // copied as it comes (after damaged text, or exact)
  off_t original_at_ = 0;          // bytes of record.dat accounted for
  off_t keep_until_ = 0;           // up to here, after damaged text, everything is copied
  off_t put_so_far_ = 0;           // bytes put to new.dat
  bool ends_with_newline_ = true;  // what was put so far ends a line (or is nothing)
  bool ends_with_record_ = false;  // it ends with a record's last byte
  // The plan's next line and edits.
  bool line_due_ = false;
  long line_position_ = 0;
  std::string plan_line_;
  bool edit_due_[2] = {false, false};
  rewrite_plan::edit edit_[2];
  long put_at_end_ = 0;
  // What goes into the entry besides the caller's lines.
  position_runs at_;
  // Records respelled, as items: the position, then the JSON; those of the caller's account
  // apart, for a rewrite whose change turns out to be none, a reformat.
  spill respelled_;
  spill own_respelled_;
  json_values white_space_;
  long space_at_ = -1, space_count_ = 0;  // a white space edit waiting for more of its kind
  std::string space_before_, space_after_;
  // Damaged text whose record could reach what follows: what was put since it, to read again
  // when the caller's change came near it.
  struct guard {
    off_t start;  // in new.dat, of the record that could not be read
    long line;    // of record.dat
    bool touched;
  };
  std::vector<guard> guards_;
  // The damaged stretch being read: where its record starts (in new.dat and in record.dat),
  // its line, and its bytes from there (up to the reach), to tell whether they alone make it
  // damaged.
  bool damaged_pending_ = false;
  off_t damaged_start_ = 0, damaged_record_offset_ = 0;
  long damaged_line_ = 0;
  std::size_t damaged_skip_ = 0;
  std::string damaged_text_;
  std::string since_guard_;  // what was put from the first guard's start
  off_t since_guard_start_ = 0;
};

// Removes new.dat if a rewrite has it open and unfinished; safe to call from a signal handler.
void remove_unfinished_temporary_file();

}  // namespace quendavor
