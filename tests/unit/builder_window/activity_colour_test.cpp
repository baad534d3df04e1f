/*
 * Checks the builder's activity indicator maths. DotColour should blend each of eight dots from
 * the highlight towards the face colour in eighths, with the full highlight at the frame's index.
 * kActivityDotOffsets should place eight boxes around the centre of a 24-pixel control.
 */
#include "build_logic.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

// Packs red into the low byte and blue into bits 16 to 23.
constexpr std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16);
}

TEST(DotColour, FadesFromHighlightTowardsFaceInEighths) {
    const std::uint32_t highlight = Rgb(0, 120, 215);
    const std::uint32_t face = Rgb(240, 240, 240);
    // Entry k lies k eighths of the way to face; red goes 0 + 240·k/8, so k = 1 gives 30.
    const std::array<std::uint32_t, 8> expected = {
        Rgb(0, 120, 215),   Rgb(30, 135, 218),  Rgb(60, 150, 221),  Rgb(90, 165, 224),
        Rgb(120, 180, 227), Rgb(150, 195, 230), Rgb(180, 210, 233), Rgb(210, 225, 236),
    };
    for (std::int32_t frame = 0; frame < 8; ++frame) {
        for (std::int32_t index = 0; index < 8; ++index) {
            // k is how far the dot trails the head; index 2 at frame 3 gives k = 7, the faintest.
            const auto k = static_cast<std::size_t>((index - frame + 8) % 8);
            EXPECT_EQ(builder::DotColour(index, frame, highlight, face), expected[k])
                << "dot " << index << " at frame " << frame;
        }
    }
}

TEST(DotColour, RoundsEveryChannelDown) {
    // 255·7/8 = 223.125 and 255/8 = 31.875 must both truncate.
    EXPECT_EQ(builder::DotColour(1, 0, Rgb(255, 0, 0), 0), Rgb(223, 0, 0));
    EXPECT_EQ(builder::DotColour(7, 0, Rgb(255, 0, 0), 0), Rgb(31, 0, 0));
    EXPECT_EQ(builder::DotColour(7, 0, Rgb(0, 255, 0), 0), Rgb(0, 31, 0));
    EXPECT_EQ(builder::DotColour(7, 0, Rgb(0, 0, 255), 0), Rgb(0, 0, 31));
}

TEST(DotColour, HeadFollowsTheFrame) {
    const std::uint32_t highlight = Rgb(255, 255, 255);
    const std::uint32_t face = 0;
    EXPECT_EQ(builder::DotColour(3, 3, highlight, face), highlight);
    EXPECT_EQ(builder::DotColour(2, 3, highlight, face), Rgb(31, 31, 31));  // faintest
    EXPECT_EQ(builder::DotColour(4, 3, highlight, face), Rgb(223, 223, 223));
    EXPECT_EQ(builder::DotColour(7, 0, highlight, face), Rgb(31, 31, 31));
}

TEST(DotColour, EqualColoursHideTheDots) {
    const std::uint32_t colour = Rgb(12, 34, 56);
    for (std::int32_t index = 0; index < 8; ++index) {
        // With equal colours every blend step is zero, so each dot matches the face.
        EXPECT_EQ(builder::DotColour(index, 5, colour, colour), colour);
    }
}

TEST(ActivityDotOffsets, BoxesInA24PixelControl) {
    const std::array<std::array<int, 4>, 8> expected = {{
        {10, 2, 15, 7}, {16, 4, 21, 9}, {18, 10, 23, 15}, {16, 16, 21, 21},
        {10, 18, 15, 23}, {4, 16, 9, 21}, {2, 10, 7, 15}, {4, 4, 9, 9},
    }};
    for (std::size_t i = 0; i < 8; ++i) {
        const auto [dx, dy] = builder::kActivityDotOffsets[i];
        // Each box spans offset −2 to +3 around centre 12, so dot 0 at (0, −8) gives (10, 2, 15,
        // 7).
        const std::array<int, 4> box = {12 + dx - 2, 12 + dy - 2, 12 + dx + 3, 12 + dy + 3};
        EXPECT_EQ(box, expected[i]) << "dot " << i;
    }
}

}  // namespace
