// What a config file says of the database store (store = postgresql): its settings, checked as
// the config is read, and what they make of a connection. A program that can keep the accounts
// in the database makes the store known before it reads the config.
#pragma once

#include <map>
#include <string>

#include "db_store/connection.h"

namespace quendavor {

// Makes store = postgresql and its settings known to the settings room: database (a libpq
// connection string with no password in it), database_wait (seconds the program waits for a
// server that went away, 0 to 3600; 60), database_lock_wait (seconds a change waits for its
// account's lock, 1 to 600; 5), database_monitor (a pg_auto_failover monitor's connection
// string), database_standby (required or optional: whether a synchronous standby is expected),
// database_tls (required or optional: whether a TCP connection to another machine must verify
// the server's certificate).
void add_database_store();

// Why a database connection string will not do: libpq cannot read it, or it holds a password
// (which belongs in ~/.pgpass, a service file or PGPASSWORD). Empty when it will.
std::string connection_string_refusal(const std::string& conninfo);

// Why the connection string would reach a server on another machine in clear text, or without
// the server's certificate verified (sslmode verify-ca or verify-full), with what to set; empty
// when it would not, or when tls is "optional".
// key: the setting that holds the connection string, as the reason names it.
std::string clear_text_refusal(const std::string& conninfo, const std::string& tls,
                               const std::string& key = "database");

// The bounds and the monitor the store's settings give a clerk's connection.
connection_options database_options(const std::map<std::string, std::string>& store_settings);

}  // namespace quendavor
