/*
 * Converts colours to plain RGB and draws into an in-memory RGB image through a canvas that clips
 * every write to the image. Each drawing call first resolves system colours through ColorToRGB,
 * then writes pixels only through TRgbImage::SetPixel, which drops coordinates outside the image.
 * FrameRect is built from four FillRect calls, and StretchDraw samples the source by nearest
 * pixel. Text is not rasterised: DrawCenteredText only records a positioned run that callers read
 * back through TextRuns.
 */
#include "engine/platform/Canvas.h"

#include <algorithm>
#include <cmath>

namespace vel {

TColor ColorToRGB(TColor color) {
  // With the top bit clear the colour is already plain, and only its low 24 bits are kept;
  // otherwise the low byte is a system colour index, and any index other than 5, 8 or 15 becomes
  // light grey.
  if ((color & 0x80000000u) == 0) return color & 0xFFFFFF;
  switch (color & 0xFF) {
    case 5:  // window
      return clWhite;
    case 8:  // window text
      return clBlack;
    case 15:  // button face
      return RGBColor(0xF0, 0xF0, 0xF0);
    default:
      return RGBColor(0xC0, 0xC0, 0xC0);
  }
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t p = static_cast<int64_t>(a) * b;
  const bool negative = (p < 0) != (c < 0);
  const uint64_t ap = static_cast<uint64_t>(p < 0 ? -p : p);
  const uint64_t ac = static_cast<uint64_t>(c < 0 ? -static_cast<int64_t>(c) : c);
  // Adding half the divisor before dividing the magnitudes rounds halves away from zero: MulDiv(7,
  // 1, 2) gives (7 + 1) / 2 = 4, and MulDiv(-7, 1, 2) gives -4.
  const int64_t q = static_cast<int64_t>((ap + ac / 2) / ac);
  return static_cast<int32_t>(negative ? -q : q);
}

int32_t RoundHalfEven(double value) {
  const double f = std::floor(value);
  const double diff = value - f;
  double r = f;
  // The fmod test rounds a half up only when the floor is odd: 2.5 stays 2 and 3.5 becomes 4,
  // while -2.5 (floor -3, which is odd) becomes -2.
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0)) r = f + 1.0;
  return static_cast<int32_t>(r);
}

void TRgbImage::Resize(int width, int height, TColor fill) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  const TColor c = ColorToRGB(fill);
  // Negative sizes become an empty image, and every pixel is refilled, so earlier contents are not
  // kept.
  rgb_.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3);
  for (size_t i = 0; i < rgb_.size(); i += 3) {
    rgb_[i] = RedOf(c);
    rgb_[i + 1] = GreenOf(c);
    rgb_[i + 2] = BlueOf(c);
  }
}

TColor TRgbImage::Pixel(int x, int y) const {
  const size_t i =
      (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
  return RGBColor(rgb_[i], rgb_[i + 1], rgb_[i + 2]);
}

void TRgbImage::SetPixel(int x, int y, TColor color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const TColor c = ColorToRGB(color);
  const size_t i =
      (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
  rgb_[i] = RedOf(c);
  rgb_[i + 1] = GreenOf(c);
  rgb_[i + 2] = BlueOf(c);
}

int TFont::TextWidth(const std::string& text) const {
  return CharWidth * static_cast<int>(text.size());
}

void TCanvas::FillRect(int left, int top, int right, int bottom, TColor color) {
  const TColor c = ColorToRGB(color);
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, image_->Width());
  bottom = std::min(bottom, image_->Height());
  // An empty or inverted rectangle after clipping leaves both loops without a pass.
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) image_->SetPixel(x, y, c);
  }
}

void TCanvas::FrameRect(int left, int top, int right, int bottom, int pen_width, TColor color) {
  const int w = std::max(pen_width, 1);
  const int ol = left - w / 2;
  const int ot = top - w / 2;
  // The pen is centred on the edge: for (0,0,10,10) with width 1 the box is 0..10 and covers the
  // outermost pixels, and with width 2 it is -1..10, so the extra pixel falls outside on the left
  // and top and is clipped away at the image border.
  const int orr = right - 1 + (w - w / 2);
  const int ob = bottom - 1 + (w - w / 2);
  FillRect(ol, ot, orr, ot + w, color);   // top
  FillRect(ol, ob - w, orr, ob, color);   // bottom
  FillRect(ol, ot, ol + w, ob, color);    // left
  FillRect(orr - w, ot, orr, ob, color);  // right
}

void TCanvas::StretchDraw(int left, int top, int right, int bottom, const TRgbImage& source) {
  const int dw = right - left;
  const int dh = bottom - top;
  if (dw <= 0 || dh <= 0 || source.Width() == 0 || source.Height() == 0) return;
  for (int y = 0; y < dh; ++y) {
    // Source rows and columns come from truncating y * height / dh, computed in 64 bits;
    // stretching 2 pixels across 4 maps x 0 and 1 to 0 and x 2 and 3 to 1.
    const int sy = static_cast<int>(static_cast<int64_t>(y) * source.Height() / dh);
    for (int x = 0; x < dw; ++x) {
      const int sx = static_cast<int>(static_cast<int64_t>(x) * source.Width() / dw);
      image_->SetPixel(left + x, top + y, source.Pixel(sx, sy));
    }
  }
}

void TCanvas::DrawCenteredText(int left, int top, int right, int bottom, const std::string& text) {
  TTextRun run;
  run.Text = text;
  run.Width = Font.TextWidth(text);
  run.Height = Font.Height;
  // Three characters of the 6-pixel default font in a 100-pixel span give X = left + (100 - 18) /
  // 2 = left + 41; text wider than the rectangle starts left of it.
  run.X = left + (right - left - run.Width) / 2;
  run.Y = top + (bottom - top - run.Height) / 2;
  run.Color = ColorToRGB(Font.Color);
  text_runs_.push_back(run);
}

}  // namespace vel
