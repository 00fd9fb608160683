// Button: the handlers as event sequences with the fields they leave, and its drawing read back
// from the private X server (face colours, frames, disabled caption).
#include "tests/toolkit/widgets/widget_fixture.hpp"

#include "toolkit/widgets/button.hpp"

#include <X11/keysym.h>

#include <vector>

namespace {

using widgettest::DrawTest;
using widgettest::LookGuard;
using widgettest::packed;
using widgettest::Snapshot;

// Selects which of the three handlers the test loop calls for an event.
enum class Kind { press, release, key };

// One step of a sequence. The handler's result is compared with consumed after each step, so a
// case shows which event was refused and not just the final state.
struct Event {
    Kind kind;
    int x, y;      // window position for press and release
    unsigned code; // pointer button, or keysym for key
    bool consumed; // expected result
};

// One button setup, the events sent to it and the state they must leave. last_command stays 0
// unless an activation records a command.
struct HandlerCase {
    const char* what;
    bool enabled;
    bool visible;
    int command_id;
    bool with_action;
    std::vector<Event> events;
    // Expected afterwards:
    bool pressed, focused, clicked;
    int last_command;
    int actions;
};

// The button lies at 100, 50 with size 160 x 34.
constexpr Event press_in{Kind::press, 150, 60, 1, true};
constexpr Event release_in{Kind::release, 150, 60, 1, true};
// Lies left of and above the button, yet is consumed: a held press claims the release of button 1
// wherever it happens.
constexpr Event release_out{Kind::release, 20, 20, 1, true};

TEST(ButtonHandlers, EventSequences) {
    // An activation runs the action whatever the command_id, but sets clicked and last_command
    // only if the id is not 0. In "Return and space after a click" the release, Return and space
    // each activate once, which makes 3 actions. The edge case uses x2 = 100 + 160 = 260 and y2 =
    // 50 + 34 = 84, both of which still count as inside.
    const HandlerCase cases[] = {
        {"click", true, true, 7, true, {press_in, release_in}, false, true, true, 7, 1},
        {"press inside, release outside",
         true,
         true,
         7,
         true,
         {press_in, release_out},
         false,
         true,
         false,
         0,
         0},
        {"held press", true, true, 7, true, {press_in}, true, true, false, 0, 0},
        {"press outside",
         true,
         true,
         7,
         true,
         {{Kind::press, 20, 20, 1, false}},
         false,
         false,
         false,
         0,
         0},
        {"edge pixel (x2, y2) is inside",
         true,
         true,
         0,
         true,
         {{Kind::press, 260, 84, 1, true}, {Kind::release, 260, 84, 1, true}},
         false,
         true,
         false,
         0,
         1},
        {"button 3",
         true,
         true,
         7,
         true,
         {{Kind::press, 150, 60, 3, false}},
         false,
         false,
         false,
         0,
         0},
        {"release of button 3 while pressed",
         true,
         true,
         7,
         true,
         {press_in, {Kind::release, 150, 60, 3, false}},
         true,
         true,
         false,
         0,
         0},
        {"release without a press",
         true,
         true,
         7,
         true,
         {{Kind::release, 150, 60, 1, false}},
         false,
         false,
         false,
         0,
         0},
        {"disabled",
         true == false,
         true,
         7,
         true,
         {{Kind::press, 150, 60, 1, false},
          {Kind::release, 150, 60, 1, false},
          {Kind::key, 0, 0, XK_Return, false}},
         false,
         false,
         false,
         0,
         0},
        {"invisible",
         true,
         false,
         7,
         true,
         {{Kind::press, 150, 60, 1, false}},
         false,
         false,
         false,
         0,
         0},
        {"Return before the first click",
         true,
         true,
         7,
         true,
         {{Kind::key, 0, 0, XK_Return, false}, {Kind::key, 0, 0, XK_space, false}},
         false,
         false,
         false,
         0,
         0},
        {"Return and space after a click",
         true,
         true,
         7,
         true,
         {press_in,
          release_in,
          {Kind::key, 0, 0, XK_Return, true},
          {Kind::key, 0, 0, XK_space, true}},
         false,
         true,
         true,
         7,
         3},
        {"a press alone focuses for keys",
         true,
         true,
         0,
         true,
         {press_in, release_out, {Kind::key, 0, 0, XK_space, true}},
         false,
         true,
         false,
         0,
         1},
        {"other keys",
         true,
         true,
         7,
         true,
         {press_in,
          release_in,
          {Kind::key, 0, 0, XK_KP_Enter, false},
          {Kind::key, 0, 0, XK_a, false},
          {Kind::key, 0, 0, XK_Tab, false}},
         false,
         true,
         true,
         7,
         1},
        {"command_id 0 runs only the action",
         true,
         true,
         0,
         true,
         {press_in, release_in},
         false,
         true,
         false,
         0,
         1},
        {"empty action, command_id 0",
         true,
         true,
         0,
         false,
         {press_in, release_in, {Kind::key, 0, 0, XK_Return, true}},
         false,
         true,
         false,
         0,
         0},
        {"empty action records the command",
         true,
         true,
         5,
         false,
         {press_in, release_in},
         false,
         true,
         true,
         5,
         0},
    };
    LookGuard look;
    for (const HandlerCase& c : cases) {
        // Display, graphics context and fonts are null, so these handler paths have to work
        // without drawing. A new button for each case starts unpressed and unfocused, and nothing
        // carries over from the case before.
        Button b(nullptr, 0, 0, nullptr, nullptr, 100, 50, 160, 34);
        b.enabled = c.enabled;
        b.visible = c.visible;
        b.command_id = c.command_id;
        int actions = 0;
        // Without this the action stays an empty std::function, which throws when called. The
        // "empty action" cases therefore require the handlers to test it first.
        if (c.with_action) b.action = [&actions] { ++actions; };
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const Event& e = c.events[i];
            bool got = false;
            switch (e.kind) {
            case Kind::press:
                got = b.handle_press(e.x, e.y, e.code);
                break;
            case Kind::release:
                got = b.handle_release(e.x, e.y, e.code);
                break;
            case Kind::key:
                // Keys carry no position; whether one is consumed depends on the focus left by an
                // earlier press.
                got = b.handle_key(e.code);
                break;
            }
            EXPECT_EQ(got, e.consumed) << c.what << ", event " << i;
        }
        EXPECT_EQ(b.pressed, c.pressed) << c.what;
        EXPECT_EQ(b.focused, c.focused) << c.what;
        EXPECT_EQ(b.clicked, c.clicked) << c.what;
        EXPECT_EQ(b.last_command, c.last_command) << c.what;
        EXPECT_EQ(actions, c.actions) << c.what;
    }
}

