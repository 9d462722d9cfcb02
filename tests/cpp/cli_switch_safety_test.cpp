// Branch moves and working-copy switches that must never lose work or write
// where they must not, end to end in temporary directories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/repo/database.hpp"
#include "cli/repo/local_changes.hpp"
#include "cli/repo/working_copy.hpp"
#include "support/nested_document.hpp"
#include "support/working_copy_fixture.hpp"

namespace {
namespace KORVANE_TEST_FILE {

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

class SwitchSafety : public korvane::testing::WorkingCopyFixture {};

// A branch is moved only when the move loses none of its commits.
TEST_F(SwitchSafety, BranchMovesOnlyWhenNoCommitIsLost) {
  tree_.write("a.xml", "<a>1</a>");
  ok({"add"});
  commit("one");
  ok({"branch", "behind"});
  ok({"checkout", "-b", "ahead"});
  tree_.write("a.xml", "<a>2</a>");
  ok({"add", "a.xml"});
  commit("two");
  ok({"checkout", "main"});
  tree_.write("a.xml", "<a>3</a>");
  ok({"add", "a.xml"});
  commit("three");

  const std::string refused = "error: branch 'ahead' already exists and has commits that 'main' does not contain\n";
  EXPECT_EQ(fails({"branch", "ahead"}), refused);
  EXPECT_EQ(fails({"checkout", "-b", "ahead"}), refused);
  EXPECT_EQ(ok({"branch"}).out, "  ahead\n  behind\n* main\n") << "still on main";
  EXPECT_EQ(ok({"diff", "main", "ahead"}).out, "modified: a.xml\n  ~ /a\n    text: \"3\" -> \"2\"\n")
      << "ahead keeps its commit";

  // Moving forward, or onto its own head, loses nothing.
  EXPECT_EQ(ok({"branch", "behind"}).out, "Created branch 'behind'\n");
  EXPECT_EQ(ok({"diff", "main", "behind"}).out, "");
  EXPECT_EQ(ok({"branch", "main"}).out, "Created branch 'main'\n");
  EXPECT_EQ(ok({"checkout", "-b", "main"}).out, "Switched to branch 'main'\n");
  ok({"checkout", "ahead"});
  EXPECT_EQ(fails({"checkout", "-b", "behind"}),
            "error: branch 'behind' already exists and has commits that 'ahead' does not contain\n");
  EXPECT_EQ(ok({"branch"}).out, "* ahead\n  behind\n  main\n");
}

// A directory that the user replaced by a link out of the working copy is
// never written or removed through: every command refuses before it changes
// anything. A link to a directory inside the working copy is followed.
TEST_F(SwitchSafety, NothingIsWrittenOrRemovedThroughALinkOutOfTheRoot) {
  tree_.write("sub/a.xml", "<a>1</a>");
  ok({"add"});
  commit("one");
  ok({"checkout", "-b", "feature"});
  tree_.write("sub/a.xml", "<a>2</a>");
  tree_.write("sub/b.xml", "<b/>");
  ok({"add", "sub"});
  commit("two");

  korvane_test::SpecTree elsewhere;
  fs::rename(tree_ / "sub", elsewhere / "sub");
  fs::create_directory_symlink(elsewhere / "sub", tree_ / "sub");
  const std::string a_outside = elsewhere.read("sub/a.xml");
  const std::vector<std::vector<std::string>> commands = {
      {"checkout", "main"}, {"checkout", "-b", "copy"}, {"checkout", "--orphan", "fresh"}, {"revert", "sub/a.xml"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_THAT(fails(args), HasSubstr("/sub is outside the repository\n"));
    EXPECT_EQ(elsewhere.read("sub/a.xml"), a_outside);
    EXPECT_TRUE(fs::exists(elsewhere / "sub/b.xml"));
    EXPECT_EQ(ok({"branch"}).out, "* feature\n  main\n");
  }

  // Inside the working copy a link is followed like a directory.
  fs::remove(tree_ / "sub");
  fs::rename(elsewhere / "sub", tree_ / "real");
  fs::create_directory_symlink("real", tree_ / "sub");
  EXPECT_EQ(ok({"checkout", "main"}).out, "Switched to branch 'main'\n");
  EXPECT_EQ(tree_.read("real/a.xml"), "<?xml version=\"1.0\"?>\n<a xmlns=\"\">1</a>\n");
  EXPECT_FALSE(exists("real/b.xml"));
}

// A tracked file deleted from disk without rm is work not yet committed: a
// switch to a branch that holds it unchanged leaves it deleted.
TEST_F(SwitchSafety, ADeletionNotYetCommittedIsKept) {
  tree_.write("a.xml", "<a/>");
  tree_.write("b.xml", "<b>1</b>");
  ok({"add"});
  commit("one");
  ok({"checkout", "-b", "feature"});
  tree_.write("b.xml", "<b>2</b>");
  ok({"add", "b.xml"});
  commit("two");

  fs::remove(tree_ / "a.xml");
  const std::string deleted = "\nChanges not staged for commit:\n  deleted: a.xml\n";
  EXPECT_EQ(ok({"checkout", "main"}).out, "Switched to branch 'main'\n");
  EXPECT_FALSE(exists("a.xml"));
  EXPECT_EQ(ok({"status"}).out, "On branch main\n" + deleted);
  EXPECT_EQ(ok({"checkout", "-b", "copy"}).out, "Switched to branch 'copy'\n");
  EXPECT_FALSE(exists("a.xml"));
  EXPECT_EQ(ok({"status"}).out, "On branch copy\n" + deleted);

  // A file the other branch holds in another version is written, as a deleted file is no edit to keep.
  ok({"revert", "a.xml"});
  fs::remove(tree_ / "b.xml");
  ok({"checkout", "feature"});
  EXPECT_EQ(tree_.read("b.xml"), "<?xml version=\"1.0\"?>\n<b xmlns=\"\">2</b>\n");
  EXPECT_EQ(ok({"status"}).out, "On branch feature\nnothing to commit, working tree clean\n");
}

// A path that is a file on one branch and a directory on the other switches
// both ways; the directory emptied by the switch gives way to the file.
TEST_F(SwitchSafety, AFileAndADirectoryOfOneNameSwitchBothWays) {
  tree_.write("d", "<d/>");
  ok({"add"});
  commit("file");
  ok({"checkout", "-b", "dir"});
  ok({"rm", "d"});
  tree_.write("d/f.xml", "<f/>");
  ok({"add", "d"});
  commit("directory");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ok({"checkout", "main"}).out, "Switched to branch 'main'\n");
    EXPECT_TRUE(fs::is_regular_file(tree_ / "d"));
    EXPECT_EQ(ok({"checkout", "dir"}).out, "Switched to branch 'dir'\n");
    EXPECT_TRUE(fs::is_regular_file(tree_ / "d/f.xml"));
  }
}

// Names up to the system's limit are written back; nothing is created by a
// checkout -b that fails.
TEST_F(SwitchSafety, LongFileNamesAreWrittenBack) {
  const std::string name = std::string(251, 'n') + ".xml";  // 255 bytes
  tree_.write(name, "<n>1</n>");
  ok({"add"});
  commit("one");
  tree_.write(name, "<n>2</n>");
  EXPECT_EQ(ok({"revert", name}).out, "reverted: " + name + "\n");
  EXPECT_EQ(tree_.read(name), "<?xml version=\"1.0\"?>\n<n xmlns=\"\">1</n>\n");
  EXPECT_EQ(ok({"checkout", "-b", "other"}).out, "Switched to branch 'other'\n");
  fs::remove(tree_ / name);
  ok({"checkout", "main"});
  EXPECT_EQ(ok({"branch"}).out, "* main\n  other\n");
}

// A switch writes only the files whose bytes change: an unchanged file keeps
// its inode, so a hard link to it stays one.
TEST_F(SwitchSafety, ASwitchRewritesOnlyChangedFiles) {
  tree_.write("a.xml", "<a/>");
  tree_.write("b.xml", "<b>1</b>");
  ok({"add"});
  commit("one");
  ok({"checkout", "-b", "feature"});  // writes the exported text once
  tree_.write("b.xml", "<b>2</b>");
  ok({"add", "b.xml"});
  commit("two");
  fs::create_hard_link(tree_ / "a.xml", tree_ / ".a-link");
  ok({"checkout", "main"});
  EXPECT_EQ(fs::hard_link_count(tree_ / "a.xml"), 2u);
  EXPECT_EQ(tree_.read("b.xml"), "<?xml version=\"1.0\"?>\n<b xmlns=\"\">1</b>\n");
}

// The text a checkout writes for a document of no namespace.
std::string exported(const korvane_test::Nested& doc) {
  std::string xml = doc.xml();
  xml.insert(xml.find('>'), " xmlns=\"\"");
  return "<?xml version=\"1.0\"?>\n" + xml + "\n";
}

ino_t inode(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_ino;
}

// Nested documents that share subtrees, edited at random depths on one
// branch: every switch writes each branch's versions exactly, and a document
// both branches hold unchanged is never rewritten.
TEST_F(SwitchSafety, NestedDocumentsEditedAtRandomDepthsSwitchExactly) {
  std::mt19937 rng(5);
  using korvane_test::Nested;
  const Nested kept = Nested::random(rng, 0);
  std::array<Nested, 2> main_docs{Nested::random(rng, 0), Nested{"r", "x", {kept.children[0], kept}}};
  const std::array<std::string, 3> paths{"a.xml", "sub/b.xml", "sub/deep/c.xml"};
  tree_.write(paths[0], main_docs[0].xml());
  tree_.write(paths[1], main_docs[1].xml());
  tree_.write(paths[2], kept.xml());
  ok({"add"});
  commit("one");
  ok({"checkout", "-b", "feature"});
  std::array<Nested, 2> feature_docs = main_docs;
  for (int round = 0; round < 5; ++round) {
    feature_docs[round % 2].edit(rng, round);
    tree_.write(paths[round % 2], feature_docs[round % 2].xml());
    ok({"add"});
    commit("edit " + std::to_string(round));
  }
  const ino_t kept_inode = inode(tree_ / paths[2]);
  for (int round = 0; round < 3; ++round) {
    for (const auto& [branch, docs] : {std::pair{"main", &main_docs}, std::pair{"feature", &feature_docs}}) {
      ok({"checkout", branch});
      EXPECT_EQ(tree_.read(paths[0]), exported((*docs)[0])) << branch << " " << round;
      EXPECT_EQ(tree_.read(paths[1]), exported((*docs)[1])) << branch << " " << round;
      EXPECT_EQ(tree_.read(paths[2]), exported(kept)) << branch << " " << round;
      EXPECT_EQ(inode(tree_ / paths[2]), kept_inode) << branch << " " << round;
      EXPECT_EQ(ok({"status"}).out, "On branch " + std::string(branch) + "\nnothing to commit, working tree clean\n");
    }
  }
}

// A check that reuses what an earlier check read still catches every edit made
// since, whether it keeps the file's size and modification time or replaces
// the file, and whether the file had settled long before the first reading or
// was written just before it (then it is always read again).
TEST_F(SwitchSafety, AnEditAfterAnEarlierCheckIsNeverMissed) {
  namespace branch = korvane::repo::branch;
  tree_.write("a.xml", "<a>1</a>");
  ok({"add"});
  commit("one");
  auto db = korvane::repo::open_cli_db(tree_ / ".korvane.db");
  ASSERT_TRUE(db);
  const auto tree = branch::head_tree_entries(tree_ / ".korvane.db", "main").value();
  const fs::path file = tree_ / "a.xml";
  const auto rewrite = [&](bool in_place) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    if (in_place) {
      tree_.write("a.xml", "<a>2</a>");
    } else {
      tree_.write("a.new", "<a>2</a>");
      fs::rename(tree_ / "a.new", file);
    }
    const std::array<timespec, 2> times = {before.st_atim, before.st_mtim};  // as it was
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times.data(), 0), 0);
  };
  const std::string lost = "cannot pull: a.xml has changes that are not committed. Commit or revert them first.";
  for (const auto settled : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::seconds(2))}) {
    for (const bool in_place : {true, false}) {
      SCOPED_TRACE(testing::Message() << "settled " << settled.count() << " ns, in place " << in_place);
      tree_.write("a.xml", "<a>1</a>");
      // A clock tick apart: the edit below cannot share the first reading's time stamps.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      branch::FilesSeen seen(settled);
      ASSERT_TRUE(branch::check_nothing_is_lost(*db, tree_.root(), tree, {}, "pull", &seen));
      ASSERT_TRUE(branch::check_nothing_is_lost(*db, tree_.root(), tree, tree, "pull", &seen)) << "nothing changed";
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      rewrite(in_place);
      auto checked = branch::check_nothing_is_lost(*db, tree_.root(), tree, tree, "pull", &seen);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().display(), lost);
    }
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
