#include "src/windows/internal/frame_fit.hpp"

#include <gtest/gtest.h>

namespace nolvo::windows {
namespace {

using host::PhysicalPosition;
using host::PhysicalSize;

struct FitCase {
  PhysicalSize inner;
  double scale;
  WorkArea area;
  std::optional<PhysicalSize> target;
};

TEST(FrameFitTest, TargetSizeByScale) {
  const WorkArea area{{0, 0}, {1920, 1040}};
  const FitCase cases[] = {
      {{3000, 2000}, 1.0, area, PhysicalSize{1280, 720}},
      {{3000, 2000}, 1.5, area, PhysicalSize{1920, 1040}},  // 1920 x 1080 limited to the area
      {{3000, 2000}, 1.25, area, PhysicalSize{1600, 900}},
      {{3000, 2000}, 1.75, area, PhysicalSize{1920, 1040}},
      {{1300, 700}, 1.333, area, std::nullopt},                  // fits: left as it is
      {{1920, 1040}, 1.0, area, std::nullopt},                   // equal sides fit
      {{1921, 100}, 1.0, area, PhysicalSize{1280, 720}},         // one side too wide
      {{100, 1041}, 0.5, area, PhysicalSize{640, 360}},
      {{5000, 5000}, 1.1, area, PhysicalSize{1408, 792}},        // 1408.0, 792.0
      {{5000, 5000}, 1.0 / 3, area, PhysicalSize{427, 240}},     // 426.67 rounds up
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_size(c.inner, 1280, 720, c.scale, c.area), c.target) << c.inner.width << " at " << c.scale;
  }
}

TEST(FrameFitTest, ScaledSizeIsClampedToTheArea) {
  const WorkArea huge{{0, 0}, {UINT32_MAX, UINT32_MAX - 1}};
  auto target = fit_size({UINT32_MAX, UINT32_MAX}, 1e12, 1e12, 2.0, huge);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->width, UINT32_MAX);
  EXPECT_EQ(target->height, UINT32_MAX - 1);
  EXPECT_EQ(fit_size({10, 10}, -5, 720, 1.0, WorkArea{{0, 0}, {5, 5}}), (PhysicalSize{0, 5}));
}

TEST(FrameFitTest, CentresInTheWorkArea) {
  EXPECT_EQ(centre_position({1280, 720}, WorkArea{{0, 0}, {1920, 1040}}), (PhysicalPosition{320, 160}));
  // Odd spare halves round toward zero; the area's origin is added.
  EXPECT_EQ(centre_position({1281, 721}, WorkArea{{-1920, 40}, {1920, 1040}}), (PhysicalPosition{-1920 + 319, 40 + 159}));
  // A window larger than the area sits at its corner.
  EXPECT_EQ(centre_position({1940, 1080}, WorkArea{{100, 30}, {1920, 1040}}), (PhysicalPosition{100, 30}));
}

}  // namespace
}  // namespace nolvo::windows
