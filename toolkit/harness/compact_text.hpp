// A text that costs one pointer: for the fields of a record that most records leave empty, where
// a std::string's 32 bytes, kept by tens of thousands of records, are most of what they hold.
// Empty, it holds nothing; else one allocation, its length, its bytes and a NUL. It reads as a
// std::string_view and compares, joins and prints as a std::string does.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

// Keeps a length, the bytes and a NUL in one heap block behind a single owning pointer, where a
// null pointer is the only form of the empty text. Construction and assignment from other texts go
// through assign, the one place that allocates, while moves hand over the block and leave the
// source empty. The readers build on view(), so comparing and printing use the stored length, not
// the NUL.
class CompactText {
  public:
    CompactText() = default;
    CompactText(std::string_view text) { assign(text); }
    CompactText(const std::string& text) { assign(text); }
    CompactText(const char* text) { assign(text ? std::string_view(text) : std::string_view()); }
    CompactText(const CompactText& other) { assign(other.view()); }
    CompactText(CompactText&&) noexcept = default;
    CompactText& operator=(const CompactText& other) {
        // The test only saves a needless reallocation; assign copes with text that lies in its own
        // block.
        if (this != &other) assign(other.view());
        return *this;
    }
    CompactText& operator=(CompactText&&) noexcept = default;
    CompactText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    CompactText& operator=(const std::string& text) { return *this = std::string_view(text); }
    CompactText& operator=(const char* text) {
        return *this = text ? std::string_view(text) : std::string_view();
    }

    // Holds because assign stores no block for a zero-length text.
    bool empty() const { return !bytes_; }
    size_t size() const {
        if (!bytes_) return 0;
        size_t length;
        // memcpy reads the length without treating the char array as a size_t object.
        std::memcpy(&length, bytes_.get(), sizeof length);
        return length;
    }
    // The pointer lasts until the next assignment, clear or move. A text may hold NULs, so strlen
    // of it can be less than size().
    const char* c_str() const { return bytes_ ? bytes_.get() + sizeof(size_t) : ""; }
    std::string_view view() const { return {c_str(), size()}; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    // Throws std::out_of_range when position lies beyond size(), as std::string does.
    std::string substr(size_t position, size_t count = std::string::npos) const {
        return std::string(view().substr(position, count));
    }
    void clear() { bytes_.reset(); }

    friend bool operator==(const CompactText& a, const CompactText& b) {
        return a.view() == b.view();
    }
    friend bool operator==(const CompactText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const CompactText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const CompactText& a, const char* b) {
        return a.view() == std::string_view(b ? b : "");
    }
    friend std::string operator+(const CompactText& a, std::string_view b) {
        std::string out(a.view());
        out += b;
        return out;
    }
    friend std::string operator+(const CompactText& a, const char* b) {
        return a + std::string_view(b);
    }
    friend std::string operator+(const std::string& a, const CompactText& b) {
        return a + std::string(b.view());
    }
    friend std::string operator+(const char* a, const CompactText& b) {
        return std::string(a) + std::string(b.view());
    }
    friend std::ostream& operator<<(std::ostream& out, const CompactText& text) {
        return out << text.view();
    }

  private:
    void assign(std::string_view text) {
        if (text.empty()) {
            bytes_.reset();
            return;
        }
        const size_t length = text.size();
        // With an 8-byte size_t, "abc" takes 8 + 3 + 1 = 12 bytes and c_str() points at offset 8.
        std::unique_ptr<char[]> bytes(new char[sizeof length + text.size() + 1]);
        std::memcpy(bytes.get(), &length, sizeof length);
        std::memcpy(bytes.get() + sizeof length, text.data(), text.size());
        bytes[sizeof length + text.size()] = '\0';
        // The old block goes only after the copy, so text may point into it, and a failed
        // allocation leaves the old value in place.
        bytes_ = std::move(bytes);
    }

    std::unique_ptr<char[]> bytes_;
};
