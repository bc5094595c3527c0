// An append: one locked pass that adds a new account at the end of record.dat, after checking
// that its line will read back as its own record. A pass made ahead reads record.dat while the
// clerk answers, holding no lock, and reads it again under the lock only if it changed
// meanwhile.
#pragma once

#include <sys/types.h>

#include <string>

#include "file_store/directory_lock.h"
#include "file_store/journal_file.h"
#include "file_store/record_opening.h"
#include "file_store/record_pass.h"
#include "file_store/record_scan.h"
#include "files/store_error.h"
#include "journal/journal.h"
#include "records/records.h"
#include "store/store_listener.h"

namespace quendavor {

class record_append : private record_pass::keeper {
 public:
  explicit record_append(store_listener* listener = nullptr)
      : pass_(listener), listener_(listener) {}
  record_append(const record_append&) = delete;
  record_append& operator=(const record_append&) = delete;
  // The pass ends before the digest it feeds.
  ~record_append() override { close(); }

  // Takes the exclusive lock and opens record.dat, which need not exist.
  [[nodiscard]] store_error open();
  // Opens record.dat as it stands, holding no lock, so the clerk can be asked after find:
  // append then takes the exclusive lock, and reads the file again, and looks for the number
  // again, only if it changed meanwhile.
  [[nodiscard]] store_error open_ahead();
  // After an append that changed nothing because another copy took the account number
  // meanwhile.
  bool number_taken_meanwhile() const { return taken_meanwhile_; }
  // Reads on to the next record with account number acc_no, into into.
  [[nodiscard]] bool find(int acc_no, account_record& into);
  const store_error& error() const { return pass_.error(); }
  // Reads to the end (for a pass made ahead, again under the lock if record.dat changed
  // meanwhile), checks that record's line will read back as its own record, and writes it at
  // the end of record.dat (after a newline if the last line lacks one), synced; creates the
  // file with mode 0600 if need be. With the journal on, change is recorded first. Lets the
  // lock go. Empty when the account was saved; otherwise record.dat is as it was.
  [[nodiscard]] store_error append(const account_record& record, journal_change* change);
  // Lets the lock go, changing nothing.
  void close();

 private:
  [[nodiscard]] store_error check_read_back(const std::string& text) const;
  [[nodiscard]] store_error catch_up(int acc_no);
  [[nodiscard]] store_error journal_it(const std::string& text, journal_change& change,
                                       journal_appender& journal);
  [[nodiscard]] store_error write_line(const std::string& text);
  void start_pass(off_t limit);
  // What the pass goes by is only counted, and the white space after the last of it kept.
  void passed_over(parsed_record&) override { next_item(); }
  void damaged(std::string_view text, bool first, off_t, long) override {
    if (first) next_item();
    if (text.back() == '\n') trailing_ = "\n";  // its line end is white space after it
  }
  void white_space(std::string_view blanks) override;
  bool keeps_damaged_text() const override { return false; }
  void next_item() {
    ++items_;
    trailing_.clear();
    trailing_long_ = false;
  }

  record_pass pass_;
  store_listener* listener_;
  directory_lock lock_;
  digest_tap before_;
  mode_t mode_ = 0600;
  bool ahead_ = false;
  bool taken_meanwhile_ = false;
  record_dat_seen seen_;
  long items_ = 0;        // records and damaged stretches read
  std::string trailing_;  // the white space after the last of them
  bool trailing_long_ = false;
};

}  // namespace quendavor
