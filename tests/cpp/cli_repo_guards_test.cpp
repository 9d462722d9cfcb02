// What the repository commands refuse or survive, end to end in temporary
// directories: removals that would lose data, names that cannot be stored,
// databases that are no repository, and other writers of the same database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "repo/store/sqlite/connection.hpp"
#include "support/working_copy_fixture.hpp"

namespace {
namespace KORVANE_TEST_FILE {

using korvane::testing::CliRun;
using korvane::testing::run_korvane;
using korvane::testing::ScopedCwd;
using korvane_test::SpecTree;

namespace {

namespace fs = std::filesystem;

// Replaces every "{root}" in `text` with `root`.
std::string with_root(std::string text, const fs::path& root) {
  // Takes `text` by value, so the strings held in the parameter tables keep their placeholders.
  // With root /tmp/t, "failed to remove {root}/dir" becomes "failed to remove /tmp/t/dir"; a text
  // without the placeholder comes back unchanged.
  const std::string placeholder = "{root}";
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
    text.replace(at, placeholder.size(), root.string());
  return text;
}

// An initialised working copy, the current directory for the test, with an author.
class Guards : public korvane::testing::WorkingCopyFixture {
 protected:
  // Runs `sql` on the repository database beside the commands' own connections.
  void sql(const std::string& statements) {
    // The path is relative, so the current directory decides which database is opened. The flag
    // leaves out CREATE: where no database exists the open fails instead of leaving a new empty
    // file behind.
    auto db = korvane_repo::store::sqlite::Connection::open(".korvane.db", {.flags = 2 /* READWRITE */});
    ASSERT_TRUE(db);
    // ASSERT_TRUE returns from this helper only, which is why it is void. After a failed statement
    // the calling test is marked as failed but still runs on.
    ASSERT_TRUE(db->execute_batch(statements)) << statements;
  }
  // The first column of the first row of `query`, as text.
  std::string value(const std::string& query) {
    // Errors travel down the chain: a failed open becomes the error of `stmt`, and a failed
    // prepare becomes the error of `row`. The caller sees no error, only the text "(none)".
    auto db = korvane_repo::store::sqlite::Connection::open(".korvane.db", {.flags = 2 /* READWRITE */});
    auto stmt = db ? db->prepare(query) : std::unexpected(db.error());
    auto row = stmt ? stmt->step() : std::unexpected(stmt.error());
    // Two checks in one: `row` says that the step succeeded, `*row` that it produced a row. `stmt`
    // is read only after both hold, so it is never dereferenced while it carries an error.
    return row && *row ? std::string(stmt->column_text(0)) : "(none)";
  }
};

// One refused command line. `args` is what follows the program name; `err` leaves out the leading
// "error: " and the final newline, which the test adds before it compares the whole text.
struct Refusal {
  std::string name;
  std::vector<std::string> args;
  std::string err;  // "{root}" stands for the working-copy root

