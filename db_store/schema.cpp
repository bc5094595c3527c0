/*
 * Creates or upgrades the database's schema, checks its version for the programs that use it, and
 * adds, removes and lists the logins that belong to its roles. Init reads the version first,
 * refuses what it cannot handle, and does the rest in one transaction, so a failure leaves neither
 * half a schema nor stray roles. Within it the order matters: roles, then tables as the owner
 * role, then functions and grants, then the members under the caller's own role again. Member
 * changes go through functions in the session's pg_temp schema, which are made anew before they
 * are called.
 */
#include "db_store/schema.h"

#include "db_store/schema_upgrade.h"
#include "db_store/sql_texts.h"

namespace quendavor {
namespace {

const std::string database(database_name);

// The roles, made where missing. Another init in another database of the same cluster may make
// them at the same moment: that one's role is as good. The owner reads the replication's state
// for standby_state, where whoever runs init may grant it.
constexpr const char* create_roles = R"sql(
DO $roles$
DECLARE
  role text;
BEGIN
  FOREACH role IN ARRAY ARRAY['quendavor_owner', 'quendavor_clerk', 'quendavor_auditor'] LOOP
    BEGIN
      EXECUTE format('CREATE ROLE %I NOLOGIN', role);
    EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
    END;
  END LOOP;
  IF NOT pg_has_role('quendavor_owner', 'pg_monitor', 'MEMBER') THEN
    BEGIN
      GRANT pg_monitor TO quendavor_owner;
    -- internal_error: another init granted it at the same moment ("tuple concurrently updated").
    EXCEPTION WHEN insufficient_privilege OR invalid_grant_operation OR internal_error THEN NULL;
    END;
  END IF;
END
$roles$;
DO $member$
BEGIN
  IF NOT pg_has_role(current_user, 'quendavor_owner', 'MEMBER') THEN
    GRANT quendavor_owner TO CURRENT_USER;
  END IF;
END
$member$;
)sql";

// SET LOCAL holds until the transaction ends or RESET ROLE, so the tables and functions made after
// it belong to quendavor_owner, not to whoever runs init.
constexpr const char* create_schema = R"sql(
CREATE SCHEMA quendavor AUTHORIZATION quendavor_owner;
SET LOCAL ROLE quendavor_owner;
)sql";

// A login made a member of a role, with the timeouts that hold in every session of its own (a
// clerk's psql included), so that nobody makes the clerks wait forever. The names are values
// here, quoted as names inside the server (format's %I), never spliced into the program's SQL.
constexpr const char* member_functions = R"sql(
CREATE OR REPLACE FUNCTION pg_temp.set_timeouts(login text) RETURNS void
  LANGUAGE plpgsql AS $timeouts$
DECLARE
  wanted text[] := ARRAY['lock_timeout=5s', 'statement_timeout=30s',
                         'idle_in_transaction_session_timeout=30s'];
  setting text;
BEGIN
  FOREACH setting IN ARRAY wanted LOOP
    CONTINUE WHEN EXISTS (SELECT FROM pg_db_role_setting s JOIN pg_roles r ON r.oid = s.setrole
                          WHERE r.rolname = login AND s.setdatabase = 0
                            AND setting = ANY (s.setconfig));
    BEGIN
      EXECUTE format('ALTER ROLE %I SET %s = %L', login, split_part(setting, '=', 1),
                     split_part(setting, '=', 2));
    -- internal_error: another init set it at the same moment ("tuple concurrently updated").
    EXCEPTION WHEN internal_error THEN NULL;
    END;
  END LOOP;
END
$timeouts$;
CREATE OR REPLACE FUNCTION pg_temp.add_member(login text, role text, password text)
  RETURNS boolean LANGUAGE plpgsql AS $member$
DECLARE
  created boolean := false;
BEGIN
  IF login IN ('quendavor_owner', 'quendavor_clerk', 'quendavor_auditor') THEN
    RAISE EXCEPTION 'role % is one of the schema''s own, no login', login
      USING ERRCODE = 'invalid_parameter_value';
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = login) THEN
    BEGIN
      EXECUTE format('CREATE ROLE %I LOGIN', login);
      created := true;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
    END;
  END IF;
  IF NOT (SELECT rolcanlogin FROM pg_roles WHERE rolname = login) THEN
    RAISE EXCEPTION 'role % cannot log in: it is no login role', login
      USING ERRCODE = 'invalid_parameter_value';
  END IF;
  IF password IS NOT NULL THEN
    EXECUTE format('ALTER ROLE %I PASSWORD %L', login, password);
  END IF;
  IF NOT pg_has_role(login, role, 'MEMBER') THEN
    BEGIN
      EXECUTE format('GRANT %I TO %I', role, login);
    EXCEPTION WHEN unique_violation OR internal_error THEN NULL;
    END;
  END IF;
  PERFORM pg_temp.set_timeouts(login);
  RETURN created;
