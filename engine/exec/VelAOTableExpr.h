#pragma once

#include <memory>

#include "engine/exec/VelAO.h"

namespace vel {

// Computed select items over a single table: streams the child's rows,
// evaluates the computed columns on each and materialises them.
class TVelAOTableExpr : public TVelAO {
 public:
  explicit TVelAOTableExpr(std::unique_ptr<TVelAO> child);

 protected:
  void DoFirst() override { left_->First(); }
  void DoNext() override { left_->Next(); }
  bool DoEof() override { return left_->Eof(); }
  int32_t DoRecordCount() override { return left_->RecordCount(); }
};

}  // namespace vel
