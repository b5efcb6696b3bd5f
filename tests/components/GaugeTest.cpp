#include <gtest/gtest.h>

#include "engine/components/VlmBuildIndex.h"
#include "engine/components/VlmGauge.h"

namespace vel {
namespace {

const TColor kFace = RGBColor(0xF0, 0xF0, 0xF0);

TEST(GaugeTest, ArithmeticHelpers) {
  EXPECT_EQ(MulDiv(1, 35, 256), 0);     // 0.137
  EXPECT_EQ(MulDiv(128, 35, 256), 18);  // 17.5, half away from zero
  EXPECT_EQ(MulDiv(-128, 35, 256), -18);
  EXPECT_EQ(MulDiv(3, -255, 255), -3);
  EXPECT_EQ(MulDiv(5, 5, 0), -1);
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(49.49), 49);
  EXPECT_EQ(RoundHalfEven(-0.5), 0);
}

TEST(GaugeTest, GradientBandsFollowMulDiv) {
  TVlmGauge g;
  const TRgbImage& bmp = g.GradientBitmap();
  ASSERT_EQ(bmp.Width(), 200);
  ASSERT_EQ(bmp.Height(), 35);
  // Row 0 is band 3 (bands 0..2 are empty), row 17 band 127, row 34 band
  // 252; white to yellow only the blue component changes: 255 - band.
  EXPECT_EQ(bmp.Pixel(0, 0), RGBColor(255, 255, 252));
  EXPECT_EQ(bmp.Pixel(199, 0), RGBColor(255, 255, 252));
  EXPECT_EQ(bmp.Pixel(50, 17), RGBColor(255, 255, 128));
  EXPECT_EQ(bmp.Pixel(50, 34), RGBColor(255, 255, 3));
  g.SetColor2(clBlue);
  EXPECT_EQ(bmp.Pixel(0, 0), RGBColor(252, 252, 255));
  EXPECT_EQ(bmp.Pixel(0, 34), RGBColor(3, 3, 255));
}

TEST(GaugeTest, PaintAtProgressValues) {
  TVlmGauge g;  // 200 x 40, Min 1, Max 100
  g.Repaint();
  const TRgbImage& s = g.Surface();
  // Progress = Min: border, inner area all background, the default caption.
  for (int x : {0, 1, 198, 199}) EXPECT_EQ(s.Pixel(x, 20), clBlack) << x;
  for (int y : {0, 1, 38, 39}) EXPECT_EQ(s.Pixel(100, y), clBlack) << y;
  for (int x : {2, 3, 100, 197}) EXPECT_EQ(s.Pixel(x, 2), clWhite) << x;
  ASSERT_EQ(g.Canvas().TextRuns().size(), 1u);
  EXPECT_EQ(g.Canvas().TextRuns()[0].Text, "TVlmGauge");
  EXPECT_EQ(g.Canvas().TextRuns()[0].X, (200 - 9 * 6) / 2);
  EXPECT_EQ(g.Canvas().TextRuns()[0].Y, (40 - 13) / 2);

  // 2: P = round(1.01) = 1, F = 197 * 1 / 100 = 1: an empty gradient copy;
  // the background starts at F + 2 = 3, column 2 keeps the parent colour
  // on a fresh surface.
  TVlmGauge two;
  two.SetProgress(2);
  EXPECT_EQ(two.Caption(), "2/100");
  EXPECT_EQ(two.Surface().Pixel(2, 10), kFace);
  EXPECT_EQ(two.Surface().Pixel(3, 10), clWhite);
  EXPECT_EQ(two.Canvas().TextRuns().back().Text, "2/100");

  // 50: P = round(49.49) = 49, F = 96: gradient over x 2..96 (rows 2..37
  // from the 35-row bitmap), column 97 untouched, background from 98.
  TVlmGauge h;
  h.SetProgress(50);
  const TRgbImage& t = h.Surface();
  EXPECT_EQ(t.Pixel(2, 2), RGBColor(255, 255, 252));
  EXPECT_EQ(t.Pixel(96, 2), RGBColor(255, 255, 252));
  EXPECT_EQ(t.Pixel(50, 37), RGBColor(255, 255, 3));
  EXPECT_EQ(t.Pixel(97, 20), kFace);
  EXPECT_EQ(t.Pixel(98, 20), clWhite);
  EXPECT_EQ(t.Pixel(197, 20), clWhite);
  EXPECT_EQ(h.Caption(), "50/100");

  // 100 = Max: gradient over the whole inner area, no background.
  h.SetProgress(100);
  EXPECT_EQ(t.Pixel(197, 2), RGBColor(255, 255, 252));
  EXPECT_EQ(t.Pixel(197, 37), RGBColor(255, 255, 3));
  EXPECT_EQ(t.Pixel(98, 37), RGBColor(255, 255, 3));
}

TEST(GaugeTest, SettersKeepMinBelowMax) {
  TVlmGauge g;
  g.SetMin(100);  // not below Max
  g.SetMax(1);    // not above Min
  EXPECT_EQ(g.Min(), 1);
  EXPECT_EQ(g.Max(), 100);
  g.SetProgress(101);
  g.SetProgress(0);
  EXPECT_EQ(g.Progress(), 1);
  EXPECT_EQ(g.Caption(), "TVlmGauge");
  g.SetProgress(60);
  g.SetMax(40);  // lowers Progress; caption not rewritten without Autocaption
  EXPECT_EQ(g.Progress(), 40);
  EXPECT_EQ(g.Caption(), "60/100");
  g.SetMin(45);  // not below Max: refused
  EXPECT_EQ(g.Min(), 1);
  g.SetMin(30);
  g.SetMin(35);  // Progress already above
  EXPECT_EQ(g.Progress(), 40);
  g.SetCaption("x");
  g.SetAutocaption(true);  // forced update with the same value
  EXPECT_EQ(g.Caption(), "40/40");
  g.SetMax(50);
  EXPECT_EQ(g.Caption(), "40/50");
  g.SetAutocaption(false);
  g.SetMax(39);  // lowers Progress
  EXPECT_EQ(g.Progress(), 39);
  g.SetMin(39);  // not below Max 39: refused
  g.SetMax(60);
  g.SetMin(45);  // raises Progress
  EXPECT_EQ(g.Progress(), 45);
  g.SetCaption("y");
  g.SetAutocaption(false);
  EXPECT_EQ(g.Caption(), "y");
  g.SetVisible(false);
  g.Repaint();  // nothing is drawn while hidden
  EXPECT_EQ(g.Canvas().TextRuns().back().Text, "y");
}

TEST(GaugeTest, BuildIndexWindowProtocol) {
  vlBuildIndexWindowStep(30);  // no window: nothing happens
  vlBuildIndexWindowFinish(30);
  EXPECT_EQ(vlBuildIndexWindow(), nullptr);

  vlBuildIndexWindowStart("customers", 0);
  TFormBuildIndex* w = vlBuildIndexWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->Visible());
  EXPECT_EQ(w->Caption, "Building indexes...");
  EXPECT_EQ(w->lbTable.Caption, "customers");
  TVlmGauge* g = w->Gauge();
  EXPECT_EQ(g->Width(), 162);
  EXPECT_EQ(g->Height(), 27);
  EXPECT_EQ(g->GradientBitmap().Height(), 35);  // made at the initial size
  EXPECT_EQ(g->Caption(), "TVlmGauge");         // 0 is below Min
  vlBuildIndexWindowStep(1);                    // equals Progress
  EXPECT_EQ(g->Caption(), "TVlmGauge");
  vlBuildIndexWindowStep(2.5);  // rounds to 2
  EXPECT_EQ(g->Caption(), "2/100");
  vlBuildIndexWindowStep(50);
  // P = 49, F = 159 * 49 / 100 = 77: the 200 x 35 bitmap stretched into
  // x 2..77, rows 2..24; white to blue.
  const TRgbImage& s = g->Surface();
  EXPECT_EQ(s.Pixel(2, 2), RGBColor(252, 252, 255));
  EXPECT_EQ(s.Pixel(77, 24), RGBColor(10, 10, 255));
  EXPECT_EQ(s.Pixel(79, 10), clWhite);
  EXPECT_EQ(s.Pixel(160, 10), clBlack);
  vlBuildIndexWindowFinish(100);
  EXPECT_EQ(vlBuildIndexWindow(), nullptr);
}

}  // namespace
}  // namespace vel
