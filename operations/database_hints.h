// What to do next, in one line, after a failure whose reason is the PostgreSQL server's or
// libpq's own: the failures a clerk or whoever runs the server meets, each with the step that
// mends it. Each returns an empty string for a reason it does not know.
#pragma once

#include <string>
#include <string_view>

namespace quendavor {

// After the server could not be reached or refused the login (at the start, or for a tool):
// a role or database missing, an authentication refused, no server listening, a right refused.
std::string connection_hint(std::string_view reason);

// After a change, or the reading before it, that the server did not carry out: the server
// lost or out of reach, a wait cut short, a right refused.
std::string change_hint(std::string_view reason);

}  // namespace quendavor
