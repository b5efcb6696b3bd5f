/*
 * Groups a child operator's rows by the group columns and works out the aggregate expressions of
 * each group, in one of two ways chosen in the constructor. With hashing, BuildGroups reads the
 * child once. It finds or creates each row's group in an open-addressing table, points every
 * aggregate node at that group's state array and accumulates, then sorts the groups by key.
 * ShowGroup then moves each group's saved row into row_ and points the nodes at its states.
 * Otherwise the child is asked to sort by the group columns, and Step treats each run of equal
 * keys as one group. GetValue serves the group's columns from row_, except while accumulating or
 * once materialised, when the base operator reads the child's current row.
 */
#include "engine/exec/VelAOGroupBy.h"

#include <algorithm>

#include "engine/exec/VlmValueHash.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

// Group keys compare as CompareValues does, both NULL equal; comparison
// failures are the grouping's own (51, 52).
int CompareKeys(const TVlmValue& a, const TVlmValue& b) {
  // A NULL key equals another NULL and sorts before any value, e.g. NULL against 5 gives crLess.
  if (a.IsNull() || b.IsNull()) {
    if (a.IsNull() == b.IsNull()) return crEqual;
    return a.IsNull() ? crLess : crGreater;
  }
  try {
    return CompareValues(a, b, false, false);
  } catch (const VlmException& e) {
    // Only the child's codes 25 and 28 are renumbered; any other exception passes through
    // unchanged.
    if (e.NativeError() == 25) throw VlmException(51, "");
    if (e.NativeError() == 28) throw VlmException(52, "");
    throw;
  }
}

// Depth-first; the walk stops at an aggregated node, so nodes below one are not collected on their
// own.
void CollectNodes(TVlmExprNode* node, std::vector<TVlmExprNodeAggregated*>& list) {
  if (node == nullptr) return;
  if (auto* a = dynamic_cast<TVlmExprNodeAggregated*>(node)) {
    list.push_back(a);
    return;
  }
  for (const TVlmNodePtr& c : node->Children()) CollectNodes(c.get(), list);
}

}  // namespace

// The columns mirror the child's one to one at the same index, so an index in group_columns_ is
// valid for both.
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
    // Pointing SourceOperator at the child is what lets GetValue serve these columns from the
    // group's saved row.
    link.SourceOperator = left_.get();
    link.FieldNumber = i;
    columns_.push_back(std::move(link));
  }
  std::string sort;
  hashing_ = true;
  for (int32_t i = 0; i < group_fields.Count(); ++i) {
    const TVlmSelectListItem& g = group_fields[i];
    std::vector<int32_t> found;
    const int n = FindColumns(g.FieldName, g.TableQualifier, &found, true);
    // No match or more than one match throws 46 with the qualifier, name, list position and match
    // count.
    if (n != 1) throw VlmException(46, "", {g.TableQualifier, g.FieldName, i, n});
    group_columns_.push_back(found[0]);
    const TVlmFieldLink& c = columns_[static_cast<size_t>(found[0])];
    // Hashing needs every group column to be hashable; one other type turns it off for the whole
    // grouping.
    hashing_ = hashing_ && HashableType(c.DataType);
    if (!sort.empty()) sort += ";";
    sort += c.Name;
  }
  // With no group list, Step still yields one group over empty input, which the hash path would
  // not.
  if (group_columns_.empty()) hashing_ = false;
  // Without hashing the child delivers its rows in group order, when its
  // group columns can be ordered at all: values of other types (memos,
  // BLOBs) cannot be compared, which the first comparison reports (52).
  bool ordered = true;
  for (const int32_t g : group_columns_) {
    const TFieldType t = columns_[static_cast<size_t>(g)].DataType;
    // ftWideString values can be ordered but not hashed, so they still allow the sorted path.
    ordered = ordered && (HashableType(t) || t == TFieldType::ftWideString);
  }
  // The sort string joins the group column names with ';', e.g. "A;B". An unhashed, unorderable
  // column leaves the child unsorted, and the first SameGroup comparison throws 52.
  if (!sort.empty() && !hashing_ && ordered) left_->SetSort(sort, "", "");
}

// Releasing gives the aggregate nodes back their own states before the group states are freed.
TVelAOGroupBy::~TVelAOGroupBy() { ReleaseGroups(); }

