// The screenshot of the program's own window: read back from the X server, turned into RGB
// bytes and handed to the PNG writer (png.hpp). A tall window is read in bands of about 4 MiB,
// so a screenshot holds no copy of the picture besides its RGB buffer.
#pragma once

#include <X11/Xlib.h>

#include <string>

// Reads the window back (retrying while it is solid black) and writes it to path. False with
// "XGetImage failed" when the window cannot be read (gone, not viewable), "screenshot is solid
// black after retries", or an error of write_png_rgb. The caller holds XLockDisplay.
bool capture_window_png(Display* display, Window window, const std::string& path,
                        std::string& error);

// The pixels of a ZPixmap image as RGB bytes (image->width x image->height x 3), each channel
// taken through the image's red, green and blue masks (the 24-bit TrueColor layout FF0000,
// 00FF00, 0000FF where the image has none), narrower channels scaled to 0..255. Reads 32-bit
// little-endian pixels of that layout directly and every other layout through XGetPixel.
void image_to_rgb(XImage* image, unsigned char* rgb);
// The same through XGetPixel for every layout, the reference the direct read must match.
void image_to_rgb_by_pixel(XImage* image, unsigned char* rgb);
