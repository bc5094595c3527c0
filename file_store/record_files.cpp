#include "file_store/record_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "files/file_system.h"
#include "files/regular_file.h"
#include "journal/journal_text.h"
#include "records/damaged_reach.h"
#include "records/letter_case.h"
#include "records/record_line.h"
#include "records/record_parser.h"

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
    return errno == ENOENT ? check_journal_can_be_written() : failure("read", record_path);
  }
  if (const char* kind = kind_of_file(info.st_mode)) {
    return wrong_kind(record_path, kind);
  }
  if (appending && files().access(record_path.c_str(), W_OK) != 0) {
    return failure("write", record_path);
  }
  return check_journal_can_be_written();
}

namespace {

// White space longer than this is kept as it stands, never tidied: a journal entry holds any
// white space it changed.
constexpr std::size_t gap_bound = white_space_bound;
// How far after its first byte a record that could not be read may have looked.
constexpr off_t reach = static_cast<off_t>(damaged_reach);

std::string respelled_json(long at, std::string_view before, std::string_view after) {
  return "{\"at\":" + std::to_string(at) + ",\"before\":" + journal_value(before) +
         ",\"after\":" + journal_value(after) + "}";
}

std::string white_space_json(long at, long count, std::string_view before, std::string_view after) {
  return "{\"at\":" + std::to_string(at) + ",\"count\":" + std::to_string(count) +
         ",\"before\":" + journal_value(before) + ",\"after\":" + journal_value(after) + "}";
}

}  // namespace

// ---- record_scan

store_error record_scan::open(byte_tap* tap) {
  struct stat seen {};
  mode_t mode = 0;
  if (store_error err = open_as_it_stands(pass_, listener_, seen, mode)) return err;
  pass_.start(length_seen(pass_, seen), tap, nullptr);
  return {};
}

