#pragma once

namespace vel {

class TVelDatabase;

// What databases and database managers need of a dataset that uses them.
// The cursor layer implements it with a member object of its dataset.
class TVelDatabaseClient {
 public:
  virtual ~TVelDatabaseClient() = default;
  virtual bool ClientActive() const = 0;
  // Closes the dataset (which unregisters it).
  virtual void ClientClose() = 0;
  // The owning database closes: close, or just leave its list.
  virtual void DetachFromDatabase() = 0;
  virtual bool ClientInMemory() const = 0;
  virtual void ClientForceReadOnly() = 0;
  virtual TVelDatabase* ClientDatabase() const = 0;
};

}  // namespace vel
