#pragma once

#include "odbc/OdbcHandle.h"

namespace vel {

class TVelOdbcConnection;

// A statement record, allocated on a connected connection. It lives until it
// is dropped or its connection disconnects.
class TVelOdbcStatement : public TVelOdbcHandle {
 public:
  static constexpr TVelHandleKind kKind = TVelHandleKind::hkStatement;

  explicit TVelOdbcStatement(TVelOdbcConnection* connection);
  ~TVelOdbcStatement() override;

  TVelOdbcConnection* Connection() const { return connection_; }
  const std::string& Secret() const override;

 private:
  TVelOdbcConnection* connection_;  // not owned
};

}  // namespace vel
