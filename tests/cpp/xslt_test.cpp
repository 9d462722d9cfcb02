/*
 * Exercises transform by letting it start a `saxon` found on PATH, in most tests a shell script
 * written on the spot, and comparing the returned text or error with exact expectations. The
 * fixture redirects process-wide environment variables into a scratch tree before the test body
 * and puts them back afterwards, so these tests must not share a process with threads that read
 * the environment. A test sets up its processor first, then calls transform, then inspects the
 * result; the fixture's teardown adds a check for leftover temporary files. The last tests install
 * no script and run the processor that the inherited PATH provides.
 */
#include "xml/xslt.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace KORVANE_TEST_FILE {

using korvane_xml::error::ErrorKind;
using korvane_xml::xslt::Stylesheet;
using korvane_xml::xslt::transform;
namespace fs = std::filesystem;

namespace {

// The scripts used with this list never read the stylesheet, so its content need not be a working
// transform.
const std::vector<Stylesheet> kOneStylesheet{{"main.xsl", "<xsl:stylesheet/>"}};

// Copies the value, because a later setenv may invalidate the pointer getenv returned. An unset
// variable stays distinct from one set to empty text.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A variable that was unset is removed again rather than left behind as an empty one.
void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// A scratch directory whose path holds spaces, with a private TMPDIR (checked to be
// empty again after every test) and a bin directory for a stand-in `saxon`.
class XsltTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch root is chosen while TMPDIR still has its original value, since
    // temp_directory_path reads that variable.
    std::string pattern = (fs::temp_directory_path() / "korvane xslt test XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    tmp_ = root_ / "tmp dir";
    bin_ = root_ / "bin";
    fs::create_directories(tmp_);
    fs::create_directories(bin_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }

  void TearDown() override {
    // Must come before remove_all, which would delete the evidence.
    EXPECT_TRUE(fs::is_empty(tmp_)) << "temporary files left behind";
    restore_env("PATH", saved_path_);
    restore_env("TMPDIR", saved_tmpdir_);
    fs::remove_all(root_);
  }

  // Installs `body` as the only `saxon` on PATH (a shell script).
  void stub_saxon(const std::string& body, const std::string& shebang = "#!/bin/sh") {
    const fs::path script = bin_ / "saxon";
    // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
    // closed before transform can execute it.
    std::ofstream(script) << shebang << "\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
  }

  fs::path root_, tmp_, bin_;
  // Member initializers run when the fixture object is built, before SetUp changes the
  // environment, and googletest builds a new object for each test.
  std::optional<std::string> saved_path_ = env("PATH");
  std::optional<std::string> saved_tmpdir_ = env("TMPDIR");
};

// One run of a scripted processor. A present output means transform must succeed and error is not
// looked at; nullopt means it must fail with exactly that error message.
struct StubCase {
  const char* label;
  const char* script;
  std::optional<std::string> output;  // expected standard output on success
  std::string error;                  // otherwise the expected Xslt message
};

// Googletest finds this by argument-dependent lookup and prints the label for a failing case
// instead of a dump of the struct.
void PrintTo(const StubCase& c, std::ostream* os) { *os << c.label; }

class XsltStubTest : public XsltTest, public ::testing::WithParamInterface<StubCase> {};

TEST_P(XsltStubTest, ResultFollowsProcessor) {
  const StubCase& c = GetParam();
  stub_saxon(c.script);
  const auto result = transform("<doc/>", kOneStylesheet);
  // Tests whether an expectation is present, not whether its text is non-empty, so a successful
  // run that prints nothing can be expressed.
  if (c.output) {
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, *c.output);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Xslt);
    EXPECT_EQ(result.error().message(), c.error);
  }
}

