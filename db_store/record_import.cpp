// The import: the record file read once with the program's own reader, its records sent as
// they are read in one binary COPY into quendavor.accounts, what the rewrite keeps as it stands
// (damaged stretches, white space) set aside and sent after in a COPY of its own, the accounts'
// key and indexes made after the load, and one marker of every account.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>

#include "db_store/account_rows.h"
#include "db_store/copy_feed.h"
#include "db_store/transaction.h"
#include "db_store/transfer.h"
#include "files/file_system.h"
#include "files/regular_file.h"
#include "files/spill.h"
#include "journal/digest.h"
#include "records/file_layout.h"
#include "records/record_line.h"
#include "records/record_parser.h"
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

// Appends the name with the ASCII letters A-Z folded, as the schema's fold_case folds it.
void put_folded_field(std::string& out, std::string_view name) {
  put_big_endian(out, name.size(), 4);
  std::size_t at = out.size();
  out += name;
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
}

void put_int4_field(std::string& out, int value) {
  put_big_endian(out, 4, 4);
  put_big_endian(out, static_cast<std::uint32_t>(value), 4);
}

// Records as tuples of a binary COPY into quendavor.accounts (position, the account columns,
// name_key, line, kept_text), each field in its column's binary form, taken from the parsed text
// through the one description of the fields. A record the line format writes as the file holds
// it is its own line; any other is written in the line format.
class account_tuples {
 public:
  void put(std::string& out, std::int64_t position, parsed_record& parsed, bool as_it_stands) {
    read_numbers(parsed);
    const account_record& values = parsed.values;
    put_big_endian(out, 1 + account_column_count + 3, 2);
    put_big_endian(out, 8, 4);
    put_big_endian(out, static_cast<std::uint64_t>(position), 8);
    for (std::size_t i = 0; i < field_count; ++i) {
      const field_description& f = record_fields[i];
      switch (f.kind) {
        case field_kind::integer:
          put_int4_field(out, values.*f.integer);
          break;
        case field_kind::word:
          put_field(out, parsed.field(i));
          break;
        case field_kind::date:
          put_int4_field(out, (values.*f.date).month);
          put_int4_field(out, (values.*f.date).day);
          put_int4_field(out, (values.*f.date).year);
          break;
        case field_kind::real:
          put_big_endian(out, 8, 4);
          put_big_endian(out, std::bit_cast<std::uint64_t>(values.*f.real), 8);
          break;
        case field_kind::single_real:
          put_big_endian(out, 4, 4);
          put_big_endian(out, std::bit_cast<std::uint32_t>(values.*f.single_real), 4);
          break;
      }
    }
    put_folded_field(out, parsed.field(field_name));
    if (is_canonical(parsed)) {
      put_field(out, parsed.text);
    } else {
      store_record(parsed, record_);
      line_.clear();
      append_record_line(line_, record_);
      line_.pop_back();
      put_field(out, line_);
    }
    if (as_it_stands) {
      put_field(out, parsed.text);
    } else {
      put_null_field(out);
    }
  }

 private:
  account_record record_;
  std::string line_;
};

const std::string copy_accounts = std::string("COPY quendavor.accounts (position, ") +
                                  account_columns +
                                  ", name_key, line, kept_text) FROM STDIN (FORMAT binary, FREEZE)";

// The accounts emptied in this transaction, so the COPY may write its rows frozen, and their key
// and indexes made anew once the rows are in: one sort each, not a row at a time.
constexpr const char* empty_accounts = R"sql(
TRUNCATE quendavor.accounts, quendavor.damaged, quendavor.imported_file;
ALTER TABLE quendavor.accounts DROP CONSTRAINT accounts_pkey;
DROP INDEX quendavor.accounts_by_number;
DROP INDEX quendavor.accounts_by_name;
)sql";
constexpr const char* index_accounts = R"sql(
ALTER TABLE quendavor.accounts ADD CONSTRAINT accounts_pkey PRIMARY KEY (position);
CREATE INDEX accounts_by_number ON quendavor.accounts (acc_no, position);
CREATE INDEX accounts_by_name ON quendavor.accounts (name_key, position);
)sql";

