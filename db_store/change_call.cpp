#include "db_store/change_call.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "db_store/statements.h"

namespace quendavor {
namespace {

using clock = std::chrono::steady_clock;

constexpr auto between_tries = std::chrono::milliseconds(300);

const std::string database(database_name);

// A test holds a change here, sent and not yet answered, so that it can take the server away
// meanwhile: with QUENDAVOR_TEST_HOLD_ANSWER=PATH, the program makes the file PATH once a
// change is sent and waits (at most a minute) until the file is gone.
void held_for_a_test() {
  const char* path = std::getenv("QUENDAVOR_TEST_HOLD_ANSWER");
  if (path == nullptr || *path == '\0') return;
  { std::ofstream made(path); }
  auto until = clock::now() + std::chrono::minutes(1);
  while (clock::now() < until && std::ifstream(path).good()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string new_change_key() {
  std::string key(16, '\0');
  std::size_t have = 0;
  while (have < key.size()) {
    ssize_t got = getrandom(key.data() + have, key.size() - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) std::abort();  // the kernel's random source does not fail once it is ready
    have += static_cast<std::size_t>(got);
  }
  return key;
}

change_call::change_call(db_connection& db) : db_(db), key_(new_change_key()) {}

// A server that went away while the clerk answered has closed the connection: it is made again,
// and the change sent then, as if nothing had happened.
store_error change_call::ready() {
  if (db_.still_open()) return {};
  return db_.open_waiting();
}

store_error change_call::run(const statement& s, const sql_values& values, sql_result& rows,
                             bool& saved_by_key) {
  saved_by_key = false;
  rows = {};
  if (store_error err = ready()) return err;
  sent_to_ = db_.server();
  sent_by_ = db_.backend_pid();
  sent_by_started_ = db_.backend_started();
  store_error err;
  if (std::getenv("QUENDAVOR_TEST_HOLD_ANSWER") == nullptr) {
    rows = db_.run(s, values, err);
  } else {
    if ((err = db_.send_prepared(s, values))) return err;
    held_for_a_test();
    rows = db_.receive(err);
  }
  if (!err || !db_.lost()) return err;
  return settle(err, saved_by_key);
}

store_error change_call::begin() {
  rollback();
  if (store_error err = ready()) return err;
  sent_to_ = db_.server();
  sent_by_ = db_.backend_pid();
  sent_by_started_ = db_.backend_started();
  store_error err = db_.start("BEGIN");
  in_transaction_ = !err;
  return err;
}

store_error change_call::commit(bool& saved_by_key) {
  saved_by_key = false;
  if (!in_transaction_) return failed_check("commit", database, "no change was begun");
  in_transaction_ = false;
  store_error err = db_.run("COMMIT");
  if (!err) return {};
  if (!db_.lost()) {
    (void)db_.run("ROLLBACK");
    return err;
  }
  return settle(err, saved_by_key);
}

void change_call::rollback() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  if (!db_.lost()) (void)db_.run("ROLLBACK");
}

// Once the server answers again: on the same server, the process that had the change is ended
// and waited for, since it may still commit it; then the key tells. A change found is saved
// once the synchronous standby holds it, which a commit of this session's own, after it, makes
// sure of (a node cut off from its standby, about to be demoted, never gets that far). Past
// the bound, it is not known.
store_error change_call::settle(const store_error& lost, bool& saved_by_key) {
  const auto bound = std::max(db_.options().wait, std::chrono::seconds(1));
  const auto until = clock::now() + bound;
  bool told = false;
  store_error last = lost;
  for (;;) {
    store_error err = db_.open();
    if (!err && db_.server() == sent_to_ && sent_by_ != 0) {
      sql_result gone =
          db_.run(statements::end_backend, sql_values().int4(sent_by_).text(sent_by_started_), err);
      if (!err && !gone.boolean(0, 0)) {
        err = failed_check("change", database, "the server process that had it is still there");
      }
    }
    sql_result found;
    if (!err) found = db_.run(statements::change_by_key, sql_values().bytes(key_), err);
    if (!err && found.rows() == 0) {
      return failed_check("change", database,
                          "the connection to the database was lost before the change was saved (" +
                              lost.why +
                              "); asked again, the database does not have it, so it "
                              "may be made again");
    }
    if (!err) err = db_.run(statements::replicated_barrier);
    if (!err) {
      saved_by_key = true;
      return {};
    }
    last = err;
    if (!told && db_.options().waiting) {
      db_.options().waiting(last, bound);
      told = true;
    }
    if (clock::now() + between_tries >= until) break;
    std::this_thread::sleep_for(between_tries);
  }
  return failed_check("change", database,
                      "the connection to the database was lost as the change was sent (" +
                          lost.why +
                          "), and whether it was saved is not known: the database "
                          "could not be asked within " +
                          std::to_string(bound.count()) +
                          " s; quendavor-journal history shows the account's changes once it "
                          "can be");
}

}  // namespace quendavor
