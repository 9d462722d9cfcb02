// Commits written straight into a repository database, past the command line:
// trees a peer could send, or that the commands themselves would refuse.
#pragma once

#include <string>
#include <vector>

namespace korvane_test {

// Commits on `branch` of the database at `db` a tree whose every path in
// `paths` holds the document <e/>.
void commit_raw_branch(const std::string& db, const std::string& branch, const std::vector<std::string>& paths,
                       const std::string& message);

}  // namespace korvane_test
