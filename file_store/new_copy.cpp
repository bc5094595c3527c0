#include "file_store/new_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "file_store/record_opening.h"
#include "files/file_system.h"
#include "files/regular_file.h"
#include "records/records.h"

namespace quendavor {
namespace {

const std::string record_path(record_file);
const std::string temporary_path(temporary_file);

// Set while new.dat belongs to an unfinished rewrite of this process.
volatile std::sig_atomic_t temporary_file_unfinished = 0;

constexpr std::size_t write_chunk = 256 * 1024;
constexpr off_t writeback_step = 8 * 1024 * 1024;

}  // namespace

void remove_unfinished_temporary_file() {
  if (temporary_file_unfinished) ::unlink(temporary_path.c_str());
}

store_error new_copy::create() {
  if (files().unlink(temporary_path.c_str()) != 0 && errno != ENOENT) {
    return failed_now("remove the old", temporary_path);
  }
  // Marked before it exists: a signal on the way back from the call that makes it finds it.
  temporary_file_unfinished = 1;
  fd_ = files().open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600);
  if (fd_ < 0) return failed_now("create", temporary_path);
  return {};
}

store_error new_copy::create_unnamed() {
  fd_ = files().open_unnamed(".", 0600);
  if (fd_ < 0) return failed_now("create an unnamed file in", "the working directory");
  unnamed_ = true;
  return {};
}

void new_copy::start() {
  failed_ = {};
  pending_.resize(write_chunk);
  pending_size_ = 0;
  size_ = written_ = handed_to_disk_ = 0;
  ends_with_newline_ = true;
  digest_ = {};
}

void new_copy::put(std::string_view bytes) {
  if (!is_open() || bytes.empty()) return;
  size_ += static_cast<off_t>(bytes.size());
  ends_with_newline_ = bytes.back() == '\n';
  if (pending_size_ + bytes.size() > pending_.size()) flush();
  if (bytes.size() > pending_.size()) {
    digest_.add(bytes);
    if (!digest_only_ && !failed_ && !write_all(fd_, bytes.data(), bytes.size())) {
      failed_ = failed_now("write", temporary_path);
    }
    written_ += static_cast<off_t>(bytes.size());
    return;
  }
  std::memcpy(pending_.data() + pending_size_, bytes.data(), bytes.size());
  pending_size_ += bytes.size();
}

void new_copy::flush() {
  if (!is_open()) return;
  digest_.add({pending_.data(), pending_size_});
  written_ += static_cast<off_t>(pending_size_);
  if (digest_only_) {
    pending_size_ = 0;
    return;
  }
  if (!failed_ && !write_all(fd_, pending_.data(), pending_size_)) {
    failed_ = failed_now("write", temporary_path);
  }
  pending_size_ = 0;
  // The disk starts on what is written while the rest is read, so less is left for the fsync.
  if (written_ - handed_to_disk_ >= writeback_step) {
    files().start_writeback(fd_, handed_to_disk_, written_ - handed_to_disk_);
    handed_to_disk_ = written_;
  }
}

store_error new_copy::finish(mode_t mode) {
  flush();
  if (!failed_ && files().fchmod(fd_, mode) != 0) {
    failed_ = failed_now("set the mode of", temporary_path);
  }
  if (!failed_ && files().fsync(fd_) != 0) failed_ = failed_now("sync", temporary_path);
  if (unnamed_ && !failed_) return {};
  if (files().close(fd_) != 0 && !failed_) failed_ = failed_now("close", temporary_path);
  fd_ = -1;
  return failed_;
}

store_error new_copy::name(bool& not_here) {
  if (files().unlink(temporary_path.c_str()) != 0 && errno != ENOENT) {
    return failed_now("remove the old", temporary_path);
  }
  temporary_file_unfinished = 1;  // before the name exists, as for a new.dat created
  if (files().link_unnamed(fd_, temporary_path.c_str()) != 0) {
    not_here = true;
    return failed_now("name", temporary_path);
  }
  store_error err;
  if (files().close(fd_) != 0) err = failed_now("close", temporary_path);
  fd_ = -1;
  return err;
}

bool new_copy::rename_over_record_dat() {
  return files().rename(temporary_path.c_str(), record_path.c_str()) == 0;
}

void new_copy::done(bool renamed) {
  if (!renamed) files().unlink(temporary_path.c_str());
  // Only now is new.dat gone (renamed or removed): a signal before finds it still marked.
  temporary_file_unfinished = 0;
}

void new_copy::abandon() {
  if (fd_ >= 0) {
    files().close(fd_);  // a copy written ahead has no name, and goes with it
    fd_ = -1;
    if (!unnamed_) files().unlink(temporary_path.c_str());
  }
  if (temporary_file_unfinished) {
    files().unlink(temporary_path.c_str());
    temporary_file_unfinished = 0;
  }
  unnamed_ = digest_only_ = false;
  pending_size_ = 0;
}

}  // namespace quendavor
