/*
 * Passes dataset events through data sources to their links, and each link reacts only while
 * active. A dataset calls NotifyDataLinks on each source, and the source forwards the event to
 * every link. A state update is the exception: instead of being forwarded, it makes each link
 * recompute whether it is active.
 */
#include "engine/platform/DataLink.h"

#include <algorithm>

#include "engine/platform/DataSet.h"

namespace vel {

// Links are detached through a copy because each SetDataSource(nullptr) erases that link from
// links_.
TDataSource::~TDataSource() {
  BeginDestroy();
  for (TDataLink* l : std::vector<TDataLink*>(links_)) l->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) dataset_->RemoveDataSource(this);
  dataset_ = dataset;
  if (dataset_ != nullptr) dataset_->AddDataSource(this);
  // Changing the dataset can change whether each link is active.
  for (TDataLink* l : std::vector<TDataLink*>(links_)) l->UpdateActive();
}

void TDataSource::NotifyDataLinks(TDataEvent event, TField* field) {
  if (event == TDataEvent::deUpdateState) {
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->UpdateActive();
    return;
  }
  for (TDataLink* l : std::vector<TDataLink*>(links_)) l->DataEvent(event, field);
}

void TDataSource::AddDataLink(TDataLink* link) { links_.push_back(link); }

void TDataSource::RemoveDataLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

TDataLink::~TDataLink() {
  if (source_ != nullptr) source_->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_ != nullptr) source_->RemoveDataLink(this);
  source_ = source;
  if (source_ != nullptr) source_->AddDataLink(this);
  UpdateActive();
}

TDataSet* TDataLink::DataSet() const { return source_ != nullptr ? source_->DataSet() : nullptr; }

void TDataLink::UpdateActive() {
  // Active needs a source that is enabled and a dataset that is open; ActiveChanged runs only when
  // that answer flips, e.g. from false to true when the dataset opens.
  const bool now =
      source_ != nullptr && source_->Enabled() && DataSet() != nullptr && DataSet()->Active();
  if (now == active_) return;
  active_ = now;
  ActiveChanged();
}

void TDataLink::DataEvent(TDataEvent event, TField* field) {
  // An inactive link hears no events at all.
  if (!active_) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      RecordChanged(field);
      break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
      DataSetChanged();
      break;
    case TDataEvent::deLayoutChange:
      LayoutChanged();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deUpdateState:
      break;
  }
}

}  // namespace vel
