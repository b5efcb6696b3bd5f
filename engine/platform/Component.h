#pragma once

#include <string>
#include <vector>

namespace vel {

// The component stand-in: a named object that may own other components.
// An owner destroys the components it owns, last first, when it is
// destroyed; a component leaving its owner is removed from the owner's list.
// Components that asked with FreeNotification hear of each other's
// destruction through Notification.
class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name) { name_ = name; }
  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }
  bool Destroying() const { return destroying_; }

  // Asks to be told (Notification with inserted = false) when other goes.
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);

 protected:
  // A component was inserted into or removed from this owner, or a
  // component this one watches is being destroyed.
  virtual void Notification(TComponent* component, bool inserted);
  // Called by the most derived destructor before members go: owned
  // components are destroyed and watchers told while this object is whole.
  void BeginDestroy();

 private:
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);

  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> watchers_;
  bool destroying_ = false;
};

}  // namespace vel
