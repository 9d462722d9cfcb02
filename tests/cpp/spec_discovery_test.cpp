/*
 * Exercises the steps that lead from a path to the files of a spec. find_index_files finds indexes
 * by their content or by another file's spec:index back-reference, discover_spec_files lists the
 * files an index registers, and find_schema_dir searches upwards for a schema directory. Searching
 * is lenient and passes over what it can't use, whereas reading one named index reports a typed
 * error. Several tests capture standard error, because the warnings are part of the expected
 * behaviour.
 */
#include "spec/discovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace discovery = korvane_spec::discovery;
using korvane_spec::ErrorKind;
using korvane_test::index_file;
using korvane_test::spec_file;
using korvane_test::SpecTree;
using Paths = std::vector<std::filesystem::path>;

Paths indexes(const std::filesystem::path& p) { return discovery::find_index_files(p).value(); }

TEST(FindIndexFiles, FileArgumentIsItsIndexOrItsBackReference) {
  SpecTree t;
  t.write("index.xml", index_file({"a.xml"}));
  t.write("a.xml", spec_file("", R"(spec:index="index.xml")"));
  t.write("notes.txt", index_file({"a.xml"}));
  // The extension test is case-sensitive, and so must the file system be: on another one this
  // write would replace a.xml.
  t.write("A.XML", index_file({"a.xml"}));
  EXPECT_EQ(indexes(t / "index.xml"), Paths{t / "index.xml"});
  EXPECT_EQ(indexes(t / "a.xml"), Paths{t / "index.xml"});
  EXPECT_EQ(indexes(t / "notes.txt"), Paths{});
  // A missing path gives an empty list here, while discover_spec_files reports an Io error for
  // one.
  EXPECT_EQ(indexes(t / "missing.xml"), Paths{});
  EXPECT_EQ(indexes(t / "A.XML"), Paths{});
  EXPECT_EQ(indexes(t / "no-such-dir"), Paths{});
}

TEST(FindIndexFiles, DirectoryYieldsEachIndexOnceInPathOrder) {
  SpecTree t;
  t.write("b/index.xml", index_file({"s1.xml", "s2.xml", "s3.xml"}));
  // All three files name the index that the walk also meets by itself, so it turns up four times
  // and must be listed once.
  for (const char* name : {"b/s1.xml", "b/s2.xml", "b/s3.xml"}) t.write(name, spec_file("", R"(spec:index="index.xml")"));
  t.write("b-x/index.xml", index_file({}, R"(<idx:file href="x.xml"/>)"));
  t.write("b/upper/A.XML", index_file({"s1.xml"}));
  // Paths compare component by component, so b comes before b-x. As plain text the order would be
  // reversed, because '-' sorts before '/'.
  EXPECT_EQ(indexes(t.root()), (Paths{t / "b/index.xml", t / "b-x/index.xml"}));
}

TEST(FindIndexFiles, IndexTestMatchesByNamespaceAndDirectChildOnly) {
  SpecTree t;
  // Default namespaces instead of prefixes: still an index.
  t.write("d/index.xml",
          R"(<korvane xmlns="urn:korvane:spec"><file xmlns="urn:korvane:index" href="x.xml"/></korvane>)");
  // Entries only below another element: not an index by itself.
  t.write("n/index.xml", spec_file(R"(<pr:group><idx:file href="s.xml"/></pr:group>)"));
  // This file has no spec:index; a back-reference from it would make n/index.xml count as an index
  // after all.
  t.write("n/s.xml", spec_file("<pr:p/>"));
  EXPECT_EQ(indexes(t.root()), Paths{t / "d/index.xml"});
  // discover_spec_files nevertheless finds the nested entry.
  EXPECT_EQ(discovery::discover_spec_files(t / "n/index.xml").value(), (Paths{t / "n/s.xml", t / "n/index.xml"}));
}

