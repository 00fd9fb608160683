// The pixel, font and text-width caches, counted at the X calls they exist to save.
#include "tests/support/x_server.hpp"
#include "tests/toolkit/render/font_path.hpp"
#include "tests/toolkit/render/kept_display.hpp"
#include "tests/toolkit/render/x_call_counts.hpp"
#include "toolkit/render/fonts.hpp"
#include "toolkit/render/pixel_cache.hpp"
#include "toolkit/render/x_error_trap.hpp"

#include <X11/Xproto.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ADD_FAILURE rather than ASSERT, because a fatal assertion cannot be used in a function that
// returns a value. The null still reaches the caller, which has to stop its own test.
Display* connection(int depth = 24) {
    Display* display = testkept::open_display(depth);
    if (!display) ADD_FAILURE() << "no private display";
    return display;
}

// The counts run on across tests in this process, so a test notes the value first and checks the
// difference, not the total.
xcount::Counts& calls() {
    return xcount::counts();
}

// ---- pixel cache ----

TEST(PixelCache, AsksTheServerOncePerColourAndKeepsTheChannelShift) {
    Display* display = connection();
    ASSERT_TRUE(display);
    const int before = calls().alloc_color;
    const unsigned long first = pixel_for_rgb(display, 0, 255, 0x41, 7);
    EXPECT_EQ(xcount::last_alloc_request().red, 0xFF00); // 255 << 8, not 0xFFFF
    EXPECT_EQ(xcount::last_alloc_request().green, 0x4100);
    EXPECT_EQ(xcount::last_alloc_request().blue, 0x0700);
    // On this 24-bit display the pixel is the three channel bytes side by side: FF, 41, 07.
    EXPECT_EQ(first, 0xFF4107ul);
    // The repeat must give the same pixel without a second request, which the count below
    // confirms.
    EXPECT_EQ(pixel_for_rgb(display, 0, 255, 0x41, 7), first);
    EXPECT_EQ(calls().alloc_color - before, 1);
}

TEST(PixelCache, KeysByConnection) {
    Display* a = connection();
    Display* b = connection();
    ASSERT_TRUE(a && b);
    const int before = calls().alloc_color;
    // The connections take turns, so a cache that remembered just the latest connection would ask
    // four times instead of two.
    pixel_for_rgb(a, 0, 3, 141, 59);
    pixel_for_rgb(b, 0, 3, 141, 59);
    pixel_for_rgb(a, 0, 3, 141, 59);
    pixel_for_rgb(b, 0, 3, 141, 59);
    EXPECT_EQ(calls().alloc_color - before, 2);
}

TEST(PixelCache, KeysByScreen) {
    Display* display = testkept::kept(testx::open_two_screen_display());
    ASSERT_TRUE(display);
    ASSERT_EQ(ScreenCount(display), 2);
    const int before = calls().alloc_color;
    // Both screens share one connection and one colour, so the screen number is all that separates
    // the two entries. The second visit to each must hit.
    for (int screen : {0, 1, 0, 1}) pixel_for_rgb(display, screen, 26, 53, 58);
    EXPECT_EQ(calls().alloc_color - before, 2);
}

// One row pairs a colour with components outside 0 to 255 with the ordinary colour that its low
// bytes spell.
struct OutOfRange {
    RGB asked;
    unsigned short red, green, blue; // the XColor channels sent
    RGB alias;                       // the in-range colour with the same key
};

