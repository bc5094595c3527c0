/*
 * Plays typed sessions against the program inside the test process and compares what was printed
 * and stored with what a case expects. SetUp puts a file or database store in use and resets state
 * that outlives a session; run then joins the typed text, a fresh console and two string outputs,
 * and calls the screen or session under test. Marks in the text halt the reading while a second,
 * separately opened store makes a change, so two copies meet at a chosen point. expect_dialogue
 * lays down the starting content first and compares what is left last.
 */
#include "tests/dialogue.h"

#include <crypt.h>
#include <unistd.h>

#include <cstdio>

#include "console/console.h"
#include "console/login.h"
#include "db_store/account_rows.h"
#include "file_store/record_files.h"
#include "files/file_system.h"
#include "journal/journal.h"
#include "operations/store_messages.h"
#include "programs/session.h"
#include "tests/test_database.h"

namespace quendavor::testing {
namespace {

void show_pause(int count) {
  if (count == short_pause_count) {
    print("{short pause}");
  } else if (count == long_pause_count) {
    print("{long pause}");
  } else {
    print("{pause " + std::to_string(count) + "}");
  }
}

// A cheap hash of the test password, made once: sha512crypt at the fewest rounds allowed.
const std::string& test_password_hash() {
  static const std::string hash = [] {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // With null random bytes of length 0, libcrypt draws the salt from the system, so the hash
    // differs from run to run and no test can expect its exact text.
    crypt_gensalt_rn("$6$", 1000, nullptr, 0, setting, sizeof setting);
    crypt_data data{};
    // crypt_rn returns a pointer into data, which ends with this lambda; the copy into a string
    // keeps the hash.
    return std::string(crypt_rn(std::string(test_password).c_str(), setting, &data, sizeof data));
  }();
  return hash;
}

// The typed text as standard input, running a change of another copy at each meanwhile mark.
class typed_input : public std::streambuf {
 public:
  typed_input(std::string text, std::vector<std::function<void()>> meanwhile)
      : text_(std::move(text)), meanwhile_(std::move(meanwhile)) {}

