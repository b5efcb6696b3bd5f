/*
 * Builds the text of a numbered engine error. Each native code is found in kCodes, whose inclusive
 * code ranges each name one template by its index. The index then selects a printf-style text in
 * kTemplates. That text is formatted with the caller's arguments when any are given. The component
 * prefix and the zero-padded code are added around it. Both tables are constant, and lookups are
 * linear scans, so the order of entries decides which entry wins when ranges overlap.
 */
#include "engine/values/VlmException.h"

namespace vel {
namespace {

// One message template; its printf-style specifiers decide which arguments, and in what order, the
// formatting constructor must be given.
struct TVlmErrorTemplate {
  // The template's number as kCodes refers to it, not its position in kTemplates: the numbers skip
  // the unused blocks, so template 71 sits right after template 45. TemplateText returns the first
  // entry with a matching number.
  int32_t index;
  // A string literal, so the string_view that TemplateText returns stays valid for the whole
  // program.
  const char* text;
};

// Maps an inclusive range of native codes to one template. Most entries cover a single code, and a
// few cover several: {1064, 1066, 74} covers three codes. Many codes share one template; template
// 73 alone serves more than twenty codes.
struct TVlmErrorCodes {
  // The range is inclusive at both ends. First must not exceed last, or no code can ever match the
  // entry.
  int32_t first;
  int32_t last;
  // A TVlmErrorTemplate::index value, not a position in kTemplates. The trailing 1094 entry names
  // template 0, the same text that an unlisted code gets.
  int32_t template_index;
};

// The message templates; templates 46-70 and 114-150 are unused.
constexpr TVlmErrorTemplate kTemplates[] = {
    {0, "Unknown error"},
    {1, "Missing right parenthesis at line %d, column %d"},
    {2, "Unexpected symbol ')' found at line %d, column %d"},
    {3, "Unterminated string at line %d, column %d"},
    {4, "Cannot open table '%s'. DatabaseName = %s, DatabaseFileName = %s, InMemory = %d."},
    {5,
     "Cannot set filter '%s' on table '%s'. DatabaseName = %s, DatabaseFileName = %s, InMemory = "
     "%d."},
    {6, "Different Length of arrays. Length1 = %d, Length2 = %d."},
    {7, "Table is not opened, table name = '%s'."},
    {8, "Record buffer is nil. Table name = '%s'."},
    {9, "Invalid field number. Table name = '%s', FieldNo = %d"},
    {10, "Invalid field. Table name = '%s', FieldNo = %d"},
    {11, "Field header is nil. Table name = '%s', i = %d"},
    {12, "Field not found. Table name = '%s', Field name = '%s'"},
    {13, "Invalid table name. Table name = '%s', alias = '%s', invalid table name = '%s'"},
    {14, "Field link is invalid - AO = Dataset = nil. Table name = '%s', FieldNo = %d"},
    {15, "Cannot read hidden field. Table name = '%s', FieldNo = %d"},
    {16, "Cannot set index - result dataset does not exists."},
    {17, "Invalid field. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"},
    {18, "Array is empty. ItemCount = %d"},
    {19, "Field is hidden. FieldName = '%s', DisplayName = '%s', j = %d"},
    {20, "Invalid type cast."},
    {21, "Invalid type cast. Field1 = '%s', Field2 = '%s'."},
    {22,
     "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d."},
    {23, "Invalid type - compare is not supported."},
    {24, "Invalid type - compare is not supported. Field1 = '%s', Field2 = '%s'."},
    {25, "Equal records in joins, while not EOF loop."},
    {26, "Distinct index not created. FTableName = '%s', FDistinctFields = '%s'."},
    {27, "Invalid union type = %d."},
    {28, "Invalid field name. Table name = '%s', field name = '%s', FieldCount = %d"},
    {29, "Invalid numeric symbol '%s' at line %d, column %d"},
    {30, "Filter expression should be Boolean. Filter type = %d"},
    {31,
     "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, "
     "Found field name = '%s'"},
    {32,
     "Using Non-Aggregate expressions in queries with GROUP BY option is prohibited. Field name = "
     "'%s', FieldNo = %d"},
    {33, "Query component supplied to Expression is nil"},
    {34, "Sub-query returns no rows"},
    {35, "Sub-query returns multiple rows"},
    {36, "Not a float data type"},
    {37, "Not a small integer data type"},
    {38, "Not a large integer data type"},
    {39, "Not a word data type"},
    {40, "No correlated columns have been passed to correlated sub-query"},
    {41, "No column was passed to IN sub-query"},
    {42, "Types mismatches in SQL function %s: %d, %d"},
    {43, "Argument expected in SQL function %s"},
    {44, "FROM or ',' expected, but '%s' found at line %d, column %d"},
    {45, "Error - no children in expression node"},
    {71, "Blank SQL command"},
    {72, "SQL token expected, but '%s' found at line %d, column %d"},
    {73, "Unexpected end of SQL command found at line %d"},
    {74, "Field name expected, but '%s' found at line %d, column %d"},
    {75, "Field pseudonym expected, but '%s' found at line %d, column %d"},
    {76, "Table name expected, but '%s' found at line %d, column %d"},
    {77, "FROM expected, but '%s' found at line %d, column %d"},
    {78, "Field list expected, but '%s' found at line %d, column %d"},
    {79, "Unexpected token '%s' found at line %d, column %d"},
    {80, "Token '%s' expected, but '%s' found at line %d, column %d"},
    {81, "Boolean expression expected, but '%s' found at line %d, column %d"},
    {82, "Sort specification expected, but '%s' found at line %d, column %d"},
    {83, "Column '%s' from ORDER BY clause not found"},
    {84, "Field '%s' not found"},
    {85, "Operator with code=%d is not supported"},
    {86, "Ambiguous field reference to '%s'"},
    {87, "Circular datalinks are not allowed"},
    {88, "Node is not field"},
    {89, "Cannot add index. Field '%s' not found"},
    {90, "No cursor in query."},
    {91, "Search condition '%s' is not applicable"},
    {92, "Cannot get expression value"},
    {93, "Invalid session name '%s'"},
    {94, "Cannot perform this operation on an active session"},
    {95, "Cannot modify SessionName while AutoSessionName is enabled"},
    {96, "Duplicate session name '%s'"},
    {97, "Session name missing"},
    {98, "Vellum Engine is not initialized"},
    {99,
     "Cannot enable AutoSessionName property with more than one session on a form or data-module"},
    {100,
     "Cannot add a session to the form or data-module while session '%s' has AutoSessionName "
     "enabled"},
    {101, "Cannot perform this operation on an open database"},
    {102, "Database name missing"},
    {103, "Duplicate database name '%s'"},
    {104, "Cannot perform this operation on a closed database"},
    {105, "Database handle owned by a different session"},
    {106, "Dataset not in edit or insert mode"},
    {107, "Field '%s' is not indexed and cannot be modified"},
    {108, "Database manager handle is nil"},
    {109, "Error creating cursor handle. Try to use ExecSQL instead of Open method"},
    {110, "Internal engine error. Cannot create visible records list"},
    {111, "Expression expected, but '%s' found at line %d, column %d"},
    {112, "Integer expected, but '%s' found at line %d, column %d"},
    {113, "Duplicate table pseudonym '%s'"},
    {151, "Non-insert SQL command"},
    {152, "'TABLE' or 'INDEX' keyword expected, but '%s' found at line %d, column %d"},
    {153, "'(' symbol expected, but '%s' found at line %d, column %d"},
    {154, "Field type expected, but '%s' found at line %d, column %d"},
    {155, "Unknown field type '%s' at line %d, column %d"},
    {156, "Decimal constant expected, but '%s' found at line %d, column %d"},
    {157, "')' symbol expected, but '%s' found at line %d, column %d"},
    {158, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d"},
    {159, "Error creating table: '%s'"},
    {160,
     "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column "
     "%d"},
    {161, "')' or ',' symbol expected, but '%s' found at line %d, column %d"},
    {162, "Blob Compression Level value expected, but '%s' found at line %d, column %d"},
    {163, "Unknown compress level: '%s' found at line %d, column %d"},
    {164, "Error dropping table: '%s'"},
    {165, "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d"},
    {166,
     "New data type or NULL or NOT NULL keyword expected, but '%s' found at line %d, column %d"},
    {167, "'PASSWORD' keyword expected (for NEW PASSWORD), but '%s' found at line %d, column %d"},
    {168, "Error dropping column(s): '%s'"},
    {169, "'INDEX' keyword expected, but '%s' found at line %d, column %d"},
    {170, "index name expected, but '%s' found at line %d, column %d"},
    {171, "'ON' keyword expected, but '%s' found at line %d, column %d"},
    {172, "INTO keyword expected, but '%s' found at line %d, column %d"},
    {173, "Insert from select is not supported yet"},
    {174, "'SET' keyword expected, but '%s' found at line %d, column %d"},
    {175, "Token '=' expected, but '%s' found at line %d, column %d"},
    {176, "Not numeric argument in numeric operator '%s'"},
    {177, "Can't convert data type from '%s' to '%s'"},
    {178, "String argument expected for function '%s', but '%s' found at line %d, column %d"},
    {179, "Not string argument in function '%s'"},
    {180, "Argument expected for function '%s' at line %d, column %d"},
    {181, "Not Integer data type"},
    {182, "Not Boolean data type"},
    {183, "Cannot convert an expression to specified type: '%s'"},
    {184, "Cannot create table. Table '%s' already exists"},
    {185, "Not DateTime data type"},
    {186, "Const DateFormat string expected, but '%s' found at line %d, column %d"},
    {187, "AM/PM word expected, but '%s' found"},
    {188, "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (%d) failed "},
    {189,
     "Invalid %s name '%s': a name may not be empty, '.' or '..', nor contain '/', '\\' or a NUL "
     "character"},
};

// Native codes in table order: first code, last code, template.
constexpr TVlmErrorCodes kCodes[] = {
    {0, 0, 0},         {1, 1, 1},         {2, 2, 2},         {3, 3, 3},         {4, 4, 4},
    {50, 50, 4},       {5, 5, 5},         {6, 6, 6},         {23, 23, 6},       {35, 35, 6},
    {7, 7, 7},         {8, 8, 8},         {18, 18, 8},       {19, 19, 8},       {9, 9, 9},
    {11, 11, 9},       {41, 41, 9},       {42, 42, 9},       {45, 45, 9},       {10, 10, 10},
    {12, 12, 11},      {13, 13, 12},      {48, 48, 12},      {77, 77, 12},      {14, 14, 13},
    {15, 15, 14},      {16, 16, 15},      {17, 17, 16},      {20, 20, 17},      {21, 21, 17},
    {46, 46, 17},      {22, 22, 18},      {36, 36, 18},      {37, 37, 18},      {24, 24, 19},
    {31, 31, 19},      {25, 25, 20},      {51, 51, 20},      {26, 26, 21},      {38, 38, 21},
    {27, 27, 22},      {28, 28, 23},      {52, 52, 23},      {29, 29, 24},      {39, 39, 24},
    {30, 30, 25},      {32, 32, 26},      {40, 40, 27},      {43, 43, 28},      {2110, 2110, 28},
    {2112, 2112, 28},  {44, 44, 29},      {47, 47, 30},      {54, 54, 30},      {1071, 1071, 30},
    {49, 49, 31},      {53, 53, 32},      {55, 55, 33},      {58, 58, 33},      {59, 59, 33},
    {56, 56, 34},      {57, 57, 35},      {60, 60, 36},      {61, 61, 37},      {62, 62, 38},
    {63, 63, 39},      {64, 64, 40},      {65, 65, 41},      {68, 68, 42},      {70, 70, 43},
    {75, 75, 44},      {76, 76, 45},      {1001, 1001, 71},  {1002, 1002, 71},  {1004, 1004, 71},
    {2030, 2030, 71},  {2037, 2037, 71},  {2039, 2039, 71},  {2051, 2051, 71},  {2070, 2070, 71},
    {2082, 2082, 71},  {1003, 1003, 72},  {1005, 1005, 72},  {1059, 1059, 72},  {1008, 1008, 73},
    {1039, 1039, 73},  {2001, 2001, 73},  {2012, 2012, 73},  {2013, 2013, 73},  {2018, 2018, 73},
    {2022, 2022, 73},  {2025, 2025, 73},  {2028, 2028, 73},  {2029, 2029, 73},  {2036, 2036, 73},
    {2042, 2042, 73},  {2058, 2058, 73},  {2060, 2060, 73},  {2063, 2063, 73},  {2065, 2065, 73},
    {2073, 2073, 73},  {2075, 2075, 73},  {2076, 2076, 73},  {2079, 2079, 73},  {2087, 2087, 73},
    {2161, 2161, 73},  {1009, 1009, 74},  {1011, 1011, 74},  {1021, 1021, 74},  {1022, 1022, 74},
    {1035, 1035, 74},  {1036, 1036, 74},  {1049, 1049, 74},  {1064, 1066, 74},  {2005, 2005, 74},
    {2057, 2057, 74},  {2119, 2119, 74},  {2156, 2156, 74},  {1010, 1010, 75},  {1018, 1018, 75},
    {1012, 1012, 76},  {1013, 1013, 76},  {1015, 1015, 76},  {1016, 1016, 76},  {1019, 1019, 76},
    {1020, 1020, 76},  {1032, 1032, 76},  {2003, 2003, 76},  {2031, 2031, 76},  {2038, 2038, 76},
    {2055, 2055, 76},  {2072, 2072, 76},  {2083, 2083, 76},  {2150, 2152, 76},  {2160, 2160, 76},
    {1014, 1014, 77},  {1017, 1017, 78},  {1006, 1006, 79},  {1007, 1007, 79},  {1023, 1023, 79},
    {1025, 1031, 79},  {1034, 1034, 79},  {1042, 1042, 79},  {1043, 1043, 79},  {1046, 1046, 79},
    {1050, 1050, 79},  {2015, 2015, 79},  {2032, 2032, 79},  {2034, 2034, 79},  {2043, 2043, 79},
    {2049, 2049, 79},  {2050, 2050, 79},  {2061, 2061, 79},  {2062, 2062, 79},  {2067, 2069, 79},
    {2081, 2081, 79},  {81, 81, 80},      {85, 85, 80},      {1024, 1024, 80},  {1033, 1033, 80},
    {1044, 1044, 80},  {1045, 1045, 80},  {1060, 1060, 80},  {1061, 1061, 80},  {1063, 1063, 80},
    {2064, 2064, 80},  {2088, 2088, 80},  {2128, 2128, 80},  {2130, 2130, 80},  {2135, 2135, 80},
    {2143, 2143, 80},  {2149, 2149, 80},  {1037, 1037, 81},  {1038, 1038, 81},  {1040, 1040, 81},
    {1041, 1041, 81},  {1047, 1047, 82},  {1048, 1048, 82},  {1051, 1051, 83},  {33, 33, 84},
    {1052, 1052, 84},  {2048, 2048, 84},  {2108, 2108, 84},  {1053, 1053, 85},  {34, 34, 86},
    {1054, 1054, 86},  {1055, 1055, 86},  {1057, 1057, 86},  {1056, 1056, 87},  {1062, 1062, 88},
    {1067, 1067, 89},  {1068, 1068, 90},  {1069, 1069, 91},  {1070, 1070, 92},  {1072, 1072, 93},
    {1073, 1073, 94},  {1074, 1074, 95},  {1075, 1075, 96},  {1076, 1076, 97},  {1077, 1077, 98},
    {1078, 1078, 99},  {1079, 1079, 100}, {1080, 1080, 101}, {1081, 1081, 102}, {1082, 1082, 103},
    {1083, 1083, 104}, {1084, 1084, 105}, {1085, 1085, 106}, {1086, 1086, 107}, {1087, 1087, 108},
    {1088, 1088, 109}, {1089, 1089, 110}, {1090, 1090, 111}, {1091, 1091, 112}, {1092, 1092, 112},
    {1093, 1093, 113}, {2000, 2000, 151}, {2002, 2002, 152}, {2035, 2035, 152}, {69, 69, 153},
    {71, 71, 153},     {74, 74, 153},     {78, 78, 153},     {2004, 2004, 153}, {2008, 2008, 153},
    {2056, 2056, 153}, {2077, 2077, 153}, {2094, 2094, 153}, {2104, 2104, 153}, {2118, 2118, 153},
    {2126, 2126, 153}, {2132, 2132, 153}, {2137, 2137, 153}, {2142, 2142, 153}, {2147, 2147, 153},
    {2155, 2155, 153}, {2006, 2006, 154}, {2007, 2007, 155}, {2009, 2009, 156}, {2023, 2023, 156},
    {2026, 2026, 156}, {67, 67, 157},     {72, 72, 157},     {80, 80, 157},     {2010, 2010, 157},
    {2095, 2095, 157}, {2103, 2103, 157}, {2106, 2106, 157}, {2111, 2111, 157}, {2116, 2116, 157},
    {2131, 2131, 157}, {2133, 2133, 157}, {2139, 2139, 157}, {2145, 2145, 157}, {2154, 2154, 157},
    {2011, 2011, 158}, {2014, 2014, 159}, {1058, 1058, 160}, {2016, 2016, 160}, {2059, 2059, 160},
    {2066, 2066, 160}, {2080, 2080, 160}, {2084, 2084, 160}, {2153, 2153, 160}, {2017, 2017, 161},
    {2021, 2021, 161}, {2024, 2024, 161}, {2027, 2027, 161}, {2044, 2044, 161}, {2074, 2074, 161},
    {2120, 2120, 161}, {2019, 2019, 162}, {2020, 2020, 163}, {2033, 2033, 164}, {2040, 2040, 165},
    {2041, 2041, 165}, {2045, 2045, 166}, {2046, 2046, 167}, {2047, 2047, 168}, {2052, 2052, 169},
    {2053, 2053, 170}, {2054, 2054, 171}, {2071, 2071, 172}, {2078, 2078, 173}, {2085, 2085, 174},
    {2086, 2086, 175}, {2089, 2091, 176}, {2109, 2109, 176}, {2092, 2092, 177}, {2093, 2093, 177},
    {2096, 2096, 178}, {2097, 2102, 179}, {2114, 2114, 179}, {2121, 2125, 179}, {66, 66, 180},
    {73, 73, 180},     {79, 79, 180},     {82, 84, 180},     {86, 86, 180},     {2105, 2105, 180},
    {2127, 2127, 180}, {2129, 2129, 180}, {2134, 2134, 180}, {2136, 2136, 180}, {2138, 2138, 180},
    {2141, 2141, 180}, {2148, 2148, 180}, {2107, 2107, 181}, {2113, 2113, 182}, {2115, 2115, 183},
    {2117, 2117, 184}, {2140, 2140, 185}, {2144, 2144, 186}, {2146, 2146, 187}, {2157, 2159, 188},
    {2162, 2162, 189}, {1094, 1094, 0},  // listed, never raised
};

}  // namespace

// Scans kCodes in table order and returns the template of the first range that contains the code.
// For example, 1065 falls in {1064, 1066, 74} and gives template 74, "Field name expected, ...". A
// negative or unlisted code falls through to 0.
int32_t VlmException::TemplateIndexOf(int32_t native_error) {
  for (const TVlmErrorCodes& c : kCodes) {
    if (native_error >= c.first && native_error <= c.last) return c.template_index;
  }
  // Template 0 is "Unknown error", so a constructor given any code still finds some text.
  return 0;
}

// Matches on the index field, not on the array position. A number in an unused block, a negative
// number or one above the last template finds nothing and gives an empty view.
std::string_view VlmException::TemplateText(int32_t template_index) {
  for (const TVlmErrorTemplate& t : kTemplates) {
    if (t.index == template_index) return t.text;
  }
  return {};
}

// Adds up the width of every range, so {2089, 2091, 176} counts 3. The never-raised 1094 entry is
// counted too. Overlapping ranges are not merged.
size_t VlmException::NativeCodeCount() {
  size_t n = 0;
  for (const TVlmErrorCodes& c : kCodes) n += static_cast<size_t>(c.last - c.first + 1);
  return n;
}

// The base is built with an empty message, and Build then replaces it through SetMessage. Both
// members are set in the initializer list before the body runs, which Build needs because it reads
// native_error_. The template is not passed through Format, so a template containing %s or %d
// keeps those specifiers literally in the message.
VlmException::VlmException(int32_t native_error, std::string_view component_name)
    : Exception(std::string()),
      message_index_(TemplateIndexOf(native_error)),
      native_error_(native_error) {
  Build(component_name, std::string(TemplateText(message_index_)));
}

// Format fills the template's specifiers from args in order. For example, code 2092 with
// {"String", "Boolean"} fills template 177's two %s.
VlmException::VlmException(int32_t native_error, std::string_view component_name,
                           std::initializer_list<FormatArg> args)
    : Exception(std::string()),
      message_index_(TemplateIndexOf(native_error)),
      native_error_(native_error) {
  Build(component_name, Format(TemplateText(message_index_), args));
}

void VlmException::Build(std::string_view component_name, const std::string& text) {
  std::string message;
  // An empty component name leaves out both the name and the ": " separator, so the message starts
  // with the template text.
  if (!component_name.empty()) {
    message.append(component_name);
    message += ": ";
  }
  message += text;
  message += " - Native error: ";
  // %5d pads the code with spaces to a width of five, and the loop turns those spaces into zeros:
  // 7 becomes "    7" and then "00007". A code of more than five digits is printed at its full
  // width, with nothing to replace.
  std::string code = Format("%5d", {native_error_});
  for (char& c : code) {
    if (c == ' ') c = '0';
  }
  message += code;
  // Replaces the empty message given to the base in the constructor with the composed text.
  SetMessage(std::move(message));
}

}  // namespace vel
