#pragma once

#include <string>

#include "engine/platform/Controls.h"

namespace vel {

// A progress bar that fills from the left with a vertical colour gradient
// (Color1 at the top, Color2 at the bottom) and draws a caption over it.
// Min < Max always holds and Progress lies in Min..Max: setters refuse
// values that would break that.
class TVlmGauge : public TGraphicControl {
 public:
  explicit TVlmGauge(TComponent* owner = nullptr);
  ~TVlmGauge() override;

  int Min() const { return min_; }
  void SetMin(int value);
  int Max() const { return max_; }
  void SetMax(int value);
  int Progress() const { return progress_; }
  void SetProgress(int value) { SetProgressValue(value, false); }
  TColor Color1() const { return color1_; }
  void SetColor1(TColor value);
  TColor Color2() const { return color2_; }
  void SetColor2(TColor value);
  TColor Backcolor() const { return backcolor_; }
  void SetBackcolor(TColor value);
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);
  bool Autocaption() const { return autocaption_; }
  void SetAutocaption(bool value);

  // The gradient, sized when the gauge was created.
  const TRgbImage& GradientBitmap() const { return gradient_; }

 protected:
  void Paint() override;

 private:
  // A forced update skips the equality and range tests.
  void SetProgressValue(int value, bool forced);
  void BuildGradient();

  int min_ = 1;
  int max_ = 100;
  int progress_ = 1;
  TColor color1_ = clWhite;
  TColor color2_ = clYellow;
  TColor backcolor_ = clWhite;
  std::string caption_ = "TVlmGauge";
  bool autocaption_ = false;
  TRgbImage gradient_;
};

}  // namespace vel
