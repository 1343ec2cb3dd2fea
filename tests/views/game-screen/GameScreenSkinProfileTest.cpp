/*
 * Checks the skin profiles against their picker labels and against the shell artwork that goes
 * with them. Labels and image names are compared as plain strings. Where a profile names an image,
 * that image is fetched and single pixels are read inside and just outside the screen rectangle
 * the profile gives, so a change to the artwork or to the profile alone shows up here.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "app/QtTestApplication.h"
#include "views/game-screen/GameScreenSkinProfile.h"
#include "views/game-screen/SkinArtwork.h"

using namespace vestari;

TEST(GameScreenSkinProfileTest, pickerLabelsInCaseOrder) {
    std::vector<std::string> labels;
    for (auto skin : allCases<GameScreenSkin>()) labels.emplace_back(label(skin));
    EXPECT_EQ(labels, (std::vector<std::string>{"Clean", "Pure CRT", "GBA", "Wood TV", "Classic TV", "Plastic TV",
                                                "Candy Cab", "Sit-Down", "Upright Cab"}));
    EXPECT_EQ(label(GameScreenSize::standard), "Std");
    EXPECT_EQ(label(PureCabinetSize::real), "Real");
    EXPECT_DOUBLE_EQ(pure_cabinet_scale(PureCabinetSize::small), 0.58);
    EXPECT_EQ(label(GameFullScreenDisplayMode::integer), "Integer");
    EXPECT_EQ(GameScreenSkinProfile::of(GameScreenSkin::arcade).imageName, std::optional<std::string>("ArcadeCabinetSkin"));
    EXPECT_EQ(GameScreenSkinProfile::of(GameScreenSkin::japaneseCandyCab).imageName,
              std::optional<std::string>("JapaneseCandyCabSkin"));
    // Raw values are matched exactly: a capitalised form of the case name is not accepted and
    // gives an empty optional.
    EXPECT_FALSE(fromRawValue<GameScreenSkin>("JapaneseCandyCab").has_value());
}

// Every artwork skin's generated shell has its ratio and a see-through opening exactly at its screen rectangle.
TEST(GameScreenSkinProfileTest, generatedShellsHaveTheirRatioAndATransparentScreenHole) {
    vestari::testing::qt_application();
    int checked = 0;
    for (auto skin : allCases<GameScreenSkin>()) {
        const auto& profile = GameScreenSkinProfile::of(skin);
        if (!profile.imageName) continue;
        auto image = skin_artwork(*profile.imageName, 600);
        // Stops the test here, since the lines below dereference the image.
        ASSERT_TRUE(image.has_value()) << *profile.imageName;
        EXPECT_NEAR(static_cast<double>(image->width()) / image->height(), profile.shellAspectRatio, 0.01);
        const auto& r = profile.screenRect;
        // The rectangle is in fractions of the image. In an image 600 wide, x 0.25 and width 0.5
        // give x0 = 150 and x1 = 449, the last column inside the opening.
        const int x0 = static_cast<int>(image->width() * r.x), y0 = static_cast<int>(image->height() * r.y);
        const int x1 = static_cast<int>(image->width() * (r.x + r.width)) - 1;
        const int y1 = static_cast<int>(image->height() * (r.y + r.height)) - 1;
        // Two opposite corners, one pixel in from the edge, and the middle.
        for (auto [x, y] : {std::pair{x0 + 1, y0 + 1}, std::pair{x1 - 1, y1 - 1}, std::pair{(x0 + x1) / 2, (y0 + y1) / 2}}) {
            EXPECT_EQ(qAlpha(image->pixel(x, y)), 0) << *profile.imageName << " at " << x << "," << y;
        }
        // Just outside the opening the shell is opaque.
        EXPECT_EQ(qAlpha(image->pixel(x0 - 2, (y0 + y1) / 2)), 255) << *profile.imageName;
        EXPECT_EQ(qAlpha(image->pixel((x0 + x1) / 2, y1 + 3)), 255) << *profile.imageName;
        ++checked;
    }
    // Without the count, profiles that lost their image name would be skipped and the test would
    // still pass.
    EXPECT_EQ(checked, 7);
    EXPECT_FALSE(skin_artwork("NoSuchSkin").has_value());
}
