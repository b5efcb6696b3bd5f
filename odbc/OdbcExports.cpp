// The exported ODBC 2 call interface. Each export finds its handle record
// (SQL_INVALID_HANDLE for a null, freed or foreign handle), clears the
// record's diagnostics, converts the ODBC arguments and calls the driver
// core inside one guard that turns every failure into SQL_ERROR and a
// diagnostic record. The core never sees these call shapes, so other entry
// points (ODBC 3, wide text) can share it.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "engine/platform/TextConvert.h"
#include "odbc/CatalogFunctions.h"
#include "odbc/ColumnDescription.h"
#include "odbc/ConnectionString.h"
#include "odbc/DriverInfo.h"
#include "odbc/EngineGuard.h"
#include "odbc/OdbcConnection.h"
#include "odbc/OdbcEnvironment.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcStatement.h"

// Gives every export C linkage and default visibility, so each function stays reachable under its
// plain ODBC name whatever default visibility the rest of the build uses.
#define VEL_ODBC_EXPORT extern "C" __attribute__((visibility("default")))

namespace vel {
namespace {

// The handle an application receives is the record's own address as an untyped pointer;
// FindHandle<H> is what maps such a value back to a record of kind H.
void* HandleOf(TVelOdbcHandle* h) { return static_cast<void*>(h); }

// Runs body(record) for a live handle of kind H, turning failures into
// SQL_ERROR with a diagnostic on the record.
template <class H, class F>
SQLRETURN Call(const void* handle, F&& body) noexcept {
  // With no record found there is nowhere to post a diagnostic, so the return code is the
  // application's only signal.
  H* h = FindHandle<H>(handle);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  try {
    // Clearing happens inside the try and before the body, so afterwards the only records left are
    // those this call posted. SQLError reads records without going through here, so reading never
    // clears them.
    h->Diagnostics().Clear();
    // The body may delete the record, as the free functions do. Nothing below touches h unless the
    // body threw, so returning its value at once keeps that path sound.
    return std::forward<F>(body)(*h);
  } catch (const std::exception& e) {
    // Posting can itself throw, for example on allocation. That failure is swallowed so the
    // function really is noexcept (a throw would end the process) and still returns SQL_ERROR,
    // only without a record.
    try {
      h->Diagnostics().Add(DiagRecordOf(e, h->Secret()));
    } catch (...) {
    }
  } catch (...) {
  }
  // Reached for every failure, including a thrown object that is not a std::exception, which
  // leaves no diagnostic record.
  return SQL_ERROR;
}

// An input text: `length` bytes, or up to the NUL for SQL_NTS; null is "".
std::string InputText(const SQLCHAR* text, SQLINTEGER length) {
  // Null becomes an empty text, so functions that must reject a null argument check for it with
  // S1009 before calling this.
  if (text == nullptr) return "";
  if (length == SQL_NTS) return reinterpret_cast<const char*>(text);
  // Any other negative length, such as -1, is an argument error and is never read as an empty
  // text.
  if (length < 0) throw EOdbcError("S1090", "Invalid string or buffer length");
  // An explicit length is taken byte for byte, so embedded NULs are kept: a length of 4 over "ab",
  // a NUL and "c" keeps all four bytes.
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

// Copies at most size - 1 bytes and a NUL into `buffer` (skipped when null or
// size is 0); the full length goes through `length` when given. True when
// the text was cut.
template <class TLength>
bool OutputText(const std::string& text, SQLCHAR* buffer, SQLINTEGER size, TLength* length) {
  // A negative size is rejected before anything is written, so on that error neither the length
  // nor the buffer is touched.
  if (size < 0) throw EOdbcError("S1090", "Invalid string or buffer length");
  // The full length is reported even when the text is cut, so the caller can size a second buffer:
  // "abcdef" reports 6 whatever the buffer size.
  if (length != nullptr) *length = static_cast<TLength>(text.size());
  // With no buffer nothing is written and nothing counts as cut. A buffer of size 0 has no room
  // even for the NUL, so any non-empty text counts as cut.
  if (buffer == nullptr || size == 0) return !text.empty() && buffer != nullptr;
  // One byte is kept for the NUL: "abcdef" into size 4 copies "abc", ends it with a NUL and
  // returns true, while size 7 holds all six bytes and returns false.
  const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n < text.size();
}

// The driver kept a value other than the one asked for.
SQLRETURN OptionValueChanged(TVelOdbcHandle& h) {
  // The option call still succeeds; the warning tells the application to read the value back to
  // learn what was kept.
  h.Diagnostics().Add("01S02", "Option value changed: the driver keeps a value it supports");
  return SQL_SUCCESS_WITH_INFO;
}

// For these options vParam carries the address of a NUL-terminated text rather than a number, so
// SQLSetConnectOption reads them as text. Every other option value is taken as a number.
bool IsTextOption(SQLUSMALLINT option) {
  return option == SQL_OPT_TRACEFILE || option == SQL_TRANSLATE_DLL ||
         option == SQL_CURRENT_QUALIFIER;
}

}  // namespace
}  // namespace vel

using namespace vel;

// A null output address returns SQL_ERROR with no record, since no handle exists yet that could
// carry one.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV* phenv) {
  if (phenv == nullptr) return SQL_ERROR;
  // Allocation is the only step that can throw. On failure the output is set to the null handle so
  // the application never keeps an unset value.
  try {
    *phenv = HandleOf(new TVelOdbcEnvironment());
    return SQL_SUCCESS;
  } catch (...) {
    *phenv = SQL_NULL_HENV;
    return SQL_ERROR;
  }
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV henv) {
  return Call<TVelOdbcEnvironment>(henv, [](TVelOdbcEnvironment& env) {
    // Freeing is refused while any connection is still listed, since each connection keeps a
    // pointer to this environment; the application must free its connections first.
    if (!env.Connections().empty()) {
      throw EOdbcError("S1010", "Function sequence error: the environment has connections");
    }
    // Deleting inside the body works because Call does not touch the record once the body has
    // returned.
    delete &env;
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV henv, SQLHDBC* phdbc) {
  return Call<TVelOdbcEnvironment>(henv, [&](TVelOdbcEnvironment& env) {
    // The output address is checked before anything else. It is then set to the null handle before
    // allocating, so if construction throws the application is left holding SQL_NULL_HDBC and not
    // an old value.
    if (phdbc == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    *phdbc = SQL_NULL_HDBC;
    *phdbc = HandleOf(new TVelOdbcConnection(&env));
    return SQL_SUCCESS;
  });
}

// Frees the record, disconnecting it first when needed (an open transaction
// is rolled back, its statements are freed).
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC hdbc) {
  return Call<TVelOdbcConnection>(hdbc, [](TVelOdbcConnection& c) {
    delete &c;
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT* phstmt) {
  return Call<TVelOdbcConnection>(hdbc, [&](TVelOdbcConnection& c) {
    if (phstmt == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    *phstmt = SQL_NULL_HSTMT;
    // The output is nulled before the connection check, so a statement requested on a closed
    // connection fails with 08003 and leaves SQL_NULL_HSTMT behind.
    if (!c.Connected()) throw EOdbcError("08003", "The connection is not open");
    *phstmt = HandleOf(new TVelOdbcStatement(&c));
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT fOption) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // SQL_DROP frees the record; each of the other options keeps the record and resets one part of
    // its state.
    switch (fOption) {
      case SQL_DROP:
        // After the delete the lambda returns at once, and Call reads nothing more from the
        // record.
        delete &s;
        return SQL_SUCCESS;
      case SQL_CLOSE:
        s.CloseCursor();
        return SQL_SUCCESS;
      case SQL_UNBIND:
        s.UnbindColumns();
        return SQL_SUCCESS;
      case SQL_RESET_PARAMS:
        s.ResetParams();
        return SQL_SUCCESS;
      default:
        // Any other option value is rejected with S1092 and leaves the statement unchanged.
        throw EOdbcError("S1092", "Option type out of range");
    }
  });
}

// The ODBC 3 handle functions over the same records. Allocating an
// environment this way makes the Driver Manager treat the driver as an
// ODBC 3 driver: it passes wide C types (SQL_C_WCHAR) through to the
// driver instead of fetching narrow text and widening it itself, and it
// maps date and time type codes between the application's version and
// the ODBC 3 codes the driver accepts.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT fHandleType, SQLHANDLE hInput,
                                                 SQLHANDLE* phOutput) {
  // Each kind delegates to its ODBC 2 function, so handles allocated either way are the same
  // records and may be freed either way.
  switch (fHandleType) {
    case SQL_HANDLE_ENV:
      return SQLAllocEnv(phOutput);
    case SQL_HANDLE_DBC:
      return SQLAllocConnect(hInput, phOutput);
    case SQL_HANDLE_STMT:
      return SQLAllocStmt(hInput, phOutput);
    case SQL_HANDLE_DESC:
      // The request still goes through Call on the input connection, so the S1C00 record is posted
      // there for the application to read.
      return Call<TVelOdbcConnection>(hInput, [&](TVelOdbcConnection&) -> SQLRETURN {
        // The output is nulled before the throw so the application does not keep an unset handle.
        if (phOutput != nullptr) *phOutput = SQL_NULL_HDESC;
        throw EOdbcError("S1C00", "Optional feature not implemented: descriptors");
      });
    default:
      // An unknown handle type returns SQL_ERROR without a record, because without a known kind
      // the input handle cannot be looked up.
      return SQL_ERROR;
  }
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT fHandleType, SQLHANDLE hHandle) {
  switch (fHandleType) {
    case SQL_HANDLE_ENV:
      return SQLFreeEnv(hHandle);
    case SQL_HANDLE_DBC:
      return SQLFreeConnect(hHandle);
    case SQL_HANDLE_STMT:
      return SQLFreeStmt(hHandle, SQL_DROP);
    // SQL_HANDLE_DESC also ends here, since no descriptor is ever allocated. It gets
    // SQL_INVALID_HANDLE like any other unknown type.
    default:
      return SQL_INVALID_HANDLE;
  }
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV henv, SQLINTEGER fAttribute,
                                                SQLPOINTER rgbValue, SQLINTEGER /*cbValue*/) {
  return Call<TVelOdbcEnvironment>(henv, [&](TVelOdbcEnvironment& env) {
    // Integer attributes arrive in the pointer argument itself, so its bits are read as a number
    // and cbValue is not needed.
    const auto number = reinterpret_cast<SQLULEN>(rgbValue);
    switch (fAttribute) {
      case SQL_ATTR_ODBC_VERSION:
        // Three version values are accepted, 380 among them. Anything else is S1009 and leaves the
        // stored version unchanged.
        if (number != SQL_OV_ODBC2 && number != SQL_OV_ODBC3 && number != 380) {
          throw EOdbcError("S1009",
                           "Invalid argument value: ODBC version " + std::to_string(number));
        }
        env.SetOdbcVersion(static_cast<int32_t>(number));
        return SQL_SUCCESS;
      case SQL_ATTR_OUTPUT_NTS:
        // Only SQL_TRUE is accepted, which matches the output functions here: every text they
        // write ends with a NUL.
        if (number != SQL_TRUE) {
          throw EOdbcError("S1C00", "Optional feature not implemented: texts always end with NUL");
        }
        return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_POOLING:
      case SQL_ATTR_CP_MATCH:
        // The Driver Manager pools connections; the driver has nothing to do.
        return SQL_SUCCESS;
      default:
        throw EOdbcError("S1092", "Option type out of range: environment attribute " +
                                      std::to_string(fAttribute));
    }
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV henv, SQLINTEGER fAttribute,
                                                SQLPOINTER rgbValue, SQLINTEGER /*cbValueMax*/,
                                                SQLINTEGER* pcbValue) {
  return Call<TVelOdbcEnvironment>(henv, [&](TVelOdbcEnvironment& env) {
    // Every environment attribute is returned as one SQLUINTEGER whatever cbValueMax says, and
    // pcbValue receives that type's size.
    SQLUINTEGER value = 0;
    switch (fAttribute) {
      case SQL_ATTR_ODBC_VERSION:
        value = static_cast<SQLUINTEGER>(env.OdbcVersion());
        break;
      case SQL_ATTR_OUTPUT_NTS:
        value = SQL_TRUE;
        break;
      // Pooling always reads back as off and matching as strict, because SQLSetEnvAttr accepts
      // those two attributes without storing them.
      case SQL_ATTR_CONNECTION_POOLING:
        value = SQL_CP_OFF;
        break;
      case SQL_ATTR_CP_MATCH:
        value = SQL_CP_STRICT_MATCH;
        break;
      default:
        throw EOdbcError("S1092", "Option type out of range: environment attribute " +
                                      std::to_string(fAttribute));
    }
    if (rgbValue != nullptr) std::memcpy(rgbValue, &value, sizeof value);
    if (pcbValue != nullptr) *pcbValue = sizeof value;
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* szDSN, SQLSMALLINT cbDSN,
                                             SQLCHAR* szUID, SQLSMALLINT cbUID, SQLCHAR* szAuthStr,
                                             SQLSMALLINT cbAuthStr) {
  return Call<TVelOdbcConnection>(hdbc, [&](TVelOdbcConnection& c) {
    // A null data source name is rejected before any text is read. User and password may be null,
    // and then read as empty.
    if (szDSN == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    // The user name is converted only so that its length is checked: a negative length other than
    // SQL_NTS still fails with S1090, though no user is kept.
    const std::string dsn = InputText(szDSN, cbDSN);
    (void)InputText(szUID, cbUID);  // there are no users
    // Secret() returns the connection's stored password, which Call uses to mask that text in this
    // connection's failure messages.
    c.ConnectDataSource(dsn, InputText(szAuthStr, cbAuthStr));
    return SQL_SUCCESS;
  });
}

// Without a desktop there is no dialog to ask with: SQL_DRIVER_PROMPT and
// the COMPLETE modes behave as SQL_DRIVER_NOPROMPT, so a string without a
// database fails with its diagnostic.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND /*hwnd*/,
                                                   SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                                   SQLCHAR* szConnStrOut,
                                                   SQLSMALLINT cbConnStrOutMax,
                                                   SQLSMALLINT* pcbConnStrOut,
                                                   SQLUSMALLINT fDriverCompletion) {
  return Call<TVelOdbcConnection>(hdbc, [&](TVelOdbcConnection& c) {
    // Completion values above SQL_DRIVER_COMPLETE_REQUIRED are rejected. All the lower values are
    // accepted and none of them prompts.
    if (fDriverCompletion > SQL_DRIVER_COMPLETE_REQUIRED) {
      throw EOdbcError("S1110", "Invalid driver completion");
    }
    if (szConnStrIn == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    // The output buffer length is checked before connecting, so a bad length fails without opening
    // the database. Otherwise OutputText would throw only after the connection was already made.
    if (cbConnStrOutMax < 0) throw EOdbcError("S1090", "Invalid string or buffer length");
    const std::string in = InputText(szConnStrIn, cbConnStrIn);
    // Connecting happens here; everything after it only writes the returned string.
    const std::string out = c.ConnectString(TVelConnectionString(in));
    // A cut output string leaves the connection open and returns SQL_SUCCESS_WITH_INFO with 01004,
    // while pcbConnStrOut still carries the full length.
    if (OutputText(out, szConnStrOut, cbConnStrOutMax, pcbConnStrOut)) {
      c.Diagnostics().Add("01004", "Data truncated: the output connection string was cut");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) {
  return Call<TVelOdbcConnection>(hdbc, [](TVelOdbcConnection& c) {
    // A false result means Disconnect has already posted its own warning on this connection, and
    // the info return points the application to it.
    return c.Disconnect() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                      SQLULEN vParam) {
  return Call<TVelOdbcConnection>(hdbc, [&](TVelOdbcConnection& c) {
    bool as_asked = true;
    if (IsTextOption(fOption)) {
      const auto* text = reinterpret_cast<const SQLCHAR*>(vParam);
      // A null text address is an error here, unlike InputText, which reads null as an empty text.
      if (text == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
      as_asked = c.SetOption(fOption, InputText(text, SQL_NTS));
    } else {
      // Numbers go through at full 64-bit width, so SetOption alone decides which values are out
      // of range.
      as_asked = c.SetOption(fOption, uint64_t{vParam});
    }
    return as_asked ? SQL_SUCCESS : OptionValueChanged(c);
  });
}

// Numeric options are 32-bit (SQLUINTEGER) as ODBC defines them, except the
// window handle of SQL_QUIET_MODE; texts take at most
// SQL_MAX_OPTION_STRING_LENGTH bytes with their NUL.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                      SQLPOINTER pvParam) {
  return Call<TVelOdbcConnection>(hdbc, [&](TVelOdbcConnection& c) {
    // The option is looked up before pvParam is checked, so an unknown option still fails with
    // S1092 even when there is nowhere to write.
    const TVelOptionValue value = c.GetOption(fOption);
    if (pvParam == nullptr) return SQL_SUCCESS;
    // A text goes to pvParam as NUL-ended bytes, and the quiet-mode handle is written at pointer
    // width. Every other number is narrowed to SQLUINTEGER, so 2^32 + 5 would read back as 5.
    if (const std::string* text = std::get_if<std::string>(&value)) {
      // The buffer is taken to hold SQL_MAX_OPTION_STRING_LENGTH bytes, so a longer text is cut to
      // one byte less plus a NUL, with 01004.
      if (OutputText<SQLINTEGER>(*text, static_cast<SQLCHAR*>(pvParam),
                                 SQL_MAX_OPTION_STRING_LENGTH, nullptr)) {
        c.Diagnostics().Add("01004", "Data truncated: the option text was cut");
        return SQL_SUCCESS_WITH_INFO;
      }
    } else if (fOption == SQL_QUIET_MODE) {
      *static_cast<SQLHWND*>(pvParam) = reinterpret_cast<SQLHWND>(std::get<uint64_t>(value));
    } else {
      *static_cast<SQLUINTEGER*>(pvParam) = static_cast<SQLUINTEGER>(std::get<uint64_t>(value));
    }
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT fType) {
  // The operation code is checked inside each Call and not before it, so the S1012 is posted on
  // the handle the application passed.
  auto check = [&] {
    if (fType != SQL_COMMIT && fType != SQL_ROLLBACK) {
      throw EOdbcError("S1012", "Invalid transaction operation code");
    }
  };
  // A connection handle wins over the environment handle, and henv is then not even looked up.
  if (hdbc != SQL_NULL_HDBC) {
    return Call<TVelOdbcConnection>(hdbc, [&](TVelOdbcConnection& c) {
      check();
      c.EndTransaction(fType == SQL_COMMIT);
      return SQL_SUCCESS;
    });
  }
  // Every connection of the environment; the first failure is reported and
  // the others are still ended.
  return Call<TVelOdbcEnvironment>(henv, [&](TVelOdbcEnvironment& env) {
    check();
    SQLRETURN rc = SQL_SUCCESS;
    for (TVelOdbcConnection* c : env.Connections()) {
      // Unconnected connections are skipped, since EndTransaction raises 08003 for them.
      if (!c->Connected()) continue;
      // Each connection's failure is caught here so the loop goes on. Its record goes on the
      // environment, masked with that connection's password and not the environment's.
      try {
        c->EndTransaction(fType == SQL_COMMIT);
      } catch (const std::exception& e) {
        env.Diagnostics().Add(DiagRecordOf(e, c->Secret()));
        // rc stays SQL_ERROR once any connection has failed, even when later ones succeed, and
        // every failure adds its own record.
        rc = SQL_ERROR;
      }
    }
    return rc;
  });
}

// Returns the most specific handle's next unread record (the statement's,
// else the connection's, else the environment's) and SQL_NO_DATA_FOUND when
// all were read.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                                           SQLCHAR* szSqlState, SQLINTEGER* pfNativeError,
                                           SQLCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                           SQLSMALLINT* pcbErrorMsg) {
  TVelOdbcHandle* h = nullptr;
  // Only the most specific non-null handle is looked up. A statement handle that is not found
  // gives SQL_INVALID_HANDLE, with no fallback to the connection or the environment.
  if (hstmt != SQL_NULL_HSTMT) {
    h = FindHandle<TVelOdbcStatement>(hstmt);
  } else if (hdbc != SQL_NULL_HDBC) {
    h = FindHandle<TVelOdbcConnection>(hdbc);
  } else if (henv != SQL_NULL_HENV) {
    h = FindHandle<TVelOdbcEnvironment>(henv);
  }
  // Three null handles also end here.
  if (h == nullptr) return SQL_INVALID_HANDLE;
  // This function bypasses Call because Call would clear the very records it is asked to read.
  try {
    // A negative message size returns SQL_ERROR before Next, so no record is consumed and nothing
    // is posted.
    if (cbErrorMsgMax < 0) return SQL_ERROR;
    // Next moves past the record it returns, so repeated calls walk the records front to back,
    // each one once.
    const TVelDiagRecord* r = h->Diagnostics().Next();
    if (r == nullptr) {
      // With nothing left, every output the application gave is emptied or zeroed. The message
      // buffer is touched only when it has room for the NUL.
      if (szSqlState != nullptr) szSqlState[0] = '\0';
      if (pfNativeError != nullptr) *pfNativeError = 0;
      if (szErrorMsg != nullptr && cbErrorMsgMax > 0) szErrorMsg[0] = '\0';
      if (pcbErrorMsg != nullptr) *pcbErrorMsg = 0;
      return SQL_NO_DATA_FOUND;
    }
    // Six bytes hold the five-character SQLSTATE and its NUL, and the buffer is taken to be at
    // least that large.
    if (szSqlState != nullptr) OutputText<SQLINTEGER>(r->SqlState, szSqlState, 6, nullptr);
    if (pfNativeError != nullptr) *pfNativeError = r->NativeError;
    // Only a cut message yields SQL_SUCCESS_WITH_INFO. The record is consumed either way, so the
    // rest of a cut message cannot be read again.
    const bool cut = OutputText(r->Message, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
    return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  } catch (...) {
    // A failure while writing returns SQL_ERROR without a record, because posting one would add to
    // the records being read.
    return SQL_ERROR;
  }
}

// --- statements: options, bindings, cursor names

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT fOption,
                                                   SQLULEN vParam) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // A false result means SetOption kept another value, and the 01S02 warning then goes on the
    // statement.
    return s.SetOption(fOption, vParam) ? SQL_SUCCESS : OptionValueChanged(s);
  });
}

// Every statement option is written as an SQLULEN, the width 64-bit ODBC
// gives them.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT fOption,
                                                   SQLPOINTER pvParam) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // The option is read even when pvParam is null, so an unknown option still fails. A given
    // buffer must hold a full SQLULEN, eight bytes where that type is 64-bit.
    const SQLULEN value = s.GetOption(fOption);
    if (pvParam != nullptr) std::memcpy(pvParam, &value, sizeof value);
    return SQL_SUCCESS;
  });
}

// The addresses are kept; nothing is read before the statement runs.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLParamOptions(SQLHSTMT hstmt, SQLULEN crow, SQLULEN* pirow) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // Only the count and the address are stored, so the array behind pirow must stay valid until
    // the statement has run.
    s.SetParamSets(crow, pirow);
    return SQL_SUCCESS;
  });
}

// ODBC 3 statement attributes: the row set of SQLFetch and SQLFetchScroll,
// parameter arrays, and the ODBC 2 options under their own numbers.
// Offsets of bound columns and parameter operation arrays are not
// supported: only a null pointer is taken for them.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER fAttribute,
                                                 SQLPOINTER rgbValue, SQLINTEGER /*cbValue*/) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // As with the environment, integer attributes arrive as the bits of the pointer argument.
    // Pointer attributes keep the application's address exactly as given.
    const auto number = reinterpret_cast<SQLULEN>(rgbValue);
    switch (fAttribute) {
      case SQL_ATTR_PARAMSET_SIZE:
        s.SetParamSetSize(number);
        return SQL_SUCCESS;
      // The pointer attributes hand the application's address to the statement unchanged, and null
      // is passed on like any other address.
      case SQL_ATTR_PARAMS_PROCESSED_PTR:
        s.SetParamsProcessed(static_cast<SQLULEN*>(rgbValue));
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_STATUS_PTR:
        s.SetParamStatus(static_cast<SQLUSMALLINT*>(rgbValue));
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_BIND_TYPE:
        s.SetParamBindType(number);
        return SQL_SUCCESS;
      case SQL_ATTR_ROW_ARRAY_SIZE:
        s.SetRowArraySize(number);
        return SQL_SUCCESS;
      case SQL_ATTR_ROWS_FETCHED_PTR:
        s.SetRowsFetched(static_cast<SQLULEN*>(rgbValue));
        return SQL_SUCCESS;
      case SQL_ATTR_ROW_STATUS_PTR:
        s.SetRowStatus(static_cast<SQLUSMALLINT*>(rgbValue));
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
        s.SetParamBindOffset(static_cast<SQLLEN*>(rgbValue));
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_OPERATION_PTR:
      case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        // Only null is accepted for these two, and SQLGetStmtAttr always reports them as null to
        // match.
        if (rgbValue != nullptr) {
          throw EOdbcError("S1C00", "Optional feature not implemented: statement attribute " +
                                        std::to_string(fAttribute));
        }
        return SQL_SUCCESS;
      default:
        // Numbers from SQL_QUERY_TIMEOUT to SQL_ROW_NUMBER are the ODBC 2 statement options under
        // their own numbers. Anything outside that range and not handled above, a negative number
        // included, is S1092.
        if (fAttribute < SQL_QUERY_TIMEOUT || fAttribute > SQL_ROW_NUMBER) {
          throw EOdbcError("S1092", "Option type out of range: statement attribute " +
                                        std::to_string(fAttribute));
        }
        // The number is narrowed to the 16-bit option type only after the range check, so no
        // out-of-range attribute can wrap into a valid option number.
        return s.SetOption(static_cast<SQLUSMALLINT>(fAttribute), number) ? SQL_SUCCESS
                                                                          : OptionValueChanged(s);
    }
  });
}

