// Connections to a server on another machine go encrypted, with the server's certificate
// verified, or not at all: on a server of the test's own that listens on 127.0.0.1 with TLS (a
// CA and a certificate for 127.0.0.1 and localhost made now with openssl), sslmode=verify-full
// connects encrypted and a wrong CA is refused with a clear reason; and the start of the program
// refuses a connection string that would reach another machine in clear text, saying what to
// set, unless database_tls = optional.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "db_store/db_settings.h"
#include "db_store/db_store.h"
#include "db_store/schema.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

// Checks database encryption from two sides. The fixture's suite set-up makes certificates, starts
// a PostgreSQL server through a script, adds TLS settings to its configuration and cycles it,
// leaving folders and port in static members from which the connection strings are built. The
// other test needs no server: it hands connection strings to clear_text_refusal and looks at the
// text that comes back. The order of the set-up matters, since the certificates and the port must
// exist before the configuration names them.
bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Port 0 in the zeroed address lets the kernel pick a port, getsockname reads the choice back, and
// the close releases it for the server to bind.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // A gtest ASSERT needs a function that returns void, so a failure here ends the process
    // instead.
    std::abort();
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// A CA, a certificate it signed for 127.0.0.1 and localhost, and a CA that signed nothing.
void make_certificates(const std::string& folder) {
  // std::system starts a new shell for each command, so the cd has to be repeated for the bare
  // file names to land in the folder.
  const std::string in = "cd " + folder + " && ";
  ASSERT_TRUE(shell(in + "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bank-ca "
                         "-keyout ca.key -out ca.pem"));
  ASSERT_TRUE(shell(in + "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca "
                         "-keyout other.key -out other.pem"));
  ASSERT_TRUE(shell(in + "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost "
                         "-keyout server.key -out server.csr"));
  std::ofstream(folder + "/names.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  ASSERT_TRUE(shell(in + "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
                         "-CAcreateserial -days 2 -extfile names.ext -out server.pem"));
}

class DbTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_ = new std::string(make_temporary_folder());
    certificates_ = new std::string(make_temporary_folder());
    make_certificates(*certificates_);
    port_ = free_port();
    ASSERT_TRUE(shell(std::string(QUENDAVOR_SOURCE_DIR) + "/tests/throwaway-postgres start " +
                      *state_ + "/server"));
    std::ifstream in(*state_ + "/server");
    std::string folder;
    std::getline(in, folder);
    // The server's key is its own: owned by the user it runs as, readable by no other.
    const std::string owner = getuid() == 0 ? "nobody" : std::to_string(getuid());
    // PostgreSQL does not start with a key file that others can read, nor does it run as root,
    // hence nobody when the tests run as root.
    ASSERT_TRUE(shell("cp " + *certificates_ + "/server.pem " + *certificates_ + "/server.key " +
                      folder + "/ && chown " + owner + " " + folder + "/server.pem " + folder +
                      "/server.key && chmod 600 " + folder + "/server.key"));
    // The last setting of a name wins in postgresql.conf, so appending overrides earlier values.
    std::ofstream(folder + "/data/postgresql.conf", std::ios::app)
        << "listen_addresses = '127.0.0.1'\nport = " << port_ << "\nssl = on\n"
        << "ssl_cert_file = '" << folder << "/server.pem'\nssl_key_file = '" << folder
        << "/server.key'\n";
    // hostssl matches TLS connections alone, and trust asks for no password.
    std::ofstream(folder + "/data/pg_hba.conf", std::ios::app)
        << "hostssl all all 127.0.0.1/32 trust\n";
    // listen_addresses and port take effect at server start, so the server has to go down and come
    // up again.
    ASSERT_TRUE(shell(std::string(QUENDAVOR_SOURCE_DIR) + "/tests/throwaway-postgres pause " +
                      *state_ + "/server"));
    ASSERT_TRUE(shell(std::string(QUENDAVOR_SOURCE_DIR) + "/tests/throwaway-postgres resume " +
                      *state_ + "/server"));
  }
  static void TearDownTestSuite() {
    (void)shell(std::string(QUENDAVOR_SOURCE_DIR) + "/tests/throwaway-postgres stop " + *state_ +
                "/server");
  }
  static std::string over_tcp(const std::string& how) {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=postgres " + how;
  }

  static std::string* state_;
  static std::string* certificates_;
  static int port_;
};

std::string* DbTlsTest::state_ = nullptr;
std::string* DbTlsTest::certificates_ = nullptr;
int DbTlsTest::port_ = 0;

// The two connections differ just in sslrootcert, so the refusal comes down to the CA.
TEST_F(DbTlsTest, VerifyFullConnectsEncryptedAndAWrongAuthorityIsRefused) {
  db_connection verified(over_tcp("sslmode=verify-full sslrootcert=" + *certificates_ + "/ca.pem"));
  ASSERT_FALSE(verified.open());
  store_error err;
  // The server reports on its own session: pg_backend_pid picks this connection's row, and the
  // cast to text gives "true" rather than "t".
  sql_result ssl =
      verified.run("SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()", {}, err);
  ASSERT_FALSE(err) << describe(err);
  EXPECT_EQ(ssl.bytes(0, 0), "true");
  db_connection deceived(
      over_tcp("sslmode=verify-full sslrootcert=" + *certificates_ + "/other.pem"));
  store_error refused = deceived.open();
  ASSERT_TRUE(refused);
  EXPECT_NE(reason_of(refused).find("certificate verify failed"), std::string::npos)
      << reason_of(refused);
}

TEST(DatabaseTlsTest, AConnectionToAnotherMachineInClearTextIsRefusedAtTheStart) {
  add_database_store();
  struct tls_case {
    const char* conninfo;
    const char* tls;
    bool refused;
  };
  // One remote host in a list is enough for a refusal, as in /run/postgresql,db2, and hostaddr
  // counts like host. The rows with "optional" pass though their hosts are remote.
  const tls_case cases[] = {
      {"host=db.bank.example dbname=bank", "", true},
      {"host=db.bank.example dbname=bank sslmode=require", "", true},  // no certificate checked
      {"host=db.bank.example dbname=bank sslmode=verify-ca sslrootcert=ca.pem", "", false},
      {"host=db1,db2 dbname=bank sslmode=verify-full", "", false},
      {"host=db1,db2 dbname=bank sslmode=verify-full", "optional", false},
      {"host=/run/postgresql dbname=bank", "", false},
      {"host=localhost dbname=bank", "", false},
      {"host=127.0.0.1 dbname=bank", "", false},
      {"host=/run/postgresql,db2 dbname=bank", "", true},
      {"postgresql://db.bank.example/bank", "", true},
      {"postgresql://db.bank.example/bank?sslmode=verify-full", "", false},
      {"host=db.bank.example dbname=bank", "optional", false},
      {"hostaddr=10.0.0.7 dbname=bank", "required", true},
  };
  for (const tls_case& c : cases) {
    std::string why = clear_text_refusal(c.conninfo, c.tls);
    EXPECT_EQ(!why.empty(), c.refused) << c.conninfo << " " << c.tls << ": " << why;
  }
  // With no sslmode in the string, the message names libpq's default, prefer.
  EXPECT_EQ(clear_text_refusal("host=db.bank.example dbname=bank", ""),
            "database reaches db.bank.example over the network with sslmode=prefer, which does "
            "not verify the server's certificate, so what a clerk types could be read or changed "
            "on the way: add sslmode=verify-full and sslrootcert=FILE (the CA that signed the "
            "server's certificate) to database, or set database_tls = optional where the network "
            "itself is trusted");
}

}  // namespace
}  // namespace quendavor::testing
