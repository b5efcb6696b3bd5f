/*
 * Named constants for native error codes that the engine passes to VlmException; kCodes in
 * VlmException.cpp maps each one to a message template, so kInvalidTypeCast (25) gives template
 * 20, "Invalid type cast.".
 */
#pragma once

#include <cstdint>

namespace vel {

// Native error codes raised by name from the engine (VlmException); the
// code table with every template is in VlmException.cpp.
namespace vlm_error {

// Codes 1 to 3 use templates that take two integers, the line and then the column.
inline constexpr int32_t kMissingRightParenthesis = 1;
inline constexpr int32_t kUnexpectedRightParenthesis = 2;
inline constexpr int32_t kUnterminatedString = 3;
inline constexpr int32_t kTableNotOpen = 7;
inline constexpr int32_t kRecordBufferNil = 8;
inline constexpr int32_t kInvalidFieldNumber = 9;
inline constexpr int32_t kInvalidTableName = 13;
inline constexpr int32_t kArrayEmpty = 18;
inline constexpr int32_t kFieldHidden = 19;
inline constexpr int32_t kInvalidTypeCast = 25;
inline constexpr int32_t kCompareNotSupported = 28;
inline constexpr int32_t kNonAggregateInGroupBy = 32;
inline constexpr int32_t kInvalidNumericSymbol = 44;
inline constexpr int32_t kIndexFieldNotFound = 1067;
// Of the session and database codes below, 1072, 1075, 1079 and 1086 use templates with one text
// argument; the others use templates with no specifiers and need no arguments.
inline constexpr int32_t kInvalidSessionName = 1072;
inline constexpr int32_t kSessionActive = 1073;
inline constexpr int32_t kAutoSessionNameSet = 1074;
inline constexpr int32_t kDuplicateSessionName = 1075;
inline constexpr int32_t kSessionNameMissing = 1076;
inline constexpr int32_t kEngineNotInitialized = 1077;
inline constexpr int32_t kAutoSessionNameWithSessions = 1078;
inline constexpr int32_t kSessionWithAutoSessionName = 1079;
inline constexpr int32_t kDatabaseOpen = 1080;
inline constexpr int32_t kDatabaseNameMissing = 1081;
inline constexpr int32_t kHandleOfOtherSession = 1084;
inline constexpr int32_t kNotEditing = 1085;
inline constexpr int32_t kFieldNotIndexed = 1086;
inline constexpr int32_t kCursorListFailed = 1089;

}  // namespace vlm_error
}  // namespace vel