TEST(FindIndexFiles, BackReferenceToANonIndexStillCounts) {
  SpecTree t;
  t.write("plain.xml", spec_file("<pr:p/>"));
  t.write("s.xml", spec_file("", R"(spec:index="plain.xml")"));
  t.write("dangling.xml", spec_file("", R"(spec:index="gone.xml")"));
  // plain.xml has no file entries and is listed only because s.xml names it. gone.xml is dropped
  // because it doesn't exist.
  EXPECT_EQ(indexes(t.root()), Paths{t / "plain.xml"});
}

TEST(FindIndexFiles, UnreadableAndMalformedCandidatesArePassedOver) {
  SpecTree t;
  t.write("index.xml", index_file({"a.xml"}));
  t.write("broken.xml", "<spec:korvane xmlns:spec='urn:korvane:spec'><idx:file");
  t.write("latin1.xml", "<spec:korvane xmlns:spec=\"urn:korvane:spec\" spec:index=\"index.xml\">\xE9</spec:korvane>");
  EXPECT_EQ(indexes(t.root()), Paths{t / "index.xml"});
}

TEST(FindIndexFiles, SymlinkLoopTerminates) {
  SpecTree t;
  t.write("spec/index.xml", index_file({"s.xml"}));
  std::filesystem::create_directory_symlink(t / "spec", t / "spec/loop");
  // Following both links without a check would never end, or would list the index again under
  // longer paths such as spec/loop/index.xml.
  std::filesystem::create_directory_symlink(t.root(), t / "spec/up");
  EXPECT_EQ(indexes(t.root()), Paths{t / "spec/index.xml"});
}

// Runs `body` in a child without the right to bypass permissions and exits with
// its result, so that a directory without read permission stays unreadable.
template <typename Body>
void exit_unprivileged(Body body) {
  // Root ignores directory permissions, so a root process first changes to another user id. Exit
  // code 3 tells a failed change apart from a body that returned false, which gives 1.
  if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(3);
  std::_Exit(body() ? 0 : 1);
}

TEST(FindIndexFiles, UnreadableSubdirectoryIsSkippedWithAWarning) {
  SpecTree t;
  // The unprivileged child must be able to enter the tree even if its root was created with access
  // for the owner alone.
  std::filesystem::permissions(t.root(), std::filesystem::perms::all);
  t.write("a/index.xml", index_file({"s.xml"}));
  t.write("z/index.xml", index_file({"s.xml"}));
  t.write("locked/index.xml", index_file({"s.xml"}));
  std::filesystem::permissions(t / "locked", std::filesystem::perms::none);
  const Paths expected{t / "a/index.xml", t / "z/index.xml"};
  // The change of user id can't be undone, so the check runs in the child process of a death test,
  // which passes on only its exit code and standard error.
  EXPECT_EXIT(exit_unprivileged([&] { return indexes(t.root()) == expected; }), ::testing::ExitedWithCode(0),
              "warning: cannot read directory .*locked.*skipped");
}

TEST(DiscoverSpecFiles, EntryOrderDuplicatesAndTheIndexItself) {
  SpecTree t;
  t.write("f.xml", spec_file(""));
  t.write("g.xml", spec_file(""));
  t.write("self/index.xml", index_file({"../f.xml", "index.xml", "../f.xml"}));
  t.write("other/index.xml", index_file({"../f.xml", "missing.xml", "../g.xml", ".."}));
  // Duplicate entries stay, and an index that lists itself keeps the position of that entry
  // instead of being appended.
  EXPECT_EQ(discovery::discover_spec_files(t / "self/index.xml").value(),
            (Paths{t / "f.xml", t / "self/index.xml", t / "f.xml"}));
  ::testing::internal::CaptureStderr();
  // The index comes last when it doesn't list itself. The entry .. exists but is a directory, so
  // it is skipped like the missing file.
  EXPECT_EQ(discovery::discover_spec_files(t / "other/index.xml").value(),
            (Paths{t / "f.xml", t / "g.xml", t / "other/index.xml"}));
  const std::string index = (t / "other/index.xml").string();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: " + index + ": registered file \"missing.xml\" is missing or not a regular file; skipped\n"
            "warning: " + index + ": registered file \"..\" is missing or not a regular file; skipped\n");
  // read_index keeps the skipped entries as written in the index, not as resolved paths.
  const auto entries = discovery::read_index(t / "other/index.xml").value();
  EXPECT_EQ(entries.missing, (std::vector<std::string>{"missing.xml", ".."}));
}

