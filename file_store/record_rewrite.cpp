/*
 * Writes a changed copy of record.dat while reading it, and swaps the copy in at the end. One of
 * three openings starts the pass, which feeds the bytes read to before_ and what it passes over to
 * layout_, and layout_ writes to copy_. The caller then alternates find with write, moving only
 * forward, and ends with commit, or with finish_digest when only the digest is wanted. For a
 * rewrite opened ahead, commit itself takes the lock.
 */
#include "file_store/record_rewrite.h"

#include <cerrno>

#include "files/file_system.h"
#include "records/record_line.h"

namespace quendavor {
namespace {

const std::string record_path(record_file);
const std::string temporary_path(temporary_file);

}  // namespace

store_error record_rewrite::open() {
  abandon();
  if (store_error err = open_under_lock(lock_, pass_, listener_, mode_)) return err;
  if (store_error err = copy_.create()) {
    abandon();
    return err;
  }
  pass_.start(-1, &before_, &layout_, true);
  start_writing();
  return {};
}

store_error record_rewrite::open_to_digest() {
  abandon();
  struct stat info {};
  if (store_error err = pass_.open(info)) return err;
  copy_.digest_only();
  pass_.start(-1, &before_, &layout_, true);
  start_writing();
  return {};
}

store_error record_rewrite::open_ahead() {
  abandon();
  if (store_error err = seen_.open(pass_, listener_, mode_)) return err;
  if (store_error err = copy_.create_unnamed()) {
    pass_.close();
    return err;
  }
  // Stops at the length seen, since others may append meanwhile: if 900 bytes grow to 960, 900 are
  // read and still_so then refuses the commit.
  pass_.start(seen_.length(), &before_, &layout_, true);
  start_writing();
  return {};
}

void record_rewrite::start_writing() {
  changed_meanwhile_ = false;
  before_ = {};
  journaled_seq_ = 0;
  copy_.start();
  layout_.start();
}

bool record_rewrite::find(int acc_no, account_record& into) {
  layout_.before_find();
  if (!pass_.find([acc_no](const parsed_record& r) { return r.values.acc_no == acc_no; }, into)) {
    return false;
  }
  layout_.found(pass_.found_text());
  return true;
}

std::string_view record_rewrite::write(const account_record& record) {
  // Kept in a member because the view returned points into it; the next write replaces it.
  line_ = record_line_text(record);
  write_line(line_);
  return line_;
}

store_error record_rewrite::finish_digest() {
  if (!pass_.pass_over_the_rest()) return pass_.error();
  layout_.finish();
  copy_.flush();
  pass_.close();
  return copy_.failure();
}

store_error record_rewrite::commit(journal_change* change,
                                   const std::function<store_error(const record_rewrite&)>& check) {
  if (!copy_.has_file()) return failed_step("write", temporary_path, EBADF);
  if (!pass_.pass_over_the_rest()) {
    store_error err = pass_.error();
    abandon();
    return err;
  }
  layout_.finish();
  copy_.flush();
  // Comes after the flush, so that the digest check sees covers the whole copy. A refusal is
  // recorded as the copy's own failure, and the abandon below deals with both.
  if (!copy_.failure() && check) copy_.fail(check(*this));
  store_error err = copy_.finish(mode_);
  if (!err && copy_.unnamed()) {
    err = lock_.acquire(directory_lock::kind::exclusive, listener_);
    if (!err) err = name_the_copy();
  }
  if (err) {
    abandon();
    return err;
  }
  return put_in_place(change);
}

// Under the lock: if record.dat is as it was read ahead, the unnamed copy becomes new.dat.
store_error record_rewrite::name_the_copy() {
  store_error err;
  if (!seen_.still_so(err)) {
    if (err) return err;
    // Not set when lstat failed: whether the file differs is then unknown, and that error is
    // returned instead.
    changed_meanwhile_ = true;
    return failed_check("change", record_path, "record.dat was changed by another copy meanwhile");
  }
  return copy_.name(changed_meanwhile_);
}

// Under the lock, new.dat written and synced: the journal's entry, the rename, journal.head,
// the folder.
store_error record_rewrite::put_in_place(journal_change* change) {
  store_error err;
  journal_change reformat{.op = "reformat"};
  std::string before = before_.digest.hex(), after = copy_.digest();
  // A null change is journaled only if the digests differ, a given one even if they are equal.
  bool journaled = journal_on() && (change != nullptr || before != after);
  if (journaled) {
    journal_change& entry = change != nullptr ? *change : reformat;
    layout_.edits().move_into(entry, change == nullptr);
    err = journal_.write(entry, before, after, mode_, lock_.fd(), listener_);
  }
  if (!err && !copy_.rename_over_record_dat()) {
    // Made before take_back, which could change errno.
    err = failed_now("rename", temporary_path);
    journal_.take_back();
  }
  copy_.done(!err);
  if (!err) {
    if (journaled) journal_.committed();
    journaled_seq_ = journal_.written_seq();
    // The rename has already happened, so a failed sync is told to the listener and not returned
    // as a change that was not saved.
    if (files().fsync(lock_.fd()) != 0 && listener_ != nullptr) {
      listener_->folder_not_synced(failed_now("sync", "the working directory"));
    }
  }
  journal_.close();
  pass_.close();
  lock_.release();
  return err;
}

void record_rewrite::abandon() {
  // The lock goes last: once it is free, another process may create a new.dat of its own, which
  // must not be removed here.
  copy_.abandon();
  journal_.close();
  pass_.close();
  lock_.release();
}

}  // namespace quendavor