  // GoogleTest finds this function by argument-dependent lookup and prints the case name in its
  // messages; without it the struct would be dumped as raw bytes.
  friend void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }
};

// Guards already brings the GoogleTest fixture base, so only the parameter interface is added
// here. TestWithParam would bring that base in a second time.
class RmRefusals : public Guards, public ::testing::WithParamInterface<Refusal> {};

// a.xml committed and then edited, b.xml committed, s.xml staged for addition,
// u.xml untracked, dir a directory, link a link to a directory outside.
TEST_P(RmRefusals, NameTheFileAndChangeNothing) {
  // The states build on each other: the edit of a.xml has to follow the commit to count as a
  // difference, and s.xml is staged after the commit so that it stays a pending addition.
  tree_.write("a.xml", "<a/>");
  tree_.write("b.xml", "<b/>");
  ok({"add"});
  ok({"commit", "-m", "first"});
  tree_.write("a.xml", "<a>edited</a>");
  tree_.write("s.xml", "<s/>");
  ok({"add", "s.xml"});
  tree_.write("u.xml", "<u/>");
  tree_.write("dir/d.xml", "<d/>");
  // A second temporary tree, so that o.xml has a real path beyond the working copy. Only the link
  // made below connects the two.
  const SpecTree outside;
  outside.write("o.xml", "<o/>");
  fs::create_directory_symlink(outside.root(), tree_ / "link");
  // What a wrong removal could take away, including o.xml at its real place: deleting through the
  // link would remove it there while the link itself stayed.
  const std::vector<fs::path> files = {tree_ / ".korvane.db", tree_ / "a.xml", tree_ / "b.xml", tree_ / "s.xml",
                                       tree_ / "u.xml",       tree_ / "dir",   outside / "o.xml"};
  // Taken after the whole setup and right before the refused command. Comparing the complete text
  // afterwards also catches a changed staging entry, which the existence checks below cannot see.
  const std::string status = ok({"status"}).out;

  EXPECT_EQ(fails(GetParam().args), "error: " + with_root(GetParam().err, tree_.root()) + "\n");
  for (const auto& file : files) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(ok({"status"}).out, status);
}

// In LaterPathRefusedFirstKept b.xml alone would be removable, being committed and unchanged. That
// it survives shows that the paths are checked before the first deletion. The lambda turns `name`
// into the last part of the test name, as in Cases/RmRefusals.NameTheFileAndChangeNothing/Edited,
// so names must be unique and free of spaces.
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

// Works through one repository in steps: two forms of b.xml that must be refused, then a removal
// that must pass, then --cached. The refusals come first and must leave a.xml in place for the
// later removal.
TEST_F(Guards, RmDeletesACommittedFileThatIsUnchangedOrUnparsableNeverWhenEdited) {
  tree_.write("a.xml", "<a/>");
  tree_.write("b.xml", "<b/>");
  ok({"add"});
  ok({"commit", "-m", "first"});
  tree_.write("a.xml", "<a\n/>");  // other bytes, the same document
  // This content cannot be parsed and so cannot be shown to equal the committed document; rm
  // treats it as an edit and refuses.
  tree_.write("b.xml", "not xml");
  EXPECT_EQ(fails({"rm", "b.xml"}), "error: refusing to remove b.xml: the file differs from its committed version\n");
  // mkfifo fails when the name is taken, so the regular file has to go first. Opening a FIFO for
  // reading waits for a writer, so an rm that tried to read b.xml would hang here instead of
  // failing.
  fs::remove(tree_ / "b.xml");
  ASSERT_EQ(::mkfifo((tree_ / "b.xml").c_str(), 0600), 0);  // never read: nothing writes to it
  EXPECT_EQ(fails({"rm", "b.xml"}), "error: refusing to remove b.xml: the file differs from its committed version\n");
  // a.xml passes although its bytes changed, because the line break inside the tag does not alter
  // the document. gone.xml was never created, yet it is reported as deleted and does not fail the
  // command.
  EXPECT_EQ(ok({"rm", "a.xml", "gone.xml"}).out, "deleted: a.xml\ndeleted: gone.xml\n");
  EXPECT_FALSE(fs::exists(tree_ / "a.xml"));
  // u.xml neither exists nor was staged; with --cached that is still a success and prints the same
  // line as a real unstaging would.
  EXPECT_EQ(ok({"rm", "--cached", "u.xml"}).out, "unstaged: u.xml\n");
}

// A tree holding a.xml and a.xml/in.xml could never be checked out or cloned.
TEST_F(Guards, AFileReplacedByADirectoryIsDeletedBeforeItsFilesAreCommitted) {
  tree_.write("a.xml", "<a/>");
  tree_.write("b.xml", "<b/>");
  ok({"add"});
  ok({"commit", "-m", "first"});
  // From here on the path a.xml names a file in the last commit and a directory on disk.
  fs::remove(tree_ / "a.xml");
  tree_.write("a.xml/in.xml", "<in/>");
  // Status reports both sides of the swap: the committed file counts as deleted although something
  // with its name exists, and the file inside the directory is untracked.
  EXPECT_EQ(ok({"status"}).out,
            "On branch main\n\nChanges not staged for commit:\n  deleted: a.xml\n\nUntracked files:\n  a.xml/in.xml\n\n"
            "(use \"korvane add <file>...\" to stage)\n");
  // Stages the new file alone. The deletion of a.xml stays unstaged, so the next commit would
  // build a tree holding both a.xml and a.xml/in.xml.
  ok({"add", "a.xml/in.xml"});
  EXPECT_EQ(fails({"commit", "-m", "nested"}),
            "error: cannot commit: path in tree is both a file and a directory: 'a.xml' ('a.xml/in.xml')\n");
  // The one row is the staged a.xml/in.xml, which the refused commit must not consume.
  EXPECT_EQ(value("SELECT count(*) FROM staging"), "1") << "nothing committed";

  // Unlike the untracked `dir` in the RmRefusals cases, this directory stands where a committed
  // file was. rm therefore records the deletion of the file and does not touch the directory.
  EXPECT_EQ(ok({"rm", "a.xml"}).out, "deleted: a.xml\n");
  EXPECT_EQ(tree_.read("a.xml/in.xml"), "<in/>") << "the directory stays";
  // The same commit now succeeds, because the deletion and the addition go into it together.
  ok({"commit", "-m", "nested"});
  // Leaving main must remove the nested file and returning must create it again, which proves that
  // the committed tree can be checked out.
  ok({"checkout", "--orphan", "other"});
  EXPECT_FALSE(fs::exists(tree_ / "a.xml/in.xml"));
  ok({"checkout", "main"});
  // Checkout writes the stored document, not the bytes once typed: "<in/>" returns with an XML
  // declaration and an explicit empty xmlns.
  EXPECT_EQ(tree_.read("a.xml/in.xml"), "<?xml version=\"1.0\"?>\n<in xmlns=\"\"/>\n");
}

TEST_F(Guards, CommitKeepsRowsStagedWhileItRan) {
  tree_.write("a.xml", "<a/>");
  tree_.write("late.xml", "<l/>");
  // Only a.xml is staged. late.xml is on disk but enters the staging table through the trigger
  // alone, in the middle of the commit.
  ok({"add", "a.xml"});
  // Another add stages late.xml and a.xml again while the commit sets HEAD.
  sql("CREATE TRIGGER late AFTER INSERT ON refs WHEN NEW.name = 'HEAD' BEGIN "
      "INSERT OR REPLACE INTO staging VALUES ('late.xml', 'add', zeroblob(32)); "
      "INSERT OR REPLACE INTO staging VALUES ('a.xml', 'modify', zeroblob(32)); END;");
  ok({"commit", "-m", "one"});
  // Both rows written by the trigger survive. a.xml is the harder one: its path was part of the
  // commit, but its row now has another action and hash, so clearing the staging table by path
  // would lose it.
  EXPECT_EQ(ok({"status"}).out, "On branch main\n\nChanges to be committed:\n  modify: a.xml\n  add: late.xml\n");
}

// The competing commit is played by a trigger that fires inside our own commit, when its commit
// object is inserted. That makes the order of events the same on every run, without threads or a
// second process.
TEST_F(Guards, CommitFailsWhenAnotherMovesTheBranchAndChangesNothing) {
  tree_.write("a.xml", "<a/>");
  ok({"add"});
  ok({"commit", "-m", "one"});
  tree_.write("b.xml", "<b/>");
  ok({"add", "b.xml"});
  // hex() turns the blob into text, the form in which value() returns a column.
  const std::string head = value("SELECT hex(hash) FROM refs WHERE name = 'HEAD'");
  // Another commit moves main after ours read its tip.
  sql("CREATE TRIGGER other AFTER INSERT ON objects WHEN CAST(NEW.data AS TEXT) LIKE '{\"Commit\":%' BEGIN "
      "UPDATE refs SET hash = zeroblob(32) WHERE name = 'refs/heads/main'; END;");
  EXPECT_EQ(fails({"commit", "-m", "two"}),
            "error: failed to create commit: ref error: branch 'main' moved during commit; try again\n");
  // Three traces of a half-done commit are ruled out: HEAD keeps its hash, working_copy still
  // lists a.xml alone, and the staged addition of b.xml is kept for another try.
  EXPECT_EQ(value("SELECT hex(hash) FROM refs WHERE name = 'HEAD'"), head);
  EXPECT_EQ(value("SELECT group_concat(file_path) FROM working_copy"), "a.xml");
  EXPECT_EQ(value("SELECT group_concat(file_path || ':' || action) FROM staging"), "b.xml:add");
}

// An entry already named like the new database, a dangling link included,
// makes init fail without creating anything through it.
TEST_F(Guards, InitNeverWritesThroughAnEntryThatIsThere) {
  fs::create_directory(tree_ / "sub");
  // The targets do not exist, so a check that follows links would find nothing in the way, and
  // creating the database would then create the target file.
  fs::create_symlink(tree_ / "target.db", tree_ / "sub/.korvane.db");
  fs::create_symlink(tree_ / "bare-target.db", tree_ / "bare.db");
  EXPECT_EQ(fails({"init", "sub"}), "error: repository already exists at sub/.korvane.db\n");
  EXPECT_EQ(fails({"init", "--bare", "bare.db"}), "error: file already exists: bare.db\n");
  // symlink_status looks at the entry itself without following it, so anything at all under the
  // target names makes these checks fail.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_ / "target.db")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_ / "bare-target.db")));
}

// One command run beside a database of another origin. A content beginning with "CREATE" is
// executed as SQL; other contents become the file's bytes as they are.
struct Foreign {
  std::string name;
  std::string content;  // SQL for an SQLite file, else the file's bytes
  std::vector<std::string> args;
  std::string err;  // "{db}" stands for the database's path

