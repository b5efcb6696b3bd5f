#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

namespace vel {

// The statement options of ODBC 2 (SQL_QUERY_TIMEOUT ... SQL_USE_BOOKMARKS)
// that a statement keeps. Every value the driver accepts is honoured; a
// value it cannot honour is replaced by the nearest one it can (and the
// caller is told), or refused.
class TVelStatementOptions {
 public:
  // False when another value than the one asked for was kept (01S02).
  // Raises EOdbcError S1092 for an option that cannot be set, S1009 for an
  // invalid value, S1C00 for bookmarks.
  bool Set(uint16_t option, SQLULEN value);
  // S1092 for an option that is not kept here (SQL_ROW_NUMBER is the
  // statement's own), S1C00 for SQL_GET_BOOKMARK.
  SQLULEN Get(uint16_t option) const;

  // Rows a result offers at most; 0 for all.
  SQLULEN MaxRows() const { return max_rows_; }
  // Bytes a character or binary value is cut to without notice; 0 for all.
  SQLULEN MaxLength() const { return max_length_; }
  // 0: column-wise binding; else the size of one row of the caller's
  // row-wise structure.
  SQLULEN BindType() const { return bind_type_; }
  SQLULEN RowsetSize() const { return rowset_size_; }
  // False: fetching positions the cursor without transferring values.
  bool RetrieveData() const { return retrieve_data_ == SQL_RD_ON; }

 private:
  SQLULEN query_timeout_ = 0;
  SQLULEN max_rows_ = 0;
  SQLULEN noscan_ = SQL_NOSCAN_OFF;
  SQLULEN max_length_ = 0;
  SQLULEN async_enable_ = SQL_ASYNC_ENABLE_OFF;
  SQLULEN bind_type_ = SQL_BIND_BY_COLUMN;
  SQLULEN cursor_type_ = SQL_CURSOR_FORWARD_ONLY;
  SQLULEN concurrency_ = SQL_CONCUR_READ_ONLY;
  SQLULEN keyset_size_ = 0;
  SQLULEN rowset_size_ = 1;
  SQLULEN simulate_cursor_ = SQL_SC_UNIQUE;
  SQLULEN retrieve_data_ = SQL_RD_ON;
};

}  // namespace vel
