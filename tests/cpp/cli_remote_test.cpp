// Remotes, push, pull and clone end to end in temporary directories, against
// bare database files and a repository server on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "repo/store/remote/websocket/auth.hpp"
#include "support/cli_runner.hpp"
#include "support/raw_commit.hpp"
#include "support/scoped_cwd.hpp"
#include "support/scoped_env.hpp"
#include "support/spec_tree.hpp"
#include "support/ws_support.hpp"

namespace {
namespace KORVANE_TEST_FILE {

using korvane::testing::CliRun;
using korvane::testing::run_korvane;
using korvane::testing::ScopedCwd;
using korvane::testing::ScopedEnv;
using korvane_test::SpecTree;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

class Remotes : public ::testing::Test {
 protected:
  Remotes() : env_({{"KORVANE_AUTHOR_NAME", "Ann"}, {"KORVANE_AUTHOR_EMAIL", "ann@example.org"}}) {}

  // Runs korvane in `dir` (relative to the temporary root) and expects success.
  CliRun ok(const std::string& dir, std::vector<std::string> args) {
    ScopedCwd cwd(tree_ / dir);
    auto run = run_korvane(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run;
  }
  // The error text of a failing run in `dir`.
  std::string fails(const std::string& dir, std::vector<std::string> args) {
    ScopedCwd cwd(tree_ / dir);
    auto run = run_korvane(args);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    return run.err;
  }
  // A working copy `dir` with one commit of a.xml holding `text`.
  void working_copy(const std::string& dir, const std::string& text) {
    fs::create_directories(tree_ / dir);
    ok(dir, {"init"});
    commit(dir, text);
  }
  // hub.db, a bare repository; w1, a working copy with one commit pushed to
  // it; w2, a clone of it.
  void hub_and_two_working_copies() {
    ok("", {"init", "--bare", "hub.db"});
    working_copy("w1", "<a>1</a>");
    ok("w1", {"remote", "add", "origin", path("hub.db")});
    ok("w1", {"push"});
    ok("", {"clone", "hub.db", "w2"});
  }
  void commit(const std::string& dir, const std::string& text) {
    tree_.write(dir + "/a.xml", text);
    ok(dir, {"add", "a.xml"});
    ok(dir, {"commit", "-m", text});
  }
  std::string path(const std::string& rel) const { return (tree_ / rel).string(); }
  // A bare database `db` whose branch main holds one document under each of `paths`,
  // as a peer could send it.
  void forged_repository(const std::string& db, const std::vector<std::string>& paths) {
    korvane_test::commit_raw_branch(path(db), "main", paths, "forged");
  }

  SpecTree tree_;
  ScopedEnv env_;
};

TEST_F(Remotes, TableOfRemotes) {
  fs::create_directories(tree_ / "w");
  ok("w", {"init"});
  EXPECT_EQ(ok("w", {"remote", "list"}).out, "");
  EXPECT_EQ(ok("w", {"remote", "add", "zeta", "ws://h/r", "--token", "secret"}).out, "remote 'zeta' added -> ws://h/r\n");
  ok("w", {"remote", "add", "alpha", "../a.db", "--token", ""});
  ok("w", {"remote", "add", "mid", "../m.db"});
  EXPECT_EQ(ok("w", {"remote", "list"}).out, "alpha\t../a.db\t(token set)\nmid\t../m.db\nzeta\tws://h/r\t(token set)\n");
  ok("w", {"remote", "add", "zeta", "ws://h/other"});  // replaced whole: the token goes
  EXPECT_EQ(ok("w", {"remote", "remove", "alpha"}).out, "remote 'alpha' removed\n");
  EXPECT_EQ(fails("w", {"remote", "remove", "alpha"}), "error: remote 'alpha' not found\n");
  EXPECT_EQ(ok("w", {"remote", "list"}).out, "mid\t../m.db\nzeta\tws://h/other\n");
  EXPECT_EQ(fails("w", {"push"}), "error: remote 'origin' not found (use 'korvane remote add origin <url>')\n");
}

TEST_F(Remotes, PushPullAndCloneThroughABareFile) {
  ok("", {"init", "--bare", "hub.db"});
  working_copy("w1", "<a>1</a>");
  ok("w1", {"remote", "add", "origin", path("hub.db")});
  EXPECT_EQ(ok("w1", {"push"}).out, "Pushing to " + path("hub.db") + "...\nPushed 1 ref(s)\n");
  EXPECT_EQ(ok("w1", {"push", "origin"}).out, "Pushing to " + path("hub.db") + "...\nEverything up-to-date\n");

  EXPECT_EQ(ok("", {"clone", "hub.db"}).out, "Cloned into hub\n");
  EXPECT_EQ(tree_.read("hub/a.xml"), "<?xml version=\"1.0\"?>\n<a xmlns=\"\">1</a>\n");
  // A relative source is recorded absolute: pull works from inside the clone.
  EXPECT_EQ(ok("hub", {"remote", "list"}).out, "origin\t" + path("hub.db") + "\n");

  commit("w1", "<a>2</a>");
  ok("w1", {"push"});
  // Work on disk that no commit holds stops the pull: an edited tracked file
  // before anything moves, an untracked file where the pulled tree puts one
  // after the refs have moved.
  const std::string edited = "<a>local edit</a>";
  tree_.write("hub/a.xml", edited);
  EXPECT_EQ(fails("hub", {"pull"}),
            "error: cannot pull: a.xml has changes that are not committed. Commit or revert them first.\n");
  EXPECT_EQ(tree_.read("hub/a.xml"), edited);
  fs::remove(tree_ / "hub/a.xml");
  tree_.write("w1/b.xml", "<b/>");
  ok("w1", {"add", "b.xml"});
  ok("w1", {"commit", "-m", "b"});
  ok("w1", {"push"});
  tree_.write("hub/b.xml", edited);
  EXPECT_EQ(fails("hub", {"pull"}),
            "error: cannot pull: untracked file b.xml would be overwritten. Move or remove it first.\n");
  EXPECT_EQ(tree_.read("hub/b.xml"), edited);
  fs::remove(tree_ / "hub/b.xml");
  // The branch moved but no file was written: status says so (a.xml, removed
  // above, is still missing), and the next pull finishes.
  EXPECT_EQ(ok("hub", {"status"}).out,
            "On branch main\nThe working copy is behind its branch: a pull or checkout stopped before writing the "
            "files.\n  (use \"korvane pull\" or \"korvane checkout main\" to finish)\n\nChanges not staged for "
            "commit:\n  deleted: a.xml\n");
  EXPECT_EQ(ok("hub", {"pull"}).out, "Pulling from " + path("hub.db") + "...\nAlready up-to-date\n");
  EXPECT_EQ(tree_.read("hub/a.xml"), "<?xml version=\"1.0\"?>\n<a xmlns=\"\">2</a>\n");
  EXPECT_EQ(ok("hub", {"status"}).out, "On branch main\nnothing to commit, working tree clean\n");
  EXPECT_EQ(ok("hub", {"pull"}).out, "Pulling from " + path("hub.db") + "...\nAlready up-to-date\n");

  // Diverged histories move in neither direction.
  commit("hub", "<a>3 in hub</a>");
  commit("w1", "<a>3 in w1</a>");
  ok("w1", {"push"});
  const std::string diverged = "cannot fast-forward 'main': destination is not an ancestor of source\n";
  EXPECT_EQ(fails("hub", {"push"}), "error: push failed: " + diverged);
  EXPECT_EQ(fails("hub", {"pull"}), "error: pull failed: " + diverged);
  EXPECT_EQ(tree_.read("hub/a.xml"), "<a>3 in hub</a>") << "a failed pull leaves the working copy alone";
}

TEST_F(Remotes, CommitRefusesWhenTheBranchMovedUnderTheWorkingCopy) {
  hub_and_two_working_copies();
  ok("w2", {"remote", "add", "origin", path("hub.db")});
  // A push into w2's own database moves its branch behind its back.
  commit("w1", "<a>2</a>");
  ok("w1", {"remote", "add", "w2", path("w2")});
  ok("w1", {"push", "w2"});
  ok("w1", {"push"});

  tree_.write("w2/b.xml", "<b/>");
  ok("w2", {"add", "b.xml"});
  const std::string refused = fails("w2", {"commit", "-m", "would undo 2"});
  EXPECT_THAT(refused, StartsWith("error: cannot commit: branch 'main' is at "));
  EXPECT_THAT(refused, HasSubstr("but the working copy was last synchronised to "));
  EXPECT_THAT(refused, HasSubstr("(korvane checkout main)"));

  // A pull brings the working copy in line; the staged file is kept and the commit builds on 2.
  ok("w2", {"pull"});
  ok("w2", {"commit", "-m", "b on top"});
  EXPECT_EQ(tree_.read("w2/a.xml"), "<?xml version=\"1.0\"?>\n<a xmlns=\"\">2</a>\n");
  EXPECT_THAT(ok("w2", {"log"}).out, HasSubstr("<a>2</a>"));
  // Its own commits keep it in line.
  commit("w2", "<a>3</a>");

  // A new working copy is in line with a branch without commits, until a push gives it one.
  fs::create_directories(tree_ / "w3");
  ok("w3", {"init"});
  ok("w1", {"remote", "add", "w3", path("w3")});
  ok("w1", {"push", "w3"});
  tree_.write("w3/c.xml", "<c/>");
  ok("w3", {"add", "c.xml"});
  EXPECT_THAT(fails("w3", {"commit", "-m", "would undo 2"}), HasSubstr("was last synchronised to no commit;"));
  // Without a remote, the advised checkout brings it in line; the staged file is kept.
  EXPECT_THAT(fails("w3", {"pull"}), HasSubstr("remote"));
  EXPECT_EQ(ok("w3", {"checkout", "main"}).out, "Updated the working copy to branch 'main'\n");
  EXPECT_EQ(tree_.read("w3/a.xml"), "<?xml version=\"1.0\"?>\n<a xmlns=\"\">2</a>\n");
  EXPECT_EQ(ok("w3", {"status"}).out, "On branch main\n\nChanges to be committed:\n  add: c.xml\n");
  ok("w3", {"commit", "-m", "c on top"});
  EXPECT_EQ(ok("w3", {"checkout", "main"}).out, "Already on 'main'\n");
  EXPECT_EQ(ok("w3", {"status"}).out, "On branch main\nnothing to commit, working tree clean\n");
  EXPECT_THAT(ok("w3", {"log"}).out, HasSubstr("<a>2</a>"));
}

TEST_F(Remotes, LocalTargetsMustBeRepositories) {
  working_copy("w1", "<a>1</a>");
  ok("w1", {"remote", "add", "typo", path("hubb.db")});
  EXPECT_EQ(fails("w1", {"push", "typo"}),
            "error: failed to open local remote at " + path("hubb.db") + ": no repository database there\n");
  EXPECT_FALSE(fs::exists(tree_ / "hubb.db")) << "nothing is created";
  tree_.write("plain.db", "not a database, long enough to be read as one by SQLite......................");
  ok("w1", {"remote", "add", "plain", path("plain.db")});
  EXPECT_THAT(fails("w1", {"pull", "plain"}), StartsWith("error: failed to open local remote at " + path("plain.db")));

  // A working-copy directory names its database.
  EXPECT_EQ(ok("", {"clone", "w1", "copy"}).out, "Cloned into copy\n");
  EXPECT_TRUE(fs::exists(tree_ / "copy/a.xml"));
  EXPECT_EQ(fails("", {"clone", "w1", "copy"}), "error: target already exists: copy\n");
  EXPECT_EQ(fails("", {"clone", "missing.db"}), "error: source not found: missing.db\n");
  EXPECT_FALSE(fs::exists(tree_ / "missing"));
  EXPECT_EQ(fails("", {"clone", "ws://127.0.0.1:1/"}), "error: ws:// URL must contain a repository path segment\n");
}

TEST_F(Remotes, CloneChoosesMainOrTheFirstBranch) {
  working_copy("w1", "<a>1</a>");
  ok("w1", {"checkout", "-b", "zeta"});
  commit("w1", "<a>on zeta</a>");
  ok("w1", {"checkout", "-b", "beta"});
  ok("w1", {"branch", "--delete", "main"});
  ok("", {"clone", path("w1/.korvane.db"), "c1"});
  // Without "main", the first branch in the store's listing (creation) order.
  EXPECT_EQ(ok("c1", {"status"}).out, "On branch zeta\nnothing to commit, working tree clean\n");
  ok("w1", {"branch", "main"});
  ok("", {"clone", path("w1/.korvane.db"), "c2"});
  EXPECT_EQ(ok("c2", {"branch"}).out, "  beta\n* main\n  zeta\n");

  ok("", {"init", "--bare", "empty.db"});
  EXPECT_EQ(ok("", {"clone", "empty.db", "--token", "ignored"}).out, "Cloned into empty\n");
  EXPECT_EQ(ok("empty", {"status"}).out, "On branch main\nnothing to commit, working tree clean\n");
  EXPECT_EQ(ok("empty", {"remote", "list"}).out, "origin\t" + path("empty.db") + "\n");
}

// Without TARGET the clone lands in a directory named after the source; a
// source that cannot be opened still shows the name, since the directory comes
// first, and the failed clone takes the directory away again.
TEST_F(Remotes, CloneDerivesItsTargetFromTheSource) {
  working_copy("src/w1", "<a>1</a>");
  fs::copy_file(tree_ / "src/w1/.korvane.db", tree_ / "src/archive.tar.db");
  const struct {
    std::string source;
    std::string target;
  } cases[] = {
      {"src/archive.tar.db", "archive.tar"},
      {"src/w1/", "w1"},
      {"src/w1/./", "w1"},
      {path("src/w1") + "//", "w1"},
      {"./", "cloned-repo"},
      {"src/w1/..", "cloned-repo"},
      {"ws://127.0.0.1:1/team/alpha/", "alpha"},
  };
  ScopedCwd cwd(tree_ / "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto run = run_korvane({"clone", c.source});
    if (run.exit_code == 0) {
      EXPECT_EQ(run.out, "Cloned into " + c.target + "\n");
      EXPECT_TRUE(fs::is_directory(tree_ / c.target));
    } else {
      EXPECT_THAT(run.err, StartsWith("error: failed to open source: "));
      EXPECT_FALSE(fs::exists(tree_ / c.target)) << "a source that cannot be opened leaves no target";
    }
    fs::remove_all(tree_ / c.target);
  }
}

// A peer's tree may name any path; one with a hidden name at any depth (the
// repository database or its journal, a database every command below `sub`
// would open, another tool's files) is refused before a file is written, by
// clone and by pull alike.
TEST_F(Remotes, ATreeEntryWithAHiddenNameIsRefused) {
  for (const std::string name : {".korvane.db", ".korvane.db-journal", "sub/.korvane.db", ".git/config", "a/.x.xml"}) {
    SCOPED_TRACE(name);
    fs::remove_all(tree_ / "evil.db");
    fs::remove_all(tree_ / "c");
    fs::remove_all(tree_ / "w");
    forged_repository("evil.db", {"a.xml", name});
    const std::string refused = "error: unsafe path in tree: '" + name + "'\n";
    EXPECT_EQ(fails("", {"clone", "evil.db", "c"}), refused);
    EXPECT_FALSE(fs::exists(tree_ / "c")) << "the failed clone is taken away";

    fs::create_directories(tree_ / "w");
    ok("w", {"init"});
    ok("w", {"remote", "add", "origin", path("evil.db")});
    EXPECT_EQ(fails("w", {"pull"}), "error: cannot pull: unsafe path in tree: '" + name + "'\n");
    EXPECT_EQ(ok("w", {"branch"}).out, "(no branches)\n") << "no ref moves";
    EXPECT_EQ(ok("w", {"remote", "list"}).out, "origin\t" + path("evil.db") + "\n");
    EXPECT_FALSE(fs::exists(tree_ / "w/a.xml"));
    if (name.find('/') != std::string::npos) {
      EXPECT_FALSE(fs::exists(tree_ / "w" / name));
    }
  }
}

// A clone that fails, early or late, removes the directories it made with
// what it put in them, and none that was there before; the same command can
// then simply be run again.
TEST_F(Remotes, AFailedCloneRemovesWhatItMade) {
  tree_.write("keep/note.xml", "<mine/>");
  forged_repository("evil.db", {"a.xml", ".git/config"});
  const struct {
    std::string source;
    std::string target;
    std::string made;  // the outermost directory the clone makes
    std::string error;
  } cases[] = {
      {"ws://127.0.0.1:1/team/alpha", "keep/alpha", "keep/alpha", "error: failed to open source: "},
      {"ws://127.0.0.1:1/team/alpha", "keep/new/deeper/", "keep/new", "error: failed to open source: "},
      {"evil.db", "keep/c", "keep/c", "error: unsafe path in tree: '.git/config'"},
      {"evil.db", "fresh/../fresh2/c", "fresh", "error: unsafe path in tree: '.git/config'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " into " + c.target);
    const std::string first = fails("", {"clone", c.source, c.target});
    EXPECT_THAT(first, StartsWith(c.error));
    EXPECT_FALSE(fs::exists(tree_ / c.made));
    EXPECT_EQ(fails("", {"clone", c.source, c.target}), first) << "a second attempt fails the same way";
    EXPECT_EQ(tree_.read("keep/note.xml"), "<mine/>");
  }
  EXPECT_FALSE(fs::exists(tree_ / "fresh2"));
}

// Every path of the pulled tree is checked before any ref moves: one that no
// working copy may hold, or one that cannot be written here (a link out of
// the working copy on its way, a directory holding other files where the
// file goes), fails the pull with no branch moved, so the working copy is
// not left behind its branch; once the way is clear the pull goes through.
TEST_F(Remotes, APullThatCannotWriteItsTreeMovesNoRef) {
  hub_and_two_working_copies();
  ok("w1", {"checkout", "-b", "alpha"});  // listed, and so moved, before main
  commit("w1", "<a>alpha</a>");
  ok("w1", {"push"});
  const SpecTree outside;
  fs::create_directory_symlink(outside.root(), tree_ / "w2/out");
  tree_.write("w2/z.xml/mine.xml", "<mine/>");
  const std::string log = ok("w2", {"log"}).out;
  const std::string root = path("w2");
  const struct {
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
      {{"a.xml", ".git/config"}, "unsafe path in tree: '.git/config'"},
      {{"a.xml", "a.xml/b.xml"}, "path in tree is both a file and a directory: 'a.xml' ('a.xml/b.xml')"},
      {{"a.xml", "out/x.xml"}, "failed to write " + root + "/out/x.xml: " + root + "/out is outside the repository"},
      {{"a.xml", "z.xml"}, "failed to write " + root + "/z.xml: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    forged_repository("hub.db", c.paths);
    EXPECT_EQ(fails("w2", {"pull"}), "error: cannot pull: " + c.error + "\n");
    EXPECT_EQ(ok("w2", {"branch"}).out, "* main\n");
    EXPECT_EQ(ok("w2", {"log"}).out, log);
    EXPECT_FALSE(fs::exists(outside / "x.xml"));
  }
  EXPECT_EQ(ok("w2", {"status"}).out,
            "On branch main\n\nUntracked files:\n  z.xml/mine.xml\n\n(use \"korvane add <file>...\" to stage)\n");
  fs::remove_all(tree_ / "w2/z.xml");
  forged_repository("hub.db", {"a.xml", "b.xml"});
  EXPECT_EQ(ok("w2", {"pull"}).out, "Pulling from " + path("hub.db") + "...\nPulled 2 ref(s)\n");
  EXPECT_EQ(ok("w2", {"branch"}).out, "  alpha\n* main\n");
  EXPECT_EQ(tree_.read("w2/b.xml"), "<?xml version=\"1.0\"?>\n<e xmlns=\"\"/>\n");
}

// A pull removes the files its branch no longer holds (deleted or renamed on
// the other side) where they are as committed, as a checkout would; files no
// commit holds stay.
TEST_F(Remotes, APullRemovesTheFilesItsBranchNoLongerHolds) {
  ok("", {"init", "--bare", "hub.db"});
  fs::create_directories(tree_ / "w1");
  ok("w1", {"init"});
  for (const std::string name : {"a.xml", "b.xml", "d/c.xml", "k.xml"}) tree_.write("w1/" + name, "<" + name.substr(name.size() - 5, 1) + "/>");
  ok("w1", {"add"});
  ok("w1", {"commit", "-m", "four"});
  ok("w1", {"remote", "add", "origin", path("hub.db")});
  ok("w1", {"push"});
  ok("", {"clone", "hub.db", "w2"});
  fs::rename(tree_ / "w1/a.xml", tree_ / "w1/r.xml");
  ok("w1", {"rm", "a.xml", "b.xml", "d/c.xml"});
  ok("w1", {"add", "r.xml"});
  ok("w1", {"commit", "-m", "renamed and deleted"});
  ok("w1", {"push"});
  tree_.write("w2/u.xml", "<u/>");

  EXPECT_EQ(ok("w2", {"pull"}).out, "Pulling from " + path("hub.db") + "...\nPulled 1 ref(s)\n");
  for (const std::string gone : {"a.xml", "b.xml", "d/c.xml"}) EXPECT_FALSE(fs::exists(tree_ / "w2" / gone)) << gone;
  EXPECT_EQ(tree_.read("w2/u.xml"), "<u/>");
  EXPECT_TRUE(fs::exists(tree_ / "w2/r.xml"));
  EXPECT_TRUE(fs::exists(tree_ / "w2/k.xml"));
  EXPECT_EQ(ok("w2", {"status"}).out,
            "On branch main\n\nUntracked files:\n  u.xml\n\n(use \"korvane add <file>...\" to stage)\n");
}

TEST_F(Remotes, ThroughARepositoryServer) {
  namespace websocket = korvane_repo::store::remote::websocket;
  korvane_test::WsServer server({.validator = std::make_shared<websocket::MultiTokenValidator>(
                                     std::set<std::string>{"tok"})});
  const std::string url = server.url("/team/main");
  EXPECT_EQ(ok("", {"remote", "list-repos", server.url(), "--token", "tok"}).out, "main\n");
  EXPECT_THAT(fails("", {"remote", "list-repos", server.url()}),
              StartsWith("error: failed to connect to " + server.url() + ": "));

  working_copy("w1", "<a>1</a>");
  ok("w1", {"remote", "add", "origin", url, "--token", "tok"});
  EXPECT_EQ(ok("w1", {"push"}).out, "Pushing to " + url + "...\nPushed 1 ref(s)\n");
  EXPECT_EQ(ok("", {"clone", url, "--token", "tok"}).out, "Cloned into main\n");
  EXPECT_EQ(tree_.read("main/a.xml"), "<?xml version=\"1.0\"?>\n<a xmlns=\"\">1</a>\n");
  EXPECT_EQ(ok("main", {"remote", "list"}).out, "origin\t" + url + "\t(token set)\n");
  commit("w1", "<a>2</a>");
  ok("w1", {"push"});
  EXPECT_EQ(ok("main", {"pull"}).out, "Pulling from " + url + "...\nPulled 1 ref(s)\n");
  EXPECT_EQ(tree_.read("main/a.xml"), "<?xml version=\"1.0\"?>\n<a xmlns=\"\">2</a>\n");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