TEST(FindIndexFiles, OnlyRegularFilesAreReadAndBackReferencesMustNameOne) {
  SpecTree t;
  t.write("spec/index.xml", index_file({"a.xml"}));
  t.write("spec/a.xml", spec_file("", R"(spec:index="index.xml")"));
  t.write("stray/empty.xml", spec_file("", R"(spec:index="")"));
  t.write("stray/dir.xml", spec_file("", R"(spec:index="../spec")"));
  ASSERT_EQ(::mkfifo((t / "spec/fifo.xml").c_str(), 0600), 0);  // a read would wait for a writer
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(indexes(t.root()), Paths{t / "spec/index.xml"});
  // The whole text is compared, so a warning about the fifo would fail the test too.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: " + (t / "stray/dir.xml").string() + ": spec:index \"../spec\" names no index file; skipped\n"
            "warning: " + (t / "stray/empty.xml").string() + ": spec:index \"\" names no index file; skipped\n");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(discovery::has_index_file(t.root()));
  EXPECT_FALSE(discovery::has_index_file(t / "stray"));
  EXPECT_FALSE(discovery::has_index_file(t / "nowhere"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the quick test doesn't warn";
}

TEST(DiscoverSpecFiles, FailuresAreTyped) {
  SpecTree t;
  t.write("bad.xml", "<a>");
  EXPECT_EQ(discovery::discover_spec_files(t / "bad.xml").error().kind(), ErrorKind::Xml);
  EXPECT_EQ(discovery::discover_spec_files(t / "none.xml").error().kind(), ErrorKind::Io);
  const auto root = discovery::discover_spec_files("/");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().display(), "discovery error: index has no parent dir");
}

TEST(FindSchemaDir, NearestWinsAndSchemasBeatsDotKorvane) {
  SpecTree t;
  std::filesystem::create_directories(t / "p/.korvane/schemas");
  std::filesystem::create_directories(t / "p/sub/deep");
  t.write("p/sub/deep/file.xml", "");
  EXPECT_EQ(discovery::find_schema_dir(t / "p/sub/deep/file.xml"), t / "p/.korvane/schemas");
  std::filesystem::create_directories(t / "p/schemas");
  EXPECT_EQ(discovery::find_schema_dir(t / "p/sub/deep"), t / "p/schemas");
  // Distance decides before the name: p/sub/.korvane/schemas beats p/schemas, although schemas is
  // preferred within one directory.
  std::filesystem::create_directories(t / "p/sub/.korvane/schemas");
  EXPECT_EQ(discovery::find_schema_dir(t / "p/sub/deep"), t / "p/sub/.korvane/schemas");
}

TEST(FindSchemaDir, RelativeStartStopsAtTheWorkingDirectory) {
  SpecTree t;
  std::filesystem::create_directories(t / "schemas");
  std::filesystem::create_directories(t / "w/a/b");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(t / "w");
  // The search climbs from a/b to the working directory t/w and ends there, so it doesn't reach
  // t/schemas one level above.
  const auto found = discovery::find_schema_dir("a/b");
  std::filesystem::current_path(t.root());
  // a/b doesn't exist below t, yet the search still climbs from it, and the result stays relative.
  const auto here = discovery::find_schema_dir("a/b");
  // The working directory belongs to the whole process, so it is restored before the checks to
  // keep relative paths in other tests valid.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(found, std::nullopt);
  EXPECT_EQ(here, std::filesystem::path("schemas"));
}

TEST(SpecNames, ValidationUsesTheIndexDirectory) {
  EXPECT_EQ(discovery::index_spec_name("/work/proj/index.xml"), "proj");
  EXPECT_EQ(discovery::index_spec_name("/index.xml"), "unknown");
  EXPECT_EQ(discovery::spec_name("."), "unknown");
  // With a trailing slash the last component of a std::filesystem path is empty, so the name has
  // to come from the one before it.
  EXPECT_EQ(discovery::spec_name("proj/"), "proj");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