// The doubled backslashes leave the escapes for the shell's printf, which reads them as octal.
// \200 is byte 0x80, a continuation byte with no lead, so 'o\200k' is bad at index 1; \303 is
// 0xC3, which opens a two-byte sequence, so 'ok\303' ends incomplete from index 2. In standard
// error, \377 instead becomes U+FFFD, the bytes EF BF BD. That literal is split before "b" because
// b is a hex digit and would otherwise extend the \xBD escape.
INSTANTIATE_TEST_SUITE_P(
    Processor, XsltStubTest,
    ::testing::Values(
        StubCase{"KeepsTrailingLineBreaks", "printf '<out/>\\n\\n'", "<out/>\n\n", ""},
        StubCase{"EmptyOutput", "exit 0", "", ""},
        StubCase{"WarningsOnSuccessIgnored", "echo warning >&2; printf x", "x", ""},
        StubCase{"ExitCodeGivesStandardError", "printf ' bad thing\\n\\n' >&2; exit 2", std::nullopt,
                 "saxon failed:  bad thing\n\n"},
        StubCase{"SignalIsFailure", "printf 'dying' >&2; kill -9 $$", std::nullopt, "saxon failed: dying"},
        StubCase{"StandardErrorDecodedLossily", "printf 'a\\377b' >&2; exit 1", std::nullopt,
                 "saxon failed: a\xEF\xBF\xBD" "b"},
        StubCase{"OutputMustBeUtf8", "printf 'ok\\303'", std::nullopt,
                 "saxon output is not UTF-8: incomplete utf-8 byte sequence from index 2"},
        StubCase{"OutputWithBadByte", "printf 'o\\200k'", std::nullopt,
                 "saxon output is not UTF-8: invalid utf-8 sequence of 1 bytes from index 1"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(XsltTest, ArgumentsAreInputThenStylesheetEachWhole) {
  // Prints its argument count, both arguments, and the files they name.
  stub_saxon(R"sh(printf '%s\n' "$#" "$1" "$2"
in="${1#-s:}"; xsl="${2#-xsl:}"
cat "$in"; echo; cat "$xsl"; echo; cat "$(dirname "$xsl")/lib.xsl"; echo
stat -c %a "$(dirname "$in")")sh");
  const std::vector<Stylesheet> sheets{{"main.xsl", "MAIN"}, {"lib.xsl", "LIB"}};
  const auto result = transform("<doc>text</doc>", sheets);
  ASSERT_TRUE(result) << result.error().display();

  std::vector<std::string> lines;
  std::string line;
  for (std::istringstream in(*result); std::getline(in, line);) lines.push_back(line);
  // One line for the argument count, two for the arguments, three for the files and one for the
  // directory mode. The echo after each cat ends the line, as the files have no final newline.
  ASSERT_EQ(lines.size(), 7u) << *result;
  EXPECT_EQ(lines[0], "2");
  const std::string dir_prefix = tmp_.string() + "/korvane-xslt-";
  EXPECT_TRUE(lines[1].starts_with("-s:" + dir_prefix) && lines[1].ends_with("/input.xml")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("-xsl:" + dir_prefix) && lines[2].ends_with("/main.xsl")) << lines[2];
  EXPECT_EQ(lines[3], "<doc>text</doc>");
  EXPECT_EQ(lines[4], "MAIN");
  EXPECT_EQ(lines[5], "LIB");
  // The working directory is open to its owner alone.
  EXPECT_EQ(lines[6], "700");
}

// The document is stored as input.xml beside the stylesheets, so a stylesheet of that name
// collides with it. The script prints the file passed as the stylesheet, which shows that the
// document's text wins.
TEST_F(XsltTest, StylesheetNamedInputIsReplacedByDocument) {
  stub_saxon(R"(cat "${2#-xsl:}")");
  const std::vector<Stylesheet> sheets{{"input.xml", "<xsl:stylesheet/>"}};
  EXPECT_EQ(transform("<doc/>", sheets).value(), "<doc/>");
}

TEST_F(XsltTest, LargeOutputOnBothStreamsDoesNotBlock) {
  // Each stream carries a million bytes, far beyond a pipe's usual capacity, and standard error is
  // filled first. A caller that read standard output to its end before touching standard error
  // would hang here.
  stub_saxon("head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o");
  const auto result = transform("<doc/>", kOneStylesheet);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, std::string(1000000, 'o'));
}

TEST_F(XsltTest, ProcessorThatCannotStart) {
  // The script exists and is executable, but its interpreter does not exist, so the exec itself
  // fails with error 2. This is a different path from finding no saxon at all.
  stub_saxon("exit 0", "#!/nonexistent/interpreter");
  const auto result = transform("<doc/>", kOneStylesheet);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "XSLT error: failed to run saxon: No such file or directory (os error 2)");
}

TEST_F(XsltTest, MissingProcessorGivesInstallText) {
  // A `saxon` that is not executable does not count.
  std::ofstream(bin_ / "saxon") << "#!/bin/sh\n";
  fs::permissions(bin_ / "saxon", fs::perms::owner_read | fs::perms::owner_write);
  ::setenv("PATH", bin_.c_str(), 1);
  const auto result = transform("<doc/>", kOneStylesheet);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Xslt);
  EXPECT_EQ(result.error().message(),
            "saxon not found in PATH.\n"
            "\n"
            "Install instructions:\n"
            "  apt-get install libsaxonhe-java default-jre-headless\n"
            "  and put an executable `saxon` script on PATH (korvane ships one in tools/bin):\n"
            "    #!/bin/sh\n"
            "    exec java -cp /usr/share/java/Saxon-HE.jar net.sf.saxon.Transform \"$@\"\n");
}

TEST_F(XsltTest, EmptyStylesheetList) {
  // With a working processor in place, the error can come only from the empty list.
  stub_saxon("exit 0");
  const auto result = transform("<doc/>", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "XSLT error: no XSLT files provided");
}

TEST_F(XsltTest, FileNamesOutsideTheDirectoryAreRefused) {
  stub_saxon("exit 0");
  // The explicit length of 4 keeps the NUL and the x after it; built from the bare literal, the
  // string would end at ".." and repeat the entry before it.
  const std::vector<std::string> names{"../escape.xsl", "sub/main.xsl", "/tmp/abs.xsl", ".", "..",
                                       std::string("..\0x", 4)};
  for (const std::string& name : names) {
    // The bad name comes second, after a valid one, so checking just the first stylesheet would
    // not pass.
    const std::vector<Stylesheet> sheets{{"main.xsl", "MAIN"}, {name, "X"}};
    const auto result = transform("<doc/>", sheets);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().kind(), ErrorKind::Xslt) << name;
    EXPECT_EQ(result.error().message(), "invalid stylesheet file name: \"" + name + "\"");
  }
  // Seen from a working directory directly under tmp_, "../escape.xsl" would land here.
  EXPECT_FALSE(fs::exists(tmp_ / "escape.xsl"));
}

TEST_F(XsltTest, UnwritableFileIsIoError) {
  stub_saxon("exit 0");
  const std::vector<Stylesheet> sheets{{"", "X"}};
  const auto result = transform("<doc/>", sheets);
  ASSERT_FALSE(result);
  // A failed write has its own kind, unlike a refused name or a failing processor, which are both
  // Xslt.
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(result.error().display().starts_with("I/O error: ")) << result.error().display();
}

TEST_F(XsltTest, TemporaryDirectoryThatCannotBeMade) {
  stub_saxon("exit 0");
  ::setenv("TMPDIR", (root_ / "missing").c_str(), 1);
  const auto result = transform("<doc/>", kOneStylesheet);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Xslt);
  EXPECT_TRUE(result.error().message().starts_with("tempdir: ")) << result.error().message();
}

