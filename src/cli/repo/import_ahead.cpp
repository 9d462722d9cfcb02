/*
 * Prepares the imports of many files on the runtime's threads and leaves the commit of each to the
 * caller. import_ahead hands every file to prepare_file, which parses the text and buffers its
 * objects in a transaction of its own; write_prepared later commits that transaction. Results are
 * nested: the outer error is one of the command, such as a failed read or exhausted memory, while
 * the inner one comes from the import or the store.
 */
#include "cli/repo/import_ahead.hpp"

#include <filesystem>
#include <memory>
#include <new>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "cli/repo/staging.hpp"

namespace korvane::repo::staging {

namespace {

// A file's size as the weight of its import; unknown sizes weigh nothing.
std::vector<std::size_t> sizes_of(const std::vector<Path>& files) {
  std::vector<std::size_t> sizes;
  sizes.reserve(files.size());
  for (const Path& file : files) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // A failed lookup still adds an entry, so that weights and files keep the same indexes;
    // prepare_file meets the file's error when it reads it.
    sizes.push_back(ec ? 0 : static_cast<std::size_t>(size));
  }
  return sizes;
}

// Ends in a newline, so the finished warning can be printed as it is.
constexpr std::string_view kUnstored = "warning: {}: {} is not stored\n";
constexpr std::string_view kDoctype = "the document type declaration";
constexpr std::string_view kAfterRoot = "the content after the root element";

constexpr std::string_view kOutOfMemory = "out of memory while importing {}";

cli::Error out_of_memory(const Path& file) { return cli::Error(fmt::format(kOutOfMemory, file.string())); }

// Each object goes into the transaction, encoded, as soon as it is made.
class IntoTransaction final : public korvane_repo::import::ObjectSink {
 public:
  explicit IntoTransaction(korvane_repo::store::sqlite::SqliteTransaction& transaction) : transaction_(transaction) {}
  void take(const ContentHash& hash, korvane_repo::object::Object object) override {
    transaction_.buffer(hash, object);
  }
  // Drops what was buffered so far, so an import that starts over leaves no objects of its first
  // attempt in the transaction.
  void restart() override { transaction_.clear(); }

 private:
  // Not owned: the transaction must outlive the sink's use.
  korvane_repo::store::sqlite::SqliteTransaction& transaction_;
};

FileImport prepare_file(const Path& file, const SqliteStore& store) {
  auto text = read_utf8(file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto transaction = store.new_transaction();
  IntoTransaction sink(*transaction);
  auto imported = korvane_repo::import::prepare_import_into(*text, sink);
  // Wrapped as a value of the outer result, which sets a document that cannot be imported apart
  // from a file that cannot be read.
  if (!imported) return korvane_repo::error::Result<PreparedWrite>(std::unexpect, std::move(imported.error()));
  // Moving the pointer leaves the transaction itself where it is, and the sink is not used again.
  return PreparedWrite{imported->document, std::move(transaction), imported->unstored};
}

}  // namespace

std::optional<std::string> unstored_warning(std::string_view path, const korvane_repo::import::Unstored& unstored) {
  if (!unstored.any()) return std::nullopt;
  std::string what;
  if (unstored.doctype) what = kDoctype;
  if (unstored.doctype && unstored.after_root) what += " and ";
  if (unstored.after_root) what += kAfterRoot;
  return fmt::format(kUnstored, path, what);
}

boost::asio::awaitable<korvane_repo::ahead::Ahead<FileImport>> import_ahead(std::vector<Path> files,
                                                                           const SqliteStore& store) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Must be taken before the list is moved from on the next line.
  auto weights = sizes_of(files);
  auto shared = std::make_shared<const std::vector<Path>>(std::move(files));
  co_return korvane_repo::ahead::Ahead<FileImport>(
      executor, std::move(weights), [shared, store](std::size_t index) -> FileImport {
        try {
          // A failed allocation becomes this file's own result instead of an exception on a worker
          // thread.
          return prepare_file((*shared)[index], store);
        } catch (const std::bad_alloc&) {
          return std::unexpected(out_of_memory((*shared)[index]));
        }
      });
}

boost::asio::awaitable<FileWrite> write_prepared(korvane_repo::error::Result<PreparedWrite> prepared, Path file) {
  using Stored = korvane_repo::error::Result<ContentHash>;
  if (!prepared) co_return Stored(std::unexpect, std::move(prepared.error()));
  // Stays empty when commit() throws bad_alloc, which keeps that case apart from a result that
  // commit() returned.
  std::optional<korvane_repo::error::Result<void>> committed;
  try {
    committed = co_await prepared->transaction->commit();
  } catch (const std::bad_alloc&) {
    // The transaction goes uncommitted: nothing of the file is stored.
  }
  // Both forms of memory exhaustion, the exception and the store's own error, become the command's
  // failure; other store errors go into the inner result below.
  if (!committed || (!*committed && korvane_repo::store::sqlite::ran_out_of_memory(committed->error())))
    co_return std::unexpected(out_of_memory(file));
  if (!*committed) co_return Stored(std::unexpect, std::move(committed->error()));
  co_return Stored(prepared->document);
}

}  // namespace korvane::repo::staging
