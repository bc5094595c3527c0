-- The store's functions: the only way a clerk changes the accounts. Each runs as the owner role
-- (SECURITY DEFINER, its search_path fixed), locks the account's number and rows, checks that the
-- rows are those the program read, writes the new rows and the journal's entry itself: the
-- entry's seq, time, clerk (the database login), address and digests are the server's own, so a
-- clerk who calls a function by hand makes only a change the journal records truly. The line
-- format and the float arithmetic stay in the program; the server checks what it cheaply can:
-- the lines in the line format, only the fields an op may change changed, numbers in range.
-- Made again (CREATE OR REPLACE) by every init, as the owner role.

-- The fields of a record, as a line in the line format spells them.
DO $type$
BEGIN
  CREATE TYPE quendavor.account_fields AS (
    acc_no int4, name bytea, dob_month int4, dob_day int4, dob_year int4, age int4,
    address bytea, citizenship_no bytea, phone float8, account_type bytea, amount float4,
    deposit_month int4, deposit_day int4, deposit_year int4);
EXCEPTION WHEN duplicate_object THEN NULL;
END
$type$;

-- A refusal of the store's own, for the program to tell the clerk.
CREATE OR REPLACE FUNCTION quendavor.refuse(state text, message text) RETURNS void
  LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION USING ERRCODE = state, MESSAGE = message;
END
$$;

-- A whole number as "%d" writes it.
CREATE OR REPLACE FUNCTION quendavor.whole(token text) RETURNS int4
  LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  IF token !~ '^(0|-?[1-9][0-9]*)$' THEN
    PERFORM quendavor.refuse('22P02', 'not a whole number as the line format writes it: ' || token);
  END IF;
  RETURN token::int4;
END
$$;

