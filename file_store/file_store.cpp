#include "file_store/file_store.h"

#include <string>
#include <vector>

#include "file_store/record_files.h"
#include "journal/journal.h"
#include "records/record_line.h"
#include "store/change_recipe.h"

namespace quendavor {
namespace {

store_error conflict(std::string why) {
  return failed_check("change", std::string(record_file), std::move(why));
}

// A reading of record.dat as it stood when opened: every record, or those of a number or a
// name.
class scan_cursor : public record_cursor {
 public:
  enum class which { all, number, name };
  scan_cursor(store_listener& listener, which what, int acc_no, std::string_view name)
      : scan_(&listener), what_(what), acc_no_(acc_no), name_(name) {}

  store_error open() { return scan_.open(); }
  bool next(account_record& into, field_set wanted) override {
    switch (what_) {
      case which::all:
        return scan_.next(into, wanted);
      case which::number:
        return scan_.find(acc_no_, into);
      case which::name:
        return scan_.find_name(name_, into);
    }
    return false;
  }
  // Every record's text, as the scan's threads wrote it where they did (whole runs of lines at
  // once), else written here.
  bool next_texts(const record_text_writer& writer, std::string_view& text,
                  std::size_t& count) override {
    if (what_ != which::all) return record_cursor::next_texts(writer, text, count);
    if (!writing_) {
      scan_.write_texts(&writer);
      writing_ = true;
    }
    if (scan_.next_written(text, count)) return true;
    parsed_record* record = scan_.next_parsed();
    if (record == nullptr) return false;
    count = 1;
    if (record->written.data() != nullptr) {
      text = record->written;
      return true;
    }
    std::size_t room = writer.room(*record);
    if (text_.size() < room) text_.resize(room);
    text = {text_.data(),
            static_cast<std::size_t>(writer.write(*record, text_.data()) - text_.data())};
    return true;
  }
  const store_error& error() const override { return scan_.error(); }

 private:
  record_scan scan_;
  which what_;
  int acc_no_;
  std::string name_;
  bool writing_ = false;  // the scan was given the writer
  std::string text_;      // a record's text written here
};

template <typename... Args>
std::unique_ptr<record_cursor> open_cursor(store_error& err, Args&&... args) {
  auto cursor = std::make_unique<scan_cursor>(std::forward<Args>(args)...);
  err = cursor->open();
  if (err) return nullptr;
  return cursor;
}

// The steps of a change, in one locked pass over record.dat: each record of the number found,
// each written back as its answer leaves it, every other copied, then the whole committed.
class locked_pass : public change_steps {
 public:
  locked_pass(int acc_no, store_listener& listener) : acc_no_(acc_no), file_(&listener) {
    change_.account = acc_no;
  }
  store_error open() { return file_.open(); }
  bool next_record(account_record& record) override {
    if (!file_.find(acc_no_, record)) return false;
    change_.before.add(file_.found_text());
    return true;
  }
  store_error error() const override { return file_.error(); }
  void write(const account_record& record) override { change_.after.add(file_.write(record)); }
  store_error save(const answers_described* described) override {
    if (described == nullptr) return file_.commit(nullptr);  // it may respell other lines
    change_.op = described->op;
    change_.amounts = described->amounts;
    return file_.commit(&change_);
  }

 private:
  int acc_no_;
  record_rewrite file_;
  journal_change change_;
};

// The answers applied in one locked pass to the records of acc_no as they stand.
store_error apply_in_locked_pass(int acc_no, store_listener& listener,
                                 const std::vector<record_answer>& answers) {
  locked_pass pass(acc_no, listener);
  if (store_error err = pass.open()) return err;
  return apply_answers(acc_no, answers, record_file, pass);
}

// A change asked about record.dat as it stood. Where the file system has unnamed files, the
// new copy is written ahead as the clerk answers, and once the lock shows record.dat
// unchanged meanwhile it is saved in place, with no second pass; elsewhere, or when another
// copy changed record.dat meanwhile, the answers are applied in a locked pass of their own.
class file_change : public account_change {
 public:
  file_change(int acc_no, store_listener& listener, store_listener& quiet)
      : acc_no_(acc_no), listener_(listener), quiet_(quiet), ahead_(&listener), scan_(&quiet) {}

