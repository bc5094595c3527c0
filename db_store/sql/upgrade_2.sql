-- From version 2 to 3, as the owner role, in init's transaction: the accounts get their lines
-- (the program writes them next) and a name key of their writers' own; the journal gets the
-- columns of format 3, its sequence, the accounts' heads and the seal; version 2's entries stay
-- as they are and are sealed first.
ALTER TABLE quendavor.accounts ALTER COLUMN name_key DROP EXPRESSION;
ALTER TABLE quendavor.accounts ADD COLUMN line bytea;
ALTER TABLE quendavor.journal ADD COLUMN format int2 NOT NULL DEFAULT 2,
  ADD COLUMN prev text, ADD COLUMN change_key bytea UNIQUE;
ALTER TABLE quendavor.journal ALTER COLUMN format DROP DEFAULT;
ALTER TABLE quendavor.journal_text DROP CONSTRAINT IF EXISTS journal_text_seq_fkey;
ALTER TABLE quendavor.imported DROP CONSTRAINT IF EXISTS imported_import_seq_fkey;
CREATE SEQUENCE quendavor.journal_seq AS int8;
SELECT setval('quendavor.journal_seq', coalesce(max(seq), 1), max(seq) IS NOT NULL)
  FROM quendavor.journal;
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
CREATE TABLE quendavor.seals (
  position int8 PRIMARY KEY,
  seq int8 NOT NULL UNIQUE,
  digest text NOT NULL
);
CREATE TABLE quendavor.unsealed (seq int8 PRIMARY KEY);
INSERT INTO quendavor.unsealed SELECT seq FROM quendavor.journal;
CREATE TRIGGER seals_kept BEFORE UPDATE OR DELETE ON quendavor.seals
  FOR EACH ROW EXECUTE FUNCTION quendavor.journal_is_kept();
CREATE TRIGGER seals_kept_whole BEFORE TRUNCATE ON quendavor.seals
  FOR EACH STATEMENT EXECUTE FUNCTION quendavor.journal_is_kept();
CREATE OR REPLACE FUNCTION quendavor.respelled() RETURNS trigger LANGUAGE plpgsql AS $respelled$
BEGIN
  NEW.kept_text := NULL;
  IF NEW.line IS NOT DISTINCT FROM OLD.line THEN
    NEW.line := NULL;
  END IF;
  RETURN NEW;
END
$respelled$;
UPDATE quendavor.schema_version SET version = 3;
