// Runs the W3C QT3 test suite (or a fixed subset) against the engine.
// Usage: qt3_runner [--subset] [--verbose] [--set NAME]... [--expected-failures FILE] SUITE_DIR
// With a list of expected failures, any other failing case fails the run.
// Test cases run in child processes with a time limit per case, so a crash
// or a hang counts as a failure of that case only. The last line is
// "N passed, M failed".
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "assertions.hpp"
#include "catalog.hpp"
#include "xml/libxml.hpp"
#include "xml/xpath/fn_util.hpp"

namespace fs = std::filesystem;
namespace xp = korvane_xml::xpath;

namespace {

// Quick, stable test sets for CI; the run fails when a case outside the
// expected failures fails.
const std::vector<std::string> kSubset = {
    "fn-abs", "fn-boolean", "fn-concat", "fn-contains", "fn-count", "fn-distinct-values", "fn-empty",
    "fn-ends-with", "fn-exists", "fn-floor", "fn-index-of", "fn-insert-before", "fn-lower-case", "fn-max",
    "fn-not", "fn-remove", "fn-reverse", "fn-round", "fn-starts-with", "fn-string-join", "fn-string-length",
    "fn-subsequence", "fn-substring", "fn-substring-after", "fn-substring-before", "fn-sum", "fn-tokenize",
    "fn-translate", "fn-upper-case", "op-numeric-add", "op-numeric-equal", "prod-AxisStep", "prod-ForClause",
    "prod-IfExpr", "prod-InlineFunctionExpr", "prod-Lookup", "prod-MapConstructor", "prod-QuantifiedExpr",
    "prod-RangeExpr", "prod-SimpleMapExpr", "prod-StringConcatExpr", "map-get", "map-merge", "array-size",
    "array-get", "math-sqrt"};

// "set case" lines of a list of expected failures; '#' starts a comment.
std::set<std::string> read_expected(const fs::path& file, bool& ok) {
  // ok tells an unreadable file from a list that is merely empty, as both return an empty set.
  std::set<std::string> out;
  std::ifstream in(file);
  ok = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and the whole line is kept. With the trim below, "fn-abs
    // abs-1  # note" becomes "fn-abs abs-1", the form in which main builds its ids.
    line = line.substr(0, line.find('#'));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (!line.empty()) out.insert(line);
  }
  return out;
}

// Documents parsed so far, by normalized path. It is filled by run_case in the child, so it lasts
// for one batch and is shared by the cases in it.
std::map<std::string, std::shared_ptr<xmlDoc>> g_docs;

xmlDoc* cached_doc(const fs::path& file) {
  // Normalizing makes "fn/../docs/a.xml" and "docs/a.xml" one entry, so both names yield the same
  // tree and the same node identities.
  auto key = file.lexically_normal().string();
  auto it = g_docs.find(key);
  if (it != g_docs.end()) return it->second.get();
  std::ifstream in(file, std::ios::binary);
  std::shared_ptr<xmlDoc> doc;
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = korvane_xml::libxml::parse_document(ss.str());
    if (parsed) {
      xmlDoc* d = parsed->release();
      // Parsing from memory leaves the document without a location, so it is set here. The string
      // must come from libxml2's allocator, because xmlFreeDoc frees it along with the tree.
      d->URL = xmlStrdup(reinterpret_cast<const xmlChar*>(file.string().c_str()));
      doc.reset(d, xmlFreeDoc);
    }
  }
  // A failed load is stored as null too, so the file is not tried again.
  g_docs[key] = doc;
  return doc.get();
}

// A decimal format from the properties an environment declares.
xp::DecimalFormat decimal_format(const qt3::DecimalFormatDecl& decl) {
  // Starts from the engine's default format; only the properties present in the declaration
  // replace a value.
  xp::DecimalFormat f;
  // Takes the first code point, not the first byte, so a non-ASCII separator stays whole. An empty
  // value gives '?'.
  auto first = [](const std::string& s) {
    std::u32string u = korvane_xml::xpath::fnutil::to_u32(s);
    return u.empty() ? U'?' : u[0];
  };
  // Maps attribute names to the members that hold a single character. minus-sign, infinity and NaN
  // are stored as strings and are handled one by one below.
  const std::pair<const char*, char32_t xp::DecimalFormat::*> chars[] = {
      {"decimal-separator", &xp::DecimalFormat::decimal_separator},
      {"grouping-separator", &xp::DecimalFormat::grouping_separator},
      {"exponent-separator", &xp::DecimalFormat::exponent_separator},
      {"percent", &xp::DecimalFormat::percent},
      {"per-mille", &xp::DecimalFormat::per_mille},
      {"zero-digit", &xp::DecimalFormat::zero_digit},
      {"digit", &xp::DecimalFormat::digit},
      {"pattern-separator", &xp::DecimalFormat::pattern_separator}};
  for (const auto& [key, member] : chars)
    if (auto it = decl.properties.find(key); it != decl.properties.end()) f.*member = first(it->second);
  if (auto it = decl.properties.find("minus-sign"); it != decl.properties.end()) f.minus_sign = it->second;
  if (auto it = decl.properties.find("infinity"); it != decl.properties.end()) f.infinity = it->second;
  if (auto it = decl.properties.find("NaN"); it != decl.properties.end()) f.nan = it->second;
  return f;
}

