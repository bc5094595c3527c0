// The import: the record file read with the program's own reader, its records sent in one
// binary COPY into quendavor.accounts, what the rewrite keeps as it stands (damaged stretches,
// white space) in a second COPY, the indexes made after, and one marker of every account.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "db_store/account_rows.h"
#include "db_store/copy_feed.h"
#include "db_store/transaction.h"
#include "db_store/transfer.h"
#include "files/file_system.h"
#include "files/regular_file.h"
#include "journal/digest.h"
#include "records/file_layout.h"
#include "records/record_line.h"
#include "records/record_reader.h"

namespace quendavor {
namespace {

const std::string database(database_name);

class file_closer {
 public:
  explicit file_closer(int fd) : fd_(fd) {}
  ~file_closer() {
    if (fd_ >= 0) files().close(fd_);
  }
  file_closer(const file_closer&) = delete;
  file_closer& operator=(const file_closer&) = delete;

 private:
  int fd_;
};

// The name with the ASCII letters A-Z folded, as the schema's fold_case folds it.
std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// A record as a tuple of a binary COPY into quendavor.accounts (position, account columns,
// name_key, line, kept_text): the same values, in the same binary form, as a statement's
// parameters.
void put_account_tuple(std::string& out, std::int64_t position, const account_record& record,
                       const std::string_view* kept_text) {
  sql_values values;
  values.int8(position);
  add_account_values(values, record);
  std::string line;
  append_record_line(line, record);
  line.pop_back();
  values.bytes(folded(record.name)).bytes(line);
  put_big_endian(out, static_cast<std::uint64_t>(values.count() + 1), 2);
  const char* const* data = values.values();
  for (int i = 0; i < values.count(); ++i) {
    put_field(out, {data[i], static_cast<std::size_t>(values.lengths()[i])});
  }
  if (kept_text != nullptr) {
    put_field(out, *kept_text);
  } else {
    put_null_field(out);
  }
}

const std::string copy_accounts = std::string("COPY quendavor.accounts (position, ") +
                                  account_columns +
                                  ", name_key, line, kept_text) FROM STDIN (FORMAT binary)";

// The accounts' indexes, made anew once the rows are in: one sort each, not a row at a time.
constexpr const char* drop_indexes =
    "DROP INDEX quendavor.accounts_by_number; DROP INDEX quendavor.accounts_by_name";
constexpr const char* make_indexes =
    "CREATE INDEX accounts_by_number ON quendavor.accounts (acc_no, position); "
    "CREATE INDEX accounts_by_name ON quendavor.accounts (name_key, position)";

// The first pass: every record into quendavor.accounts, at its position among the damaged
// stretches, with its text where the rewrite keeps it as it stands; the file's digest taken, and
// what the second pass has to do counted.
class first_pass : public file_layout::sink, public byte_tap {
 public:
  explicit first_pass(copy_feed& feed) : feed_(feed) {}
  void record(std::int64_t position, parsed_record& parsed, bool as_it_stands) override {
    store_record(parsed, record_);
    std::string_view text = parsed.text;
    put_account_tuple(feed_.buffer(), position, record_, as_it_stands ? &text : nullptr);
    feed_.flush_full();
    ++records;
    last_position = position;
  }
  void damaged(std::int64_t position, std::string_view, long, bool first) override {
    if (first) ++stretches;
    last_position = position;
  }
  void damaged_whole(std::int64_t, bool) override {}
  void kept_space(std::int64_t, std::string_view) override { kept = true; }
  void read(std::string_view bytes) override { file_digest.add(bytes); }

  long records = 0;
  long stretches = 0;
  bool kept = false;
  std::int64_t last_position = 0;
  digest file_digest;

 private:
  copy_feed& feed_;
  account_record record_;
};

// The second pass: every damaged stretch, and the white space the rewrite keeps after any item
// (or before the first), as rows of a table of the import's own, in COPY's text form (bytes in
// hex, so a stretch or a run of any length goes a piece at a time): position, damaged, text,
// reads_on, space, lines.
class second_pass : public file_layout::sink {
 public:
  explicit second_pass(copy_feed& feed) : feed_(feed) {}
  void record(std::int64_t, parsed_record&, bool) override {}
  void damaged(std::int64_t position, std::string_view text, long, bool first) override {
    if (first) {
      end_row();
      feed_.add(std::to_string(position) + "\tt\t\\\\x");
      open_ = position;
      lines_ = 0;
    }
    put_hex(text);
  }
  void damaged_whole(std::int64_t, bool reads_on) override {
    feed_.add(reads_on ? "\tt\t" : "\tf\t");
    space_started_ = false;
  }
  void kept_space(std::int64_t position, std::string_view blanks) override {
    if (position != open_) {
      end_row();
      feed_.add(std::to_string(position) + "\tf\t\\N\tf\t");
      open_ = position;
      lines_ = 0;
      space_started_ = false;
    }
    if (!space_started_) feed_.add("\\\\x");
    space_started_ = true;
    put_hex(blanks);
  }
  // The last row is whole.
  void end_row() {
    if (open_ < 0) return;
    feed_.add(space_started_ ? "\t" : "\\N\t");
    feed_.add(std::to_string(lines_) + "\n");
    open_ = -1;
  }

 private:
  void put_hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (char c : bytes) {
      auto byte = static_cast<unsigned char>(c);
      hex += digits[byte >> 4];
      hex += digits[byte & 15];
      if (c == '\n') ++lines_;
    }
    feed_.add(hex);
  }

