-- What version 3 has beyond the tables of version 2: a record's line cleared when it is changed
-- by hand, the journal's chain by account and its seal. Run after tables.sql in a new schema,
-- and first in the upgrade from version 2.

-- A record changed is written in the line format; one changed without its line (by hand,
-- outside the store's functions) has no line the journal can show until its next change.
CREATE OR REPLACE FUNCTION quendavor.respelled() RETURNS trigger LANGUAGE plpgsql AS $respelled$
BEGIN
  NEW.kept_text := NULL;
  IF NEW.line IS NOT DISTINCT FROM OLD.line THEN
    NEW.line := NULL;
  END IF;
  RETURN NEW;
END
$respelled$;
CREATE OR REPLACE TRIGGER accounts_respelled BEFORE UPDATE OF acc_no, name, dob_month, dob_day,
  dob_year, age, address, citizenship_no, phone, account_type, amount, deposit_month,
  deposit_day, deposit_year ON quendavor.accounts FOR EACH ROW EXECUTE FUNCTION
  quendavor.respelled();

-- Each account number as the journal left it: the digest of its rows, and its last entry (the
-- one the next entry of the account chains to). A change locks its number's row here for its
-- transaction, so the changes of one account follow one another and those of others do not wait.
CREATE TABLE quendavor.account_heads (
  acc_no int4 PRIMARY KEY,
  rows_digest text NOT NULL,
  last_seq int8 NOT NULL,
  last_digest text NOT NULL
);

-- The marker of every account the heads start from: a number without a head is as that marker
-- left it (its rows, if it had any, recorded in imported under the marker's seq). One row, or
-- none before the first marker.
CREATE TABLE quendavor.heads_marker (
  lone boolean PRIMARY KEY DEFAULT true CHECK (lone),
  seq int8 NOT NULL,
  digest text NOT NULL
);

-- The seal: every entry in the order it was sealed, each position's digest binding the entry's
-- digest to the position before, so that the last position's digest, which an auditor keeps,
-- proves every entry sealed up to it. Entries not sealed yet wait in unsealed.
CREATE TABLE quendavor.seals (
  position int8 PRIMARY KEY,
  seq int8 NOT NULL UNIQUE,
  digest text NOT NULL
);
CREATE TABLE quendavor.unsealed (seq int8 PRIMARY KEY);
CREATE TRIGGER seals_kept BEFORE UPDATE OR DELETE ON quendavor.seals
  FOR EACH ROW EXECUTE FUNCTION quendavor.journal_is_kept();
CREATE TRIGGER seals_kept_whole BEFORE TRUNCATE ON quendavor.seals
  FOR EACH STATEMENT EXECUTE FUNCTION quendavor.journal_is_kept();
