/*
 * Reads record.dat up to the length it had at the opening, so records appended later are not seen.
 * next, find and find_name share one position that only moves forward: a search starts after the
 * record found last.
 */
#include "file_store/record_scan.h"

#include "file_store/record_opening.h"
#include "records/letter_case.h"

namespace quendavor {

store_error record_scan::open(byte_tap* tap) {
  record_dat_seen seen;
  mode_t mode = 0;
  if (store_error err = seen.open(pass_, listener_, mode)) return err;
  // With no keeper, records passed over are dropped, and next_written can give texts, which it
  // refuses to do for a pass that has one.
  pass_.start(seen.length(), tap, nullptr);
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

}  // namespace quendavor
