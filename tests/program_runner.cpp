/*
 * Starts a program as a child in a given folder with a given environment, and brings back what it
 * writes, over pipes or on a pseudo-terminal. With pipes, one call feeds the input, gathers both
 * outputs and reaps the child. On a terminal, output reaches shown_ only while a waiting call
 * reads it, so a test alternates between waiting for text and typing. Under job control a process
 * in between plays the shell, and two pipes carry word of a stop and leave to go on.
 */
#include "tests/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <crypt.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

// How long a program is given to show what is waited for: ten seconds, stretched where the
// build runs slower.
constexpr std::chrono::seconds output_wait{10 * QUENDAVOR_TIMEOUT_FACTOR};

[[noreturn]] void exec_in(const std::string& program, const std::vector<std::string>& args,
                          const std::string& folder, const std::vector<std::string>& env) {
  // Runs in a forked child, so failures leave by _exit, which skips the test's own exit handlers
  // and unflushed buffers: 126 for the folder, 127 for a program that cannot be started.
  if (chdir(folder.c_str()) != 0) _exit(126);
  signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever the test ignores
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  environment.insert(environment.end(), env.begin(), env.end());
  // The pointers go into the strings themselves, so environment must be complete before the first
  // is taken.
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

int status_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // As shells report it: a program killed by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder, const std::vector<std::string>& env,
                           const std::string& input) {
  return run_program(program, args, folder, env, std::vector<std::string_view>{input});
}

program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder, const std::vector<std::string>& env,
                           const std::vector<std::string_view>& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A child that kept in[1] open would never see the end of its own input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    exec_in(program, args, folder, env);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // A blocking write of more than the pipe has room for could wait on a program that is itself
  // waiting for its output to be read.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  // Input the program does not read fails to be written, and is no signal to the test.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  program_result result;
  std::size_t piece = 0;  // written so far: the pieces before this one, and written of it
  std::size_t written = 0;
  while (piece < input.size() && input[piece].empty()) ++piece;
  // With nothing to send, the program meets end of input at once.
  if (piece == input.size()) {
    ::close(in[1]);
    in[1] = -1;
  }
  while (true) {
    // poll skips negative descriptors, so a stream set to -1 once closed simply drops out; the
    // loop ends when both outputs have.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0) break;
    if (poll(fds, 3, 60000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buffer[65536];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        } else {
          ::close(fds[i].fd);
          (i == 0 ? out[0] : err[0]) = -1;
        }
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      std::string_view rest = input[piece].substr(written);
      ssize_t n = write(in[1], rest.data(), rest.size());
      if (n > 0) written += static_cast<std::size_t>(n);
      // A full pipe leaves the place as it is for the next round; another error, such as EPIPE,
      // gives up the remaining input.
      if (n < 0 && errno != EAGAIN) piece = input.size();
      // Steps over empty pieces too: with "ab", "" and "c", two bytes written move piece from 0
      // past 1 to 2, with written back at 0.
      for (; piece < input.size() && written == input[piece].size(); written = 0) ++piece;
      if (piece == input.size()) {
        ::close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) ::close(in[1]);
  sigaction(SIGPIPE, &before, nullptr);
  int raw = 0;
  rusage used{};
  // wait4 gives the usage of this child alone; Linux counts ru_maxrss in KiB.
  wait4(pid, &raw, 0, &used);
  result.status = status_of(raw);
  result.peak_kib = used.ru_maxrss;
  return result;
}

namespace {

// A shell's part in job control: runs the program as a foreground job, and while it is
// stopped, says so on stopped and waits on go before it continues it.
[[noreturn]] void run_as_job(const std::string& program, const std::vector<std::string>& args,
                             const std::string& folder, const std::vector<std::string>& env,
                             int stopped, int go) {
  // Once the job has the terminal, this process is in the background, where tcsetpgrp would
  // otherwise stop it. The job inherits this and resets it only after its own tcsetpgrp.
  signal(SIGTTOU, SIG_IGN);
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    signal(SIGTTOU, SIG_DFL);
    exec_in(program, args, folder, env);
  }
  // Set on both sides of the fork, so the group exists whichever process runs first.
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  for (;;) {
    int raw = 0;
    if (waitpid(job, &raw, WUNTRACED) < 0) _exit(126);
    if (!WIFSTOPPED(raw)) _exit(status_of(raw) & 0xff);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    char byte = 's';
    if (write(stopped, &byte, 1) != 1 || read(go, &byte, 1) != 1) _exit(126);
    // The terminal is handed over before SIGCONT, so the job wakes already in the foreground; -job
    // reaches its whole group.
    tcsetpgrp(STDIN_FILENO, job);
    kill(-job, SIGCONT);
  }
}

}  // namespace