// Numbers are written as SQLULEN, pointers as pointers.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT hstmt, SQLINTEGER fAttribute,
                                                 SQLPOINTER rgbValue, SQLINTEGER /*cbValueMax*/,
                                                 SQLINTEGER* pcbValue) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    SQLULEN number = 0;
    void* pointer = nullptr;
    // Numbers and pointers are written at their own widths, and is_pointer picks which one after
    // the switch.
    bool is_pointer = false;
    switch (fAttribute) {
      case SQL_ATTR_PARAMSET_SIZE:
        number = s.ParamSetSize();
        break;
      case SQL_ATTR_PARAM_BIND_TYPE:
        number = s.ParamBindType();
        break;
      case SQL_ATTR_ROW_ARRAY_SIZE:
        number = s.RowArraySize();
        break;
      case SQL_ATTR_ROWS_FETCHED_PTR:
        pointer = s.RowsFetched();
        is_pointer = true;
        break;
      case SQL_ATTR_ROW_STATUS_PTR:
        pointer = s.RowStatus();
        is_pointer = true;
        break;
      case SQL_ATTR_PARAMS_PROCESSED_PTR:
        pointer = s.ParamsProcessed();
        is_pointer = true;
        break;
      case SQL_ATTR_PARAM_STATUS_PTR:
        pointer = s.ParamStatus();
        is_pointer = true;
        break;
      case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
        pointer = s.ParamBindOffset();
        is_pointer = true;
        break;
      case SQL_ATTR_PARAM_OPERATION_PTR:
      case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        // These two are always null, the only value SQLSetStmtAttr accepts for them.
        is_pointer = true;
        break;
      default:
        if (fAttribute < SQL_QUERY_TIMEOUT || fAttribute > SQL_ROW_NUMBER) {
          throw EOdbcError("S1092", "Option type out of range: statement attribute " +
                                        std::to_string(fAttribute));
        }
        number = s.GetOption(static_cast<SQLUSMALLINT>(fAttribute));
        break;
    }
    // Nothing is written without a buffer, but pcbValue is still set: SQL_IS_POINTER for pointers,
    // the SQLULEN size for numbers.
    if (rgbValue != nullptr) {
      if (is_pointer) {
        std::memcpy(rgbValue, &pointer, sizeof pointer);
      } else {
        std::memcpy(rgbValue, &number, sizeof number);
      }
    }
    if (pcbValue != nullptr) {
      *pcbValue = is_pointer ? SQL_IS_POINTER : static_cast<SQLINTEGER>(sizeof(SQLULEN));
    }
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar,
                                                   SQLSMALLINT fParamType, SQLSMALLINT fCType,
                                                   SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                                   SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                                   SQLLEN cbValueMax, SQLLEN* pcbValue) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // The binding holds the application's addresses for the value and the indicator, not the data
    // behind them.
    TVelParamBinding b;
    b.ParamType = fParamType;
    b.CType = fCType;
    b.SqlType = fSqlType;
    b.ColumnSize = cbColDef;
    b.DecimalDigits = ibScale;
    b.Value = rgbValue;
    b.BufferLength = cbValueMax;
    b.Indicator = pcbValue;
    // ipar is passed as given, so whether the number is acceptable is left to the statement.
    s.BindParameter(ipar, b);
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                             SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                             SQLLEN* pcbValue) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // The four column arguments are packed in order into one binding, and the address and
    // indicator are kept as given.
    s.BindColumn(icol, {fCType, rgbValue, cbValueMax, pcbValue});
    return SQL_SUCCESS;
  });
}