 protected:
  // Hands out the text in stretches that end at the next mark. The stream comes here once a
  // stretch is used up, so the change runs just when more input is wanted: of "12\x01 34" the
  // first call exposes "12", the second runs one change and exposes " 34".
  int_type underflow() override {
    while (next_ < text_.size() && text_[next_] == meanwhile_mark) {
      ++next_;
      // Marks in a row run their changes one after another; a mark with no change left is merely
      // dropped from the text.
      if (change_ < meanwhile_.size()) meanwhile_[change_++]();
    }
    if (next_ == text_.size()) return traits_type::eof();
    std::size_t end = text_.find(meanwhile_mark, next_);
    if (end == std::string::npos) end = text_.size();
    char* begin = text_.data();
    setg(begin + next_, begin + next_, begin + end);
    next_ = end;
    // to_int_type keeps a byte such as \xff from looking like end of input, as it would where char
    // is signed.
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
  std::vector<std::function<void()>> meanwhile_;
  std::size_t next_ = 0;
  std::size_t change_ = 0;
};

}  // namespace

void another_copy_removes(int acc_no) {
  if (on_database()) {
    db_store other(clerk_conninfo());
    ASSERT_FALSE(other.connect());
    int removed = 0;
    bool opened = false;
    ASSERT_FALSE(other.remove(acc_no, removed, opened));
    return;
  }
  record_rewrite file;
  ASSERT_FALSE(file.open());
  account_record r;
  // The empty body is the removal: a record found but not passed to write is left out of the
  // rewritten file. The loop goes on until no record of acc_no is left, so duplicates go too.
  while (file.find(acc_no, r)) {
  }
  ASSERT_FALSE(file.commit(nullptr));
}

void another_copy_deposits(int acc_no, float amount) {
  if (on_database()) {
    db_store other(clerk_conninfo());
    ASSERT_FALSE(other.connect());
    store_error err;
    std::unique_ptr<account_change> change = other.change(acc_no, err);
    ASSERT_TRUE(change) << describe(err);
    account_record r;
    while (change->next(r)) {
      change->answer({.what = record_answer::kind::deposit, .amount = amount});
    }
    ASSERT_FALSE(change->commit());
    return;
  }
  record_rewrite file;
  ASSERT_FALSE(file.open());
  account_record r;
  while (file.find(acc_no, r)) {
    r.amount += amount;
    file.write(r);
  }
  ASSERT_FALSE(file.commit(nullptr));
}

void another_copy_appends(const std::string& line) {
  if (on_database()) {  // an account's record added by hand, its number in use or not
    sql_values values;
    add_account_values(values, record_of(line));
    db_connection db(superuser_conninfo());
    ASSERT_FALSE(db.open());
    // account_columns must name fourteen columns in the order add_account_values binds them; the
    // fifteenth, name_key, is computed by the database from the second value.
    ASSERT_FALSE(db.run((std::string("INSERT INTO quendavor.accounts (") + account_columns +
                         ", name_key) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
                         "$13, $14, quendavor.fold_case($2))")
                            .c_str(),
                        values));
    return;
  }
  record_append file;
  ASSERT_FALSE(file.open());
  ASSERT_FALSE(file.append(record_of(line), nullptr));
}

void someone_sets_type(int acc_no, const std::string& type) {
  if (on_database()) {
    db_connection db(superuser_conninfo());
    ASSERT_FALSE(db.open());
    ASSERT_FALSE(db.run("UPDATE quendavor.accounts SET account_type = $2 WHERE acc_no = $1",
                        sql_values().int4(acc_no).bytes(type)));
    return;
  }
  record_rewrite file;
  ASSERT_FALSE(file.open());
  account_record r;
  while (file.find(acc_no, r)) {
    r.account_type = type;
    file.write(r);
  }
  ASSERT_FALSE(file.commit(nullptr));
}

void dialogue_test::SetUp() {
  reading_ = std::make_unique<reading_as>(reading_mode_from_environment());
  folder_guard_ = std::make_unique<in_temporary_folder>();
  folder_ = folder_guard_->path();
  use_file_system(nullptr);
  use_journal(true);
  if (on_database()) {
    clear_database();
    database_ = std::make_unique<db_store>(clerk_conninfo(), &store_messages());
    store_error err = database_->connect();
    ASSERT_FALSE(err) << describe(err);
    use_store(*database_);
  } else {
    use_store(accounts_);
  }
  login_password_hash = test_password_hash();
  // These are globals that a session fills in; clearing them keeps one test's entries out of the
  // next.
  adding = checking = updating = trans = remittance = account_record{};
  exits = 0;
}

void dialogue_test::TearDown() {
  // What SetUp made is released in reverse order: database, folder, reading mode.
  database_.reset();
  use_file_system(nullptr);
  use_journal(true);
  folder_guard_.reset();
  reading_.reset();
}

std::string dialogue_test::run(const std::function<screen()>& body, std::string_view typed,
                               screen* next, std::vector<std::function<void()>> meanwhile) {
  typed_ = std::make_unique<typed_input>(std::string(typed), std::move(meanwhile));
  in_.rdbuf(typed_.get());
  in_.clear();
  out_.str("");
  err_.str("");
  // Held as a member, since use_console is given a reference and the console must still exist
  // after run returns.
  console_ = std::make_unique<console>(in_, out_, err_);
  console_->mode = mode_;
  console_->pause = show_pause;
  use_console(*console_);
  screen after = body();
  if (next != nullptr) *next = after;
  return out_.str();
}

std::string dialogue_test::run_screen(screen current, std::string_view typed, screen* next) {
  return run([current] { return show(current); }, typed, next);
}

std::string dialogue_test::run_session_from(screen first, std::string_view typed,
                                            std::vector<std::function<void()>> meanwhile) {
  return run(
      [first] {
        run_session(first);
        // The session has no next screen to report; this value just fits run's signature, and the
        // null next discards it.
        return screen::exit;
      },
      typed, nullptr, std::move(meanwhile));
}

void dialogue_test::expect_dialogue(const dialogue_case& c, screen first) {
  std::remove("record.dat");
  std::remove("journal.jsonl");
  std::remove("journal.head");
  if (on_database()) {
    clear_database();
    import_into_database(c.before);
    EXPECT_EQ(run_session_from(first, c.typed, c.meanwhile), c.shown) << c.name;
    EXPECT_EQ(exported_from_database(), rewritten(c.after)) << c.name;
    EXPECT_EQ(record_dat(), std::nullopt) << c.name << ": the database store made a record.dat";
    return;
  }
  if (c.before) write_record_dat(*c.before);
  EXPECT_EQ(run_session_from(first, c.typed, c.meanwhile), c.shown) << c.name;
  // An expected nullopt means that no file may exist; an empty record.dat would not equal it.
  EXPECT_EQ(record_dat(), c.after) << c.name;
  EXPECT_FALSE(file_exists("new.dat")) << c.name;
}

std::optional<std::string> dialogue_test::record_dat() const {
  return read_file("record.dat");
}

void dialogue_test::write_record_dat(std::string_view content) const {
  write_file("record.dat", content);
}

bool dialogue_test::file_exists(const char* name) const {
  return access(name, F_OK) == 0;
}

}  // namespace quendavor::testing
