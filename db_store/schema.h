// The schema quendavor keeps its accounts in, in the database: the schema quendavor with its
// version row, the accounts (one row a record, with the file's order as a position), the
// damaged stretches of an imported file (raw bytes, in their place in that order) and the
// journal, which is only ever added to. Two roles: quendavor_owner owns it all, and
// quendavor_clerk may do what the screens need and no more.
#pragma once

#include <string>
#include <vector>

#include "db_store/connection.h"

namespace quendavor {

// The version of the schema this program reads and writes.
inline constexpr int schema_version = 2;

inline constexpr const char* owner_role = "quendavor_owner";
inline constexpr const char* clerk_role = "quendavor_clerk";

// What init found and did.
struct init_report {
  bool created = false;  // false: the schema was there already, at this version
  std::vector<std::string> clerks_added{};
};

// Creates the schema and the two roles (those missing), then makes each login in clerks a
// clerk (creating the login role, without a password, when it does not exist). Refuses a
// schema of a newer version. Empty when done; otherwise nothing was created.
[[nodiscard]] store_error init_schema(db_connection& db, const std::vector<std::string>& clerks,
                                      init_report& report);

// Whether the database holds the schema at this program's version; otherwise why not, with
// what to do about it.
[[nodiscard]] store_error check_schema(db_connection& db);

}  // namespace quendavor
