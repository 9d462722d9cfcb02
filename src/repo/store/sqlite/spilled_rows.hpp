// Buffered rows set aside in an unnamed temporary file while a transaction
// goes on making more, and read back in the same order when it commits.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "repo/store/sqlite/rows.hpp"

namespace korvane_repo::store::sqlite {

class SpilledRows {
 public:
  // Appends the rows to the file (made on first use) and empties them.
  Result<void> append(std::vector<PendingRow>& rows);
  std::size_t count() const { return count_; }
  // Back to the first row set aside.
  Result<void> rewind();
  // The next rows, at least one and about `bytes` of data at most; none once
  // every row is read.
  Result<std::vector<PendingRow>> next(std::size_t bytes);
  // Forgets every row, with the file.
  void clear();

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  std::unique_ptr<std::FILE, Close> file_;
  std::size_t count_ = 0;  // rows in the file
  std::size_t read_ = 0;   // rows read back since the last rewind
};

}  // namespace korvane_repo::store::sqlite
