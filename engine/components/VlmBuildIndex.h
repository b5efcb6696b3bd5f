#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/components/VlmGauge.h"
#include "engine/platform/Controls.h"

namespace vel {

// The "Building indexes..." window a table shows while it rebuilds indexes
// and no progress handler of the application takes the events.
class TFormBuildIndex : public TForm {
 public:
  explicit TFormBuildIndex(TComponent* owner = nullptr);
  ~TFormBuildIndex() override;

  TLabel lbTable;
  TVlmGauge* Gauge() const { return gauge_.get(); }

 private:
  void FormCreate();
  void FormDestroy();

  // Owned here (destroyed before the form's other children).
  std::unique_ptr<TVlmGauge> gauge_;
};

// The three-call protocol that drives the window: start (table name,
// percent), step (percent), finish (percent). Percent is rounded to the
// nearest integer, halves to even. Steps and finishes without a shown
// window do nothing.
void vlBuildIndexWindowStart(const std::string& table_name, double percent);
void vlBuildIndexWindowStep(double percent);
void vlBuildIndexWindowFinish(double percent);
// The window currently shown, or null.
TFormBuildIndex* vlBuildIndexWindow();
// Told after every start and step (with the window) and finish (with null):
// what puts the window on a screen follows it through this.
void vlSetBuildIndexWindowListener(std::function<void(const TFormBuildIndex*)> listener);

// Whether windows can be shown: a display is set in the environment
// (DISPLAY or WAYLAND_DISPLAY). Replaceable for tests; null restores it.
bool vlDisplayAvailable();
void vlSetDisplayProbe(std::function<bool()> probe);

}  // namespace vel
