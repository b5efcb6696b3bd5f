#include "engine/exec/VelTreeBuilder.h"

#include "engine/exec/VelAOGroupBy.h"
#include "engine/exec/VelAOJoin.h"
#include "engine/exec/VelAOTable.h"
#include "engine/exec/VelAOTableExpr.h"
#include "engine/exec/VelAOUnion.h"
#include "engine/exec/VelScratchPool.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VelSQLSelect.h"
#include "engine/sql/VelSQLUnion.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

std::unique_ptr<TVelAO> BuildTable(const TVlmTableReference& ref, TVlmStatementContext& context) {
  // A MEMORY table is one of the MEMORY database (where CREATE TABLE MEMORY
  // and INSERT INTO MEMORY put it), never the database's table of that name.
  const bool memory = ref.Memory || context.InMemory();
  const std::string database = !ref.DatabaseName.empty() ? ref.DatabaseName
                               : memory                  ? std::string("MEMORY")
                                                         : context.DatabaseName();
  return std::make_unique<TVelAOTable>(
      ref.TableName, ref.Password, memory, context.SessionName(), database,
      memory ? std::string() : context.DatabaseFileName(), ref.Alias);
}

// A reference of FROM: a table, or a join of two built references.
std::unique_ptr<TVelAO> BuildReference(const TVlmTableReference& ref, TVelSQLSelect& select,
                                       TVlmStatementContext& context) {
  if (ref.RefKind == TVlmTableReference::Kind::Table) return BuildTable(ref, context);
  std::unique_ptr<TVelAO> left = BuildReference(*ref.Left, select, context);
  std::unique_ptr<TVelAO> right = BuildReference(*ref.Right, select, context);
  std::vector<TVlmColumnName> first, second;
  const bool outer = ref.JoinKind == TVlmJoinKind::Left || ref.JoinKind == TVlmJoinKind::Right ||
                     ref.JoinKind == TVlmJoinKind::Full;
  if (ref.JoinKind != TVlmJoinKind::Cross && !ref.Natural) {
    if (ref.UsingColumns) {
      auto qualifier = [](const TVlmTableReference& r) {
        return r.RefKind == TVlmTableReference::Kind::Table ? r.Name() : std::string();
      };
      for (const std::string& column : *ref.UsingColumns) {
        first.push_back({qualifier(*ref.Left), column});
        second.push_back({qualifier(*ref.Right), column});
      }
    } else {
      if (ref.OnCondition)
        ref.OnCondition->ExtractJoinPairs(left.get(), right.get(), first, second);
      // An outer join keeps WHERE out of matching: its conjuncts filter the
      // joined rows, null-extended ones included.
      if (!outer && select.WhereExpr) {
        select.WhereExpr->ExtractJoinPairs(left.get(), right.get(), first, second);
      }
    }
  }
  auto join = std::make_unique<TVelAOJoin>(std::move(left), first, second, ref.Natural,
                                           ref.JoinKind, std::move(right));
  join->SetQueryContext(&context);
  if (ref.OnCondition && ref.OnCondition->Root() != nullptr) {
    // The rest of ON: part of matching for outer joins, a filter otherwise.
    auto rest = std::make_unique<TVlmExpression>(ref.OnCondition->ReleaseRoot());
    if (outer) {
      join->SetMatchCondition(std::move(rest));
    } else {
      rest->PushDown(join.get());
      if (rest->Root() != nullptr) {
        throw VlmException(1069, "", {rest->GetText(nullptr)});
      }
    }
  }
  return join;
}

// Aliases written in FROM must differ (ignoring case).
void CollectAliases(const TVlmTableReference& ref, std::vector<std::string>& aliases) {
  if (ref.RefKind == TVlmTableReference::Kind::Join) {
    CollectAliases(*ref.Left, aliases);
    CollectAliases(*ref.Right, aliases);
    return;
  }
  if (ref.Alias.empty()) return;
  for (const std::string& a : aliases) {
    if (SameText(a, ref.Alias)) throw VlmException(1093, "", {ref.Alias});
  }
  aliases.push_back(ref.Alias);
}

void Append(std::string& list, const std::string& name) {
  if (!list.empty()) list += ";";
  list += name;
}

}  // namespace

TVelTreeBuilder::TVelTreeBuilder() : pool_(std::make_shared<TVelScratchPool>()) {}

TVelTreeBuilder::~TVelTreeBuilder() = default;