  friend void PrintTo(const Foreign& foreign, std::ostream* os) { *os << foreign.name; }
};

class ForeignDatabases : public Guards, public ::testing::WithParamInterface<Foreign> {};

// A .korvane.db that no korvane made: every command fails before anything
// writes to it, and it keeps exactly the tables it had.
TEST_P(ForeignDatabases, AreRefusedAndLeftAsTheyWere) {
  tree_.write("foreign/a.xml", "<a/>");
  // Placed in a subdirectory because the fixture's own repository database already occupies the
  // root.
  const fs::path db = tree_ / "foreign" / ".korvane.db";
  const bool is_sql = GetParam().content.starts_with("CREATE");
  if (is_sql) {
    // The value 6 adds CREATE (4) to READWRITE (2), since the file does not exist yet. `conn` goes
    // out of scope at the end of this block, before the file's bytes are read.
    auto conn = korvane_repo::store::sqlite::Connection::open(db.string(), {.flags = 6 /* READWRITE|CREATE */});
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(GetParam().content));
  } else {
    tree_.write("foreign/.korvane.db", GetParam().content);
  }
  // Holds the whole file, so the comparison at the end catches any changed byte and not only a
  // changed table.
  const std::string before = tree_.read("foreign/.korvane.db");
  {
    // From inside `foreign` the command meets this database and not the fixture's repository one
    // level up. The block restores the directory before the file is read again by its path.
    ScopedCwd inside(tree_ / "foreign");
    // with_root gets the path of the database here, so "{root}" in these cases stands for the
    // .korvane.db file and not for a directory.
    EXPECT_EQ(fails(GetParam().args), "error: " + with_root(GetParam().err, db) + "\n");
  }
  EXPECT_EQ(tree_.read("foreign/.korvane.db"), before);
}

// The message shared by the commands that need the cli_meta table. Query has a text of its own,
// which also names the objects table.
const std::string kNoRepository = "failed to open {root}: not a korvane repository (no cli_meta table)";

// ObjectStoreOnly shows that an objects table alone does not satisfy status. NotSqlite does not
// start with "CREATE", so its 600 bytes are written raw; they are longer than SQLite's 100-byte
// header but do not begin like one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignDatabases,
    ::testing::Values(
        Foreign{"Status", "CREATE TABLE t (x);", {"status"}, kNoRepository},
        Foreign{"Add", "CREATE TABLE t (x);", {"add", "a.xml"}, kNoRepository},
        Foreign{"AddAll", "CREATE TABLE t (x);", {"add"}, kNoRepository},
        Foreign{"Rm", "CREATE TABLE t (x);", {"rm", "a.xml"}, kNoRepository},
        Foreign{"Commit", "CREATE TABLE t (x);", {"commit", "-m", "m"}, kNoRepository},
        Foreign{"Log", "CREATE TABLE t (x);", {"log"}, kNoRepository},
        Foreign{"Branch", "CREATE TABLE t (x);", {"branch", "b"}, kNoRepository},
        Foreign{"Diff", "CREATE TABLE t (x);", {"diff"}, kNoRepository},
        Foreign{"Query", "CREATE TABLE t (x);", {"query", "--rev", "HEAD", "//a"},
                "failed to open {root}: not a korvane database (no cli_meta or objects table)"},
        Foreign{"ObjectStoreOnly", "CREATE TABLE objects (x);", {"status"}, kNoRepository},
        Foreign{"NotSqlite", std::string(600, 'x'), {"status"}, "failed to open {root}: file is not a database"}),
    [](const auto& info) { return info.param.name; });

