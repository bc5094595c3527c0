-- The store's functions that write the journal: an entry, chained to its account's entry
-- before it under the lock of the account's number (its head); the marker of an account changed
-- outside the program and of every account (an import, the upgrade); the seal. Made again
-- (CREATE OR REPLACE) by every init, as the owner role.

-- Bounds every wait of a function: a session that set no lock timeout (or a long one) gets the
-- store's, so no clerk's change waits without end on another's lock.
CREATE OR REPLACE FUNCTION quendavor.bound_waits() RETURNS void
  LANGUAGE plpgsql AS $$
BEGIN
  IF current_setting('lock_timeout')::interval = interval '0'
     OR current_setting('lock_timeout')::interval > interval '1 minute' THEN
    PERFORM set_config('lock_timeout', '5s', true);
  END IF;
END
$$;

-- A change's key: 16 bytes the program drew, not yet in the journal.
CREATE OR REPLACE FUNCTION quendavor.check_key(change_key bytea) RETURNS void
  LANGUAGE plpgsql AS $$
BEGIN
  IF change_key IS NULL OR length(change_key) <> 16 THEN
    PERFORM quendavor.refuse('22023', 'a change needs a key of 16 bytes');
  END IF;
  IF EXISTS (SELECT FROM quendavor.journal j WHERE j.change_key = check_key.change_key) THEN
    PERFORM quendavor.refuse('QV003', 'this change was saved already');
  END IF;
END
$$;