TEST(ButtonHandlers, ReleaseIgnoresEnabledAndVisibility) {
    LookGuard look;
    Button b(nullptr, 0, 0, nullptr, nullptr, 100, 50, 160, 34);
    int actions = 0;
    b.action = [&actions] { ++actions; };
    ASSERT_TRUE(b.handle_press(150, 60, 1));
    // Disabled between press and release: the click still completes and the action runs.
    b.enabled = false;
    EXPECT_TRUE(b.handle_release(150, 60, 1));
    EXPECT_EQ(actions, 1);

    b.enabled = true;
    ASSERT_TRUE(b.handle_press(150, 60, 1));
    // Hidden while held: the release is consumed and clears pressed, but the count stays at 1, so
    // no activation takes place.
    b.visible = false;
    EXPECT_TRUE(b.handle_release(150, 60, 1));
    EXPECT_FALSE(b.pressed);
    EXPECT_EQ(actions, 1);
    // The focus from the earlier press is still set, so Return activates the hidden button and the
    // count goes from 1 to 2.
    EXPECT_TRUE(b.handle_key(XK_Return)) << "keys do not look at visible";
    EXPECT_EQ(actions, 2);
}

TEST(ButtonHandlers, RoundedCornerRejectsThePress) {
    LookGuard look;
    // rounded_style() gives access to shared settings, so the change reaches code beyond this
    // button. With it on, the box corner (100, 50) is outside the shape, while (108, 50), eight
    // pixels along the same edge, is inside.
    rounded_style().enabled = true;
    Button b(nullptr, 0, 0, nullptr, nullptr, 100, 50, 160, 34);
    EXPECT_FALSE(b.handle_press(100, 50, 1));
    EXPECT_FALSE(b.focused);
    EXPECT_TRUE(b.handle_press(108, 50, 1));
    EXPECT_TRUE(b.pressed);
    // Released at the cut corner: consumed, not activated.
    int actions = 0;
    b.action = [&actions] { ++actions; };
    EXPECT_TRUE(b.handle_release(100, 50, 1));
    EXPECT_EQ(actions, 0);
}

TEST(ButtonHandlers, ActionMayRepaintInsideTheHandler) {
    LookGuard look;
    Button b(nullptr, 0, 0, nullptr, nullptr, 0, 0, 50, 20);
    // Starts as true so that the final check also fails if the action never runs.
    bool pressed_seen = true;
    b.action = [&] { pressed_seen = b.pressed; };
    b.handle_press(5, 5, 1);
    b.handle_release(5, 5, 1);
    EXPECT_FALSE(pressed_seen) << "pressed is cleared before the action runs";
}