// Evaluates the case and checks its result; runs in the child process.
bool run_case(const qt3::TestCase& t, std::string& why) {
  // values must stay parallel to the variables declared in sc: each declare_variable below is
  // paired with one push_back, in the same order. Breaking the pairing would bind values to the
  // wrong names.
  xp::StaticContext sc;
  std::vector<xp::Sequence> values;
  std::optional<xp::Item> context;
  const qt3::Environment* env = t.environment.get();
  if (env && env->unsupported) return why = "environment not supported", false;
  if (env) {
    for (const auto& [prefix, uri] : env->namespaces) sc.bind_namespace(prefix, uri);
    for (const auto& s : env->sources) {
      xmlDoc* d = cached_doc(s.file);
      if (!d) return why = "cannot load " + s.file.string(), false;
      auto* node = reinterpret_cast<xmlNode*>(d);
      // Role "." supplies the context item, and "$name" a variable without its dollar sign. A
      // source with another role is still loaded here, and the document loader below can find it
      // by its URI.
      if (s.role == ".") {
        context = xp::Item(node);
      } else if (s.role.starts_with("$")) {
        sc.declare_variable({"", "", s.role.substr(1)});
        values.push_back({xp::Item(node)});
      }
    }
  }
  xp::DocumentPool pool;
  // Environment sources come first, matched by full URI or by file name alone, so "x/works.xml"
  // finds a source stored as "docs/works.xml". Otherwise the URI is taken as a path beside the
  // test set. The callbacks capture locals by reference, so the pool must not outlive this call.
  pool.load_document = [&](const std::string& uri) -> xmlDoc* {
    if (env)
      for (const auto& s : env->sources)
        if (s.uri == uri || s.file.filename() == fs::path(uri).filename()) return cached_doc(s.file);
    fs::path p = t.base / uri;
    return fs::exists(p) ? cached_doc(p) : nullptr;
  };
  pool.load_text = [&](const std::string& uri) -> std::optional<std::string> {
    auto read = [](const fs::path& file) -> std::optional<std::string> {
      std::ifstream in(file, std::ios::binary);
      if (!in) return std::nullopt;
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    };
    // A resource matches by its exact URI or by base URI and name simply joined: base "b/" and
    // name "a.txt" match "b/a.txt".
    if (env)
      for (const auto& r : env->resources)
        if (r.uri == uri || (env->base_uri && *env->base_uri + uri == r.uri)) return read(r.file);
    // Without a declared static base URI, a relative name is a file beside the test set.
    if (!(env && env->base_uri) && uri.find(':') == std::string::npos && !uri.starts_with("/") && fs::is_regular_file(t.base / uri))
      return read(t.base / uri);
    return std::nullopt;
  };
  // The first collection with this URI answers, its documents first and then the items of its
  // queries. The queries run in a fresh context, so they see none of the environment's variables
  // or namespaces. One failing query makes the whole collection unavailable.
  pool.load_collection = [&](const std::string& uri) -> std::optional<xp::Sequence> {
    if (!env) return std::nullopt;
    for (const auto& c : env->collections) {
      if (c.uri != uri) continue;
      xp::Sequence items;
      for (const auto& f : c.files)
        if (xmlDoc* d = cached_doc(f)) items.emplace_back(reinterpret_cast<xmlNode*>(d));
      for (const auto& text : c.queries) {
        auto q = xp::compile(text, xp::StaticContext{});
        if (!q) return std::nullopt;
        auto v = q->evaluate(xp::EvalOptions{});
        if (!v) return std::nullopt;
        items.insert(items.end(), v->begin(), v->end());
      }
      return items;
    }
    return std::nullopt;
  };
  // Base URI and decimal formats are set before the params are compiled, since each param works on
  // a copy of sc.
  if (env && env->base_uri) sc.set_base_uri(*env->base_uri);
  if (env)
    for (const auto& d : env->decimal_formats) sc.set_decimal_format(d.name, decimal_format(d));
  if (env) {
    // Each param is evaluated with the sources and params already bound and is declared only
    // afterwards. A later param can therefore refer to an earlier one, but not to itself. An empty
    // select stands for the empty sequence.
    for (const auto& p : env->params) {
      xp::StaticContext psc = sc;
      auto q = xp::compile(p.select.empty() ? "()" : p.select, psc);
      if (!q) return why = "param " + p.name + ": " + q.error().text(), false;
      xp::EvalOptions o;
      o.variables = values;
      o.documents = &pool;
      auto v = q->evaluate(o);
      if (!v) return why = "param " + p.name + ": " + v.error().text(), false;
      sc.declare_variable({"", "", p.name});
      values.push_back(std::move(*v));
    }
  }
  qt3::Outcome outcome;
  auto q = xp::compile(t.expression, sc);
  // Compile errors and evaluation errors are recorded alike, because an error assertion compares
  // only the code.
  if (!q) {
    outcome.failed = true;
    outcome.error = q.error();
  } else {
    xp::EvalOptions o;
    o.context = context;
    o.variables = values;
    o.documents = &pool;
    o.max_steps = 50'000'000;
    // Shorter than the 20 seconds the parent waits, so a slow evaluation can end as an ordinary
    // error here and spare the rest of the batch a kill.
    o.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto r = q->evaluate(o);
    if (!r) {
      outcome.failed = true;
      outcome.error = r.error();
    } else {
      outcome.items = std::move(*r);
    }
  }
  return qt3::check(t.result, outcome, sc, why);
}

