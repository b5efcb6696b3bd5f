#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/exec/VlmFieldLink.h"
#include "engine/sql/VelSQLCommand.h"
#include "engine/sql/VlmSqlFilter.h"

namespace vel {

class TVelScratchPool;
class TVelTable;

// Base of the relational operators. An operator produces rows through First /
// Next / Eof and exposes its columns by index. It is streaming (its row is
// computed from its children's rows) or materialised (its rows are in its own
// result table). A table operator is live: its result table is the base
// table itself, restricted by the operator's filter, row window and sort
// order, never copied.
class TVelAO : public TVlmQueryOperator {
 public:
  TVelAO();
  ~TVelAO() override;

  // --- row protocol
  void First();
  void Next();
  bool Eof();
  int32_t RecordCount();

  // --- set up by the tree builder
  void SetFilter(std::unique_ptr<TVlmExpression> filter) override;
  // start: 1-based first row delivered (-1 from the first); count: -1 for no limit.
  void SetTop(int32_t start, int32_t count);
  // Column names separated by ";" or ",".
  void SetSort(const std::string& columns, const std::string& descending,
               const std::string& case_insensitive);
  // Makes the list's columns the output, in order (an empty list: every
  // column); raises 33 for a column that does not exist.
  virtual void Project(const std::vector<TVlmSelectListItem>& list, bool distinct);
  void SetInto(const std::string& table, const std::string& database_name,
               const std::string& database_file, bool in_memory) override;

  void Open(bool top_level) override;
  bool IsLive() const override { return live_; }
  TVelTable* ResultTable() override { return result_table_.get(); }

  // --- columns (TVlmExprOperator)
  int FindColumns(std::string_view name, std::string_view qualifier, std::vector<int32_t>* list,
                  bool mark) override;
  TFieldType ColumnType(int32_t index) override;
  int32_t ColumnSize(int32_t index) override;
  std::string ColumnName(int32_t index) override;
  // Expressions read hidden columns too.
  void GetValue(TVlmValue& value, int32_t index) override { GetValue(value, index, true, false); }
  virtual void GetValue(TVlmValue& value, int32_t index, bool include_hidden, bool copy);
  TVlmExprOperator* LeftChild() override { return left_.get(); }
  TVlmExprOperator* RightChild() override { return right_.get(); }

  // --- what the component that shows the result needs
  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  const TVlmFieldLink& Column(int32_t index) const;
  // The output columns in output order (indexes into the columns).
  const std::vector<int32_t>& Projection() const { return projection_; }
  TVlmExpression* Filter() const { return filter_.get(); }
  // The filter as the result table's cursor applies it (live operators).
  TVelSqlFilter* SqlFilter() const { return sql_filter_.get(); }
  int32_t TopStart() const { return top_start_; }
  int32_t TopCount() const { return top_count_; }
  const std::string& SortColumns() const { return sort_columns_; }
  const std::string& DescColumns() const { return desc_columns_; }
  const std::string& TableName() const { return table_name_; }
  const std::string& Alias() const { return alias_; }
  bool Materialized() const { return materialized_; }
  // The column becomes part of the output.
  void Unhide(int32_t index) { columns_[static_cast<size_t>(index)].Hidden = false; }
  // The current row's position in the result table (materialised or live
  // operators), and moving back to one.
  int32_t Position();
  void SetPosition(int32_t position);
  // Sub-queries of computed columns and filters run in this context.
  void SetQueryContext(TVlmQueryContext* context) { query_context_ = context; }
  // Result tables of this operator and its children come from the pool and
  // go back to it.
  void SetScratchPool(const std::shared_ptr<TVelScratchPool>& pool);
  // A live operator's cursor keeps, besides the rows its own filter keeps,
  // only those whose column holds one of `keys` (none NULL); an index on the
  // column finds them. False (nothing changed) when the operator is not live
  // or the column is not one of its table's fields.
  bool RestrictToKeys(int32_t column, std::vector<TVlmValue> keys);

 protected:
  virtual void DoFirst() {}
  virtual void DoNext() {}
  virtual bool DoEof() { return true; }
  virtual int32_t DoRecordCount();
  // Whether "*" makes the matched columns visible (not for a group-by operator).
  virtual bool StarUnhides() const { return true; }
  // Writes the rows into a result table (the operators that stream).
  virtual void Materialize();
  // Selects (or creates) an index of the result table in the sort order.
  void ApplySort();
  // A live operator whose order no index gives and whose rows are few (a
  // selective filter, or TOP n kept as the n best rows while reading) sorts
  // them in memory and becomes a materialised copy of them in that order,
  // the row window applied; false when it stays live.
  bool SortLiveRows();
  // A live root with DISTINCT whose cursor (just built) shows at most a
  // quarter of the table becomes a copy of those rows, so that the cursor
  // showing the result does not work the distinct rows out again; false
  // when it stays live.
  bool CopyDistinctRows();
  // A live operator becomes a materialised copy of the base table's rows at
  // these cursor positions, in this order.
  void CopyLiveRows(const std::vector<int32_t>& positions);
  // Refreshes the columns' names from their sources and makes them unique.
  void MakeUniqueNames();
  // The column's name from the dataset that holds it or, through children,
  // from the operator that produces it.
  std::string GetColumnName(int32_t index, bool through_children);
  void CheckIndex(int32_t index, int32_t code) const;

  std::vector<TVlmFieldLink> columns_;
  std::vector<int32_t> projection_;
  std::unique_ptr<TVelTable> result_table_;
  std::unique_ptr<TVlmExpression> filter_;
  std::unique_ptr<TVlmSqlFilter> sql_filter_;
  // The filter plus a key restriction (RestrictToKeys).
  std::unique_ptr<TVelSqlFilter> key_filter_;
  std::unique_ptr<TVelAO> left_;
  std::unique_ptr<TVelAO> right_;
  int32_t top_start_ = -1;
  int32_t top_count_ = -1;
  std::string into_table_;
  std::string into_database_name_;
  std::string into_database_file_;
  bool into_in_memory_ = false;
  std::string table_name_;
  std::string alias_;
  bool materialized_ = false;
  bool top_level_ = false;
  bool live_ = false;
  bool left_null_ = false;
  bool right_null_ = false;
  bool has_computed_columns_ = false;
  std::string sort_columns_;
  std::string desc_columns_;
  std::string case_ins_columns_;
  std::string distinct_columns_;
  TVlmQueryContext* query_context_ = nullptr;  // not owned
  // The row window was applied while materialising (no cursor applies it again).
  bool window_applied_ = false;
  // While a live operator copies chosen rows: the base table and the rows'
  // positions in it, in output order.
  TVelTable* row_source_ = nullptr;
  const std::vector<int32_t>* row_positions_ = nullptr;
  std::shared_ptr<TVelScratchPool> scratch_pool_;
  // The shape of a result table taken from or going to the pool (empty: the
  // table is not one for the pool).
  std::string scratch_shape_;
};

}  // namespace vel
