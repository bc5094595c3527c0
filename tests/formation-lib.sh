# What tests/throwaway-formation (every node on 127.0.0.1) and tests/netns-formation (every node
# on a network namespace of its own) share: making a pg_auto_failover formation from a table of
# its hosts, killing and starting its nodes, asking which takes writes, and the commands both
# answer. Sourced, never run.
#
# The caller sets `folder` (the formation's folder), `bin` (the server's binaries) and `me` (its
# name, for messages), and writes "$folder/hosts" before making the formation: one host a line,
# NAME ADDRESS PORT NAMESPACE ("-" for none), the monitor named monitor, the data nodes node1,
# node2, ..., and, where there is one, the host the tests look from named observer.

fail() { echo "$me: $*" >&2; exit 1; }

bindir() {
  local dir
  if command -v pg_config >/dev/null; then
    dir=$(pg_config --bindir)
    [ -x "$dir/initdb" ] && { echo "$dir"; return; }
  fi
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [ -x "$dir/initdb" ] && { echo "$dir"; return; }
  done
  fail "no PostgreSQL server is installed (no initdb from pg_config --bindir or under" \
       "/usr/lib/postgresql/*/bin): install Debian's postgresql package"
}

need_pg_autoctl() {
  command -v pg_autoctl >/dev/null ||
    fail "no pg_autoctl: install Debian's pg-auto-failover-cli and postgresql-15-auto-failover" \
         "(scripts/install-deps tests installs them)"
}

host_field() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$folder/hosts"; }
address_of() { host_field "$1" 2; }
port_of() { host_field "$1" 3; }
data_nodes() { awk '$1 ~ /^node[0-9]+$/ { print $1, $2, $3 }' "$folder/hosts"; }

# Runs a command on a host: in its namespace, where it has one.
in_host() {
  local ns
  ns=$(host_field "$1" 4)
  shift
  if [ -z "$ns" ] || [ "$ns" = - ]; then "$@"; else ip netns exec "$ns" "$@"; fi
}

# Runs a command where the tests look from: the observer's namespace, or here.
from_observer() {
  if [ -n "$(host_field observer 1)" ]; then in_host observer "$@"; else "$@"; fi
}

# Runs a command on a host as the formation's user (nobody when this is root, else this user),
# with pg_autoctl's config, state and pid files kept in the folder.
as_server() {
  local host=$1
  shift
  local env=(env -i PATH="$bin:/usr/bin:/bin" HOME="$folder/home" PGUSER=postgres
             XDG_CONFIG_HOME="$folder/xdg/config" XDG_DATA_HOME="$folder/xdg/data"
             XDG_RUNTIME_DIR="$folder/xdg/run" PGHOST="$folder/sockets" LANG=C.UTF-8)
  if [ "$(id -u)" -eq 0 ]; then
    (cd "$folder" && in_host "$host" setpriv --reuid="$(id -u nobody)" \
       --regid="$(id -g nobody)" --clear-groups -- "${env[@]}" "$@")
  else
    (cd "$folder" && in_host "$host" "${env[@]}" "$@")
  fi
}

monitor_uri() {
  echo "postgres://autoctl_node@$(address_of monitor):$(port_of monitor)/pg_auto_failover?sslmode=disable"
}

psql_at() {  # psql_at NODE DATABASE SQL: one answer a line, fields split by |
  from_observer "$bin/psql" -X -q -A -t -v ON_ERROR_STOP=1 \
    -d "host=$(address_of "$1") port=$(port_of "$1") user=postgres dbname=$2 connect_timeout=2" \
    -c "$3"
}
ask_monitor() {
  from_observer "$bin/psql" -X -q -A -t -v ON_ERROR_STOP=1 -d "$(monitor_uri)&connect_timeout=2" \
    -c "$1"
}

