// A repository in a temporary directory, with the current directory inside it
// and an author set, for tests that run the working-copy commands end to end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_runner.hpp"
#include "support/raw_commit.hpp"
#include "support/scoped_cwd.hpp"
#include "support/scoped_env.hpp"
#include "support/spec_tree.hpp"

namespace korvane::testing {

class WorkingCopyFixture : public ::testing::Test {
 protected:
  WorkingCopyFixture()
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
  void commit(const std::string& message) { ok({"commit", "-m", message}); }
  bool exists(const std::string& rel) const { return std::filesystem::exists(tree_ / rel); }

  // main: a.xml and b.xml; feature: b.xml changed, a.xml gone, c.xml and dir/sub/e.xml added.
  void two_branches() {
    tree_.write("a.xml", "<doc><a x=\"1\">t</a></doc>");
    tree_.write("b.xml", "<b>1</b>");
    ok({"add"});
    commit("one");
    ok({"checkout", "-b", "feature"});
    tree_.write("b.xml", "<b>2</b>");
    tree_.write("c.xml", "<c/>");
    tree_.write("dir/sub/e.xml", "<e/>");
    ok({"add", "b.xml", "c.xml", "dir"});
    ok({"rm", "a.xml"});
    commit("two");
  }

  // Commits, straight into the store, a branch whose tree has `paths` (each holding <e/>).
  void commit_raw_branch(const std::string& branch, const std::vector<std::string>& paths) {
    korvane_test::commit_raw_branch((tree_ / ".korvane.db").string(), branch, paths, "raw");
  }

  korvane_test::SpecTree tree_;
  ScopedCwd cwd_;
  ScopedEnv env_;
};

}  // namespace korvane::testing
