/*
 * Asks the connected server about its replication in one query and then, where a monitor is given,
 * opens a second connection for the monitor's view of each node. A failed query to the server is
 * returned as an error; a monitor that cannot be reached or asked becomes text in the status, so
 * the server's own answer still gets through. The filled status is turned into printable lines
 * without a database.
 */
#include "db_store/replication.h"

namespace quendavor {

store_error read_node_status(db_connection& db, const std::string& monitor, node_status& status) {
  status = {};
  status.host = db.server().host;
  status.port = db.server().port;
  store_error err;
  // pg_current_wal_lsn() raises an error during recovery, so the CASE gives a standby null
  // instead. On a primary at byte 1000 with standbys replayed to 900 and 400, max gives 600.
  sql_result node = db.run(
      "SELECT NOT pg_is_in_recovery(), current_setting('synchronous_standby_names'), "
      "(SELECT count(*) FROM pg_stat_replication)::int8, "
      "(SELECT count(*) FROM pg_stat_replication WHERE sync_state IN ('sync', 'quorum'))::int8, "
      "CASE WHEN pg_is_in_recovery() THEN NULL ELSE (SELECT max(pg_wal_lsn_diff("
      "pg_current_wal_lsn(), replay_lsn))::int8 FROM pg_stat_replication) END",
      {}, err);
  if (err) return err;
  status.takes_writes = node.boolean(0, 0);
  status.synchronous_standby_names = node.bytes(0, 1);
  status.standbys = static_cast<long>(node.int8(0, 2));
  status.synchronous_standbys = static_cast<long>(node.int8(0, 3));
  // Null on a standby, or where nothing streams; lag_bytes then stays empty, which differs from a
  // lag of 0.
  if (!node.is_null(0, 4)) status.lag_bytes = node.int8(0, 4);
  if (monitor.empty()) return {};
  db_connection watcher(monitor, {.lock_wait = std::chrono::seconds(5)});
  if (store_error cannot = watcher.open()) {
    status.monitor_problem = describe(cannot);
    return {};
  }
  sql_result nodes = watcher.run(
      "SELECT nodename, nodehost || ':' || nodeport, current_group_state::text, "
      "assigned_group_state::text FROM pgautofailover.current_state('default') ORDER BY node_id",
      {}, err);
  if (err) {
    status.monitor_problem = describe(err);
    return {};
  }
  for (int row = 0; row < nodes.rows(); ++row) {
    std::string state(nodes.bytes(row, 2)), goal(nodes.bytes(row, 3));
    status.formation.push_back(std::string(nodes.bytes(row, 0)) + " at " +
                               std::string(nodes.bytes(row, 1)) + ": " + state +
                               (goal != state ? " (becoming " + goal + ")" : ""));
  }
  return {};
}

std::vector<std::string> describe_status(const node_status& s) {
  std::vector<std::string> lines;
  lines.push_back("node " + s.host + ":" + s.port + ": " +
                  (s.takes_writes ? "takes writes (primary)" : "read only (a standby)"));
  if (s.takes_writes) {
    std::string standbys = std::to_string(s.standbys) + " standby" + (s.standbys == 1 ? "" : "s") +
                           " attached, " + std::to_string(s.synchronous_standbys) + " synchronous";
    // Tests that a value is present, so a standby that has caught up prints "by 0 bytes".
    if (s.lag_bytes)
      standbys += "; the furthest behind by " + std::to_string(*s.lag_bytes) + " bytes";
    lines.push_back(standbys);
    // Two standbys may be attached and this still be printed, if neither is sync or quorum.
    if (s.synchronous_standbys == 0) {
      lines.push_back(
          "no synchronous standby: a change saved now is kept on this one machine only");
    }
  }
  if (!s.monitor_problem.empty()) lines.push_back("the monitor: " + s.monitor_problem);
  for (const std::string& node : s.formation) lines.push_back("formation: " + node);
  return lines;
}

}  // namespace quendavor
