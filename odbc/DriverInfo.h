#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

namespace vel {

class TVelOdbcConnection;

// An SQLGetInfo answer: a 16-bit or 32-bit number, or a text.
struct TVelInfoValue {
  enum class TKind : uint8_t { ikUInt16, ikUInt32, ikText };
  TKind Kind = TKind::ikUInt32;
  uint32_t Number = 0;
  std::string Text;
};

// What the driver says about itself and the connection's database. Raises
// EOdbcError S1096 for an information type it does not answer.
TVelInfoValue DriverInfo(const TVelOdbcConnection& connection, uint16_t info_type);

// True for the ODBC functions the driver exports and that work.
bool FunctionSupported(uint16_t function);

// The functions the driver exports and that work, by ODBC function number.
// Execution comes with the query component; SQLPrepare, SQLExecute,
// SQLExecDirect, SQLNumParams ... join the list when they are exported.
constexpr uint16_t kSupportedFunctions[] = {
    SQL_API_SQLALLOCCONNECT,  SQL_API_SQLALLOCENV,
    SQL_API_SQLALLOCSTMT,     SQL_API_SQLBINDCOL,
    SQL_API_SQLCANCEL,        SQL_API_SQLCOLATTRIBUTES,
    SQL_API_SQLCONNECT,       SQL_API_SQLDESCRIBECOL,
    SQL_API_SQLDISCONNECT,    SQL_API_SQLERROR,
    SQL_API_SQLFETCH,         SQL_API_SQLFREECONNECT,
    SQL_API_SQLFREEENV,       SQL_API_SQLFREESTMT,
    SQL_API_SQLGETCURSORNAME, SQL_API_SQLNUMRESULTCOLS,
    SQL_API_SQLROWCOUNT,      SQL_API_SQLSETCURSORNAME,
    SQL_API_SQLTRANSACT,      SQL_API_SQLCOLUMNS,
    SQL_API_SQLDRIVERCONNECT, SQL_API_SQLGETCONNECTOPTION,
    SQL_API_SQLGETDATA,       SQL_API_SQLGETFUNCTIONS,
    SQL_API_SQLGETINFO,       SQL_API_SQLGETSTMTOPTION,
    SQL_API_SQLGETTYPEINFO,   SQL_API_SQLSETCONNECTOPTION,
    SQL_API_SQLSETSTMTOPTION, SQL_API_SQLSPECIALCOLUMNS,
    SQL_API_SQLSTATISTICS,    SQL_API_SQLTABLES,
    SQL_API_SQLEXTENDEDFETCH, SQL_API_SQLNATIVESQL,
    SQL_API_SQLPRIMARYKEYS,   SQL_API_SQLSETPOS,
    SQL_API_SQLBINDPARAMETER, SQL_API_SQLPREPARE,
    SQL_API_SQLEXECUTE,       SQL_API_SQLEXECDIRECT,
    SQL_API_SQLNUMPARAMS,     SQL_API_SQLMORERESULTS,
    SQL_API_SQLPARAMOPTIONS,  SQL_API_SQLGETSTMTATTR,
    SQL_API_SQLSETSTMTATTR,   SQL_API_SQLALLOCHANDLE,
    SQL_API_SQLFREEHANDLE,    SQL_API_SQLSETENVATTR,
    SQL_API_SQLGETENVATTR,    SQL_API_SQLFETCHSCROLL,
};

}  // namespace vel