terminal_session::terminal_session(const std::string& program, const std::string& folder,
                                   const std::vector<std::string>& env, bool job_control,
                                   const std::vector<std::string>& args) {
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 120;
  int stopped[2] = {-1, -1};
  int go[2] = {-1, -1};
  if (job_control && (pipe(stopped) != 0 || pipe(go) != 0)) return;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    if (job_control) run_as_job(program, args, folder, env, stopped[1], go[0]);
    exec_in(program, args, folder, env);
  }
  if (job_control) {
    ::close(stopped[1]);
    ::close(go[0]);
    stopped_ = stopped[0];
    continue_ = go[1];
  }
}

bool terminal_session::wait_until_stopped() {
  auto deadline = std::chrono::steady_clock::now() + output_wait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{stopped_, POLLIN, 0}, {master_, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    // Output is taken in meanwhile, so a full terminal cannot keep the program from reaching its
    // stop.
    if (fds[1].revents & POLLIN) read_some(0);
    if (fds[0].revents & POLLIN) {
      char byte = 0;
      return read(stopped_, &byte, 1) == 1;
    }
  }
  return false;
}

void terminal_session::continue_in_foreground() {
  char byte = 'c';
  ssize_t n = write(continue_, &byte, 1);
  (void)n;
}

void terminal_session::send_signal(int signal_number) {
  // Under job control pid_ is the process playing the shell, not the program it runs.
  if (pid_ > 0) kill(pid_, signal_number);
}

terminal_session::~terminal_session() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, stopped_, continue_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool terminal_session::read_some(int timeout_ms) {
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return false;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  // On Linux a read here fails once the program's side is closed, so false means either silence or
  // the end.
  if (n <= 0) return false;
  shown_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool terminal_session::wait_for(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + output_wait;
  // Searches everything gathered in shown_, so text shown before the call counts at once.
  while (shown_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    read_some(100);
  }
  return true;
}

void terminal_session::type(const std::string& keys) {
  ssize_t n = write(master_, keys.data(), keys.size());
  (void)n;
}

int terminal_session::wait_for_exit() {
  // Drains until 200 ms pass without output or the terminal closes, and only then waits for the
  // exit.
  while (read_some(200)) {
  }
  int raw = 0;
  waitpid(pid_, &raw, 0);
  // Keeps the destructor and send_signal from signalling a process already reaped.
  pid_ = -1;
  return status_of(raw);
}

bool terminal_session::echo_is_on() const {
  termios settings{};
  tcgetattr(master_, &settings);
  return (settings.c_lflag & ECHO) != 0;
}

void program_test::SetUp() {
  folder_ = make_temporary_folder();
  crypt_data data{};
  // crypt_rn needs data zeroed before first use; the low round count keeps hashing quick, since
  // SetUp runs for each test.
  std::string hash = crypt_rn("Secret-1", "$6$rounds=1000$e2etestsalt$", &data, sizeof data);
  write_config("login_password_hash = " + hash + "\ndelay_ns_per_count = 0\n");
}

void program_test::TearDown() {
  std::filesystem::remove_all(folder_);
}

void program_test::write_config(const std::string& text) {
  write_file(folder_ + "/config", text);
  chmod((folder_ + "/config").c_str(), 0600);
}

std::vector<std::string> program_test::env(std::vector<std::string> more) const {
  more.push_back("QUENDAVOR_CONFIG=" + folder_ + "/config");
  return more;
}

program_result program_test::run(const std::string& input) const {
  return run_program(QUENDAVOR_BINARY, {}, folder_, env(), input);
}

std::optional<std::string> program_test::record_dat() const {
  return read_file(folder_ + "/record.dat");
}

}  // namespace quendavor::testing