END
$member$;
CREATE OR REPLACE FUNCTION pg_temp.remove_member(login text, role text) RETURNS void
  LANGUAGE plpgsql AS $member$
BEGIN
  EXECUTE format('REVOKE %I FROM %I', role, login);
END
$member$;
)sql";

// Every member of the clerk and auditor roles gets the timeouts, those of an older schema too.
constexpr const char* member_timeouts = R"sql(
SELECT pg_temp.set_timeouts(r.rolname)
FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.member
WHERE m.roleid IN ('quendavor_clerk'::regrole, 'quendavor_auditor'::regrole) AND r.rolcanlogin
)sql";

// to_regclass gives null for a table that is not there, so a new database is reported as exists =
// false and not as an error; version is then left as the caller set it. A version table without
// rows counts as version 0, which older_schema reports as a version no quendavor made.
store_error version_found(db_connection& db, bool& exists, int& version) {
  store_error err;
  sql_result found =
      db.start("SELECT to_regclass('quendavor.schema_version') IS NOT NULL", {}, err);
  if (err) return err;
  exists = found.boolean(0, 0);
  if (!exists) return {};
  sql_result row = db.run("SELECT max(version) FROM quendavor.schema_version", {}, err);
  if (err) return err;
  version = row.is_null(0, 0) ? 0 : row.int4(0, 0);
  return {};
}

// A version older than the oldest this program upgrades: the first quendavor to keep its
// accounts in a database made version 1, which kept no imported file's own bytes.
store_error older_schema(int version) {
  if (version < 1) {
    return failed_check("use", database,
                        "the schema's version row says " + std::to_string(version) +
                            ", a version no quendavor made");
  }
  return failed_check("use", database,
                      "the database's accounts are kept in schema version " +
                          std::to_string(version) + ", older than this program's (" +
                          std::to_string(schema_version) +
                          "): export them with the quendavor that made it, then init a new "
                          "database and import them there");
}

store_error newer_schema(int version) {
  return failed_check("use", database,
                      "the database's accounts are kept in schema version " +
                          std::to_string(version) + ", newer than this program's (" +
                          std::to_string(schema_version) + "): use the quendavor that made it");
}

// Everything init does, in the transaction it opened.
store_error init_in_transaction(db_connection& db, bool exists, int version,
                                const std::vector<std::string>& clerks, init_report& report) {
  // First, since create_schema names quendavor_owner, and SET ROLE to it needs the membership that
  // this script grants to the current user.
  if (store_error err = db.run_script(create_roles)) return err;
  if (!exists) {
    if (store_error err = db.run_script(create_schema)) return err;
    if (store_error err = db.run_script(sql::tables)) return err;
    if (store_error err = db.run_script(sql::version_3)) return err;
    report.created = true;
  } else if (store_error err = db.run("SET LOCAL ROLE quendavor_owner")) {
    return err;
  }
  // init_schema has already refused versions below 2 and above schema_version, so the upgrade
  // never meets a version 1 database.
  if (exists && version < schema_version) {
    if (store_error err = upgrade_from_version_2(db)) return err;
    report.upgraded_from = version;
  }
  // Run for new and existing schemas alike, so another init on a current database puts this
  // program's functions in place again.
  for (const char* functions :
       {sql::line_functions, sql::journal_functions, sql::change_functions}) {
    if (store_error err = db.run_script(functions)) return err;
  }
  if (exists && version < schema_version) {
    if (store_error err = mark_the_upgrade(db)) return err;
  }
  if (store_error err = db.run_script(sql::grants)) return err;
  // Back to the caller's role: quendavor_owner is made with no right to create or alter roles,
  // which the member steps below need.
  if (store_error err = db.run("RESET ROLE")) return err;
  // Needed here even when clerks is empty, because member_timeouts calls set_timeouts. add_member
  // runs the script again for each clerk, which CREATE OR REPLACE allows.
  if (store_error err = db.run_script(member_functions)) return err;
  if (store_error err = db.run(member_timeouts)) return err;
  for (const std::string& login : clerks) {
    bool created = false;
    // The empty password hash leaves the password of an existing login as it is. Such a login is
    // made a clerk but comes back with created false, so clerks_added lists just the logins this
    // init made.
    if (store_error err = add_member(db, clerk_role, login, {}, created)) return err;
    if (created) report.clerks_added.push_back(login);
  }
  return {};
}

}  // namespace