// Crash covers both an exception that escapes run_case and a child that ends before reporting its
// case.
enum class Verdict { Pass, Fail, Crash, Timeout };

// Runs cases [first, end) in one child process that reports a line per case
// ("P reason" or "F reason"); returns how many cases got a verdict. A case
// that kills or stalls the child gets Crash or Timeout and ends the batch.
std::size_t run_batch(const std::vector<qt3::TestCase>& cases, std::size_t first,
                      std::vector<std::pair<Verdict, std::string>>& out) {
  // The child writes one line per case to this pipe, and the parent turns the lines into verdicts
  // in case order. One process serves many cases, which saves a fork for each and lets them share
  // parsed documents.
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    for (std::size_t i = first; i < cases.size(); ++i) {
      std::string reason;
      char verdict = 'F';
      try {
        if (run_case(cases[i], reason)) verdict = 'P';
      } catch (const std::exception& e) {
        // An exception that escapes the engine is a crash of the case.
        reason = std::string("exception: ") + e.what();
        verdict = 'C';
      }
      // A newline inside the reason would split the record and shift the verdicts of the cases
      // after it.
      for (char& c : reason)
        if (c == '\n') c = ' ';
      // Adding a char to a string concatenates, so the verdict letter leads the line. The reason
      // is cut to 300 bytes.
      std::string msg = verdict + reason.substr(0, 300) + "\n";
      if (write(fds[1], msg.data(), msg.size()) < 0) _exit(1);
    }
    close(fds[1]);
    // _exit skips static destructors and leaves alone the output buffers inherited from the
    // parent, which a normal exit could print a second time.
    _exit(0);
  }
  // The parent must drop its copy of the write end; otherwise read would never report end of file
  // once the child is gone.
  close(fds[1]);
  std::size_t done = 0;
  std::string buffer;
  // The limit is per case, not per batch: each verdict that arrives starts it anew.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool child_gone = false;
  while (first + done < cases.size()) {
    pollfd pfd{fds[0], POLLIN, 0};
    // The short wait lets the loop come back to the deadline test while the child is silent.
    int ready = poll(&pfd, 1, 100);
    if (ready > 0) {
      char buf[4096];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) {
        child_gone = true;
        break;
      }
      buffer.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      // One read can bring several lines or part of one. From "P\nF got" the loop takes one
      // verdict and leaves "F got" in the buffer until its newline arrives.
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        Verdict v = line[0] == 'P' ? Verdict::Pass : line[0] == 'C' ? Verdict::Crash : Verdict::Fail;
        out.emplace_back(v, line.substr(1));
        ++done;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      }
    } else if (std::chrono::steady_clock::now() > deadline) {
      // The case after the last verdict is the one that stalled, so it gets the timeout. The cases
      // behind it go to the next batch.
      kill(pid, SIGKILL);
      out.emplace_back(Verdict::Timeout, "timeout");
      ++done;
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  // Reaps the child, so batches leave no zombies, and fetches the status that names the signal
  // below.
  waitpid(pid, &status, 0);
  // End of file before the last case means that the case being run took the child down. With first
  // 10 and three verdicts, case 13 gets Crash, 4 is returned and the next batch starts at case 14.
  if (child_gone && first + done < cases.size()) {
    out.emplace_back(Verdict::Crash,
                     "crash (signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + ")");
    ++done;
  }
  // At least 1 whenever first is a valid index, since a timeout and a lost child also count their
  // case. The loop in main relies on this to advance.
  return done;
}

