#include "odbc/OdbcStatement.h"

#include "odbc/OdbcConnection.h"

namespace vel {

TVelOdbcStatement::TVelOdbcStatement(TVelOdbcConnection* connection)
    : TVelOdbcHandle(kKind), connection_(connection) {
  connection_->AddStatement(this);
}

TVelOdbcStatement::~TVelOdbcStatement() { connection_->RemoveStatement(this); }

const std::string& TVelOdbcStatement::Secret() const { return connection_->Secret(); }

}  // namespace vel
