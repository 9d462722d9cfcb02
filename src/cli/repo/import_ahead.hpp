// Files of the working copy read, parsed and hashed ahead of the command that
// writes them, on the runtime's threads; handed out in list order.
#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/store.hpp"
#include "repo/ahead.hpp"
#include "repo/import.hpp"

namespace korvane::repo::staging {

using korvane_xml::hash::ContentHash;

// One file: its read failure ("failed to read {file}", as read_utf8), else its
// import's failure or the prepared import.
using FileImport = cli::Result<korvane_repo::error::Result<korvane_repo::import::PreparedImport>>;

// Starts preparing `files` on the current coroutine's executor; the returned
// object hands out one FileImport per file, in order.
boost::asio::awaitable<korvane_repo::ahead::Ahead<FileImport>> import_ahead(std::vector<Path> files);

// Writes a prepared import into `repo` as import_xml would, or passes its
// failure on.
boost::asio::awaitable<korvane_repo::error::Result<ContentHash>> write_prepared(
    const Repository& repo, korvane_repo::error::Result<korvane_repo::import::PreparedImport> prepared);

}  // namespace korvane::repo::staging
