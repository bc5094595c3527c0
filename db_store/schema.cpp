/*
 * Creates quendavor's tables, triggers, roles and grants in a PostgreSQL database, or tells
 * whether a database already holds them at the version this program works with. Both public
 * functions first read the version through version_found and take a refusal over it from
 * older_schema or newer_schema. init_schema then sends the SQL scripts held here as text, inside
 * one transaction, so a step that fails takes the earlier ones back with it. A schema already at
 * this version is left as it stands, and only missing roles and clerks are added. check_schema
 * reads and changes nothing.
 */
#include "db_store/schema.h"

namespace quendavor {
namespace {

// The roles, made where missing. Another init in another database of the same cluster may make
// them at the same moment: that one's role is as good.
constexpr const char* create_roles = R"sql(
DO $roles$
BEGIN
  BEGIN
    CREATE ROLE quendavor_owner NOLOGIN;
  EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
  END;
  BEGIN
    CREATE ROLE quendavor_clerk NOLOGIN;
  EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
  END;
END
$roles$;
)sql";

// Version 2. Words are bytea: a word of record.dat is bytes, and may hold a NUL or Latin-1.
// The name's key folds the ASCII letters A-Z only, as the file store compares names. Beside
// the accounts and the damaged stretches, an import keeps what the file store's rewrite copies
// as it stands (the records and white space within the reach of damaged text, and white space
// past 64 KiB), so an export writes them again as the file held them.
constexpr const char* create_schema = R"sql(
DO $member$
BEGIN
  IF NOT pg_has_role(current_user, 'quendavor_owner', 'MEMBER') THEN
    GRANT quendavor_owner TO CURRENT_USER;
  END IF;
END
$member$;
CREATE SCHEMA quendavor AUTHORIZATION quendavor_owner;
SET LOCAL ROLE quendavor_owner;

CREATE TABLE quendavor.schema_version (version int4 NOT NULL);
INSERT INTO quendavor.schema_version VALUES (2);

CREATE FUNCTION quendavor.fold_case(word bytea) RETURNS bytea
  LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
  RETURN decode(translate(encode(word, 'escape'), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ',
                          'abcdefghijklmnopqrstuvwxyz'), 'escape');

-- The number of line ends in some bytes.
CREATE FUNCTION quendavor.line_ends(bytes bytea) RETURNS int4
  LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
  RETURN length(encode(bytes, 'escape')) - length(replace(encode(bytes, 'escape'), E'\n', ''));

-- The file's order: accounts and damaged stretches take their places from one sequence.
CREATE SEQUENCE quendavor.positions AS int8;

CREATE TABLE quendavor.accounts (
  position int8 PRIMARY KEY DEFAULT nextval('quendavor.positions'),
  acc_no int4 NOT NULL,
  name bytea NOT NULL,
  dob_month int4 NOT NULL,
  dob_day int4 NOT NULL,
  dob_year int4 NOT NULL,
  age int4 NOT NULL,
  address bytea NOT NULL,
  citizenship_no bytea NOT NULL,
  phone float8 NOT NULL,
  account_type bytea NOT NULL,
  amount float4 NOT NULL,
  deposit_month int4 NOT NULL,
  deposit_day int4 NOT NULL,
  deposit_year int4 NOT NULL,
  name_key bytea GENERATED ALWAYS AS (quendavor.fold_case(name)) STORED,
  -- The record as the imported file held it, where an export copies it as it stands and the
  -- line format spells it otherwise; a row changed is written in the line format.
  kept_text bytea,
  -- The white space after it, up to the next row, where an export keeps it as the file held it
  -- in place of the line's newline.
  space_after bytea
);
CREATE INDEX accounts_by_number ON quendavor.accounts (acc_no, position);
CREATE INDEX accounts_by_name ON quendavor.accounts (name_key, position);

-- A stretch of an imported file that holds no record, byte for byte, line end included, and the
-- white space after it where an export keeps it; lines counts the line ends of both. reads_on:
-- its own bytes do not tell that it is damaged, so what follows it, as far as a record starting
-- in it could reach, decides how it reads.
CREATE TABLE quendavor.damaged (
  position int8 PRIMARY KEY DEFAULT nextval('quendavor.positions'),
  text bytea NOT NULL,
  lines int4 NOT NULL,
  space_after bytea,
  reads_on boolean NOT NULL DEFAULT false
);
CREATE INDEX damaged_reading_on ON quendavor.damaged (position) WHERE reads_on;

-- The lines a record's row takes in an export, its white space included.
CREATE FUNCTION quendavor.record_lines(kept_text bytea, space_after bytea) RETURNS int4
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN coalesce(quendavor.line_ends(kept_text), 0) + coalesce(quendavor.line_ends(space_after), 1);

-- Of the file last imported: the white space before its first row, where an export keeps it,
-- and its last row's position (a row after it starts on a line of its own).
CREATE TABLE quendavor.imported_file (
  leading_space bytea,
  last_position int8 NOT NULL
);

-- A record changed is written in the line format.
CREATE FUNCTION quendavor.respelled() RETURNS trigger LANGUAGE plpgsql AS $respelled$
BEGIN
  NEW.kept_text := NULL;
  RETURN NEW;
END
$respelled$;
CREATE TRIGGER accounts_respelled BEFORE UPDATE OF acc_no, name, dob_month, dob_day, dob_year,
  age, address, citizenship_no, phone, account_type, amount, deposit_month, deposit_day,
  deposit_year ON quendavor.accounts FOR EACH ROW EXECUTE FUNCTION quendavor.respelled();

-- Every change, in order, one entry each. Beside its text, what verify and the next entry look
-- for without reading it: its account, op and of, the digests of the account's rows before and
-- after it (for an outside-change marker, after is what it found), and the digest of its text,
-- the next entry's prev.
CREATE TABLE quendavor.journal (
  seq int8 PRIMARY KEY,
  account int4,
  op text NOT NULL,
  of int8,
  rows_before text,
  rows_after text,
  digest text NOT NULL
);
CREATE INDEX journal_by_account ON quendavor.journal (account, seq);
CREATE INDEX journal_by_undo ON quendavor.journal (of) WHERE of IS NOT NULL;

-- The text of each entry, the JSON object a line of journal.jsonl would hold, as its bytes in
-- pieces, so that an entry of any size is written and read a piece at a time.
CREATE TABLE quendavor.journal_text (
  seq int8 NOT NULL REFERENCES quendavor.journal DEFERRABLE INITIALLY DEFERRED,
  piece int4 NOT NULL,
  bytes bytea NOT NULL,
  PRIMARY KEY (seq, piece)
);

-- Each account number's rows as an import left them (the digest of their lines, in order),
-- beside the seq of the import's marker: an account's first entry after an import starts from
-- them.
CREATE TABLE quendavor.imported (
  import_seq int8 NOT NULL REFERENCES quendavor.journal DEFERRABLE INITIALLY DEFERRED,
  acc_no int4 NOT NULL,
  rows_digest text NOT NULL,
  PRIMARY KEY (import_seq, acc_no)
);

-- Each entry's text whole, for whoever reads the journal with SQL.
CREATE VIEW quendavor.journal_entries AS
  SELECT seq, convert_from(string_agg(bytes, ''::bytea ORDER BY piece), 'UTF8') AS entry
  FROM quendavor.journal_text GROUP BY seq;

CREATE FUNCTION quendavor.journal_is_kept() RETURNS trigger LANGUAGE plpgsql AS $kept$
BEGIN
  RAISE EXCEPTION 'the journal is only ever added to: % is refused', TG_OP
    USING ERRCODE = 'insufficient_privilege';
END
$kept$;
CREATE TRIGGER journal_rows_kept BEFORE UPDATE OR DELETE ON quendavor.journal
  FOR EACH ROW EXECUTE FUNCTION quendavor.journal_is_kept();
CREATE TRIGGER journal_kept_whole BEFORE TRUNCATE ON quendavor.journal
  FOR EACH STATEMENT EXECUTE FUNCTION quendavor.journal_is_kept();
CREATE TRIGGER journal_text_kept BEFORE UPDATE OR DELETE ON quendavor.journal_text
  FOR EACH ROW EXECUTE FUNCTION quendavor.journal_is_kept();
CREATE TRIGGER journal_text_kept_whole BEFORE TRUNCATE ON quendavor.journal_text
  FOR EACH STATEMENT EXECUTE FUNCTION quendavor.journal_is_kept();
CREATE TRIGGER imported_kept BEFORE UPDATE OR DELETE ON quendavor.imported
  FOR EACH ROW EXECUTE FUNCTION quendavor.journal_is_kept();
CREATE TRIGGER imported_kept_whole BEFORE TRUNCATE ON quendavor.imported
  FOR EACH STATEMENT EXECUTE FUNCTION quendavor.journal_is_kept();

-- What the screens need: read every account, open (the account's fields only: the bytes an
-- import kept are an import's), change an address, a phone or a balance, remove; read the
-- damaged stretches and what the import kept (a change checks that none of them would take in
-- or join what it writes); read and add to the journal.
REVOKE ALL ON SCHEMA quendavor FROM PUBLIC;
GRANT USAGE ON SCHEMA quendavor TO quendavor_clerk;
GRANT SELECT ON quendavor.schema_version TO quendavor_clerk;
GRANT SELECT, DELETE ON quendavor.accounts TO quendavor_clerk;
GRANT INSERT (position, acc_no, name, dob_month, dob_day, dob_year, age, address, citizenship_no,
              phone, account_type, amount, deposit_month, deposit_day, deposit_year)
  ON quendavor.accounts TO quendavor_clerk;
GRANT UPDATE (address, phone, amount) ON quendavor.accounts TO quendavor_clerk;
GRANT SELECT ON quendavor.damaged, quendavor.imported_file TO quendavor_clerk;
GRANT USAGE ON SEQUENCE quendavor.positions TO quendavor_clerk;
GRANT SELECT, INSERT ON quendavor.journal, quendavor.journal_text TO quendavor_clerk;
GRANT SELECT ON quendavor.journal_entries, quendavor.imported TO quendavor_clerk;
RESET ROLE;
)sql";

// Makes a login a clerk: the role's name is a value here, and only quoted as a name inside the
// server (format's %I), never spliced into the program's SQL. Another init may make the same
// login at the same moment.
constexpr const char* create_clerk_function = R"sql(
CREATE OR REPLACE FUNCTION pg_temp.make_clerk(login text) RETURNS boolean LANGUAGE plpgsql AS $clerk$
DECLARE
  created boolean := false;
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = login) THEN
    BEGIN
      EXECUTE format('CREATE ROLE %I LOGIN', login);
      created := true;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
    END;
  END IF;
  IF NOT pg_has_role(login, 'quendavor_clerk', 'MEMBER') THEN
    BEGIN
      EXECUTE format('GRANT quendavor_clerk TO %I', login);
    EXCEPTION WHEN unique_violation THEN NULL;
    END;
  END IF;
  RETURN created;
