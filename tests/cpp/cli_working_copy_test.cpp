// The commands that move a working copy between revisions, end to end in
// temporary directories: branch, checkout, revert and diff.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/repo/database.hpp"
#include "cli/repo/tables.hpp"
#include "support/working_copy_fixture.hpp"

namespace {
namespace KORVANE_TEST_FILE {

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Written without an XML declaration, unlike what export produces, so a file that still reads back
// as exactly this text was not rewritten by a command.
const std::string kA1 = "<doc><a x=\"1\">t</a></doc>";
// What export writes for kA1.
const std::string kA1Exported = "<?xml version=\"1.0\"?>\n<doc xmlns=\"\"><a x=\"1\">t</a></doc>\n";

// By their use below, ok() gives a result whose out is the command's output and fails() gives the
// error text. The tests use tree_ to edit files behind the commands' back.
class WorkingCopy : public korvane::testing::WorkingCopyFixture {};

TEST_F(WorkingCopy, BranchListsCreatesAndDeletes) {
  // Listing works before the first commit, while creating a branch fails because there is no
  // commit for it to point at.
  EXPECT_EQ(ok({"branch"}).out, "(no branches)\n");
  EXPECT_EQ(fails({"branch", "x"}), "error: no commits on branch 'main'\n");
  EXPECT_EQ(fails({"branch", "--delete", "main"}), "error: cannot delete the currently checked-out branch 'main'\n");

  tree_.write("a.xml", "<a/>");
  ok({"add"});
  commit("one");
  EXPECT_EQ(ok({"branch", "b"}).out, "Created branch 'b'\n");
  // Created in the order b, a, ab, so the listing a, ab, b, main shows that branches are sorted by
  // name and not by creation.
  ok({"branch", "a"});
  ok({"branch", "ab"});
  EXPECT_EQ(ok({"branch"}).out, "  a\n  ab\n  b\n* main\n");
  ok({"checkout", "ab"});
  EXPECT_EQ(ok({"branch"}).out, "  a\n* ab\n  b\n  main\n");
  EXPECT_EQ(ok({"branch", "--delete", "b"}).out, "Deleted branch 'b'\n");
  // Deleting a branch that does not exist succeeds with the same message as a real deletion.
  EXPECT_EQ(ok({"branch", "--delete", "absent"}).out, "Deleted branch 'absent'\n");
  EXPECT_EQ(ok({"branch"}).out, "  a\n* ab\n  main\n");
}

TEST_F(WorkingCopy, CheckoutSwitchesFilesAndTable) {
  two_branches();
  // In neither branch, so both switches must leave it byte for byte as it is.
  tree_.write("d.xml", "<untracked/>");
  EXPECT_EQ(ok({"checkout", "main"}).out, "Switched to branch 'main'\n");
  EXPECT_EQ(tree_.read("a.xml"), kA1Exported);
  EXPECT_EQ(tree_.read("b.xml"), "<?xml version=\"1.0\"?>\n<b xmlns=\"\">1</b>\n");
  EXPECT_FALSE(exists("c.xml"));
  EXPECT_FALSE(exists("dir/sub/e.xml"));
  EXPECT_TRUE(exists("dir/sub")) << "emptied directories stay";
  EXPECT_EQ(tree_.read("d.xml"), "<untracked/>");
  EXPECT_EQ(ok({"status"}).out,
            "On branch main\n\nUntracked files:\n  d.xml\n\n(use \"korvane add <file>...\" to stage)\n");

  // With both directory levels gone, the next checkout has to create dir and dir/sub again before
  // it can write e.xml.
  fs::remove_all(tree_ / "dir");
  EXPECT_EQ(ok({"checkout", "feature"}).out, "Switched to branch 'feature'\n");
  EXPECT_FALSE(exists("a.xml"));
  EXPECT_EQ(tree_.read("dir/sub/e.xml"), "<?xml version=\"1.0\"?>\n<e xmlns=\"\"/>\n");
  EXPECT_EQ(ok({"checkout", "feature"}).out, "Already on 'feature'\n");
  EXPECT_EQ(ok({"diff"}).out, "");

  tree_.write("c.xml", "<c>edited</c>");
  ok({"add", "c.xml"});
  EXPECT_EQ(fails({"checkout", "main"}),
            "error: cannot checkout: you have 1 staged change(s). Commit or revert them first.\n");
  // The staged edit is checked before the shortcut for the current branch: without it this same
  // command answers "Already on 'feature'", as above.
  EXPECT_EQ(fails({"checkout", "feature"}),
            "error: cannot checkout: you have 1 staged change(s). Commit or revert them first.\n");
  // Clears the staged row and the edit; otherwise the next checkout would be refused for the
  // staged change and never reach the branch lookup.
  ok({"revert", "c.xml"});
  EXPECT_EQ(fails({"checkout", "nope"}), "error: branch 'nope' not found (use 'korvane checkout -b nope' to create)\n");

  // -b onto an existing branch moves it to the current head first.
  EXPECT_EQ(ok({"checkout", "-b", "main"}).out, "Switched to branch 'main'\n");
  // Only feature had c.xml, so finding it while on main shows that main now points at feature's
  // commit and that its old files were not brought back.
  EXPECT_TRUE(exists("c.xml"));
  EXPECT_EQ(ok({"diff", "feature"}).out, "");
}

TEST_F(WorkingCopy, OrphanCheckout) {
  // Even -b needs a commit to start from; an orphan branch does not, but its name must still be
  // new.
  EXPECT_EQ(fails({"checkout", "-b", "x"}), "error: cannot create branch from empty repository\n");
  two_branches();
  tree_.write("d.xml", "<untracked/>");
  EXPECT_EQ(fails({"checkout", "--orphan", "main"}), "error: branch 'main' already exists\n");
  EXPECT_TRUE(exists("c.xml")) << "a refused orphan checkout changes nothing";

  EXPECT_EQ(ok({"checkout", "--orphan", "fresh"}).out, "Switched to a new orphan branch 'fresh'\n");
  EXPECT_FALSE(exists("b.xml"));
  EXPECT_FALSE(exists("c.xml"));
  EXPECT_TRUE(exists("d.xml"));
  // An orphan branch has no commit yet, so it is not listed and no line carries the star. It does
  // show up as the current branch in status.
  EXPECT_EQ(ok({"branch"}).out, "  feature\n  main\n");
  EXPECT_EQ(ok({"status"}).out,
            "On branch fresh\n\nUntracked files:\n  d.xml\n\n(use \"korvane add <file>...\" to stage)\n");
  ok({"add", "d.xml"});
  commit("root");
  // The first commit on fresh holds d.xml alone, so nothing of main was carried over. The two
  // branches share no commit, and the diff simply compares their files, sorted by path.
  EXPECT_EQ(ok({"diff", "main", "fresh"}).out, "deleted: a.xml\ndeleted: b.xml\nadded: d.xml\n");
}

// A switch never overwrites or removes a file whose content no commit holds.
TEST_F(WorkingCopy, CheckoutRefusesToLoseWorkOnDisk) {
  two_branches();  // on feature: b.xml, c.xml, dir/sub/e.xml; main: a.xml, b.xml
  const std::string kUncommitted =
      "error: cannot checkout: {} has changes that are not committed. Commit or revert them first.\n";
  const std::string kUntracked =
      "error: cannot checkout: untracked file {} would be overwritten. Move or remove it first.\n";
  // Takes the format by value, so the constants stay intact, and swaps the two characters of the
  // placeholder for the path. A format without {} would make replace() throw, since find() then
  // returns npos.
  auto message = [](std::string format, const std::string& path) {
    return format.replace(format.find("{}"), 2, path);
  };
  struct Case {
    std::string file;  // written before the checkout, restored after
    std::string text;
    std::vector<std::string> args;
    std::string err;  // empty: the checkout goes ahead
  };
  // Every case starts on feature with its committed files. The -b and --orphan rows matter because
  // those commands could create the branch first and notice the edit too late. In the last row
  // b.xml gets main's document without the declaration export adds, so what counts is the document
  // and not its bytes.
  const std::vector<Case> cases = {
      {"b.xml", "<b>edited</b>", {"checkout", "main"}, message(kUncommitted, "b.xml")},  // would be overwritten
      {"c.xml", "<c>edited</c>", {"checkout", "main"}, message(kUncommitted, "c.xml")},  // would be removed
      {"c.xml", "<c", {"checkout", "main"}, message(kUncommitted, "c.xml")},             // no longer parses
      {"b.xml", "<b>edited</b>", {"checkout", "-b", "copy"}, message(kUncommitted, "b.xml")},
      {"c.xml", "<c>edited</c>", {"checkout", "--orphan", "fresh"}, message(kUncommitted, "c.xml")},
      // An edit that restores the other branch's version loses nothing.
      {"b.xml", "<b>1</b>", {"checkout", "main"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.file);
    // Read before the edit so that the next case starts from the committed content again.
    const std::string before = tree_.read(c.file);
    tree_.write(c.file, c.text);
    if (c.err.empty()) {
      ok(c.args);
      // The successful case ends on main; going back to feature restores the starting point of the
      // loop.
      ok({"checkout", "feature"});
    } else {
      EXPECT_EQ(fails(c.args), c.err);
      EXPECT_EQ(tree_.read(c.file), c.text) << "the file is kept";
      // The exact listing also rules out a leftover 'copy' from the -b case, and the star shows
      // that the --orphan case did not move off feature.
      EXPECT_EQ(ok({"branch"}).out, "* feature\n  main\n") << "no branch made or switched";
    }
    tree_.write(c.file, before);
  }

  // An untracked file where the other branch has one is kept, unless it holds that very document.
  ok({"checkout", "main"});
  // main does not track c.xml, so this file is untracked here although feature has one of the same
  // name.
  tree_.write("c.xml", "<c>mine</c>");
  EXPECT_EQ(fails({"checkout", "feature"}), message(kUntracked, "c.xml"));
  EXPECT_EQ(tree_.read("c.xml"), "<c>mine</c>");
  // The same document as feature's c.xml, so overwriting it loses nothing and the switch goes
  // ahead.
  tree_.write("c.xml", "<c/>");
  ok({"checkout", "feature"});
}

TEST_F(WorkingCopy, RevertRestoresCommittedFiles) {
  // A path the commit does not hold is a warning and not an error, even when there is no commit at
  // all.
  EXPECT_EQ(ok({"revert", "a.xml"}).out, "warning: 'a.xml' not tracked in current commit (skipped)\n");
  tree_.write("a.xml", kA1);
  tree_.write("sub/b.xml", "<b/>");
  ok({"add"});
  commit("one");

  tree_.write("a.xml", "<doc>edited</doc>");
  ok({"add", "a.xml"});
  ok({"rm", "sub/b.xml"});
  // Three states are now set up: a.xml is edited and staged, sub/b.xml is staged as removed with
  // its directory gone, and new.xml is staged but in no commit.
  fs::remove_all(tree_ / "sub");
  tree_.write("new.xml", "<new/>");
  ok({"add", "new.xml"});
  // Files are reported in argument order, with a repeated path reported twice, and the warning
  // comes last although new.xml was named first.
  EXPECT_EQ(ok({"revert", "new.xml", "a.xml", "sub/b.xml", "a.xml"}).out,
            "reverted: a.xml\nreverted: sub/b.xml\nreverted: a.xml\n"
            "warning: 'new.xml' not tracked in current commit (skipped)\n");
  EXPECT_EQ(tree_.read("a.xml"), kA1Exported);
  EXPECT_TRUE(exists("sub/b.xml"));
  // The skipped new.xml keeps its staged row, while the rows for a.xml and sub/b.xml are gone
  // along with their changes.
  EXPECT_EQ(ok({"status"}).out, "On branch main\n\nChanges to be committed:\n  add: new.xml\n");
  // Without arguments nothing is reverted; it does not mean everything, so new.xml stays staged.
  EXPECT_EQ(ok({"revert"}).out, "");
  EXPECT_THAT(fails({"revert", "../x.xml"}), HasSubstr("/../x.xml is outside the repository\n"));
}

TEST_F(WorkingCopy, RevertOfADirectoryRestoresEveryFileBelowIt) {
  // subx.xml begins with the same letters as the directory sub, so it would be reverted too if
  // paths were matched by prefix without the separator.
  for (const char* path : {"a.xml", "sub/b.xml", "sub/deep/c.xml", "subx.xml"}) tree_.write(path, "<old/>");
  ok({"add"});
  commit("one");
  const std::string old = "<?xml version=\"1.0\"?>\n<old xmlns=\"\"/>\n";
  // Changes all four files but stages only sub/b.xml, so a revert has to deal with staged and
  // unstaged edits together. Each revert below needs a fresh call, since the one before restored
  // files.
  const auto edit_all = [&] {
    for (const char* path : {"a.xml", "sub/b.xml", "sub/deep/c.xml", "subx.xml"}) tree_.write(path, "<new/>");
    ok({"add", "sub/b.xml"});
  };
  edit_all();
  EXPECT_EQ(ok({"revert", "sub/"}).out, "reverted: sub/b.xml\nreverted: sub/deep/c.xml\n");
  EXPECT_EQ(tree_.read("sub/b.xml"), old);
  EXPECT_EQ(tree_.read("subx.xml"), "<new/>");
  EXPECT_EQ(tree_.read("a.xml"), "<new/>");
  // Status no longer names the file at all, so its staged row was dropped as well as its edit.
  EXPECT_EQ(ok({"status"}).out.find("sub/b.xml"), std::string::npos);

  edit_all();
  {
    // Arguments are resolved against the current directory: in here "." means sub/ and ".." the
    // root, while the output still gives paths from the root.
    korvane::testing::ScopedCwd in_sub(tree_ / "sub");
    EXPECT_EQ(ok({"revert", "."}).out, "reverted: sub/b.xml\nreverted: sub/deep/c.xml\n");
    // Each argument is expanded on its own, in order. The first covers all four files, and "deep"
    // then reports sub/deep/c.xml a second time.
    EXPECT_EQ(ok({"revert", "..", "deep"}).out,
              "reverted: a.xml\nreverted: sub/b.xml\nreverted: sub/deep/c.xml\nreverted: subx.xml\n"
              "reverted: sub/deep/c.xml\n");
  }
  edit_all();
  EXPECT_EQ(ok({"revert", "."}).out,
            "reverted: a.xml\nreverted: sub/b.xml\nreverted: sub/deep/c.xml\nreverted: subx.xml\n");
  for (const char* path : {"a.xml", "sub/b.xml", "sub/deep/c.xml", "subx.xml"}) EXPECT_EQ(tree_.read(path), old);
  // A prefix of sub/ and subx.xml but the name of neither a file nor a directory, so it matches
  // nothing.
  EXPECT_EQ(ok({"revert", "su"}).out, "warning: 'su' not tracked in current commit (skipped)\n");
}

TEST_F(WorkingCopy, DiffOfTheWorkingCopy) {
  EXPECT_EQ(ok({"diff"}).out, "");
  EXPECT_EQ(ok({"diff", "--json"}).out, "{\n  \"files\": []\n}\n");
  // A bare diff of an empty repository is empty, but naming a revision needs it to resolve, and
  // main has no commit yet.
  EXPECT_EQ(fails({"diff", "HEAD"}),
            "error: cannot resolve 'refs/heads/main': ref error: ref not found: refs/heads/main\n");

  tree_.write("a.xml", kA1);
  tree_.write("b.xml", "<b/>");
  tree_.write("c.xml", "<c/>");
  tree_.write("d.xml", "<d/>");
  tree_.write("e.xml", "<e/>");
  tree_.write("f.xml", "<f/>");
  ok({"add"});
  commit("one");
  tree_.write("a.xml", "<doc><a x=\"2\">t</a><n/></doc>");
  // A tracked file that is missing from disk is left out of this diff, not reported as deleted.
  fs::remove(tree_ / "b.xml");
  // No file there any more, as for b.xml: a directory, and a pipe that nothing writes to.
  fs::remove(tree_ / "e.xml");
  fs::create_directory(tree_ / "e.xml");
  fs::remove(tree_ / "f.xml");
  // Opening a pipe for reading normally blocks until something opens it for writing, so a diff
  // that opened this path like a file would hang the test and not just fail it.
  ASSERT_EQ(::mkfifo((tree_ / "f.xml").c_str(), 0600), 0);
  tree_.write("c.xml", "<c");                 // no longer XML: left out
  tree_.write("d.xml", "\xff\xfe");           // unreadable as text: changed, no details
  tree_.write("picture.png", "\x89PNG\xff");  // untracked: never read
  // Of the six tracked files only a.xml and d.xml appear. b.xml, e.xml and f.xml are no longer
  // files, and c.xml does not parse.
  EXPECT_EQ(ok({"diff"}).out, "modified: a.xml\n  ~ /doc/a/@x: \"1\" -> \"2\"\n  + /doc/n\nmodified: d.xml\n");
  // The same result as JSON. d.xml has no "changes" key, which is how a consumer can tell
  // "changed, without details" from a list of changes.
  EXPECT_EQ(ok({"diff", "--json"}).out,
            R"({
  "files": [
    {
      "status": "modified",
      "path": "a.xml",
      "changes": {
        "changes": [
          {
            "type": "attribute_changed",
            "path": "/doc/a",
            "name": "x",
            "old": "1",
            "new": "2"
          },
          {
            "type": "element_added",
            "path": "/doc/n",
            "content": "<n/>"
          }
        ]
      }
    },
    {
      "status": "modified",
      "path": "d.xml"
    }
  ]
}
)");
}

TEST_F(WorkingCopy, DiffBetweenRevisions) {
  two_branches();
  // One list sorted by path and not grouped by status: b.xml is modified between the deleted a.xml
  // and the added c.xml. Only a modified file gets its details printed below it.
  EXPECT_EQ(ok({"diff", "main", "feature"}).out,
            "deleted: a.xml\nmodified: b.xml\n  ~ /b\n    text: \"1\" -> \"2\"\nadded: c.xml\nadded: dir/sub/e.xml\n");
  EXPECT_EQ(ok({"diff", "feature"}).out, "");  // the current branch against itself
  EXPECT_EQ(fails({"diff", "nope", "feature"}),
            "error: cannot resolve 'nope': ref error: cannot resolve revspec: nope\n");
}

// A tree is only trusted once every path in it is checked: nothing on disk or
// in the tables changes when one path is unsafe, repeated or unwritable.
TEST_F(WorkingCopy, CheckoutOfABadTreeChangesNothing) {
  tree_.write("a.xml", kA1);
  ok({"add"});
  commit("one");
  // Built from the tree's own directory name, so that trees of other tests beside it do not look
  // for the same file. With a root of /tmp/t1 the name is t1-escape.xml, and "../t1-escape.xml"
  // would land in /tmp.
  const std::string outside = tree_.root().filename().string() + "-escape.xml";
  struct Case {
    std::string branch;
    std::vector<std::string> paths;
    std::string error;
  };
  // Most rows pair the bad path with a valid z.xml. A checkout that checked each path just before
  // writing it would leave z.xml behind, and the loop below would find it.
  const std::vector<Case> cases{
      {"dotdot", {"z.xml", "../" + outside}, "unsafe path in tree: '../" + outside + "'"},
      {"absolute", {"z.xml", "/tmp/" + outside}, "unsafe path in tree: '/tmp/" + outside + "'"},
      {"dot", {"./z.xml"}, "unsafe path in tree: './z.xml'"},
      {"empty", {"a//z.xml"}, "unsafe path in tree: 'a//z.xml'"},
      // Hidden names are never tracked: a database every command below sub/ would open, another tool's files.
      {"database", {"z.xml", "sub/.korvane.db"}, "unsafe path in tree: 'sub/.korvane.db'"},
      {"git", {"z.xml", ".git/config"}, "unsafe path in tree: '.git/config'"},
      {"hidden", {"z.xml", "a/.x.xml"}, "unsafe path in tree: 'a/.x.xml'"},
      {"twice", {"z.xml", "z.xml"}, "duplicate path in tree: 'z.xml'"},
      {"nested", {"z.xml", "z.xml/y.xml"}, "path in tree is both a file and a directory: 'z.xml' ('z.xml/y.xml')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    // Puts the tree into the store directly, since add would not stage such paths.
    commit_raw_branch(c.branch, c.paths);
    EXPECT_EQ(fails({"checkout", c.branch}), "error: " + c.error + "\n");
    EXPECT_EQ(tree_.read("a.xml"), kA1);
    for (const auto& path : c.paths) {
      // Joining an absolute path to the root would discard the root, so those are skipped here;
      // the look into the parent directory below covers one that lies there. weakly_canonical()
      // resolves ".." and accepts paths that do not exist.
      if (!path.starts_with('/')) {
        EXPECT_FALSE(fs::exists(fs::weakly_canonical(tree_ / path))) << path;
      }
    }
    EXPECT_FALSE(fs::exists(tree_.root().parent_path() / outside));
    // Still on main and clean, so neither the current branch nor the recorded files were touched
    // by the refused switch.
    EXPECT_EQ(ok({"status"}).out, "On branch main\nnothing to commit, working tree clean\n");
  }

  // A directory holding a file where the tree wants a file: nothing is written at all.
  commit_raw_branch("blocked", {"a.xml", "z.xml"});
  // Makes z.xml a directory with an untracked file inside. a.xml sorts before it, so a checkout
  // that met the obstacle only while writing would already have replaced a.xml.
  tree_.write("z.xml/mine.xml", "<mine/>");
  EXPECT_THAT(fails({"checkout", "blocked"}), HasSubstr("z.xml: Is a directory\n"));
  EXPECT_EQ(tree_.read("a.xml"), kA1);
  EXPECT_EQ(tree_.read("z.xml/mine.xml"), "<mine/>");
  EXPECT_EQ(ok({"status"}).out,
            "On branch main\n\nUntracked files:\n  z.xml/mine.xml\n\n(use \"korvane add <file>...\" to stage)\n");
}

// No drive prefix exists here: a name that starts with a letter and a colon
// is staged, committed, switched away from and back, and cloned like any other.
TEST_F(WorkingCopy, NamesWithALetterAndAColonAreFileNames) {
  // A colon after a single letter in a file name and in a directory name, in both letter cases.
  const std::vector<std::string> names{"c:notes.xml", "x:y/z.xml", "C:z.xml"};
  for (const auto& name : names) tree_.write(name, "<n/>");
  ok({"add", "."});
  commit("one");
  ok({"checkout", "-b", "side"});
  for (const auto& name : names) ok({"rm", name});
  // Leaves side with an empty tree, so the switch back to main has to write every one of these
  // names anew.
  commit("none left");
  for (const auto& name : names) EXPECT_FALSE(exists(name)) << name;
  EXPECT_EQ(ok({"checkout", "main"}).out, "Switched to branch 'main'\n");
  // Only the start of the element is compared, because the written file also carries what export
  // adds.
  for (const auto& name : names) EXPECT_THAT(tree_.read(name), HasSubstr("<n")) << name;
  EXPECT_EQ(ok({"status"}).out, "On branch main\nnothing to commit, working tree clean\n");
  ok({"clone", ".", "copy"});
  for (const auto& name : names) EXPECT_THAT(tree_.read("copy/" + name), HasSubstr("<n")) << name;
}

// The branch moved under the working copy (a commit straight into the store):
// commit names the checkout that brings it in line, and that checkout writes
// the head's files, removes those it lacks and keeps the staged rows.
TEST_F(WorkingCopy, CheckoutOfTheCurrentBranchCatchesUpWithItsHead) {
  tree_.write("a.xml", "<a/>");
  tree_.write("b.xml", "<b/>");
  ok({"add"});
  commit("one");
  // Moves main in the store only; files and tables still describe commit "one". The new head lacks
  // a.xml, has another b.xml and adds n/n.xml, one case each for remove, overwrite and create.
  commit_raw_branch("main", {"b.xml", "n/n.xml"});
  tree_.write("z.xml", "<z/>");
  ok({"add", "z.xml"});
  // The working copy still lists a.xml and the old b.xml, so a commit built on it would undo the
  // new head.
  EXPECT_THAT(fails({"commit", "-m", "would undo raw"}),
              HasSubstr("Bring the working copy up to date first (korvane checkout main)\n"));

  tree_.write("b.xml", "<b>edit</b>");
  EXPECT_EQ(fails({"checkout", "main"}),
            "error: cannot checkout: b.xml has changes that are not committed. Commit or revert them first.\n");
  // Back to what commit "one" holds, so overwriting b.xml loses nothing and the catch-up can run.
  tree_.write("b.xml", "<b/>");
  // The staged z.xml does not block this, unlike the staged edit in CheckoutSwitchesFilesAndTable,
  // where the head had not moved.
  EXPECT_EQ(ok({"checkout", "main"}).out, "Updated the working copy to branch 'main'\n");
  EXPECT_FALSE(exists("a.xml"));
  EXPECT_THAT(tree_.read("b.xml"), HasSubstr("<e"));
  EXPECT_THAT(tree_.read("n/n.xml"), HasSubstr("<e"));
  EXPECT_EQ(ok({"status"}).out, "On branch main\n\nChanges to be committed:\n  add: z.xml\n");
  commit("two");
  // The commit started from the caught-up head, so the working copy and the branch agree and
  // nothing is left to do.
  EXPECT_EQ(ok({"checkout", "main"}).out, "Already on 'main'\n");
  EXPECT_EQ(ok({"status"}).out, "On branch main\nnothing to commit, working tree clean\n");
}

// A commit's bookkeeping that arrives after another command recorded a later
// state (that commit finished by the next command and built upon, or another
// branch checked out) changes nothing, and later commits work.
TEST_F(WorkingCopy, ALateRecordOfACommitLeavesNewerBookkeepingAlone) {
  namespace tables = korvane::repo::tables;
  // A second handle on the database the commands use, so the test can read the tables between
  // commands and replay a record by hand.
  auto db = korvane::repo::open_cli_db(tree_ / ".korvane.db");
  ASSERT_TRUE(db);
  // Reads the table anew on each call. The first value() unwraps the query's result and the second
  // the optional sync point; either throws if empty, which fails the test.
  auto sync_point = [&] { return tables::sync_point(*db).value().value(); };
  tree_.write("a.xml", "<a/>");
  ok({"add", "a.xml"});
  commit("one");
  const std::string one = sync_point();
  tree_.write("b.xml", "<b/>");
  ok({"add", "b.xml"});
  // Must be read before the commit, which clears the staged rows; the late record below needs the
  // rows that commit "two" used.
  const auto used = tables::staged_rows(*db).value();
  commit("two");
  const std::string two = sync_point();
  // The files as commit "two" recorded them, without c.xml. If the late record were applied, c.xml
  // would drop out of the table.
  tables::Entries entries;
  const auto rows_two = tables::working_copy_rows(*db).value();
  for (const auto& [path, hash] : rows_two) entries.emplace_back(path, hash.value());
  tree_.write("c.xml", "<c/>");
  ok({"add", "c.xml"});
  commit("three");
  const std::string three = sync_point();
  const auto rows = tables::working_copy_rows(*db).value();

  // Each base is wrong in one respect. The first names the right branch but a sync point that has
  // moved on from "one" to "three"; the second has the current sync point but a branch that is not
  // checked out.
  for (const tables::CommitBase& base : {tables::CommitBase{"main", one}, tables::CommitBase{"side", three}}) {
    SCOPED_TRACE(base.branch);
    // A late record counts as success, not as an error; it just leaves sync point and rows as they
    // are.
    ASSERT_TRUE(tables::record_commit(*db, base, entries, used, two));
    EXPECT_EQ(sync_point(), three);
    EXPECT_EQ(tables::working_copy_rows(*db).value(), rows);
  }
  // One more commit through the normal commands shows that the tables are still usable after the
  // ignored records.
  tree_.write("d.xml", "<d/>");
  ok({"add", "d.xml"});
  commit("four");
  EXPECT_EQ(ok({"status"}).out, "On branch main\nnothing to commit, working tree clean\n");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
