/*
 * Keeps the descriptor and reader of one pass, and routes damaged text from the reader to the
 * keeper and the listener. open comes before start, and start before the finds: until start has
 * made a reader, find_parsed gives null at once. close drops the reader before the descriptor it
 * reads from, and open begins with close, so one object can serve several passes in turn.
 */
#include "file_store/record_pass.h"

#include <fcntl.h>

#include <cerrno>

#include "files/file_system.h"
#include "files/regular_file.h"

namespace quendavor {

store_error record_pass::open(struct stat& info) {
  close();
  const std::string path(record_file);
  store_error err;
  fd_ = open_regular_file(path.c_str(), O_RDONLY, 0, err);
  if (fd_ < 0) {
    if (err.error == ENOENT && err.kind == nullptr) return {};  // reads as no records
    return err;
  }
  if (files().fstat(fd_, &info) != 0) {
    err = failed_step("read", path, errno);
    close();
    return err;
  }
  return {};
}

void record_pass::start(off_t limit, byte_tap* tap, keeper* kept_by, bool white_space) {
  keeper_ = kept_by;
  at_end_ = false;
  error_ = {};
  // Without a descriptor no reader is made, so the finds give nothing and error_ stays empty: a
  // missing file ends like one read through.
  if (fd_ < 0) return;
  reader_ = std::make_unique<record_reader>(fd_, static_cast<damaged_text_sink*>(this), limit);
  reader_->tap(tap);
  if (white_space) reader_->white_space(kept_by);
  // A keeper that writes the damaged text back writes the file anew, and copies canonical
  // lines as they stand.
  if (kept_by != nullptr && kept_by->keeps_damaged_text()) reader_->want_canonical();
}

// The match refuses each record, which makes find_parsed hand it to the keeper; ignored is not
// filled.
bool record_pass::pass_over_the_rest() {
  account_record ignored;
  while (find([](const parsed_record&) { return false; }, ignored)) {
  }
  return !error_;
}

void record_pass::damaged(std::string_view text, long line, bool first) {
  if (keeper_ != nullptr) keeper_->damaged(text, first, reader_->damaged_record_offset(), line);
  if (first && listener_ != nullptr)
    listener_->damaged_line(line, keeper_ != nullptr && keeper_->keeps_damaged_text());
}

void record_pass::close() {
  reader_.reset();
  keeper_ = nullptr;
  if (fd_ >= 0) files().close(fd_);
  fd_ = -1;
  at_end_ = false;
}

}  // namespace quendavor