// Splits output for comparisons that ignore order, as directory entries come in no fixed order.
// "a\nb\n" gives two lines: the final newline adds no empty one, while a blank line in the middle
// is kept as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A link to a directory hides nothing: the directory is scanned under each
// path that reaches it; only links back into the walk's own path are cut.
TEST_F(Guards, ScanListsADirectoryUnderEveryPathButFollowsNoCycle) {
  tree_.write("real/a.xml", "<a/>");
  // Relative link targets are resolved from the directory that holds the link: "real" from the
  // root, and ".." from real/, which leads back to the root and closes the cycle real/up/real/up.
  fs::create_directory_symlink("real", tree_ / "link");
  fs::create_directory_symlink("..", tree_ / "real/up");
  // Exactly two entries: the one file under both of its paths, and nothing below an `up` link.
  EXPECT_THAT(lines_of(ok({"add"}).out), ::testing::UnorderedElementsAre("staged: link/a.xml", "staged: real/a.xml"));
  ok({"commit", "-m", "both"});
  EXPECT_EQ(ok({"status"}).out, "On branch main\nnothing to commit, working tree clean\n");
}

// A scan follows no link out of the working copy: `add .` names each one in a
// warning line and stages nothing through it, so no branch holds a file that
// a checkout would have to write outside. Status does not look there either.
TEST_F(Guards, ScanSkipsLinksThatLeadOutOfTheWorkingCopy) {
  const SpecTree outside;
  outside.write("o.xml", "<o/>");
  outside.write("deep/p.xml", "<p/>");
  // Two kinds of outward link, one to a directory and one to a single file. `in-link` is the
  // counterpart that stays inside and has to be followed.
  fs::create_directory_symlink(outside.root(), tree_ / "out");
  fs::create_symlink(outside / "o.xml", tree_ / "o.xml");
  tree_.write("in/i.xml", "<i/>");
  fs::create_directory_symlink("in", tree_ / "in-link");
  const auto added = run_korvane({"add", "."});
  EXPECT_EQ(added.exit_code, 0);
  EXPECT_THAT(lines_of(added.out), ::testing::UnorderedElementsAre("staged: in/i.xml", "staged: in-link/i.xml"));
  const std::string warning = ": the link leads outside the repository";
  // One warning for a link, not for a file behind it: `out` leads to two files and still gives a
  // single line.
  EXPECT_THAT(lines_of(added.err),
              ::testing::UnorderedElementsAre("warning: skipping " + (tree_ / "out").string() + warning,
                                              "warning: skipping " + (tree_ / "o.xml").string() + warning));
  // Naming the link itself brings the same warning as finding it during a scan.
  EXPECT_EQ(run_korvane({"add", "out"}).err, "warning: skipping " + (tree_ / "out").string() + warning + "\n");
  ok({"commit", "-m", "inside"});
  EXPECT_EQ(ok({"status"}).out, "On branch main\nnothing to commit, working tree clean\n");
  // Switching branches and back makes checkout handle the committed files, in-link/i.xml among
  // them; the file outside must come through unchanged.
  ok({"checkout", "-b", "side"});
  ok({"checkout", "main"});
  EXPECT_EQ(outside.read("o.xml"), "<o/>");
}

