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

const std::vector<std::string> kOwnPidNamespace = {"unshare", "--pid", "--fork", "--mount-proc",
                                                   "--kill-child"};

bool own_pid_namespace_works() {
    static const bool works =
        std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") == 0;
    return works;
}

// FNV-1a over each pixel's red, green and blue, row by row.
uint64_t hash_of(XImage* image) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            for (const int shift : {16, 8, 0}) {
                hash ^= (p >> shift) & 0xFF;
                hash *= 0x100000001b3u;
            }
        }
    return hash;
}

uint64_t window_hash(const AppRun& app) {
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
    {"", 0xd99860b1ef3a55b, 0x72353da152262611},
    {"github-dark", 0x30aaa3d7e58542, 0xbcbf7ea9f3b442e4},
    {"one-dark", 0xa80c1c4ee8f17815, 0xc0fe88536fb9b134},
    {"dracula", 0x4d1c9366be49fc25, 0x893a84426e31ad09},
    {"monokai", 0x2f3d4ec649d61dec, 0x4e7cdc2360cdc7a9},
    {"tokyo-night", 0x9d599dbe023b2540, 0x5714edd500d5d61},
    {"catppuccin-mocha", 0x159879c358d4d65a, 0x5dd5aba2559ea94a},
    {"nord", 0xd428f6d69508f46f, 0x3e0b2504d1ef5c35},
    {"solarized-dark", 0x11cd24e2769d1d2b, 0x4b9b7721a161413c},
    {"gruvbox-dark", 0x8b1f82a44ad689de, 0xb5b6d86e144bdfc5},
    {"github-light", 0x39f9a462fba11f52, 0x109687c319cdb80b},
    {"catppuccin-latte", 0x579f126a6b1a9cca, 0xe9efbf87651e70b6},
    {"solarized-light", 0xbf67e8a17a42a895, 0x53f1e0d75f3bda63},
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
