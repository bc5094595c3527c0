-- The store's functions: the only way a clerk changes the accounts. Each runs as the owner role
-- (SECURITY DEFINER, its search_path fixed), locks the account's number and rows, checks that the
-- rows are those the program read, writes the new rows and the journal's entry itself: the
-- entry's seq, time, clerk (the database login), address and digests are the server's own, so a
-- clerk who calls a function by hand makes only a change the journal records truly. The line
-- format and the float arithmetic stay in the program; the server checks what it cheaply can:
-- the lines in the line format, only the fields an op may change changed, numbers in range.
-- Made again (CREATE OR REPLACE) by every init, as the owner role.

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
      fields := quendavor.record_of(restored[k], target.account,
                                    'a line ' || name || ' replaced is not one whole record of '
                                    || account_name || ' in the line format');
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
    fields := quendavor.record_of(restored[k], target.account,
                                  'a line ' || name || ' removed is not one whole record of '
                                  || account_name || ' in the line format');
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

-- Whether the server this session is on has a synchronous standby attached, and how far behind
-- the standby's replay is, in bytes of WAL (null: no standby).
CREATE OR REPLACE FUNCTION quendavor.standby_state(OUT synchronous boolean, OUT lag_bytes int8)
  LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT coalesce(bool_or(sync_state IN ('sync', 'quorum')), false),
         max(pg_wal_lsn_diff(pg_current_wal_lsn(), replay_lsn))::int8
  FROM pg_stat_replication
$$;
