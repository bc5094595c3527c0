// Every path by which a change is committed (a copy written ahead, a locked pass, an append),
// for every change (transaction, update, removal, opening), held to the rules of two clerks:
// another copy's change meanwhile is kept, or this change is refused with its reason;
// record.dat keeps its mode; and the change is made durable under the lock: the new copy
// synced before the rename and the folder synced after it (for an append, the line synced, and
// the folder when the file is new).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <vector>

#include "files/file_system.h"
#include "store/account_store.h"
#include "tests/dialogue.h"

namespace quendavor::testing {
namespace {

// The file system as it is, with a log of the calls that make a change durable: the
// exclusive lock and its release, writes, fsyncs, the naming of a copy written ahead and the
// rename. Without unnamed files it is a file system that has none.
class logging_file_system : public file_system {
 public:
  explicit logging_file_system(bool unnamed_files) : unnamed_files_(unnamed_files) {}

  int open(const char* path, int flags, mode_t mode) override {
    int fd = file_system::open(path, flags, mode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  int open_unnamed(const char* folder, mode_t mode) override {
    if (!unnamed_files_) {
      errno = EOPNOTSUPP;
      return -1;
    }
    int fd = file_system::open_unnamed(folder, mode);
    if (fd >= 0) paths_[fd] = "the unnamed copy";
    return fd;
  }
  int link_unnamed(int fd, const char* path) override {
    int result = file_system::link_unnamed(fd, path);
    if (result == 0) log(std::string("name ") + path);
    return result;
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    std::string call = "write " + paths_[fd];
    if (log_.empty() || log_.back() != call) log(call);
    return file_system::write(fd, buffer, size);
  }
  int fsync(int fd) override {
    log("fsync " + paths_[fd]);
    return file_system::fsync(fd);
  }
  int flock(int fd, int operation) override {
    int result = file_system::flock(fd, operation);
    if (result == 0 && (operation & LOCK_EX) != 0) {
      log("lock");
      locked_ = fd;
    }
    return result;
  }
  int close(int fd) override {
    if (fd == locked_) {
      log("unlock");
      locked_ = -1;
    }
    paths_.erase(fd);
    return file_system::close(fd);
  }
  int rename(const char* from, const char* to) override {
    int result = file_system::rename(from, to);
    if (result == 0) log(std::string("rename ") + from + " " + to);
    return result;
  }

  const std::vector<std::string>& calls() const { return log_; }

 private:
  void log(const std::string& call) { log_.push_back(call); }

  bool unnamed_files_;
  std::map<int, std::string> paths_;
  std::vector<std::string> log_;
  int locked_ = -1;
};

enum class change { transaction, update, removal, opening };
enum class other_copy { does_nothing, makes_a_change_kept, makes_a_conflicting_change };

const char* name_of(change c) {
  switch (c) {
    case change::transaction:
      return "transaction";
    case change::update:
      return "update";
    case change::removal:
      return "removal";
    case change::opening:
      return "opening";
  }
  return "?";
}

std::string with(std::string line, const std::string& from, const std::string& to) {
  return line.replace(line.find(from), from.size(), to);
}

const std::string dan =
    "106 Dan 1/1/1990 36 Cebu 9 9170000001.000000 saving 50.000000 12/25/2026\n";
const std::string bea =
    "106 Bea 1/1/2000 26 Iloilo 5 9170000000.000000 saving 10.000000 12/25/2026\n";
const std::string cy =
    "107 Cy 1/1/2000 26 Iloilo 5 9170000000.000000 saving 10.000000 12/25/2026\n";

// One cell of the table: a change made along a path while another copy does what it does.
struct cell {
  const char* path;
  change what;
  bool unnamed_files;
  other_copy other;
  bool record_dat_exists = true;
};

const cell cells[] = {
    {"written ahead", change::transaction, true, other_copy::does_nothing},
    {"written ahead, then a locked pass", change::transaction, true,
     other_copy::makes_a_change_kept},
    {"written ahead, then a locked pass", change::transaction, true,
     other_copy::makes_a_conflicting_change},
    {"locked pass", change::transaction, false, other_copy::does_nothing},
    {"locked pass", change::transaction, false, other_copy::makes_a_change_kept},
    {"locked pass", change::transaction, false, other_copy::makes_a_conflicting_change},
    {"written ahead", change::update, true, other_copy::does_nothing},
    {"written ahead, then a locked pass", change::update, true, other_copy::makes_a_change_kept},
    {"written ahead, then a locked pass", change::update, true,
     other_copy::makes_a_conflicting_change},
    {"locked pass", change::update, false, other_copy::does_nothing},
    {"locked pass", change::update, false, other_copy::makes_a_change_kept},
    {"locked pass", change::update, false, other_copy::makes_a_conflicting_change},
    // A removal asks only the number: it reads, writes and commits in its one locked pass.
    {"locked pass", change::removal, true, other_copy::does_nothing},
    {"locked pass", change::removal, true, other_copy::makes_a_change_kept},
    {"append", change::opening, true, other_copy::does_nothing},
    {"append, read again", change::opening, true, other_copy::makes_a_change_kept},
    {"append, read again", change::opening, true, other_copy::makes_a_conflicting_change},
    {"append to a new file", change::opening, true, other_copy::does_nothing, false},
};

class ChangePathsTest : public dialogue_test {
 protected:
  // What the other copy does while the clerk answers; it works on the real file system.
  void other_copy_acts(change what, other_copy other) {
    use_file_system(nullptr);
    if (other == other_copy::makes_a_change_kept) {
      if (what == change::opening) {
        another_copy_appends(cy);
      } else {
        another_copy_deposits(101, 10);
      }
    } else if (other == other_copy::makes_a_conflicting_change) {
      if (what == change::opening) {
        another_copy_appends(bea);
      } else {
        another_copy_removes(101);
      }
    }
    use_file_system(fs_.get());
  }

  // Makes the change through the store; "saved", or why not.
  std::string make(change what, other_copy other) {
    store_error err;
    if (what == change::removal) {
      other_copy_acts(what, other);  // before its pass: it asks nothing in between
      int removed = 0;
      bool opened = false;
      err = store().remove(102, removed, opened);
      return err ? reason_of(err) : "saved";
    }
    if (what == change::opening) {
      std::unique_ptr<account_opening> opening = store().opening(err);
      bool in_use = true;
      if (err || (err = opening->look_up(106, in_use)) || in_use) return "could not open";
      other_copy_acts(what, other);
      bool taken = false;
      err = opening->add(record_of(dan), taken);
      if (taken) return "taken meanwhile";
      return err ? reason_of(err) : "saved";
    }
    std::unique_ptr<account_change> file = store().change(101, err);
    if (!file) return reason_of(err);
    record_answer answer =
        what == change::transaction
            ? record_answer{.what = record_answer::kind::deposit, .amount = 250.5f}
            : record_answer{.what = record_answer::kind::address, .address = "Manila"};
    account_record record;
    while (file->next(record)) file->answer(answer);
    other_copy_acts(what, other);
    err = file->commit();
    return err ? reason_of(err) : "saved";
  }

  // What the cell must leave: the outcome and record.dat.
  static std::pair<std::string, std::string> expected(const cell& c) {
    const std::string maria_10 = with(maria, " 5000.000000 ", " 5010.000000 ");
    bool kept = c.other == other_copy::makes_a_change_kept;
    bool refused = c.other == other_copy::makes_a_conflicting_change;
    switch (c.what) {
      case change::transaction:
        if (refused) return {"account 101 was removed by another copy", jose};
        return {"saved",
                with(maria, " 5000.000000 ", kept ? " 5260.500000 " : " 5250.500000 ") + jose};
      case change::update:
        if (refused) return {"account 101 was removed by another copy", jose};
        return {"saved", with(kept ? maria_10 : maria, " Cebu ", " Manila ") + jose};
      case change::removal:
        return {"saved", kept ? maria_10 : maria};
      case change::opening:
        if (!c.record_dat_exists) return {"saved", dan};
        if (refused) return {"taken meanwhile", maria + jose + bea};
        return {"saved", maria + jose + (kept ? cy : "") + dan};
    }
    return {};
  }

  std::unique_ptr<logging_file_system> fs_;
};

// Where in calls the first of what is, at or after from; calls.size() when it is not there.
std::size_t find_call(const std::vector<std::string>& calls, const std::string& what,
                      std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i] == what) return i;
  }
  return calls.size();
}

std::string listed(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls) text += call + "; ";
  return text;
}

