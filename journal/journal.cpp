#include "journal/journal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "files/file_system.h"
#include "files/regular_file.h"
#include "journal/digest.h"
#include "journal/journal_text.h"

namespace quendavor {
namespace {

using ordered = nlohmann::ordered_json;

bool journaling = true;
const std::string journal_path(journal_file);

std::string dump(const ordered& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string clerk_name() {
  if (const passwd* user = getpwuid(geteuid())) return user->pw_name;
  return std::to_string(geteuid());
}

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// An entry's first fields: seq, time, clerk, host, op.
ordered entry_head(long seq, const char* op) {
  ordered head;
  head["seq"] = seq;
  head["time"] = journal_time();
  head["clerk"] = clerk_name();
  head["host"] = host_name();
  head["op"] = op;
  return head;
}

// Reads the line that ends just before end (a newline there, or the end of the file) into
// line, and its start into start. False on a read error.
bool line_before(int fd, off_t end, std::string& line, off_t& start) {
  line.clear();
  char chunk[4096];
  off_t at = end;
  while (at > 0) {
    auto size = static_cast<std::size_t>(std::min<off_t>(at, sizeof chunk));
    ssize_t got = pread(fd, chunk, size, at - static_cast<off_t>(size));
    if (got != static_cast<ssize_t>(size)) return false;
    const void* newline = memrchr(chunk, '\n', size);
    if (newline != nullptr) {
      auto after = static_cast<std::size_t>(static_cast<const char*>(newline) - chunk) + 1;
      line.insert(0, chunk + after, size - after);
      start = at - static_cast<off_t>(size) + static_cast<off_t>(after);
      return true;
    }
    line.insert(0, chunk, size);
    at -= static_cast<off_t>(size);
  }
  start = 0;
  return true;
}

}  // namespace

void use_journal(bool on) {
  journaling = on;
}

bool journal_on() {
  return journaling;
}

constexpr std::size_t lines_in_memory = 1024 * 1024;

journal_lines::~journal_lines() {
  if (spill_fd_ >= 0) files().close(spill_fd_);
}

void journal_lines::add(std::string_view line) {
  std::string value = count_++ > 0 ? "," : "";
  value += journal_value(line);
  if (spill_fd_ == no_spill_yet && values_.size() + value.size() > lines_in_memory) {
    spill_fd_ = files().open_unnamed(".", 0600);
    if (spill_fd_ < 0) spill_fd_ = no_spill_here;
  }
  if (spill_fd_ >= 0) {
    if (write_all(spill_fd_, value.data(), value.size())) {
      spilled_ += static_cast<off_t>(value.size());
    } else {
      files().close(spill_fd_);  // the disk is full: write_json will say so
      spill_fd_ = spill_failed;
    }
  } else if (spill_fd_ != spill_failed) {
    values_ += value;  // in memory: the lines are few, or there are no unnamed files here
  }
}

bool journal_lines::put_spilled(const std::function<bool(std::string_view)>& put) const {
  if (spill_fd_ == spill_failed) return false;
  char chunk[64 * 1024];
  for (off_t at = 0; at < spilled_;) {
    ssize_t got = pread(spill_fd_, chunk, sizeof chunk, at);
    if (got <= 0) return false;
    if (!put({chunk, static_cast<std::size_t>(got)})) return false;
    at += got;
  }
  return true;
}

std::string journal_time() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool parse_journal_entry(std::string_view line, journal_entry& entry) {
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("seq") || !j["seq"].is_number_integer() || !j.contains("op") ||
      !j["op"].is_string()) {
    return false;
  }
  entry = {};
  entry.seq = j["seq"].get<long>();
  entry.op = j["op"].get<std::string>();
  auto text = [&j](const char* key, std::string& into) {
    if (j.contains(key) && j[key].is_string()) into = j[key].get<std::string>();
  };
  text("time", entry.time);
  text("clerk", entry.clerk);
  text("host", entry.host);
  text("amount", entry.amount);
  text("found", entry.found);
  text("file_before", entry.file_before);
  text("file_after", entry.file_after);
  text("prev", entry.prev);
  if (j.contains("account") && j["account"].is_number_integer()) {
    entry.account = j["account"].get<int>();
  }
  if (j.contains("of") && j["of"].is_number_integer()) entry.of = j["of"].get<long>();
  return (!j.contains("before") || lines_from_json(j["before"], entry.before)) &&
         (!j.contains("after") || lines_from_json(j["after"], entry.after));
}

// ---- journal_writer

journal_writer::~journal_writer() {
  close();
}

void journal_writer::close() {
  if (fd_ >= 0) files().close(fd_);
  fd_ = -1;
  size_before_ = -1;
}

store_error journal_writer::write(const journal_change* change, const std::string& file_before,
                                  const std::string& file_after, mode_t mode, int folder,
                                  store_listener* listener) {
  close();
  written_seq_ = 0;
  if (change == nullptr && file_before == file_after) return {};  // nothing to record
  store_error err;
  fd_ = open_regular_file(journal_path.c_str(), O_RDWR | O_APPEND, 0, err);
  if (fd_ < 0 && err.error == ENOENT && err.kind == nullptr) {
    fd_ = open_regular_file(journal_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL, mode, err);
    if (fd_ >= 0 && (files().fchmod(fd_, mode) != 0 || files().fsync(folder) != 0)) {
      err = failed_step("create", journal_path, errno);
      close();
      return err;
    }
  }
  if (fd_ < 0) return err;
  struct stat info {};
  if (files().fstat(fd_, &info) != 0) return failed_step("read", journal_path, errno);
  // A last line without its newline is a write that never finished: its change was never
  // committed, and it goes.
  std::string last;
  off_t start = 0;
  if (!line_before(fd_, info.st_size, last, start)) {
    return failed_step("read", journal_path, errno);
  }
  if (start < info.st_size) {
    if (files().ftruncate(fd_, start) != 0) {
      return failed_step("cut the unfinished last line of", journal_path, errno);
    }
    info.st_size = start;
  }
  if (info.st_size > 0 && !line_before(fd_, info.st_size - 1, last, start)) {
    return failed_step("read", journal_path, errno);
  }
  size_before_ = info.st_size;
  long seq = 0;
  std::string prev = no_digest;
  std::string lines;
  if (info.st_size > 0) {
    journal_entry entry;
    if (!parse_journal_entry(last, entry)) {
      return failed_check("read", journal_path,
                          journal_path +
                              ": its last line is no journal entry; quendavor-journal "
                              "verify tells more");
    }
    seq = entry.seq;
    prev = digest_of(last);
    // What record.dat should be now, as the last line left it.
    std::string expected = entry.op == "outside-change" ? entry.found : entry.file_after;
    std::string never_committed = entry.file_before;
    if (entry.op == "not-applied") {
      journal_entry meant;
      std::string before_marker;
      off_t marker_start = start;
      if (marker_start > 0 && line_before(fd_, marker_start - 1, before_marker, start) &&
          parse_journal_entry(before_marker, meant) && meant.seq == entry.of) {
        expected = meant.file_before;
      }
      never_committed.clear();
    }
    if (!expected.empty() && file_before != expected) {
      ordered marker = entry_head(++seq, "");
      if (!never_committed.empty() && file_before == never_committed) {
        marker["op"] = "not-applied";
        marker["of"] = entry.seq;
      } else {
        marker["op"] = "outside-change";
        marker["found"] = file_before;
        if (listener != nullptr) listener->outside_change();
      }
      marker["prev"] = prev;
      std::string marker_line = dump(marker);
      prev = digest_of(marker_line);
      lines += marker_line + '\n';
    }
  }
  ordered head = entry_head(++seq, change != nullptr ? change->op.c_str() : "reformat");
  if (change != nullptr) {
    if (change->account) head["account"] = *change->account;
    if (!change->amount.empty()) head["amount"] = change->amount;
    if (change->of != 0) head["of"] = change->of;
  }
  ordered tail;
  tail["file_before"] = file_before;
  tail["file_after"] = file_after;
  tail["prev"] = prev;
  // The entry is written in pieces, so an account's lines need not be held whole.
  std::string head_text = dump(head);
  head_text.pop_back();
  std::string tail_text = dump(tail);
  tail_text[0] = ',';
  auto put = [this](std::string_view piece) { return !append(piece); };
  bool written = !append(lines) && put(head_text);
  if (change != nullptr) {
    written = written && put(",\"before\":") && change->before.write_json(put) &&
              put(",\"after\":") && change->after.write_json(put);
  }
  written = written && put(tail_text) && !append("\n");
  if (!written) return fail("write");
  if (files().fsync(fd_) != 0) return fail("sync");
  written_seq_ = seq;
  return {};
}

store_error journal_writer::append(std::string_view text) {
  if (!write_all(fd_, text.data(), text.size())) return failed_step("write", journal_path, errno);
  return {};
}

store_error journal_writer::fail(const char* step) {
  store_error err = failed_step(step, journal_path, errno != 0 ? errno : EIO);
  take_back();
  return err;
}

void journal_writer::take_back() {
  written_seq_ = 0;
  if (fd_ < 0 || size_before_ < 0) return;
  if (files().ftruncate(fd_, size_before_) == 0) files().fsync(fd_);
  close();
}

// ---- journal_line_reader

bool journal_line_reader::next(std::string& line, bool& torn) {
  line.clear();
  for (;;) {
    const void* newline = std::memchr(buffer_.data() + head_, '\n', tail_ - head_);
    std::size_t stop =
        newline != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data())
            : tail_;
    line.append(buffer_.data() + head_, stop - head_);
    head_ = stop;
    if (newline != nullptr) {
      ++head_;
      ++line_number_;
      torn = false;
      return true;
    }
    if (at_end_) {
      if (line.empty()) return false;
      ++line_number_;
      torn = true;
      return true;
    }
    head_ = tail_ = 0;
    ssize_t got = files().read(fd_, buffer_.data(), buffer_.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (got == 0) at_end_ = true;
    tail_ = static_cast<std::size_t>(got);
  }
}

}  // namespace quendavor