// Statements run to completion in the calling thread: there is never
// anything to cancel.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT hstmt) {
  // Call still runs, so an unknown handle is reported and the statement's diagnostics are cleared,
  // as with any other call.
  return Call<TVelOdbcStatement>(hstmt, [](TVelOdbcStatement&) { return SQL_SUCCESS; });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT hstmt, SQLCHAR* szCursor,
                                                   SQLSMALLINT cbCursorMax,
                                                   SQLSMALLINT* pcbCursor) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // pcbCursor receives the full name length even when the name is cut.
    if (OutputText(s.CursorName(), szCursor, cbCursorMax, pcbCursor)) {
      s.Diagnostics().Add("01004", "Data truncated: the cursor name was cut");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT hstmt, SQLCHAR* szCursor,
                                                   SQLSMALLINT cbCursor) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // A null name is an error here, unlike InputText, which reads null as empty.
    if (szCursor == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    // cbCursor may be SQL_NTS; any other negative length fails with S1090 before the name is set.
    s.SetCursorName(InputText(szCursor, cbCursor));
    return SQL_SUCCESS;
  });
}

// The engine runs the text as the application wrote it.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR* szSqlStrIn,
                                               SQLINTEGER cbSqlStrIn, SQLCHAR* szSqlStr,
                                               SQLINTEGER cbSqlStrMax, SQLINTEGER* pcbSqlStr) {
  return Call<TVelOdbcConnection>(hdbc, [&](TVelOdbcConnection& c) {
    // The connection must be open even though the text is only echoed back.
    if (!c.Connected()) throw EOdbcError("08003", "The connection is not open");
    if (szSqlStrIn == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    // Input and output are the same text: with cbSqlStrMax 10 and a 20-byte statement, 9 bytes and
    // a NUL are written, pcbSqlStr gets 20 and 01004 is posted.
    if (OutputText(InputText(szSqlStrIn, cbSqlStrIn), szSqlStr, cbSqlStrMax, pcbSqlStr)) {
      c.Diagnostics().Add("01004", "Data truncated: the statement text was cut");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  });
}

// --- fetching from the result

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* pccol) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // With a null pccol the statement is not asked at all, and the count is narrowed to
    // SQLSMALLINT.
    if (pccol != nullptr) *pccol = static_cast<SQLSMALLINT>(s.NumResultCols());
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT hstmt, SQLLEN* pcrow) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // With a null pcrow the statement is not asked at all.
    if (pcrow != nullptr) *pcrow = s.RowCount();
    return SQL_SUCCESS;
  });
}