// A store that refuses writes is the command's failure, not a change; a file
// that no longer parses is a change.
TEST_F(Guards, StatusEndsOnAStoreFailureButCountsUnparsableFilesAsModified) {
  tree_.write("b.xml", "<b/>");
  ok({"add"});
  ok({"commit", "-m", "one"});
  // Installed only after the commit, which has to insert objects itself. From now on an attempt to
  // store a new document fails with this message.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON objects BEGIN SELECT RAISE(ABORT, 'objects are read-only'); END;");
  tree_.write("b.xml", "not xml");
  // The text fails to parse, so there is no document to store and the trigger is never reached;
  // the file simply counts as modified.
  EXPECT_EQ(ok({"status"}).out, "On branch main\n\nChanges not staged for commit:\n  modified: b.xml\n");
  // This one parses, and its content is new, so status tries to store it and runs into the
  // trigger.
  tree_.write("b.xml", "<b>edited</b>");
  const auto run = run_korvane({"status"});
  EXPECT_EQ(run.exit_code, 1);
  // The branch line is already printed when the import fails. No list of changes follows, so a
  // partial result cannot be mistaken for a full one.
  EXPECT_EQ(run.out, "On branch main\n");
  EXPECT_EQ(run.err,
            "error: failed to import " + (tree_ / "b.xml").string() + ": storage error: objects are read-only\n");
}

