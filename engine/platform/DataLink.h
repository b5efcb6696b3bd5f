#pragma once

#include <vector>

#include "engine/platform/Component.h"

namespace vel {

class TDataSet;
class TField;
class TDataLink;

// What a dataset tells the links of its data sources.
enum class TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateState,
  deCheckBrowseMode,
};

// Connects data links (controls, detail datasets) to one dataset.
class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value; }

  // For datasets and links.
  void NotifyDataLinks(TDataEvent event, TField* field);
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

 private:
  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  std::vector<TDataLink*> links_;
};

// A link to a data source; it is active while the source's dataset is open.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return active_; }

  // Called by the data source.
  void DataEvent(TDataEvent event, TField* field);
  void UpdateActive();

 protected:
  virtual void ActiveChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* field) { (void)field; }
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void CheckBrowseMode() {}

 private:
  TDataSource* source_ = nullptr;
  bool active_ = false;
};

}  // namespace vel