TEST(ButtonConstruction, Defaults) {
    LookGuard look;
    // Set before the button is built, so that the defaults are checked against a known theme.
    current_theme = &kThemes[0];
    // The corners follow from position plus size, without subtracting 1: x2 = 10 + 30 = 40 and y2
    // = 20 + 40 = 60.
    const Button b(nullptr, 3, 9, nullptr, nullptr, 10, 20, 30, 40);
    EXPECT_EQ(b.class_name, "GtkButton");
    EXPECT_EQ(b.text, "Button");
    EXPECT_EQ(b.screen, 3);
    EXPECT_EQ(b.window, 9u);
    EXPECT_EQ(b.x2, 40);
    EXPECT_EQ(b.y2, 60);
    EXPECT_TRUE(b.style_name.empty());
    EXPECT_TRUE(b.visible && b.enabled);
    EXPECT_FALSE(b.focused || b.pressed || b.inner_frame || b.clicked);
    EXPECT_EQ(b.disabled_rgb, (RGB{140, 140, 140})) << "not taken from the theme";
    EXPECT_FALSE(b.action);
}

// Drawing, plain look unless stated. The button is at 100, 50, 160 x 34.
class ButtonDraw : public DrawTest {
  protected:
    // Each call gives a button with fresh state on the fixture's window, so later buttons in a
    // test paint over earlier ones at the same place.
    Button make() {
        Button b(s->display, s->fonts.screen, s->window, gc, &s->fonts, 100, 50, 160, 34);
        b.text = "Rescan";
        return b;
    }
};

TEST_F(ButtonDraw, FaceTakesThePressedColourOnlyWhilePressed) {
    Button b = make();
    b.draw();
    {
        Snapshot shot(*s);
        ASSERT_TRUE(shot.ok());
        // Row 67 is the middle of the button, 50 + 34 / 2, and x = 110 is well left of the centred
        // caption, so the pixel shows bare face.
        EXPECT_EQ(shot.at(110, 67), packed(widgettest::kFace));
        EXPECT_EQ(shot.at(100, 67), packed(widgettest::kFrame)) << "outline";
        EXPECT_EQ(shot.at(99, 67), widgettest::kWindowBg);
    }
    ASSERT_TRUE(b.handle_press(150, 60, 1));
    // The press only changes the state; the window shows it after the next draw, and a new
    // snapshot is needed to read it.
    b.draw();
    {
        Snapshot shot(*s);
        EXPECT_EQ(shot.at(110, 67), packed(widgettest::kPressed));
        EXPECT_EQ(shot.at(250, 55), packed(widgettest::kPressed));
    }
    b.handle_release(150, 60, 1);
    b.draw();
    Snapshot shot(*s);
    EXPECT_EQ(shot.at(110, 67), packed(widgettest::kFace));
}

TEST_F(ButtonDraw, RoundedPressedFaceUsesThePressedGradient) {
    apply_theme_style(find_theme("github-light"));
    ASSERT_TRUE(rounded_active());
    Button b = make();
    // Set directly and not through handle_press, which would also set focused and so add the focus
    // frame.
    b.pressed = true;
    b.draw();
    Snapshot shot(*s);
    const FaceGradient pressed = face_gradient(widgettest::kPressed);
    const unsigned long mid = shot.at(112, 67); // left of the caption
    const int g = static_cast<int>((mid >> 8) & 0xFF);
    // Green must lie between the gradient's ends, with one step of slack on either side. The
    // bounds expect the top to be at least as green as the bottom.
    EXPECT_GE(g, pressed.bottom.g - 1);
    EXPECT_LE(g, pressed.top.g + 1);
    EXPECT_NE(shot.at(100, 50), packed(widgettest::kPressed)) << "the corner is rounded off";
}

