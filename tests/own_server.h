// A PostgreSQL server of a test's own (tests/throwaway-postgres), for a test that does to its
// server what would hold up every other test's: stops it, holds up its commits.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/test_files.h"

namespace quendavor::testing {

class own_server {
 public:
  own_server() : state_(folder_.path() + "/server") {
    if (!script("start", " >/dev/null")) std::abort();
    std::ifstream in(state_);
    std::getline(in, socket_folder_);
  }
  ~own_server() {
    if (!script("stop", " >/dev/null")) std::cerr << "the test's server did not stop\n";
  }
  own_server(const own_server&) = delete;
  own_server& operator=(const own_server&) = delete;

  std::string conninfo(const std::string& database, const std::string& user = "postgres") const {
    return "host=" + socket_folder_ + " port=5432 user=" + user + " dbname=" + database;
  }
  // Stops the server at once, keeping its data; resume starts it again.
  bool pause() { return script("pause", " fast"); }
  bool resume() { return script("resume", ""); }

 private:
  bool script(const char* command, const char* rest) const {
    std::string line = std::string(QUENDAVOR_SOURCE_DIR) + "/tests/throwaway-postgres " + command +
                       " " + state_ + rest;
    return std::system(line.c_str()) == 0;
  }

  in_temporary_folder folder_;
  std::string state_;
  std::string socket_folder_;
};

}  // namespace quendavor::testing