  copy_feed& feed_;
  std::int64_t open_ = -1;  // the position whose row is being written
  long lines_ = 0;
  bool space_started_ = false;
};

store_error read_failed(const std::string& path, const record_reader& reader) {
  return failed_step("read", path, reader.error());
}

// The rows the second pass made, put where they belong: the damaged stretches, the white space
// after records, the white space before the first row; and what an export needs of the file.
constexpr const char* place_kept = R"sql(
INSERT INTO quendavor.damaged (position, text, lines, space_after, reads_on)
  SELECT position, text, lines, space, reads_on FROM pg_temp.quendavor_import WHERE damaged;
UPDATE quendavor.accounts a SET space_after = k.space FROM pg_temp.quendavor_import k
  WHERE NOT k.damaged AND k.position = a.position;
)sql";

store_error load(db_connection& db, int fd, const std::string& path, transfer_counts& counts,
                 std::string& file_digest) {
  if (store_error err = db.run(copy_accounts.c_str())) return err;
  copy_feed accounts(db);
  accounts.add(binary_copy_header);
  first_pass first(accounts);
  {
    file_layout layout(fd, first);
    layout.reader().tap(&first);
    if (layout.run() == record_reader::result::error) {
      (void)accounts.end();
      return read_failed(path, layout.reader());
    }
  }
  accounts.add(binary_copy_trailer);
  if (store_error err = accounts.end()) return err;
  counts.records = first.records;
  counts.damaged = first.stretches;
  file_digest = first.file_digest.hex();
  sql_values last;
  last.int8(first.last_position);
  if (counts.damaged == 0 && !first.kept) {
    return db.run("INSERT INTO quendavor.imported_file (last_position) VALUES ($1)", last);
  }
  if (files().lseek(fd, 0, SEEK_SET) != 0) return failed_step("read", path, errno);
  if (store_error err = db.run(
          "CREATE TEMPORARY TABLE quendavor_import (position int8, damaged boolean, text bytea, "
          "reads_on boolean, space bytea, lines int4) ON COMMIT DROP")) {
    return err;
  }
  if (store_error err = db.run("COPY pg_temp.quendavor_import FROM STDIN")) return err;
  copy_feed kept(db);
  second_pass second(kept);
  file_layout layout(fd, second);
  record_reader::result r = layout.run();
  second.end_row();
  store_error ended = kept.end();
  if (r == record_reader::result::error) return read_failed(path, layout.reader());
  if (ended) return ended;
  if (store_error err = db.run_script(place_kept)) return err;
  return db.run(
      "INSERT INTO quendavor.imported_file (leading_space, last_position) "
      "VALUES ((SELECT space FROM pg_temp.quendavor_import WHERE position = 0), $1)",
      last);
}

// Refuses an import into a store that holds any row an export would write: accounts, or
// damaged stretches alone.
store_error refuse_held_rows(db_connection& db) {
  store_error err;
  sql_result held = db.run(
      "SELECT (SELECT count(*) FROM quendavor.accounts), (SELECT count(*) FROM quendavor.damaged)",
      {}, err);
  if (err) return err;
  std::int64_t accounts = held.int8(0, 0);
  std::int64_t damaged = held.int8(0, 1);
  if (accounts == 0 && damaged == 0) return {};
  std::string what = accounts > 0 ? std::to_string(accounts) + " accounts"
                                  : std::to_string(damaged) + " damaged lines";
  return failed_check("import into", database,
                      "the database holds " + what + " already; --replace replaces them");
}

}  // namespace

store_error import_records(db_connection& db, const std::string& path, bool replace,
                           transfer_counts& counts) {
  counts = {};
  store_error err;
  int fd = open_regular_file(path.c_str(), O_RDONLY, 0, err);
  if (fd < 0) return err;
  file_closer closer(fd);
  db_transaction transaction(db);
  if ((err = transaction.begin())) return err;
  if (replace) {
    err = db.run("TRUNCATE quendavor.accounts, quendavor.damaged, quendavor.imported_file");
  } else {
    err = db.run(
        "LOCK TABLE quendavor.accounts, quendavor.damaged, quendavor.imported_file IN EXCLUSIVE "
        "MODE");
    if (!err) err = db.run("DELETE FROM quendavor.imported_file");
    if (!err) err = refuse_held_rows(db);
  }
  if (err) return err;
  std::string file_digest;
  if (!(err = db.run_script(drop_indexes))) err = load(db, fd, path, counts, file_digest);
  if (!err) err = db.run_script(make_indexes);
  if (err) {
    counts = {};
    return err;
  }
  std::int64_t last = counts.records + counts.damaged;
  sql_values position;
  position.int8(last > 0 ? last : 1);
  err = db.run(last > 0 ? "SELECT setval('quendavor.positions', $1)"
                        : "SELECT setval('quendavor.positions', $1, false)",
               position);
  // One marker of every account, which records each account's rows as the import left them.
  if (!err) {
    err = db.run("SELECT FROM quendavor.mark_every_account('outside-change', $1)",
                 sql_values().text(file_digest));
  }
  if (!err) err = db.run("ANALYZE quendavor.accounts, quendavor.damaged");
  if (!err) err = transaction.commit();
  if (err) counts = {};
  return err;
}

}  // namespace quendavor