// The real processor, as found on PATH (dev/test puts tools/bin/saxon there when
// the system has none): one XSLT 3.0 transform importing a second stylesheet.
TEST_F(XsltTest, RealProcessorRunsXslt3WithImport) {
  // For item "a", upper-case gives A and no preceding siblings gives 0 + 1, hence A1; "b" has one
  // before it, hence B2. string-join puts ", " between them and &#10; adds the final newline. The
  // relative import resolves only if both stylesheets are written to the same directory.
  const std::vector<Stylesheet> sheets{
      {"main.xsl", R"(<xsl:stylesheet version="3.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:k="urn:k" expand-text="yes">
  <xsl:import href="label.xsl"/>
  <xsl:output method="text"/>
  <xsl:template match="/">{string-join(//item ! k:label(.), ', ')}&#10;</xsl:template>
</xsl:stylesheet>)"},
      {"label.xsl", R"(<xsl:stylesheet version="3.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:k="urn:k">
  <xsl:function name="k:label" as="xs:string">
    <xsl:param name="item"/>
    <xsl:sequence select="upper-case($item/@name) || count($item/preceding-sibling::item) + 1"/>
  </xsl:function>
</xsl:stylesheet>)"}};
  const auto result = transform(R"(<list><item name="a"/><item name="b"/></list>)", sheets);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, "A1, B2\n");
}

// The processor reads no external entity: one that names a local file fails the
// run instead of pasting the file's text into the result.
TEST_F(XsltTest, RealProcessorExpandsNoExternalEntity) {
  // Placed in root_ rather than tmp_, so it does not trip the leftover-file check in TearDown.
  const fs::path secret = root_ / "secret.txt";
  std::ofstream(secret) << "top secret\n";
  const std::string document = "<!DOCTYPE r [ <!ENTITY s SYSTEM \"file://" + secret.string() + "\"> ]><r>&s;</r>";
  const std::vector<Stylesheet> sheets{{"main.xsl", R"(<xsl:stylesheet version="3.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/">[<xsl:value-of select="r"/>]</xsl:template>
</xsl:stylesheet>)"}};
  const auto result = transform(document, sheets);
  // The streamed operand is evaluated only when the assertion fails, which is when result holds a
  // value, so the dereference is valid.
  ASSERT_FALSE(result) << *result;
  EXPECT_EQ(result.error().kind(), ErrorKind::Xslt);
  // The error message repeats the processor's standard error, so it too is checked for the file's
  // text.
  EXPECT_EQ(result.error().message().find("top secret"), std::string::npos);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