void TVelAOGroupBy::Project(const std::vector<TVlmSelectListItem>& list, bool distinct) {
  TVelAO::Project(list, distinct);
  for (const TVlmSelectListItem& item : list) {
    if (item.IsExpression) continue;
    std::vector<int32_t> found;
    // Expression items are skipped; a plain item must name at least one column (48), and every
    // column it names must be a group column (49).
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

// Used by the sorted path, which accumulates whole expressions rather than their individual nodes.
std::vector<TVlmExpression*> TVelAOGroupBy::Aggregates() {
  std::vector<TVlmExpression*> list;
  for (const TVlmFieldLink& c : columns_) {
    if (c.Expression && c.IsAggregate) list.push_back(c.Expression.get());
  }
  if (filter_ && filter_->HasAggregate()) list.push_back(filter_.get());
  return list;
}

void TVelAOGroupBy::DoFirst() {
  // The hash path builds every group now; the sorted path rewinds the child and reads its first
  // group.
  if (hashing_) {
    BuildGroups();
    return;
  }
  left_->First();
  eof_ = false;
  // first_step_ lets only the first Step after a rewind produce the group over empty input.
  first_step_ = true;
  Step();
}

void TVelAOGroupBy::DoNext() {
  if (!hashing_) {
    Step();
    return;
  }
  // ShowGroup sets eof_ once group_ passes the last group.
  ++group_;
  ShowGroup();
}

void TVelAOGroupBy::Materialize() {
  try {
    // After materialising, GetValue reads through the base operator, so the groups are released
    // whether materialising succeeds or fails.
    TVelAO::Materialize();
  } catch (...) {
    ReleaseGroups();
    throw;
  }
  ReleaseGroups();
}

// --- hash grouping

void TVelAOGroupBy::CollectAggregateNodes() {
  // Cleared because BuildGroups runs again on each First.
  nodes_.clear();
  node_owners_.clear();
  for (const TVlmFieldLink& c : columns_) {
    if (!c.Expression || !c.IsAggregate) continue;
    const size_t before = nodes_.size();
    CollectNodes(c.Expression->Root(), nodes_);
    // The shared pointers keep alive the expressions whose raw node pointers sit in nodes_.
    if (nodes_.size() > before) node_owners_.push_back(c.Expression);
  }
  if (filter_) CollectNodes(filter_->Root(), nodes_);
}

void TVelAOGroupBy::ReleaseGroups() {
  // Nodes are detached before the state arrays they point into are destroyed.
  for (TVlmExprNodeAggregated* n : nodes_) n->SetState(nullptr);
  nodes_.clear();
  node_owners_.clear();
  groups_.clear();
  groups_.shrink_to_fit();
}

uint64_t TVelAOGroupBy::ReadKey() {
  uint64_t h = 0;
  for (size_t i = 0; i < group_columns_.size(); ++i) {
    // Values are borrowed from the child's current row and hold only until the child moves; the
    // columns are hashed in order.
    left_->GetValue(key_[i], group_columns_[i], true, false);
    h = MixHash(h, HashValue(key_[i]));
  }
  return h;
}

bool TVelAOGroupBy::KeyEquals(const TGroup& group) const {
  for (size_t i = 0; i < group_columns_.size(); ++i) {
    const TVlmValue& stored = group.row[static_cast<size_t>(group_columns_[i])];
    // CompareKeys lets two NULL keys fall into the same group.
    if (CompareKeys(stored, key_[i]) != crEqual) return false;
  }
  return true;
}

void TVelAOGroupBy::BuildGroups() {
  ReleaseGroups();
  CollectAggregateNodes();
  const size_t node_count = nodes_.size();
  // Open addressing over group numbers (-1: free); kept at most half full.
  std::vector<int32_t> slots(1024, -1);
  size_t mask = slots.size() - 1;
  key_.resize(group_columns_.size());
  const TVlmEvalContext context{nullptr, query_context_};
  // While set, GetValue passes reads to the child's current row, which is the row being
  // accumulated.
  accumulating_ = true;
  try {
    for (left_->First(); !left_->Eof(); left_->Next()) {
      const uint64_t h = ReadKey();
      // Linear probing, e.g. with mask 1023 a hash ending in 0x405 tries slot 5, then 6, 7 and on.
      size_t s = static_cast<size_t>(h) & mask;
      int32_t found = -1;
      while (slots[s] >= 0) {
        const TGroup& g = groups_[static_cast<size_t>(slots[s])];
        // The cheap hash test runs first; keys are compared only when the hashes are equal.
        if (g.hash == h && KeyEquals(g)) {
          found = slots[s];
          break;
        }
        s = (s + 1) & mask;
      }
      if (found < 0) {
        found = static_cast<int32_t>(groups_.size());
        TGroup group;
        group.hash = h;
        group.row.resize(static_cast<size_t>(child_columns_));
        for (int32_t i = 0; i < child_columns_; ++i) {
          // Columns hidden both here and in the child are not read and stay default values.
          if (left_->Column(i).Hidden && columns_[static_cast<size_t>(i)].Hidden) continue;
          left_->GetValue(group.row[static_cast<size_t>(i)], i, true, true);
        }
        // Group columns are always copied, hidden or not, because KeyEquals and the sort read them
        // from the row.
        for (const int32_t g : group_columns_) {
          left_->GetValue(group.row[static_cast<size_t>(g)], g, true, true);
        }
        // Each new group's states start reset, so it begins empty.
        group.states = std::make_unique<TState[]>(node_count);
        for (size_t k = 0; k < node_count; ++k) {
          nodes_[k]->SetState(&group.states[k]);
          nodes_[k]->ResetAggregate();
        }
        groups_.push_back(std::move(group));
        slots[s] = found;
        // Kept at most half full: the 513th group in 1024 slots grows the table to 2048, and every
        // group is placed again by its stored hash.
        if (groups_.size() * 2 > slots.size()) {
          std::vector<int32_t> grown(slots.size() * 2, -1);
          mask = grown.size() - 1;
          for (size_t i = 0; i < groups_.size(); ++i) {
            size_t t = static_cast<size_t>(groups_[i].hash) & mask;
            while (grown[t] >= 0) t = (t + 1) & mask;
            grown[t] = static_cast<int32_t>(i);
          }
          slots = std::move(grown);
        }
      }
      // For each row, every node is pointed at its group's state before Accumulate reads the
      // child's current row.
      TState* states = groups_[static_cast<size_t>(found)].states.get();
      for (size_t k = 0; k < node_count; ++k) {
        nodes_[k]->SetState(&states[k]);
        nodes_[k]->Accumulate(context);
      }
    }
  } catch (...) {
    accumulating_ = false;
    // Releasing here keeps nodes from pointing into the discarded groups.
    ReleaseGroups();
    throw;
  }
  accumulating_ = false;
  // Ascending by the group columns, NULL first.
  try {
    // Group keys are distinct, so the unstable sort still gives a single order.
    std::sort(groups_.begin(), groups_.end(), [&](const TGroup& a, const TGroup& b) {
      for (const int32_t g : group_columns_) {
        const int c = CompareKeys(a.row[static_cast<size_t>(g)], b.row[static_cast<size_t>(g)]);
        if (c != crEqual) return c == crLess;
      }
      return false;
    });
  } catch (...) {
    ReleaseGroups();
    throw;
  }
  group_ = 0;
  ShowGroup();
}

void TVelAOGroupBy::ShowGroup() {
  // At the end the nodes are detached, because no group state remains to read.
  eof_ = group_ >= groups_.size();
  if (eof_) {
    for (TVlmExprNodeAggregated* n : nodes_) n->SetState(nullptr);
    return;
  }
  TGroup& g = groups_[group_];
  // The row is moved out, so each group can be shown only once; a new First rebuilds all groups.
  row_ = std::move(g.row);
  for (size_t k = 0; k < nodes_.size(); ++k) nodes_[k]->SetState(&g.states[k]);
}

// --- grouping a sorted child

bool TVelAOGroupBy::SameGroup() {
  TVlmValue v;
  for (const int32_t g : group_columns_) {
    left_->GetValue(v, g, true, false);
    // row_ holds the group's first row, and each child row is compared with it.
    if (CompareKeys(row_[static_cast<size_t>(g)], v) != crEqual) return false;
  }
  return true;
}

void TVelAOGroupBy::Step() {
  // Cleared at once, so later calls at the child's end always report the end.
  const bool first = first_step_;
  first_step_ = false;
  if (left_->Eof()) {
    // Without a group list an empty input still makes one group.
    if (!(first && group_columns_.empty())) {
      eof_ = true;
      return;
    }
  }
  // Reset per group, so values never carry over from the previous group.
  const std::vector<TVlmExpression*> aggregates = Aggregates();
  for (TVlmExpression* a : aggregates) a->ResetAggregate();
  // row_ may be empty or moved out, and is resized to the child's width.
  if (row_.size() != static_cast<size_t>(child_columns_)) {
    row_ = std::vector<TVlmValue>(static_cast<size_t>(child_columns_));
  }
  if (left_->Eof()) {
    // The single empty-input group shows a NULL of each column's type.
    for (int32_t i = 0; i < child_columns_; ++i) {
      row_[static_cast<size_t>(i)].SetNull(columns_[static_cast<size_t>(i)].DataType);
    }
    return;
  }
  // The columns the group's row shows (a materialised child holds no others).
  for (int32_t i = 0; i < child_columns_; ++i) {
    // Copied, not borrowed, because the child moves on while looking for the group's end.
    if (left_->Column(i).Hidden && columns_[static_cast<size_t>(i)].Hidden) continue;
    left_->GetValue(row_[static_cast<size_t>(i)], i, true, true);
  }
  const TVlmEvalContext context{nullptr, query_context_};
  accumulating_ = true;
  try {
    // The do-while always accumulates the group's first row. It stops at the child's end or at the
    // first row with different keys, leaving the child there for the next Step.
    do {
      for (TVlmExpression* a : aggregates) a->Accumulate(context);
      left_->Next();
    } while (!left_->Eof() && SameGroup());
  } catch (...) {
    // Cleared on failure so that GetValue goes back to serving row_.
    accumulating_ = false;
    throw;
  }
  accumulating_ = false;
}

void TVelAOGroupBy::GetValue(TVlmValue& value, int32_t index, bool include_hidden, bool copy) {
  // Reads fall to the base operator when materialised, while accumulating, or for columns not
  // mirrored from the child.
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
    // A borrowed value stays valid only until row_ changes.
    value.SetBorrowed(v.DataType(), v.Data(), v.Size());
  }
}

}  // namespace vel
