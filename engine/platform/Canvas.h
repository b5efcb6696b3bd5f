#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vel {

// Colours as 0x00BBGGRR; system colours are 0x80000000 | index.
using TColor = uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clWindow = 0x80000005;
inline constexpr TColor clWindowText = 0x80000008;

// The plain colour of a system colour (others unchanged).
TColor ColorToRGB(TColor color);
inline uint8_t RedOf(TColor c) { return static_cast<uint8_t>(c & 0xFF); }
inline uint8_t GreenOf(TColor c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
inline uint8_t BlueOf(TColor c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }
inline TColor RGBColor(int r, int g, int b) {
  return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// a * b / c with a 64-bit intermediate, rounded to the nearest integer with
// halves away from zero; -1 when c is 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);
// Nearest integer, halves to the even neighbour.
int32_t RoundHalfEven(double value);

// An in-memory RGB image (three bytes per pixel, rows top to bottom).
class TRgbImage {
 public:
  TRgbImage() = default;
  TRgbImage(int width, int height, TColor fill = clWhite) { Resize(width, height, fill); }
  void Resize(int width, int height, TColor fill);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The pixel as a plain colour; coordinates must lie inside.
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> rgb_;
};

// The font a control draws text with. Text is measured with fixed cell
// metrics: every character is CharWidth wide and a line Height high.
struct TFont {
  std::string Name = "MS Sans Serif";
  TColor Color = clWindowText;
  int CharWidth = 6;
  int Height = 13;
  int TextWidth(const std::string& text) const;
};

// A line of text drawn on a canvas: where it went and what it said.
struct TTextRun {
  std::string Text;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  TColor Color = clBlack;
};

// Drawing on an image. Rectangles are given as left, top, right, bottom
// with the right and bottom edges excluded; everything is clipped to the
// image.
class TCanvas {
 public:
  explicit TCanvas(TRgbImage& image) : image_(&image) {}
  TRgbImage& Image() { return *image_; }
  TFont Font;

  void FillRect(int left, int top, int right, int bottom, TColor color);
  // An outline drawn with a pen of the given width centred on the
  // rectangle's edge: with width 1 the outermost pixels of the rectangle,
  // with width 2 one more pixel outside on the left and top.
  void FrameRect(int left, int top, int right, int bottom, int pen_width, TColor color);
  // Copies source stretched (nearest pixel) into the rectangle.
  void StretchDraw(int left, int top, int right, int bottom, const TRgbImage& source);
  // One line centred horizontally and vertically in the rectangle, no
  // background.
  void DrawCenteredText(int left, int top, int right, int bottom, const std::string& text);
  // Text drawn since the last ClearText.
  const std::vector<TTextRun>& TextRuns() const { return text_runs_; }
  void ClearText() { text_runs_.clear(); }

 private:
  TRgbImage* image_;
  std::vector<TTextRun> text_runs_;
};

}  // namespace vel
