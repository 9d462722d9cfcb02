// Files of the working copy read, parsed and hashed ahead of the command that
// writes them, on the runtime's threads; handed out in list order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/store.hpp"
#include "repo/documents/import.hpp"
#include "repo/runtime/ahead.hpp"

namespace korvane::repo::staging {

using korvane_xml::hash::ContentHash;

// A document parsed, hashed and put into a transaction of the object store,
// not yet committed.
struct PreparedWrite {
  ContentHash document;
  std::unique_ptr<korvane_repo::store::Transaction> transaction;
  korvane_repo::import::Unstored unstored;
};

// "warning: {path}: {what} is not stored" for a document that holds what no
// object stores; none for one that holds nothing of the kind.
std::optional<std::string> unstored_warning(std::string_view path, const korvane_repo::import::Unstored& unstored);

// One file: its read failure ("failed to read {file}", as read_utf8) or a
// failed allocation ("out of memory while importing {file}"), else its
// import's failure or the prepared write.
using FileImport = cli::Result<korvane_repo::error::Result<PreparedWrite>>;

// Starts preparing `files` for `store` on the current coroutine's executor;
// the returned object hands out one FileImport per file, in order.
boost::asio::awaitable<korvane_repo::ahead::Ahead<FileImport>> import_ahead(std::vector<Path> files,
                                                                           const SqliteStore& store);

// One file's write: the command's failure, else the document's hash or the
// store's failure.
using FileWrite = cli::Result<korvane_repo::error::Result<ContentHash>>;

// Commits a prepared write of `file` and returns its document's hash, as
// import_xml would; or passes its failure on.
boost::asio::awaitable<FileWrite> write_prepared(korvane_repo::error::Result<PreparedWrite> prepared, Path file);

}  // namespace korvane::repo::staging
