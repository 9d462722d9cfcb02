// The query command end to end: repository mode on a committed working copy,
// spec mode on the sample specification, how PATH, --db and the current
// directory choose between them, and the exact outputs of both.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/query.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/sqlite/connection.hpp"
#include "repo/store/sqlite/sqlite.hpp"
#include "support/cli_runner.hpp"
#include "support/scoped_cwd.hpp"
#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

using korvane::testing::CliRun;
using korvane::testing::run_korvane;
using korvane::testing::ScopedCwd;
using korvane_test::SpecTree;

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A working copy with one commit on main: a.xml, b.xml (which alone declares
// the prefix p) and sub/c.xml; the current directory for the test.
class QueryCommand : public ::testing::Test {
 protected:
  // Builds the repository through the commands themselves, inside the directory that is current
  // for the test. The order matters: init must come before add, and the files must exist before
  // "add ." stages them for the commit.
  QueryCommand() : cwd_(tree_.root()) {
    ok({"init"});
    tree_.write("a.xml", "<doc><item id=\"1\">one</item><n>42</n></doc>");
    tree_.write("b.xml",
                "<doc xmlns:p=\"urn:p\"><item id=\"2\">two</item><item id=\"3\">three</item><p:note>pn</p:note></doc>");
    tree_.write("sub/c.xml", "<doc><other/></doc>");
    ok({"add", "."});
    ok({"commit", "-m", "first", "--author", "Ann", "--email", "ann@example.org"});
  }

  // Runs a command that must succeed silently on standard error and returns the run, so callers
  // can compare its output.
  CliRun ok(const Args& args) {
    auto run = run_korvane(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run;
  }

  // Runs a command that must fail and print nothing on standard output.
  std::string failure(const Args& args) {
    // Status 1 is for a command that was understood but failed; usage errors exit with 2.
    auto run = run_korvane(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    return run.err;
  }

  // Reads the commit a branch points to straight from the store, as hex text that --rev accepts.
  // Fatal assertions cannot be used in a function that returns a value, so failures are recorded
  // and an empty string is returned.
  std::string branch_hash(const std::string& db, const std::string& branch) {
    auto store = korvane_repo::store::sqlite::SqliteStore::open(db);
    EXPECT_TRUE(store);
    if (!store) return {};
    // The result has two layers: the lookup may fail, or it may succeed without finding the ref.
    // Both are tested before the hash is read.
    auto hash = korvane_repo::runtime::block_on(store->get_ref("refs/heads/" + branch));
    EXPECT_TRUE(hash && *hash);
    return hash && *hash ? (*hash)->to_hex() : std::string();
  }

  // Full path inside the tree, for commands that run from another current directory.
  std::string at(std::string_view rel) const { return (tree_ / rel).string(); }

  struct Golden {
    Args args;
    std::string out;
  };
  void check(const std::vector<Golden>& cases) {
    for (const auto& c : cases) {
      // Adds the arguments of the current case to failures reported inside ok as well as to the
      // comparison below.
      SCOPED_TRACE(testing::PrintToString(c.args));
      EXPECT_EQ(ok(c.args).out, c.out);
    }
  }

  // Must stay declared before cwd_: members are built in declaration order, and cwd_ is made from
  // tree_.root(). Destruction runs in reverse, so the tree goes last.
  SpecTree tree_;
  ScopedCwd cwd_;
};

// Documents without a match are left out, even with --count, so a count of 0 is not printed in
// this mode. --count wins over --text in either order, and --rev wins over --branch: the branch
// nowhere does not exist, yet the query succeeds. In JSON a single result that reads as an
// unsigned number becomes a count, so the text 42 of a.xml appears as "count": 42 although only
// --text was given.
TEST_F(QueryCommand, RepositoryModePrintsOneBlockPerMatchingDocument) {
  const std::string n_only = "--- a.xml ---\n42\n";
  check({
      {{"query", "//item"},
       "--- a.xml ---\n<item id=\"1\">one</item>\n"
       "--- b.xml ---\n<item id=\"2\">two</item>\n<item id=\"3\">three</item>\n"},
      {{"query", "--count", "//item"}, "--- a.xml ---\n1\n--- b.xml ---\n2\n"},
      {{"query", "--text", "--count", "//item"}, "--- a.xml ---\n1\n--- b.xml ---\n2\n"},
      {{"query", "--text", "--all", "//item"}, "--- a.xml ---\none\n--- b.xml ---\ntwo\nthree\n"},
      {{"query", "--count", "//missing"}, ""},
      {{"query", "--count", "--json", "//missing"}, "[]\n"},
      {{"query", "--json", "--count", "//item"},
       "[\n  {\n    \"count\": 1,\n    \"file\": \"a.xml\"\n  },\n  {\n    \"count\": 2,\n    \"file\": \"b.xml\"\n  }\n]\n"},
      {{"query", "--json", "--text", "//item[@id != '1'] | //n"},
       "[\n  {\n    \"count\": 42,\n    \"file\": \"a.xml\"\n  },\n"
       "  {\n    \"file\": \"b.xml\",\n    \"matches\": [\n      \"two\",\n      \"three\"\n    ]\n  }\n]\n"},
      // Only the document that declares p is queried; the others are left out silently.
      {{"query", "--text", "//p:note"}, "--- b.xml ---\npn\n"},
      {{"query", "--text", "-f", "a", "--file", "sub", "//*[not(*)]"},
       "--- a.xml ---\none\n42\n--- sub/c.xml ---\n\n"},
      {{"query", "--count", "-f", "", "//item"}, "--- a.xml ---\n1\n--- b.xml ---\n2\n"},
      {{"query", "--count", "-f", "A", "//item"}, ""},
      {{"query", "--text", "--branch", "main", "//n"}, n_only},
      {{"query", "--text", "--rev", "HEAD", "--branch", "nowhere", "//n"}, n_only},
      {{"query", "--text", "--rev", branch_hash(".korvane.db", "main"), "//n"}, n_only},
  });
}

TEST_F(QueryCommand, RepositoryModeFailuresPrintNothing) {
  struct Case {
    Args args;
    std::string err;  // the whole report, or its start when it ends in "…"
  };
  // The upper-case extension is deliberate input: copy.DB is not recognized as a database file, so
  // it is treated as a directory and .korvane.db is looked for inside it.
  fs::copy_file(".korvane.db", "copy.DB");
  const std::vector<Case> cases = {
      // The expression is compiled once: a syntax error fails instead of matching nothing.
      {{"query", "//item["}, "error: XML error: XPath query error: XPath compile error: err:XPST0003: …"},
      // a.xml holds one item, so its divisor is 0; b.xml alone would succeed.
      {{"query", "1 idiv (count(//item) - 1)"},
       "error: XML error: XPath query error: XPath execution error: err:FOAR0001: …"},
      {{"query", "--branch", "dev", "//item"}, "error: ref error: ref not found: refs/heads/dev\n"},
      {{"query", "--rev", "nope", "//item"}, "error: ref error: cannot resolve revspec: nope\n"},
      {{"query", "--rev", std::string(64, '0'), "//item"},
       "error: object not found: sha256:" + std::string(64, '0') + "\n"},
      {{"query", "//item", "missing.db"},
       "error: failed to open missing.db: unable to open database file: missing.db\n"},
      {{"query", "//item", "copy.DB"},
       "error: failed to open copy.DB/.korvane.db: unable to open database file: copy.DB/.korvane.db\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::string err = failure(c.args);
    // The ellipsis takes more than one byte in UTF-8, so its real size is cut off before the start
    // is compared. This leaves the XPath engine's own wording out of the test.
    if (c.err.ends_with("…"))
      EXPECT_TRUE(err.starts_with(c.err.substr(0, c.err.size() - std::string("…").size()))) << err;
    else
      EXPECT_EQ(err, c.err);
  }
  EXPECT_FALSE(fs::exists("missing.db")) << "a query never creates a database";
  EXPECT_FALSE(fs::exists("copy.DB/.korvane.db"));
}

// Covers the ways to name a database: PATH as a directory, PATH as a .db file, --db alone, and
// --db beside a PATH that is an ordinary document. With neither, the search starts in the current
// directory and goes upward.
TEST_F(QueryCommand, PathAndDbChooseTheDatabase) {
  const std::string count_out = "--- a.xml ---\n1\n--- b.xml ---\n2\n";
  fs::copy_file(".korvane.db", "copy.db");
  // Writing a file creates the directory that becomes current next.
  tree_.write("elsewhere/keep", "");
  ScopedCwd outside(tree_ / "elsewhere");
  EXPECT_EQ(ok({"query", "--count", "//item", at("")}).out, count_out);
  EXPECT_EQ(ok({"query", "--count", "//item", at("copy.db")}).out, count_out);
  EXPECT_EQ(ok({"query", "--count", "//item", "--db", at(".korvane.db")}).out, count_out);
  EXPECT_EQ(ok({"query", "--count", "//item", at("a.xml"), "--db", at("copy.db")}).out, count_out);
  {
    ScopedCwd sub(tree_ / "sub");
    EXPECT_EQ(ok({"query", "--count", "//item"}).out, count_out) << "found upward from a subdirectory";
  }
  SpecTree empty;
  ScopedCwd nowhere(empty.root());
  EXPECT_EQ(failure({"query", "//item"}), "error: not a korvane repository (no .korvane.db found)\n");
  // After init the database is found, but there is no commit yet, so the failure moves on from the
  // missing repository to the missing branch ref.
  ok({"init"});
  EXPECT_EQ(failure({"query", "//item"}), "error: ref error: ref not found: refs/heads/main\n");
}

// Removes the tables used by the command line from a copy of the database. With --rev or --branch
// the query still works, so HEAD and main are resolved without them.
TEST_F(QueryCommand, RevisionOptionsNeedNoCommandLineTables) {
  fs::copy_file(".korvane.db", "store-only.db");
  {
    // The inner scope destroys the connection before the commands below open the same file.
    auto db = korvane_repo::store::sqlite::Connection::open("store-only.db", {.flags = 2 /* READWRITE */});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch("DROP TABLE cli_meta; DROP TABLE working_copy; DROP TABLE staging; DROP TABLE remotes;"));
  }
  const std::string n_only = "--- a.xml ---\n42\n";
  EXPECT_EQ(ok({"query", "--text", "--rev", "HEAD", "//n", "store-only.db"}).out, n_only);
  EXPECT_EQ(ok({"query", "--text", "--branch", "main", "//n", "store-only.db"}).out, n_only);
  // With neither option, the current branch has to be read from cli_meta, which is gone.
  EXPECT_EQ(failure({"query", "--text", "//n", "store-only.db"}),
            "error: failed to read cli_meta key 'current_branch': no such table: cli_meta\n");
}

// Adds the sample specification after the commit, so the same tree holds both a repository and a
// specification. The path given to the query then decides the mode.
class SpecQuery : public QueryCommand {
 protected:
  SpecQuery() { tree_.copy_fixture("spec"); }
};

// All matches form a single group that prints without a header. Unlike repository mode, no match
// still gives a result: 0 with --count, and an empty matches list in JSON.
TEST_F(SpecQuery, SpecModeIsOneCombinedGroup) {
  const std::string spec = at("project/spec");
  check({
      {{"query", "--count", "//pr:p", spec}, "2\n"},
      // A directory without a database is a specification; --db is not read.
      {{"query", "--count", "//pr:p", spec, "--db", "nowhere.db", "--rev", "nope"}, "2\n"},
      {{"query", "--text", "//pr:p", spec}, "The tool reads   numbers.\nEach number is added.\n"},
      {{"query", "//pr:p[@id = 'detail-p']", spec},
       "<pr:p xmlns:pr=\"urn:korvane:prose\" id=\"detail-p\">Each number is added.</pr:p>\n"},
      {{"query", "--count", "//nothing", spec}, "0\n"},
      {{"query", "--count", "--json", "//nothing", spec},
       "[\n  {\n    \"count\": 0,\n    \"file\": \"(combined)\"\n  }\n]\n"},
      {{"query", "--text", "//nothing", spec}, ""},
      {{"query", "--text", "--json", "//nothing", spec},
       "[\n  {\n    \"file\": \"(combined)\",\n    \"matches\": []\n  }\n]\n"},
  });
  const std::string err = failure({"query", "//pr:p[", spec});
  EXPECT_TRUE(err.starts_with("error: query failed: XML processing error: XPath query error: XPath compile error: "))
      << err;
  // The src directory cannot be read as a specification. Only the start of the message is fixed.
  EXPECT_TRUE(failure({"query", "//x", at("project/src")}).starts_with("error: query failed: "));
}

// Calls print_output on hand-made groups, which reaches results that would be awkward to produce
// with a real query.
TEST(QueryPrintOutput, CountRowsAndHeaders) {
  using korvane::cli::ResultGroup;
  struct Case {
    std::vector<ResultGroup> groups;
    bool json;
    std::string out;
  };
  // Places n in the JSON without quotes, so the expected count is a number and not a string.
  const auto count_row = [](std::string n) {
    return "[\n  {\n    \"count\": " + n + ",\n    \"file\": \"f\"\n  }\n]\n";
  };
  // Expects elements to be a JSON array already, with its own indentation and escapes.
  const auto match_row = [](std::string elements) {
    return "[\n  {\n    \"file\": \"f\",\n    \"matches\": " + elements + "\n  }\n]\n";
  };
  // A lone result becomes a count only if the whole text is an unsigned 64-bit number: "+7" and
  // "007" both print 7, and 2^64 - 1 still fits. 2^64, "-1", "+" and "1 " stay strings, and so do
  // two results, even if both are digits.
  const std::vector<Case> cases = {
      {{{"f", {"+7"}}}, true, count_row("7")},
      {{{"f", {"007"}}}, true, count_row("7")},
      {{{"f", {"18446744073709551615"}}}, true, count_row("18446744073709551615")},
      {{{"f", {"18446744073709551616"}}}, true, match_row("[\n      \"18446744073709551616\"\n    ]")},
      {{{"f", {"-1"}}}, true, match_row("[\n      \"-1\"\n    ]")},
      {{{"f", {"+"}}}, true, match_row("[\n      \"+\"\n    ]")},
      {{{"f", {"1 "}}}, true, match_row("[\n      \"1 \"\n    ]")},
      {{{"f", {"1", "2"}}}, true, match_row("[\n      \"1\",\n      \"2\"\n    ]")},
      {{{"f", {}}}, true, match_row("[]")},
      {{{"f", {"say \"hi\"\n\t\\"}}}, true, match_row("[\n      \"say \\\"hi\\\"\\n\\t\\\\\"\n    ]")},
      {{}, true, "[]\n"},
      {{}, false, ""},
      // A document stored under the path "(combined)" prints bare when it is the only group.
      {{{"(combined)", {"<a>\n</a>", "x"}}}, false, "<a>\n</a>\nx\n"},
      {{{"(combined)", {"x"}}, {"b.xml", {"y"}}}, false, "--- (combined) ---\nx\n--- b.xml ---\ny\n"},
      {{{"a.xml", {}}}, false, "--- a.xml ---\n"},
  };
  for (const auto& c : cases) {
    // Cases have no name, so the expected output identifies the failing one.
    SCOPED_TRACE(c.out);
    std::ostringstream out;
    korvane::cli::print_output(c.groups, c.json, out);
    EXPECT_EQ(out.str(), c.out);
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