// `sql` damages a repository in which a.xml is committed and b.xml is staged; `err` is the message
// without "error: " and the newline.
struct Corruption {
  std::string name;
  std::string sql;
  std::string err;

  friend void PrintTo(const Corruption& corruption, std::ostream* os) { *os << corruption.name; }
};

class StoredHashes : public Guards, public ::testing::WithParamInterface<Corruption> {};

TEST_P(StoredHashes, ThatAreNoHashFailTheCommit) {
  tree_.write("a.xml", "<a/>");
  ok({"add"});
  ok({"commit", "-m", "one"});
  tree_.write("b.xml", "<b/>");
  ok({"add", "b.xml"});
  // The statements have no WHERE clause and so hit all rows of their table. The setup leaves a row
  // both in working_copy and in staging, so none of them runs without effect.
  sql(GetParam().sql);
  const std::string log = ok({"log"}).out;
  EXPECT_EQ(fails({"commit", "-m", "two"}), "error: " + GetParam().err + "\n");
  EXPECT_EQ(ok({"log"}).out, log);
}

// SQLite lets a value of another type sit in a column, so type and length both need checking on
// reading. StagingText keeps the right digits, but hex() makes 64 characters of text out of the
// 32-byte blob, and it is refused for its type.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredHashes,
    ::testing::Values(
        Corruption{"WorkingCopyText", "UPDATE working_copy SET doc_hash = 'abc'",
                   "failed to read working_copy row: doc_hash is text, not a blob"},
        Corruption{"WorkingCopyInteger", "UPDATE working_copy SET doc_hash = 7",
                   "failed to read working_copy row: doc_hash is an integer, not a blob"},
        Corruption{"WorkingCopyShortBlob", "UPDATE working_copy SET doc_hash = X'0102'",
                   "failed to read working_copy row: doc_hash holds 2 bytes, not 32"},
        Corruption{"StagingText", "UPDATE staging SET doc_hash = hex(doc_hash)",
                   "failed to read staging row: doc_hash is text, not a blob"}),
    [](const auto& info) { return info.param.name; });

// `options` follows the word "commit"; `err` is the part after "invalid object: ".
struct Unstorable {
  std::string name;
  std::vector<std::string> options;
  std::string err;

  friend void PrintTo(const Unstorable& unstorable, std::ostream* os) { *os << unstorable.name; }
};

class CommitTexts : public Guards, public ::testing::WithParamInterface<Unstorable> {};