// The next row set of SQL_ATTR_ROW_ARRAY_SIZE rows (one unless the
// application set it), with its row count and row status when the
// application gave addresses for them.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) {
  // SQLFetch is the row-set fetch in the forward direction with no offset.
  return Call<TVelOdbcStatement>(
      hstmt, [](TVelOdbcStatement& s) { return s.FetchRowSet(SQL_FETCH_NEXT, 0); });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT hstmt, SQLSMALLINT fFetchOrientation,
                                                 SQLLEN fFetchOffset) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // A negative orientation is rejected before the cast to unsigned, which would otherwise turn
    // -1 into 65535 and report the wrong number.
    if (fFetchOrientation < 0) {
      throw EOdbcError("S1106", "Fetch type out of range: " + std::to_string(fFetchOrientation));
    }
    return s.FetchRowSet(static_cast<SQLUSMALLINT>(fFetchOrientation), fFetchOffset);
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT fFetchType,
                                                   SQLLEN irow, SQLULEN* pcrow,
                                                   SQLUSMALLINT* rgfRowStatus) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // In this ODBC 2 form the row count and status array arrive as arguments, not as statement
    // attributes.
    return s.ExtendedFetch(fFetchType, irow, pcrow, rgfRowStatus);
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                             SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                             SQLLEN* pcbValue) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // The arguments are packed in the same shape as SQLBindCol's binding.
    return s.GetData(icol, {fCType, rgbValue, cbValueMax, pcbValue});
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW irow,
                                            SQLUSMALLINT fOption, SQLUSMALLINT fLock) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // irow is wider than 16 bits. Values above UINT16_MAX are rejected before narrowing, so 65536
    // cannot wrap to 0, which SQLSetPos reads as every row of the row set.
    if (irow > UINT16_MAX) throw EOdbcError("S1107", "Row value out of range");
    return s.SetPos(static_cast<SQLUSMALLINT>(irow), fOption, fLock);
  });
}

