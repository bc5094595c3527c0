// The schema of version 2 made one of version 3, in init's transaction, as the owner role: the
// tables and columns of version 3 added, each account's line written in the line format, the
// journal of version 2 verified as it stands (an account changed outside the program before the
// upgrade would be hidden by it, so the upgrade is refused then), and, once the store's
// functions are made, one marker of every account that says the upgrade was made and records
// each account's rows, where the entries of format 3 begin.
#pragma once

#include "db_store/connection.h"

namespace quendavor {

[[nodiscard]] store_error upgrade_from_version_2(db_connection& db);
[[nodiscard]] store_error mark_the_upgrade(db_connection& db);

}  // namespace quendavor
