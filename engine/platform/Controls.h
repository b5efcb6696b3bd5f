#pragma once

#include <string>

#include "engine/platform/Canvas.h"
#include "engine/platform/Component.h"

namespace vel {

class TForm;

// A control drawn on its own surface: an image of the control's size,
// cleared to the parent's colour whenever the size changes. Paint draws the
// whole control; Invalidate asks for a paint that Update carries out.
class TGraphicControl : public TComponent {
 public:
  explicit TGraphicControl(TComponent* owner = nullptr);
  ~TGraphicControl() override;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  TForm* Parent() const { return parent_; }
  void SetParent(TForm* parent);

  TCanvas& Canvas() { return canvas_; }
  TRgbImage& Surface() { return surface_; }
  // Paints at once when the control is visible.
  void Repaint();
  void Invalidate() { invalid_ = true; }
  bool Invalid() const { return invalid_; }
  // Paints when invalid.
  void Update();

 protected:
  virtual void Paint() {}

 private:
  TColor ParentColor() const;

  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool visible_ = true;
  bool invalid_ = true;
  TForm* parent_ = nullptr;
  TRgbImage surface_;
  TCanvas canvas_;
};

enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// A text label (its text is part of the window model; no surface of its own).
struct TLabel {
  std::string Caption;
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  TAlignment Alignment = TAlignment::taLeftJustify;
  bool AutoSize = true;
};

enum class TBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog };

// A top-level window: caption, client size, colour, font and whether it
// is shown. What a window shows is the content of its fields and controls.
class TForm : public TComponent {
 public:
  explicit TForm(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TForm() override { BeginDestroy(); }

  std::string Caption;
  int ClientWidth = 0;
  int ClientHeight = 0;
  TColor Color = clBtnFace;
  TBorderStyle BorderStyle = TBorderStyle::bsSizeable;
  TFont Font;

  bool Visible() const { return visible_; }
  // Shows the window without making it modal.
  void Show() { visible_ = true; }
  void Hide() { visible_ = false; }

 private:
  bool visible_ = false;
};

}  // namespace vel
