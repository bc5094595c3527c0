// A rewrite: one locked pass that writes record.dat anew, as rewrite_layout lays it out, to a
// new copy, and puts the copy in place of record.dat in one rename after it is synced, then
// syncs the folder, so there is never a moment without a whole record.dat. With the journal
// on, the change is recorded, under the same lock, before it is committed. A rewrite written
// ahead holds no lock while the clerk answers; it takes the lock only to name and commit its
// copy, and only if record.dat is still as it was read.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "file_store/directory_lock.h"
#include "file_store/journal_file.h"
#include "file_store/new_copy.h"
#include "file_store/record_opening.h"
#include "file_store/record_pass.h"
#include "file_store/record_scan.h"
#include "file_store/rewrite_layout.h"
#include "file_store/rewrite_plan.h"
#include "files/store_error.h"
#include "journal/journal.h"
#include "records/records.h"
#include "store/store_listener.h"

namespace quendavor {

// Records the caller finds are its to write (changed, unchanged, or not at all). Before the
// commit the rewrite checks that no damaged text would read, in what it wrote, as part of a
// record; if it would, nothing is changed.
class record_rewrite {
 public:
  explicit record_rewrite(store_listener* listener = nullptr)
      : pass_(listener), listener_(listener) {}
  record_rewrite(const record_rewrite&) = delete;
  record_rewrite& operator=(const record_rewrite&) = delete;
  ~record_rewrite() { abandon(); }

  // Takes the exclusive lock, opens record.dat and creates an empty new.dat (mode 0600, never
  // through a symbolic link). On failure nothing is changed and the lock is let go.
  [[nodiscard]] store_error open();
  // Opens record.dat as it stands, taking no lock (the caller holds one) and writing nothing:
  // finish_digest then gives the digest of what would be written.
  [[nodiscard]] store_error open_to_digest();
  // Makes the rewrite follow plan (which must outlive it); before the first find.
  void follow(rewrite_plan* plan) { layout_.follow(plan); }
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
  // are written to the copy. The record found is left out unless write or write_line is called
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
  void write_line(std::string_view line) { layout_.write_line(pass_.found_text(), line); }
  // Copies the rest of record.dat, puts back the lines the plan has left (those whose place is
  // gone, at the end), then puts new.dat in place of record.dat with record.dat's mode. With
  // the journal on, change is recorded first (a null change: nothing the clerk asked for,
  // recorded as a reformat when the bytes changed); check, if any, may still refuse the change
  // before that, seeing the digests. Lets the lock go. Empty when the change is saved;
  // otherwise record.dat is as it was and new.dat is gone.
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
  std::string digest_after() const { return copy_.digest(); }
  long put_at_the_end() const { return layout_.put_at_the_end(); }

 private:
  void start_writing();
  [[nodiscard]] store_error name_the_copy();
  [[nodiscard]] store_error put_in_place(journal_change* change);

  record_pass pass_;
  store_listener* listener_;
  directory_lock lock_;
  journal_appender journal_;
  digest_tap before_;
  new_copy copy_;
  rewrite_layout layout_{copy_};
  record_dat_seen seen_;  // record.dat as it was read ahead
  mode_t mode_ = 0600;
  std::string line_;  // the last line write made
  bool changed_meanwhile_ = false;
  long journaled_seq_ = 0;
};

}  // namespace quendavor
