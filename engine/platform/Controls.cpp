/*
 * Keeps a graphic control's position, size and visibility in step with its drawing surface and its
 * repaint flag.
 */
#include "engine/platform/Controls.h"

namespace vel {

TGraphicControl::TGraphicControl(TComponent* owner) : TComponent(owner), canvas_(surface_) {}

TGraphicControl::~TGraphicControl() { BeginDestroy(); }

TColor TGraphicControl::ParentColor() const {
  return parent_ != nullptr ? parent_->Color : clBtnFace;
}

void TGraphicControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  // A move alone keeps the surface; only a size change reallocates it, cleared to the parent's
  // colour.
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    surface_.Resize(width, height, ParentColor());
  }
  Invalidate();
}

void TGraphicControl::SetVisible(bool value) {
  visible_ = value;
  Invalidate();
}

void TGraphicControl::SetParent(TForm* parent) {
  parent_ = parent;
  surface_.Resize(width_, height_, ParentColor());
  if (parent != nullptr) canvas_.Font = parent->Font;
  Invalidate();
}

void TGraphicControl::Repaint() {
  // A hidden control stays invalid, so Update paints it once it is shown again.
  if (!visible_) return;
  canvas_.ClearText();
  Paint();
  invalid_ = false;
}

void TGraphicControl::Update() {
  if (invalid_) Repaint();
}

}  // namespace vel
