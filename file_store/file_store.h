// The accounts in record.dat of the working directory, behind the store interface. Readings
// take the folder's shared lock only to open record.dat; a change writes its new copy ahead,
// to an unnamed file, while the clerk answers, and commits it under the exclusive lock if
// record.dat is still as it was read, else applies the answers in one locked pass to the
// records as they stand. Every change is journaled (when the journal is on) under that lock.
#pragma once

#include "store/account_store.h"

namespace quendavor {

class file_store : public account_store {
 public:
  // listener hears of damaged lines, waits for another copy, outside changes and a folder
  // that could not be synced.
  explicit file_store(store_listener& listener) : listener_(listener), quiet_(listener) {}

  std::string_view kept_in() const override { return record_file; }
  [[nodiscard]] store_error check_can_change(bool opening) override;
  [[nodiscard]] std::unique_ptr<record_cursor> read_all(store_error& err) override;
  [[nodiscard]] std::unique_ptr<record_cursor> find_number(int acc_no, store_error& err) override;
  [[nodiscard]] std::unique_ptr<record_cursor> find_name(std::string_view name,
                                                         store_error& err) override;
  [[nodiscard]] std::unique_ptr<account_change> change(int acc_no, store_error& err) override;
  [[nodiscard]] std::unique_ptr<account_opening> opening(store_error& err) override;
  [[nodiscard]] store_error remove(int acc_no, int& removed, bool& opened) override;

 private:
  // Hears what listener hears but for damaged lines: for a reading whose lines a later pass
  // over the same bytes will tell.
  class without_damage : public store_listener {
   public:
    explicit without_damage(store_listener& inner) : inner_(inner) {}
    void damaged_line(long, bool) override {}
    void waiting_for_another_copy() override { inner_.waiting_for_another_copy(); }
    void outside_change() override { inner_.outside_change(); }
    void folder_not_synced(const store_error& err) override { inner_.folder_not_synced(err); }

   private:
    store_listener& inner_;
  };

  store_listener& listener_;
  without_damage quiet_;
};

}  // namespace quendavor
