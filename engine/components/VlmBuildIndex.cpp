/*
 * Lays out a fixed-size progress dialog with a centred table label and a white-to-blue gauge. At
 * most one such window is kept, in a function-local static driven by the start, step and finish
 * calls. Each call updates the gauge before the listener is told. A display probe that tests can
 * replace decides whether windows can be shown, falling back to the environment.
 */
#include "engine/components/VlmBuildIndex.h"

#include <cstdlib>
#include <memory>
#include <utility>

namespace vel {

TFormBuildIndex::TFormBuildIndex(TComponent* owner) : TForm(owner) {
  SetName("FormBuildIndex");
  Caption = "Building indexes...";
  BorderStyle = TBorderStyle::bsDialog;
  ClientWidth = 242;
  ClientHeight = 76;
  Color = clBtnFace;
  Font.Name = "MS Sans Serif";
  lbTable.Left = 46;
  lbTable.Top = 13;
  lbTable.Width = 163;
  lbTable.Height = 13;
  lbTable.Alignment = TAlignment::taCenter;
  lbTable.AutoSize = false;
  FormCreate();
}

TFormBuildIndex::~TFormBuildIndex() {
  // The gauge is released before BeginDestroy so it goes ahead of the form's other children.
  FormDestroy();
  BeginDestroy();
}

void TFormBuildIndex::FormCreate() {
  gauge_ = std::make_unique<TVlmGauge>(this);
  gauge_->SetParent(this);
  gauge_->SetBounds(46, 49, 162, 27);
  gauge_->SetColor1(clWhite);
  gauge_->SetColor2(clBlue);
}

void TFormBuildIndex::FormDestroy() { gauge_.reset(); }

namespace {

// Used only from the thread that drives the components.
std::unique_ptr<TFormBuildIndex>& ShownWindow() {
  static std::unique_ptr<TFormBuildIndex> window;
  return window;
}

std::function<bool()>& DisplayProbe() {
  static std::function<bool()> probe;
  return probe;
}

std::function<void(const TFormBuildIndex*)>& Listener() {
  static std::function<void(const TFormBuildIndex*)> listener;
  return listener;
}

void Tell() {
  if (Listener()) Listener()(ShownWindow().get());
}

bool EnvironmentHasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

}  // namespace

void vlBuildIndexWindowStart(const std::string& table_name, double percent) {
  auto window = std::make_unique<TFormBuildIndex>();
  window->lbTable.Caption = table_name;
  // Rounds half to even: 12.5 becomes 12 and 13.5 becomes 14.
  window->Gauge()->SetProgress(RoundHalfEven(percent));
  window->Show();
  // Assigning destroys any window a previous start left shown; the listener is told only after the
  // new one is in place.
  ShownWindow() = std::move(window);
  Tell();
}

void vlBuildIndexWindowStep(double percent) {
  if (!ShownWindow()) return;
  ShownWindow()->Gauge()->SetProgress(RoundHalfEven(percent));
  Tell();
}

void vlBuildIndexWindowFinish(double percent) {
  if (!ShownWindow()) return;
  ShownWindow()->Gauge()->SetProgress(RoundHalfEven(percent));
  // Progress is set before the window is destroyed; the listener then gets null.
  ShownWindow().reset();
  Tell();
}

TFormBuildIndex* vlBuildIndexWindow() { return ShownWindow().get(); }

bool vlDisplayAvailable() {
  const auto& probe = DisplayProbe();
  return probe ? probe() : EnvironmentHasDisplay();
}

void vlSetBuildIndexWindowListener(std::function<void(const TFormBuildIndex*)> listener) {
  Listener() = std::move(listener);
}

void vlSetDisplayProbe(std::function<bool()> probe) { DisplayProbe() = std::move(probe); }

}  // namespace vel
