#pragma once
// Where a control of a skin lies in its window: the skin is laid out at its own size (100 %) without a
// window, as the program lays it out, so a test can click it with real input.

#include <filesystem>
#include <string>

namespace e2e {

struct Point {
    int x = 0;
    int y = 0;
};

struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The rectangle of the control named `control` in the window of skin id `skin`, in the window's client
// coordinates. False with a message in error when the skin or the control is missing.
bool ControlBox(const std::filesystem::path& resources, const std::wstring& skin, const std::wstring& control,
                Box* box, std::string* error);

// The centre of the control named `control` in the window of skin id `skin` (res.xml of `resources`), in
// the window's client coordinates. False with a message in error when the skin or the control is missing.
bool ControlCentre(const std::filesystem::path& resources, const std::wstring& skin,
                   const std::wstring& control, Point* centre, std::string* error);

}  // namespace e2e
