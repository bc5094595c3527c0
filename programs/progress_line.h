// One line on a terminal that tells how far a long task of quendavor-db has come: the rows done,
// their rate and, where the whole is known, the share done and the time left (both from the
// rate since the task's first report). It is redrawn in place at most four times a second and
// cleared when the task ends, so what is printed after it starts on a clean line; a task over
// within a quarter of a second shows nothing. Where the stream is no terminal it writes nothing.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "db_store/transfer_progress.h"

namespace quendavor {

// The line's text for progress at a rate, with seconds left (either negative where it is not
// known): "412000 rows, 81200 rows/s, 41% of the file, 0:07 left of it"; "412000 of 1000000
// rows, 81200 rows/s, 0:07 left"; "1000000 rows; making the indexes".
std::string progress_text(const transfer_progress& progress, double rows_per_second,
                          double seconds_left);

class progress_line {
 public:
  using clock = std::function<std::chrono::steady_clock::time_point()>;

  // Draws on out when shown; now tells the time (a test's own clock, say). The task starts now.
  progress_line(std::ostream& out, bool shown, clock now = std::chrono::steady_clock::now);
  ~progress_line() { clear(); }
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  // Whether fd is a terminal whose line can be redrawn: TERM set, and not "dumb".
  static bool on_terminal(int fd);

  // Redraws the line, when it is time to.
  void update(const transfer_progress& progress);
  // Takes the line off the terminal, if it was drawn.
  void clear();
  // What a task is given to tell the line; empty when nothing is shown, so the task does not
  // count what nobody will see.
  progress_report report();

 private:
  std::ostream& out_;
  bool shown_;
  clock now_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_at_{};
  bool drawn_ = false;
  const char* step_ = nullptr;
  // The first report, which the rates are taken from.
  bool seen_ = false;
  std::chrono::steady_clock::time_point first_at_{};
  long first_rows_ = 0;
  std::int64_t first_done_ = 0;
};

}  // namespace quendavor