TEST_F(ChangePathsTest, EveryPathOfEveryChangeKeepsTheRulesOfTwoClerks) {
  for (const cell& c : cells) {
    const char* others[] = {", alone", ", with another copy's change kept",
                            ", refused for another copy's change"};
    SCOPED_TRACE(std::string(name_of(c.what)) + " by " + c.path +
                 others[static_cast<int>(c.other)]);
    std::remove("record.dat");
    std::remove("journal.jsonl");
    std::remove("journal.head");
    if (c.record_dat_exists) {
      write_record_dat(maria + jose);
      ASSERT_EQ(chmod("record.dat", 0640), 0);
    }
    fs_ = std::make_unique<logging_file_system>(c.unnamed_files);
    use_file_system(fs_.get());
    std::string outcome = make(c.what, c.other);
    use_file_system(nullptr);
    auto [expected_outcome, expected_file] = expected(c);

    // Conflicts: the other copy's change is kept, or this one refused, with its reason.
    EXPECT_EQ(outcome, expected_outcome);
    EXPECT_EQ(record_dat(), expected_file);
    EXPECT_FALSE(file_exists("new.dat"));

    // record.dat's mode: kept by every change; a new one is private.
    struct stat info {};
    ASSERT_EQ(stat("record.dat", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.record_dat_exists ? 0640u : 0600u);

    // Durable, under the lock. (A refused change commits nothing.)
    const std::vector<std::string>& calls = fs_->calls();
    if (outcome != "saved") {
      EXPECT_EQ(find_call(calls, "rename new.dat record.dat"), calls.size()) << listed(calls);
      EXPECT_EQ(find_call(calls, "write record.dat"), calls.size()) << listed(calls);
      continue;
    }
    bool appended = c.what == change::opening;
    std::size_t commit =
        find_call(calls, appended ? "fsync record.dat" : "rename new.dat record.dat");
    ASSERT_LT(commit, calls.size()) << listed(calls);
    std::size_t lock = commit;
    while (lock > 0 && calls[lock] != "lock" && calls[lock] != "unlock") --lock;
    EXPECT_EQ(calls[lock], "lock") << listed(calls);
    std::size_t unlock = find_call(calls, "unlock", commit);
    EXPECT_LT(unlock, calls.size()) << listed(calls);
    if (appended) {
      EXPECT_LT(find_call(calls, "write record.dat", lock), commit) << listed(calls);
      if (!c.record_dat_exists) {
        EXPECT_LT(find_call(calls, "fsync .", commit), unlock) << listed(calls);
      }
      continue;
    }
    EXPECT_LT(find_call(calls, "fsync .", commit), unlock) << listed(calls);
    bool ahead = std::string(c.path) == "written ahead";
    std::size_t copy_synced =
        find_call(calls, ahead ? "fsync the unnamed copy" : "fsync new.dat", ahead ? 0 : lock);
    EXPECT_LT(copy_synced, commit) << listed(calls);
    EXPECT_EQ(find_call(calls, "name new.dat", lock) < commit, ahead) << listed(calls);
  }
}

}  // namespace
}  // namespace quendavor::testing