// The low byte of a component is what counts: 0x10A gives 0x0A, sent as 0x0A00; -1 gives 0xFF and
// -256 gives 0x00. The request and the cache key must agree on this, or two colours with one key
// could get different pixels.
TEST(PixelCache, PacksOutOfRangeComponentsFromTheirLowBytes) {
    const std::vector<OutOfRange> cases = {
        {{0x10A, 0x214, 0x31E}, 0x0A00, 0x1400, 0x1E00, {0x0A, 0x14, 0x1E}},
        {{-1, -256, 0x1FF}, 0xFF00, 0x0000, 0xFF00, {0xFF, 0x00, 0xFF}},
    };
    Display* display = connection();
    ASSERT_TRUE(display);
    for (const OutOfRange& c : cases) {
        const int before = calls().alloc_color;
        const unsigned long pixel = pixel_for_rgb(display, 0, c.asked.r, c.asked.g, c.asked.b);
        EXPECT_EQ(xcount::last_alloc_request().red, c.red);
        EXPECT_EQ(xcount::last_alloc_request().green, c.green);
        EXPECT_EQ(xcount::last_alloc_request().blue, c.blue);
        // The in-range colour must find the entry made by the out-of-range one, so the count stays
        // at one request for both calls.
        EXPECT_EQ(pixel_for_rgb(display, 0, c.alias.r, c.alias.g, c.alias.b), pixel);
        EXPECT_EQ(calls().alloc_color - before, 1) << c.asked.r;
    }
}

// An 8-bit PseudoColor screen whose colormap another client has filled with private cells.
TEST(PixelCache, ForgetsAFailedAllocation) {
    // Depth 8 gives a colormap with a limited number of cells, the one kind here that can run out.
    Display* display = connection(8);
    Display* hog = connection(8);
    ASSERT_TRUE(display && hog);
    ASSERT_EQ(DefaultVisual(display, 0)->c_class, PseudoColor);
    const Colormap colormap = DefaultColormap(hog, 0);
    std::vector<unsigned long> cells;
    unsigned long batch[256];
    // A request for n cells fails as a whole when fewer are free, so the batch is halved each time
    // it stops fitting: 256, 128, down to 1. Once a single cell is refused, the colormap is full.
    for (unsigned n = 256; n > 0; n /= 2) {
        while (XAllocColorCells(hog, colormap, False, nullptr, 0, batch, n))
            cells.insert(cells.end(), batch, batch + n);
    }
    XSync(hog, False);
    ASSERT_FALSE(cells.empty());

    const int before = calls().alloc_color;
    // With no cell left the answer falls back to black. The second call must ask the server again,
    // because a remembered failure would keep the colour black after cells became free.
    EXPECT_EQ(pixel_for_rgb(display, 0, 11, 22, 33), BlackPixel(display, 0));
    EXPECT_EQ(pixel_for_rgb(display, 0, 11, 22, 33), BlackPixel(display, 0));
    EXPECT_EQ(calls().alloc_color - before, 2);

    // One cell is given back. The sync makes sure the server has handled the release before the
    // other connection asks; requests on separate connections have no order between them
    // otherwise.
    XFreeColors(hog, colormap, cells.data(), 1, 0);
    XSync(hog, False);
    const unsigned long pixel = pixel_for_rgb(display, 0, 11, 22, 33);
    // The released cell is the one free place in the map, so the new colour has to land there.
    EXPECT_EQ(pixel, cells.front());
    EXPECT_EQ(pixel_for_rgb(display, 0, 11, 22, 33), pixel);
    // Two failed requests and one that succeeded; the last lookup was served from the cache.
    EXPECT_EQ(calls().alloc_color - before, 3);
}

// ---- the cache switch, read once per process: each row runs a fresh probe process ----

struct SwitchCase {
    const char* value; // null: variable unset
    bool off;
};

// Starts the probe with the variable set to value, or unset for null, and returns what it printed.
// Any trouble ends up in the returned text, so the caller's comparison fails and shows it.
std::string run_probe(const char* value) {
    const std::string display = testx::private_display();
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe. Both original descriptors can then be
        // closed, since descriptor 1 keeps the write end open across exec.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (value) {
            setenv("FERNKIT_NO_CACHE", value, 1);
        } else {
            unsetenv("FERNKIT_NO_CACHE");
        }
        // The path appears twice because the second copy is argv[0]; the display name is then
        // argv[1], the single argument the probe insists on.
        execl(CACHE_SWITCH_PROBE, CACHE_SWITCH_PROBE, display.c_str(), static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the exit handlers inherited from the test process,
        // which would otherwise close the X connections it shares with its parent.
        _exit(127);
    }
    // The parent has to drop its own write end, or the read loop below would never see end of
    // file.
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so the child cannot block on a full pipe while the
    // parent waits for it to exit.
    waitpid(pid, &status, 0);
    // The number added is the raw wait status, not the exit code: an exit code of 3 shows as 768.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += " [probe status " + std::to_string(status) + "]";
    return text;
}

