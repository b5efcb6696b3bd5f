/*
 * Wraps one child operator and copies each of its columns' names, types and sizes into a column of
 * its own that points back at the child's column with the same index.
 */
#include "engine/exec/VelAOTableExpr.h"

namespace vel {

TVelAOTableExpr::TVelAOTableExpr(std::unique_ptr<TVelAO> child) {
  left_ = std::move(child);
  table_name_ = left_->TableName();
  alias_ = left_->Alias();
  for (int32_t i = 0; i < left_->ColumnCount(); ++i) {
    const TVlmFieldLink& c = left_->Column(i);
    TVlmFieldLink link;
    link.Name = c.Name;
    link.DataType = c.DataType;
    link.Size = c.Size;
    link.SourceOperator = left_.get();
    link.FieldNumber = i;
    columns_.push_back(std::move(link));
  }
}

}  // namespace vel