std::unique_ptr<TVlmQueryOperator> TVelTreeBuilder::BuildSelect(TVelSQLSelect& select,
                                                                TVlmStatementContext& context) {
  std::vector<std::string> aliases;
  for (const auto& ref : select.TableRefs) CollectAliases(*ref, aliases);
  bool computed = false;
  bool aggregate = false;
  if (!select.SelectAll) {
    for (const TVlmSelectListItem& item : select.SelectList) {
      if (!item.IsExpression) continue;
      computed = true;
      aggregate = aggregate || item.Expression->HasAggregate();
    }
  }
  // An aggregate in HAVING makes the rows one group, as one in the list does.
  const bool having = select.HavingExpr && select.HavingExpr->Root() != nullptr;
  if (having && select.HavingExpr->HasAggregate()) aggregate = true;
  const bool grouping = !select.GroupFields.Empty() || aggregate;

  std::unique_ptr<TVelAO> top = BuildReference(*select.TableRefs[0], select, context);
  // Further references of a comma list join the result on the WHERE
  // equalities between the two sides (a cross join without any).
  for (size_t i = 1; i < select.TableRefs.size(); ++i) {
    std::unique_ptr<TVelAO> right = BuildReference(*select.TableRefs[i], select, context);
    std::vector<TVlmColumnName> first, second;
    if (select.WhereExpr) {
      select.WhereExpr->ExtractJoinPairs(top.get(), right.get(), first, second);
    }
    const TVlmJoinKind kind = first.empty() ? TVlmJoinKind::Cross : TVlmJoinKind::Inner;
    top =
        std::make_unique<TVelAOJoin>(std::move(top), first, second, false, kind, std::move(right));
    top->SetQueryContext(&context);
  }
  const bool single_table = dynamic_cast<TVelAOTable*>(top.get()) != nullptr;
  if (grouping) {
    top = std::make_unique<TVelAOGroupBy>(std::move(top), select.GroupFields);
  } else if (computed && single_table) {
    // Computed items over one table are evaluated row by row and materialised.
    top = std::make_unique<TVelAOTableExpr>(std::move(top));
  }
  top->SetQueryContext(&context);

  if (select.WhereExpr) select.WhereExpr->PushDown(top.get());
  static const std::vector<TVlmSelectListItem> kAll;
  top->Project(select.SelectAll ? kAll : select.SelectList, select.IsDistinct);
  // HAVING is judged on each group's row once its aggregates are complete
  // (also a condition on group columns only: it holds for the whole group).
  if (having) {
    if (grouping) {
      top->SetFilter(std::move(select.HavingExpr));
    } else {
      // Without groups HAVING filters the rows as WHERE does.
      select.HavingExpr->PushDown(top.get());
      if (select.HavingExpr->Root() != nullptr) {
        throw VlmException(1069, "", {select.HavingExpr->GetText(nullptr)});
      }
    }
  }
  // What no operator could take (a column of no table) is an error.
  if (select.WhereExpr && select.WhereExpr->Root() != nullptr) {
    throw VlmException(1069, "", {select.WhereExpr->GetText(nullptr)});
  }

  std::string sort, desc, nocase;
  for (const TVlmSortSpecification& sort_item : select.SortSpecs) {
    std::vector<int32_t> found;
    if (top->FindColumns(sort_item.ColumnName, sort_item.TableQualifier, &found, !grouping) == 0) {
      throw VlmException(1051, "", {sort_item.ColumnName});
    }
    const std::string& name = top->Column(found[0]).Name;
    Append(sort, name);
    if (sort_item.Descending) Append(desc, name);
    if (sort_item.CaseInsensitive) Append(nocase, name);
  }
  if (!sort.empty()) top->SetSort(sort, desc, nocase);
  if (select.TopCount >= 0) top->SetTop(select.TopStart, select.TopCount);
  top->SetScratchPool(pool_);
  return top;
}

std::unique_ptr<TVlmQueryOperator> TVelTreeBuilder::BuildUnion(TVelSQLUnion& query,
                                                               TVlmStatementContext& context) {
  return BuildNode(*query.RootNode(), context);
}

std::unique_ptr<TVelAO> TVelTreeBuilder::BuildNode(TVlmQueryExprNode& node,
                                                   TVlmStatementContext& context) {
  if (node.Op == TVlmQueryExprNode::Operation::Select) {
    std::unique_ptr<TVlmQueryOperator> op = BuildSelect(*node.Select, context);
    return std::unique_ptr<TVelAO>(static_cast<TVelAO*>(op.release()));
  }
  std::unique_ptr<TVelAO> left = BuildNode(*node.Left, context);
  std::unique_ptr<TVelAO> right = BuildNode(*node.Right, context);
  const TVelAOUnion::Kind kind =
      node.Op == TVlmQueryExprNode::Operation::Union       ? TVelAOUnion::kUnion
      : node.Op == TVlmQueryExprNode::Operation::Intersect ? TVelAOUnion::kIntersect
                                                           : TVelAOUnion::kExcept;
  auto op = std::make_unique<TVelAOUnion>(std::move(left), node.CorrespondingBy.get(), !node.All,
                                          node.Corresponding, kind, std::move(right));
  op->SetQueryContext(&context);
  op->SetScratchPool(pool_);
  return op;
}
}  // namespace vel