TEST(CacheSwitch, IsOffOnlyForExactlyOneOrOn) {
    const std::vector<SwitchCase> cases = {
        {"1", true},   {"on", true},  {nullptr, false}, {"", false},    {"0", false},
        {"ON", false}, {"1 ", false}, {"on ", false},   {"off", false}, {"true", false},
    };
    // The probe asks for each thing twice. With caches on, the second request costs nothing and
    // gives back the same font; with them off, both reach X and the two fonts are separate
    // objects.
    const std::string on = "disabled=0 alloc=1 load=1 width=1 same_font=1\n";
    const std::string off = "disabled=1 alloc=2 load=2 width=2 same_font=0\n";
    for (const SwitchCase& c : cases)
        EXPECT_EQ(run_probe(c.value), c.off ? off : on) << (c.value ? c.value : "(unset)");
}

// ---- font cache ----

TEST(FontCache, EmptyNameAsksNothing) {
    Display* display = connection();
    ASSERT_TRUE(display);
    const int before = calls().load_query_font;
    // An empty name must be turned away before any X call, which the unchanged count shows.
    EXPECT_EQ(load_font(display, ""), nullptr);
    EXPECT_EQ(calls().load_query_font, before);
}

TEST(FontCache, LoadsEachNameOncePerConnection) {
    Display* a = connection();
    Display* b = connection();
    ASSERT_TRUE(a && b);
    const int before = calls().load_query_font;
    XFontStruct* font = load_font(a, "6x13");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(load_font(a, "6x13"), font);
    XFontStruct* other = load_font(b, "6x13");
    ASSERT_NE(other, nullptr);
    // Fonts of two connections must be distinct objects, even for one name, since a font belongs
    // to the connection that loaded it.
    EXPECT_NE(other, font);
    EXPECT_EQ(load_font(b, "6x13"), other);
    EXPECT_EQ(calls().load_query_font - before, 2);
}

TEST(FontCache, ForgetsAFailedLoad) {
    Display* display = connection();
    ASSERT_TRUE(display);
    const int before = calls().load_query_font;
    // The same rule as for colours: a failure is not remembered, so a font that turns up later can
    // still be found. Two calls therefore make two requests.
    EXPECT_EQ(load_font(display, "no-such-font-anywhere"), nullptr);
    EXPECT_EQ(load_font(display, "no-such-font-anywhere"), nullptr);
    EXPECT_EQ(calls().load_query_font - before, 2);
}

// Xlib hands a closed connection's address to the next one as often as not; a font or pixel the
// caches kept for the closed one names nothing on the new one (the font: BadFont at first use).
TEST(DisplayCaches, AClosedConnectionsFontsAndPixelsAreNotHandedToTheNextAtItsAddress) {
    // Opened directly and not through connection(), because this test closes it itself; a kept
    // display would be closed a second time at exit.
    Display* closed = testx::open_display();
    ASSERT_TRUE(closed);
    XFontStruct* old_font = load_font(closed, "6x13");
    ASSERT_NE(old_font, nullptr);
    pixel_for_rgb(closed, 0, 17, 34, 51);
    XCloseDisplay(closed);
    Display* next = testx::open_display();
    ASSERT_TRUE(next);
    // The test depends on the allocator reusing the address. With a different address even a cache
    // that kept stale entries would miss, and passing would prove nothing.
    if (next != closed) {
        XCloseDisplay(next);
        GTEST_SKIP() << "the new connection did not take the closed one's address, which this "
                        "case needs to show anything";
    }
    // Taken after the first connection's own requests, so each difference below should be exactly
    // the one new request.
    const int fonts_before = calls().load_query_font;
    const int pixels_before = calls().alloc_color;
    XFontStruct* font = load_font(next, "6x13");
    ASSERT_NE(font, nullptr);
    pixel_for_rgb(next, 0, 17, 34, 51);
    EXPECT_EQ(calls().load_query_font - fonts_before, 1);
    EXPECT_EQ(calls().alloc_color - pixels_before, 1);
    {
        // The server is asked about the font id directly, since a stale font could look fine on
        // the client side. The sync keeps any error reply inside the trap's lifetime.
        XErrorTrap trap(X_QueryFont);
        XFontStruct* asked = XQueryFont(next, font->fid);
        XSync(next, False);
        EXPECT_FALSE(trap.failed) << "the font handed out is not the new connection's";
        if (asked) XFreeFontInfo(nullptr, asked, 0);
    }
    XCloseDisplay(next);
}

