#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vel {

class TField;

// A value of variable length in the form of its C type (text, UTF-16
// text, bytes), read piece by piece: SQLGetData hands a long value out in
// several calls, and BLOB and memo values are read through their streams.
class TVelValueSource {
 public:
  virtual ~TVelValueSource() = default;
  virtual int64_t Size() = 0;
  // Reads `count` bytes at `offset`; the range lies inside Size().
  virtual void Read(int64_t offset, void* out, int64_t count) = 0;
};

// The C type `c_type` stands for with a column of `field`: SQL_C_DEFAULT
// becomes the default C type of the column's SQL type.
SQLSMALLINT ResolveCType(SQLSMALLINT c_type, const TField& field);

// Writes the value of `field` (which must not be NULL) as the fixed C type
// `c_type` (FixedCTypeSize bytes at `out`). Raises EOdbcError 22003 for a
// value outside the C type's range, 22018 for a text that does not read as
// one, 07006 for a field type that does not convert to the C type.
void WriteFixedValue(TField& field, SQLSMALLINT c_type, void* out);

// The value of `field` (not NULL) as SQL_C_CHAR (UTF-8 text), SQL_C_WCHAR
// (UTF-16 text) or SQL_C_BINARY (bytes). Numbers, dates and times become
// their text; binary values become hexadecimal text (two digits a byte);
// text as binary is its bytes, a fixed value as binary the bytes of its
// default C type.
std::unique_ptr<TVelValueSource> VariableValue(TField& field, SQLSMALLINT c_type);

// How a date, time or date-time column keeps its value in a stored record:
// a 32-bit day number, 32-bit milliseconds of the day, or milliseconds as a
// double.
enum class TVelDateForm : uint8_t { dfDate, dfTime, dfDateTime };

// WriteFixedValue for the stored bytes `slot` of a date-time column of
// `field` and a date, time or timestamp C type (either code of each).
void WriteStoredDateTime(const uint8_t* slot, TVelDateForm form, const TField& field,
                         SQLSMALLINT c_type, void* out);

// The text of stored date-time bytes, as VariableValue gives it.
std::string StoredDateTimeText(const uint8_t* slot, TVelDateForm form, const TField& field);

// What WritePiece placed.
struct TVelPiece {
  int64_t Remaining = 0;  // bytes from the offset to the end (the length to report)
  int64_t Written = 0;    // bytes placed, without the terminator
  bool Truncated = false;
};

// Places the bytes of `source` from `offset` into the buffer as `c_type`
// (SQL_C_CHAR and SQL_C_WCHAR end with a NUL character that counts in
// `buffer_length`; a wide text is cut at a whole unit). A non-zero
// `max_length` cuts the value to that many bytes without notice. A null
// buffer or a length of 0 places nothing.
TVelPiece WritePiece(TVelValueSource& source, SQLSMALLINT c_type, int64_t offset,
                     int64_t max_length, SQLPOINTER buffer, SQLLEN buffer_length);
// WritePiece over `size` bytes in memory.
TVelPiece WriteBytesPiece(const char* bytes, int64_t size, SQLSMALLINT c_type, int64_t offset,
                          int64_t max_length, SQLPOINTER buffer, SQLLEN buffer_length);

}  // namespace vel
