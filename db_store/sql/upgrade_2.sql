-- From version 2 to 3, as the owner role, in init's transaction: the accounts get their lines
-- (the program writes them next) and a name key of their writers' own; the journal gets the
-- columns of format 3 and its sequence (version_3.sql, run before, makes its accounts' heads
-- and its seal); version 2's entries stay as they are and are sealed first.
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
INSERT INTO quendavor.unsealed SELECT seq FROM quendavor.journal;
UPDATE quendavor.schema_version SET version = 3;
