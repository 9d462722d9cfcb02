// Directories of a working copy, opened by descriptor one component at a time
// from the root, so that nothing written through them lands outside it: a
// link is followed only when the directory it leads to lies below the root,
// checked on the opened directory itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "xml/fd.hpp"

namespace korvane::repo::below_root {

using Fd = korvane_xml::fd::Fd;

// The directory components of a working-copy path and its last component.
struct Split {
  std::vector<std::string> dirs;
  std::string name;
};
Split split(std::string_view path);

// How far a walk got: `dir` is the directory of the first `depth` components.
struct Walk {
  enum class Stop { None, Missing, NotADirectory, Outside };
  Fd dir;
  std::size_t depth = 0;
  Stop stop = Stop::None;  // why components[depth] was not entered
};

// "{root/dirs[0..depth]} is outside the repository": the link a walk stopped at.
cli::Error outside_error(const Path& root, const std::vector<std::string>& dirs, std::size_t depth);

class Root {
 public:
  // The working-copy root `root`; its own location is taken as it resolves now.
  static cli::Result<Root> open(const Path& root);

  const Path& path() const { return root_; }

  // Enters `dirs` below the root as far as they exist as directories, and
  // stops at a link that leads outside the root. A failure is the system's
  // message.
  cli::Result<Walk> walk(const std::vector<std::string>& dirs) const;
  // The directory of `dirs`, creating the missing ones; a component that is
  // not a directory fails with the system's "Not a directory", a link out of
  // the root with outside_error.
  cli::Result<Fd> make_dirs(const std::vector<std::string>& dirs) const;

 private:
  Root(Path root, Path real_root) : root_(std::move(root)), real_root_(std::move(real_root)) {}
  cli::Result<Walk> enter(const std::vector<std::string>& dirs, bool create) const;
  cli::Result<Walk::Stop> follow_link(int parent, const std::vector<std::string>& dirs, std::size_t depth,
                                      Fd& into) const;

  Path root_;
  Path real_root_;
};

// The system's message for `code` as an error.
cli::Error system_error(int code);

// `path` with every link resolved, none when it cannot be.
std::optional<Path> resolved(const Path& path);

// Whether `inner` is `outer` or lies below it, both resolved.
bool lies_within(const Path& outer, const Path& inner);

}  // namespace korvane::repo::below_root