store_error init_schema(db_connection& db, const std::vector<std::string>& clerks,
                        init_report& report) {
  report = {};
  bool exists = false;
  int version = 0;
  // Both refusals come before BEGIN, so they return with no transaction to undo.
  if (store_error err = version_found(db, exists, version)) return err;
  if (exists && version > schema_version) return newer_schema(version);
  if (exists && version < 2) return older_schema(version);
  if (store_error err = db.run("BEGIN")) return err;
  store_error err = init_in_transaction(db, exists, version, clerks, report);
  if (!err) err = db.run("COMMIT");
  if (err) {
    // The rollback's own result is dropped so that the first error is the one returned. On a lost
    // connection there is nothing to send it on, and the server ends the transaction itself. The
    // report is emptied because what it lists, new logins included, was rolled back.
    if (!db.lost()) (void)db.run("ROLLBACK");
    report = {};
  }
  return err;
}

store_error check_schema(db_connection& db) {
  bool exists = false;
  int version = 0;
  if (store_error err = version_found(db, exists, version)) return err;
  if (!exists) {
    return failed_check("use", database,
                        "the database holds no accounts of quendavor: run quendavor-db init");
  }
  if (version > schema_version) return newer_schema(version);
  // Must come before the general test for older versions: older_schema advises export and import,
  // while init can upgrade version 2 in place. So 1 is sent to export, 2 to init, 3 passes and 4
  // is refused as newer.
  if (version == 2) {
    return failed_check("use", database,
                        "the database's accounts are kept in schema version 2, older than this "
                        "program's (3): quendavor-db init upgrades it, keeping every account and "
                        "entry");
  }
  if (version < schema_version) return older_schema(version);
  return {};
}

// created tells whether this call made the login, not whether it joined the role: an existing
// login newly granted the role gives false. The server function refuses the schema's own role
// names and roles that cannot log in, and also sets the timeouts the login lacks.
store_error add_member(db_connection& db, const char* role, const std::string& login,
                       const std::string& password_hash, bool& created) {
  created = false;
  if (store_error err = db.run_script(member_functions)) return err;
  sql_values values;
  values.text(login).text(role);
  // Null makes the server function skip ALTER ROLE ... PASSWORD; an empty text would not be null
  // and would reach it.
  if (password_hash.empty()) {
    values.null_text();
  } else {
    values.text(password_hash);
  }
  store_error err;
  sql_result made = db.run("SELECT pg_temp.add_member($1, $2, $3)", values, err);
  if (!err) created = made.boolean(0, 0);
  return err;
}

// Looks the membership up first, so a login that is no member, or does not exist, gives was_member
// false without an error, where REVOKE would fail on an unknown role. The login itself, its
// password and its timeouts stay; just the grant is taken away.
store_error remove_member(db_connection& db, const char* role, const std::string& login,
                          bool& was_member) {
  was_member = false;
  store_error err;
  sql_result found = db.run(
      "SELECT EXISTS (SELECT FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.member "
      "WHERE m.roleid = $2::regrole AND r.rolname = $1)",
      sql_values().text(login).text(role), err);
  if (err) return err;
  was_member = found.boolean(0, 0);
  if (!was_member) return {};
  if ((err = db.run_script(member_functions))) return err;
  return db.run("SELECT pg_temp.remove_member($1, $2)", sql_values().text(login).text(role));
}

// Lists direct grants, in name order; a login that has the role through another role is not among
// them. On an error the list is left empty.
store_error members_of(db_connection& db, const char* role, std::vector<std::string>& logins) {
  logins.clear();
  store_error err;
  sql_result found = db.run(
      "SELECT r.rolname::text FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.member "
      "WHERE m.roleid = $1::regrole ORDER BY 1",
      sql_values().text(role), err);
  for (int row = 0; !err && row < found.rows(); ++row) logins.emplace_back(found.bytes(row, 0));
  return err;
}

}  // namespace quendavor
