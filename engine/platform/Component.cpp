/*
 * Maintains an ownership tree of components and a symmetric list of watchers between them.
 * Constructing with an owner appends the new component to the owner's list and tells its siblings.
 * Destroying one tells its watchers, deletes what it owns from last to first, and then leaves its
 * owner; each owned component's destructor erases itself from the list, which lets the deletion
 * loop end.
 */
#include "engine/platform/Component.h"

#include <algorithm>

namespace vel {

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  BeginDestroy();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::BeginDestroy() {
  if (destroying_) return;
  destroying_ = true;
  // Each watcher is dropped from both lists before its Notification runs, so its handler finds no
  // link back to this object.
  while (!watchers_.empty()) {
    TComponent* w = watchers_.back();
    watchers_.pop_back();
    auto& back = w->watchers_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    w->Notification(this, false);
  }
  while (!components_.empty()) delete components_.back();
}

void TComponent::FreeNotification(TComponent* other) {
  if (other == nullptr || other == this) return;
  if (std::find(watchers_.begin(), watchers_.end(), other) == watchers_.end()) {
    watchers_.push_back(other);
  }
  if (std::find(other->watchers_.begin(), other->watchers_.end(), this) == other->watchers_.end()) {
    other->watchers_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (other == nullptr) return;
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), other), watchers_.end());
  other->watchers_.erase(std::remove(other->watchers_.begin(), other->watchers_.end(), this),
                         other->watchers_.end());
}

void TComponent::Notification(TComponent* component, bool inserted) {
  (void)component;
  (void)inserted;
}

void TComponent::InsertComponent(TComponent* c) {
  components_.push_back(c);
  c->owner_ = this;
  // Iterates a copy, so a handler that inserts or removes components cannot invalidate the loop.
  for (TComponent* sibling : std::vector<TComponent*>(components_)) {
    if (sibling != c) sibling->Notification(c, true);
  }
}

void TComponent::RemoveComponent(TComponent* c) {
  components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
  c->owner_ = nullptr;
  if (!destroying_) {
    for (TComponent* sibling : std::vector<TComponent*>(components_)) {
      sibling->Notification(c, false);
    }
  }
}

}  // namespace vel