TEST_F(ButtonDraw, FocusAndInnerFrames) {
    struct FrameCase {
        bool focused, inner;
    };
    // The cases share one window, so each draw must also refill the face: {false, true} comes
    // right after {true, false} and expects no trace of the old focus frame.
    const FrameCase cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    const unsigned long frame = packed(widgettest::kFrame);
    const unsigned long face = packed(widgettest::kFace);
    for (const FrameCase& c : cases) {
        Button b = make();
        // An empty caption keeps glyphs away from the sampled pixels.
        b.text = "";
        b.focused = c.focused;
        b.inner_frame = c.inner;
        b.draw();
        Snapshot shot(*s);
        const unsigned long focus_colour = c.focused ? frame : face;
        const unsigned long inner_colour = c.inner ? frame : face;
        // The focus frame runs from x1 + 3 to x1 + 3 + (w - 6), y likewise.
        EXPECT_EQ(shot.at(103, 67), focus_colour) << c.focused << c.inner;
        // The right side is 103 + (160 - 6) = 257 and the bottom, checked below, 53 + (34 - 6) =
        // 81.
        EXPECT_EQ(shot.at(257, 67), focus_colour) << c.focused << c.inner;
        EXPECT_EQ(shot.at(180, 53), focus_colour) << c.focused << c.inner;
        EXPECT_EQ(shot.at(180, 81), focus_colour) << c.focused << c.inner;
        EXPECT_EQ(shot.at(104, 67), face);
        // The inner frame lies one pixel inside the box: left 101, right 260 - 1 = 259, bottom 84
        // - 1 = 83. Column 102 between the two frames must stay face colour, as must column 104,
        // so each line is one pixel wide.
        EXPECT_EQ(shot.at(101, 67), inner_colour) << c.focused << c.inner;
        EXPECT_EQ(shot.at(259, 67), inner_colour) << c.focused << c.inner;
        EXPECT_EQ(shot.at(180, 83), inner_colour) << c.focused << c.inner;
        EXPECT_EQ(shot.at(102, 67), face);
    }
}

TEST_F(ButtonDraw, TinyButtonDrawsNoHugeFrame) {
    // At 4 x 4 the focus frame's size would be 4 - 6 = -2. Xlib takes sizes as unsigned, so
    // drawing it would give an enormous rectangle.
    Button b(s->display, s->fonts.screen, s->window, gc, &s->fonts, 100, 50, 4, 4);
    b.focused = true;
    b.inner_frame = true;
    b.draw();
    Snapshot shot(*s);
    // The button ends at x = 104, so frame colour from 106 onwards could only come from such a
    // rectangle.
    EXPECT_EQ(shot.count(packed(widgettest::kFrame), 106, 50, 400, 300), 0);
}

TEST_F(ButtonDraw, DisabledCaptionIn140) {
    const unsigned long grey = 0x8C8C8C;
    const unsigned long text = packed(widgettest::kText);
    Button b = make();
    b.draw();
    {
        Snapshot shot(*s);
        // A loose minimum shows that a caption is there without fixing the exact glyph shapes.
        EXPECT_GT(shot.count(text, 100, 50, 260, 84), 20);
        EXPECT_EQ(shot.count(grey, 100, 50, 260, 84), 0);
    }
    b.enabled = false;
    b.draw();
    Snapshot shot(*s);
    EXPECT_GT(shot.count(grey, 100, 50, 260, 84), 20);
    // The second draw goes over the enabled caption, so this also needs the face to be repainted
    // before the text.
    EXPECT_EQ(shot.count(text, 100, 50, 260, 84), 0);
    EXPECT_EQ(shot.at(110, 67), packed(widgettest::kFace)) << "the face keeps its colour";
}

TEST_F(ButtonDraw, CaptionCentredAndShortened) {
    const unsigned long text = packed(widgettest::kText);
    Button b = make();
    b.draw();
    Snapshot shot(*s);
    // "Rescan": 6 glyphs of the 7-pixel font, 42 wide, at 100 + (160 - 42) / 2 = 159.
    int left = -1, right = -1;
    // Scans column by column: left keeps the first column with caption pixels, right the last.
    for (int x = 100; x < 260; ++x) {
        if (shot.count(text, x, 50, x + 1, 84) == 0) continue;
        if (left < 0) left = x;
        right = x;
    }
    // Without any caption pixels both stay -1, and the upper bound on right would then pass for
    // nothing.
    ASSERT_GE(left, 0);
    EXPECT_GE(left, 159);
    EXPECT_LE(right, 159 + 42);
    // Ascent 11, descent 2: baseline 50 + (34 + 9) / 2 = 71; glyphs stay above 71 + 2.
    EXPECT_EQ(shot.count(text, 100, 74, 260, 84), 0);
    EXPECT_GT(shot.count(text, 100, 60, 260, 72), 0);

    // No room for even one byte: nothing drawn.
    XSetForeground(s->display, gc, widgettest::kWindowBg);
    // Wipes the first button, so the next snapshot shows only what the narrow one draws.
    XFillRectangle(s->display, s->window, gc, 0, 0, 400, 200);
    // A single 7-pixel glyph would fit into 10 pixels, so the empty result means that the caption
    // gets less room than the button's full width.
    Button narrow(s->display, s->fonts.screen, s->window, gc, &s->fonts, 100, 50, 10, 34);
    narrow.text = "Rescan";
    narrow.draw();
    Snapshot none(*s);
    EXPECT_EQ(none.count(text, 90, 40, 130, 100), 0);
}

} // namespace