bool record_scan::next(account_record& into, field_set wanted) {
  return pass_.find([](const parsed_record&) { return true; }, into, wanted);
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
  if (store_error err = open_as_it_stands(pass_, listener_, seen_, mode_)) return err;
  seen_exists_ = pass_.exists();
  ahead_ = true;
  start_pass(length_seen(pass_, seen_));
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
  if (still_as_seen(seen_, seen_exists_, err)) return {};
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
  journal_appender journal;
  bool journaled = journal_on() && change != nullptr;
  if (journaled) {
    // The line goes after the white space that ends the file, a newline first if it has none;
    // the line's own newline follows it.
    if (text[0] == '\n') {
      if (trailing_long_) {
        close();
        return failed_check("append", record_path,
                            "record.dat ends in more than 64 KiB of white space without a "
                            "newline; end it with one first");
      }
      change->white_space.add(white_space_json(items_, 1, trailing_, trailing_ + "\n"));
    }
    change->at.add(items_);
    change->white_space.add(white_space_json(items_ + 1, 1, "", "\n"));
    digest after = before_.digest;
    after.add(text);
    store_error err =
        journal.write(*change, before_.digest.hex(), after.hex(), mode_, lock_.fd(), listener_);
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
  } else {
    if (journaled) journal.committed();
    if (created && files().fsync(lock_.fd()) != 0 && listener_ != nullptr) {
      listener_->folder_not_synced(failure("sync", "the working directory"));
    }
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
  pass_.start(-1, &before_, this, true);
  return start_writing();
}

store_error record_rewrite::open_to_digest() {
  abandon();
  struct stat info {};
  if (store_error err = pass_.open(info)) return err;
  dry_ = true;
  pass_.start(-1, &before_, this, true);
  return start_writing();
}

void record_rewrite::follow(rewrite_plan* plan) {
  plan_ = plan;
  exact_ = plan_ != nullptr && plan_->exact();
  line_due_ = plan_ != nullptr && plan_->next_line(line_position_, plan_line_);
  for (int w = 0; w < 2; ++w) edit_due_[w] = exact_ && plan_->next_edit(w == 1, edit_[w]);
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
  pass_.start(length_seen(pass_, seen_), &before_, this, true);
  return start_writing();
}

store_error record_rewrite::start_writing() {
  failed_ = {};
  changed_meanwhile_ = false;
  pending_.resize(write_chunk);
  pending_size_ = 0;
  written_ = handed_to_disk_ = 0;
  before_ = {};
  after_ = {};
  journaled_seq_ = 0;
  plan_ = nullptr;
  exact_ = line_due_ = edit_due_[0] = edit_due_[1] = false;
  position_ = 0;
  last_ = item::none;
  last_left_out_ = found_ = found_written_ = held_newline_ = usual_ = false;
  gap_.clear();
  gap_long_ = gap_kept_ = false;
  original_at_ = keep_until_ = put_so_far_ = 0;
  ends_with_newline_ = true;
  ends_with_record_ = false;
  put_at_end_ = 0;
  at_ = {};
  respelled_.clear();
  own_respelled_.clear();
  white_space_ = {};
  space_at_ = -1;
  space_count_ = 0;
  guards_.clear();
  since_guard_.clear();
  return {};
}

bool record_rewrite::find(int acc_no, account_record& into) {
  settle_found();
  if (!pass_.find([acc_no](const parsed_record& r) { return r.values.acc_no == acc_no; }, into)) {
    return false;
  }
  settle_damaged();
  end_of_gap(false);
  put_lines_due(false);
  touch();
  found_ = true;
  found_written_ = false;
  original_at_ += static_cast<off_t>(pass_.found_text().size());
  return true;
}

std::string_view record_rewrite::write(const account_record& record) {
  line_.clear();
  append_record_line(line_, record);
  line_.pop_back();
  write_line(line_);
  return line_;
}

void record_rewrite::write_line(std::string_view line) {
  if (found_ && line != pass_.found_text()) {
    std::string at(reinterpret_cast<const char*>(&position_), sizeof position_);
    own_respelled_.put_item(at + respelled_json(position_, pass_.found_text(), line));
  }
  put(line);
  ends_with_record_ = true;
  found_written_ = true;
}

// The record found last, once the pass goes on: written, or left out.
void record_rewrite::settle_found() {
  if (!found_) return;
  found_ = false;
  if (!found_written_) at_.add(position_);
  start_item(item::record);
  last_left_out_ = !found_written_;
}

// A new item begins after the white space: it takes the next position.
void record_rewrite::start_item(item kind) {
  last_ = kind;
  last_left_out_ = false;
  ++position_;
  gap_.clear();
  gap_long_ = gap_kept_ = false;
}

void record_rewrite::white_space(std::string_view blanks) {
  if (found_) settle_found();
  if (damaged_pending_) settle_damaged();
  // The usual white space after a record: one newline, as it is to be written.
  if (blanks.size() == 1 && blanks[0] == '\n' && !usual_ && gap_.empty() && !gap_long_ &&
      !gap_kept_ && last_ == item::record && !last_left_out_ && !exact_ &&
      original_at_ >= keep_until_) {
    usual_ = true;
    ++original_at_;
    return;
  }
  if (usual_) {
    usual_ = false;
    gap_ = "\n";
  }
  take_white_space(blanks);
}

void record_rewrite::take_white_space(std::string_view blanks) {
  off_t starts_at = original_at_;
  original_at_ += static_cast<off_t>(blanks.size());
  if (gap_long_ || gap_kept_) {
    put(blanks);
    return;
  }
  if (gap_.empty() && !exact_ && starts_at < keep_until_ && !last_left_out_) {
    gap_kept_ = true;  // after damaged text, as far as its record could reach
    put(blanks);
    return;
  }
  if (gap_.size() + blanks.size() > gap_bound) {
    gap_long_ = true;  // kept as it stands
    put(gap_);
    put(blanks);
    gap_.clear();
    return;
  }
  gap_.append(blanks);
}

// The white space before the next item (or the end) is all read: it is written, tidied or not.
void record_rewrite::end_of_gap(bool at_the_end) {
  if (usual_) {
    usual_ = false;
    put_newline();
    return;
  }
  if (gap_long_ || gap_kept_) return;
  std::string written;
  if (exact_) {
    take_edit(true, position_, gap_, written);
  } else if (last_left_out_ || last_ == item::none) {
    written = "";
  } else if (last_ == item::damaged && at_the_end && gap_.empty() && !line_due_) {
    written = "";  // the last line is damaged and has no newline: it stays so
  } else {
    written = "\n";
  }
  write_gap(gap_, written);
  gap_.clear();
}

void record_rewrite::write_gap(std::string_view original, std::string_view written) {
  put(written);
  if (original != written) white_space_edit(original, written);
}

// Puts back the plan's lines whose place is here (at the end: all that are left).
void record_rewrite::put_lines_due(bool at_the_end) {
  while (line_due_ && (line_position_ <= position_ || at_the_end)) {
    if (line_position_ > position_) ++put_at_end_;
    touch();
    put(plan_line_);
    ends_with_record_ = true;
    at_.add(position_);
    start_item(item::inserted);
    std::string written;
    if (exact_) {
      take_edit(true, position_, "", written);
    } else {
      written = "\n";
    }
    write_gap("", written);
    line_due_ = plan_->next_line(line_position_, plan_line_);
  }
}

void record_rewrite::passed_over(parsed_record& record) {
  // The usual: a record after the usual newline, both written as they stand.
  std::size_t size = record.text.size() + 1;
  if (usual_ && !found_ && !damaged_pending_ && !line_due_ && guards_.empty() &&
      pending_size_ + size <= pending_.size() && original_at_ >= keep_until_ &&
      is_canonical(record)) {
    pending_[pending_size_] = '\n';
    std::memcpy(pending_.data() + pending_size_ + 1, record.text.data(), size - 1);
    pending_size_ += size;
    put_so_far_ += static_cast<off_t>(size);
    original_at_ += static_cast<off_t>(size - 1);
    usual_ = ends_with_newline_ = last_left_out_ = false;
    ends_with_record_ = true;
    last_ = item::record;
    ++position_;
    return;
  }
  if (found_) settle_found();
  if (damaged_pending_) settle_damaged();
  end_of_gap(false);
  if (line_due_) put_lines_due(false);
  std::string_view text = record.text;
  if (exact_) {
    std::string written;
    if (take_edit(false, position_, text, written)) {
      record_written(text, written);
      put(written);
    } else {
      put(text);
    }
  } else if (original_at_ < keep_until_ || is_canonical(record)) {
    put(text);
  } else {
    store_record(record, unchanged_);
    scratch_.clear();
    append_record_line(scratch_, unchanged_);
    scratch_.pop_back();
    if (scratch_ != text) record_written(text, scratch_);
    put(scratch_);
  }
  ends_with_record_ = true;
  original_at_ += static_cast<off_t>(text.size());
  start_item(item::record);
}

void record_rewrite::damaged(std::string_view text, bool first, off_t record_offset, long line) {
  if (first) {
    settle_found();
    settle_damaged();
    end_of_gap(false);
    put_lines_due(false);
    if (exact_ && edit_due_[0] && edit_[0].at <= position_ && !failed_) {
      failed_ =
          failed_check("change", record_path, "record.dat is not as the change undone left it");
    }
    // Read again as new.dat will stand, the stretch must start where it starts now.
    if (!ends_with_newline_ && !ends_with_record_ && !failed_) {
      failed_ = failed_check("change", record_path,
                             "record.dat line " + std::to_string(line) +
                                 " is damaged, and this change would join it to the text before "
                                 "it; quendavor-check shows the line");
    }
    damaged_pending_ = true;
    damaged_start_ = put_so_far_ + (record_offset - original_at_);
    damaged_record_offset_ = record_offset;
    damaged_line_ = line;
    damaged_skip_ = static_cast<std::size_t>(record_offset - original_at_);
    damaged_text_.clear();
    start_item(item::damaged);
  }
  std::string_view from_record = text;
  std::size_t skipped = std::min(damaged_skip_, from_record.size());
  from_record.remove_prefix(skipped);
  damaged_skip_ -= skipped;
  auto room = static_cast<std::size_t>(reach) + 1 -
              std::min(damaged_text_.size(), static_cast<std::size_t>(reach) + 1);
  damaged_text_.append(from_record.substr(0, std::min(room, from_record.size())));
  // Its line end counts as the white space after it.
  held_newline_ = text.back() == '\n';
  if (held_newline_) text.remove_suffix(1);
  put(text);
  original_at_ += static_cast<off_t>(text.size());
}

// The damaged stretch read last, once the pass goes on: when its own bytes do not tell that it
// is damaged, what follows it, as far as its record could reach, is copied as it stands, and is
// read again if the caller's change comes near.
void record_rewrite::settle_damaged() {
  if (!damaged_pending_) return;
  damaged_pending_ = false;
  guard_damaged();
  if (held_newline_) {
    held_newline_ = false;
    take_white_space("\n");
  }
}

// After a damaged stretch whose own bytes do not tell that it is damaged.
void record_rewrite::guard_damaged() {
  if (tells_it_is_damaged(damaged_text_)) return;  // its own line tells, or it is beyond its reach
  keep_until_ = std::max(keep_until_, damaged_record_offset_ + reach);
  // What was put of it: all but the line end held back.
  std::string_view put_of_it(damaged_text_);
  if (held_newline_) put_of_it.remove_suffix(1);
  if (guards_.empty()) {
    since_guard_ = put_of_it;
    since_guard_start_ = damaged_start_;
  } else {
    off_t have = since_guard_start_ + static_cast<off_t>(since_guard_.size());
    off_t end = damaged_start_ + static_cast<off_t>(put_of_it.size());
    if (end > have) {
      since_guard_.append(
          put_of_it.substr(put_of_it.size() - static_cast<std::size_t>(end - have)));
    }
  }
  guards_.push_back({damaged_start_, damaged_line_, false});
}

void record_rewrite::record_written(std::string_view original, std::string_view written) {
  std::string at(reinterpret_cast<const char*>(&position_), sizeof position_);
  respelled_.put_item(at + respelled_json(position_, original, written));
}

// The records respelled, in the order of their positions, with the caller's own when its
// change is none.
void record_rewrite::respelled_into(json_values& into, bool with_own) {
  respelled_.rewind();
  own_respelled_.rewind();
  std::string mine, own;
  bool has_mine = respelled_.get_item(mine);
  bool has_own = with_own && own_respelled_.get_item(own);
  auto at = [](const std::string& entry) {
    long position = 0;
    std::memcpy(&position, entry.data(), sizeof position);
    return position;
  };
  while (has_mine || has_own) {
    if (has_mine && (!has_own || at(mine) < at(own))) {
      into.add(std::string_view(mine).substr(sizeof(long)));
      has_mine = respelled_.get_item(mine);
    } else {
      into.add(std::string_view(own).substr(sizeof(long)));
      has_own = own_respelled_.get_item(own);
    }
  }
}

void record_rewrite::white_space_edit(std::string_view original, std::string_view written) {
  if (space_at_ >= 0 && position_ == space_at_ + space_count_ && original == space_before_ &&
      written == space_after_) {
    ++space_count_;
    return;
  }
  flush_white_space_edit();
  if (original.size() + written.size() > 256) {  // too long to wait for more of its kind
    white_space_.add(white_space_json(position_, 1, original, written));
    return;
  }
  space_at_ = position_;
  space_count_ = 1;
  space_before_ = original;
  space_after_ = written;
}

void record_rewrite::flush_white_space_edit() {
  if (space_at_ < 0) return;
  white_space_.add(white_space_json(space_at_, space_count_, space_before_, space_after_));
  space_at_ = -1;
}

// For an exact rewrite: the edit of the plan for position at, if there is one; written gets
// what to write. A position passed over without its edit, or a text not as the edit expects,
// fails the rewrite.
bool record_rewrite::take_edit(bool white_space, long at, std::string_view original,
                               std::string& written) {
  int w = white_space ? 1 : 0;
  written = original;
  if (!edit_due_[w] || at < edit_[w].at) return false;
  rewrite_plan::edit& e = edit_[w];
  if (at >= e.at + e.count || original != e.expected) {
    if (!failed_) {
      failed_ =
          failed_check("change", record_path, "record.dat is not as the change undone left it");
    }
    return false;
  }
  written = e.written;
  if (at == e.at + e.count - 1) edit_due_[w] = plan_->next_edit(white_space, e);
  return true;
}

// The caller's change is near: damaged text before it is read again once what follows is put.
void record_rewrite::touch() {
  for (guard& g : guards_) g.touched = true;
}

// Reads again, as put, the record of each damaged stretch whose reach is all put (or the end
// has come): if what was put after it now makes it a record, nothing may be saved.
void record_rewrite::check_guards(bool at_the_end) {
  while (!guards_.empty() && (at_the_end || put_so_far_ >= guards_.front().start + reach)) {
    guard g = guards_.front();
    guards_.erase(guards_.begin());
    auto from = static_cast<std::size_t>(g.start - since_guard_start_);
    if (g.touched && !failed_ && from <= since_guard_.size()) {
      std::size_t window = std::min(since_guard_.size() - from, static_cast<std::size_t>(reach));
      bool window_at_end = at_the_end && from + window == since_guard_.size();
      if (reads_as_record(std::string_view(since_guard_).substr(from, window), window_at_end)) {
        failed_ = failed_check("change", record_path,
                               "record.dat line " + std::to_string(g.line) +
                                   " is damaged, and this change would make it read as part of "
                                   "an account; quendavor-check shows the line");
      }
    }
    if (guards_.empty()) {
      since_guard_.clear();
    } else {
      auto drop = static_cast<std::size_t>(guards_.front().start - since_guard_start_);
      since_guard_.erase(0, std::min(drop, since_guard_.size()));
      since_guard_start_ = guards_.front().start;
    }
  }
}

void record_rewrite::put_newline() {
  if (guards_.empty() && pending_size_ < pending_.size() && (new_fd_ >= 0 || dry_)) {
    pending_[pending_size_++] = '\n';
    ++put_so_far_;
    ends_with_newline_ = true;
    ends_with_record_ = false;
    return;
  }
  put("\n");
}

// Adds bytes to new.dat: through the pending buffer, or, for a piece larger than it, at once.
void record_rewrite::put(std::string_view bytes) {
  if ((new_fd_ < 0 && !dry_) || bytes.empty()) return;
  put_so_far_ += static_cast<off_t>(bytes.size());
  ends_with_newline_ = bytes.back() == '\n';
  ends_with_record_ = false;
  if (!guards_.empty()) {
    off_t wanted = guards_.back().start + reach - since_guard_start_;
    auto room = static_cast<std::size_t>(
        std::max<off_t>(wanted - static_cast<off_t>(since_guard_.size()), 0));
    since_guard_.append(bytes.substr(0, std::min(room, bytes.size())));
    check_guards(false);
  }
  if (pending_size_ + bytes.size() > pending_.size()) flush();
  if (bytes.size() > pending_.size()) {
    after_.add(bytes);
    if (!dry_ && !failed_ && !write_all(new_fd_, bytes.data(), bytes.size())) {
      failed_ = failure("write", temporary_path);
    }
    written_ += static_cast<off_t>(bytes.size());
    return;
  }
  std::memcpy(pending_.data() + pending_size_, bytes.data(), bytes.size());
  pending_size_ += bytes.size();
}

void record_rewrite::flush() {
  if (new_fd_ < 0 && !dry_) return;
  after_.add({pending_.data(), pending_size_});
  written_ += static_cast<off_t>(pending_size_);
  if (dry_) {
    pending_size_ = 0;
    return;
  }
  if (!failed_ && !write_all(new_fd_, pending_.data(), pending_size_)) {
    failed_ = failure("write", temporary_path);
  }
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

// The rest of record.dat, the lines left to put back, and the last checks.
void record_rewrite::finish_pass() {
  settle_found();
  settle_damaged();
  end_of_gap(true);
  put_lines_due(true);
  flush_white_space_edit();
  check_guards(true);
  if (exact_ && (edit_due_[0] || edit_due_[1]) && !failed_) {
    failed_ = failed_check("change", record_path, "record.dat is not as the change undone left it");
  }
}

store_error record_rewrite::finish_digest() {
  if (!pass_.pass_over_the_rest()) return pass_.error();
  finish_pass();
  flush();
  pass_.close();
  return failed_;
}

store_error record_rewrite::commit(journal_change* change,
                                   const std::function<store_error(const record_rewrite&)>& check) {
  if (new_fd_ < 0) return failed_step("write", temporary_path, EBADF);
  if (!pass_.pass_over_the_rest()) {
    store_error err = pass_.error();
    abandon();
    return err;
  }
  finish_pass();
  flush();
  if (!failed_ && check) failed_ = check(*this);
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

// Under the lock, new.dat written and synced: the journal's entry, the rename, journal.head,
// the folder.
store_error record_rewrite::put_in_place(journal_change* change) {
  store_error err;
  journal_change reformat{.op = "reformat"};
  std::string before = before_.digest.hex(), after = after_.hex();
  bool journaled = journal_on() && (change != nullptr || before != after);
  if (journaled) {
    journal_change& entry = change != nullptr ? *change : reformat;
    entry.at = std::move(at_);
    respelled_into(entry.respelled, change == nullptr);
    entry.white_space = std::move(white_space_);
    err = journal_.write(entry, before, after, mode_, lock_.fd(), listener_);
  }
  if (!err && files().rename(temporary_path.c_str(), record_path.c_str()) != 0) {
    err = failure("rename", temporary_path);
    journal_.take_back();
  }
  if (err) files().unlink(temporary_path.c_str());
  // Only now is new.dat gone (renamed or removed): a signal before finds it still marked.
  temporary_file_unfinished = 0;
  if (!err) {
    if (journaled) journal_.committed();
    journaled_seq_ = journal_.written_seq();
    if (files().fsync(lock_.fd()) != 0 && listener_ != nullptr) {
      listener_->folder_not_synced(failure("sync", "the working directory"));
    }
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
  ahead_ = dry_ = false;
  pending_size_ = 0;
  journal_.close();
  pass_.close();
  lock_.release();
}

}  // namespace quendavor
