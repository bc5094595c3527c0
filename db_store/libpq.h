// libpq, the PostgreSQL client library, loaded the first time the database store needs it: a
// program that keeps its accounts in record.dat never loads it, nor the libraries it brings
// (TLS, Kerberos, LDAP), whose loading alone would double the time and the memory of every
// session that only logs in. Only db_store's own sources include this header.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace quendavor {

// The functions the store calls, by the names libpq gives them.
#define QUENDAVOR_LIBPQ_FUNCTIONS(F) \
  F(PQconnectdbParams)               \
  F(PQstatus)                        \
  F(PQfinish)                        \
  F(PQerrorMessage)                  \
  F(PQsetNoticeProcessor)            \
  F(PQexecParams)                    \
  F(PQexecPrepared)                  \
  F(PQsendQuery)                     \
  F(PQsendQueryParams)               \
  F(PQsendQueryPrepared)             \
  F(PQexec)                          \
  F(PQresultStatus)                  \
  F(PQresultErrorField)              \
  F(PQclear)                         \
  F(PQntuples)                       \
  F(PQgetisnull)                     \
  F(PQgetvalue)                      \
  F(PQgetlength)                     \
  F(PQputCopyData)                   \
  F(PQputCopyEnd)                    \
  F(PQgetResult)                     \
  F(PQisBusy)                        \
  F(PQconsumeInput)                  \
  F(PQsocket)                        \
  F(PQuser)                          \
  F(PQdb)                            \
  F(PQhost)                          \
  F(PQport)                          \
  F(PQbackendPID)                    \
  F(PQsslInUse)                      \
  F(PQconninfoParse)                 \
  F(PQconninfoFree)                  \
  F(PQfreemem)                       \
  F(PQencryptPasswordConn)           \
  F(PQsetSingleRowMode)              \
  F(PQgetCancel)                     \
  F(PQcancel)                        \
  F(PQfreeCancel)

struct libpq_functions {
// NOLINTNEXTLINE(bugprone-macro-parentheses): name is the member declared, not an expression.
#define QUENDAVOR_LIBPQ_MEMBER(name) decltype(&::name) name;
  QUENDAVOR_LIBPQ_FUNCTIONS(QUENDAVOR_LIBPQ_MEMBER)
#undef QUENDAVOR_LIBPQ_MEMBER
};

// Loads libpq once; null, with why said, when it cannot be loaded.
const libpq_functions* load_libpq(std::string& why);

// libpq's functions, once load_libpq has loaded them (a result or a connection exists only
// then).
const libpq_functions& libpq();

}  // namespace quendavor
