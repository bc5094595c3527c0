// The pass over record.dat a change asks its questions on. Where the file system has unnamed
// files, it is a rewrite written ahead: each record found is written as the clerk answers,
// and once the lock shows record.dat unchanged meanwhile the copy is saved in place, with no
// second pass. Elsewhere, or when another copy changed record.dat meanwhile, the caller makes
// its change afterwards in a locked pass of its own, applying the answers to the records as
// they stand.
#pragma once

#include "operations/store_messages.h"
#include "records/journal.h"
#include "records/record_files.h"

namespace quendavor {

class asking_pass {
 public:
  // Opens record.dat; says why on standard error and returns false when it cannot be read.
  [[nodiscard]] bool open();
  // Reads on to the next record with account number acc_no, into into.
  [[nodiscard]] bool find(int acc_no, account_record& into);
  // The record find gave, as the clerk's answer leaves it: written into the copy ahead.
  void keep(const account_record& record);
  const store_error& error() const;
  // What the journal is told, the account's lines filled in as they are kept.
  journal_change& change() { return change_; }
  // Saves the change written ahead (a null change: nothing the clerk asked for). False when
  // there is nothing saved ahead: the caller makes its change in a locked pass.
  [[nodiscard]] bool commit(bool changing, store_error& err);
  // Who hears what that locked pass meets: damaged lines were said already if written ahead.
  store_listener& listener_for_the_locked_pass() const {
    return is_ahead_ ? store_waits() : store_messages();
  }

 private:
  record_rewrite ahead_{&store_messages()};
  record_scan scan_{&store_waits()};
  bool is_ahead_ = false;
  journal_change change_;
};

}  // namespace quendavor