-- Adds an entry of format 3: its seq from the journal's sequence, the time, the clerk (the
-- database login) and the client's address filled in here; fields are the entry's fields
-- between its account and its key, tail those after the key (the digests, or a marker's found).
CREATE OR REPLACE FUNCTION quendavor.add_entry(account int4, op text, fields text,
                                               change_key bytea, tail text, prev text, of int8,
                                               rows_before text, rows_after text,
                                               OUT seq int8, OUT digest text)
  LANGUAGE plpgsql AS $$
DECLARE
  text_bytes bytea;
BEGIN
  seq := nextval('quendavor.journal_seq');
  text_bytes := convert_to(
    '{"seq":' || seq
    || ',"time":"' || to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
    || '","clerk":' || to_json(session_user::text)::text
    || ',"host":' || to_json(coalesce(host(inet_client_addr()), 'local'))::text
    || ',"op":"' || op || '"'
    || CASE WHEN account IS NULL THEN '' ELSE ',"account":' || account END
    || fields
    || CASE WHEN change_key IS NULL THEN '' ELSE ',"key":"' || encode(change_key, 'hex') || '"' END
    || tail || ',"prev":"' || prev || '"}', 'UTF8');
  digest := encode(sha256(text_bytes), 'hex');
  INSERT INTO quendavor.journal (seq, account, op, of, rows_before, rows_after, digest, format,
                                 prev, change_key)
    VALUES (seq, account, op, of, rows_before, rows_after, digest, 3, prev, change_key);
  INSERT INTO quendavor.journal_text (seq, piece, bytes)
    SELECT seq, k, substring(text_bytes FROM k * 16384 + 1 FOR 16384)
    FROM generate_series(0, greatest((length(text_bytes) - 1) / 16384, 0)) AS k;
  INSERT INTO quendavor.unsealed VALUES (seq);
END
$$;

-- The account number's head, locked for the transaction. A number without one is as the marker
-- of every account the heads start from left it: its head is made then, chained to that marker,
-- with the rows the marker recorded for it (none, for a number it did not meet). A marker makes
-- no heads itself, so an import of a million accounts does not write a million heads.
CREATE OR REPLACE FUNCTION quendavor.locked_head(number int4) RETURNS quendavor.account_heads
  LANGUAGE plpgsql AS $$
DECLARE
  head quendavor.account_heads;
  marker_seq int8;
  marker_digest text;
  recorded text;
BEGIN
  SELECT * INTO head FROM quendavor.account_heads h WHERE h.acc_no = number FOR UPDATE;
  IF FOUND THEN
    RETURN head;
  END IF;
  SELECT m.seq, m.digest INTO marker_seq, marker_digest FROM quendavor.heads_marker m;
  SELECT i.rows_digest INTO recorded FROM quendavor.imported i
    WHERE i.import_seq = marker_seq AND i.acc_no = number;
  INSERT INTO quendavor.account_heads
    VALUES (number, coalesce(recorded, quendavor.rows_digest('{}')),
            CASE WHEN recorded IS NULL THEN 0 ELSE marker_seq END,
            coalesce(marker_digest, repeat('0', 64)))
    ON CONFLICT (acc_no) DO NOTHING;
  SELECT * INTO head FROM quendavor.account_heads h WHERE h.acc_no = number FOR UPDATE;
  RETURN head;
END
$$;

-- The account's rows, locked, as their lines, in order; read gives the lines the program read,
-- which stand for a row changed by hand (whose line is gone) when they hold exactly its fields.
CREATE OR REPLACE FUNCTION quendavor.locked_rows(number int4, read bytea[],
                                                 OUT lines bytea[], OUT positions int8[])
  LANGUAGE plpgsql AS $$
DECLARE
  r quendavor.accounts;
  k int := 0;
BEGIN
  lines := '{}';
  positions := '{}';
  FOR r IN SELECT * FROM quendavor.accounts a WHERE a.acc_no = number ORDER BY a.position
           FOR UPDATE LOOP
    k := k + 1;
    IF r.line IS NULL THEN
      IF read IS NULL OR k > cardinality(read) OR NOT quendavor.line_is_row(read[k], r) THEN
        PERFORM quendavor.refuse('QV004', 'account ' || number || ' was changed outside the '
                                 || 'program, and its rows must be read again');
      END IF;
      r.line := read[k];
    END IF;
    lines := lines || r.line;
    positions := positions || r.position;
  END LOOP;
END
$$;

-- The marker an account changed outside the program gets before its next entry, when its rows
-- are not as the journal left them (its head, locked, says how it left them). True when written.
CREATE OR REPLACE FUNCTION quendavor.mark_if_changed(number int4, rows_now text) RETURNS boolean
  LANGUAGE plpgsql AS $$
DECLARE
  head quendavor.account_heads;
  marker record;
BEGIN
  SELECT * INTO head FROM quendavor.account_heads h WHERE h.acc_no = number;
  IF rows_now = head.rows_digest THEN
    RETURN false;
  END IF;
  marker := quendavor.add_entry(number, 'outside-change', '', NULL,
                                ',"found":"' || rows_now || '"', head.last_digest, NULL, NULL,
                                rows_now);
  UPDATE quendavor.account_heads h
    SET rows_digest = rows_now, last_seq = marker.seq, last_digest = marker.digest
    WHERE h.acc_no = number;
  RETURN true;
END
$$;

-- Writes the entry of a change of account number (its head locked), and moves the head on:
-- amount and at are the entry's fields of those names, as JSON, where it has them.
CREATE OR REPLACE FUNCTION quendavor.add_change(number int4, op text, change_key bytea,
                                                before bytea[], after bytea[],
                                                amount text DEFAULT NULL, of int8 DEFAULT NULL,
                                                at text DEFAULT NULL)
  RETURNS int8 LANGUAGE plpgsql AS $$
DECLARE
  rows_before text := quendavor.rows_digest(before);
  rows_after text := quendavor.rows_digest(after);
  prev text;
  entry record;
BEGIN
  SELECT h.last_digest INTO prev FROM quendavor.account_heads h WHERE h.acc_no = number;
  entry := quendavor.add_entry(number, op,
                               coalesce(',"amount":' || amount, '') || coalesce(',"of":' || of, '')
                               || ',"before":' || quendavor.lines_json(before)
                               || ',"after":' || quendavor.lines_json(after)
                               || coalesce(',"at":' || at, ''),
                               change_key,
                               ',"rows_before":"' || rows_before || '","rows_after":"'
                               || rows_after || '"',
                               prev, of, rows_before, rows_after);
  UPDATE quendavor.account_heads h
    SET rows_digest = rows_after, last_seq = entry.seq, last_digest = entry.digest
    WHERE h.acc_no = number;
  RETURN entry.seq;
END
$$;

-- Seals every entry not sealed yet, in seq order; seq and digest get the last position's.
CREATE OR REPLACE FUNCTION quendavor.seal(OUT seq int8, OUT digest text)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  last record;
  entry record;
  place int8;
BEGIN
  PERFORM quendavor.bound_waits();
  LOCK TABLE quendavor.seals IN SHARE ROW EXCLUSIVE MODE;
  SELECT s.position, s.seq, s.digest INTO last FROM quendavor.seals s
    ORDER BY s.position DESC LIMIT 1;
  place := coalesce(last.position, 0);
  seq := last.seq;
  digest := coalesce(last.digest, repeat('0', 64));
  FOR entry IN SELECT j.seq, j.digest FROM quendavor.unsealed u
               JOIN quendavor.journal j ON j.seq = u.seq ORDER BY u.seq LOOP
    place := place + 1;
    digest := encode(sha256(convert_to(digest || ' ' || entry.seq || ' ' || entry.digest,
                                       'UTF8')), 'hex');
    INSERT INTO quendavor.seals VALUES (place, entry.seq, digest);
    DELETE FROM quendavor.unsealed u WHERE u.seq = entry.seq;
    seq := entry.seq;
  END LOOP;
END
$$;

-- A marker of every account (an import, the upgrade to version 3): op, with found; chained to the
-- entry before it in seq order. Each account number's rows are recorded as it finds them, and
-- each account's entries after it chain to it. The owner's alone.
CREATE OR REPLACE FUNCTION quendavor.mark_every_account(op text, found_digest text,
                                                        OUT seq int8, OUT digest text)
  LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  marker record;
BEGIN
  marker := quendavor.add_entry(NULL, op, '', NULL, ',"found":"' || found_digest || '"',
                                coalesce((SELECT j.digest FROM quendavor.journal j
                                          ORDER BY j.seq DESC LIMIT 1), repeat('0', 64)),
                                NULL, NULL, found_digest);
  seq := marker.seq;
  digest := marker.digest;
  -- The digest rows_digest gives, written out so the server computes it in the one pass of
  -- the aggregate instead of calling a function per account.
  INSERT INTO quendavor.imported (import_seq, acc_no, rows_digest)
    SELECT seq, a.acc_no,
           encode(sha256(coalesce(string_agg(a.line || '\x0a'::bytea, ''::bytea
                                             ORDER BY a.position), ''::bytea)), 'hex')
    FROM quendavor.accounts a GROUP BY a.acc_no;
  -- Every number's head is made again from this marker when it is next changed.
  TRUNCATE quendavor.account_heads, quendavor.heads_marker;
  INSERT INTO quendavor.heads_marker (seq, digest) VALUES (seq, digest);
END
$$;
