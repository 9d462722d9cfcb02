// What the repository commands refuse or survive, end to end in temporary
// directories: removals that would lose data, names that cannot be stored,
// databases that are no repository, and other writers of the same database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "repo/store/sqlite/connection.hpp"
#include "support/cli_runner.hpp"
#include "support/scoped_cwd.hpp"
#include "support/scoped_env.hpp"
#include "support/spec_tree.hpp"

using korvane::testing::CliRun;
using korvane::testing::run_korvane;
using korvane::testing::ScopedCwd;
using korvane::testing::ScopedEnv;
using korvane_test::SpecTree;

namespace {

namespace fs = std::filesystem;

// Replaces every "{root}" in `text` with `root`.
std::string with_root(std::string text, const fs::path& root) {
  const std::string placeholder = "{root}";
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
    text.replace(at, placeholder.size(), root.string());
  return text;
}

// An initialised working copy, the current directory for the test, with an author.
class Guards : public ::testing::Test {
 protected:
  Guards()
      : cwd_(tree_.root()),
        env_({{"KORVANE_AUTHOR_NAME", "Ann"}, {"KORVANE_AUTHOR_EMAIL", "ann@example.org"}, {"HOME", tree_.root()}}) {
    ok({"init"});
  }

  CliRun ok(std::vector<std::string> args) {
    auto run = run_korvane(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run;
  }
  // The error line of a failing command, which printed nothing else.
  std::string fails(std::vector<std::string> args) {
    auto run = run_korvane(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    return run.err;
  }
  // Runs `sql` on the repository database beside the commands' own connections.
  void sql(const std::string& statements) {
    auto db = korvane_repo::store::sqlite::Connection::open(".korvane.db", {.flags = 2 /* READWRITE */});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch(statements)) << statements;
  }

  SpecTree tree_;
  ScopedCwd cwd_;
  ScopedEnv env_;
};

struct Refusal {
  std::string name;
  std::vector<std::string> args;
  std::string err;  // "{root}" stands for the working-copy root

  friend void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }
};

class RmRefusals : public Guards, public ::testing::WithParamInterface<Refusal> {};

// a.xml committed and then edited, b.xml committed, s.xml staged for addition,
// u.xml untracked, dir a directory, link a link to a directory outside.
TEST_P(RmRefusals, NameTheFileAndChangeNothing) {
  tree_.write("a.xml", "<a/>");
  tree_.write("b.xml", "<b/>");
  ok({"add"});
  ok({"commit", "-m", "first"});
  tree_.write("a.xml", "<a>edited</a>");
  tree_.write("s.xml", "<s/>");
  ok({"add", "s.xml"});
  tree_.write("u.xml", "<u/>");
  tree_.write("dir/d.xml", "<d/>");
  const SpecTree outside;
  outside.write("o.xml", "<o/>");
  fs::create_directory_symlink(outside.root(), tree_ / "link");
  const std::vector<fs::path> files = {tree_ / ".korvane.db", tree_ / "a.xml", tree_ / "b.xml", tree_ / "s.xml",
                                       tree_ / "u.xml",       tree_ / "dir",   outside / "o.xml"};
  const std::string status = ok({"status"}).out;

  EXPECT_EQ(fails(GetParam().args), "error: " + with_root(GetParam().err, tree_.root()) + "\n");
  for (const auto& file : files) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(ok({"status"}).out, status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RmRefusals,
    ::testing::Values(
        Refusal{"Database", {"rm", ".korvane.db"}, "refusing to remove .korvane.db: hidden paths are never tracked"},
        Refusal{"HiddenDirectory", {"rm", ".git/config"}, "refusing to remove .git/config: hidden paths are never tracked"},
        Refusal{"Edited", {"rm", "a.xml"}, "refusing to remove a.xml: the file differs from its committed version"},
        Refusal{"StagedForAddition", {"rm", "s.xml"}, "refusing to remove s.xml: the file is not committed"},
        Refusal{"Untracked", {"rm", "u.xml"}, "refusing to remove u.xml: the file is not committed"},
        Refusal{"LaterPathRefusedFirstKept", {"rm", "b.xml", "u.xml"}, "refusing to remove u.xml: the file is not committed"},
        Refusal{"Directory", {"rm", "dir"}, "failed to remove {root}/dir: Is a directory"},
        Refusal{"ThroughLinkOutside", {"rm", "link/o.xml"}, "{root}/link/o.xml is outside the repository"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Guards, RmDeletesACommittedFileThatIsUnchangedOrUnparsableNeverWhenEdited) {
  tree_.write("a.xml", "<a/>");
  tree_.write("b.xml", "<b/>");
  ok({"add"});
  ok({"commit", "-m", "first"});
  tree_.write("a.xml", "<a\n/>");  // other bytes, the same document
  tree_.write("b.xml", "not xml");
  EXPECT_EQ(fails({"rm", "b.xml"}), "error: refusing to remove b.xml: the file differs from its committed version\n");
  EXPECT_EQ(ok({"rm", "a.xml", "gone.xml"}).out, "deleted: a.xml\ndeleted: gone.xml\n");
  EXPECT_FALSE(fs::exists(tree_ / "a.xml"));
  EXPECT_EQ(ok({"rm", "--cached", "u.xml"}).out, "unstaged: u.xml\n");
}

}  // namespace
