#pragma once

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

 private:
  std::vector<TVelOdbcConnection*> connections_;
};

}  // namespace vel
