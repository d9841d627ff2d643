/*
 * Copies the screen area under a window into a top-down 32-bit pixel buffer, which can be written
 * out as a BMP or searched for text shapes. RectangleInWindow turns a control's screen rectangle
 * into that buffer's coordinates, so its result can be handed to MeasureShapes on a shot from
 * Capture.
 */
#include "tests/e2e/screenshot_win.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace Tavelin::Orbisk::Launcher::Testing {

std::optional<Screenshot> Capture(HWND window) {
    RECT rect{};
    if (!GetWindowRect(window, &rect)) return std::nullopt;
    Screenshot shot;
    shot.Width = rect.right - rect.left;
    shot.Height = rect.bottom - rect.top;
    if (shot.Width <= 0 || shot.Height <= 0) return std::nullopt;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = shot.Width;
    // A negative height makes the DIB top-down, so row 0 is the top row, as Screenshot::At
    // expects.
    info.bmiHeader.biHeight = -shot.Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    // The copy is taken from the screen, so it shows whatever is visible at the rectangle,
    // including any window covering it.
    const bool copied = BitBlt(memory, 0, 0, shot.Width, shot.Height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
    // Flushing makes sure the blit has finished before the bits are read.
    GdiFlush();
    if (copied) {
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        shot.Pixels.assign(pixels, pixels + static_cast<size_t>(shot.Width) * shot.Height);
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // GDI objects are released before the failure return.
    if (!copied) return std::nullopt;
    return shot;
}

void SaveBitmap(const Screenshot& shot, const std::wstring& path) {
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = shot.Width;
    // The same top-down layout as Capture, so the pixels can be written in stored order.
    header.biHeight = -shot.Height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    const DWORD bytes = static_cast<DWORD>(shot.Pixels.size() * 4);
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof header;
    // The headers take 14 + 40 = 54 bytes, so a 100x20 shot of 8000 bytes gives a file size of
    // 8054.
    file.bfSize = file.bfOffBits + bytes;
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(shot.Pixels.data()), bytes);
}

InkShapes MeasureShapes(const Screenshot& shot, RECT area) {
    area.left = std::max<LONG>(area.left, 0);
    area.top = std::max<LONG>(area.top, 0);
    area.right = std::min<LONG>(area.right, shot.Width);
    area.bottom = std::min<LONG>(area.bottom, shot.Height);
    // The bottom-right pixel of the clamped area is taken to be the background.
    const std::uint32_t background = shot.At(area.right - 1, area.bottom - 1);  // the label's far corner
    auto ink = [&](int x, int y) {
        const std::uint32_t p = shot.At(x, y);
        int difference = 0;
        for (int shift = 0; shift < 24; shift += 8)
            difference = std::max(difference, std::abs(static_cast<int>((p >> shift) & 255) -
                                                       static_cast<int>((background >> shift) & 255)));
        // A pixel counts as ink when any colour channel differs from the background by more than
        // 96. Against white, 0x808080 differs by 127 and counts as ink.
        return difference > 96;
    };
    auto columnHasInk = [&](int x) {
        for (int y = area.top; y < area.bottom; ++y)
            if (ink(x, y)) return true;
        return false;
    };
    InkShapes result;
    std::set<std::string> shapes;
    for (int x = area.left; x < area.right;) {
        if (!columnHasInk(x)) {
            ++x;
            continue;
        }
        const int start = x;
        while (x < area.right && columnHasInk(x)) ++x;
        // The bounds start inverted, so the first ink pixel found sets both of them.
        int top = area.bottom, bottom = area.top;
        for (int cx = start; cx < x; ++cx)
            for (int y = area.top; y < area.bottom; ++y)
                if (ink(cx, y)) top = std::min(top, y), bottom = std::max(bottom, y + 1);
        // The key is the width and height followed by the pixels row by row, for example
        // "3x2:#.#.#.".
        std::string shape = std::to_string(x - start) + "x" + std::to_string(bottom - top) + ":";
        for (int y = top; y < bottom; ++y)
            for (int cx = start; cx < x; ++cx) shape += ink(cx, y) ? '#' : '.';
        shapes.insert(shape);
        ++result.Runs;
    }
    // Five identical empty boxes give Runs 5 but Distinct 1.
    result.Distinct = shapes.size();
    return result;
}

RECT RectangleInWindow(HWND window, HWND control) {
    RECT outer{}, inner{};
    GetWindowRect(window, &outer);
    GetWindowRect(control, &inner);
    // Both rectangles are in screen coordinates, so subtracting the window's origin gives
    // positions in the window's screenshot.
    return RECT{inner.left - outer.left, inner.top - outer.top, inner.right - outer.left, inner.bottom - outer.top};
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