// ---- fallback chain ----

enum class Path { server, helvetica_only, empty };

// The chain is judged by the font it returns and by the exact text it prints, which is empty
// whenever some font was found.
struct ChainCase {
    const char* requested;
    Path path;
    const char* expected_font; // the name whose font the chain must hand back; null: none
    const char* printed;
};

TEST(FontChain, TriesTheNameThenFixedThenHelveticaAndPrintsOneLineWhenAllFail) {
    const std::vector<ChainCase> cases = {
        {"10x20", Path::server, "10x20", ""},
        {"no-such-font", Path::server, "fixed", ""},
        {"", Path::server, "fixed", ""},
        {"no-such-font", Path::helvetica_only, "helvetica", ""},
        {"no-such-font", Path::empty, nullptr,
         "Failed to load any font (tried: no-such-font, fixed, helvetica)\n"},
        {"", Path::empty, nullptr, "Failed to load any font (tried: fixed, helvetica)\n"},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(std::string(c.requested) + " / path " + std::to_string(int(c.path)));
        Display* display = connection(); // fresh, so no font of an earlier row is cached
        ASSERT_TRUE(display);
        const std::string dir = c.path == Path::server           ? ""
                                : c.path == Path::helvetica_only ? testfonts::helvetica_only_dir()
                                                                 : testfonts::empty_font_dir();
        // Stays in force to the end of the row, because the lookup of the expected font below must
        // see the same font path as the chain did.
        testfonts::ScopedFontPath path(display, dir);
        XFontStruct* font = nullptr;
        std::string printed;
        {
            testfonts::CapturedStdout out;
            font = load_font_with_fallbacks(display, c.requested);
            // Reading the text also puts standard output back, so failures reported below appear
            // in the test log and not in the capture.
            printed = out.text();
        }
        EXPECT_EQ(printed, c.printed);
        if (c.expected_font) {
            ASSERT_NE(font, nullptr);
            // Comparing pointers tells which step of the chain answered: asking for that name
            // again must give the very font the chain returned.
            EXPECT_EQ(font, load_font(display, c.expected_font)); // the cached one
        } else {
            EXPECT_EQ(font, nullptr);
        }
    }
}

// ---- text widths ----

class TextWidth : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can use the font without
    // checking it.
    void SetUp() override {
        display_ = connection();
        ASSERT_TRUE(display_);
        font_ = load_font(display_, "fixed");
        ASSERT_NE(font_, nullptr);
    }
    // The number of XTextWidth calls one measurement made.
    int calls_for(std::string_view text, int* width = nullptr) {
        // The result is a difference of running counts: 1 means the text was measured, 0 that the
        // cache answered.
        const int before = calls().text_width;
        const int w = text_width(font_, text);
        if (width) *width = w;
        return calls().text_width - before;
    }
    Display* display_ = nullptr;
    XFontStruct* font_ = nullptr;
};

TEST_F(TextWidth, CountsEightPixelsPerByteWithoutAFont) {
    const int before = calls().text_width;
    // Five bytes at 8 pixels make 40. In the third check the embedded NUL counts like any other
    // byte, so 3 bytes make 24.
    EXPECT_EQ(text_width(nullptr, "hello"), 40);
    EXPECT_EQ(text_width(nullptr, ""), 0);
    EXPECT_EQ(text_width(nullptr, std::string_view("a\0b", 3)), 24);
    EXPECT_EQ(calls().text_width, before);
    // Comes after the count check, so just the zero width is required here, not whether an X call
    // was made.
    EXPECT_EQ(text_width(font_, ""), 0);
}

