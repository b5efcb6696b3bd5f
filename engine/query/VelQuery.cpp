/*
 * Implements an SQL query dataset. SetSQL scans the text for parameter markers and builds the
 * parameter list and a run text in which each ? becomes a quoted named marker. Run hands that text
 * to the script processor, and can keep a processor for reruns while only parameter values change.
 * OpenCursor runs a selection and points the inherited table cursor at its result table. A nested
 * context gives statements access to the query and wraps each writing statement in a transaction
 * or savepoint, and a master link reopens the query when a master dataset moves.
 */
#include "engine/query/VelQuery.h"

#include <algorithm>
#include <vector>

#include "engine/components/VelDatabaseManager.h"
#include "engine/components/VelSession.h"
#include "engine/dataset/VelTable.h"
#include "engine/exec/VelAO.h"
#include "engine/exec/VelAOTable.h"
#include "engine/exec/VelTreeBuilder.h"
#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/platform/DataLink.h"
#include "engine/platform/Field.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VlmExpression.h"
#include "engine/sql/VlmSQLProcessor.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

// One marker in the SQL text: Begin and End bracket the text to replace, and Name is the bare
// name, the quoted name without delimiters, or the 1-based ordinal of a ?.
struct TMarker {
  size_t Begin = 0;  // offset of ":" or "?"
  size_t End = 0;    // offset after the marker
  std::string Name;
  bool Positional = false;
  bool Colon = false;  // "::", a literal colon
};

// Any byte of 0x80 or above counts, so a UTF-8 name continues across its multibyte characters.
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '#' || c == '@' || u >= 0x80;
}

// The parameter markers of an SQL text, outside quoted literals, bracketed
// names and comments.
std::vector<TMarker> FindMarkers(const std::string& text) {
  std::vector<TMarker> markers;
  int32_t positional = 0;
  size_t i = 0;
  const size_t n = text.size();
  // Leaves i one past the closing character, or at n + 1 when the text ends unclosed; a doubled
  // quote is an escaped quote, but ]] is not special inside brackets.
  auto skip_quoted = [&](char close) {
    for (++i; i < n; ++i) {
      if (text[i] != close) continue;
      if (close != ']' && i + 1 < n && text[i + 1] == close) {
        ++i;
        continue;
      }
      break;
    }
    ++i;
  };
  while (i < n) {
    const char c = text[i];
    const char next = i + 1 < n ? text[i + 1] : '\0';
    if (c == '\'' || c == '"') {
      skip_quoted(c);
    } else if (c == '[') {
      skip_quoted(']');
    } else if (c == '-' && next == '-') {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '/' && next == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == ':' && next == ':') {
      // Recorded only so SetSQL writes one literal colon in its place; it never names a parameter.
      markers.push_back({i, i + 2, "", false, true});
      i += 2;
    } else if (c == ':' && (next == '"' || next == '\'' || next == '[')) {
      // Quoting lets a name contain spaces: for :"a b" at offset 0, open is 1, the closing quote
      // is at 5, Name is "a b" and End is 6.
      const size_t begin = i;
      ++i;
      const size_t open = i;
      skip_quoted(next == '[' ? ']' : next);
      const size_t close = std::min(i, n) - 1;
      markers.push_back(
          {begin, std::min(i, n), text.substr(open + 1, close - open - 1), false, false});
    } else if (c == ':' && IsNameChar(next)) {
      const size_t begin = i++;
      while (i < n && IsNameChar(text[i])) ++i;
      markers.push_back({begin, i, text.substr(begin + 1, i - begin - 1), false, false});
    } else if (c == '?') {
      // Numbered in text order, so the second ? is named "2".
      markers.push_back({i, i + 1, std::to_string(++positional), true, false});
      ++i;
    } else {
      ++i;
    }
  }
  return markers;
}

}  // namespace

// The statements' view of the query.
class TVelQuery::TContext : public TVlmStatementContext {
 public:
  explicit TContext(TVelQuery& query) : query_(query) {}

  std::unique_ptr<TVlmSubQuery> OpenSubQuery(const std::string& sql) override;
  int32_t LastAutoInc(const std::string& table, const std::string& password, bool memory) override;
  std::string DatabaseName() override { return query_.DatabaseName(); }
  std::string DatabaseFileName() override { return query_.DatabaseFileName(); }
  std::string SessionName() override { return query_.SessionName(); }
  bool InMemory() override { return query_.InMemory(); }
  bool RequestLive() override { return query_.request_live_; }
  void SetReadOnly(bool read_only) override { query_.read_only_result_ = read_only; }
  TVlmTreeBuilder& TreeBuilder() override { return *query_.builder_; }
  TParams* StatementParams() override { return &query_.params_; }
  void SetRowsAffected(int32_t rows) override { query_.rows_affected_ = rows; }