TEST_P(CommitTexts, ThatXmlCannotCarryAreRefusedBeforeAnythingIsWritten) {
  tree_.write("a.xml", "<a/>");
  ok({"add"});
  // Counted after the add, so objects that staging may have stored are part of the baseline and
  // only the commit's own writes would show.
  const std::string objects = value("SELECT count(*) FROM objects");
  std::vector<std::string> args = {"commit"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  EXPECT_EQ(fails(args), "error: failed to create commit: invalid object: " + GetParam().err + "\n");
  EXPECT_EQ(value("SELECT count(*) FROM objects"), objects);
  EXPECT_EQ(ok({"log"}).out, "(no commits yet on branch 'main')\n");
}

// The bytes ef bf be are well-formed UTF-8 for U+FFFE, a character XML excludes, so that message
// differs from the one for a lone e9, which opens a three-byte sequence that never follows. Names
// and e-mails are held to a stricter rule than messages: a line feed or carriage return is refused
// there.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitTexts,
    ::testing::Values(
        Unstorable{"EscapeInMessage", {"-m", "red \x1b[31m"}, "the message holds U+001B, which cannot be stored"},
        Unstorable{"NonCharacterInMessage", {"-m", "x\xef\xbf\xbe"}, "the message holds U+FFFE, which cannot be stored"},
        Unstorable{"MessageNotUtf8", {"-m", "caf\xe9"}, "the message is not valid UTF-8"},
        Unstorable{"NewlineInName", {"-m", "m", "--author", "A\nB", "--email", "a@b"},
                   "the name holds U+000A, which cannot be stored"},
        Unstorable{"ReturnInEmail", {"-m", "m", "--author", "A", "--email", "a@b\r"},
                   "the e-mail holds U+000D, which cannot be stored"},
        Unstorable{"BellInName", {"-m", "m", "--author", "A\a", "--email", "a@b"},
                   "the name holds U+0007, which cannot be stored"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Guards, CommitKeepsLineBreaksAndTabsInTheMessage) {
  tree_.write("a.xml", "<a/>");
  ok({"add"});
  ok({"commit", "-m", "one\n\ttwo\r\nthree"});
  // Log indents each message line by four spaces. The tab stays behind the indent, and
  // "two\r\nthree" prints as two plain lines, without the carriage return.
  EXPECT_THAT(ok({"log"}).out, ::testing::HasSubstr("    one\n    \ttwo\n    three\n"));
}

TEST_F(Guards, NamesThatWouldCollapseOntoAnotherPathAreNeverStaged) {
  // If a backslash were read as a separator, the first two files would share the path a/b.xml.
  // Their contents differ so that such a mix-up would show later as a modification.
  tree_.write("a/b.xml", "<one/>");
  tree_.write("a\\b.xml", "<two/>");
  tree_.write("x\xff.xml", "<three/>");
  tree_.write("c\x01.xml", "<four/>");  // no tree can hold the name: a commit would fail on it
  const std::string root = tree_.root().string();
  EXPECT_EQ(fails({"add", "c\x01.xml"}),
            "error: cannot stage " + root + "/c\x01.xml: its name holds U+0001, which cannot be stored\n");
  EXPECT_EQ(fails({"add", "a\\b.xml"}), "error: cannot stage " + root + "/a\\b.xml: its name holds a backslash\n");
  // The raw byte ff cannot be printed as UTF-8, so the message shows U+FFFD (ef bf bd) in its
  // place.
  EXPECT_EQ(fails({"add", "x\xff.xml"}),
            "error: cannot stage " + root + "/x\xef\xbf\xbd.xml: its name is not valid UTF-8\n");
  EXPECT_EQ(fails({"rm", "--cached", "a\\b.xml"}),
            "error: refusing to remove " + root + "/a\\b.xml: its name holds a backslash\n");
  EXPECT_EQ(ok({"status"}).out.find("Changes to be committed"), std::string::npos);

  // Without a path the same names are warnings instead of errors: the command succeeds and stages
  // the one file whose name can be stored.
  auto lenient = ok({"add"});
  EXPECT_EQ(lenient.out, "staged: a/b.xml\n");
  EXPECT_THAT(lenient.err, ::testing::HasSubstr("warning: skipping " + root + "/a\\b.xml: its name holds a backslash\n"));
  EXPECT_THAT(lenient.err,
              ::testing::HasSubstr("warning: skipping " + root + "/x\xef\xbf\xbd.xml: its name is not valid UTF-8\n"));
  EXPECT_THAT(lenient.err, ::testing::HasSubstr("warning: skipping " + root +
                                                "/c\x01.xml: its name holds U+0001, which cannot be stored\n"));
  ok({"commit", "-m", "one"});
  const std::string status = ok({"status"}).out;
  // The skipped files remain visible after the commit, in the same spelling the warnings used.
  EXPECT_THAT(status, ::testing::HasSubstr("\n  a\\b.xml\n"));
  EXPECT_THAT(status, ::testing::HasSubstr("\n  x\xef\xbf\xbd.xml\n"));
  EXPECT_THAT(status, ::testing::HasSubstr("\n  c\x01.xml\n"));
  // Had a\b.xml been taken for a/b.xml, its <two/> would be compared with the committed <one/> and
  // reported as modified.
  EXPECT_EQ(status.find("modified"), std::string::npos);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
