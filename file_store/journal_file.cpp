/*
 * Writes the journal's entries and journal.head, and reads the journal in bounded pieces.
 * journal_appender appends a change's entry, with a marker before it when record.dat is not as the
 * last entry left it, and syncs both; then committed stores journal.head, or take_back cuts the
 * journal to its earlier size. A journal.head whose size matches the journal's spares the next
 * write from reading the last line; otherwise that line is looked for backwards from the end.
 * journal_stream instead goes forward, line by line, and keeps offsets and line numbers.
 */
#include "file_store/journal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>

#include "files/file_system.h"
#include "files/regular_file.h"
#include "journal/digest.h"

namespace quendavor {
namespace {

const std::string journal_path(journal_file);
const std::string head_path(head_file);
// It lies beside journal.head, so the rename that puts it in place stays within one folder.
const std::string head_temporary = head_path + ".new";

// The set is spelled out, so the locale has no say in what counts as blank.
bool is_blank_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Writes through a buffer, so an entry written in many small pieces takes few writes.
class buffered_writer {
 public:
  explicit buffered_writer(int fd) : fd_(fd) {}
  bool put(std::string_view bytes) {
    if (!ok_) return false;
    // What is held goes out before a large piece is written directly, which keeps the bytes in
    // order: with 10 bytes held, a piece of 65536 makes 65546, over the chunk, so the 10 are
    // flushed first.
    if (buffer_.size() + bytes.size() > chunk) flush();
    if (bytes.size() >= chunk) {
      ok_ = write_all(fd_, bytes.data(), bytes.size());
    } else {
      buffer_.append(bytes);
    }
    return ok_;
  }
  // Must be called after the last put: there is no destructor to write what is still held.
  bool flush() {
    if (ok_ && !buffer_.empty()) ok_ = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok_;
  }

