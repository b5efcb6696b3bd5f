#pragma once

#include <string>
#include <vector>

#include "engine/sql/VlmExprNode.h"

namespace vel {

// A list of columns (qualifier and name): GROUP BY lists, join and union
// column lists.
class TVlmFields {
 public:
  void Add(std::string qualifier, std::string name) {
    TVlmSelectListItem item;
    item.TableQualifier = std::move(qualifier);
    item.FieldName = std::move(name);
    items_.push_back(std::move(item));
  }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  const TVlmSelectListItem& operator[](int32_t i) const { return items_[static_cast<size_t>(i)]; }
  const std::vector<TVlmSelectListItem>& Items() const { return items_; }

 private:
  std::vector<TVlmSelectListItem> items_;
};

}  // namespace vel
