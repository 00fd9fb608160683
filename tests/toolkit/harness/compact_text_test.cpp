#include "toolkit/harness/compact_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace std::string_literals;

// What goes in comes out byte for byte, a NUL inside and bytes above 0x7f included, with a NUL
// after it for C calls; empty holds nothing and reads as "".
TEST(CompactText, KeepsEveryByteAndEndsWithANul) {
    const std::string cases[] = {
        ""s, "a"s, "do_wait"s, "na\0me"s, "\xff\xfe caf\xc3\xa9"s, std::string(5000, 'x')};
    for (const std::string& text : cases) {
        const CompactText kept(text);
        EXPECT_EQ(kept.size(), text.size());
        EXPECT_EQ(kept.view(), text);
        EXPECT_EQ(kept.c_str()[text.size()], '\0');
        EXPECT_EQ(kept.empty(), text.empty());
    }
    EXPECT_STREQ(CompactText().c_str(), "");
    EXPECT_STREQ(CompactText(static_cast<const char*>(nullptr)).c_str(), "");
}

// A copy is a text of its own; a moved-from one is empty; assigning empty lets the bytes go.
TEST(CompactText, CopiesAreApartAndMovesLeaveNothing) {
    CompactText a("/system.slice/web.service");
    CompactText b = a;
    a = "other";
    EXPECT_EQ(b, "/system.slice/web.service");
    EXPECT_EQ(a, "other");
    CompactText c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.substr(0, 13), "/system.slice");
    EXPECT_EQ("systemctl unfreeze " + c, "systemctl unfreeze /system.slice/web.service");
    EXPECT_EQ(c + "/cgroup.freeze", "/system.slice/web.service/cgroup.freeze");
    c = std::string();
    EXPECT_TRUE(c.empty());
    const CompactText& same = a;
    a = same;
    EXPECT_EQ(a, "other");
}

} // namespace
