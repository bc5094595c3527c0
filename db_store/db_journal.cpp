#include "db_store/db_journal.h"

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "db_store/locks.h"
#include "db_store/statements.h"

namespace quendavor {
namespace {

using ordered = nlohmann::ordered_json;

std::string dump(const ordered& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string clerk_name() {
  if (const passwd* user = getpwuid(geteuid())) return user->pw_name;
  return std::to_string(geteuid());
}

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

ordered entry_head(long seq, const std::string& op) {
  ordered head;
  head["seq"] = seq;
  head["time"] = journal_time();
  head["clerk"] = clerk_name();
  head["host"] = host_name();
  head["op"] = op;
  return head;
}

struct journal_head {
  long seq = 0;
  std::string prev = no_digest;
  bool account_known = false;  // the account has an entry since the last import
  std::string account_after;   // its rows as that entry left them
};

store_error lock_and_read_head(db_connection& db, std::optional<int> account, journal_head& head) {
  if (store_error err =
          db.run(statements::lock_for_transaction, sql_values().int4(journal_lock_class).int4(0))) {
    return err;
  }
  store_error err;
  sql_result last = db.run(statements::journal_head, {}, err);
  if (err) return err;
  if (last.rows() == 1) {
    head.seq = static_cast<long>(last.int8(0, 0));
    head.prev = last.bytes(0, 1);
  }
  if (!account) return {};
  sql_result state = db.run(statements::journal_account_state, sql_values().int4(*account), err);
  if (err) return err;
  if (state.rows() == 1 && !state.is_null(0, 0)) {
    head.account_known = true;
    head.account_after = state.bytes(0, 0);
  }
  return {};
}

struct entry_row {
  long seq = 0;
  std::optional<int> account{};
  std::string op{};
  long of = 0;
  std::string rows_before{};  // empty: none
  std::string rows_after{};
};

store_error insert_entry(db_connection& db, const entry_row& row, const std::string& entry) {
  sql_values values;
  values.int8(row.seq);
  if (row.account) {
    values.int4(*row.account);
  } else {
    values.null_int4();
  }
  values.text(row.op);
  if (row.of != 0) {
    values.int8(row.of);
  } else {
    values.null_int8();
  }
  for (const std::string* digest : {&row.rows_before, &row.rows_after}) {
    if (digest->empty()) {
      values.null_text();
    } else {
      values.text(*digest);
    }
  }
  values.text(digest_of(entry)).text(entry);
  return db.run(statements::insert_entry, values);
}

// The account's lines of a change, as a JSON value.
std::string lines_json(const journal_lines& lines) {
  std::string json;
  bool whole = lines.write_json([&json](std::string_view piece) {
    json += piece;
    return true;
  });
  return whole ? json : std::string("\"\"");
}

}  // namespace

void add_row(digest& rows, std::string_view line) {
  rows.add(line);
  rows.add("\n");
}

store_error add_journal_entry(db_connection& db, const journal_change& change,
                              const std::string& rows_before, const std::string& rows_after,
                              long& seq) {
  journal_head head;
  if (store_error err = lock_and_read_head(db, change.account, head)) return err;
  if (head.account_known && head.account_after != rows_before) {
    ordered marker = entry_head(++head.seq, "outside-change");
    marker["account"] = *change.account;
    marker["found"] = rows_before;
    marker["prev"] = head.prev;
    std::string text = dump(marker);
    entry_row row{.seq = head.seq,
                  .account = change.account,
                  .op = "outside-change",
                  .rows_after = rows_before};
    if (store_error err = insert_entry(db, row, text)) return err;
    head.prev = digest_of(text);
  }
  ordered entry = entry_head(++head.seq, change.op);
  if (change.account) entry["account"] = *change.account;
  if (!change.amount.empty()) entry["amount"] = change.amount;
  if (change.of != 0) entry["of"] = change.of;
  std::string text = dump(entry);
  text.pop_back();
  text += ",\"before\":" + lines_json(change.before) + ",\"after\":" + lines_json(change.after);
  ordered tail;
  tail["rows_before"] = rows_before;
  tail["rows_after"] = rows_after;
  tail["prev"] = head.prev;
  std::string tail_text = dump(tail);
  tail_text[0] = ',';
  text += tail_text;
  entry_row row{.seq = head.seq,
                .account = change.account,
                .op = change.op,
                .of = change.of,
                .rows_before = rows_before,
                .rows_after = rows_after};
  if (store_error err = insert_entry(db, row, text)) return err;
  seq = head.seq;
  return {};
}

store_error add_import_marker(db_connection& db, const std::string& found) {
  journal_head head;
  if (store_error err = lock_and_read_head(db, std::nullopt, head)) return err;
  ordered marker = entry_head(++head.seq, "outside-change");
  marker["found"] = found;
  marker["prev"] = head.prev;
  entry_row row{.seq = head.seq, .op = "outside-change", .rows_after = found};
  return insert_entry(db, row, dump(marker));
}

}  // namespace quendavor
