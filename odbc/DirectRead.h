#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "odbc/ValueConvert.h"

namespace vel {

class TField;
class TVelDataset;

// Where a result column's value lies in a stored record image: columns of
// plain slots (numbers, booleans, text, wide text, dates and times) are
// read straight from the record the cursor stands on, without moving the
// dataset or asking the field object; the others (BLOB and memo values,
// calculated fields) are read through their field object.
enum class TVelSlotKind : uint8_t {
  skField,  // through the field object: the dataset must stand on the row
  skInt16,
  skUInt16,
  skInt32,
  skUInt32,
  skInt64,
  skDouble,
  skBoolean,
  skText,
  skWide,      // UTF-16LE units up to a zero unit
  skDate,      // day number; 0 or less is NULL
  skTime,      // milliseconds of the day
  skDateTime,  // milliseconds as a double; day 0 is NULL
};

struct TVelColumnSlot {
  TVelSlotKind Kind = TVelSlotKind::skField;
  int32_t NullByte = 0;  // of the field's NULL bit in the image
  uint8_t NullMask = 0;
  int32_t Offset = 0;  // of the slot in the image
  int32_t Size = 0;
  const TField* Field = nullptr;  // the column, for messages
};

// The slot of a field of an open dataset; skField when the field's values
// are not plain slots of the stored record.
TVelColumnSlot ColumnSlotOf(TVelDataset& dataset, const TField& field);

// NULL as the field object reads it: the NULL bit, or a date of day 0 or
// less, or a date-time of day 0.
bool SlotIsNull(const TVelColumnSlot& slot, const uint8_t* image);

// Writes the (non-NULL) value of a slot as one C type, from `offset` for
// the variable C types (as WritePiece); fixed C types fill their C form and
// report its size. Raises EOdbcError 22003 for a value the C type cannot
// hold.
using TVelSlotWriter = TVelPiece (*)(const TVelColumnSlot& slot, const uint8_t* image, void* out,
                                     SQLLEN buffer_length, int64_t offset, int64_t max_length);

// The writer of a slot kind and a resolved C type; null when that pair is
// converted through the field object.
TVelSlotWriter SlotWriterFor(TVelSlotKind kind, SQLSMALLINT c_type);

}  // namespace vel
