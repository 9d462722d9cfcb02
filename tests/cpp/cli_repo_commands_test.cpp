// The repository commands end to end in temporary directories: init, add, rm,
// status, commit and log, with their outputs, messages and exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "repo/store/sqlite/connection.hpp"
#include "support/cli_runner.hpp"
#include "support/scoped_cwd.hpp"
#include "support/scoped_env.hpp"
#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

using korvane::testing::CliRun;
using korvane::testing::run_korvane;
using korvane::testing::ScopedCwd;
using korvane::testing::ScopedEnv;
using korvane_test::SpecTree;
using ::testing::MatchesRegex;

namespace {

namespace fs = std::filesystem;

using Env = ScopedEnv::Values;

// A working copy in a fresh directory, the current directory for the test, with
// no author in the environment and a git configuration under our control.
class RepoCommands : public ::testing::Test {
 protected:
  // Both HOME and GIT_CONFIG_GLOBAL lead into the temporary directory, where no .gitconfig exists
  // until a test writes one, and GIT_CONFIG_NOSYSTEM shuts out the machine's own settings. Without
  // them a commit could pick up the author of whoever runs the tests.
  RepoCommands()
      : cwd_(tree_.root()),
        env_({{"KORVANE_AUTHOR_NAME", std::nullopt},
              {"KORVANE_AUTHOR_EMAIL", std::nullopt},
              {"HOME", tree_.root().string()},
              {"GIT_CONFIG_GLOBAL", (tree_.root() / ".gitconfig").string()},
              {"GIT_CONFIG_NOSYSTEM", "1"}}) {}

