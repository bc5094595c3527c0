// The one recipe of a change of an account's records, whatever keeps them: the records as they
// stand when the change is saved, the k-th answer applied to the k-th record (refused as
// answers_in_turn refuses it), each record written as the answer leaves it, then the change
// saved with what a journal calls it. A store says how it reads, writes and saves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/store_error.h"
#include "store/answers.h"

namespace quendavor {

class change_steps {
 public:
  virtual ~change_steps() = default;
  // The next record of the account as it stands now; false at the end, or on a failure (then
  // error() says why).
  virtual bool next_record(account_record& record) = 0;
  virtual store_error error() const = 0;
  // The record the last next_record gave, as its answer leaves it.
  virtual void write(const account_record& record) = 0;
  // Saves what was written: described says what a journal calls the change, null when no
  // answer changes a record.
  virtual store_error save(const answers_described* described) = 0;
};

// Applies answers to the records of acc_no by steps; empty when saved, else nothing was, and
// the error (of the place where the accounts are kept) says why.
[[nodiscard]] store_error apply_answers(int acc_no, const std::vector<record_answer>& answers,
                                        std::string_view kept_in, change_steps& steps);

}  // namespace quendavor
