#include "file_store/record_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "files/file_system.h"
#include "files/regular_file.h"
#include "records/letter_case.h"
#include "records/record_line.h"

namespace quendavor {
namespace {

const std::string record_path(record_file);
const std::string temporary_path(temporary_file);

// Set while new.dat belongs to an unfinished rewrite of this process.
volatile std::sig_atomic_t temporary_file_unfinished = 0;

constexpr std::size_t write_chunk = 256 * 1024;
constexpr off_t writeback_step = 8 * 1024 * 1024;

store_error failure(const char* step, const std::string& path) {
  return failed_step(step, path, errno);
}

// Takes the exclusive lock and opens record.dat for a pass; mode gets its mode (0600 for one
// that does not exist yet). On failure the lock is let go.
store_error open_under_lock(directory_lock& lock, record_pass& pass, store_listener* listener,
                            mode_t& mode) {
  if (store_error err = lock.acquire(directory_lock::kind::exclusive, listener)) return err;
  struct stat info {};
  if (store_error err = pass.open(info)) {
    lock.release();
    return err;
  }
  mode = pass.exists() ? (info.st_mode & 07777) : 0600;
  return {};
}

// Opens record.dat as it stands, under the folder's shared lock only while it is opened:
// every change renames or appends, so the length seen is one state of the file. seen gets
// what it is, mode its mode (0600 for one that does not exist yet).
store_error open_as_it_stands(record_pass& pass, store_listener* listener, struct stat& seen,
                              mode_t& mode) {
  directory_lock lock;
  if (store_error err = lock.acquire(directory_lock::kind::shared, listener)) return err;
  seen = {};
  if (store_error err = pass.open(seen)) return err;
  mode = pass.exists() ? (seen.st_mode & 07777) : 0600;
  return {};
}

// How much of record.dat, as seen, there is to read.
off_t length_seen(const record_pass& pass, const struct stat& seen) {
  return pass.exists() ? seen.st_size : 0;
}

// Whether record.dat is still the file, as it was, that seen describes (or still missing).
// False with err set when it cannot be told.
bool still_as_seen(const struct stat& seen, bool seen_exists, store_error& err) {
  struct stat now {};
  bool exists = files().lstat(record_path.c_str(), &now) == 0;
  if (!exists && errno != ENOENT) {
    err = failure("read", record_path);
    return false;
  }
  return exists == seen_exists &&
         (!exists || (now.st_dev == seen.st_dev && now.st_ino == seen.st_ino &&
                      now.st_size == seen.st_size && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
                      now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec &&
                      now.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
                      now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec));
}

// Cuts record.dat back to size bytes, for a line that could not be saved whole.
void take_back(int fd, off_t size) {
  if (files().ftruncate(fd, size) == 0) files().fsync(fd);
}

}  // namespace

void remove_unfinished_temporary_file() {
  if (temporary_file_unfinished) ::unlink(temporary_path.c_str());
}

store_error check_can_change(bool appending) {
  if (files().access(".", W_OK) != 0) {
    return failure("change files in", "the working directory");
  }
  struct stat info {};
  if (files().lstat(record_path.c_str(), &info) != 0) {
    return errno == ENOENT ? store_error{} : failure("read", record_path);
  }
  if (const char* kind = kind_of_file(info.st_mode)) {
    return wrong_kind(record_path, kind);
  }
  if (appending && files().access(record_path.c_str(), W_OK) != 0) {
    return failure("write", record_path);
  }
  return {};
}

// ---- record_scan

store_error record_scan::open() {
  struct stat seen {};
  mode_t mode = 0;
  if (store_error err = open_as_it_stands(pass_, listener_, seen, mode)) return err;
  pass_.start(length_seen(pass_, seen), nullptr, nullptr);
  return {};
}

bool record_scan::next(account_record& into, field_set wanted) {
  return pass_.find([](const parsed_record&) { return true; }, into, wanted);
}

bool record_scan::next_in_place(account_record& numbers, record_words& words, field_set wanted) {
  parsed_record* found = pass_.find_parsed([](const parsed_record&) { return true; });
  if (found == nullptr) return false;
  store_record(*found, numbers, wanted & number_fields);
  for (std::size_t i = 0; i < field_count; ++i) {
    if ((wanted & word_fields & (1u << i)) != 0) words[i] = found->field(i);
  }
  return true;
}

bool record_scan::find(int acc_no, account_record& into) {
  return pass_.find([acc_no](const parsed_record& r) { return r.values.acc_no == acc_no; }, into);
}

bool record_scan::find_name(std::string_view name, account_record& into) {
  return pass_.find(
      [name](const parsed_record& r) { return same_ignoring_case(r.field(field_name), name); },
      into);
}

// ---- record_append

store_error record_append::open() {
  close();
  if (store_error err = open_under_lock(lock_, pass_, listener_, mode_)) return err;
  before_ = {};
  pass_.start(-1, &before_, nullptr);
  return {};
}

store_error record_append::open_ahead() {
  close();
  if (store_error err = open_as_it_stands(pass_, listener_, seen_, mode_)) return err;
  seen_exists_ = pass_.exists();
  ahead_ = true;
  before_ = {};
  pass_.start(length_seen(pass_, seen_), &before_, nullptr);
  return {};
}

bool record_append::find(int acc_no, account_record& into) {
  return pass_.find([acc_no](const parsed_record& r) { return r.values.acc_no == acc_no; }, into);
}

// Under the lock, for a pass made ahead: if record.dat changed meanwhile, it is read again,
// and the number looked for again.
store_error record_append::catch_up(int acc_no) {
  if (store_error err = lock_.acquire(directory_lock::kind::exclusive, listener_)) return err;
  store_error err;
  if (still_as_seen(seen_, seen_exists_, err)) return {};
  if (err) return err;
  struct stat info {};
  if (store_error failed = pass_.open(info)) return failed;
  mode_ = pass_.exists() ? (info.st_mode & 07777) : 0600;
  before_ = {};
  pass_.start(-1, &before_, nullptr);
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
    return failure("read", record_path);
  }
  std::size_t line_start = tail.size() + (text[0] == '\n' ? 1 : 0);
  tail += text;
  record_reader reader(tail, nullptr);
  parsed_record parsed;
  bool own = false;
  while (reader.next(parsed) == record_reader::result::record) {
    own = reader.record_offset() == static_cast<off_t>(line_start) &&
          parsed.text.size() + line_start + 1 == tail.size();
  }
  if (own) return {};
  return failed_check("check", record_path,
                      "the last line of record.dat, cut short, would take the new account in; "
                      "quendavor-check shows the line");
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
  journal_writer journal;
  if (journal_on()) {
    digest after = before_.digest;
    after.add(text);
    store_error err =
        journal.write(change, before_.digest.hex(), after.hex(), mode_, lock_.fd(), listener_);
    if (err) {
      close();
      return err;
    }
  }
  bool created = !pass_.exists();
  store_error err;
  int fd = open_regular_file(record_path.c_str(),
                             O_WRONLY | O_APPEND | (created ? O_CREAT | O_EXCL : 0), 0600, err);
  if (fd >= 0) {
    struct stat before {};
    if (files().fstat(fd, &before) != 0) {
      err = failure("read", record_path);
    } else if (!write_all(fd, text.data(), text.size())) {
      err = failure("write", record_path);
    } else if (files().fsync(fd) != 0) {
      err = failure("sync", record_path);
    }
    if (err) take_back(fd, before.st_size);
    if (files().close(fd) != 0 && !err) {
      err = failure("close", record_path);
      int again = files().open(record_path.c_str(), O_WRONLY | O_CLOEXEC, 0);
      if (again >= 0) {
        take_back(again, before.st_size);
        files().close(again);
      }
    }
    if (err && created) files().unlink(record_path.c_str());
  }
  if (err) {
    journal.take_back();
  } else if (created && files().fsync(lock_.fd()) != 0 && listener_ != nullptr) {
    listener_->folder_not_synced(failure("sync", "the working directory"));
  }
  close();
  return err;
}

