// How hash fixing writes the files it changes: mode, owner, links and
// permissions of the originals are respected.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "spec/fix.hpp"
#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace fix = korvane_spec::fix;
using korvane_test::index_file;
using korvane_test::spec_file;
using korvane_test::SpecTree;
namespace fs = std::filesystem;

// Used as both user id and group id.
constexpr uid_t kNobody = 65534;

// The placeholder hash is out of date by design, so a successful run has exactly one hash to fix
// in each file holding this text.
const std::string kMapped = spec_file(
    R"(<pr:p id="n">x</pr:p><art:mapping id="m"><art:spec-ref node="n" node-hash="sha256:placeholder"/></art:mapping>)");

struct stat stat_of(const fs::path& file) {
  // Zeroed first, so a failed stat gives zeros and not leftover memory.
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info;
}

// Runs `check` where permission bits count: as is for an ordinary user, in a
// child process that has become nobody for root. True when `check` holds.
bool unprivileged(const std::function<bool()>& check) {
  // Root bypasses permission bits, which would make the read-only cases pass or fail for the wrong
  // reason.
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group has to go first, because after setuid the process may no longer change it. Leaving
    // through _exit skips the exit handlers and stream buffers inherited from the test runner.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only the exit status crosses back from the child, so checks return a bool; an expectation
  // failing inside the child would go unseen here. Death by a signal counts as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A spec with the mapping files a.xml and b.xml that everyone may read, in
// a directory that everyone may write.
class Rewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    t.write("index.xml", index_file({"a.xml", "b.xml"}));
    t.write("a.xml", kMapped);
    t.write("b.xml", kMapped);
    // Set explicitly because the umask may have removed bits at creation, and the child running as
    // nobody needs them.
    fs::permissions(t.root(), fs::perms(0777));
    for (const char* name : {"index.xml", "a.xml", "b.xml"}) fs::permissions(t / name, fs::perms(0666));
  }
  SpecTree t;
};

TEST_F(Rewrite, AFileThatCannotBeWrittenFailsTheRunNamingItBeforeAnyWrite) {
  // a.xml stays writable and comes first in the index, so finding it unchanged shows that b.xml
  // was checked before anything was written.
  fs::permissions(t / "b.xml", fs::perms(0444));
  const std::string b = (t / "b.xml").string();
  EXPECT_TRUE(unprivileged([&] {
    const auto result = fix::fix_node_hashes(t.root());
    return !result && result.error().display() == "I/O error: " + b + ": not writable: Permission denied (os error 13)" &&
           t.read("a.xml") == kMapped && t.read("b.xml") == kMapped;
  }));
}

TEST_F(Rewrite, ModeAndOwnerAreKept) {
  // An unusual mode that default creation would not produce by chance.
  fs::permissions(t / "a.xml", fs::perms(0646));
  if (::geteuid() == 0) {
    // Giving a file away takes root; other users just compare the owner they already have.
    ASSERT_EQ(::chown((t / "b.xml").c_str(), 4242, 4243), 0);
  }
  const struct stat before = stat_of(t / "b.xml");
  // One mapping in each of a.xml and b.xml makes 2.
  ASSERT_EQ(fix::fix_node_hashes(t.root()).value().fixed_count, 2u);
  // The mask leaves the permission bits and drops the file type.
  EXPECT_EQ(stat_of(t / "a.xml").st_mode & 07777, 0646u);
  const struct stat after = stat_of(t / "b.xml");
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_NE(t.read("b.xml"), kMapped);
  // The index and the two mapping files make 3; a leftover temporary file would make more.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.root())) ++entries;
  EXPECT_EQ(entries, 3u) << "no temporary file is left";
}

TEST_F(Rewrite, AFileOfAnotherOwnerIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another owner that this user may write";
  const struct stat before = stat_of(t / "a.xml");
  EXPECT_TRUE(unprivileged([&] { return fix::fix_node_hashes(t.root()).has_value(); }));
  const struct stat after = stat_of(t / "a.xml");
  EXPECT_EQ(after.st_uid, 0u);
  // The same inode means the existing file was written into. A new file renamed over it would have
  // another inode and belong to nobody.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_NE(t.read("a.xml"), kMapped);
}

TEST_F(Rewrite, HardLinkedFilesAreRewrittenInPlace) {
  // Replacing a.xml by a rename would cut this second name off and leave it with the old text.
  fs::create_hard_link(t / "a.xml", t / "elsewhere.txt");
  const struct stat before = stat_of(t / "a.xml");
  ASSERT_EQ(fix::fix_node_hashes(t.root()).value().fixed_count, 2u);
  const struct stat after = stat_of(t / "a.xml");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_NE(t.read("a.xml"), kMapped);
  EXPECT_EQ(t.read("elsewhere.txt"), t.read("a.xml"));
  EXPECT_EQ(t.read("a.xml"), t.read("b.xml"));
}

TEST_F(Rewrite, ADirectoryThatTakesNoNewFileIsWrittenInPlace) {
  // Without write permission on the directory no temporary file can be created in it, though the
  // files themselves stay writable.
  fs::permissions(t.root(), fs::perms(0555));
  EXPECT_TRUE(unprivileged([&] { return fix::fix_node_hashes(t.root()).has_value(); }));
  // Write permission is needed again before entries can be removed from the directory.
  fs::permissions(t.root(), fs::perms(0755));
  EXPECT_NE(t.read("a.xml"), kMapped);
  EXPECT_EQ(t.read("a.xml"), t.read("b.xml"));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
