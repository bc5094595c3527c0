/*
 * Reads record.dat through one locked source, and changes it either by adding a line at its end or
 * by writing a whole new.dat and renaming it over the old file. Reading goes through find_where,
 * which stores a matching record into adding and hands the others to the keeper, if one is set;
 * damaged text goes there too. A rewrite is its source's keeper, so what its caller leaves alone
 * flows through pending_ to new.dat in file order. Write errors of a rewrite are only noted as
 * they happen; commit reports them and decides whether the rename takes place.
 */
#include "records/record_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "console/console.h"
#include "records/file_system.h"
#include "records/letter_case.h"
#include "records/record_line.h"

namespace quendavor {
namespace {

const std::string record_path(record_file);
const std::string temporary_path(temporary_file);

// Set while new.dat belongs to an unfinished rewrite of this process.
volatile std::sig_atomic_t temporary_file_unfinished = 0;

constexpr std::size_t write_chunk = 256 * 1024;
// With full chunks of 256 KiB this step is reached at every 32nd flush.
constexpr off_t writeback_step = 8 * 1024 * 1024;

std::string reason(int error) {
  return std::strerror(error);
}

// Cuts record.dat back to size bytes, for a line that could not be saved whole.
void take_back(int fd, off_t size) {
  files().ftruncate(fd, size);
  // Synced as well, so that a power failure does not bring the partial line back.
  files().fsync(fd);
}

}  // namespace

void remove_unfinished_temporary_file() {
  // May run inside a signal handler, so it makes only the plain system call, on a path string
  // built beforehand, and allocates nothing.
  if (temporary_file_unfinished) ::unlink(temporary_path.c_str());
}

// ---- record_source

bool record_source::open(directory_lock::kind how) {
  close();
  // The lock comes before the open: a file opened first could be replaced by another process's
  // rename while this one waits, and the old contents would then be read.
  if (!lock_.acquire(how)) return false;
  fd_ = files().open(record_path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  // A missing file is no error: fd_ stays -1 and reader_ null, which find_where treats as the end
  // of the file.
  if (fd_ < 0 && errno != ENOENT) {
    warn("cannot open " + record_path + ": " + reason(errno) + "; nothing was changed");
    lock_.release();
    return false;
  }
  // The base class is private, so the conversion to it has to be made here, inside the class;
  // make_unique could not make it.
  if (fd_ >= 0)
    reader_ = std::make_unique<record_reader>(fd_, static_cast<damaged_text_sink*>(this));
  return true;
}

// Takes records in file order until match accepts one. Only that one is stored into adding, so
// adding keeps its old contents when the search ends without a match.
template <typename Match>
bool record_source::find_where(Match match) {
  if (reader_ == nullptr || at_end_ || failed_) {
    at_end_ = !failed_;
    return false;
  }
  for (;;) {
    switch (reader_->next(parsed_)) {
      case record_reader::result::record:
        if (match(parsed_)) {
          store_record(parsed_, adding);
          return true;
        }
        // Only rejected records reach the keeper. In a rewrite the matching one is the caller's to
        // write, and leaving it unwritten deletes it.
        if (keeper_ != nullptr) keeper_->passed_over(parsed_);
        continue;
      case record_reader::result::end:
        at_end_ = true;
        return false;
      case record_reader::result::error:
        fail_to_read();
        return false;
    }
  }
}

bool record_source::next() {
  // Every record matches, so none is passed over: a rewrite that reads with next must write each
  // record it wants to keep.
  return find_where([](const parsed_record&) { return true; });
}

void record_source::fail_to_read() {
  failed_ = true;
  warn("cannot read " + record_path + ": " + reason(reader_->error()) + "; nothing was changed");
}

bool record_source::find(int acc_no) {
  return find_where([acc_no](const parsed_record& r) { return r.values.acc_no == acc_no; });
}

bool record_source::find_name(std::string_view name) {
  return find_where(
      [name](const parsed_record& r) { return same_ignoring_case(r.fields[field_name], name); });
}

bool record_source::pass_over_the_rest() {
  find_where([](const parsed_record&) { return false; });
  return !failed_;
}

bool record_source::rewind() {
  at_end_ = false;
  if (reader_ == nullptr) return true;
  if (files().lseek(fd_, 0, SEEK_SET) != 0) {
    failed_ = true;
    warn("cannot read " + record_path + ": " + reason(errno) + "; nothing was changed");
    return false;
  }
  // The old reader has already taken bytes from the file, so a new one starts together with the
  // offset at 0.
  reader_ = std::make_unique<record_reader>(fd_, static_cast<damaged_text_sink*>(this));
  return true;
}

void record_source::damaged(std::string_view text, long line, bool first) {
  if (keeper_ != nullptr) {
    keeper_->damaged(text, line, first);
    if (first) warn(record_path + " line " + std::to_string(line) + " is damaged; kept as it is");
  } else if (first) {
    warn(record_path + " line " + std::to_string(line) + " is damaged; skipped");
  }
}

void record_source::close() {
  reader_.reset();
  keeper_ = nullptr;
  if (fd_ >= 0) files().close(fd_);
  fd_ = -1;
  failed_ = at_end_ = false;
  // Released last, once the file is closed; the descriptor that folder() gives goes with the lock.
  lock_.release();
}

// ---- record_append

bool record_append::open() {
  return source_.open(directory_lock::kind::exclusive);
}

bool record_append::append(const account_record& record) {
  // Reading to the end first makes ends_with_newline speak of the file's last byte, wherever an
  // earlier find stopped.
  if (!source_.pass_over_the_rest()) return false;
  // Without this newline the new record would run on from an unfinished last line, and both would
  // be misread.
  std::string line = source_.ends_with_newline() ? "" : "\n";
  append_record_line(line, record);

  bool created = !source_.exists();
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (created ? O_CREAT | O_EXCL : 0);
  int fd = files().open(record_path.c_str(), flags, 0600);
  if (fd < 0) {
    warn("the account was not saved: cannot open " + record_path + ": " + reason(errno));
    return false;
  }
  struct stat before {};
  const char* failed_step = nullptr;
  if (files().fstat(fd, &before) != 0) {
    failed_step = "cannot find the size of ";
  } else if (!write_all(fd, line.data(), line.size())) {
    // A write can stop part way: if 30 of a line's 80 bytes reach a file of 1000, the file is cut
    // back to 1000 below.
    failed_step = "cannot write ";
  } else if (files().fsync(fd) != 0) {
    failed_step = "cannot sync ";
  }
  // Copied now, because the calls below may overwrite errno before the message is made.
  int error = errno;
  if (failed_step != nullptr) take_back(fd, before.st_size);
  if (files().close(fd) != 0 && failed_step == nullptr) {
    failed_step = "cannot close ";
    error = errno;
    // The descriptor cannot be used after a failed close, so the file is opened once more to cut
    // the line off.
    int again = files().open(record_path.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (again >= 0) {
      take_back(again, before.st_size);
      files().close(again);
    }
  }
  if (failed_step != nullptr) {
    if (created) files().unlink(record_path.c_str());
    warn("the account was not saved: " + std::string(failed_step) + record_path + ": " +
         reason(error) + "; " + record_path + " is unchanged");
    return false;
  }
  // Only a new file needs this, since its name is a new entry in the folder. The record itself is
  // already synced, so a failure here only warns.
  if (created && files().fsync(source_.folder()) != 0) {
    warn("the account was saved, but the folder could not be synced: " + reason(errno));
  }
  return true;
}

// ---- record_rewrite

bool record_rewrite::open() {
  abandon();
  if (!source_.open(directory_lock::kind::exclusive)) return false;
  struct stat info {};
  mode_ =
      source_.exists() && files().fstat(source_.fd(), &info) == 0 ? (info.st_mode & 07777) : 0600;
  // A new.dat left by an interrupted run would make the O_EXCL open below fail. The exclusive lock
  // is already held, so no other copy of the program is writing it.
  if (files().unlink(temporary_path.c_str()) != 0 && errno != ENOENT) {
    warn("cannot remove the old " + temporary_path + ": " + reason(errno) +
         "; nothing was changed");
    source_.close();
    return false;
  }
  new_fd_ = files().open(temporary_path.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (new_fd_ < 0) {
    warn("cannot create " + temporary_path + ": " + reason(errno) + "; nothing was changed");
    source_.close();
    return false;
  }
  // Set only once the file has been created, so the signal handler cannot remove a new.dat that is
  // not this rewrite's.
  temporary_file_unfinished = 1;
  failed_step_ = nullptr;
  pending_.resize(write_chunk);
  pending_size_ = 0;
  written_ = handed_to_disk_ = 0;
  // Must follow source_.open, which begins with a close that clears the keeper.
  source_.keep_unchanged_in(this);
  return true;
}

void record_rewrite::write(const account_record& record) {
  if (new_fd_ < 0) return;
  std::size_t room = record_line_room(record);
  if (pending_size_ + room > pending_.size()) flush();
  // Here the buffer is empty: a line larger than all of it also failed the test above and caused a
  // flush.
  if (room > pending_.size()) pending_.resize(room);
  char* end = write_record_line(pending_.data() + pending_size_, record);
  pending_size_ = static_cast<std::size_t>(end - pending_.data());
}

void record_rewrite::damaged(std::string_view text, long, bool) {
  if (pending_size_ + text.size() > pending_.size()) flush();
  if (text.size() > pending_.size()) {
    if (failed_step_ == nullptr && !write_all(new_fd_, text.data(), text.size())) {
      fail("cannot write ");
    }
    return;
  }
  std::memcpy(pending_.data() + pending_size_, text.data(), text.size());
  pending_size_ += text.size();
}

void record_rewrite::passed_over(parsed_record& record) {
  // A line not in the form the program writes is read in full and written anew; a canonical one is
  // copied as bytes, without converting its numbers.
  if (!is_canonical(record)) {
    store_record(record, unchanged_);
    write(unchanged_);
    return;
  }
  std::size_t size = record.text.size() + 1;
  if (pending_size_ + size > pending_.size()) flush();
  if (size > pending_.size()) pending_.resize(size);
  std::memcpy(pending_.data() + pending_size_, record.text.data(), record.text.size());
  pending_[pending_size_ + record.text.size()] = '\n';
  pending_size_ += size;
}

void record_rewrite::fail(const char* step) {
  // The first failure is kept, as later ones may merely follow from it. Call this straight after
  // the failing call, while errno is still its own.
  if (failed_step_ == nullptr) {
    failed_step_ = step;
    failed_errno_ = errno;
  }
}

void record_rewrite::flush() {
  if (failed_step_ == nullptr && !write_all(new_fd_, pending_.data(), pending_size_)) {
    fail("cannot write ");
  }
  written_ += static_cast<off_t>(pending_size_);
  // Emptied even after a failure, so callers can go on writing; nothing more is written to
  // new.dat, and commit reports the error.
  pending_size_ = 0;
  // The disk starts on what is written while the rest is read, so less is left for the fsync.
  if (written_ - handed_to_disk_ >= writeback_step) {
    files().start_writeback(new_fd_, handed_to_disk_, written_ - handed_to_disk_);
    handed_to_disk_ = written_;
  }
}

// Copies nothing that is still unread: the caller must have read to the end of record.dat, or the
// records after the last one read would be missing from the new file.
bool record_rewrite::commit() {
  if (new_fd_ < 0) return false;
  if (source_.failed()) {
    abandon();
    return false;
  }
  flush();
  // The mode first, so the fsync makes it durable along with the data.
  if (failed_step_ == nullptr && files().fchmod(new_fd_, mode_) != 0) {
    fail("cannot set the mode of ");
  }
  if (failed_step_ == nullptr && files().fsync(new_fd_) != 0) fail("cannot sync ");
  if (files().close(new_fd_) != 0) fail("cannot close ");
  new_fd_ = -1;
  if (failed_step_ == nullptr) {
    // Cleared before the rename, after which there is no new.dat of this rewrite to remove. If the
    // process stops in between, the next open unlinks the leftover.
    temporary_file_unfinished = 0;
    if (files().rename(temporary_path.c_str(), record_path.c_str()) != 0) {
      fail("cannot rename ");
    }
  }
  if (failed_step_ != nullptr) {
    files().unlink(temporary_path.c_str());
    temporary_file_unfinished = 0;
    warn("the change was not saved: " + std::string(failed_step_) + temporary_path + ": " +
         reason(failed_errno_) + "; " + record_path + " is unchanged");
    source_.close();
    return false;
  }
  // The rename is durable only once the folder is synced. record.dat is already replaced by then,
  // so a failure warns and still counts as success.
  if (files().fsync(source_.folder()) != 0) {
    warn(record_path + " was replaced, but the folder could not be synced: " + reason(errno) +
         "; the change may not survive a power failure");
  }
  source_.close();
  return true;
}

void record_rewrite::abandon() {
  // After a commit new_fd_ is -1, so the destructor's call removes nothing. The lock is held until
  // new.dat is gone.
  if (new_fd_ >= 0) {
    files().close(new_fd_);
    new_fd_ = -1;
    files().unlink(temporary_path.c_str());
    temporary_file_unfinished = 0;
  }
  pending_size_ = 0;
  source_.close();
}

}  // namespace quendavor
