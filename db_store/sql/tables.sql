-- The schema's tables, version 3, made by init as the owner role in one transaction. Words are
-- bytea: a word of record.dat is bytes, and may hold a NUL or Latin-1. Beside the accounts and the
-- damaged stretches, an import keeps what the file store's rewrite copies as it stands (the records
-- and white space within the reach of damaged text, and white space past 64 KiB), so an export
-- writes them again as the file held them.
CREATE TABLE quendavor.schema_version (version int4 NOT NULL);
INSERT INTO quendavor.schema_version VALUES (3);

-- The name's key folds the ASCII letters A-Z only, as the file store compares names.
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
  -- The name with A-Z folded (fold_case), set by whatever writes the row.
  name_key bytea NOT NULL,
  -- The record in the line format, as the journal shows it; null once the row was changed
  -- outside the store's functions (by hand), until a change of the account writes it again.
  line bytea,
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

-- Every change, one entry each, in the order of seq. Beside its text, what verify and the next
-- entry look for without reading it: its account, op and of, the digests of the account's rows
-- before and after it (for an outside-change marker, after is what it found), the digest of its
-- text and the digest it chains to (prev). Format 2: written by the program before version 3,
-- each entry chained to the entry before it, XXH3 digests. Format 3: written by the store's own
-- functions, each entry chained to its account's entry before it, SHA-256 digests, with the
-- change's key.
CREATE TABLE quendavor.journal (
  seq int8 PRIMARY KEY,
  account int4,
  op text NOT NULL,
  of int8,
  rows_before text,
  rows_after text,
  digest text NOT NULL,
  format int2 NOT NULL,
  prev text,
  change_key bytea UNIQUE
);
CREATE INDEX journal_by_account ON quendavor.journal (account, seq);
CREATE INDEX journal_by_undo ON quendavor.journal (of) WHERE of IS NOT NULL;
CREATE SEQUENCE quendavor.journal_seq AS int8;

-- The text of each entry, the JSON object a line of journal.jsonl would hold, as its bytes in
-- pieces, so that an entry of any size is read a piece at a time.
CREATE TABLE quendavor.journal_text (
  seq int8 NOT NULL,
  piece int4 NOT NULL,
  bytes bytea NOT NULL,
  PRIMARY KEY (seq, piece)
);

-- Each account number's rows as a marker of every account (an import, the upgrade to version 3)
-- left them (the digest of their lines, in order), beside the marker's seq: an account's first
-- entry after it starts from them.
CREATE TABLE quendavor.imported (
  import_seq int8 NOT NULL,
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