  store_error open() {
    is_ahead_ = !ahead_.open_ahead();
    return is_ahead_ ? store_error{} : scan_.open();
  }

  bool next(account_record& into) override {
    if (!is_ahead_) return scan_.find(acc_no_, into);
    if (!ahead_.find(acc_no_, current_)) return false;
    change_.before.add(ahead_.found_text());
    into = current_;
    return true;
  }

  void answer(const record_answer& answer) override {
    answers_.push_back(answer);
    if (!is_ahead_) return;
    if (answer.changes()) {
      if (auto why = answer_refused(answer, current_)) {
        if (!refused_) refused_ = conflict(*why);
      } else {
        apply_answer(answer, current_);
      }
    }
    change_.after.add(ahead_.write(current_));
  }

  const store_error& error() const override { return is_ahead_ ? ahead_.error() : scan_.error(); }

  store_error commit() override {
    if (refused_) return refused_;
    bool any = false;
    for (const record_answer& a : answers_) any = any || a.changes();
    if (!is_ahead_) {
      scan_.close();
      return apply_in_locked_pass(acc_no_, listener_, answers_);
    }
    change_.account = acc_no_;
    answers_described described = describe_answers(answers_);
    change_.op = described.op;
    change_.amounts = std::move(described.amounts);
    store_error err = ahead_.commit(any ? &change_ : nullptr);
    if (!(err && ahead_.changed_meanwhile())) return err;
    // Damaged lines were said when the copy was written ahead.
    return apply_in_locked_pass(acc_no_, quiet_, answers_);
  }

 private:
  int acc_no_;
  store_listener& listener_;
  store_listener& quiet_;
  record_rewrite ahead_;
  record_scan scan_;
  bool is_ahead_ = false;
  account_record current_;  // the record next gave last, as the answers leave it
  std::vector<record_answer> answers_;
  journal_change change_;
  store_error refused_;
};

// An opening: the number looked for in record.dat as it stands, and the account appended
// under the lock, the number looked for again only if record.dat changed meanwhile.
class file_opening : public account_opening {
 public:
  explicit file_opening(store_listener& listener) : file_(&listener) {}

  store_error look_up(int acc_no, bool& in_use) override {
    in_use = false;
    if (store_error err = file_.open_ahead()) return err;
    account_record found;
    in_use = file_.find(acc_no, found);
    return file_.error();
  }

  store_error add(const account_record& record, bool& taken_meanwhile) override {
    journal_change change{.op = "open", .account = record.acc_no};
    change.after.add(record_line_text(record));
    store_error err = file_.append(record, &change);
    taken_meanwhile = file_.number_taken_meanwhile();
    return taken_meanwhile ? store_error{} : err;
  }

 private:
  record_append file_;
};

}  // namespace

store_error file_store::check_can_change(bool opening) {
  return quendavor::check_can_change(opening);
}

std::unique_ptr<record_cursor> file_store::read_all(store_error& err) {
  return open_cursor(err, listener_, scan_cursor::which::all, 0, std::string_view{});
}

std::unique_ptr<record_cursor> file_store::find_number(int acc_no, store_error& err) {
  return open_cursor(err, listener_, scan_cursor::which::number, acc_no, std::string_view{});
}

std::unique_ptr<record_cursor> file_store::find_name(std::string_view name, store_error& err) {
  return open_cursor(err, listener_, scan_cursor::which::name, 0, name);
}

std::unique_ptr<account_change> file_store::change(int acc_no, store_error& err) {
  auto change = std::make_unique<file_change>(acc_no, listener_, quiet_);
  err = change->open();
  if (err) return nullptr;
  return change;
}

std::unique_ptr<account_opening> file_store::opening(store_error& err) {
  err = {};
  return std::make_unique<file_opening>(listener_);
}

store_error file_store::remove(int acc_no, int& removed, bool& opened) {
  removed = 0;
  record_rewrite file(&listener_);
  store_error err = file.open();
  opened = !err;
  if (err) return err;
  journal_change change{.op = "remove", .account = acc_no};
  account_record record;
  while (file.find(acc_no, record)) {  // not written: left out of new.dat
    change.before.add(file.found_text());
    ++removed;
  }
  if (file.error()) return file.error();
  return file.commit(removed > 0 ? &change : nullptr);
}

}  // namespace quendavor
