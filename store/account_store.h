// The accounts as the screens use them, whatever keeps them: read them in order, find those of
// a number or a name, change the records of one number with the clerk's answers, open an
// account under a number still free, remove a number's records. No store holds a lock or a
// transaction while the program waits for the clerk: a reading shows the accounts as they
// stood when it began, and a change asks about the records as they stood, then applies the
// answers, the k-th to the k-th record with the number, under its own lock or transaction,
// refusing when the records are no longer those the clerk was asked about. Every result says
// what failed as a store_error; nothing in a store prints.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "files/store_error.h"
#include "records/parsed_record.h"
#include "records/record_fields.h"
#include "records/record_text_writer.h"
#include "records/records.h"
#include "store/answers.h"
#include "store/store_listener.h"

namespace quendavor {

// Records one after another, as they stood when the reading began.
class record_cursor {
 public:
  virtual ~record_cursor() = default;
  // The next record into into (only the fields wanted; the others are left as they were).
  // False at the end, or when reading failed (error() then says why).
  [[nodiscard]] virtual bool next(account_record& into, field_set wanted = all_fields) = 0;
  // The texts of the next records as writer writes them, one after another in text (valid
  // until the cursor moves on), count of them (at least one): for a screen that shows every
  // record. False at the end, or when reading failed. A store that reads ahead in threads may
  // have the texts written there, at once in several threads; writer is the same at every
  // call, and outlives the cursor. This one reads one record, the fields writer wants, and
  // writes its text here.
  [[nodiscard]] virtual bool next_texts(const record_text_writer& writer, std::string_view& text,
                                        std::size_t& count);
  virtual const store_error& error() const = 0;

 private:
  parsed_record record_;  // for next_text: the record read, and its text
  std::string text_;
};

// A change of the records of one account number. next gives them one at a time, as they
// stand, and after each the clerk's answer is given; commit saves the answers. Dropped
// without a commit, it changes nothing.
class account_change {
 public:
  virtual ~account_change() = default;
  // The next record with the number, into into. False at the end, or when reading failed.
  [[nodiscard]] virtual bool next(account_record& into) = 0;
  // The clerk's answer about the record next gave last.
  virtual void answer(const record_answer& answer) = 0;
  virtual const store_error& error() const = 0;
  // Saves the answers to the records as they stand now, the k-th answer to the k-th record
  // with the number; a store may also write again what it holds in a form of its own (the
  // file store writes every line in the line format). Empty when saved, or when nothing
  // needed saving; otherwise nothing was changed and the error says why: a conflict when the
  // number's records are not as many as the clerk was asked about, or an answer is refused
  // as the records stand now (answer_refused).
  [[nodiscard]] virtual store_error commit() = 0;
};

// The opening of one account: whether a number is free, and the account added under it.
class account_opening {
 public:
  virtual ~account_opening() = default;
  // Whether a record has account number acc_no, as the accounts stand now.
  [[nodiscard]] virtual store_error look_up(int acc_no, bool& in_use) = 0;
  // Adds record as a new account after the others, if its number is still free; when another
  // clerk took it meanwhile, nothing is added and taken_meanwhile is set. Empty when the
  // account was added (or the number was taken); otherwise nothing was changed.
  [[nodiscard]] virtual store_error add(const account_record& record, bool& taken_meanwhile) = 0;
};

class account_store {
 public:
  virtual ~account_store() = default;

  // What keeps the accounts, as a message names it: "record.dat", "the database".
  virtual std::string_view kept_in() const = 0;

  // Whether accounts can be changed now (for an opening, added); empty when they can.
  [[nodiscard]] virtual store_error check_can_change(bool opening) = 0;

  // Every record, in the order the accounts were opened. Null with err set when the accounts
  // cannot be read.
  [[nodiscard]] virtual std::unique_ptr<record_cursor> read_all(store_error& err) = 0;
  // The records with account number acc_no, in order.
  [[nodiscard]] virtual std::unique_ptr<record_cursor> find_number(int acc_no,
                                                                   store_error& err) = 0;
  // The records whose name is name, ASCII letters compared ignoring case, in order.
  [[nodiscard]] virtual std::unique_ptr<record_cursor> find_name(std::string_view name,
                                                                 store_error& err) = 0;

  // A change of the records of acc_no. Null with err set when the accounts cannot be read.
  [[nodiscard]] virtual std::unique_ptr<account_change> change(int acc_no, store_error& err) = 0;
  // The opening of an account.
  [[nodiscard]] virtual std::unique_ptr<account_opening> opening(store_error& err) = 0;
  // Removes every record of acc_no at once; removed gets how many there were. Empty when
  // saved (or nothing needed saving); otherwise nothing was changed, and opened says whether
  // the accounts could be read at all.
  [[nodiscard]] virtual store_error remove(int acc_no, int& removed, bool& opened) = 0;
};

// The store the operations use; the program sets it before the first screen.
account_store& store();
void use_store(account_store& accounts);

}  // namespace quendavor