// --- describing results

// SQLDescribeCol in both text forms: `name` writes the column name and says
// whether it was cut.
template <class TName>
SQLRETURN DescribeColumnInto(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT cbColNameMax,
                             SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef, SQLSMALLINT* pibScale,
                             SQLSMALLINT* pfNullable, TName name) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // The name buffer length is checked before the column is described, so a bad length posts
    // S1090 and leaves every output untouched.
    if (cbColNameMax < 0) throw EOdbcError("S1090", "Invalid string or buffer length");
    if (icol == 0) {
      throw EOdbcError("S1002", "Invalid column number 0: bookmarks are not supported");
    }
    const TVelColumnDescription d = s.DescribeColumn(icol);
    // The numeric outputs are written before the name, so they are filled in even when the name is
    // cut and the call returns 01004.
    if (pfSqlType != nullptr) *pfSqlType = d.SqlType;
    if (pcbColDef != nullptr) *pcbColDef = static_cast<SQLULEN>(d.ColumnSize);
    if (pibScale != nullptr) *pibScale = d.DecimalDigits;
    if (pfNullable != nullptr) *pfNullable = d.Nullable;
    // name is the narrow or wide writer, and it returns true when the name did not fit.
    if (name(d.Name)) {
      s.Diagnostics().Add("01004", "Data truncated: the column name was cut");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  });
}

// SQLColAttributes in both text forms. Numbers go through pfDesc, texts
// through `text`, which writes them and says whether they were cut.
template <class TText>
SQLRETURN ColumnAttributeInto(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType,
                              SQLSMALLINT cbDescMax, SQLLEN* pfDesc, TText text) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    TVelAttribute value;
    // The column count is answered for any icol, 0 included, without describing a column.
    if (fDescType == SQL_COLUMN_COUNT || fDescType == SQL_DESC_COUNT) {
      value = SQLLEN{s.NumResultCols()};  // whatever the column number
    } else {
      if (icol == 0) {
        throw EOdbcError("S1002", "Invalid column number 0: bookmarks are not supported");
      }
      // Every other attribute describes the column first and then picks one field. The column
      // count and the connection's database path are passed along for the attributes that use
      // them.
      value = ColumnAttribute(s.DescribeColumn(icol), fDescType, s.NumResultCols(),
                              s.Connection()->DatabasePath());
    }
    // A numeric attribute ignores cbDescMax and the text buffer; only pfDesc is written, and only
    // when given.
    if (const SQLLEN* n = std::get_if<SQLLEN>(&value)) {
      if (pfDesc != nullptr) *pfDesc = *n;
      return SQL_SUCCESS;
    }
    // The buffer length is checked only for text attributes, so a negative cbDescMax does not fail
    // a numeric request.
    if (cbDescMax < 0) throw EOdbcError("S1090", "Invalid string or buffer length");
    if (text(std::get<std::string>(value))) {
      s.Diagnostics().Add("01004", "Data truncated: the attribute text was cut");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                                 SQLCHAR* szColName, SQLSMALLINT cbColNameMax,
                                                 SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType,
                                                 SQLULEN* pcbColDef, SQLSMALLINT* pibScale,
                                                 SQLSMALLINT* pfNullable) {
  return DescribeColumnInto(hstmt, icol, cbColNameMax, pfSqlType, pcbColDef, pibScale, pfNullable,
                            [&](const std::string& name) {
                              // cbColNameMax counts bytes here, NUL included.
                              return OutputText(name, szColName, cbColNameMax, pcbColName);
                            });
}

