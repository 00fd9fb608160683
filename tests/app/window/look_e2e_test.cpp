// The window at its default size with few rows keeps the look it had before its tables could
// scroll, sort, take the focus and grow: for the plain look and every theme, the built program's
// whole window, read back from the private Xvfb, hashes as that earlier build's did (the
// hashes below were read from it, on the same fonts). Once with the tables empty, once with the
// four rows of the example data. The program runs in a PID namespace of its own, so that the
// host's processes cannot fill the tables.
#include "tests/support/app_runner.hpp"

#include "toolkit/harness/themes.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace app_test;

namespace {

// The corner the markers below go to, which nothing but the window background covers; the hash
// leaves it out, as a marker a repaint under way took into the back buffer stays there.
constexpr int kCornerX = 944, kCornerY = 500;

// FNV-1a over each pixel's red, green and blue, row by row, the corner left out.
uint64_t hash_of(XImage* image) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            if (x >= kCornerX && y >= kCornerY) continue;
            const unsigned long p = XGetPixel(image, x, y);
            for (const int shift : {16, 8, 0}) {
                hash ^= (p >> shift) & 0xFF;
                hash *= 0x100000001b3u;
            }
        }
    return hash;
}

// Every event sent so far is handled and the window painted whole once this returns true: a
// marker painted into the corner is repaired from the back buffer (which a full repaint fills)
// by an Expose sent after them.
bool handled_so_far(const AppRun& app) {
    for (int spot = 0; spot < 10; ++spot) {
        const int x = kCornerX + 2 + 8 * (spot % 2), y = kCornerY + 4 + 8 * (spot / 2);
        const unsigned long before = pixel(app, x + 1, y + 1);
        if (expose_barrier(app, x, y, before ^ 0x00FF00, before, 1000)) return true;
    }
    ADD_FAILURE() << "the program did not serve an Expose from its back buffer";
    return false;
}

uint64_t window_hash(const AppRun& app) {
    if (!handled_so_far(app)) return 0;
    XImage* image = settled_image(app, 0, 0, 960, 544);
    if (!image) return 0;
    const uint64_t hash = hash_of(image);
    XDestroyImage(image);
    return hash;
}

struct Look {
    const char* theme; // "" for the plain look
    uint64_t empty;    // the first scan of a table of its own: no zombies
    uint64_t example;  // after "Show example data"
};

const Look kLooks[] = {
    {"", 0xad1be9b7361bba1b, 0xe4d7b501143315d1},
    {"github-dark", 0x373cb5b2b5112282, 0x8f0dac71f2d74724},
    {"one-dark", 0x5a58113581812f15, 0xe932309a104526b4},
    {"dracula", 0xa29b59b93f71a825, 0xb37cdfbae6f96109},
    {"monokai", 0xbfadee6b23f33eac, 0x85e5a75f795a9069},
    {"tokyo-night", 0xa86e3423feb499c0, 0x4698b7d9692a941},
    {"catppuccin-mocha", 0xef856917a2e4539a, 0xab0ec23c083ae26a},
    {"nord", 0x18ea849cae5b602f, 0x6acc910995fc2bd5},
    {"solarized-dark", 0xbadfbc2fc3ef7b2b, 0xa15815f8228df93c},
    {"gruvbox-dark", 0xc5ff6b0fb9127fde, 0x37773c7150a34fc5},
    {"github-light", 0x359a66895fcfcd2, 0xd6f5a4ead5468dcb},
    {"catppuccin-latte", 0x4d60954191054f4a, 0xc75cb5e77fc206d6},
    {"solarized-light", 0x7ffd856990a3de15, 0xb1d77300630c5d23},
};

class LookAsBefore : public testing::TestWithParam<Look> {};

TEST_P(LookAsBefore, WholeWindowHashesAsTheEarlierBuildDrewIt) {
    if (!own_pid_namespace_works())
        GTEST_SKIP() << "unshare --pid --fork --mount-proc is not permitted here (needs root)";
    const Look& look = GetParam();
    std::vector<std::string> args;
    if (*look.theme) args = {"--theme", look.theme};
    AppRun app;
    ASSERT_TRUE(start(app, args, {}, kOwnPidNamespace));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(expect_output(app, "no zombie processes found\n"));
    const uint64_t empty = window_hash(app);
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    ASSERT_TRUE(expect_output(app, "4 zombie(s) grouped by parent:\n"));
    const uint64_t example = window_hash(app);
    // Printed as a row of the table above.
    EXPECT_EQ(empty, look.empty) << std::hex << "{\"" << look.theme << "\", 0x" << empty << ", 0x"
                                 << example << "},";
    EXPECT_EQ(example, look.example);
}

INSTANTIATE_TEST_SUITE_P(Looks, LookAsBefore, testing::ValuesIn(kLooks), [](const auto& info) {
    std::string name = *info.param.theme ? info.param.theme : "plain";
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
});

} // namespace
