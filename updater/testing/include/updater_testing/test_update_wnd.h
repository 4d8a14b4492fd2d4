#pragma once
// updater_testing::TestUpdateWnd: a stand-in for the updater window behind CUpdateApp's window factory.
// It is a plain toolkit window with a one-label skin given as text, and it writes down how it was
// created, so tests see what CUpdateApp::ShowUpdateWnd asked for.
//
//   app.SetWindowFactory([&] { return std::make_shared<updater_testing::TestUpdateWnd>(&record); });
//
// Threads: the UI thread only, like any window.

#include <string>

#include "duilib/duilib.h"

namespace updater_testing {

struct WindowRecord {
    int created = 0;
    std::wstring title;
    unsigned style = 0;
    unsigned ex_style = 0;
};

class TestUpdateWnd : public DuiLib::WindowImplBase {
public:
    explicit TestUpdateWnd(WindowRecord* record) : record_(record) {}

protected:
    DuiLib::CDuiString GetSkinFile() override;
    std::wstring_view GetWindowClassName() const override { return L"TestUpdateWnd"; }
    DuiLib::LRESULT OnCreate(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                             bool& handled) override;

private:
    WindowRecord* record_;
};

}  // namespace updater_testing
