#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dataset/VelDataset.h"
#include "engine/platform/Params.h"
#include "engine/platform/Stream.h"
#include "engine/sql/VelLexer.h"

namespace vel {

class TDataSource;
class TSQLScriptProcessor;
class TVelTreeBuilder;

// The dataset through which SQL text runs; the ODBC driver and the shell use
// one per statement and nothing below it.
//
//   SetSQL(text)        one or more statements separated by ";". Changing the
//                       text closes the query; with ParamCheck (the default)
//                       Params is rebuilt from the markers of the text.
//   Params()            the parameters: ":name" (or :"quoted name") markers
//                       and positional "?" markers, named "1", "2", ... in
//                       order; markers inside quoted literals and comments do
//                       not count and "::" is a colon. A name that stays in
//                       the new text keeps its value.
//   ExecSQL()           runs every statement for its effect.
//   Open()/SetActive    runs every statement and becomes a cursor over the
//                       last one's result: editable with RequestLive when
//                       that is a single-table SELECT of plain columns,
//                       read-only otherwise. A last statement without a
//                       result fails with native error 1088 after it ran.
//                       Closing drops a temporary result table.
//   RowsAffected()      -1 when a run starts; the rows the last INSERT,
//                       UPDATE or DELETE of the run changed.
//   SetDataSource(src)  parameters without a value take the value of the
//                       master field of the same name before every run; a
//                       new master record reopens an open query.
//
// Every statement is one unit of work on the query's database: outside a
// transaction a statement's changes are committed when it returns, and a
// statement that fails changes nothing; inside a transaction of the
// database (TVelDatabase::StartTransaction) statements join it.
class TVelQuery : public TVelDataset {
 public:
  explicit TVelQuery(TComponent* owner = nullptr);
  ~TVelQuery() override;

  const std::string& SQL() const { return sql_; }
  void SetSQL(std::string text);
  TParams& Params() { return params_; }
  // Copies the values of params into the parameters of the same name.
  void SetParams(const TParams& params);
  // The platform's error for a name that is not a parameter.
  TParam& ParamByName(std::string_view name) { return params_.ParamByName(name); }
  bool ParamCheck() const { return param_check_; }
  void SetParamCheck(bool value) { param_check_ = value; }
  bool RequestLive() const { return request_live_; }
  void SetRequestLive(bool value);
  TDataSource* DataSource() const;
  // Native error 1056 when the source shows this query.
  void SetDataSource(TDataSource* source);

  void ExecSQL();
  int32_t RowsAffected() const { return rows_affected_; }

  // The text after the parameter parser: markers replaced by "?".
  const std::string& ParsedText() const { return parsed_text_; }

  // --- stored properties
  // Data: bytes a designer keeps with the query; dropped whenever the SQL
  // text changes. Written when present.
  const std::string& Data() const { return data_; }
  void SetData(std::string bytes) { data_ = std::move(bytes); }
  bool DataStored() const { return !data_.empty(); }
  void WriteData(TStream& stream) const;
  void ReadData(TStream& stream);
  // ParamData: the parameters with their types and values. Written when
  // there is at least one; reading replaces Params.
  bool ParamDataStored() const { return params_.Count() > 0; }
  void WriteParamData(TStream& stream) const;
  void ReadParamData(TStream& stream);

  // --- provider support: the hooks a data provider calls
  void PSExecute() { ExecSQL(); }
  // The field names of the default order: the open index's fields, else
  // those the text's ORDER BY names.
  std::vector<std::string> PSGetDefaultOrder();
  TParams& PSGetParams() { return params_; }
  // The one table the text reads or changes; "" when it names several.
  std::string PSGetTableName() const;
  // An empty text leaves SQL as it is.
  void PSSetCommandText(const std::string& text);
  // A non-empty collection gives its values; the query is closed.
  void PSSetParams(const TParams& params);

  // The fields that link the query to its master: for each parameter named
  // like a master field, that field, and the query's own field of that name
  // when it has one. Both lists are cleared first; empty without a master.
  void GetDetailLinkFields(std::vector<TField*>& master_fields,
                           std::vector<TField*>& detail_fields);

 protected:
  void OpenCursor(bool info_query) override;
  void CloseCursor() override;

 private:
  class TContext;
  class TMasterLink;
  friend class TContext;
  friend class TMasterLink;

  // Creates and runs a processor on the text; the statements run inside the
  // database reference taken for them.
  std::unique_ptr<TSQLScriptProcessor> Run(bool keep);
  // Runs the kept statements again when the parameters allow it; false
  // (nothing run) when the text must be parsed again.
  bool RunKept();
  void SetParamsFromMaster();
  void RefreshParams();
  std::string sql_;
  std::string parsed_text_;
  std::string data_;
  // The text handed to the processor: positional markers become named ones.
  std::string sql_run_text_;
  // The text of the last run and, from the second run of the same text
  // on, its commands lexed once (a prepared statement run again only
  // substitutes its parameters).
  std::string run_sql_;
  std::string run_text_;
  std::unique_ptr<std::vector<TSQLCommand>> lexed_;
  // The parameter markers of lexed_, by TToken::ParamIndex.
  std::vector<const TToken*> markers_;
  // ExecSQL's statements kept parsed for the next runs of the same text
  // (null when the text has statements that cannot run again), the
  // markers as they were substituted when it was parsed, and which markers
  // it takes the value of at every run (the others must come back with the
  // same substitution).
  std::unique_ptr<TSQLScriptProcessor> kept_;
  std::vector<TToken> kept_tokens_;
  std::vector<bool> kept_value_params_;
  std::vector<TVlmValue> kept_values_;
  TParams params_;
  bool param_check_ = true;
  bool request_live_ = false;
  bool read_only_result_ = false;
  int32_t rows_affected_ = -1;
  // Parameters that take their value from the master at every run.
  std::vector<std::string> master_filled_;
  std::unique_ptr<TSQLScriptProcessor> processor_;
  std::unique_ptr<TVelTreeBuilder> builder_;
  std::unique_ptr<TContext> context_;
  std::unique_ptr<TMasterLink> master_link_;
};

}  // namespace vel
