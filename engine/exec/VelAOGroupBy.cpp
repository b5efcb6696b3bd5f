#include "engine/exec/VelAOGroupBy.h"

#include "engine/platform/UnicodeCase.h"
#include "engine/values/VlmException.h"

namespace vel {

TVelAOGroupBy::TVelAOGroupBy(std::unique_ptr<TVelAO> child, const TVlmFields& group_fields) {
  left_ = std::move(child);
  table_name_ = left_->TableName();
  alias_ = left_->Alias();
  child_columns_ = left_->ColumnCount();
  for (int32_t i = 0; i < child_columns_; ++i) {
    const TVlmFieldLink& c = left_->Column(i);
    TVlmFieldLink link;
    link.Name = c.Name;
    link.DataType = c.DataType;
    link.Size = c.Size;
    link.SourceOperator = left_.get();
    link.FieldNumber = i;
    columns_.push_back(std::move(link));
  }
  std::string sort;
  for (int32_t i = 0; i < group_fields.Count(); ++i) {
    const TVlmSelectListItem& g = group_fields[i];
    std::vector<int32_t> found;
    const int n = FindColumns(g.FieldName, g.TableQualifier, &found, true);
    if (n != 1) throw VlmException(46, "", {g.TableQualifier, g.FieldName, i, n});
    group_columns_.push_back(found[0]);
    if (!sort.empty()) sort += ";";
    sort += columns_[static_cast<size_t>(found[0])].Name;
  }
  // The child delivers its rows in group order.
  if (!sort.empty()) left_->SetSort(sort, "", "");
}

void TVelAOGroupBy::Project(const std::vector<TVlmSelectListItem>& list, bool distinct) {
  TVelAO::Project(list, distinct);
  for (const TVlmSelectListItem& item : list) {
    if (item.IsExpression) continue;
    std::vector<int32_t> found;
    if (FindColumns(item.FieldName, item.TableQualifier, &found, false) == 0) {
      throw VlmException(48, "", {table_name_, item.FieldName});
    }
    for (const int32_t k : found) {
      bool grouped = false;
      for (const int32_t g : group_columns_) grouped = grouped || g == k;
      if (!grouped) {
        throw VlmException(49, "", {table_name_, item.FieldName, k, ColumnName(k)});
      }
    }
  }
}

std::vector<TVlmExpression*> TVelAOGroupBy::Aggregates() {
  std::vector<TVlmExpression*> list;
  for (const TVlmFieldLink& c : columns_) {
    if (c.Expression && c.IsAggregate) list.push_back(c.Expression.get());
  }
  if (filter_ && filter_->HasAggregate()) list.push_back(filter_.get());
  return list;
}

void TVelAOGroupBy::DoFirst() {
  left_->First();
  eof_ = false;
  first_step_ = true;
  Step();
}

bool TVelAOGroupBy::SameGroup() {
  TVlmValue v;
  for (const int32_t g : group_columns_) {
    left_->GetValue(v, g, true, false);
    const TVlmValue& first = row_[static_cast<size_t>(g)];
    if (v.IsNull() || first.IsNull()) {
      if (v.IsNull() != first.IsNull()) return false;
      continue;
    }
    int r;
    try {
      r = CompareValues(first, v, false, false);
    } catch (const VlmException& e) {
      if (e.NativeError() == 25) throw VlmException(51, "");
      if (e.NativeError() == 28) throw VlmException(52, "");
      throw;
    }
    if (r != crEqual) return false;
  }
  return true;
}

void TVelAOGroupBy::Step() {
  const bool first = first_step_;
  first_step_ = false;
  if (left_->Eof()) {
    // Without a group list an empty input still makes one group.
    if (!(first && group_columns_.empty())) {
      eof_ = true;
      return;
    }
  }
  const std::vector<TVlmExpression*> aggregates = Aggregates();
  for (TVlmExpression* a : aggregates) a->ResetAggregate();
  if (row_.size() != static_cast<size_t>(child_columns_)) {
    row_ = std::vector<TVlmValue>(static_cast<size_t>(child_columns_));
  }
  if (left_->Eof()) {
    for (int32_t i = 0; i < child_columns_; ++i) {
      row_[static_cast<size_t>(i)].SetNull(columns_[static_cast<size_t>(i)].DataType);
    }
    return;
  }
  // The columns the group's row shows (a materialised child holds no others).
  for (int32_t i = 0; i < child_columns_; ++i) {
    if (left_->Column(i).Hidden && columns_[static_cast<size_t>(i)].Hidden) continue;
    left_->GetValue(row_[static_cast<size_t>(i)], i, true, true);
  }
  const TVlmEvalContext context{nullptr, query_context_};
  accumulating_ = true;
  try {
    do {
      for (TVlmExpression* a : aggregates) a->Accumulate(context);
      left_->Next();
    } while (!left_->Eof() && SameGroup());
  } catch (...) {
    accumulating_ = false;
    throw;
  }
  accumulating_ = false;
}

void TVelAOGroupBy::GetValue(TVlmValue& value, int32_t index, bool include_hidden, bool copy) {
  if (materialized_ || accumulating_ || index < 0 || index >= child_columns_ ||
      columns_[static_cast<size_t>(index)].SourceOperator != left_.get()) {
    TVelAO::GetValue(value, index, include_hidden, copy);
    return;
  }
  const TVlmValue& v = row_[static_cast<size_t>(index)];
  if (v.IsNull()) {
    value.SetNull(v.DataType());
  } else if (copy) {
    value.CopyFrom(v);
  } else {
    value.SetBorrowed(v.DataType(), v.Data(), v.Size());
  }
}

}  // namespace vel