 private:
  static constexpr std::size_t chunk = 64 * 1024;
  int fd_;
  std::string buffer_;
  bool ok_ = true;
};

// The entry's text goes to the journal and to the digest of its line.
struct entry_output {
  buffered_writer* out;
  digest* line;
  off_t size = 0;
};

// Called by write_entry for each piece of an entry. The line end does not pass through here, so
// neither the line's digest nor size includes it.
bool put_entry_piece(void* to, std::string_view piece) {
  auto* o = static_cast<entry_output*>(to);
  o->line->add(piece);
  o->size += static_cast<off_t>(piece.size());
  return o->out->put(piece);
}

std::string head_text(const journal_head& head) {
  nlohmann::ordered_json j;
  j["seq"] = head.seq;
  j["size"] = head.size;
  j["line"] = head.line;
  j["file_before"] = head.file_before;
  j["file_after"] = head.file_after;
  return j.dump() + "\n";
}

// Capital hex digits are refused, and an empty text passes only where the caller allows it, as for
// file_before.
bool is_hex32(const nlohmann::json& value, bool may_be_empty) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty()) return may_be_empty;
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

store_error check_journal_can_be_written() {
  if (!journal_on()) return {};
  struct stat info {};
  for (const std::string* path : {&journal_path, &head_path}) {
    // A missing file is fine, since a change creates it; lstat looks at a link itself, not at what
    // it points to.
    if (files().lstat(path->c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      return failed_step("read", *path, errno);
    }
    if (const char* kind = kind_of_file(info.st_mode)) return wrong_kind(*path, kind);
  }
  // The journal is looked up again because info and the result above may be those of journal.head.
  // Write permission is asked only of a journal that exists.
  if (files().lstat(journal_path.c_str(), &info) == 0 &&
      files().access(journal_path.c_str(), W_OK) != 0) {
    return failed_step("write", journal_path, errno);
  }
  return {};
}

// ---- range_pieces

bool range_pieces::next(std::string_view& piece) {
  if (at_ >= end_ || error_ != 0) return false;
  auto want = static_cast<std::size_t>(std::min<off_t>(end_ - at_, sizeof chunk_));
  ssize_t got = pread(fd_, chunk_, want, at_);
  if (got <= 0) {
    // The range was measured before, so meeting the end of the file inside it is an error, not a
    // normal end. pread leaves the descriptor's own position alone.
    error_ = got < 0 ? errno : EIO;
    return false;
  }
  at_ += got;
  piece = {chunk_, static_cast<std::size_t>(got)};
  return true;
}

// ---- journal_stream

journal_stream::journal_stream(int fd, off_t from, long first_line)
    : fd_(fd), offset_(from), line_number_(first_line - 1) {
  // The line number starts one low because next_line adds one before the first line. A failed seek
  // is kept in error_, which stops fill from reading.
  if (files().lseek(fd_, from, SEEK_SET) < 0) error_ = errno;
}

bool journal_stream::fill() {
  // The buffer is marked empty first, so after the end or an error no old bytes are given out
  // again.
  head_ = tail_ = 0;
  if (at_end_ || error_ != 0) return false;
  for (;;) {
    ssize_t got = files().read(fd_, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = errno;
      return false;
    }
    if (got == 0) {
      at_end_ = true;
      return false;
    }
    tail_ = static_cast<std::size_t>(got);
    return true;
  }
}

bool journal_stream::next_line() {
  // A caller may leave a line half read; the rest is passed over so that offset_ stands at the
  // next line's start.
  if (in_line_) skip_rest();
  // A line needs at least one byte, so a newline at the very end of the file does not start
  // another, empty line.
  if (head_ == tail_ && !fill()) return false;
  in_line_ = true;
  newline_ = false;
  blank_ = true;
  line_start_ = offset_;
  ++line_number_;
  return true;
}

bool journal_stream::next(std::string_view& piece) {
  if (!in_line_) return false;
  if (head_ == tail_ && !fill()) {
    // The file ended within the line: newline_ stays false, which marks the line as unfinished.
    in_line_ = false;
    return false;
  }
  const char* begin = buffer_.data() + head_;
  const void* newline = std::memchr(begin, '\n', tail_ - head_);
  std::size_t size = newline != nullptr
                         ? static_cast<std::size_t>(static_cast<const char*>(newline) - begin)
                         : tail_ - head_;
  // The piece points into buffer_ and holds only until the next fill. With "ab\ncd" in the buffer
  // the piece is "ab", head_ and offset_ move on by 3, and the line is over.
  piece = {begin, size};
  for (std::size_t i = 0; blank_ && i < size; ++i) blank_ = is_blank_byte(begin[i]);
  head_ += size;
  offset_ += static_cast<off_t>(size);
  if (newline != nullptr) {
    ++head_;
    ++offset_;
    newline_ = true;
    in_line_ = false;
    // Happens for an empty line, or when the newline is the first byte of a new buffer: there is
    // no text left to give.
    if (size == 0) return false;
  }
  return true;
}

void journal_stream::skip_rest() {
  std::string_view piece;
  // Reading through next keeps offset_, newline_ and blank_ right for the skipped part too.
  while (next(piece)) {
  }
}

// Finds the last line that is not blank by reading backwards. In "a\nb \n\n", 6 bytes, the last
// such byte is at 2 and the nearest newline after it at 4, so start is 2 and end is 4, the
// trailing space included. False with err 0 means there is nothing but white space.
bool find_last_line(int fd, off_t size, off_t& start, off_t& end, bool& has_newline, int& err) {
  err = 0;
  char chunk[64 * 1024];
  off_t at = size;
  off_t last = -1;  // the last byte that is not white space
  off_t first_newline_after = -1;
  while (at > 0 && last < 0) {
    auto piece = static_cast<std::size_t>(std::min<off_t>(at, sizeof chunk));
    at -= static_cast<off_t>(piece);
    if (pread(fd, chunk, piece, at) != static_cast<ssize_t>(piece)) {
      err = errno != 0 ? errno : EIO;
      return false;
    }
    for (std::size_t i = piece; i-- > 0;) {
      if (!is_blank_byte(chunk[i])) {
        last = at + static_cast<off_t>(i);
        break;
      }
      // Overwritten while going backwards, so it ends as the newline closest after the last line's
      // text.
      if (chunk[i] == '\n') first_newline_after = at + static_cast<off_t>(i);
    }
  }
  if (last < 0) return false;
  has_newline = first_newline_after >= 0;
  end = has_newline ? first_newline_after : size;
  // The start: just after the newline before last.
  at = last;
  // Stands when no newline comes earlier: the line is then the file's first.
  start = 0;
  while (at > 0) {
    auto piece = static_cast<std::size_t>(std::min<off_t>(at, sizeof chunk));
    at -= static_cast<off_t>(piece);
    if (pread(fd, chunk, piece, at) != static_cast<ssize_t>(piece)) {
      err = errno != 0 ? errno : EIO;
      return false;
    }
    const void* newline = memrchr(chunk, '\n', piece);
    if (newline != nullptr) {
      start = at + (static_cast<const char*>(newline) - chunk) + 1;
      break;
    }
  }
  return true;
}

bool read_journal_head(journal_head& head) {
  store_error err;
  int fd = open_regular_file(head_path.c_str(), O_RDONLY, 0, err);
  if (fd < 0) return false;
  char text[4096];
  ssize_t got = files().read(fd, text, sizeof text);
  files().close(fd);
  // A full buffer may hold only part of the file, so it is refused like an unreadable one; the
  // caller then does without journal.head.
  if (got <= 0 || got == static_cast<ssize_t>(sizeof text)) return false;
  nlohmann::json j =
      nlohmann::json::parse(std::string_view(text, static_cast<std::size_t>(got)), nullptr, false);
  // Parsing with exceptions off gives a value that is no object when the text is bad, so that ends
  // here too. Five members, with each of the five names present, leaves no room for others.
  if (!j.is_object() || j.size() != 5 || !j.contains("seq") || !j["seq"].is_number_unsigned() ||
      !j.contains("size") || !j["size"].is_number_unsigned() || !j.contains("line") ||
      !is_hex32(j["line"], false) || !j.contains("file_before") ||
      !is_hex32(j["file_before"], true) || !j.contains("file_after") ||
      !is_hex32(j["file_after"], false)) {
    return false;
  }
  auto seq = j["seq"].get<std::uint64_t>();
  auto size = j["size"].get<std::uint64_t>();
  // The ranges are checked while the numbers are still unsigned 64-bit, before they are narrowed;
  // head is filled only once everything has passed.
  if (seq < 1 || seq > LONG_MAX || size < 1 || size > LONG_MAX) return false;
  head.seq = static_cast<long>(seq);
  head.size = static_cast<off_t>(size);
  head.line = j["line"].get<std::string>();
  head.file_before = j["file_before"].get<std::string>();
  head.file_after = j["file_after"].get<std::string>();
  return true;
}

std::string journal_shorter_than_head() {
  journal_head head;
  if (!read_journal_head(head)) return {};
  const std::string held = "journal.head says it held entries up to seq " +
                           std::to_string(head.seq) + " (" + std::to_string(head.size) + " bytes)";
  struct stat info {};
  if (files().lstat(journal_path.c_str(), &info) != 0) {
    if (errno != ENOENT) return {};
    // This agrees with write, which goes on from the remembered seq when the journal is gone.
    return "journal.jsonl is missing, but " + held + ": the next change starts a new one at seq " +
           std::to_string(head.seq + 1) + "; quendavor-journal verify tells more";
  }
  // A longer journal is no cause for a message: journal.head may be behind, as storing it is
  // allowed to fail.
  if (info.st_size >= head.size) return {};
  return "journal.jsonl holds " + std::to_string(info.st_size) + " bytes, but " + held +
         ": entries were taken out or it was emptied; quendavor-journal verify tells more";
}

// ---- journal_appender

journal_appender::~journal_appender() {
  close();
}

void journal_appender::close() {
  if (fd_ >= 0) files().close(fd_);
  fd_ = -1;
  // Without a size, a later take_back does nothing.
  size_before_ = -1;
}

// The journal's last entry, as it stands at size: a line left unfinished is cut off, or
// completed when it is a whole entry; blank lines after the last entry go. size gets the
// journal's size after that; last what the last entry says (seq 0: no entry).
store_error journal_appender::find_last_entry(off_t& size, journal_head& last) {
  // Goes round again only after cutting an unfinished line. If a broken line starts at 400 of 500
  // bytes, the journal is cut to 400 and the line ending there is looked at next.
  for (;;) {
    off_t start = 0, end = 0;
    bool has_newline = false;
    int error = 0;
    if (!find_last_line(fd_, size, start, end, has_newline, error)) {
      if (error != 0) return failed_step("read", journal_path, error);
      if (size > 0 && files().ftruncate(fd_, 0) != 0) {
        return failed_step("cut the blank lines of", journal_path, errno);
      }
      size = 0;
      return {};
    }
    range_pieces pieces(fd_, start, end);
    entry_read read = read_entry(pieces, nullptr);
    if (pieces.error() != 0) return failed_step("read", journal_path, pieces.error());
    if (!has_newline) {
      if (!read.is_entry) {  // a write that never finished: its change was never committed
        if (files().ftruncate(fd_, start) != 0) {
          return failed_step("cut the unfinished last line of", journal_path, errno);
        }
        size = start;
        continue;
      }
      // A line without its newline reaches to the end of the file, and the journal is open for
      // appending, so the newline lands right after it.
      if (!write_all(fd_, "\n", 1))
        return failed_step("complete the last line of", journal_path, errno);
      size = end + 1;
    } else if (size > end + 1) {
      if (files().ftruncate(fd_, end + 1) != 0) {
        return failed_step("cut the blank lines of", journal_path, errno);
      }
      size = end + 1;
    }
    // An entry's newline is written after its text, so a line that has one is not taken for an
    // unfinished write: it is left in place and the change is refused.
    if (!read.is_entry) {
      return failed_check("read", journal_path,
                          journal_path +
                              ": its last line is no journal entry; quendavor-journal verify "
                              "tells more");
    }
    const entry_fields& e = read.fields;
    // file_before starts empty and is filled only for an ordinary change, so a marker is never
    // itself taken for a change that was not committed.
    last = {e.seq, size, read.digest, "", e.file_after};
    if (e.kind == entry_op::outside_change) {
      last.file_after = e.found;
    } else if (e.kind == entry_op::not_applied) {
      // record.dat should be as it was before the change never committed.
      last.file_after.clear();
      off_t before_start = 0, before_end = 0;
      bool ended = false;
      // Passing start as the size limits the search to what precedes the marker. If the entry
      // there is not the one the marker names, file_after stays empty and write compares nothing.
      if (start > 0 && find_last_line(fd_, start, before_start, before_end, ended, error)) {
        range_pieces meant_pieces(fd_, before_start, before_end);
        entry_read meant = read_entry(meant_pieces, nullptr);
        if (meant.is_entry && meant.fields.seq == e.of) last.file_after = meant.fields.file_before;
      }
    } else {
      last.file_before = e.file_before;
    }
    return {};
  }
}

// When this returns empty, the entry is synced and the caller may commit its change, then call
// committed; take_back removes the entry if the change does not go through.
store_error journal_appender::write(journal_change& change, const std::string& file_before,
                                    const std::string& file_after, mode_t mode, int folder,
                                    store_listener* listener) {
  close();
  written_seq_ = 0;
  store_error err;
  // The owner can always read and write the journal, whatever mode says: 0440 becomes 0640.
  mode_ = (mode & 0777) | S_IRUSR | S_IWUSR;
  fd_ = open_regular_file(journal_path.c_str(), O_RDWR | O_APPEND, 0, err);
  if (fd_ < 0 && err.error == ENOENT && err.kind == nullptr) {
    fd_ = open_regular_file(journal_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL, mode_, err);
    // fchmod undoes what the umask took from the mode, and syncing the folder makes the new name
    // last.
    if (fd_ >= 0 && (files().fchmod(fd_, mode_) != 0 || files().fsync(folder) != 0)) {
      err = failed_step("create", journal_path, errno);
      close();
      return err;
    }
  }
  if (fd_ < 0) return err;
  struct stat info {};
  if (files().fstat(fd_, &info) != 0) return failed_step("read", journal_path, errno);
  off_t size = info.st_size;
  journal_head last;
  journal_head remembered;
  bool head = read_journal_head(remembered);
  if (head && (size == 0 || remembered.size == size)) {
    last = remembered;  // the journal is as journal.head says, or lost: its seq goes on
  } else if (size > 0) {
    if (store_error failed = find_last_entry(size, last)) return failed;
    // Nothing but blank or unfinished text was there, so the seq goes on from journal.head as for
    // a lost journal.
    if (size == 0 && head) last = remembered;
  }
  // Taken after the repairs above and before anything is appended, so take_back removes the marker
  // and the entry but keeps the repairs.
  size_before_ = size;
  long seq = last.seq;
  // One call may use two seqs, for a marker and for the change; from LONG_MAX - 2 they still fit.
  if (seq > LONG_MAX - 2) {
    return failed_check("write", journal_path,
                        journal_path + ": its last seq, " + std::to_string(seq) +
                            ", leaves no seq for another entry");
  }
  std::string prev = seq > 0 ? last.line : no_digest;
  buffered_writer out(fd_);
  off_t written = 0;
  // Say the last entry took record.dat from A to B. Found at B, it needs no marker; at A, the
  // change was never committed; at C, something else changed the file. The marker takes a seq of
  // its own: after 7 it is 8 and the change 9.
  if (!last.file_after.empty() && file_before != last.file_after) {
    bool never_committed = !last.file_before.empty() && file_before == last.file_before;
    std::string marker =
        marker_text(head_now(++seq), never_committed ? "not-applied" : "outside-change",
                    never_committed ? last.seq : 0, never_committed ? "" : file_before, prev);
    if (!never_committed && listener != nullptr) listener->outside_change();
    // The change is chained to the marker, whose digest leaves out its newline.
    prev = digest_of(marker);
    out.put(marker);
    out.put("\n");
    written += static_cast<off_t>(marker.size() + 1);
  }
  digest line;
  entry_output to{&out, &line};
  ++seq;
  bool ok =
      write_entry(head_now(seq), &change, file_before, file_after, prev, put_entry_piece, &to);
  ok = ok && out.put("\n") && out.flush();
  if (!ok) return fail("write");
  if (files().fsync(fd_) != 0) return fail("sync");
  // Set only after the sync, so committed does nothing for an entry that failed.
  written_seq_ = seq;
  // The size counts both newlines: 900 bytes, a marker of 199 and an entry of 299 make 900 + 200 +
  // 299 + 1 = 1400.
  head_ = {seq, size + written + to.size + 1, line.hex(), file_before, file_after};
  return {};
}

void journal_appender::committed() {
  if (written_seq_ == 0) return;
  // Best effort: a journal.head that is missing or behind makes the next change read the
  // journal's last line instead.
  std::string text = head_text(head_);
  // A leftover from an earlier run would make the O_EXCL open fail.
  files().unlink(head_temporary.c_str());
  int fd = files().open(head_temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
  if (fd < 0) return;
  // Synced before the rename, so journal.head is not replaced by a file whose bytes may not have
  // reached the disk.
  bool ok = write_all(fd, text.data(), text.size()) && files().fsync(fd) == 0;
  // close comes first in the expression so that it runs even when the write failed.
  ok = files().close(fd) == 0 && ok;
  if (!ok || files().rename(head_temporary.c_str(), head_path.c_str()) != 0) {
    files().unlink(head_temporary.c_str());
  }
}

store_error journal_appender::fail(const char* step) {
  // The error is built before take_back, whose own calls may change errno.
  store_error err = failed_step(step, journal_path, errno != 0 ? errno : EIO);
  take_back();
  return err;
}

void journal_appender::take_back() {
  // Clearing the seq keeps a later committed from storing a head for an entry that was cut out.
  written_seq_ = 0;
  if (fd_ < 0 || size_before_ < 0) return;
  if (files().ftruncate(fd_, size_before_) == 0) files().fsync(fd_);
  close();
}

}  // namespace quendavor
