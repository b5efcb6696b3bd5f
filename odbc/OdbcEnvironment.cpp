/*
 * Takes a connection out of an environment's unowned connection list, keeping the order of the
 * others.
 */
#include "odbc/OdbcEnvironment.h"

#include <algorithm>

namespace vel {

void TVelOdbcEnvironment::RemoveConnection(TVelOdbcConnection* c) {
  connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
}

}  // namespace vel
