/*
 * Keeps the ODBC 2 statement options and checks each value as it is set. Set returns false
 * whenever it stored a different value than the one asked for, and throws for an invalid value or
 * an unknown option; Get returns what was stored. The query timeout, asynchronous execution,
 * keyset size and concurrency each have one value they can hold. Set stores that value whatever is
 * asked and reports any other request as changed.
 */
#include "odbc/StatementOptions.h"

#include <string>

#include "odbc/OdbcError.h"

namespace vel {
namespace {

// Marked noreturn so that switch cases can call it without a return after it.
[[noreturn]] void InvalidValue(uint16_t option) {
  throw EOdbcError("S1009", "Invalid value of statement option " + std::to_string(option));
}

}  // namespace

bool TVelStatementOptions::Set(uint16_t option, SQLULEN value) {
  switch (option) {
    case SQL_QUERY_TIMEOUT:
      // Statements run in the calling thread and cannot be interrupted.
      query_timeout_ = 0;
      // Only 0 is kept as asked; a request for 30 stores 0 and returns false.
      return value == 0;
    case SQL_MAX_ROWS:
      max_rows_ = value;
      return true;
    case SQL_NOSCAN:
      if (value != SQL_NOSCAN_OFF && value != SQL_NOSCAN_ON) InvalidValue(option);
      noscan_ = value;
      return true;
    case SQL_MAX_LENGTH:
      max_length_ = value;
      return true;
    case SQL_ASYNC_ENABLE:
      if (value != SQL_ASYNC_ENABLE_OFF && value != SQL_ASYNC_ENABLE_ON) InvalidValue(option);
      async_enable_ = SQL_ASYNC_ENABLE_OFF;
      return value == SQL_ASYNC_ENABLE_OFF;
    case SQL_BIND_TYPE:
      bind_type_ = value;
      return true;
    case SQL_CURSOR_TYPE:
      // Results are materialised: every cursor is static and scrolls.
      switch (value) {
        case SQL_CURSOR_FORWARD_ONLY:
        case SQL_CURSOR_STATIC:
          cursor_type_ = value;
          return true;
        case SQL_CURSOR_KEYSET_DRIVEN:
        case SQL_CURSOR_DYNAMIC:
          // Keyset-driven and dynamic requests become static and are reported as changed.
          cursor_type_ = SQL_CURSOR_STATIC;
          return false;
        default:
          // InvalidValue never returns, so this case does not run on into SQL_CONCURRENCY.
          InvalidValue(option);
      }
    case SQL_CONCURRENCY:
      // The four standard concurrency values are consecutive, so one range check rejects every
      // other value before the request is reduced to read-only.
      if (value < SQL_CONCUR_READ_ONLY || value > SQL_CONCUR_VALUES) InvalidValue(option);
      // Positioned changes are not supported: cursors are read-only.
      concurrency_ = SQL_CONCUR_READ_ONLY;
      return value == SQL_CONCUR_READ_ONLY;
    case SQL_KEYSET_SIZE:
      keyset_size_ = 0;
      return value == 0;
    case SQL_ROWSET_SIZE:
      // Zero has no nearest value that can be kept, so it is refused instead of replaced.
      if (value == 0) throw EOdbcError("S1009", "The row set size must be at least 1");
      rowset_size_ = value;
      return true;
    case SQL_SIMULATE_CURSOR:
      // SQL_SC_NON_UNIQUE is 0 and SQL_SC_UNIQUE the largest of the three values, so on an
      // unsigned value one upper bound checks the whole range.
      if (value > SQL_SC_UNIQUE) InvalidValue(option);
      simulate_cursor_ = value;
      return true;
    case SQL_RETRIEVE_DATA:
      if (value != SQL_RD_OFF && value != SQL_RD_ON) InvalidValue(option);
      retrieve_data_ = value;
      return true;
    case SQL_USE_BOOKMARKS:
      // Only turning bookmarks off succeeds; nothing is stored, because Get always reports them
      // off.
      if (value == SQL_UB_OFF) return true;
      throw EOdbcError("S1C00", "Bookmarks are not supported");
    default:
      throw EOdbcError("S1092", "Option type out of range: " + std::to_string(option));
  }
}

SQLULEN TVelStatementOptions::Get(uint16_t option) const {
  switch (option) {
    case SQL_QUERY_TIMEOUT:
      return query_timeout_;
    case SQL_MAX_ROWS:
      return max_rows_;
    case SQL_NOSCAN:
      return noscan_;
    case SQL_MAX_LENGTH:
      return max_length_;
    case SQL_ASYNC_ENABLE:
      return async_enable_;
    case SQL_BIND_TYPE:
      return bind_type_;
    case SQL_CURSOR_TYPE:
      return cursor_type_;
    case SQL_CONCURRENCY:
      return concurrency_;
    case SQL_KEYSET_SIZE:
      return keyset_size_;
    case SQL_ROWSET_SIZE:
      return rowset_size_;
    case SQL_SIMULATE_CURSOR:
      return simulate_cursor_;
    case SQL_RETRIEVE_DATA:
      return retrieve_data_;
    case SQL_USE_BOOKMARKS:
      return SQL_UB_OFF;
    case SQL_GET_BOOKMARK:
      throw EOdbcError("S1C00", "Bookmarks are not supported");
    default:
      throw EOdbcError("S1092", "Option type out of range: " + std::to_string(option));
  }
}

}  // namespace vel
