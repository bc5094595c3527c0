/*
 * Turns a task's progress reports into one terminal line that is rewritten in place. The function
 * from report() passes each report to update(), which decides whether a redraw is due, works out
 * the rate and the time left from the change since the first report, and has progress_text word
 * them. clear() wipes the line if one was drawn.
 */
#include "programs/progress_line.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quendavor {
namespace {

constexpr std::chrono::milliseconds redraw_every{250};

// A count of seconds as m:ss, or h:mm:ss past an hour.
std::string clock_time(double seconds) {
  // Rounded before it is split, so 59.6 seconds reads 1:00 and not 0:60.
  long whole = std::lround(seconds);
  long hours = whole / 3600;
  long minutes = whole / 60 % 60;
  long rest = whole % 60;
  auto two = [](long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  if (hours > 0) return std::to_string(hours) + ":" + two(minutes) + ":" + two(rest);
  return std::to_string(minutes) + ":" + two(rest);
}

}  // namespace

std::string progress_text(const transfer_progress& progress, double rows_per_second,
                          double seconds_left) {
  std::string text = std::to_string(progress.rows);
  if (progress.step != nullptr) return text + " rows; " + progress.step;
  bool whole_known = progress.total > 0;
  if (whole_known && !progress.in_bytes) text += " of " + std::to_string(progress.total);
  text += " rows";
  if (rows_per_second >= 0) {
    text += ", " + std::to_string(static_cast<long>(rows_per_second)) + " rows/s";
  }
  if (!whole_known) return text;
  if (progress.in_bytes) {
    // Capped at the total, so the share cannot pass 100%; the division below needs the early
    // return for a total of 0.
    std::int64_t done = std::min(progress.done, progress.total);
    text += ", " + std::to_string(done * 100 / progress.total) + "% of the file";
  }
  if (seconds_left >= 0) {
    text += ", " + clock_time(seconds_left) + (progress.in_bytes ? " left of it" : " left");
  }
  return text;
}

progress_line::progress_line(std::ostream& out, bool shown, clock now)
    : out_(out), shown_(shown), now_(std::move(now)), start_(now_()) {}

bool progress_line::on_terminal(int fd) {
  const char* term = std::getenv("TERM");
  return isatty(fd) == 1 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void progress_line::update(const transfer_progress& progress) {
  if (!shown_) return;
  auto now = now_();
  // Taken before the time checks, so a report that draws nothing still sets the baseline.
  if (!seen_) {
    seen_ = true;
    first_at_ = now;
    first_rows_ = progress.rows;
    first_done_ = progress.done;
  }
  // Compares addresses, not text. A new step skips the wait between redraws, but not the one after
  // the start.
  bool new_step = progress.step != nullptr && progress.step != step_;
  step_ = progress.step;
  if (now - start_ < redraw_every) return;
  if (drawn_ && !new_step && now - drawn_at_ < redraw_every) return;
  // The rates since the first report: what came before it (a query's sort, say) is no guide.
  double seconds = std::chrono::duration<double>(now - first_at_).count();
  double rate = -1;
  double left = -1;
  if (seconds > 0) {
    rate = static_cast<double>(progress.rows - first_rows_) / seconds;
    std::int64_t done = std::min(progress.done, progress.total);
    if (progress.total > 0 && done > first_done_) {
      // With 10 done at first and 30 of 100 now, 4 seconds later: 4 * 70 / 20 = 14 seconds left.
      left = seconds * static_cast<double>(progress.total - done) /
             static_cast<double>(done - first_done_);
    }
  }
  out_ << '\r' << progress_text(progress, rate, left) << "\x1b[K" << std::flush;
  drawn_ = true;
  drawn_at_ = now;
}

void progress_line::clear() {
  if (!drawn_) return;
  out_ << "\r\x1b[K" << std::flush;
  drawn_ = false;
}

progress_report progress_line::report() {
  if (!shown_) return {};
  // The function holds this, so it must not be called once the progress_line is gone.
  return [this](const transfer_progress& progress) { update(progress); };
}

}  // namespace quendavor