  // Reading statements, and locations that are read-only, in memory or stored in memory, get no
  // transaction; both pointers stay null and EndStatement does nothing.
  void BeginStatement(bool writes) override {
    unit_ = nullptr;
    savepoint_ = nullptr;
    TVelDatabaseManager* location = query_.DatabaseManager();
    if (!writes || location == nullptr || location->ReadOnly() || location->InMemory() ||
        location->StoreMode() == kStoreMemory) {
      return;
    }
    // Inside a transaction the statement joins it; a savepoint undoes the
    // statement alone when it fails.
    if (location->InTransaction()) {
      if (location->MarkSavepoint()) savepoint_ = location;
      return;
    }
    // Remembered in unit_, so EndStatement commits or rolls back only a transaction that this
    // statement started.
    location->StartTransaction();
    unit_ = location;
  }

  void EndStatement(bool succeeded) override {
    // Each pointer is cleared before its location is used, so a repeated EndStatement finds
    // nothing left to finish.
    if (TVelDatabaseManager* location = savepoint_) {
      savepoint_ = nullptr;
      if (succeeded) {
        location->ReleaseSavepoint();
        return;
      }
      try {
        location->RollBackToSavepoint();
      } catch (const std::exception&) {
        // The statement's own error is the one to report (a rollback that
        // did not finish leaves a transaction that cannot commit).
      }
      return;
    }
    TVelDatabaseManager* location = unit_;
    unit_ = nullptr;
    if (location == nullptr) return;
    if (succeeded) {
      location->CommitTransaction();
      return;
    }
    try {
      location->RollBackTransaction();
    } catch (const std::exception&) {
      // The statement's own error is the one to report.
    }
  }

 private:
  TVelQuery& query_;
  // The location whose transaction the running statement started.
  TVelDatabaseManager* unit_ = nullptr;
  // The location where the running statement marked a savepoint.
  TVelDatabaseManager* savepoint_ = nullptr;
};

namespace {

// A sub-query: a query of its own in the outer query's database.
class TSubQuery : public TVlmSubQuery {
 public:
  // Copies session, database, file name and memory mode from the outer query and opens at once;
  // with the parameter check off, SetSQL builds no parameter list.
  TSubQuery(TVelQuery& outer, const std::string& sql) {
    query_.SetSessionName(outer.SessionName());
    query_.SetDatabaseName(outer.DatabaseName());
    if (!outer.DatabaseFileName().empty()) query_.SetDatabaseFileName(outer.DatabaseFileName());
    query_.SetInMemory(outer.InMemory());
    query_.SetParamCheck(false);
    query_.SetSQL(sql);
    query_.Open();
  }

  bool Eof() override { return query_.Eof(); }
  void Next() override { query_.Next(); }
  void FirstColumn(TVlmValue& value) override { query_.GetFieldValueByOutputField(value, 0, true); }
  // The first call reads every first-column value into values_ and leaves the query at its end;
  // later calls search only that list.
  bool Locate(const TVlmValue& value) override {
    if (!loaded_) {
      for (query_.First(); !query_.Eof(); query_.Next()) {
        query_.GetFieldValueByOutputField(values_.emplace_back(), 0, true);
      }
      loaded_ = true;
    }
    for (const TVlmValue& v : values_) {
      if (!v.IsNull() && !value.IsNull() && CompareValues(v, value, false, false) == 0) {
        return true;
      }
    }
    return false;
  }

 private:
  TVelQuery query_;
  bool loaded_ = false;
  std::vector<TVlmValue> values_;
};

}  // namespace

std::unique_ptr<TVlmSubQuery> TVelQuery::TContext::OpenSubQuery(const std::string& sql) {
  return std::make_unique<TSubQuery>(query_, sql);
}