-- A real as "%f" writes it (or printf's inf and nan); its text, for the caller's type.
CREATE OR REPLACE FUNCTION quendavor.real(token text) RETURNS text
  LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  IF token !~ '^-?(0|[1-9][0-9]*)\.[0-9]{6}$' AND token NOT IN ('inf', '-inf', 'nan') THEN
    PERFORM quendavor.refuse('22P02', 'not a real as the line format writes it: ' || token);
  END IF;
  RETURN token;
END
$$;

-- A line's ten words, as encode's escape form spells their bytes.
CREATE OR REPLACE FUNCTION quendavor.line_words(line bytea) RETURNS text[]
  LANGUAGE plpgsql IMMUTABLE STRICT AS $$
DECLARE
  words text[] := string_to_array(encode(line, 'escape'), ' ');
BEGIN
  IF cardinality(words) <> 10 OR array_position(words, '') IS NOT NULL
     OR encode(line, 'escape') ~ '[\t\n\v\f\r]' THEN
    PERFORM quendavor.refuse('22P02', 'not a record in the line format');
  END IF;
  RETURN words;
END
$$;

CREATE OR REPLACE FUNCTION quendavor.date_of(word text, OUT month int4, OUT day int4,
                                             OUT year int4)
  LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  parts text[] := string_to_array(word, '/');
BEGIN
  IF cardinality(parts) <> 3 THEN
    PERFORM quendavor.refuse('22P02', 'not a date as the line format writes it: ' || word);
  END IF;
  month := quendavor.whole(parts[1]);
  day := quendavor.whole(parts[2]);
  year := quendavor.whole(parts[3]);
END
$$;

-- A line in the line format as the fields it holds; refused when it is not one.
CREATE OR REPLACE FUNCTION quendavor.line_fields(line bytea) RETURNS quendavor.account_fields
  LANGUAGE plpgsql IMMUTABLE STRICT AS $$
DECLARE
  w text[] := quendavor.line_words(line);
  f quendavor.account_fields;
  d record;
BEGIN
  f.acc_no := quendavor.whole(w[1]);
  f.name := decode(w[2], 'escape');
  d := quendavor.date_of(w[3]);
  f.dob_month := d.month;
  f.dob_day := d.day;
  f.dob_year := d.year;
  f.age := quendavor.whole(w[4]);
  f.address := decode(w[5], 'escape');
  f.citizenship_no := decode(w[6], 'escape');
  f.phone := quendavor.real(w[7])::float8;
  f.account_type := decode(w[8], 'escape');
  f.amount := quendavor.real(w[9])::float4;
  d := quendavor.date_of(w[10]);
  f.deposit_month := d.month;
  f.deposit_day := d.day;
  f.deposit_year := d.year;
  RETURN f;
END
$$;

-- Whether line, in the line format, holds exactly the fields of row r.
CREATE OR REPLACE FUNCTION quendavor.line_is_row(line bytea, r quendavor.accounts) RETURNS boolean
  LANGUAGE plpgsql STABLE AS $$
DECLARE
  f quendavor.account_fields;
BEGIN
  f := quendavor.line_fields(line);
  RETURN f.acc_no = r.acc_no AND f.name = r.name AND f.dob_month = r.dob_month
     AND f.dob_day = r.dob_day AND f.dob_year = r.dob_year AND f.age = r.age
     AND f.address = r.address AND f.citizenship_no = r.citizenship_no AND f.phone = r.phone
     AND f.account_type = r.account_type AND f.amount = r.amount
     AND f.deposit_month = r.deposit_month AND f.deposit_day = r.deposit_day
     AND f.deposit_year = r.deposit_year;
EXCEPTION WHEN invalid_text_representation OR numeric_value_out_of_range THEN
  RETURN false;
END
$$;

-- The digest of an account's lines, each followed by a newline, in order: SHA-256, in hex. In
-- PL/pgSQL, whose plans a session keeps, with the usual one line alone taken as it is: a change
-- computes several digests, and an SQL function's body is planned anew in every transaction.
CREATE OR REPLACE FUNCTION quendavor.rows_digest(lines bytea[]) RETURNS text
  LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  IF cardinality(lines) = 1 AND lines[1] IS NOT NULL THEN
    RETURN encode(sha256(lines[1] || '\x0a'::bytea), 'hex');
  END IF;
  RETURN encode(sha256(coalesce(
    (SELECT string_agg(l || '\x0a'::bytea, ''::bytea ORDER BY o)
     FROM unnest(lines) WITH ORDINALITY AS u(l, o)), ''::bytea)), 'hex');
END
$$;

-- A line as an entry's text holds it: a JSON string where it is UTF-8 without a NUL, else
-- {"base64": ...}, so every byte comes back.
CREATE OR REPLACE FUNCTION quendavor.line_json(line bytea) RETURNS text
  LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
  IF encode(line, 'hex') ~ '^(?:[1-7][0-9a-f]|0[1-9a-f])*$' THEN  -- ASCII without a NUL
    RETURN to_json(convert_from(line, 'UTF8'))::text;
  END IF;
  IF position('\x00'::bytea IN line) = 0 THEN
    BEGIN
      RETURN to_json(convert_from(line, 'UTF8'))::text;
    EXCEPTION WHEN character_not_in_repertoire THEN
      NULL;
    END;
  END IF;
  RETURN '{"base64":"' || translate(encode(line, 'base64'), E'\n', '') || '"}';
END
$$;

-- An account's lines before or after a change, as an entry writes them: none is "", one is that
-- line, several are an array. In PL/pgSQL, as rows_digest is.
CREATE OR REPLACE FUNCTION quendavor.lines_json(lines bytea[]) RETURNS text
  LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  CASE coalesce(cardinality(lines), 0)
    WHEN 0 THEN
      RETURN '""';
    WHEN 1 THEN
      RETURN quendavor.line_json(lines[1]);
    ELSE
      RETURN '[' || (SELECT string_agg(quendavor.line_json(l), ',' ORDER BY o)
                     FROM unnest(lines) WITH ORDINALITY AS u(l, o)) || ']';
  END CASE;
END
$$;

-- The lines an entry's before or after holds, from its JSON.
CREATE OR REPLACE FUNCTION quendavor.json_lines(value jsonb) RETURNS bytea[]
  LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE
    WHEN value IS NULL OR value = '""'::jsonb THEN '{}'::bytea[]
    WHEN jsonb_typeof(value) = 'array' THEN
      (SELECT coalesce(array_agg(CASE jsonb_typeof(v)
                                   WHEN 'string' THEN convert_to(v #>> '{}', 'UTF8')
                                   ELSE decode(v ->> 'base64', 'base64') END ORDER BY o),
                       '{}'::bytea[])
       FROM jsonb_array_elements(value) WITH ORDINALITY AS e(v, o))
    WHEN jsonb_typeof(value) = 'string' THEN ARRAY[convert_to(value #>> '{}', 'UTF8')]
    ELSE ARRAY[decode(value ->> 'base64', 'base64')]
  END
$$;

-- Positions as an entry's "at" holds them: runs [first, count] of consecutive positions, in the
-- order given.
CREATE OR REPLACE FUNCTION quendavor.runs_json(positions int8[]) RETURNS text
  LANGUAGE sql IMMUTABLE AS $$
  SELECT '[' || string_agg('[' || first || ',' || n || ']', ',' ORDER BY run) || ']'
  FROM (SELECT run, min(p) AS first, count(*) AS n
        FROM (SELECT p, sum(starts) OVER (ORDER BY o) AS run
              FROM (SELECT p, o,
                           CASE WHEN p = lag(p) OVER (ORDER BY o) + 1 THEN 0 ELSE 1 END AS starts
                    FROM unnest(positions) WITH ORDINALITY AS u(p, o)) marked) numbered
        GROUP BY run) runs
$$;

-- The positions an entry's "at" gives, in order.
CREATE OR REPLACE FUNCTION quendavor.json_positions(runs jsonb) RETURNS int8[]
  LANGUAGE sql IMMUTABLE AS $$
  SELECT coalesce(array_agg(((r ->> 0)::int8 + k) ORDER BY o, k), '{}'::int8[])
  FROM jsonb_array_elements(coalesce(runs, '[]'::jsonb)) WITH ORDINALITY AS e(r, o),
       generate_series(0, (r ->> 1)::int8 - 1) AS k
$$;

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

-- Refused where the accounts hold damaged text and the program has not checked what the change
-- would make of it (it then runs the change in a transaction of its own, with its checks).
CREATE OR REPLACE FUNCTION quendavor.check_damaged(checked boolean) RETURNS void
  LANGUAGE plpgsql AS $$
BEGIN
  IF NOT checked AND EXISTS (SELECT FROM quendavor.damaged) THEN
    PERFORM quendavor.refuse('QV002', 'the accounts hold damaged text: the change must be '
                             || 'checked against it');
  END IF;
END
$$;

-- An account's rows, locked with its number for the transaction the caller has open: for a
-- change whose rows changed between its reading and its saving, read again so that nothing
-- changes them before it is saved.
CREATE OR REPLACE FUNCTION quendavor.lock_account(number int4) RETURNS SETOF quendavor.accounts
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM quendavor.bound_waits();
  PERFORM quendavor.locked_head(number);
  RETURN QUERY SELECT * FROM quendavor.accounts a WHERE a.acc_no = number ORDER BY a.position
    FOR UPDATE;
END
$$;

-- A new address, phone or balance for each of an account's rows: read are the lines the program
-- read and asked the clerk about, lines the lines the answers make of them, amounts (for a
-- deposit or withdrawal) the amount of each row as the journal keeps it. Refused (QV001) when
-- the rows are not those read: the program reads them again and applies the answers to them.
CREATE OR REPLACE FUNCTION quendavor.change_rows(number int4, read bytea[], lines bytea[],
                                                 op text, amounts text[], change_key bytea,
                                                 checked boolean DEFAULT false,
                                                 OUT seq int8, OUT marked boolean)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  now_rows record;
  transaction boolean := op IN ('deposit', 'withdraw');
  may_change int[] := CASE WHEN op = 'update' THEN ARRAY[5, 7] ELSE ARRAY[9] END;
  old_words text[];
  new_words text[];
BEGIN
  PERFORM quendavor.bound_waits();
  PERFORM quendavor.check_key(change_key);
  IF op IS NULL OR op NOT IN ('update', 'deposit', 'withdraw') THEN
    PERFORM quendavor.refuse('22023', 'change_rows changes addresses, phones and balances');
  END IF;
  PERFORM quendavor.check_damaged(checked);
  PERFORM quendavor.locked_head(number);
  now_rows := quendavor.locked_rows(number, read);
  IF cardinality(now_rows.lines) = 0 OR now_rows.lines IS DISTINCT FROM read THEN
    PERFORM quendavor.refuse('QV001', 'the rows of account ' || number || ' are not those read');
  END IF;
  IF cardinality(lines) IS DISTINCT FROM cardinality(read)
     OR (transaction AND cardinality(amounts) IS DISTINCT FROM cardinality(read)) THEN
    PERFORM quendavor.refuse('22023', 'a change gives one line (and amount) for each row');
  END IF;
  marked := quendavor.mark_if_changed(number, quendavor.rows_digest(read));
  FOR k IN 1 .. cardinality(read) LOOP
    CONTINUE WHEN lines[k] = read[k];
    old_words := quendavor.line_words(read[k]);
    new_words := quendavor.line_words(lines[k]);
    FOR w IN 1 .. 10 LOOP
      IF new_words[w] <> old_words[w] AND w <> ALL (may_change) THEN
        PERFORM quendavor.refuse('22023', 'a change of op ' || op || ' changes only '
                                 || CASE WHEN transaction THEN 'a balance'
                                         ELSE 'an address or a phone' END);
      END IF;
    END LOOP;
    UPDATE quendavor.accounts a
      SET address = decode(new_words[5], 'escape'),
          phone = CASE WHEN new_words[7] = old_words[7] THEN a.phone
                       ELSE quendavor.real(new_words[7])::float8 END,
          amount = CASE WHEN new_words[9] = old_words[9] THEN a.amount
                        ELSE quendavor.real(new_words[9])::float4 END,
          line = lines[k]
      WHERE a.position = now_rows.positions[k];
  END LOOP;
  IF transaction THEN
    FOR k IN 1 .. cardinality(amounts) LOOP
      PERFORM amounts[k]::float4;
    END LOOP;
  END IF;
  seq := quendavor.add_change(number, op, change_key, read, lines,
                              CASE WHEN NOT transaction THEN NULL
                                   WHEN cardinality(amounts) = 1 THEN to_json(amounts[1])::text
                                   ELSE array_to_json(amounts)::text END);
END
$$;

-- A new account, line in the line format, after every other row, when its number is free (else
-- taken, and nothing is written).
CREATE OR REPLACE FUNCTION quendavor.open_account(line bytea, change_key bytea,
                                                  checked boolean DEFAULT false,
                                                  OUT seq int8, OUT taken boolean,
                                                  OUT marked boolean)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  f quendavor.account_fields := quendavor.line_fields(line);
BEGIN
  PERFORM quendavor.bound_waits();
  PERFORM quendavor.check_key(change_key);
  IF f.phone IN ('Infinity', '-Infinity', 'NaN') OR f.amount IN ('Infinity', '-Infinity', 'NaN')
  THEN
    PERFORM quendavor.refuse('22023', 'a new account''s phone and balance are finite numbers');
  END IF;
  PERFORM quendavor.locked_head(f.acc_no);
  taken := EXISTS (SELECT FROM quendavor.accounts a WHERE a.acc_no = f.acc_no);
  marked := false;
  IF taken THEN
    RETURN;
  END IF;
  PERFORM quendavor.check_damaged(checked);
  marked := quendavor.mark_if_changed(f.acc_no, quendavor.rows_digest('{}'));
  INSERT INTO quendavor.accounts (acc_no, name, dob_month, dob_day, dob_year, age, address,
                                  citizenship_no, phone, account_type, amount, deposit_month,
                                  deposit_day, deposit_year, name_key, line)
    VALUES (f.acc_no, f.name, f.dob_month, f.dob_day, f.dob_year, f.age, f.address,
            f.citizenship_no, f.phone, f.account_type, f.amount, f.deposit_month, f.deposit_day,
            f.deposit_year, quendavor.fold_case(f.name), open_account.line);
  seq := quendavor.add_change(f.acc_no, 'open', change_key, '{}', ARRAY[open_account.line]);
END
$$;

-- Every row of an account number, removed at once; removed gets how many there were (none: no
-- entry). read: the lines the program read, needed only where a row was changed by hand.
CREATE OR REPLACE FUNCTION quendavor.remove_account(number int4, change_key bytea,
                                                    checked boolean DEFAULT false,
                                                    read bytea[] DEFAULT NULL,
                                                    OUT seq int8, OUT removed int4,
                                                    OUT marked boolean)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  now_rows record;
BEGIN
  PERFORM quendavor.bound_waits();
  PERFORM quendavor.check_key(change_key);
  PERFORM quendavor.check_damaged(checked);
  PERFORM quendavor.locked_head(number);
  now_rows := quendavor.locked_rows(number, read);
  removed := cardinality(now_rows.lines);
  marked := false;
  IF removed = 0 THEN
    RETURN;
  END IF;
  marked := quendavor.mark_if_changed(number, quendavor.rows_digest(now_rows.lines));
  DELETE FROM quendavor.accounts a WHERE a.position = ANY (now_rows.positions);
  seq := quendavor.add_change(number, 'remove', change_key, now_rows.lines, '{}', NULL, NULL,
                              quendavor.runs_json(now_rows.positions));
END
$$;

-- Why change of cannot be undone, as the journal tells; null when it can be tried.
CREATE OR REPLACE FUNCTION quendavor.cannot_undo(of int8) RETURNS text
  LANGUAGE plpgsql STABLE AS $$
DECLARE
  target quendavor.journal;
  name text := 'change ' || of;
  undone boolean := false;
  last_undo int8;
  at int8 := of;
  next int8;
BEGIN
  SELECT * INTO target FROM quendavor.journal j WHERE j.seq = cannot_undo.of;
  IF NOT FOUND THEN
    RETURN 'there is no ' || name || ' in the journal';
  END IF;
  IF target.op IN ('outside-change', 'not-applied', 'upgrade') THEN
    RETURN name || ' is a marker, which cannot be undone';
  END IF;
  IF target.op = 'reformat' THEN
    RETURN name || ' is a reformat, which cannot be undone';
  END IF;
  IF target.account IS NULL THEN
    RETURN name || ' is no journal entry; quendavor-journal verify tells more';
  END IF;
  -- Whether it stands undone: its last undo is not undone itself, so the undos of undos from it
  -- are odd in number.
  FOR undos IN 0 .. 10000 LOOP
    SELECT max(j.seq) INTO next FROM quendavor.journal j WHERE j.op = 'undo' AND j.of = at;
    IF next IS NULL THEN
      EXIT;
    END IF;
    IF undos = 0 THEN
      last_undo := next;
    END IF;
    at := next;
    undone := NOT undone;
  END LOOP;
  IF undone THEN
    RETURN name || ' was undone already, by change ' || last_undo;
  END IF;
  RETURN NULL;
END
$$;

-- Undoes change of, when the account is as that change left it and it stands not undone: an
-- opening removes the account, a removal puts its rows back where they were (after every other
-- row where the place is gone, or an import or upgrade since renumbered the rows; put_at_end
-- says how many), a change or transaction restores the lines it replaced. The program verified
-- the journal first, and saw last as the account's last entry: refused (QV005) when it is no
-- longer. read: the lines of the account's rows the program read.
CREATE OR REPLACE FUNCTION quendavor.undo_change(of int8, last int8, change_key bytea,
                                                 checked boolean DEFAULT false,
                                                 read bytea[] DEFAULT NULL,
                                                 OUT seq int8, OUT put_at_end int4,
                                                 OUT marked boolean)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  target quendavor.journal;
  entry jsonb;
  name text := 'change ' || of;
  account_name text;
  why text;
  now_rows record;
  left_lines bytea[];
  restored bytea[];
  put_back bytea[] := '{}';
  at_positions int8[] := '{}';
  runs int8[];
  place int8;
  fields quendavor.account_fields;
  old_words text[];
  new_words text[];
  renumbered boolean;
  at_end bytea[] := '{}';
BEGIN
  PERFORM quendavor.bound_waits();
  PERFORM quendavor.check_key(change_key);
  PERFORM quendavor.check_damaged(checked);
  why := quendavor.cannot_undo(of);
  IF why IS NOT NULL THEN
    PERFORM quendavor.refuse('QV006', why);
  END IF;
  SELECT * INTO target FROM quendavor.journal j WHERE j.seq = undo_change.of;
  account_name := 'account ' || target.account;
  PERFORM quendavor.locked_head(target.account);
  IF (SELECT h.last_seq FROM quendavor.account_heads h WHERE h.acc_no = target.account)
     IS DISTINCT FROM last THEN
    PERFORM quendavor.refuse('QV005', 'the journal grew while it was verified; try again');
  END IF;
  now_rows := quendavor.locked_rows(target.account, read);
  SELECT e.entry::jsonb INTO entry FROM quendavor.journal_entries e WHERE e.seq = undo_change.of;
  left_lines := quendavor.json_lines(entry -> 'after');
  restored := quendavor.json_lines(entry -> 'before');
  marked := quendavor.mark_if_changed(target.account, quendavor.rows_digest(now_rows.lines));
  IF cardinality(left_lines) = 0 THEN  -- a removal (or an opening undone): put back
    IF cardinality(now_rows.lines) > 0 THEN
      PERFORM quendavor.refuse('QV006', account_name || ' is in use again; a removed account is '
                               || 'put back only under a number no record has');
    END IF;
  ELSIF now_rows.lines IS DISTINCT FROM left_lines THEN
    PERFORM quendavor.refuse('QV006', account_name || ' is no longer as ' || name
                             || ' left it; undo the later changes first');
  END IF;
  IF cardinality(restored) = 0 THEN  -- an opening: take out
    DELETE FROM quendavor.accounts a WHERE a.position = ANY (now_rows.positions);
    seq := quendavor.add_change(target.account, 'undo', change_key, now_rows.lines, '{}', NULL,
                                of, quendavor.runs_json(now_rows.positions));
    put_at_end := 0;
    RETURN;
  END IF;
  IF cardinality(left_lines) > 0 THEN  -- a change in place: the lines it replaced
    FOR k IN 1 .. cardinality(restored) LOOP
      BEGIN
        fields := quendavor.line_fields(restored[k]);
      EXCEPTION WHEN invalid_text_representation OR numeric_value_out_of_range THEN
        fields := NULL;
      END;
      IF fields IS NULL OR fields.acc_no <> target.account THEN
        PERFORM quendavor.refuse('QV006', 'a line ' || name || ' replaced is not one whole record '
                                 || 'of ' || account_name || ' in the line format');
      END IF;
      old_words := quendavor.line_words(now_rows.lines[k]);
      new_words := quendavor.line_words(restored[k]);
      FOR w IN 1 .. 10 LOOP
        IF new_words[w] <> old_words[w] AND w NOT IN (5, 7, 9) THEN
          PERFORM quendavor.refuse('QV006', name || ' changed more than an address, a phone or '
                                   || 'a balance; it cannot be undone');
        END IF;
      END LOOP;
      UPDATE quendavor.accounts a
        SET address = fields.address, phone = fields.phone, amount = fields.amount,
            line = restored[k]
        WHERE a.position = now_rows.positions[k];
    END LOOP;
    seq := quendavor.add_change(target.account, 'undo', change_key, now_rows.lines, restored,
                                NULL, of);
    put_at_end := 0;
    RETURN;
  END IF;
  -- A removal undone: each line back at its place while the places still mean what they meant.
  renumbered := EXISTS (SELECT FROM quendavor.journal j
                        WHERE j.account IS NULL AND j.op = 'outside-change'
                          AND j.seq > undo_change.of);
  runs := quendavor.json_positions(entry -> 'at');
  FOR k IN 1 .. cardinality(restored) LOOP
    BEGIN
      fields := quendavor.line_fields(restored[k]);
    EXCEPTION WHEN invalid_text_representation OR numeric_value_out_of_range THEN
      fields := NULL;
    END;
    IF fields IS NULL OR fields.acc_no <> target.account THEN
      PERFORM quendavor.refuse('QV006', 'a line ' || name || ' removed is not one whole record of '
                               || account_name || ' in the line format');
    END IF;
    place := runs[k];
    IF renumbered OR place IS NULL
       OR EXISTS (SELECT FROM quendavor.accounts a WHERE a.position = place)
       OR EXISTS (SELECT FROM quendavor.damaged d WHERE d.position = place) THEN
      at_end := at_end || restored[k];
      CONTINUE;
    END IF;
    PERFORM quendavor.insert_line(fields, restored[k], place);
    put_back := put_back || restored[k];
    at_positions := at_positions || place;
  END LOOP;
  put_at_end := coalesce(cardinality(at_end), 0);
  FOR k IN 1 .. put_at_end LOOP
    place := nextval('quendavor.positions');
    PERFORM quendavor.insert_line(quendavor.line_fields(at_end[k]), at_end[k], place);
    put_back := put_back || at_end[k];
    at_positions := at_positions || place;
  END LOOP;
  seq := quendavor.add_change(target.account, 'undo', change_key, '{}', put_back, NULL, of,
                              quendavor.runs_json(at_positions));
END
$$;

-- A record's row, at position place, from its line in the line format.
CREATE OR REPLACE FUNCTION quendavor.insert_line(f quendavor.account_fields, line bytea,
                                                 place int8) RETURNS void
  LANGUAGE sql AS $$
  INSERT INTO quendavor.accounts (position, acc_no, name, dob_month, dob_day, dob_year, age,
                                  address, citizenship_no, phone, account_type, amount,
                                  deposit_month, deposit_day, deposit_year, name_key, line)
    VALUES (place, f.acc_no, f.name, f.dob_month, f.dob_day, f.dob_year, f.age, f.address,
            f.citizenship_no, f.phone, f.account_type, f.amount, f.deposit_month, f.deposit_day,
            f.deposit_year, quendavor.fold_case(f.name), line)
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

-- Whether the server this session is on has a synchronous standby attached, and how far behind
-- the standby's replay is, in bytes of WAL (null: no standby).
CREATE OR REPLACE FUNCTION quendavor.standby_state(OUT synchronous boolean, OUT lag_bytes int8)
  LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT coalesce(bool_or(sync_state IN ('sync', 'quorum')), false),
         max(pg_wal_lsn_diff(pg_current_wal_lsn(), replay_lsn))::int8
  FROM pg_stat_replication
$$;
