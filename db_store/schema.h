// The schema quendavor keeps its accounts in, in the database: the schema quendavor with its
// version row, the accounts (one row a record, with the file's order as a position), the
// damaged stretches of an imported file (raw bytes, in their place in that order), the journal,
// which is only ever added to, and the store's functions, the only way a clerk changes anything.
// Three roles: quendavor_owner owns it all, quendavor_clerk may call the functions and read, and
// quendavor_auditor may only read (and seal the journal). Each clerk and auditor is a login role
// of its own, a member of one of them.
#pragma once

#include <string>
#include <vector>

#include "db_store/connection.h"

namespace quendavor {

// The version of the schema this program reads and writes.
inline constexpr int schema_version = 3;

inline constexpr const char* owner_role = "quendavor_owner";
inline constexpr const char* clerk_role = "quendavor_clerk";
inline constexpr const char* auditor_role = "quendavor_auditor";

// What init found and did.
struct init_report {
  bool created = false;                     // the schema was made
  int upgraded_from = 0;                    // the version it was at, where init upgraded it
  std::vector<std::string> clerks_added{};  // new login roles
};

// Creates the schema and the roles (those missing), or upgrades a schema of an older version in
// one transaction, keeping every account and entry; then makes each login in clerks a clerk
// (creating the login role, without a password, when it does not exist). Run again, it sets
// the functions and the rights anew. Refuses a schema of a newer version. Empty when done;
// otherwise nothing was changed.
[[nodiscard]] store_error init_schema(db_connection& db, const std::vector<std::string>& clerks,
                                      init_report& report);

// Whether the database holds the schema at this program's version; otherwise why not, with
// what to do about it.
[[nodiscard]] store_error check_schema(db_connection& db);

// A login's membership of role (clerk_role or auditor_role): given, with the role's timeouts,
// creating the login without a password where it does not exist (created then says so), with
// the password's hash (as libpq makes it) where one is given; or taken back. Refused for a
// role that is no login, or one the schema owns.
[[nodiscard]] store_error add_member(db_connection& db, const char* role, const std::string& login,
                                     const std::string& password_hash, bool& created);
[[nodiscard]] store_error remove_member(db_connection& db, const char* role,
                                        const std::string& login, bool& was_member);

// The logins that are members of role, in order of name.
[[nodiscard]] store_error members_of(db_connection& db, const char* role,
                                     std::vector<std::string>& logins);

}  // namespace quendavor