// Every damaged stretch, and the white space the rewrite keeps after any item (or before the
// first), as rows of a table of the import's own, in COPY's text form (bytes in hex, so a stretch
// or a run of any length goes a piece at a time): position, damaged, text, reads_on, space,
// lines. They are set aside as the file is read, and sent once the accounts' COPY is done.
class kept_rows {
 public:
  void damaged(std::int64_t position, std::string_view text, bool first) {
    if (first) {
      end_row();
      rows_.put(std::to_string(position) + "\tt\t\\\\x");
      open_ = position;
      lines_ = 0;
    }
    put_hex(text);
  }
  void damaged_whole(bool reads_on) {
    rows_.put(reads_on ? "\tt\t" : "\tf\t");
    space_started_ = false;
  }
  void kept_space(std::int64_t position, std::string_view blanks) {
    if (position != open_) {
      end_row();
      rows_.put(std::to_string(position) + "\tf\t\\N\tf\t");
      open_ = position;
      lines_ = 0;
      space_started_ = false;
    }
    if (!space_started_) rows_.put("\\\\x");
    space_started_ = true;
    put_hex(blanks);
  }
  // The last row is whole.
  void end_row() {
    if (open_ < 0) return;
    rows_.put(space_started_ ? "\t" : "\\N\t");
    rows_.put(std::to_string(lines_) + "\n");
    open_ = -1;
  }
  const spill& rows() const { return rows_; }

 private:
  void put_hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    hex_.clear();
    for (char c : bytes) {
      auto byte = static_cast<unsigned char>(c);
      hex_ += digits[byte >> 4];
      hex_ += digits[byte & 15];
      if (c == '\n') ++lines_;
    }
    rows_.put(hex_);
  }

  spill rows_;
  std::string hex_;
  std::int64_t open_ = -1;  // the position whose row is being written
  long lines_ = 0;
  bool space_started_ = false;
};

// The one pass over the file: every record into the accounts' COPY at its position among the
// damaged stretches, with its text where the rewrite keeps it as it stands; the rest set aside;
// the file's digest taken.
class import_pass : public file_layout::sink, public byte_tap {
 public:
  import_pass(copy_feed& accounts, const progress_report& told, std::int64_t total)
      : accounts_(accounts), told_(told), total_(total) {}
  void record(std::int64_t position, parsed_record& parsed, bool as_it_stands) override {
    tuples_.put(accounts_.buffer(), position, parsed, as_it_stands);
    accounts_.flush_full();
    ++records;
    last_position = position;
    if (told_ && records % told_every == 0 && reader != nullptr) {
      told_({.rows = records, .done = reader->record_offset(), .total = total_, .in_bytes = true});
    }
  }
  void damaged(std::int64_t position, std::string_view text, long, bool first) override {
    if (first) ++stretches;
    kept.damaged(position, text, first);
    last_position = position;
  }
  void damaged_whole(std::int64_t, bool reads_on) override { kept.damaged_whole(reads_on); }
  void kept_space(std::int64_t position, std::string_view blanks) override {
    kept.kept_space(position, blanks);
  }
  void read(std::string_view bytes) override { file_digest.add(bytes); }

  static constexpr long told_every = 1024;

  long records = 0;
  long stretches = 0;
  std::int64_t last_position = 0;
  digest file_digest;
  kept_rows kept;
  const record_reader* reader = nullptr;

 private:
  copy_feed& accounts_;
  account_tuples tuples_;
  const progress_report& told_;
  std::int64_t total_;
};

// The bytes of fd from where it stands to its end, where that can be known (a regular file).
std::int64_t bytes_left(int fd) {
  struct stat info {};
  if (files().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  off_t at = lseek(fd, 0, SEEK_CUR);
  return at < 0 || at > info.st_size ? 0 : static_cast<std::int64_t>(info.st_size - at);
}

// The rows set aside, put where they belong: the damaged stretches, the white space after
// records, the white space before the first row; and what an export needs of the file.
constexpr const char* place_kept = R"sql(
INSERT INTO quendavor.damaged (position, text, lines, space_after, reads_on)
  SELECT position, text, lines, space, reads_on FROM pg_temp.quendavor_import WHERE damaged;
UPDATE quendavor.accounts a SET space_after = k.space FROM pg_temp.quendavor_import k
  WHERE NOT k.damaged AND k.position = a.position;
)sql";

