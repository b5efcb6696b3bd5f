/*
 * Names and classifies field types. SQLTypeTable serves both as the list of types a table can
 * store and as the lookup from DDL keyword to type. The 19 entries have distinct types and
 * keywords, so a linear scan finds at most one match.
 */
#include "engine/values/FieldTypes.h"

#include <string>

namespace vel {

using enum TFieldType;

const std::array<TSQLTypeEntry, 19> SQLTypeTable = {{
    {ftAutoInc, "AUTOINC"},   {ftInteger, "INTEGER"},
    {ftString, "STRING"},     {ftWideString, "WIDESTRING"},
    {ftDate, "DATE"},         {ftTime, "TIME"},
    {ftDateTime, "DATETIME"}, {ftCurrency, "CURRENCY"},
    {ftBoolean, "LOGICAL"},   {ftMemo, "MEMO"},
    {ftFmtMemo, "FMTMEMO"},   {ftGraphic, "GRAPHIC"},
    {ftBlob, "BLOB"},         {ftSmallint, "SMALLINT"},
    {ftWord, "WORD"},         {ftFloat, "FLOAT"},
    {ftBCD, "BCD"},           {ftBytes, "BYTES"},
    {ftLargeint, "LARGEINT"},
}};

// Only 13 types get names; storable types such as MEMO, BLOB, GRAPHIC, BCD and BYTES return
// "unknown".
std::string_view FieldTypeName(TFieldType type) {
  switch (type) {
    case ftString:
      return "String";
    case ftSmallint:
      return "SmallInt";
    case ftInteger:
      return "Integer";
    case ftWord:
      return "Word";
    case ftBoolean:
      return "Boolean";
    case ftFloat:
      return "Float";
    case ftCurrency:
      return "Currency";
    case ftDate:
      return "Date";
    case ftTime:
      return "Time";
    case ftDateTime:
      return "DateTime";
    case ftAutoInc:
      return "AutoInc";
    case ftWideString:
      return "WideString";
    case ftLargeint:
      return "LargeInt";
    default:
      return "unknown";
  }
}

// Float and Currency are numeric but not integer.
bool IsNumericType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftFloat || t == ftCurrency ||
         t == ftAutoInc || t == ftLargeint;
}

bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

bool IsStringType(TFieldType t) { return t == ftString || t == ftWideString; }

bool IsDateTimeType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }

// Only ASCII letters are upper-cased. For example, "varchar" becomes "VARCHAR", then "STRING",
// giving ftString.
TFieldType SQLTypeToFieldType(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (upper == "BOOLEAN") upper = "LOGICAL";
  if (upper == "CHAR" || upper == "VARCHAR" || upper == "VARCHAR2") upper = "STRING";
  for (const TSQLTypeEntry& e : SQLTypeTable) {
    if (e.name == upper) return e.type;
  }
  return ftUnknown;
}

// Supported means listed in SQLTypeTable.
bool IsSupportedFieldType(TFieldType type) {
  for (const TSQLTypeEntry& e : SQLTypeTable) {
    if (e.type == type) return true;
  }
  return false;
}

}  // namespace vel