// Opens the named table with its own cursor in this session, in the memory database when the
// caller or the query asks for memory, and narrows its last record id to 32 bits.
int32_t TVelQuery::TContext::LastAutoInc(const std::string& table, const std::string& password,
                                         bool memory) {
  TVelTable t;
  t.SetSessionName(query_.SessionName());
  if (memory || query_.InMemory()) {
    t.SetInMemory(true);
    t.SetDatabaseName("MEMORY");
  } else {
    t.SetDatabaseName(query_.DatabaseName());
    if (!query_.DatabaseFileName().empty()) t.SetDatabaseFileName(query_.DatabaseFileName());
  }
  t.SetTableName(table);
  t.SetPassword(password);
  t.Open();
  return static_cast<int32_t>(t.GetLastRecordId());
}

// Follows the master data source.
class TVelQuery::TMasterLink : public TDataLink {
 public:
  explicit TMasterLink(TVelQuery& query) : query_(query) {}

 protected:
  void ActiveChanged() override {
    if (query_.Active()) query_.RefreshParams();
  }
  // Only a call without a field refreshes; a change reported for a single field does not.
  void RecordChanged(TField* field) override {
    if (field == nullptr && query_.Active()) query_.RefreshParams();
  }
  void CheckBrowseMode() override {
    if (query_.Active()) query_.CheckBrowseMode();
  }

 private:
  TVelQuery& query_;
};

TVelQuery::TVelQuery(TComponent* owner)
    : TVelDataset(owner),
      builder_(std::make_unique<TVelTreeBuilder>()),
      context_(std::make_unique<TContext>(*this)),
      master_link_(std::make_unique<TMasterLink>(*this)) {}

// A Close that throws is swallowed here; the link is then detached so it stops calling back into
// this object.
TVelQuery::~TVelQuery() {
  try {
    Close();
  } catch (const std::exception&) {
  }
  master_link_->SetDataSource(nullptr);
}

// The same text keeps the open state and parameters; other text closes the query and rebuilds the
// parsed text, the run text and, with param_check_, the parameters.
void TVelQuery::SetSQL(std::string text) {
  if (text == sql_) return;
  Close();
  data_.clear();
  sql_ = std::move(text);
  const std::vector<TMarker> markers = FindMarkers(sql_);
  // The parsed text: every marker becomes "?", "::" a colon.
  parsed_text_.clear();
  size_t at = 0;
  // For a = :x AND b = ? the parsed text is a = ? AND b = ?.
  for (const TMarker& m : markers) {
    parsed_text_.append(sql_, at, m.Begin - at);
    parsed_text_ += m.Colon ? ":" : "?";
    at = m.End;
  }
  parsed_text_.append(sql_, at, std::string::npos);
  // The text handed to the processor: the lexer knows named markers only,
  // "?" becomes :"n".
  sql_run_text_.clear();
  at = 0;
  // Named and colon markers stay as written, so a = :x AND b = ? becomes a = :x AND b = :"1".
  for (const TMarker& m : markers) {
    if (!m.Positional) continue;
    sql_run_text_.append(sql_, at, m.Begin - at);
    sql_run_text_ += ":\"" + m.Name + "\"";
    at = m.End;
  }
  sql_run_text_.append(sql_, at, std::string::npos);
  if (!param_check_) return;
  TParams fresh;
  for (const TMarker& m : markers) {
    // One parameter per distinct name, compared ignoring case, in order of first appearance; a
    // parameter already present under that name is copied over, type and value.
    if (m.Colon || fresh.FindParam(m.Name) != nullptr) continue;
    TParam& p = fresh.CreateParam(TFieldType::ftUnknown, m.Name);
    if (const TParam* old = params_.FindParam(m.Name)) p = *old;
  }
  params_ = std::move(fresh);
}

// Only names this query already has are copied; others are ignored, and unmatched own parameters
// keep their values.
void TVelQuery::SetParams(const TParams& params) {
  for (int32_t i = 0; i < params.Count(); ++i) {
    const TParam& p = params.Items(i);
    if (TParam* mine = params_.FindParam(p.Name())) *mine = p;
  }
}

void TVelQuery::SetRequestLive(bool value) {
  Close();
  request_live_ = value;
}

TDataSource* TVelQuery::DataSource() const { return master_link_->DataSource(); }

void TVelQuery::SetDataSource(TDataSource* source) {
  if (source != nullptr && source->DataSet() == this) throw VlmException(1056, "");
  master_link_->SetDataSource(source);
}

