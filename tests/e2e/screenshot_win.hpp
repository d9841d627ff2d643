#pragma once
// The launcher window as it is on the screen, and how many different shapes the text in a part
// of it has: text that the font cannot draw comes out as the same empty box again and again.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tavelin::Orbisk::Launcher::Testing {

// The window as it is on the screen, 32-bit pixels, top row first.
struct Screenshot {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;

    std::uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

// The window's rectangle copied from the screen; nullopt when the window or the copy fails.
std::optional<Screenshot> Capture(HWND window);

// The screenshot as a 32-bit BMP file, for a person to look at after a run.
void SaveBitmap(const Screenshot& shot, const std::wstring& path);

// How many different shapes the text in a rectangle of the screenshot has: the ink is split into
// runs of columns that hold ink, and each run's pixels (cropped to its ink) is one shape. Text
// that the font cannot draw comes out as the same empty box again and again: one shape.
struct InkShapes {
    size_t Runs = 0;
    size_t Distinct = 0;
};

InkShapes MeasureShapes(const Screenshot& shot, RECT area);

// The control's rectangle in the coordinates of the window's screenshot.
RECT RectangleInWindow(HWND window, HWND control);

}  // namespace Tavelin::Orbisk::Launcher::Testing
