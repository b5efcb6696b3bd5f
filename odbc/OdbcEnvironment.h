#pragma once

#include <cstdint>
#include <vector>

#include "odbc/OdbcHandle.h"

namespace vel {

class TVelOdbcConnection;

// An environment record: the connections allocated on it.
class TVelOdbcEnvironment : public TVelOdbcHandle {
 public:
  static constexpr TVelHandleKind kKind = TVelHandleKind::hkEnvironment;

  TVelOdbcEnvironment() : TVelOdbcHandle(kKind) {}

  // Not owned: each connection adds and removes itself.
  const std::vector<TVelOdbcConnection*>& Connections() const { return connections_; }
  void AddConnection(TVelOdbcConnection* c) { connections_.push_back(c); }
  void RemoveConnection(TVelOdbcConnection* c);

  // The ODBC version the application declared (SQL_ATTR_ODBC_VERSION).
  int32_t OdbcVersion() const { return odbc_version_; }
  void SetOdbcVersion(int32_t version) { odbc_version_ = version; }

 private:
  int32_t odbc_version_ = 2;
  std::vector<TVelOdbcConnection*> connections_;
};

}  // namespace vel