// The texts differ after a NUL, in length, or in a last byte above 0x7F. A key built from a C
// string would merge the first four into one. The explicit lengths are what keep the NULs in the
// strings.
TEST_F(TextWidth, TakesEveryByteOfTheTextIntoTheKey) {
    const std::vector<std::string> texts = {
        std::string("tw\0x", 4),
        std::string("tw\0y", 4),
        "tw",
        std::string("tw\0", 3),
        "tw\xe9\xff",
        "tw\xe9\xfe",
    };
    for (const std::string& text : texts) {
        int width = 0;
        EXPECT_EQ(calls_for(text, &width), 1) << "first measurement of a new text";
        // This direct call falls outside the span that calls_for counts, so it does not disturb
        // the next check.
        EXPECT_EQ(width, XTextWidth(font_, text.data(), int(text.size())));
    }
    // A second pass after all six were stored shows that none of them replaced another.
    for (const std::string& text : texts) EXPECT_EQ(calls_for(text), 0) << "cached";
}

TEST_F(TextWidth, KeysByFont) {
    XFontStruct* wide = load_font(display_, "10x20");
    ASSERT_NE(wide, nullptr);
    const int before = calls().text_width;
    const int narrow_width = text_width(font_, "two fonts");
    const int wide_width = text_width(wide, "two fonts");
    EXPECT_EQ(text_width(font_, "two fonts"), narrow_width);
    EXPECT_EQ(text_width(wide, "two fonts"), wide_width);
    EXPECT_EQ(calls().text_width - before, 2);
    // The text has nine characters, and the two fonts are 6 and 10 pixels wide, so 54 and 90.
    EXPECT_EQ(narrow_width, 9 * 6);
    EXPECT_EQ(wide_width, 9 * 10);
}

TEST_F(TextWidth, EmptiesTheCacheWhenAnEntryWouldPassTheLimit) {
    // Earlier tests left the cache in an unknown state. A sentinel that stops hitting shows the
    // moment the cache was emptied; from then on its content is known.
    const std::string sentinel = "limit-sentinel";
    // Puts the sentinel in the cache, whether or not this call happens to empty it first.
    calls_for(sentinel);
    int i = 0;
    for (;; ++i) {
        // A bound so that a cache that never empties fails the test instead of looping forever.
        // From a cache holding just the sentinel, 8192 new texts fill it to 8193 entries and the
        // next one, at i = 8192, empties it.
        ASSERT_LT(i, 8200) << "the cache never emptied itself";
        calls_for("limit-a" + std::to_string(i));
        // A miss here also stores the sentinel again, which is why both entries are known to be
        // present after the break.
        if (calls_for(sentinel) == 1) break; // now: {limit-a<i>, sentinel}
    }
    // Two known entries plus 8191 new ones make 8193, and each new text must be measured once.
    for (int k = 0; k < 8191; ++k) EXPECT_EQ(calls_for("limit-b" + std::to_string(k)), 1);
    // 8193 entries: the sentinel and limit-a<i> are still there.
    EXPECT_EQ(calls_for(sentinel), 0);
    // Uses the i at which the loop stopped, the entry that has been in the cache longest since it
    // was emptied.
    EXPECT_EQ(calls_for("limit-a" + std::to_string(i)), 0);
    // The next new entry empties the cache first and then is its only entry.
    EXPECT_EQ(calls_for("limit-c"), 1);
    EXPECT_EQ(calls_for("limit-c"), 0);
    // The last entry added before the limit was passed is gone too, so the cache is cleared as a
    // whole and does not just drop its oldest entries.
    EXPECT_EQ(calls_for("limit-b8190"), 1);
    EXPECT_EQ(calls_for(sentinel), 1);
}

} // namespace