// ---- record_rewrite

store_error record_rewrite::open() {
  abandon();
  if (store_error err = open_under_lock(lock_, pass_, listener_, mode_)) return err;
  if (files().unlink(temporary_path.c_str()) != 0 && errno != ENOENT) {
    store_error err = failure("remove the old", temporary_path);
    abandon();
    return err;
  }
  // Marked before it exists: a signal on the way back from the call that makes it finds it.
  temporary_file_unfinished = 1;
  new_fd_ = files().open(temporary_path.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (new_fd_ < 0) {
    store_error err = failure("create", temporary_path);
    abandon();
    return err;
  }
  pass_.start(-1, &before_, this);
  return start_writing();
}

store_error record_rewrite::open_ahead() {
  abandon();
  if (store_error err = open_as_it_stands(pass_, listener_, seen_, mode_)) return err;
  seen_exists_ = pass_.exists();
  new_fd_ = files().open_unnamed(".", 0600);
  if (new_fd_ < 0) {
    store_error err = failure("create an unnamed file in", "the working directory");
    pass_.close();
    return err;
  }
  ahead_ = true;
  pass_.start(length_seen(pass_, seen_), &before_, this);
  return start_writing();
}

store_error record_rewrite::start_writing() {
  failed_ = {};
  changed_meanwhile_ = false;
  pending_.resize(write_chunk);
  pending_size_ = 0;
  written_ = handed_to_disk_ = 0;
  ends_in_newline_ = true;
  before_ = {};
  after_ = {};
  return {};
}

bool record_rewrite::find(int acc_no, account_record& into) {
  return pass_.find([acc_no](const parsed_record& r) { return r.values.acc_no == acc_no; }, into);
}

std::string_view record_rewrite::write(const account_record& record) {
  if (!ends_in_newline_) put("\n");  // after damaged text at the end of the file
  line_.clear();
  append_record_line(line_, record);
  put(line_);
  return std::string_view(line_).substr(0, line_.size() - 1);
}

void record_rewrite::write_line(std::string_view line) {
  if (!ends_in_newline_) put("\n");
  put(line);
  put("\n");
}

void record_rewrite::passed_over(parsed_record& record) {
  if (!is_canonical(record)) {
    store_record(record, unchanged_);
    scratch_.clear();
    append_record_line(scratch_, unchanged_);
    put(scratch_);
    return;
  }
  std::size_t size = record.text.size() + 1;
  if (pending_size_ + size > pending_.size()) flush();
  std::memcpy(pending_.data() + pending_size_, record.text.data(), record.text.size());
  pending_[pending_size_ + record.text.size()] = '\n';
  pending_size_ += size;
  ends_in_newline_ = true;
}

void record_rewrite::damaged(std::string_view text) {
  put(text);
}

// Adds bytes to new.dat: through the pending buffer, or, for a piece larger than it, at once.
void record_rewrite::put(std::string_view bytes) {
  if (new_fd_ < 0 || bytes.empty()) return;
  ends_in_newline_ = bytes.back() == '\n';
  if (pending_size_ + bytes.size() > pending_.size()) flush();
  if (bytes.size() > pending_.size()) {
    after_.add(bytes);
    if (!failed_ && !write_all(new_fd_, bytes.data(), bytes.size())) {
      failed_ = failure("write", temporary_path);
    }
    written_ += static_cast<off_t>(bytes.size());
    return;
  }
  std::memcpy(pending_.data() + pending_size_, bytes.data(), bytes.size());
  pending_size_ += bytes.size();
}

void record_rewrite::flush() {
  if (new_fd_ < 0) return;
  after_.add({pending_.data(), pending_size_});
  if (!failed_ && !write_all(new_fd_, pending_.data(), pending_size_)) {
    failed_ = failure("write", temporary_path);
  }
  written_ += static_cast<off_t>(pending_size_);
  pending_size_ = 0;
  // The disk starts on what is written while the rest is read, so less is left for the fsync.
  if (written_ - handed_to_disk_ >= writeback_step) {
    files().start_writeback(new_fd_, handed_to_disk_, written_ - handed_to_disk_);
    handed_to_disk_ = written_;
  }
}

// Writes what is pending and makes the new copy durable, with record.dat's mode (set first,
// so the fsync makes it durable along with the data). A copy written ahead stays open, to be
// named.
store_error record_rewrite::finish_new_file() {
  flush();
  if (!failed_ && files().fchmod(new_fd_, mode_) != 0)
    failed_ = failure("set the mode of", temporary_path);
  if (!failed_ && files().fsync(new_fd_) != 0) failed_ = failure("sync", temporary_path);
  if (ahead_ && !failed_) return {};
  if (files().close(new_fd_) != 0 && !failed_) failed_ = failure("close", temporary_path);
  new_fd_ = -1;
  return failed_;
}

// Under the lock: if record.dat is as it was read ahead, the unnamed copy becomes new.dat.
store_error record_rewrite::name_the_copy() {
  store_error err;
  if (!still_as_seen(seen_, seen_exists_, err)) {
    if (err) return err;
    changed_meanwhile_ = true;
    return failed_check("change", record_path, "record.dat was changed by another copy meanwhile");
  }
  if (files().unlink(temporary_path.c_str()) != 0 && errno != ENOENT) {
    return failure("remove the old", temporary_path);
  }
  temporary_file_unfinished = 1;  // before the name exists, as for a new.dat created
  if (files().link_unnamed(new_fd_, temporary_path.c_str()) != 0) {
    changed_meanwhile_ = true;  // the copy cannot be named here: the change is to be made again
    return failure("name", temporary_path);
  }
  if (files().close(new_fd_) != 0) err = failure("close", temporary_path);
  new_fd_ = -1;
  return err;
}

store_error record_rewrite::commit(journal_change* change) {
  if (new_fd_ < 0) return failed_step("write", temporary_path, EBADF);
  if (!pass_.pass_over_the_rest()) {
    store_error err = pass_.error();
    abandon();
    return err;
  }
  store_error err = finish_new_file();
  if (!err && ahead_) {
    err = lock_.acquire(directory_lock::kind::exclusive, listener_);
    if (!err) err = name_the_copy();
  }
  if (err) {
    abandon();
    return err;
  }
  return put_in_place(change);
}

// Under the lock, new.dat written and synced: the journal's entry, the rename, the folder.
store_error record_rewrite::put_in_place(journal_change* change) {
  store_error err;
  if (journal_on()) {
    err = journal_.write(change, before_.digest.hex(), after_.hex(), mode_, lock_.fd(), listener_);
  }
  if (!err && files().rename(temporary_path.c_str(), record_path.c_str()) != 0) {
    err = failure("rename", temporary_path);
    journal_.take_back();
  }
  if (err) files().unlink(temporary_path.c_str());
  // Only now is new.dat gone (renamed or removed): a signal before finds it still marked.
  temporary_file_unfinished = 0;
  if (!err && files().fsync(lock_.fd()) != 0 && listener_ != nullptr) {
    listener_->folder_not_synced(failure("sync", "the working directory"));
  }
  journal_.close();
  pass_.close();
  lock_.release();
  return err;
}

void record_rewrite::abandon() {
  if (new_fd_ >= 0) {
    files().close(new_fd_);  // a copy written ahead has no name, and goes with it
    new_fd_ = -1;
    if (!ahead_) files().unlink(temporary_path.c_str());
  }
  if (temporary_file_unfinished) {
    files().unlink(temporary_path.c_str());
    temporary_file_unfinished = 0;
  }
  ahead_ = false;
  pending_size_ = 0;
  journal_.close();
  pass_.close();
  lock_.release();
}

}  // namespace quendavor