  // A failed run is recorded with its error text but does not stop the test, so the caller still
  // gets the output to compare.
  CliRun ok(std::vector<std::string> args) {
    auto run = run_korvane(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run;
  }
  // Names the author on the command line because the fixture leaves no other source; a commit
  // without both options would fail here.
  CliRun commit(const std::string& message) {
    return ok({"commit", "-m", message, "--author", "Ann", "--email", "ann@example.org"});
  }
  void init() { EXPECT_EQ(ok({"init"}).out, "Initialized korvane repository in .\n"); }

  // Must stay the first member: cwd_ and env_ are initialised from its root, and as members are
  // destroyed in reverse order the directory outlives them both.
  SpecTree tree_;
  ScopedCwd cwd_;
  ScopedEnv env_;
};

const std::string kClean = "On branch main\nnothing to commit, working tree clean\n";

// Takes one file through untracked, staged, committed, modified and deleted, and asks status after
// the steps, so each expected output depends on all commands before it.
TEST_F(RepoCommands, InitAddStatusCommitLogRmCommit) {
  init();
  EXPECT_EQ(ok({"status"}).out, kClean);
  EXPECT_EQ(ok({"log"}).out, "(no commits yet on branch 'main')\n");

  tree_.write("a.xml", "<doc><p>one</p></doc>\n");
  EXPECT_EQ(ok({"status"}).out,
            "On branch main\n\nUntracked files:\n  a.xml\n\n(use \"korvane add <file>...\" to stage)\n");
  EXPECT_EQ(ok({"add", "a.xml"}).out, "staged: a.xml\n");
  EXPECT_EQ(ok({"status"}).out, "On branch main\n\nChanges to be committed:\n  add: a.xml\n");
  // Only the shape of the short hash can be checked, as the commit includes the time it was made.
  EXPECT_THAT(commit("first").out, MatchesRegex("\\[main [0-9a-f]{8}\\] first\n"));
  EXPECT_EQ(ok({"status"}).out, kClean);

  tree_.write("a.xml", "<doc><p>two</p></doc>\n");
  EXPECT_EQ(ok({"status"}).out, "On branch main\n\nChanges not staged for commit:\n  modified: a.xml\n");
  tree_.write("a.xml", "<doc>\n<p>one</p></doc>");  // same document, other bytes
  // The committed file ended in a newline and this one does not, yet status must be clean:
  // documents are compared, not bytes.
  tree_.write("a.xml", "<doc><p>one</p></doc>");
  EXPECT_EQ(ok({"status"}).out, kClean);

  tree_.write("sub/b.xml", "<b/>");
  {
    // Inside sub the repository is found in a parent directory. Arguments are taken relative to
    // the current directory ("../a.xml") while the output names paths from the root ("a.xml"). The
    // inner scope ends before the next checks, which run at the root again.
    ScopedCwd sub(tree_ / "sub");
    EXPECT_EQ(ok({"add"}).out, "staged: sub/b.xml\n");
    EXPECT_EQ(ok({"rm", "../a.xml"}).out, "deleted: a.xml\n");
  }
  // rm takes the file off the disk as well as staging its deletion.
  EXPECT_FALSE(fs::exists(tree_ / "a.xml"));
  EXPECT_EQ(ok({"status"}).out, "On branch main\n\nChanges to be committed:\n  delete: a.xml\n  add: sub/b.xml\n");
  // The message is echoed as given, carriage return included: its own final newline and the one
  // that commit adds make the two at the end.
  EXPECT_THAT(commit("second\r\nline\n").out, MatchesRegex("\\[main [0-9a-f]{8}\\] second\r\nline\n\n"));
  EXPECT_EQ(ok({"status"}).out, kClean);

  // The newest commit comes first. Each line of the message is indented by four spaces, and unlike
  // in the output of commit the carriage return and the final newline of "second\r\nline\n" are
  // gone.
  const std::string log = ok({"log"}).out;
  EXPECT_THAT(log, MatchesRegex("commit [0-9a-f]03d\\.\\.\\.\n"
                                "Author: Ann <ann@example\\.org>\n"
                                "Date:   [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} 20[0-9]{2} \\+0000\n"
                                "\n"
                                "    second\n"
                                "    line\n"
                                "\n"
                                "commit [0-9a-f]135\\.\\.\\.\n"
                                "Author: Ann <ann@example\\.org>\n"
                                "Date:   .*\n"
                                "\n"
                                "    first\n"
                                "\n"));
  // The search starts at 1 to step over the "commit " that opens the log, so it finds the second
  // entry and the substring is exactly the first one with its closing blank line.
  EXPECT_EQ(ok({"log", "-n", "1"}).out, log.substr(0, log.find("commit ", 1)));
  EXPECT_EQ(ok({"log", "-n", "0"}).out, "");
}

// The same unparsable notes.txt is met in two ways: "add ." warns, skips it and goes on, while
// "add d", which names the directory, fails on it.
TEST_F(RepoCommands, LenientAddWarnsAndStrictAddFails) {
  init();
  tree_.write("d/notes.txt", "plain text");
  tree_.write("d/x.xml", "<x/>");
  tree_.write("d/.hidden.xml", "<h/>");
  auto lenient = ok({"add", "."});
  EXPECT_THAT(lenient.out, ::testing::HasSubstr("staged: d/x.xml\n"));
  // The hidden file is valid XML, so it is left out for its name and not for its content.
  EXPECT_THAT(lenient.out, ::testing::Not(::testing::HasSubstr("hidden")));
  EXPECT_THAT(lenient.err, MatchesRegex("warning: skipping .*/d/notes\\.txt: XML parse error: .*\n"));

  auto strict = run_korvane({"add", "d"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_THAT(strict.err, MatchesRegex("error: failed to import .*/d/notes\\.txt: XML parse error: .*\n"));

  // The byte 0xff cannot occur in UTF-8, so the file fails when it is read and the message says
  // "failed to read" where a parse error says "failed to import".
  tree_.write("bin.xml", std::string("<a>\xff</a>"));
  auto binary = run_korvane({"add", "bin.xml"});
  EXPECT_EQ(binary.exit_code, 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; it
  // takes the path literally, where a regex would need its dots escaped.
  EXPECT_EQ(binary.err.rfind("error: failed to read " + (tree_ / "bin.xml").string() + ": ", 0), 0u) << binary.err;
}

// SQLite's own allocations failing while add writes a file (here under a
// heap limit that the file's root row exceeds) are the command's out of
// memory too, and leave nothing stored.
TEST_F(RepoCommands, AddThatRunsOutOfMemoryInTheDatabaseStoresNothing) {
  init();
  // Makes 100,000 children of four bytes each, a file of about 400 kB whose root row has to refer
  // to all of them.
  std::string big = "<r>";
  for (int i = 0; i < 100000; ++i) big += "<a/>";
  tree_.write("big.xml", big + "</r>");
  // Opens a connection of its own for each count and closes it on return, so none is left open
  // while the command runs under the heap limit.
  const auto objects = [] {
    auto conn = korvane_repo::store::sqlite::Connection::open(".korvane.db", {.flags = 0x8046});
    auto count = conn->prepare("SELECT count(*) FROM objects");
    EXPECT_TRUE(count && count->step().value());
    return count->column_int64(0);
  };
  // Counted before the limit is set, since this query needs SQLite memory too.
  const auto before = objects();
  // A negative argument changes nothing and returns the limit in force, which is put back below.
  const auto limit = sqlite3_hard_heap_limit64(-1);
  // The limit of 6 MiB holds for SQLite in the whole process; it reaches the command because
  // run_korvane runs it in this same process.
  sqlite3_hard_heap_limit64(6 << 20);
  auto add = run_korvane({"add", "big.xml"});
  // Restored before any check, so that the count, the status run and later tests have their memory
  // back.
  sqlite3_hard_heap_limit64(limit);
  EXPECT_EQ(add.exit_code, 1);
  EXPECT_EQ(add.err, "error: out of memory while importing " + (tree_ / "big.xml").string() + "\n");
  EXPECT_EQ(objects(), before);
  EXPECT_THAT(ok({"status"}).out, ::testing::HasSubstr("Untracked files:\n  big.xml\n"));
}

// Edits confined to what import does not store leave the document as it was
// committed; add and status say so once per file.
TEST_F(RepoCommands, AddAndStatusWarnOfWhatIsNotStored) {
  init();
  // A comment before the root element causes no warning, unlike the declarations and trailing
  // content in the other three files.
  tree_.write("plain.xml", "<!--before--><p/>");
  tree_.write("dtd.xml", "<!DOCTYPE d [<!ATTLIST d a CDATA 'x'>]>\n<d/>");
  tree_.write("after.xml", "<a/>\n<!--after--><?pi?>");
  tree_.write("sub/both.xml", "<!DOCTYPE b><b/><!--after-->");
  // The files come in the order of the directory walk.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    // Splits text whose lines each end in a newline: "a\nb\n" gives "a" and "b". After the last
    // newline the position equals the size, which ends the loop without an empty extra line.
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
    }
    return out;
  };
  // Compared in any order, because the walk decides which file comes first. A file with both kinds
  // of lost content gets one warning that joins them, not two.
  const auto warnings = ::testing::UnorderedElementsAre(
      "warning: after.xml: the content after the root element is not stored",
      "warning: dtd.xml: the document type declaration is not stored",
      "warning: sub/both.xml: the document type declaration and the content after the root element is not stored");
  EXPECT_THAT(lines(ok({"add", "."}).err), warnings);
  commit("first");
  auto status = ok({"status"});
  EXPECT_EQ(status.out, kClean);
  EXPECT_THAT(lines(status.err), warnings);

  // Only the declaration in one file and the trailing comment in the other change, so status still
  // finds nothing modified but repeats the same three warnings.
  tree_.write("dtd.xml", "<!DOCTYPE d [<!ATTLIST d a CDATA 'changed'>]>\n<d/>");
  tree_.write("after.xml", "<a/><!--edited after-->");
  status = ok({"status"});
  EXPECT_EQ(status.out, kClean);
  EXPECT_THAT(lines(status.err), warnings);

  // Drops the declaration and the trailing comment but keeps the root element, which takes away
  // the reason for the warning.
  tree_.write("sub/both.xml", "<b/>");
  auto added = ok({"add", "sub/both.xml", "plain.xml"});
  // Files named on the command line are reported in the order given, and an unchanged document is
  // reported as staged as well.
  EXPECT_EQ(added.out, "staged: sub/both.xml\nstaged: plain.xml\n");
  EXPECT_EQ(added.err, "");
}

// `depth` elements nested one in the other around a text.
std::string nested(std::size_t depth) {
  // For example, a depth of 2 gives <a><a>x</a></a>.
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "<a>";
  out += "x";
  for (std::size_t i = 0; i < depth; ++i) out += "</a>";
  return out;
}

// Files past libxml2's default limits (a text or attribute value over
// 10,000,000 bytes, nesting past 256) are stored whole and written back as
// they were; past the parser's own limits add names the file, line and limit.
TEST_F(RepoCommands, LongValuesAndDeepNestingAreStoredWhole) {
  init();
  // One half stays below the 10,000,000-byte default, two exceed it: the text comes to 12,000,001
  // characters once "&amp;" is parsed, and the attribute to 12,000,006 with its "data:," prefix.
  // In deep.xml, 9,999 elements inside <r> make 10,000 levels, the deepest that is accepted.
  const std::string half(6'000'000, 'x');
  // As export writes them, so that a checkout gives the same bytes.
  const std::map<std::string, std::string> files = {
      {"text.xml", "<r xmlns=\"\"><p>" + half + "&amp;" + half + "</p><p>after</p></r>"},
      {"image.svg.xml", "<svg xmlns=\"\"><image href=\"data:," + half + half + "\"/><g/></svg>"},
      {"deep.xml", "<r xmlns=\"\">" + nested(9'999) + "</r>"},
  };
  for (const auto& [name, root] : files) tree_.write(name, "<?xml version=\"1.0\"?>\n" + root + "\n");
  ok({"add", "."});
  commit("long and deep");
  for (const auto& [name, root] : files) {
    // Removed first, so that the content read back can only come from the repository.
    fs::remove(tree_ / name);
    ok({"revert", name});
    // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of text; the file
    // name is enough to find the case.
    EXPECT_TRUE(tree_.read(name) == "<?xml version=\"1.0\"?>\n" + root + "\n") << name;
  }
  // An edit at the bottom is named by its whole path.
  std::string edited = files.at("deep.xml");
  // The only text sits between the innermost tags, so ">x<" occurs once, and one is added to step
  // from the bracket to the x.
  edited.replace(edited.find(">x<") + 1, 1, "y");
  tree_.write("deep.xml", edited);
  // The root followed by 9,999 steps of "/a", matching the nesting of deep.xml.
  std::string path = "/r";
  for (int i = 0; i < 9'999; ++i) path += "/a";
  EXPECT_TRUE(ok({"diff"}).out == "modified: deep.xml\n  ~ " + path + "\n    text: \"x\" -> \"y\"\n");

  tree_.write("deeper.xml", "<r>\n" + nested(10'000) + "</r>");
  auto deeper = run_korvane({"add", "deeper.xml"});
  EXPECT_EQ(deeper.exit_code, 1);
  EXPECT_EQ(deeper.err, "error: failed to import " + (tree_ / "deeper.xml").string() +
                            ": XML parse error: line 2: elements nest deeper than 10000 levels\n");
}

// One command line and the error it must end with. The name becomes part of the test's name, so it
// may hold only letters and digits; err leaves out the "error: " prefix and the final newline,
// which the test adds.
struct Failure {
  std::string name;
  std::vector<std::string> args;  // "{out}" stands for a file beside the working copy
  std::string err;                // "{root}" stands for the working-copy root, "{out}" as in args
};

class RepoFailures : public RepoCommands, public ::testing::WithParamInterface<Failure> {
 protected:
  // Replaces every `placeholder` in `text` with `value`.
  static std::string fill(std::string text, std::string_view placeholder, const std::string& value) {
    // The search resumes behind the inserted value, so a value that contained the placeholder
    // would not be expanded again without end.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
      text.replace(at, placeholder.size(), value);
    return text;
  }
};

// Runs once per Failure in a fresh repository. a.xml is there for the case that names it after a
// missing path: the whole command must fail before it reports a.xml as staged.
TEST_P(RepoFailures, EndWithOneErrorLine) {
  init();
  tree_.write("a.xml", "<a/>");
  // Named after this test's own directory, so tests running side by side never share it.
  const std::string out = tree_.root().filename().string() + "-outside.xml";
  // Written beside the root, so it is not removed along with the temporary directory and the test
  // deletes it itself at the end.
  const fs::path outside = tree_.write("../" + out, "<o/>");
  std::vector<std::string> args;
  for (const auto& arg : GetParam().args) args.push_back(fill(arg, "{out}", out));
  // Takes the same file name as the arguments did, because the messages repeat an outside path as
  // it was typed, with its ".." steps unresolved.
  const std::string expected = fill(fill(GetParam().err, "{root}", tree_.root().string()), "{out}", out);
  auto run = run_korvane(args);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: " + expected + "\n");
  EXPECT_TRUE(fs::exists(outside)) << "nothing outside is touched";
  fs::remove(outside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepoFailures,
    ::testing::Values(
        Failure{"EmptyStaging", {"commit", "-m", "x"}, "nothing to commit (staging area is empty)"},
        Failure{"MissingPathStagesNothing", {"add", "missing.xml", "a.xml"}, "path not found: {root}/missing.xml"},
        Failure{"AddDotDot", {"add", "../{out}"}, "{root}/../{out} is outside the repository"},
        Failure{"RmDotDot", {"rm", "../{out}"}, "{root}/../{out} is outside the repository"},
        Failure{"RmThroughSubdirDotDot", {"rm", "sub/../../{out}"}, "{root}/sub/../../{out} is outside the repository"},
        Failure{"InitTwice", {"init"}, "repository already exists at ./.korvane.db"}),
    [](const auto& info) { return info.param.name; });

// Runs without init. Since commands also search parent directories, it relies on no repository
// lying above the temporary directory.
TEST_F(RepoCommands, CommandsOutsideARepositoryFail) {
  // The first list spells out its type so that the element type of the outer list can be deduced;
  // the others convert to it.
  for (std::vector<std::string> args : {std::vector<std::string>{"status"}, {"add"}, {"rm", "x"}, {"log"},
                                        {"commit", "-m", "x"}}) {
    // The repository is looked for before the arguments are judged: "rm x" names a missing file
    // and still gets this error.
    auto run = run_korvane(args);
    EXPECT_EQ(run.exit_code, 1) << args[0];
    EXPECT_EQ(run.err, "error: not a korvane repository (no .korvane.db found)\n") << args[0];
  }
}

TEST_F(RepoCommands, InitCreatesPrivateDatabasesAndBareFiles) {
  // The parents a and a/b do not exist either; init makes the whole chain.
  EXPECT_EQ(ok({"init", "a/b/c"}).out, "Initialized korvane repository in a/b/c\n");
  // With --bare the first path is the database file itself, and the second argument is accepted
  // without effect.
  EXPECT_EQ(ok({"init", "--bare", "store/repo.db", "ignored"}).out,
            "Initialized bare korvane repository at store/repo.db\n");
  EXPECT_FALSE(fs::exists(tree_ / "ignored"));
  for (const char* db : {"a/b/c/.korvane.db", "store/repo.db"}) {
    struct stat info {};
    ASSERT_EQ(::stat((tree_ / db).c_str(), &info), 0) << db;
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << db;
  }
  auto again = run_korvane({"init", "--bare", "store/repo.db"});
  EXPECT_EQ(again.err, "error: file already exists: store/repo.db\n");
}

TEST_F(RepoCommands, UnknownSchemaVersionFailsEveryOpening) {
  init();
  {
    // The inner scope closes this connection before the command opens the database.
    auto db = korvane_repo::store::sqlite::Connection::open(".korvane.db", {.flags = 2 /* READWRITE */});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch("UPDATE cli_meta SET value = '3' WHERE key = 'schema_version'"));
  }
  EXPECT_EQ(run_korvane({"status"}).err, "error: unknown schema_version '3'\n");
}

// A file deleted by hand is listed as a change not staged, whereas rm would have staged the
// deletion.
TEST_F(RepoCommands, StatusListsTrackedFilesMissingFromDisk) {
  init();
  tree_.write("a.xml", "<a/>");
  tree_.write("b.xml", "<b/>");
  ok({"add"});
  commit("two files");
  fs::remove(tree_ / "b.xml");
  EXPECT_EQ(ok({"status"}).out, "On branch main\n\nChanges not staged for commit:\n  deleted: b.xml\n");
}

TEST_F(RepoCommands, ScanSurvivesADirectoryLinkLoop) {
  init();
  tree_.write("d/x.xml", "<x/>");
  // A link's target is relative to the directory that holds it, so d/up leads to the root, and a
  // walk that followed it would go round through d/up/d/up.
  fs::create_directory_symlink("..", tree_ / "d/up");
  auto run = ok({"add"});
  EXPECT_THAT(run.out, ::testing::HasSubstr("staged: d/x.xml\n"));
}

TEST_F(RepoCommands, AFailedWorkingCopyUpdateKeepsBothTables) {
  init();
  tree_.write("a.xml", "<a/>");
  ok({"add"});
  {
    auto db = korvane_repo::store::sqlite::Connection::open(".korvane.db", {.flags = 2 /* READWRITE */});
    ASSERT_TRUE(db);
    // The trigger is stored in the database, so it also acts on the connection that commit opens.
    // It fires per deleted row, which is why a.xml has to be staged first, and makes clearing the
    // staging table fail.
    ASSERT_TRUE(db->execute_batch(
        "CREATE TRIGGER keep BEFORE DELETE ON staging BEGIN SELECT RAISE(ABORT, 'staging is locked'); END;"));
  }
  auto run = run_korvane({"commit", "-m", "m", "--author", "A", "--email", "e"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "error: failed to clear staging: staging is locked\n");
  // Neither the new working_copy rows nor the cleared staging were kept.
  EXPECT_EQ(ok({"status"}).out, "On branch main\n\nChanges to be committed:\n  add: a.xml\n");
}

TEST_F(RepoCommands, AuthorComesFromOnePairOnly) {
  init();
  tree_.write("a.xml", "<a/>");
  ok({"add"});
  // A lone --author is ignored; no other source gives a pair.
  auto none = run_korvane({"commit", "-m", "m", "--author", "Solo"});
  EXPECT_EQ(none.err,
            "error: no author found: set --author/--email, KORVANE_AUTHOR_NAME/EMAIL env vars, or git config "
            "user.name/user.email\n");

  // Lies where HOME and GIT_CONFIG_GLOBAL point, and so gives the first complete pair in this
  // test.
  tree_.write(".gitconfig", "[user]\n\tname = Git Person\n\temail = git@example.org\n");
  {
    // The name from the environment and the address from the command line are each half a pair;
    // they are not joined, and the git pair is used whole.
    ScopedEnv half(Env{{"KORVANE_AUTHOR_NAME", "Env Only"}});
    ok({"commit", "-m", "by git", "--email", "lone@example.org"});
  }
  EXPECT_THAT(ok({"log"}).out, ::testing::HasSubstr("Author: Git Person <git@example.org>\n"));

  tree_.write("a.xml", "<a>2</a>");
  ok({"add"});
  {
    // Now both variables are set, so they win over the pair that .gitconfig still holds.
    ScopedEnv pair(Env{{"KORVANE_AUTHOR_NAME", ""}, {"KORVANE_AUTHOR_EMAIL", "env@example.org"}});
    ok({"commit", "-m", "by env"});
  }
  EXPECT_THAT(ok({"log", "-n", "1"}).out, ::testing::HasSubstr("Author:  <env@example.org>\n"));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