END
$clerk$;
)sql";

// Sets version only where the version table exists, so a caller gives it a value beforehand and
// tests exists before relying on it. An error means that the database could not answer, not that
// the schema is missing.
store_error version_found(db_connection& db, bool& exists, int& version) {
  store_error err;
  // to_regclass gives NULL for a table that is not there, where a query naming the table directly
  // would fail. So a fresh database answers with a plain false.
  sql_result found =
      db.start("SELECT to_regclass('quendavor.schema_version') IS NOT NULL", {}, err);
  if (err) return err;
  exists = found.boolean(0, 0);
  // A missing schema is an answer here, not an error: init_schema goes on to create it, and
  // check_schema refuses.
  if (!exists) return {};
  // max gives one row even over an empty table, with NULL in it.
  sql_result row = db.run("SELECT max(version) FROM quendavor.schema_version", {}, err);
  if (err) return err;
  // NULL becomes 0, so a version table without rows ends in older_schema's first refusal rather
  // than passing for a fresh database or a current one.
  version = row.is_null(0, 0) ? 0 : row.int4(0, 0);
  return {};
}

// A version older than this program's: the first quendavor to keep its accounts in a database
// made version 1.
store_error older_schema(int version) {
  // Reached with the 0 version_found gives for an empty version table, or with a stored number
  // below 1. No quendavor could export such a schema, so the refusal only quotes the number.
  if (version < 1) {
    return failed_check("use", std::string(database_name),
                        "the schema's version row says " + std::to_string(version) +
                            ", a version no quendavor made");
  }
  // With version 1 found, the message says 1, older than this program's (2). Nothing here alters
  // an older schema in place: its accounts move by an export and an import.
  return failed_check("use", std::string(database_name),
                      "the database's accounts are kept in schema version " +
                          std::to_string(version) + ", older than this program's (" +
                          std::to_string(schema_version) +
                          "): export them with the quendavor that made it, then init a new "
                          "database and import them there");
}

