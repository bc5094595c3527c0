#include "file_store/record_append.h"

#include <fcntl.h>
#include <unistd.h>

#include "file_store/journal_file.h"
#include "file_store/rewrite_edits.h"
#include "files/file_system.h"
#include "files/regular_file.h"
#include "records/damaged_reach.h"
#include "records/record_line.h"

namespace quendavor {
namespace {

const std::string record_path(record_file);

// Cuts record.dat back to size bytes, for a line that could not be saved whole.
void take_back(int fd, off_t size) {
  if (files().ftruncate(fd, size) == 0) files().fsync(fd);
}

}  // namespace

void record_append::start_pass(off_t limit) {
  before_ = {};
  items_ = 0;
  trailing_.clear();
  trailing_long_ = false;
  pass_.start(limit, &before_, this, true);
}

void record_append::white_space(std::string_view blanks) {
  if (trailing_long_ || trailing_.size() + blanks.size() > 64 * 1024) {
    trailing_long_ = true;
    trailing_.clear();
    return;
  }
  trailing_.append(blanks);
}

store_error record_append::open() {
  close();
  if (store_error err = open_under_lock(lock_, pass_, listener_, mode_)) return err;
  start_pass(-1);
  return {};
}

store_error record_append::open_ahead() {
  close();
  if (store_error err = seen_.open(pass_, listener_, mode_)) return err;
  ahead_ = true;
  start_pass(seen_.length());
  return {};
}

bool record_append::find(int acc_no, account_record& into) {
  if (!pass_.find([acc_no](const parsed_record& r) { return r.values.acc_no == acc_no; }, into)) {
    return false;
  }
  next_item();
  return true;
}

// Under the lock, for a pass made ahead: if record.dat changed meanwhile, it is read again,
// and the number looked for again.
store_error record_append::catch_up(int acc_no) {
  if (store_error err = lock_.acquire(directory_lock::kind::exclusive, listener_)) return err;
  store_error err;
  if (seen_.still_so(err)) return {};
  if (err) return err;
  struct stat info {};
  if (store_error failed = pass_.open(info)) return failed;
  mode_ = pass_.exists() ? (info.st_mode & 07777) : 0600;
  start_pass(-1);
  account_record found;
  if (find(acc_no, found)) {
    taken_meanwhile_ = true;
    return failed_check(
        "append", record_path,
        "account number " + std::to_string(acc_no) + " was taken by another copy meanwhile");
  }
  if (!pass_.pass_over_the_rest()) return pass_.error();
  return {};
}

void record_append::close() {
  pass_.close();
  lock_.release();
  ahead_ = false;
}

// The new line reads back as its own record unless a record cut short by the end of the file
// would take it in: from the first such record on, the end of the file and the new line are
// read again as they will stand.
store_error record_append::check_read_back(const std::string& text) const {
  off_t from = pass_.unfinished_from();
  if (from < 0) return {};
  std::string tail(static_cast<std::size_t>(pass_.bytes_read() - from), '\0');
  if (pread(pass_.fd(), tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) {
    return failed_now("read", record_path);
  }
  std::string_view line = text;
  if (line[0] == '\n') {  // the newline the last line lacked goes before the new one
    tail += '\n';
    line.remove_prefix(1);
  }
  if (reads_back_as_its_own(tail, line)) return {};
  return failed_check("check", record_path,
                      "the last line of record.dat, cut short, would take the new account in; "
                      "quendavor-check shows the line");
}

// The entry of text appended: the line goes after the white space that ends the file, a
// newline first if it has none; the line's own newline follows it.
store_error record_append::journal_it(const std::string& text, journal_change& change,
                                      journal_appender& journal) {
  if (text[0] == '\n') {
    if (trailing_long_) {
      return failed_check("append", record_path,
                          "record.dat ends in more than 64 KiB of white space without a "
                          "newline; end it with one first");
    }
    change.white_space.add(white_space_json(items_, 1, trailing_, trailing_ + "\n"));
  }
  change.at.add(items_);
  change.white_space.add(white_space_json(items_ + 1, 1, "", "\n"));
  digest after = before_.digest;
  after.add(text);
  return journal.write(change, before_.digest.hex(), after.hex(), mode_, lock_.fd(), listener_);
}

// Writes text at the end of record.dat and syncs it; on failure record.dat is cut back to what
// it was (or removed, if this made it).
store_error record_append::write_line(const std::string& text) {
  bool created = !pass_.exists();
  store_error err;
  int fd = open_regular_file(record_path.c_str(),
                             O_WRONLY | O_APPEND | (created ? O_CREAT | O_EXCL : 0), 0600, err);
  if (fd < 0) return err;
  struct stat before {};
  if (files().fstat(fd, &before) != 0) {
    err = failed_now("read", record_path);
  } else if (!write_all(fd, text.data(), text.size())) {
    err = failed_now("write", record_path);
  } else if (files().fsync(fd) != 0) {
    err = failed_now("sync", record_path);
  }
  if (err) take_back(fd, before.st_size);
  if (files().close(fd) != 0 && !err) {
    err = failed_now("close", record_path);
    int again = files().open(record_path.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (again >= 0) {
      take_back(again, before.st_size);
      files().close(again);
    }
  }
  if (err && created) files().unlink(record_path.c_str());
  return err;
}

store_error record_append::append(const account_record& record, journal_change* change) {
  taken_meanwhile_ = false;
  if (!pass_.pass_over_the_rest()) {
    store_error err = pass_.error();
    close();
    return err;
  }
  if (ahead_) {
    if (store_error err = catch_up(record.acc_no)) {
      close();
      return err;
    }
  }
  std::string text = pass_.ends_with_newline() ? "" : "\n";
  append_record_line(text, record);
  if (store_error err = check_read_back(text)) {
    close();
    return err;
  }
  journal_appender journal;
  bool journaled = journal_on() && change != nullptr;
  if (journaled) {
    if (store_error err = journal_it(text, *change, journal)) {
      close();
      return err;
    }
  }
  bool created = !pass_.exists();
  store_error err = write_line(text);
  if (err) {
    journal.take_back();
  } else {
    if (journaled) journal.committed();
    if (created && files().fsync(lock_.fd()) != 0 && listener_ != nullptr) {
      listener_->folder_not_synced(failed_now("sync", "the working directory"));
    }
  }
  close();
  return err;
}

}  // namespace quendavor
