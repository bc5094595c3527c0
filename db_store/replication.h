// What the server a connection reached says of its replication, for quendavor-db status: whether
// it takes writes, which standbys it streams to and whether one of them is synchronous, how far
// behind they are, and, where the config names a pg_auto_failover monitor, each node as the
// monitor sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db_store/connection.h"

namespace quendavor {

struct node_status {
  std::string host, port;
  bool takes_writes = false;
  std::string synchronous_standby_names;
  long standbys = 0;                        // streaming from this node
  long synchronous_standbys = 0;            // of them, those a commit waits for
  std::optional<std::int64_t> lag_bytes{};  // the furthest behind, in WAL bytes replayed
  std::vector<std::string> formation{};     // the monitor's nodes, a line each
  std::string monitor_problem{};            // why the monitor could not be asked
};

// Reads what db's server and the monitor (its connection string; empty: none) say.
[[nodiscard]] store_error read_node_status(db_connection& db, const std::string& monitor,
                                           node_status& status);

// The status, a line at a time, as quendavor-db status prints it.
std::vector<std::string> describe_status(const node_status& status);

}  // namespace quendavor