// Fills each parameter from the master field of the same name when it has no value or was filled
// from the master before; a value set by the caller is left alone. Names filled once stay in
// master_filled_, so every later master record overwrites them.
void TVelQuery::SetParamsFromMaster() {
  TDataSet* master = master_link_->DataSet();
  if (master == nullptr) return;
  for (int32_t i = 0; i < params_.Count(); ++i) {
    TParam& p = params_.Items(i);
    const bool from_master =
        std::find_if(master_filled_.begin(), master_filled_.end(), [&](const std::string& n) {
          return SameText(n, p.Name());
        }) != master_filled_.end();
    if (!p.IsNull() && !from_master) continue;
    const TField& f = *master->FieldByName(p.Name());
    if (!from_master) master_filled_.push_back(p.Name());
    // A null master value clears the parameter but takes the field's type, giving a typed null.
    if (f.IsNull()) {
      p.Clear();
      p.SetDataType(f.DataType());
      continue;
    }
    switch (f.DataType()) {
      case TFieldType::ftSmallint:
        p.SetAsSmallInt(static_cast<int16_t>(f.AsInteger()));
        break;
      case TFieldType::ftWord:
        p.SetAsWord(static_cast<uint16_t>(f.AsInteger()));
        break;
      case TFieldType::ftInteger:
      case TFieldType::ftAutoInc:
        p.SetAsInteger(f.AsInteger());
        break;
      case TFieldType::ftLargeint:
        p.SetAsLargeInt(f.AsLargeInt());
        break;
      case TFieldType::ftFloat:
        p.SetAsFloat(f.AsFloat());
        break;
      case TFieldType::ftCurrency:
        p.SetAsCurrency(f.AsFloat());
        break;
      case TFieldType::ftBoolean:
        p.SetAsBoolean(f.AsBoolean());
        break;
      case TFieldType::ftDate:
        p.SetAsDate(f.AsDateTime());
        break;
      case TFieldType::ftTime:
        p.SetAsTime(f.AsDateTime());
        break;
      case TFieldType::ftDateTime:
        p.SetAsDateTime(f.AsDateTime());
        break;
      default:
        p.SetAsString(f.AsString());
        break;
    }
  }
}

