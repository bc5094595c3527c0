/*
 * Sends each call to the rewrite ahead when it could be opened, else to a plain scan; open must
 * come first, as it makes that choice.
 */
#include "operations/asking_pass.h"

namespace quendavor {

bool asking_pass::open() {
  is_ahead_ = !ahead_.open_ahead();
  return is_ahead_ || open_for_reading(scan_);
}

bool asking_pass::find(int acc_no, account_record& into) {
  if (!is_ahead_) return scan_.find(acc_no, into);
  if (!ahead_.find(acc_no, into)) return false;
  change_.before.add(ahead_.found_text());
  return true;
}

void asking_pass::keep(const account_record& record) {
  if (is_ahead_) change_.after.add(ahead_.write(record));
}

const store_error& asking_pass::error() const {
  return is_ahead_ ? ahead_.error() : scan_.error();
}

bool asking_pass::commit(bool changing, store_error& err) {
  if (!is_ahead_) {
    scan_.close();
    return false;
  }
  err = ahead_.commit(changing ? &change_ : nullptr);
  // Other failures return true with err set, so the caller must look at err as well.
  return !(err && ahead_.changed_meanwhile());
}

}  // namespace quendavor