# Whether a process runs: a killed one its parent has not reaped yet does not.
running() {
  local fields
  fields=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  fields=${fields##*) }
  [ "${fields%% *}" != Z ]
}

# The pid of a node's `pg_autoctl run`, or nothing when it has none running.
keeper_pid() {
  local file="$folder/xdg/run/pg_autoctl$folder/$1/pg_autoctl.pid" pid
  [ -f "$file" ] || return 0
  pid=$(head -1 "$file")
  [ -n "$pid" ] && running "$pid" && echo "$pid"
  return 0
}

# Every process of a node: its keeper, the postmaster its data folder names, and all their
# descendants.
node_pids() {
  local roots=() pid
  pid=$(keeper_pid "$1")
  [ -n "$pid" ] && roots+=("$pid")
  if [ -f "$folder/$1/postmaster.pid" ]; then
    pid=$(head -1 "$folder/$1/postmaster.pid")
    [ -n "$pid" ] && running "$pid" && roots+=("$pid")
  fi
  [ ${#roots[@]} -gt 0 ] || return 0
  ps -e -o pid=,ppid= | awk -v roots="${roots[*]}" '
    { parent[$1] = $2; order[NR] = $1 }
    END {
      n = split(roots, r, " "); for (i = 1; i <= n; i++) take[r[i]] = 1
      do { grew = 0
           for (i = 1; i <= NR; i++) { p = order[i]
             if (!(p in take) && (parent[p] in take)) { take[p] = 1; grew = 1 } } } while (grew)
      for (p in take) print p
    }'
}

# SIGKILL to every process of a node at once, as if its machine died: stopped first, so no
# keeper starts another postgres between the listing and the kill.
kill_node() {
  local pids round
  for round in 1 2 3; do
    mapfile -t pids < <(node_pids "$1")
    [ ${#pids[@]} -gt 0 ] || return 0
    kill -STOP "${pids[@]}" 2>/dev/null || true
    mapfile -t pids < <(node_pids "$1")
    kill -KILL "${pids[@]}" 2>/dev/null || true
    for _ in $(seq 50); do
      local alive=no p
      for p in "${pids[@]}"; do running "$p" && alive=yes; done
      [ $alive = no ] && break
      sleep 0.1
    done
  done
  [ -z "$(node_pids "$1")" ] || fail "node $1 would not die"
}

run_keeper() {  # run_keeper NODE: `pg_autoctl run` in the background, logging to NODE.log
  as_server "$1" setsid -f "$(command -v pg_autoctl)" run --pgdata "$folder/$1" \
    </dev/null >>"$folder/$1.log" 2>&1
}

# Starts a killed node's keeper again, once the processes of the old one are gone: one killed
# lingers until it is reaped, and pg_autoctl and postgres take a pid that is still there for
# one that runs, and refuse to start.
revive_node() {
  local name=$1 pid file old="" deadline
  [ -z "$(keeper_pid "$name")" ] || fail "node $name runs already"
  for file in "$folder/xdg/run/pg_autoctl$folder/$name/pg_autoctl.pid" \
              "$folder/$name/postmaster.pid"; do
    [ -f "$file" ] && old+=" $(head -1 "$file")"
  done
  deadline=$((SECONDS + 30))
  for pid in $old; do
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  done
  run_keeper "$name"
  deadline=$((SECONDS + 20))
  until [ -n "$(keeper_pid "$name")" ]; do
    [ $SECONDS -lt $deadline ] || { tail -5 "$folder/$name.log" >&2; fail "node $name did not start"; }
    sleep 0.2
  done
}

# The states the monitor holds, "NAME REPORTED ASSIGNED HEALTH" a line (health 1: its last
# checks passed).
node_states() {
  ask_monitor "SELECT nodename || ' ' || reportedstate || ' ' || goalstate || ' ' || health
               FROM pgautofailover.node ORDER BY nodeid" 2>/dev/null
}

# One primary, the rest secondaries, each as the monitor wants it and passing its checks.
settled() {
  local states
  states=$(node_states) || return 1
  [ -n "$states" ] || return 1
  [ "$(echo "$states" | wc -l)" -eq "$(data_nodes | wc -l)" ] || return 1
  echo "$states" | awk '$2 != $3 || $4 != 1 || ($2 != "primary" && $2 != "secondary") { bad = 1 }
                        END { exit bad }' || return 1
  [ "$(echo "$states" | awk '$2 == "primary"' | wc -l)" -eq 1 ]
}

wait_settled() {  # wait_settled SECONDS
  local deadline=$((SECONDS + $1))
  while ! settled; do
    [ $SECONDS -lt $deadline ] || {
      node_states >&2 || true
      fail "the formation in $folder did not settle in $1 s (its logs: $folder/*.log)"
    }
    sleep 0.2
  done
}

# The data nodes that answer as a primary (not in recovery) right now; what the others
# answered goes to asked.log.
writable_nodes() {
  local name address port answer
  while read -r name address port; do
    answer=$(psql_at "$name" postgres 'SELECT pg_is_in_recovery()' 2>&1) || true
    if [ "$answer" = f ]; then
      echo "$name"
    else
      echo "$name: ${answer:-no answer}" >>"$folder/asked.log"
    fi
  done < <(data_nodes)
  return 0
}

node_named() {  # node_named NODE|primary|secondary: the node's name
  local found
  case $1 in
    primary)
      found=$(writable_nodes)
      [ -n "$found" ] || {
        node_states >&2 || true
        tail -n "$(data_nodes | wc -l)" "$folder/asked.log" >&2
        fail "no data node takes writes now"
      }
      [ "$(echo "$found" | wc -l)" -eq 1 ] || fail "more than one node takes writes:" $found
      echo "$found"
      ;;
    secondary)
      found=$(node_states | awk '$2 == "secondary" { print $1; exit }')
      [ -n "$found" ] || fail "the monitor holds no node secondary now"
      echo "$found"
      ;;
    *)
      [[ $1 =~ ^node[0-9]+$ ]] && [ -n "$(port_of "$1")" ] || fail "no data node named '$1'"
      echo "$1"
      ;;
  esac
}

# Settings that go after pg_autoctl's own (postgresql.auto.conf is read last); a secondary
# gets them with its base backup.
server_settings() {
  echo "unix_socket_directories = '$folder/sockets'"
  echo "shared_buffers = 32MB"
  echo "max_connections = 100"
  # Shared memory that lives in the data folder, so a node killed outright leaves none behind.
  echo "dynamic_shared_memory_type = mmap"
  if [ "$durable" = no ]; then
    echo "fsync = off"  # full_page_writes stays on: a rejoin's pg_rewind needs it
  fi
}

initdb_node() {  # initdb_node NAME
  as_server "$1" "$bin/initdb" -D "$folder/$1" -U postgres -A trust -E UTF8 --locale=C \
    --no-sync >"$folder/$1-initdb.log" 2>&1 ||
    { cat "$folder/$1-initdb.log" >&2; fail "initdb failed for $1"; }
  server_settings >>"$folder/$1/postgresql.auto.conf"
  [ ${#hba_lines[@]} -eq 0 ] || printf '%s\n' "${hba_lines[@]}" >>"$folder/$1/pg_hba.conf"
}

# Makes and starts the formation the hosts table names: the monitor, then node1 as primary,
# then each other node as its standby. Uses durable, defaults and dbname (yes/no, yes/no, a
# name), hba_lines (lines for each pg_hba.conf beyond initdb's) and create_options (more
# options of `pg_autoctl create postgres`).
make_formation() {
  mkdir -p "$folder"/{home,sockets,xdg/config,xdg/data,xdg/run}
  chmod 700 "$folder" "$folder/xdg/run"
  [ "$(id -u)" -eq 0 ] && chown -R nobody: "$folder"
  local name address port deadline nodes
  nodes=$(data_nodes | wc -l)

  initdb_node monitor
  if [ "$defaults" = no ]; then
    # Each node checked every second, one retry after half a second, unhealthy after 2 s; a
    # failover's old primary given 5 s to step down.
    cat >>"$folder/monitor/postgresql.auto.conf" <<EOF
pgautofailover.health_check_period = 1000
pgautofailover.health_check_timeout = 1000
pgautofailover.health_check_max_retries = 1
pgautofailover.health_check_retry_delay = 500
pgautofailover.node_considered_unhealthy_timeout = 2000
pgautofailover.primary_demote_timeout = 5000
EOF
  fi
  as_server monitor pg_autoctl create monitor --pgdata "$folder/monitor" \
    --pgport "$(port_of monitor)" --hostname "$(address_of monitor)" \
    --listen "$(address_of monitor)" --auth trust --no-ssl >"$folder/monitor.log" 2>&1 ||
    { tail -20 "$folder/monitor.log" >&2; fail "the monitor could not be made"; }
  run_keeper monitor
  deadline=$((SECONDS + 60))
  until ask_monitor "SELECT 1" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { tail -20 "$folder/monitor.log" >&2; fail "the monitor did not start"; }
    sleep 0.2
  done

  initdb_node node1
  if [ "$defaults" = no ]; then
    # A standby silent for 5 s no longer counts as one, so a primary cut off from the
    # monitor and its standby finds itself alone and steps down.
    echo "wal_sender_timeout = 5s" >>"$folder/node1/postgresql.auto.conf"
  fi
  while read -r name address port; do
    as_server "$name" pg_autoctl create postgres --pgdata "$folder/$name" --pgport "$port" \
      --hostname "$address" --listen "$address" --auth trust --no-ssl --name "$name" \
      --dbname "$dbname" --monitor "$(monitor_uri)" "${create_options[@]}" \
      >"$folder/$name.log" 2>&1 ||
      { tail -20 "$folder/$name.log" >&2; fail "data node $name could not be made"; }
    if [ "$defaults" = no ]; then
      # The primary's own check: no monitor and no standby for 3 s, and it demotes itself.
      as_server "$name" pg_autoctl config set --pgdata "$folder/$name" \
        timeout.network_partition_timeout 3 >/dev/null
    fi
    run_keeper "$name"
    if [ "$name" = node1 ]; then
      deadline=$((SECONDS + 60))
      until [ "$(node_states | awk '$1 == "node1" { print $2 }')" = single ]; do
        [ $SECONDS -lt $deadline ] || { tail -20 "$folder/node1.log" >&2; fail "node1 did not start"; }
        sleep 0.2
      done
    fi
  done < <(data_nodes)
  wait_settled 120
  if [ "$nodes" -ge 3 ]; then
    # What `pg_autoctl set formation number-sync-standbys 1` does, without its parsing of
    # --pgdata (pg_autoctl 2.0 reads the value wrong after it).
    ask_monitor "SELECT pgautofailover.set_formation_number_sync_standbys('default', 1)" \
      >/dev/null || fail "number_sync_standbys 1 was refused"
    wait_settled 60
  fi
}

conninfo() {  # conninfo [NODE]: every data node, or one
  local name address port hosts="" ports=""
  while read -r name address port; do
    [ -z "${1:-}" ] || [ "$name" = "$1" ] || continue
    hosts+="${hosts:+,}$address"
    ports+="${ports:+,}$port"
  done < <(data_nodes)
  [ -n "$ports" ] || fail "no data node named '$1'"
  echo "host=$hosts port=$ports user=postgres dbname=postgres target_session_attrs=read-write"
}

# Kills every node and the monitor, and removes the System V segment each postmaster holds
# (one killed outright leaves it). The caller sweeps what else its hosts may run.
stop_servers() {
  local name file shm
  for name in $(awk '$1 == "monitor" || $1 ~ /^node[0-9]+$/ { print $1 }' "$folder/hosts" \
                2>/dev/null); do
    kill_node "$name" || true
  done
  for file in "$folder"/*/postmaster.pid; do
    [ -f "$file" ] || continue
    shm=$(sed -n 7p "$file" | awk '{ print $2 }')
    [ -n "$shm" ] && ipcrm -m "$shm" 2>/dev/null || true
  done
}

# The commands both fixtures answer alike; returns 1 for one it does not know.
common_command() {
  local name
  case $1 in
    conninfo) conninfo "${2:-}" ;;
    monitor) monitor_uri ;;
    nodes) data_nodes | awk '{ print $1, $3 }' ;;
    folder) echo "$folder" ;;
    primary) node_named primary ;;
    secondary) node_named secondary ;;
    kill)
      [ $# -ge 2 ] || fail "kill takes a node: NAME, primary or secondary"
      name=$(node_named "$2")
      kill_node "$name"
      echo "$name"
      ;;
    revive)
      [ $# -ge 2 ] || fail "revive takes a node's name"
      revive_node "$(node_named "$2")"
      ;;
    switchover)
      as_server monitor pg_autoctl perform switchover --pgdata "$folder/monitor" --wait 60 \
        >>"$folder/switchover.log" 2>&1 ||
        { tail -20 "$folder/switchover.log" >&2; fail "the switchover failed"; }
      ;;
    wait) wait_settled "${2:-120}" ;;
    state) as_server monitor pg_autoctl show state --pgdata "$folder/monitor" ;;
    states) node_states ;;
    *) return 1 ;;
  esac
}
