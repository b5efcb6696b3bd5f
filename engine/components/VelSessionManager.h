#pragma once

namespace vel {

// A session's handle. It carries no behaviour; its identity tells which
// session a database manager was created under.
class TVelSessionManager {};

}  // namespace vel