// Reopens only when the master is open and not in set-key state; DisableControls and
// EnableControls stay paired even when reopening throws.
void TVelQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSet* master = master_link_->DataSet();
    if (master != nullptr && master->Active() && master->State() != TDataSetState::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// A rerun needs every marker, after substituting current values, to give the same token kind and
// reserved word as at keep time, and the same text unless the marker is a value parameter. A value
// marker only has to read as a literal, and its value goes to PrepareRerun. Any mismatch returns
// false so Run builds a new processor.
bool TVelQuery::RunKept() {
  if (!kept_ || markers_.size() != kept_tokens_.size()) return false;
  kept_values_.resize(markers_.size());
  for (size_t i = 0; i < markers_.size(); ++i) {
    TToken t = *markers_[i];
    TVelLexer::SubstituteParam(params_, t);
    const TToken& was = kept_tokens_[i];
    if (t.Kind != was.Kind || t.ReservedWord != was.ReservedWord) return false;
    if (kept_value_params_[i]) {
      // A number that does not read fails in the parser, with its error.
      if (!LiteralValue(t, kept_values_[i])) return false;
    } else if (t.Text != was.Text || t.WideText != was.WideText) {
      return false;
    }
  }
  kept_->PrepareRerun(kept_values_);
  try {
    kept_->ExecuteAll(*context_);
  } catch (...) {
    // A failed rerun drops the kept processor, so the next run builds a fresh one.
    kept_.reset();
    throw;
  }
  return true;
}

// Returns the processor that ran, or null when it is kept in kept_. The first run of a text
// executes the run text directly; only a later run of unchanged SQL lexes once into lexed_,
// collects the markers and may keep a processor.
std::unique_ptr<TSQLScriptProcessor> TVelQuery::Run(bool keep) {
  rows_affected_ = -1;
  read_only_result_ = false;
  if (master_link_->DataSource() != nullptr) SetParamsFromMaster();
  std::unique_ptr<TSQLScriptProcessor> processor;
  if (run_sql_ == sql_ && !run_sql_.empty()) {
    if (!lexed_) {
      lexed_ = std::make_unique<std::vector<TSQLCommand>>(TVelLexer::Lex(run_text_));
      markers_.clear();
      for (const TSQLCommand& c : *lexed_) {
        for (const TToken& t : c.Tokens) {
          // markers_ points into lexed_, so it is cleared whenever lexed_ is reset or rebuilt.
          if (t.Kind == TTokenKind::tktParam) markers_.push_back(&t);
        }
      }
    }
    if (keep && RunKept()) return nullptr;
    kept_.reset();
    processor = std::make_unique<TSQLScriptProcessor>(run_text_, &params_, *lexed_);
    // kept_value_params_ is passed here and later read by RunKept to tell which markers may change
    // value.
    if (keep && processor->KeepForRerun(*lexed_, kept_value_params_)) {
      kept_tokens_.clear();
      for (const TToken* m : markers_) {
        TToken t = *m;
        TVelLexer::SubstituteParam(params_, t);
        kept_tokens_.push_back(std::move(t));
      }
      processor->ExecuteAll(*context_);
      kept_ = std::move(processor);
      return nullptr;
    }
  } else {
    lexed_.reset();
    markers_.clear();
    kept_.reset();
    run_sql_ = sql_;
    run_text_ = sql_run_text_;
    processor = std::make_unique<TSQLScriptProcessor>(run_text_, &params_);
  }
  processor->ExecuteAll(*context_);
  return processor;
}

// Holds the session lock and marks the statement use of the database during the run, clearing the
// mark on both the normal and the exception path.
void TVelQuery::ExecSQL() {
  TVelSessionLock lock(DatasetSession());
  SetDatabaseUse(kUseStatement, true);
  try {
    Run(true);
  } catch (...) {
    SetDatabaseUse(kUseStatement, false);
    throw;
  }
  SetDatabaseUse(kUseStatement, false);
}

// With a processor already present, only the inherited cursor reopens. Otherwise the statements
// run, and the database, file name and memory setting switch to the result table's for the
// inherited open, then are restored on success and on failure.
void TVelQuery::OpenCursor(bool info_query) {
  if (processor_) {
    TVelDataset::OpenCursor(info_query);
    return;
  }
  TVelSessionLock lock(DatasetSession());
  const std::string database_name = DatabaseName();
  const std::string database_file = DatabaseFileName();
  const bool in_memory = InMemory();
  auto restore = [&] {
    SetDatabaseName(database_name);
    SetDatabaseFileName(database_file);
    SetInMemory(in_memory);
  };
  SetDatabaseUse(kUseStatement, true);
  try {
    processor_ = Run(false);
    TVelTable* table = processor_->GetResultDataset();
    // Statements without a result dataset cannot back a cursor.
    if (table == nullptr) throw VlmException(1088, "");
    TVlmQueryOperator& root = processor_->GetResultTree();
    SetDatabaseUse(kUseStatement, false);

    // A cursor over the result table.
    SetDatabaseName(table->DatabaseName());
    SetDatabaseFileName(table->DatabaseFileName());
    SetInMemory(table->InMemory());
    SetTableName(table->TableName());
    SetPassword(table->Password());
    auto* op = dynamic_cast<TVelAO*>(&root);
    if (root.IsLive() && op != nullptr) {
      SetSqlFilter(op->SqlFilter());
      SetRowLimits(op->TopStart(), op->TopCount());
      auto* base = dynamic_cast<TVelAOTable*>(op);
      if (base != nullptr && !base->OutputNames().empty()) {
        SetOutputFields(base->OutputNames(), base->OutputAliases(), true);
        SetOutputFieldMode(true);
      }
    } else {
      SetSqlFilter(nullptr);
      // A sorted result counts its row window in the cursor.
      if (op != nullptr && !op->SortColumns().empty()) {
        SetRowLimits(op->TopStart(), op->TopCount());
      } else {
        SetRowLimits(-1, -1);
      }
      if (!table->OutputNames().empty()) {
        SetOutputFields(table->OutputNames(), table->OutputAliases(), true);
        SetOutputFieldMode(true);
      }
    }
    SetDistinctFields(table->DistinctFields());
    if (!table->IndexName().empty()) {
      SetIndexName(table->IndexName());
    } else {
      SetIndexFieldNames(table->IndexFieldNames());
    }
    // Editable only if a live result was requested, the root is live and no statement set
    // read-only; request_live_ with a non-live root gives a read-only cursor.
    SetReadOnly(!(request_live_ && root.IsLive()) || read_only_result_);
    TVelDataset::OpenCursor(info_query);
  } catch (...) {
    SetDatabaseUse(kUseStatement, false);
    SetSqlFilter(nullptr);
    processor_.reset();
    restore();
    throw;
  }
  restore();
}

void TVelQuery::CloseCursor() {
  TVelDataset::CloseCursor();
  SetSqlFilter(nullptr);
  SetOutputFieldMode(false);
  // Freeing the statements drops their temporary result tables.
  processor_.reset();
}

}  // namespace vel
