// The lock that lets one command at a time write a working copy, and the
// removal of the temporaries an interrupted update left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/repo/working_copy_lock.hpp"
#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace fs = std::filesystem;
using korvane::repo::remove_stale_temporaries;
using korvane::repo::WorkingCopyLock;
using namespace std::chrono_literals;

constexpr std::string_view kInUse =
    "cannot checkout: the working copy is in use by another korvane command; try again when it has finished";

TEST(WorkingCopyLock, OneHolderAtATimeAndTheNextOneWhenItLetsGo) {
  korvane_test::SpecTree tree;
  {
    auto first = WorkingCopyLock::take(tree.root(), "checkout", 0ms);
    ASSERT_TRUE(first) << first.error().display();
    auto second = WorkingCopyLock::take(tree.root(), "checkout", 0ms);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), kInUse);
    EXPECT_FALSE(WorkingCopyLock::take(tree.root(), "checkout", 100ms)) << "still held after waiting";
  }
  EXPECT_TRUE(WorkingCopyLock::take(tree.root(), "checkout", 0ms)) << "released with its holder";

  // A waiter takes the lock as soon as the holder lets go within its wait.
  auto held = std::make_optional(WorkingCopyLock::take(tree.root(), "checkout", 0ms));
  ASSERT_TRUE(*held);
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    held.reset();
  });
  auto waiter = WorkingCopyLock::take(tree.root(), "checkout", 600s);
  release.join();
  EXPECT_TRUE(waiter);
}

TEST(WorkingCopyLock, AHolderThatIsKilledLetsGo) {
  korvane_test::SpecTree tree;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto held = WorkingCopyLock::take(tree.root(), "checkout", 0ms);
    if (::write(ready[1], held ? "y" : "n", 1) != 1) ::_exit(2);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(taken, 'y');
  EXPECT_FALSE(WorkingCopyLock::take(tree.root(), "checkout", 0ms));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WorkingCopyLock::take(tree.root(), "checkout", 0ms));
}

// Which files named like an update's temporaries are removed, and which stay.
TEST(WorkingCopyLock, StaleTemporariesAreRemovedAndNothingElse) {
  korvane_test::SpecTree tree;
  korvane_test::SpecTree outside;
  struct Case {
    std::string path;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".korvane-0123abcd.tmp", true},
      {"a/b/.korvane-ffffffff.tmp", true},
      {"a/.korvane-00000000.tmp", true},
      {"a.xml", false},
      {".korvane-0123ABCD.tmp", false},      // upper-case digits: not ours
      {".korvane-0123abc.tmp", false},       // seven digits
      {".korvane-0123abcd.tmp.xml", false},  // another suffix
      {"a/korvane-0123abcd.tmp", false},     // not hidden
      {".git/.korvane-0123abcd.tmp", false}, // hidden directories are not entered
      // Another repository's: its own commands write and clear them.
      {"inner/.korvane.db", false},
      {"inner/.korvane-0123abcd.tmp", false},
      {"inner/deep/.korvane-0123abcd.tmp", false},
  };
  for (const auto& c : cases) tree.write(c.path, "<x/>");
  fs::create_directories(tree / "d/.korvane-22222222.tmp");                  // a directory of that name
  fs::create_symlink(tree / "a.xml", tree / "d/.korvane-33333333.tmp");       // a link of that name
  outside.write(".korvane-44444444.tmp", "<x/>");
  fs::create_directory_symlink(outside.root(), tree / "out");                 // a link out of the root

  auto lock = WorkingCopyLock::take(tree.root(), "checkout", 0ms);  // taking the lock removes them
  ASSERT_TRUE(lock);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tree / c.path), !c.removed) << c.path;
  EXPECT_TRUE(fs::is_directory(tree / "d/.korvane-22222222.tmp"));
  EXPECT_TRUE(fs::is_symlink(tree / "d/.korvane-33333333.tmp"));
  EXPECT_TRUE(fs::exists(outside / ".korvane-44444444.tmp"));
  EXPECT_TRUE(fs::exists(tree / "a.xml"));

  tree.write("a/.korvane-0123abcd.tmp", "<x/>");
  remove_stale_temporaries(tree.root());
  EXPECT_FALSE(fs::exists(tree / "a/.korvane-0123abcd.tmp"));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