// Numbers go through pfDesc, texts through rgbDesc with their full length
// through pcbDesc.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                                   SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                                   SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc,
                                                   SQLLEN* pfDesc) {
  return ColumnAttributeInto(
      hstmt, icol, fDescType, cbDescMax, pfDesc, [&](const std::string& text) {
        // rgbDesc is taken as a byte buffer of cbDescMax bytes.
        return OutputText(text, static_cast<SQLCHAR*>(rgbDesc), cbDescMax, pcbDesc);
      });
}

// --- type and driver information

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT hstmt, SQLSMALLINT fSqlType) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // The guard lives until the lambda returns, so it covers both building the type table and
    // opening it on the statement.
    TVelEngineGuard engine;
    s.OpenCatalogResult(CatalogTypeInfo(fSqlType));
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT fInfoType,
                                             SQLPOINTER rgbInfoValue, SQLSMALLINT cbInfoValueMax,
                                             SQLSMALLINT* pcbInfoValue) {
  return Call<TVelOdbcConnection>(hdbc, [&](TVelOdbcConnection& c) {
    // DriverInfo decides the kind of each value, and the kind, not cbInfoValueMax, sets how many
    // bytes are written.
    const TVelInfoValue v = DriverInfo(c, fInfoType);
    switch (v.Kind) {
      // A 16-bit value is written as one SQLUSMALLINT and pcbInfoValue reports its size, whatever
      // cbInfoValueMax says.
      case TVelInfoValue::TKind::ikUInt16:
        if (rgbInfoValue != nullptr) {
          const auto n = static_cast<SQLUSMALLINT>(v.Number);
          std::memcpy(rgbInfoValue, &n, sizeof n);
        }
        if (pcbInfoValue != nullptr) *pcbInfoValue = sizeof(SQLUSMALLINT);
        return SQL_SUCCESS;
      // A 32-bit value is written the same way, as one SQLUINTEGER.
      case TVelInfoValue::TKind::ikUInt32:
        if (rgbInfoValue != nullptr) {
          const auto n = static_cast<SQLUINTEGER>(v.Number);
          std::memcpy(rgbInfoValue, &n, sizeof n);
        }
        if (pcbInfoValue != nullptr) *pcbInfoValue = sizeof(SQLUINTEGER);
        return SQL_SUCCESS;
      case TVelInfoValue::TKind::ikText:
        break;
    }
    // Only text values check the buffer length; numbers ignore it.
    if (cbInfoValueMax < 0) throw EOdbcError("S1090", "Invalid string or buffer length");
    // A cut text still reports its full length and returns 01004.
    if (OutputText(v.Text, static_cast<SQLCHAR*>(rgbInfoValue), cbInfoValueMax, pcbInfoValue)) {
      c.Diagnostics().Add("01004", "Data truncated: the information text was cut");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC hdbc, SQLUSMALLINT fFunction,
                                                  SQLUSMALLINT* pfExists) {
  return Call<TVelOdbcConnection>(hdbc, [&](TVelOdbcConnection& c) {
    (void)c;
    // pfExists is needed for every mode, and how large it must be depends on fFunction.
    if (pfExists == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    if (fFunction == SQL_API_ALL_FUNCTIONS) {
      // SQL_API_ALL_FUNCTIONS fills a 100-element array with SQL_TRUE or SQL_FALSE, one entry for
      // each function number below 100.
      for (uint16_t f = 0; f < 100; ++f) pfExists[f] = FunctionSupported(f) ? SQL_TRUE : SQL_FALSE;
    } else if (fFunction == SQL_API_ODBC3_ALL_FUNCTIONS) {
      // The ODBC 3 form is a bit map: the array is zeroed, then function f sets bit f & 15 of word
      // f >> 4, so function 12 sets bit 12 of word 0 and function 40 sets bit 8 of word 2.
      std::fill(pfExists, pfExists + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, SQLUSMALLINT{0});
      for (uint16_t f : kSupportedFunctions)
        pfExists[f >> 4] |= static_cast<SQLUSMALLINT>(1 << (f & 15));
    } else {
      *pfExists = FunctionSupported(fFunction) ? SQL_TRUE : SQL_FALSE;
    }
    return SQL_SUCCESS;
  });
}

// --- catalog functions

namespace vel {
namespace {

// A name argument: absent for a null pointer, else its text.
TVelName NameArgument(const SQLCHAR* text, SQLSMALLINT length) {
  // A null pointer means the argument was not given, which differs from an empty name: the catalog
  // function receives nullopt for it.
  if (text == nullptr) return std::nullopt;
  // The length may be SQL_NTS; any other negative length fails with S1090.
  return InputText(text, length);
}

// Runs a catalog function on the statement: its table becomes the result.
template <class F>
SQLRETURN Catalog(SQLHSTMT hstmt, F&& build) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // The guard is held through closing, building and opening.
    TVelEngineGuard engine;
    // The previous cursor is closed before the new table is built, so it is gone even when
    // building fails, for example on a bad name length.
    s.CloseCursor();
    // build runs inside the guard, and the table it returns becomes the statement's result.
    s.OpenCatalogResult(build(*s.Connection()));
    return SQL_SUCCESS;
  });
}

}  // namespace
}  // namespace vel

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT hstmt, SQLCHAR* szTableQualifier,
                                            SQLSMALLINT cbTableQualifier, SQLCHAR* szTableOwner,
                                            SQLSMALLINT cbTableOwner, SQLCHAR* szTableName,
                                            SQLSMALLINT cbTableName, SQLCHAR* szTableType,
                                            SQLSMALLINT cbTableType) {
  // Each name is converted inside build, so its S1090 is posted on the statement after the cursor
  // was closed.
  return Catalog(hstmt, [&](const TVelOdbcConnection& c) {
    return CatalogTables(c, NameArgument(szTableQualifier, cbTableQualifier),
                         NameArgument(szTableOwner, cbTableOwner),
                         NameArgument(szTableName, cbTableName),
                         NameArgument(szTableType, cbTableType));
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT hstmt, SQLCHAR* szTableQualifier,
                                             SQLSMALLINT cbTableQualifier, SQLCHAR* szTableOwner,
                                             SQLSMALLINT cbTableOwner, SQLCHAR* szTableName,
                                             SQLSMALLINT cbTableName, SQLCHAR* szColumnName,
                                             SQLSMALLINT cbColumnName) {
  return Catalog(hstmt, [&](const TVelOdbcConnection& c) {
    // Same shape as SQLTables, with the column name as the fourth argument.
    return CatalogColumns(c, NameArgument(szTableQualifier, cbTableQualifier),
                          NameArgument(szTableOwner, cbTableOwner),
                          NameArgument(szTableName, cbTableName),
                          NameArgument(szColumnName, cbColumnName));
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT hstmt, SQLCHAR* szTableQualifier,
                                                SQLSMALLINT cbTableQualifier, SQLCHAR* szTableOwner,
                                                SQLSMALLINT cbTableOwner, SQLCHAR* szTableName,
                                                SQLSMALLINT cbTableName, SQLUSMALLINT fUnique,
                                                SQLUSMALLINT fAccuracy) {
  return Catalog(hstmt, [&](const TVelOdbcConnection& c) {
    // The accuracy is checked inside build, after the previous cursor is closed. Only SQL_ENSURE
    // and SQL_QUICK pass, and the value itself is not passed on.
    if (fAccuracy != SQL_ENSURE && fAccuracy != SQL_QUICK) {
      throw EOdbcError("S1101", "Accuracy option type out of range");
    }
    // fUnique is passed on without a check here.
    return CatalogStatistics(c, NameArgument(szTableQualifier, cbTableQualifier),
                             NameArgument(szTableOwner, cbTableOwner),
                             NameArgument(szTableName, cbTableName), fUnique);
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT hstmt, SQLUSMALLINT fColType,
                                                    SQLCHAR* szTableQualifier,
                                                    SQLSMALLINT cbTableQualifier,
                                                    SQLCHAR* szTableOwner, SQLSMALLINT cbTableOwner,
                                                    SQLCHAR* szTableName, SQLSMALLINT cbTableName,
                                                    SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
  return Catalog(hstmt, [&](const TVelOdbcConnection& c) {
    // fColType, fScope and fNullable are passed on without a check here.
    return CatalogSpecialColumns(c, fColType, NameArgument(szTableQualifier, cbTableQualifier),
                                 NameArgument(szTableOwner, cbTableOwner),
                                 NameArgument(szTableName, cbTableName), fScope, fNullable);
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR* szTableQualifier,
                                                 SQLSMALLINT cbTableQualifier,
                                                 SQLCHAR* szTableOwner, SQLSMALLINT cbTableOwner,
                                                 SQLCHAR* szTableName, SQLSMALLINT cbTableName) {
  return Catalog(hstmt, [&](const TVelOdbcConnection& c) {
    // Only the three table-naming arguments apply here.
    return CatalogPrimaryKeys(c, NameArgument(szTableQualifier, cbTableQualifier),
                              NameArgument(szTableOwner, cbTableOwner),
                              NameArgument(szTableName, cbTableName));
  });
}

// --- statements: running

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR* szSqlStr,
                                             SQLINTEGER cbSqlStr) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // A null statement text is S1009, while an empty one reaches Prepare.
    if (szSqlStr == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    s.Prepare(InputText(szSqlStr, cbSqlStr));
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT hstmt) {
  return Call<TVelOdbcStatement>(hstmt, [](TVelOdbcStatement& s) {
    // Any failure while executing, engine errors included, becomes a mapped diagnostic through
    // Call's catch.
    s.Execute();
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* szSqlStr,
                                                SQLINTEGER cbSqlStr) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    if (szSqlStr == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    // The text is passed exactly as the application wrote it.
    s.ExecDirect(InputText(szSqlStr, cbSqlStr));
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* pcpar) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    // The count is asked for even when pcpar is null, so a statement that cannot report its
    // parameters still fails. The count is narrowed to SQLSMALLINT.
    const int32_t n = s.NumParams();
    if (pcpar != nullptr) *pcpar = static_cast<SQLSMALLINT>(n);
    return SQL_SUCCESS;
  });
}

// A statement yields at most one result: there is never another one. The
// open cursor is closed, as after the last result of a batch.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
  return Call<TVelOdbcStatement>(hstmt, [](TVelOdbcStatement& s) {
    // The cursor is closed before SQL_NO_DATA_FOUND is returned, and a failure to close gives
    // SQL_ERROR instead.
    s.CloseCursor();
    return SQL_NO_DATA_FOUND;
  });
}

// --- wide (UTF-16) entry points
//
// An application's wide calls reach these directly; without them the
// Driver Manager would convert each text through the character set of the
// application's locale. Lengths count UTF-16 units, except the attribute
// text of SQLColAttributesW, which counts bytes. The connect functions have
// no wide form: the Driver Manager would then send every narrow call of
// such a connection through the wide functions.

namespace vel {
namespace {

// A wide input text: `length` units, or up to the zero unit for SQL_NTS;
// null is "". As UTF-8.
std::string WideInput(const SQLWCHAR* text, SQLINTEGER length) {
  // Null becomes an empty text, as in InputText.
  if (text == nullptr) return "";
  size_t units = 0;
  // SQL_NTS counts units up to the first zero unit.
  if (length == SQL_NTS) {
    while (text[units] != 0) ++units;
  } else if (length < 0) {
    throw EOdbcError("S1090", "Invalid string or buffer length");
  } else {
    // Otherwise the length counts UTF-16 units and not bytes: a length of 3 reads 3 *
    // sizeof(SQLWCHAR) bytes.
    units = static_cast<size_t>(length);
  }
  std::u16string wide(units, u'\0');
  std::memcpy(wide.data(), text, units * sizeof(SQLWCHAR));
  return Utf16ToUtf8(wide);
}

// Copies a UTF-8 text as UTF-16 into `buffer` of `size` units: at most
// size - 1 units and a zero unit (skipped when null or size is 0); the full
// length in units (in bytes with `bytes`) goes through `length`. True when
// the text was cut.
template <class TLength>
bool OutputWide(const std::string& text, SQLWCHAR* buffer, SQLINTEGER size, TLength* length,
                bool bytes = false) {
  // Rejected before conversion, so nothing is written on a negative size.
  if (size < 0) throw EOdbcError("S1090", "Invalid string or buffer length");
  // The whole text is converted first, so the reported length is the full converted length,
  // however much fits.
  const std::u16string wide = Utf8ToUtf16(text);
  // unit turns a count of units into bytes when asked: a five-unit text reports 5, or 5 *
  // sizeof(SQLWCHAR) with bytes.
  const size_t unit = bytes ? sizeof(SQLWCHAR) : 1;
  if (length != nullptr) *length = static_cast<TLength>(wide.size() * unit);
  // Same rules as OutputText: no buffer means no cut, and a buffer of size 0 cuts any non-empty
  // text.
  if (buffer == nullptr || size == 0) return !wide.empty() && buffer != nullptr;
  // One unit is kept for the zero, and the next step may drop one more. Example: "a" and a
  // surrogate pair make three units; into size 3, n is 2 and ends on a high surrogate, so n drops
  // to 1 and only "a" and the zero are written, true is returned and the length says 3.
  size_t n = std::min(wide.size(), static_cast<size_t>(size) - 1);
  // A pair of surrogates is kept whole.
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  std::memcpy(buffer, wide.data(), n * sizeof(SQLWCHAR));
  buffer[n] = 0;
  // True whenever fewer units were written than the text has, including a pair dropped to stay
  // whole.
  return n < wide.size();
}

// The wide counterpart of NameArgument: null means not given, while any text, even an empty one,
// counts as given.
TVelName WideName(const SQLWCHAR* text, SQLSMALLINT length) {
  if (text == nullptr) return std::nullopt;
  return WideInput(text, length);
}

}  // namespace
}  // namespace vel

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr,
                                              SQLINTEGER cbSqlStr) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    if (szSqlStr == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    // A null text is S1009; the text reaches Prepare as UTF-8.
    s.Prepare(WideInput(szSqlStr, cbSqlStr));
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr,
                                                 SQLINTEGER cbSqlStr) {
  return Call<TVelOdbcStatement>(hstmt, [&](TVelOdbcStatement& s) {
    if (szSqlStr == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    // The text reaches the shared statement code as UTF-8.
    s.ExecDirect(WideInput(szSqlStr, cbSqlStr));
    return SQL_SUCCESS;
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                                  SQLWCHAR* szColName, SQLSMALLINT cbColNameMax,
                                                  SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType,
                                                  SQLULEN* pcbColDef, SQLSMALLINT* pibScale,
                                                  SQLSMALLINT* pfNullable) {
  return DescribeColumnInto(hstmt, icol, cbColNameMax, pfSqlType, pcbColDef, pibScale, pfNullable,
                            [&](const std::string& name) {
                              // cbColNameMax and pcbColName count UTF-16 units here, not bytes.
                              return OutputWide(name, szColName, cbColNameMax, pcbColName);
                            });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLColAttributesW(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                                    SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                                    SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc,
                                                    SQLLEN* pfDesc) {
  return ColumnAttributeInto(
      hstmt, icol, fDescType, cbDescMax, pfDesc, [&](const std::string& text) {
        // cbDescMax is in bytes here, so dividing by sizeof(SQLWCHAR) turns it into units and
        // drops an odd byte: 11 bytes give 5 units when SQLWCHAR is two bytes. The length is
        // reported back in bytes.
        return OutputWide(text, static_cast<SQLWCHAR*>(rgbDesc),
                          cbDescMax / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)), pcbDesc, true);
      });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLErrorW(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                                            SQLWCHAR* szSqlState, SQLINTEGER* pfNativeError,
                                            SQLWCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                            SQLSMALLINT* pcbErrorMsg) {
  TVelOdbcHandle* h = nullptr;
  if (hstmt != SQL_NULL_HSTMT) {
    h = FindHandle<TVelOdbcStatement>(hstmt);
  } else if (hdbc != SQL_NULL_HDBC) {
    h = FindHandle<TVelOdbcConnection>(hdbc);
  } else if (henv != SQL_NULL_HENV) {
    h = FindHandle<TVelOdbcEnvironment>(henv);
  }
  if (h == nullptr) return SQL_INVALID_HANDLE;
  // Same lookup and reading rules as SQLError, but the message sizes count UTF-16 units.
  try {
    if (cbErrorMsgMax < 0) return SQL_ERROR;
    const TVelDiagRecord* r = h->Diagnostics().Next();
    if (r == nullptr) {
      if (szSqlState != nullptr) szSqlState[0] = 0;
      if (pfNativeError != nullptr) *pfNativeError = 0;
      if (szErrorMsg != nullptr && cbErrorMsgMax > 0) szErrorMsg[0] = 0;
      if (pcbErrorMsg != nullptr) *pcbErrorMsg = 0;
      return SQL_NO_DATA_FOUND;
    }
    // Six units hold the SQLSTATE and its zero unit.
    if (szSqlState != nullptr) OutputWide<SQLINTEGER>(r->SqlState, szSqlState, 6, nullptr);
    if (pfNativeError != nullptr) *pfNativeError = r->NativeError;
    // The record is consumed even when the message is cut, as in the narrow form.
    const bool cut = OutputWide(r->Message, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
    return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  } catch (...) {
    return SQL_ERROR;
  }
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT hstmt, SQLWCHAR* szTableQualifier,
                                             SQLSMALLINT cbTableQualifier, SQLWCHAR* szTableOwner,
                                             SQLSMALLINT cbTableOwner, SQLWCHAR* szTableName,
                                             SQLSMALLINT cbTableName, SQLWCHAR* szTableType,
                                             SQLSMALLINT cbTableType) {
  return Catalog(hstmt, [&](const TVelOdbcConnection& c) {
    // Names arrive as UTF-16 and are converted to UTF-8 before the shared catalog code sees them.
    return CatalogTables(c, WideName(szTableQualifier, cbTableQualifier),
                         WideName(szTableOwner, cbTableOwner), WideName(szTableName, cbTableName),
                         WideName(szTableType, cbTableType));
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR* szTableQualifier,
                                              SQLSMALLINT cbTableQualifier, SQLWCHAR* szTableOwner,
                                              SQLSMALLINT cbTableOwner, SQLWCHAR* szTableName,
                                              SQLSMALLINT cbTableName, SQLWCHAR* szColumnName,
                                              SQLSMALLINT cbColumnName) {
  return Catalog(hstmt, [&](const TVelOdbcConnection& c) {
    return CatalogColumns(c, WideName(szTableQualifier, cbTableQualifier),
                          WideName(szTableOwner, cbTableOwner), WideName(szTableName, cbTableName),
                          WideName(szColumnName, cbColumnName));
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT hstmt, SQLWCHAR* szTableQualifier,
                                                 SQLSMALLINT cbTableQualifier,
                                                 SQLWCHAR* szTableOwner, SQLSMALLINT cbTableOwner,
                                                 SQLWCHAR* szTableName, SQLSMALLINT cbTableName,
                                                 SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy) {
  return Catalog(hstmt, [&](const TVelOdbcConnection& c) {
    // As in the narrow form, the accuracy is checked after the previous cursor is closed and is
    // not passed on.
    if (fAccuracy != SQL_ENSURE && fAccuracy != SQL_QUICK) {
      throw EOdbcError("S1101", "Accuracy option type out of range");
    }
    return CatalogStatistics(c, WideName(szTableQualifier, cbTableQualifier),
                             WideName(szTableOwner, cbTableOwner),
                             WideName(szTableName, cbTableName), fUnique);
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(
    SQLHSTMT hstmt, SQLUSMALLINT fColType, SQLWCHAR* szTableQualifier, SQLSMALLINT cbTableQualifier,
    SQLWCHAR* szTableOwner, SQLSMALLINT cbTableOwner, SQLWCHAR* szTableName,
    SQLSMALLINT cbTableName, SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
  return Catalog(hstmt, [&](const TVelOdbcConnection& c) {
    return CatalogSpecialColumns(c, fColType, WideName(szTableQualifier, cbTableQualifier),
                                 WideName(szTableOwner, cbTableOwner),
                                 WideName(szTableName, cbTableName), fScope, fNullable);
  });
}

VEL_ODBC_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT hstmt, SQLWCHAR* szTableQualifier,
                                                  SQLSMALLINT cbTableQualifier,
                                                  SQLWCHAR* szTableOwner, SQLSMALLINT cbTableOwner,
                                                  SQLWCHAR* szTableName, SQLSMALLINT cbTableName) {
  return Catalog(hstmt, [&](const TVelOdbcConnection& c) {
    return CatalogPrimaryKeys(c, WideName(szTableQualifier, cbTableQualifier),
                              WideName(szTableOwner, cbTableOwner),
                              WideName(szTableName, cbTableName));
  });
}

// The ODBC 3 name of the same function.
VEL_ODBC_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                                   SQLUSMALLINT fFieldIdentifier,
                                                   SQLPOINTER rgbCharacterAttribute,
                                                   SQLSMALLINT cbBufferLength,
                                                   SQLSMALLINT* pcbStringLength,
                                                   SQLLEN* pNumericAttribute) {
  // Forwarded unchanged, so cbBufferLength counts bytes here too.
  return SQLColAttributesW(hstmt, icol, fFieldIdentifier, rgbCharacterAttribute, cbBufferLength,
                           pcbStringLength, pNumericAttribute);
}
