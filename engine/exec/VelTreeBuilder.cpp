#include "engine/exec/VelTreeBuilder.h"

#include "engine/exec/VelAOGroupBy.h"
#include "engine/exec/VelAOTable.h"
#include "engine/exec/VelAOTableExpr.h"
#include "engine/platform/Exception.h"
#include "engine/sql/VelSQLSelect.h"
#include "engine/sql/VelSQLUnion.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

[[noreturn]] void NotYet(const char* what) {
  throw Exception(std::string("TVelSQLSelect.BuildTree - ") + what + " not supported yet");
}

std::unique_ptr<TVelAO> BuildTable(const TVlmTableReference& ref, TVlmStatementContext& context) {
  const std::string database =
      !ref.DatabaseName.empty() ? ref.DatabaseName : context.DatabaseName();
  return std::make_unique<TVelAOTable>(ref.TableName, ref.Password,
                                       ref.Memory || context.InMemory(), context.SessionName(),
                                       database, context.DatabaseFileName(), ref.Alias);
}

void Append(std::string& list, const std::string& name) {
  if (!list.empty()) list += ";";
  list += name;
}

}  // namespace

std::unique_ptr<TVlmQueryOperator> TVelTreeBuilder::BuildSelect(TVelSQLSelect& select,
                                                                TVlmStatementContext& context) {
  if (select.TableRefs.size() != 1 ||
      select.TableRefs[0]->RefKind != TVlmTableReference::Kind::Table) {
    NotYet("joins are");
  }
  bool computed = false;
  bool aggregate = false;
  if (!select.SelectAll) {
    for (const TVlmSelectListItem& item : select.SelectList) {
      if (!item.IsExpression) continue;
      computed = true;
      aggregate = aggregate || item.Expression->HasAggregate();
    }
  }
  const bool grouping = !select.GroupFields.Empty() || aggregate;

  std::unique_ptr<TVelAO> top = BuildTable(*select.TableRefs[0], context);
  if (grouping) {
    top = std::make_unique<TVelAOGroupBy>(std::move(top), select.GroupFields);
  } else if (computed) {
    // Computed items over one table are evaluated row by row and materialised.
    top = std::make_unique<TVelAOTableExpr>(std::move(top));
  }
  top->SetQueryContext(&context);

  if (select.WhereExpr) select.WhereExpr->PushDown(top.get());
  static const std::vector<TVlmSelectListItem> kAll;
  top->Project(select.SelectAll ? kAll : select.SelectList, select.IsDistinct);
  // HAVING is judged on each group's row once its aggregates are complete
  // (also a condition on group columns only: it holds for the whole group).
  if (select.HavingExpr && select.HavingExpr->Root() != nullptr) {
    if (!grouping) NotYet("HAVING without grouping is");
    top->SetFilter(std::move(select.HavingExpr));
  }
  // What no operator could take (a column of no table) is an error.
  if (select.WhereExpr && select.WhereExpr->Root() != nullptr) {
    throw VlmException(1069, "", {select.WhereExpr->GetText(nullptr)});
  }

  std::string sort, desc, nocase;
  for (const TVlmSortSpecification& spec : select.SortSpecs) {
    std::vector<int32_t> found;
    if (top->FindColumns(spec.ColumnName, spec.TableQualifier, &found, !grouping) == 0) {
      throw VlmException(1051, "", {spec.ColumnName});
    }
    const std::string& name = top->Column(found[0]).Name;
    Append(sort, name);
    if (spec.Descending) Append(desc, name);
    if (spec.CaseInsensitive) Append(nocase, name);
  }
  if (!sort.empty()) top->SetSort(sort, desc, nocase);
  if (select.TopCount >= 0) top->SetTop(select.TopStart, select.TopCount);
  return top;
}

std::unique_ptr<TVlmQueryOperator> TVelTreeBuilder::BuildUnion(TVelSQLUnion& query,
                                                               TVlmStatementContext& context) {
  TVlmQueryExprNode* node = query.RootNode();
  if (node->Op != TVlmQueryExprNode::Operation::Select) NotYet("UNION, INTERSECT and EXCEPT are");
  return BuildSelect(*node->Select, context);
}

}  // namespace vel
