// libpq, the PostgreSQL client library, loaded the first time the database store needs it: a
// program that keeps its accounts in record.dat never loads it, nor the libraries it brings
// (TLS, Kerberos, LDAP), whose loading alone would double the time and the memory of every
// session that only logs in.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace quendavor {

// The functions the store calls, by the names libpq gives them.
struct libpq_functions {
  decltype(&::PQconnectdbParams) PQconnectdbParams;
  decltype(&::PQstatus) PQstatus;
  decltype(&::PQfinish) PQfinish;
  decltype(&::PQerrorMessage) PQerrorMessage;
  decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor;
  decltype(&::PQexecParams) PQexecParams;
  decltype(&::PQexecPrepared) PQexecPrepared;
  decltype(&::PQsendQueryParams) PQsendQueryParams;
  decltype(&::PQexec) PQexec;
  decltype(&::PQresultStatus) PQresultStatus;
  decltype(&::PQresultErrorField) PQresultErrorField;
  decltype(&::PQclear) PQclear;
  decltype(&::PQntuples) PQntuples;
  decltype(&::PQgetisnull) PQgetisnull;
  decltype(&::PQgetvalue) PQgetvalue;
  decltype(&::PQgetlength) PQgetlength;
  decltype(&::PQputCopyData) PQputCopyData;
  decltype(&::PQputCopyEnd) PQputCopyEnd;
  decltype(&::PQgetResult) PQgetResult;
  decltype(&::PQuser) PQuser;
  decltype(&::PQdb) PQdb;
  decltype(&::PQbackendPID) PQbackendPID;
};

// Loads libpq once; null, with why said, when it cannot be loaded.
const libpq_functions* load_libpq(std::string& why);

// libpq's functions, once load_libpq has loaded them (a result or a connection exists only
// then).
const libpq_functions& libpq();

}  // namespace quendavor
