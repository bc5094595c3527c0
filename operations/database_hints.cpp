/*
 * Matches fixed pieces of the server's or libpq's message against known failures and answers with
 * the first hint that fits, or with an empty string. connection_hint tries the messages that quote
 * a name first, since name_between can carry that name into the advice, and then those known by a
 * phrase alone. change_hint uses phrases only. Both share refused_a_right and the owner_only text.
 * The match is exact, case included, so a message in another language gets no hint.
 */
#include "operations/database_hints.h"

namespace quendavor {
namespace {

// The name between start and end in reason ("pedro" in: role "pedro" does not exist), or an
// empty string when they are not there or the name holds a quote, which would make a command
// that names it mean something else.
std::string name_between(std::string_view reason, std::string_view start, std::string_view end) {
  std::size_t at = reason.find(start);
  if (at == std::string_view::npos) return {};
  std::size_t from = at + start.size();
  // The end is looked for only past the start, so the name is what lies between the first start
  // and the next end. An empty name gives the same empty result as no match, and callers take both
  // as not this failure.
  std::size_t to = reason.find(end, from);
  if (to == std::string_view::npos) return {};
  std::string_view name = reason.substr(from, to - from);
  // Also drops a match that ran too far: in role "a" and role "b" does not exist, the text taken
  // would begin at a and hold quotes.
  if (name.find_first_of("\"'\\") != std::string_view::npos) return {};
  return std::string(name);
}

bool says(std::string_view reason, std::string_view text) {
  return reason.find(text) != std::string_view::npos;
}

// The server's refusals of a right ("permission denied for table accounts", "... to create
// role"); the system's own "Permission denied", of a file, is another matter.
bool refused_a_right(std::string_view reason) {
  return says(reason, "permission denied for ") || says(reason, "permission denied to ");
}

constexpr std::string_view owner_only =
    "only the owner of the accounts, quendavor_owner, may do this: run it as a role in "
    "quendavor_owner, such as the one that ran quendavor-db init (postgres)";

}  // namespace

std::string connection_hint(std::string_view reason) {
  if (std::string role = name_between(reason, "role \"", "\" does not exist"); !role.empty()) {
    return "quendavor-db init --clerk " + role +
           ", run as the database's owner (the role that ran quendavor-db init), adds the role " +
           role + " as a clerk";
  }
  if (std::string name = name_between(reason, "database \"", "\" does not exist"); !name.empty()) {
    return "the server has no database " + name + ": its administrator makes it (createdb " + name +
           " as postgres), then quendavor-db init gives it the accounts";
  }
  if (std::string user = name_between(reason, "Peer authentication failed for user \"", "\"");
      !user.empty()) {
    return "on this machine the server lets an operating-system user in only as the role of "
           "the same name: log in as " +
           user + ", or name your own role with user= in the database setting";
  }
  if (std::string user = name_between(reason, "password authentication failed for user \"", "\"");
      !user.empty()) {
    return "the server holds another password for " + user +
           ": put the right one in ~/.pgpass (host:port:database:" + user + ":password, mode 0600)";
  }
  if (says(reason, "no pg_hba.conf entry for")) {
    return "the server's pg_hba.conf lets no one in from here as this role: its administrator "
           "adds a line for this host, role and database";
  }
  if (says(reason, "fe_sendauth: no password supplied")) {
    return "the server asks this role for a password: put it in ~/.pgpass "
           "(host:port:database:role:password, mode 0600)";
  }
  // The first is what a missing Unix socket gives, the second a host or socket where nothing
  // listens; the step to take is the same.
  if (says(reason, "failed: No such file or directory") ||
      says(reason, "failed: Connection refused")) {
    return "no server answers there: start it (pg_lsclusters shows Debian's servers), or name "
           "where it is with host= in the database setting";
  }
  if (refused_a_right(reason)) return std::string(owner_only);
  return {};
}

std::string change_hint(std::string_view reason) {
  // Comes before the lost-server phrases because one message can hold both: a login refused with
  // permission denied for database also begins with connection to server, and waiting for the
  // server would not mend it.
  if (refused_a_right(reason)) return std::string(owner_only);
  if (says(reason, "server closed the connection") || says(reason, "terminating connection") ||
      says(reason, "no connection to the server") || says(reason, "connection to server") ||
      says(reason, "could not receive data from server") ||
      says(reason, "could not send data to server")) {
    return "the server was lost: make the change again once it is back (the next operation "
           "connects again)";
  }
  // The server begins its lock timeout and statement timeout messages alike with these words, so
  // one test covers both.
  if (says(reason, "canceling statement due to")) {
    return "the server stopped waiting: make the change again";
  }
  return {};
}

}  // namespace quendavor