struct Tally {
  std::size_t pass = 0, fail = 0, crash = 0, timeout = 0;
};

}  // namespace

// Returns 2 when the suite or the list of expected failures cannot be read, 1 for regressions or a
// run without cases, and 0 otherwise.
int main(int argc, char** argv) {
  bool subset = false, verbose = false;
  std::vector<std::string> sets;
  fs::path suite, expected_file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--subset") {
      subset = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--set" && i + 1 < argc) {
      sets.push_back(argv[++i]);
    } else if (a == "--expected-failures" && i + 1 < argc) {
      expected_file = argv[++i];
    } else {
      suite = a;
    }
  }
  if (suite.empty() || !fs::exists(suite / "catalog.xml")) {
    std::cerr << "qt3_runner: the QT3 suite is missing: no catalog.xml in " << suite << "\n";
    return 2;
  }
  std::set<std::string> expected;
  if (!expected_file.empty()) {
    bool ok = false;
    expected = read_expected(expected_file, ok);
    if (!ok) {
      std::cerr << "qt3_runner: cannot read " << expected_file << "\n";
      return 2;
    }
  }
  // The fixed subset replaces the names given with --set. With neither option the list stays
  // empty, which selects every test set.
  if (subset) sets = kSubset;
  qt3::Catalog cat = qt3::read_catalog(suite, sets);
  std::map<std::string, Tally> by_folder;
  Tally total;
  std::vector<std::pair<Verdict, std::string>> verdicts;
  std::vector<std::string> regressions, fixed;
  // Batches append in case order, one verdict per case, so verdicts[i] belongs to cat.cases[i] in
  // the loop below.
  for (std::size_t next = 0; next < cat.cases.size();) next += run_batch(cat.cases, next, verdicts);
  for (std::size_t i = 0; i < cat.cases.size(); ++i) {
    const auto& t = cat.cases[i];
    const auto& [v, why] = verdicts[i];
    Tally& f = by_folder[t.folder];
    switch (v) {
      case Verdict::Pass: ++f.pass, ++total.pass; break;
      case Verdict::Fail: ++f.fail, ++total.fail; break;
      case Verdict::Crash: ++f.crash, ++total.crash; break;
      case Verdict::Timeout: ++f.timeout, ++total.timeout; break;
    }
    std::string id = t.set + " " + t.name;
    // Regressions are collected only when a list was given; without one, failing cases are counted
    // but do not change the exit status.
    if (v != Verdict::Pass && !expected_file.empty() && !expected.contains(id)) regressions.push_back(id + ": " + why);
    // Listed cases that now pass are reported for tidying the list and do not fail the run.
    if (v == Verdict::Pass && expected.contains(id)) fixed.push_back(id);
    if (verbose && v != Verdict::Pass) std::cout << id << ": " << why << "\n";
  }
  std::printf("%-8s %8s %8s %8s %8s %8s\n", "folder", "cases", "passed", "failed", "crashed", "pass%");
  for (const auto& [folder, f] : by_folder) {
    std::size_t n = f.pass + f.fail + f.crash + f.timeout;
    // Timeouts are counted in the failed column and crashes in their own, so passed, failed and
    // crashed add up to the cases of the folder.
    std::printf("%-8s %8zu %8zu %8zu %8zu %7.1f%%\n", folder.c_str(), n, f.pass, f.fail + f.timeout, f.crash,
                n ? 100.0 * static_cast<double>(f.pass) / static_cast<double>(n) : 0.0);
  }
  std::size_t failed = total.fail + total.crash + total.timeout;
  for (const auto& r : regressions) std::printf("unexpected failure: %s\n", r.c_str());
  for (const auto& f : fixed) std::printf("now passes (remove from the expected failures): %s\n", f.c_str());
  std::printf("skipped by dependencies: %zu; crashes: %zu; timeouts: %zu\n", cat.skipped, total.crash, total.timeout);
  std::printf("%zu passed, %zu failed\n", total.pass, failed);
  // A run without cases counts as a failure, so a mistyped set name does not look like success.
  if (total.pass + failed == 0) return 1;
  return regressions.empty() ? 0 : 1;
}
