-- The store's functions on lines and entries, for the functions that change the accounts
-- (change_functions.sql): a line in the line format read into its fields, an account's lines
-- as their digest and as an entry's JSON, and back. Made again (CREATE OR REPLACE) by every
-- init, as the owner role.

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

-- The fields of line when it is one whole record of account number in the line format; else
-- refused (QV006) with refusal, for the clerk.
CREATE OR REPLACE FUNCTION quendavor.record_of(line bytea, number int4, refusal text)
  RETURNS quendavor.account_fields LANGUAGE plpgsql AS $$
DECLARE
  fields quendavor.account_fields;
BEGIN
  BEGIN
    fields := quendavor.line_fields(line);
  EXCEPTION WHEN invalid_text_representation OR numeric_value_out_of_range THEN
    fields := NULL;
  END;
  IF fields IS NULL OR fields.acc_no <> number THEN
    PERFORM quendavor.refuse('QV006', refusal);
  END IF;
  RETURN fields;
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
