/*
 * Runs the command line in process and checks exit codes, error text and error chains. Console
 * bundles the input, output and error streams, so a test can read what was printed or replace
 * standard output with one that loses everything. In these cases 1 means that a command or its
 * output failed, and 2 that the arguments did not name a command that could run.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/entry.hpp"
#include "support/cli_runner.hpp"
#include "xml/error.hpp"

namespace {
namespace KORVANE_TEST_FILE {

using korvane::cli::Error;
using korvane::cli::with_context;
using korvane::testing::run_korvane;

namespace {

TEST(CommandError, ChainReadsOutermostFirstJoinedByColons) {
  EXPECT_EQ(Error("not a korvane repository (no .korvane.db found)").display(),
            "not a korvane repository (no .korvane.db found)");
  // Each context call adds an outer message, so the last one added is read first.
  const Error chain = Error("disk full").context("failed to write").context("failed to create commit");
  EXPECT_EQ(chain.display(), "failed to create commit: failed to write: disk full");
  EXPECT_EQ(chain.outermost(), "failed to create commit");
  EXPECT_EQ(chain.messages().size(), 3u);
}

TEST(CommandError, WithContextWrapsALowerLayersDisplayAndPassesSuccessThrough) {
  using XmlError = korvane_xml::error::Error;
  const std::expected<int, XmlError> failed = std::unexpected(XmlError::xslt("boom"));
  const auto wrapped = with_context(failed, "schema export failed");
  ASSERT_FALSE(wrapped);
  // The "XSLT error: " part comes from the wrapped error's own display; with_context adds only the
  // text before it.
  EXPECT_EQ(wrapped.error().display(), "schema export failed: XSLT error: boom");

  EXPECT_EQ(with_context(std::expected<int, XmlError>(7), "unused").value(), 7);
  EXPECT_TRUE(with_context(std::expected<void, Error>(), "unused"));

  const std::expected<void, Error> inner = std::unexpected(Error("inner").context("middle"));
  EXPECT_EQ(with_context(inner, "outer").error().display(), "outer: middle: inner");
}

TEST(Entry, AFailedCommandPrintsOneErrorLineAndExits1) {
  // Needs a working directory without a config.yaml, since the expected failure is the missing
  // file.
  const auto run = run_korvane({"serve", "run", "config.yaml"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: failed to read config file config.yaml: No such file or directory\n");
}

TEST(Entry, UsageErrorRunsNoCommand) {
  // The command would fail with status 1; the surplus argument stops it first.
  const auto run = run_korvane({"serve", "run", "a.yaml", "b.yaml"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err.find("config file"), std::string::npos);
}

TEST(Entry, ProgramNameComesFromTheFileNameOfTheFirstArgument) {
  const std::vector<std::string> args = {"/usr/local/bin/korvane-dev"};
  std::istringstream in;
  std::ostringstream out, err;
  korvane::cli::Console console{in, out, err};
  // No command is given, so the usage text goes to the error stream with status 2; it names the
  // program by the last path component.
  EXPECT_EQ(korvane::cli::cli_main_from(args, console), 2);
  EXPECT_NE(err.str().find("Usage: korvane-dev <COMMAND>\n"), std::string::npos) << err.str();
}

// A standard output whose every write is lost, like a full disk.
class LostOutput : public std::streambuf {
 protected:
  // No buffer is ever set, so single characters reach overflow and longer writes reach xsputn;
  // both must fail, or some output would seem written.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

struct LostRun {
  int exit_code;
  std::string err;
};

LostRun run_with_lost_output(std::vector<std::string> args) {
  // cli_main_from expects the program name first, as in argv.
  args.insert(args.begin(), "korvane");
  LostOutput lost;
  std::ostream out(&lost);
  std::istringstream in;
  std::ostringstream err;
  korvane::cli::Console console{in, out, err};
  const int code = korvane::cli::cli_main_from(args, console);
  return {code, err.str()};
}

TEST(Entry, OutputThatCannotBeWrittenFailsTheCommand) {
  const auto help = run_with_lost_output({"--help"});
  EXPECT_EQ(help.exit_code, 1);
  EXPECT_EQ(help.err, "error: failed to write to standard output\n");

  const std::string spec = std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/spec/project/spec";
  const auto validate = run_with_lost_output({"validate", spec});
  EXPECT_EQ(validate.exit_code, 1);
  EXPECT_EQ(validate.err, "error: failed to write to standard output\n");

  // A command that fails on its own reports its own error.
  const auto failed = run_with_lost_output({"serve", "run", "config.yaml"});
  EXPECT_EQ(failed.exit_code, 1);
  // The exact comparison also rules out a second line about the lost output.
  EXPECT_EQ(failed.err, "error: failed to read config file config.yaml: No such file or directory\n");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