store_error send_kept(db_connection& db, const std::string& name, const spill& rows,
                      const sql_values& last) {
  if (store_error err = db.run(
          "CREATE TEMPORARY TABLE quendavor_import (position int8, damaged boolean, text bytea, "
          "reads_on boolean, space bytea, lines int4) ON COMMIT DROP")) {
    return err;
  }
  if (store_error err = db.run("COPY pg_temp.quendavor_import FROM STDIN")) return err;
  copy_feed feed(db);
  bool read_back = rows.each_piece([&feed](std::string_view piece) {
    feed.add(piece);
    return true;
  });
  store_error ended = feed.end();
  if (!read_back) {
    return failed_check("import", name,
                        "what the import sets aside of " + name +
                            " (its damaged lines and kept white space) could not be written to "
                            "a temporary file and read back");
  }
  if (ended) return ended;
  if (store_error err = db.run_script(place_kept)) return err;
  return db.run(
      "INSERT INTO quendavor.imported_file (leading_space, last_position) "
      "VALUES ((SELECT space FROM pg_temp.quendavor_import WHERE position = 0), $1)",
      last);
}

store_error load(db_connection& db, int fd, const std::string& name, transfer_counts& counts,
                 std::string& file_digest, const progress_report& told) {
  if (store_error err = db.run(copy_accounts.c_str())) return err;
  copy_feed accounts(db);
  accounts.add(binary_copy_header);
  import_pass pass(accounts, told, told ? bytes_left(fd) : 0);
  {
    file_layout layout(fd, pass);
    pass.reader = &layout.reader();
    layout.reader().tap(&pass);
    layout.reader().want_canonical();
    if (layout.run() == record_reader::result::error) {
      (void)accounts.end();
      return failed_step("read", name, layout.reader().error());
    }
    pass.reader = nullptr;
  }
  pass.kept.end_row();
  accounts.add(binary_copy_trailer);
  if (store_error err = accounts.end()) return err;
  counts.records = pass.records;
  counts.damaged = pass.stretches;
  file_digest = pass.file_digest.hex();
  sql_values last;
  last.int8(pass.last_position);
  if (pass.kept.rows().empty()) {
    return db.run("INSERT INTO quendavor.imported_file (last_position) VALUES ($1)", last);
  }
  return send_kept(db, name, pass.kept.rows(), last);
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
                           transfer_counts& counts, const progress_report& told) {
  counts = {};
  store_error err;
  int fd = open_regular_file(path.c_str(), O_RDONLY, 0, err);
  if (fd < 0) return err;
  file_closer closer(fd);
  return import_records_from(db, fd, path, replace, counts, told);
}

store_error import_records_from(db_connection& db, int fd, const std::string& name, bool replace,
                                transfer_counts& counts, const progress_report& told) {
  counts = {};
  db_transaction transaction(db);
  store_error err = transaction.begin();
  if (err) return err;
  if (!replace) {
    // No clerk adds an account while the store is found empty.
    err = db.run(
        "LOCK TABLE quendavor.accounts, quendavor.damaged, quendavor.imported_file IN EXCLUSIVE "
        "MODE");
    if (!err) err = refuse_held_rows(db);
  }
  if (err) return err;
  std::string file_digest;
  auto step = [&](const char* what) {
    if (told && !err) told({.rows = counts.records, .step = what});
  };
  if (!(err = db.run_script(empty_accounts))) {
    err = load(db, fd, name, counts, file_digest, told);
  }
  step("making the indexes");
  if (!err) err = db.run_script(index_accounts);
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
  step("marking every account in the journal");
  if (!err) {
    err = db.run("SELECT FROM quendavor.mark_every_account('outside-change', $1)",
                 sql_values().text(file_digest));
  }
  step("taking the tables' statistics");
  if (!err) err = db.run("ANALYZE quendavor.accounts, quendavor.damaged");
  step("committing");
  if (!err) err = transaction.commit();
  if (err) counts = {};
  return err;
}

}  // namespace quendavor