// Both callers come here only with a version above schema_version, so 3 or more while that is 2,
// and they stop there, before sending anything beyond version_found's two queries.
store_error newer_schema(int version) {
  return failed_check("use", std::string(database_name),
                      "the database's accounts are kept in schema version " +
                          std::to_string(version) + ", newer than this program's (" +
                          std::to_string(schema_version) + "): use the quendavor that made it");
}

}  // namespace

// May be run again on a database at this version, to add clerks. The version is read before the
// transaction opens, so a refusal needs no rollback. After BEGIN nothing returns early: each step
// runs only while err is empty, and every path meets at the end, where the transaction is
// committed or rolled back.
store_error init_schema(db_connection& db, const std::vector<std::string>& clerks,
                        init_report& report) {
  // Cleared first because a refusal or a failed BEGIN returns without touching it again, and would
  // otherwise leave the caller's earlier report in place.
  report = {};
  bool exists = false;
  int version = 0;
  if (store_error err = version_found(db, exists, version)) return err;
  if (exists && version > schema_version) return newer_schema(version);
  // On a fresh database version is still 0, which is below schema_version: without the test of
  // exists, this line would refuse to create anything.
  if (exists && version < schema_version) return older_schema(version);
  if (store_error err = db.run("BEGIN")) return err;
  // Comes before create_schema and make_clerk, which name both roles between them. Each CREATE
  // ROLE has a block of its own with an exception handler, so a role already there undoes that
  // block alone; an unhandled error would abort the whole transaction.
  store_error err = db.run_script(create_roles);
  // create_schema is made of plain CREATE statements, which fail where the object exists, so it
  // runs on a fresh database only. It takes on the owner's role for its tables and ends with RESET
  // ROLE, so the clerks below are made under the connection's own role again.
  if (!err && !exists) {
    err = db.run_script(create_schema);
    // Not final yet: a clerk or the COMMIT may still fail, and the failure branch below clears it.
    report.created = !err;
  }
  // The function lives in pg_temp, the session's temporary schema, so it goes when the connection
  // ends, and CREATE OR REPLACE lets a second init on the same connection define it again.
  if (!err && !clerks.empty()) err = db.run_script(create_clerk_function);
  for (const std::string& login : clerks) {
    // Catches a failure of the function's script as well as one of the login before: after an
    // error PostgreSQL refuses further statements until the transaction is ended.
    if (err) break;
    sql_result made = db.run("SELECT pg_temp.make_clerk($1)", sql_values().text(login), err);
    // make_clerk returns true only where it created the login. With clerks till1 and till2, where
    // till1 is already a role, both end up as members of quendavor_clerk but only till2 is
    // reported. A login listed twice is reported once at most.
    if (!err && made.boolean(0, 0)) report.clerks_added.push_back(login);
  }
  if (!err) err = db.run("COMMIT");
  if (err) {
    // A lost connection takes its open transaction with it, so there is nothing left to send.
    // Otherwise the rollback undoes roles and tables alike, as PostgreSQL creates both
    // transactionally. Its own result is dropped, so the caller gets the error that stopped the
    // work.
    if (!db.lost()) (void)db.run("ROLLBACK");
    // Logins made before the failing step are rolled back too, so the report must not name them.
    report = {};
  }
  return err;
}

// Needs no more than SELECT on the version table, which quendavor_clerk is granted, so a clerk's
// session can call it.
store_error check_schema(db_connection& db) {
  bool exists = false;
  int version = 0;
  if (store_error err = version_found(db, exists, version)) return err;
  // Tested before the versions: with no schema, version is still 0, and older_schema would speak
  // of a version row that does not exist.
  if (!exists) {
    return failed_check("use", std::string(database_name),
                        "the database holds no accounts of quendavor: run quendavor-db init");
  }
  // Only an equal version passes: with schema_version at 2, both 1 and 3 are refused.
  if (version > schema_version) return newer_schema(version);
  if (version < schema_version) return older_schema(version);
  return {};
}

}  // namespace quendavor
