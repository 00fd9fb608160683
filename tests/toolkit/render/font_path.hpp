// Helpers for the font and style tests: a server font path made of real font directories, and
// standard output captured into a file.
#pragma once

#include "tests/support/x_server.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testfonts {

// A fresh directory holding the 6x13 font, reachable only as "helvetica" (fonts.alias) and by its
// full name. Every call makes a new directory: the server remembers directories it has read.
inline std::string helvetica_only_dir() {
    char templ[] = "/tmp/reapwatch-fonts-XXXXXX";
    const std::string dir = mkdtemp(templ);
    const std::string xlfd = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";
    std::ifstream in("/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz", std::ios::binary);
    std::ofstream(dir + "/6x13-ISO8859-1.pcf.gz", std::ios::binary) << in.rdbuf();
    std::ofstream(dir + "/fonts.dir") << "1\n6x13-ISO8859-1.pcf.gz " << xlfd << "\n";
    std::ofstream(dir + "/fonts.alias") << "helvetica " << xlfd << "\n";
    return dir;
}

// A fresh directory with no fonts at all.
inline std::string empty_font_dir() {
    char templ[] = "/tmp/reapwatch-fonts-XXXXXX";
    const std::string dir = mkdtemp(templ);
    std::ofstream(dir + "/fonts.dir") << "0\n";
    return dir;
}

// Replaces the server's font path with dir for its lifetime, then removes dir; an empty dir
// keeps the server's own path.
class ScopedFontPath {
  public:
    ScopedFontPath(Display* display, const std::string& dir) : display_(display), dir_(dir) {
        saved_ = XGetFontPath(display_, &count_);
        if (dir.empty()) return;
        char* path[] = {const_cast<char*>(dir.c_str())};
        XSetFontPath(display_, path, 1);
        XSync(display_, False);
    }
    ~ScopedFontPath() {
        XSetFontPath(display_, saved_, count_);
        XSync(display_, False);
        XFreeFontPath(saved_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    ScopedFontPath(const ScopedFontPath&) = delete;
    ScopedFontPath& operator=(const ScopedFontPath&) = delete;

  private:
    Display* display_;
    std::string dir_;
    char** saved_ = nullptr;
    int count_ = 0;
};

// Everything written to standard output while it lives, through the C stream and the descriptor.
class CapturedStdout {
  public:
    CapturedStdout() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_fd_ = dup(STDOUT_FILENO);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~CapturedStdout() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::rewind(file_);
        std::string out;
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
        return out;
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

  private:
    void restore() {
        if (saved_fd_ < 0) return;
        std::fflush(stdout);
        dup2(saved_fd_, STDOUT_FILENO);
        close(saved_fd_);
        saved_fd_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_fd_ = -1;
};

} // namespace testfonts
