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

#include <string>
#include <string_view>
#include <vector>

#include "file_store/directory_lock.h"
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
// record.dat writable if it exists. Empty when it can.
[[nodiscard]] store_error check_can_change(bool appending);

// record.dat as it stood when opened. listener hears of damaged lines and of waits.
class record_scan {
 public:
  explicit record_scan(store_listener* listener = nullptr) : pass_(listener), listener_(listener) {}

  // Opens record.dat; a missing file reads as one without records.
  [[nodiscard]] store_error open();
  // The next record, into into (only the fields wanted; the others are left as they were).
  // False at the end, or on a read error (see error()).
  [[nodiscard]] bool next(account_record& into, field_set wanted = all_fields);
  // Reads on to the next record with account number acc_no, or with name name (letter case
  // aside), into into.
  [[nodiscard]] bool find(int acc_no, account_record& into);
  [[nodiscard]] bool find_name(std::string_view name, account_record& into);
  // The next record: its numbers wanted read into numbers, its words wanted as views of the
  // pass's buffer (valid until the scan moves on).
  [[nodiscard]] bool next_in_place(account_record& numbers, record_words& words, field_set wanted);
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
class record_append {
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

  record_pass pass_;
  store_listener* listener_;
  directory_lock lock_;
  digest_tap before_;
  mode_t mode_ = 0600;
  bool ahead_ = false;
  bool taken_meanwhile_ = false;
  struct stat seen_ {};
  bool seen_exists_ = false;
};

// One locked pass that writes record.dat anew through new.dat: records the caller finds are
// its to write (changed, unchanged, or not at all); every other record, and every damaged
// stretch, is copied to new.dat in its place.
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
  // are copied to new.dat.
  [[nodiscard]] bool find(int acc_no, account_record& into);
  // The record find last gave, as record.dat holds it, without its newline; valid until the
  // next find.
  std::string_view found_text() const { return pass_.found_text(); }
  const store_error& error() const { return pass_.error(); }
  // Adds record to new.dat as one line; returns the line, without its newline.
  std::string_view write(const account_record& record);
  // Adds line, as it stands, and a newline.
  void write_line(std::string_view line);
  // Copies the rest of record.dat, then puts new.dat in its place with record.dat's mode.
  // With the journal on, change is recorded first (a null change: nothing the clerk asked for,
  // recorded as a reformat when the bytes changed). Lets the lock go. Empty when the change
  // is saved; otherwise record.dat is as it was and new.dat is gone.
  [[nodiscard]] store_error commit(journal_change* change);
  // Drops the change: removes new.dat, leaves record.dat as it was, lets the lock go.
  void abandon();
  // After a commit: the seq of the journal entry it wrote (0: none).
  long journaled_seq() const { return journal_.written_seq(); }

 private:
  void passed_over(parsed_record& record) override;
  void damaged(std::string_view text) override;
  void put(std::string_view bytes);
  void flush();
  [[nodiscard]] store_error finish_new_file();
  [[nodiscard]] store_error start_writing();
  [[nodiscard]] store_error name_the_copy();
  [[nodiscard]] store_error put_in_place(journal_change* change);

  record_pass pass_;
  store_listener* listener_;
  directory_lock lock_;
  journal_writer journal_;
  digest_tap before_;
  digest after_;
  int new_fd_ = -1;
  mode_t mode_ = 0600;
  io_buffer pending_;  // bytes not yet written to new.dat
  std::size_t pending_size_ = 0;
  off_t written_ = 0;            // bytes written to new.dat so far
  off_t handed_to_disk_ = 0;     // of those, the ones the disk was asked to start on
  account_record unchanged_;     // a record passed over, on its way to new.dat
  std::string line_;             // the last line write made
  std::string scratch_;          // a record passed over, written anew
  bool ends_in_newline_ = true;  // what new.dat holds so far ends a line (or is empty)
  store_error failed_;           // the first failed write to new.dat
  bool ahead_ = false;           // writing to an unnamed file, before the lock
  bool changed_meanwhile_ = false;
  struct stat seen_ {};  // record.dat as it was read ahead
  bool seen_exists_ = false;
};

// Removes new.dat if a rewrite has it open and unfinished; safe to call from a signal handler.
void remove_unfinished_temporary_file();

}  // namespace quendavor
