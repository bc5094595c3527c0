// What the record store has to tell while it works, and leaves to its caller to say: a damaged
// line met, a wait for another copy of the program working in the same folder, a change made
// outside the program, a wait for a database server that went away.
#pragma once

#include "files/store_error.h"

namespace quendavor {

class store_listener {
 public:
  virtual ~store_listener() = default;
  // line (from 1) of record.dat holds no record; kept says a rewrite keeps it where it is.
  virtual void damaged_line(long line, bool kept) = 0;
  // Another copy holds the folder's lock; the store waits for it to finish its pass.
  virtual void waiting_for_another_copy() = 0;
  // record.dat is not as the journal's last entry left it: it was changed outside the program
  // (or with the journal off); the journal marks it.
  virtual void outside_change() = 0;
  // A change was saved, but the folder could not be synced after it: it may not survive a
  // power failure.
  virtual void folder_not_synced(const store_error& err) = 0;
  // The database server cannot be reached (err says why); the store waits for it, at most
  // seconds. Nothing more is said when it is back.
  virtual void waiting_for_the_database(const store_error& err, int seconds) {
    (void)err, (void)seconds;
  }
};

}  // namespace quendavor
