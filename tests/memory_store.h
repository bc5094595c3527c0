// A store that keeps the accounts in memory, for tests: it shows that the screens need nothing
// of files. It keeps the interface's promises as simply as they can be kept: a reading sees the
// accounts as they stood when it began, and a change applies its answers by the same rule the
// real stores use, refusing the same conflicts.
#pragma once

#include <vector>

#include "store/account_store.h"

namespace quendavor::testing {

class memory_store : public account_store {
 public:
  // The accounts, in the order they were opened.
  std::vector<account_record> accounts;

  store_error check_can_change(bool opening) override;
  std::unique_ptr<record_cursor> read_all(store_error& err) override;
  std::unique_ptr<record_cursor> find_number(int acc_no, store_error& err) override;
  std::unique_ptr<record_cursor> find_name(std::string_view name, store_error& err) override;
  std::unique_ptr<account_change> change(int acc_no, store_error& err) override;
  std::unique_ptr<account_opening> opening(store_error& err) override;
  store_error remove(int acc_no, int& removed, bool& opened) override;
};

}  // namespace quendavor::testing
