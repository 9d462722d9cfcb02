// Buffered rows set aside in an unnamed temporary file while a transaction
// goes on making more, each batch ordered by hash, and read back merged into
// one run in hash order when it commits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "repo/store/sqlite/rows.hpp"

namespace korvane_repo::store::sqlite {

class SpilledRows {
 public:
  // Hands over one row; its data may be taken.
  using Write = std::function<Result<void>(PendingRow&)>;

  // Appends the rows, ordered by hash, to the file (made on first use) as
  // one run, and empties them.
  Result<void> append(std::vector<PendingRow>& rows);
  // Rows in the file.
  std::size_t count() const;
  // Every row set aside, then `last` (ordered by hash) as a run of its own,
  // handed to `write` in hash order, about `bytes` of data read back at a
  // time: a hash put in several runs comes first as put first. Stops at the
  // first failure.
  Result<void> merge(std::vector<PendingRow>& last, std::size_t bytes, const Write& write);
  // Forgets every row, with the file.
  void clear();

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  struct Run {
    std::int64_t offset;  // of its first row in the file
    std::size_t count;
  };

  std::unique_ptr<std::FILE, Close> file_;
  std::vector<Run> runs_;
};

}  // namespace korvane_repo::store::sqlite
