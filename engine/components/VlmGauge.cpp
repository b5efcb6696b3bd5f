/*
 * Draws a framed progress bar as a graphic control. A cached gradient bitmap, rebuilt whenever
 * either colour changes, is stretched over the filled part, and the rest is painted in backcolor_.
 * The caption is centred over both. Progress stays between min_ and max_, whose setters keep min_
 * below max_.
 */
#include "engine/components/VlmGauge.h"

namespace vel {

TVlmGauge::TVlmGauge(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 200, 40);
  gradient_.Resize(Width(), Height() - 5, color1_);
  BuildGradient();
}

TVlmGauge::~TVlmGauge() { BeginDestroy(); }

void TVlmGauge::BuildGradient() {
  const TColor c1 = ColorToRGB(color1_);
  const TColor c2 = ColorToRGB(color2_);
  const int r1 = RedOf(c1), g1 = GreenOf(c1), b1 = BlueOf(c1);
  const int r2 = RedOf(c2), g2 = GreenOf(c2), b2 = BlueOf(c2);
  TCanvas canvas(gradient_);
  const int w = gradient_.Width();
  const int h = gradient_.Height();
  // Bands run from color1_ at band 0 to color2_ at band 255, band i covering rows i*h/256 to
  // (i+1)*h/256; with the 35-row bitmap made by the constructor, many bands cover no rows.
  for (int i = 0; i <= 255; ++i) {
    const TColor band = RGBColor(r1 + MulDiv(i, r2 - r1, 255), g1 + MulDiv(i, g2 - g1, 255),
                                 b1 + MulDiv(i, b2 - b1, 255));
    canvas.FillRect(0, MulDiv(i, h, 256), w, MulDiv(i + 1, h, 256), band);
  }
}

void TVlmGauge::Paint() {
  if (!Visible()) return;
  TCanvas& c = Canvas();
  const int w = Width();
  const int h = Height();
  c.FrameRect(1, 1, w, h, 2, clBlack);
  // With min 0, max 200 and progress 50 the percent is 25, so a 162-pixel gauge fills 159 * 25 /
  // 100 = 39 pixels.
  const int percent = RoundHalfEven(static_cast<double>(progress_ - min_) /
                                    static_cast<double>(max_ - min_) * 100.0);
  const int filled = (w - 3) * percent / 100;
  if (filled != 0) c.StretchDraw(2, 2, filled + 1, h - 2, gradient_);
  if (percent < 100) c.FillRect(filled + 2, 2, w - 2, h - 2, backcolor_);
  c.DrawCenteredText(0, 0, w, h, caption_);
}

void TVlmGauge::SetBackcolor(TColor value) {
  if (value == backcolor_) return;
  backcolor_ = value;
  Invalidate();
}

void TVlmGauge::SetColor1(TColor value) {
  if (value == color1_) return;
  color1_ = value;
  BuildGradient();
  Invalidate();
}

void TVlmGauge::SetColor2(TColor value) {
  if (value == color2_) return;
  color2_ = value;
  BuildGradient();
  Invalidate();
}

void TVlmGauge::SetCaption(const std::string& value) {
  if (value == caption_) return;
  caption_ = value;
  Repaint();
}

void TVlmGauge::SetMin(int value) {
  if (value == min_ || value >= max_) return;
  min_ = value;
  if (progress_ < min_) progress_ = min_;
  Invalidate();
}

void TVlmGauge::SetMax(int value) {
  if (value == max_ || value <= min_) return;
  max_ = value;
  if (progress_ > max_) progress_ = max_;
  // The caption shows max_, so an auto caption is rewritten.
  if (autocaption_) SetProgressValue(progress_, true);
  Invalidate();
}

void TVlmGauge::SetProgressValue(int value, bool forced) {
  // Unforced calls ignore an unchanged or out-of-range value; forced ones rewrite the caption
  // regardless, for example "3/10" for progress 3 of 10.
  if (!forced && (value == progress_ || value > max_ || value < min_)) return;
  progress_ = value;
  caption_ = std::to_string(progress_) + "/" + std::to_string(max_);
  Repaint();
}

void TVlmGauge::SetAutocaption(bool value) {
  if (value == autocaption_) return;
  autocaption_ = value;
  if (value) SetProgressValue(progress_, true);
  Invalidate();
}

}  // namespace vel
