/*
 * Lets the user choose a folder, either through an installed picker callback or by running zenity.
 * BrowseForFolder turns its arguments into a FolderPickerRequest, rejecting a start folder that is
 * not a directory and resolving the owner's native id through the window seam. It then copies the
 * installed picker under a mutex and calls it outside the lock. The zenity path starts the dialog
 * as the program's own child, reads its whole output, waits for it, and accepts only a clean exit
 * with one absolute path.
 */
#include "pulib/folder_picker.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "pulib/desktop_entry.h"
#include "pulib/files.h"
#include "pulib/process.h"
#include "pulib/strings.h"
#include "pulib/window_seam.h"

namespace PULIB {
namespace {

// zenity's exit status when a folder was chosen; cancelling exits otherwise.
constexpr uint32_t kZenityChosen = 0;

std::mutex& PickerMutex() {
    // The mutex and picker are allocated and never destroyed, so calls made during static
    // destruction still find them.
    static auto* mutex = new std::mutex;
    return *mutex;
}

FolderPicker& InstalledPicker() {
    static auto* picker = new FolderPicker;
    return *picker;
}

// Everything the child writes, until it closes its end.
std::string ReadToEnd(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        // EINTR is retried. End of input or any other error returns what was gathered.
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

FolderPicker SetFolderPicker(FolderPicker picker) {
    std::lock_guard<std::mutex> lock(PickerMutex());
    // Returns the previous picker. Installing an empty one makes BrowseForFolder fall back to
    // zenity.
    std::swap(picker, InstalledPicker());
    return picker;
}

std::vector<std::string> ZenityFolderArgs(const FolderPickerRequest& request) {
    std::vector<std::string> args = {"--file-selection", "--directory"};
    if (request.has_title)
        args.push_back("--title=" + WideToUtf8(request.title));
    if (request.has_start_folder) {
        std::string start = WideToUtf8(request.start_folder);
        if (start.empty() || start.back() != '/')
            start.push_back('/');  // zenity opens a folder given with its trailing "/"
        args.push_back("--filename=" + start);
    }
    if (request.owner_native_id != 0) {
        // With an owner id the dialog is attached to that window and made modal to it.
        args.push_back("--modal");
        args.push_back("--attach=" + std::to_string(request.owner_native_id));
    }
    return args;
}

namespace {

std::wstring ZenityPick(const FolderPickerRequest& request, bool* started) {
    int output = -1;
    int error = 0;
    // A dialog of the program's own window: it ends with the program, and the program's end ends it.
    ProcessHandle zenity = StartOwnProcess("zenity", ZenityFolderArgs(request), &output, &error);
    // A dialog refused because the program is ending still counts as handled.
    if (started != nullptr)
        *started = zenity || error == ECANCELED;  // the program is ending: no dialog is due
    if (!zenity)
        return {};
    // Output is drained before waiting so the child cannot block on a full pipe.
    std::string chosen = ReadToEnd(output);
    close(output);
    uint32_t code = 0;
    if (zenity.Wait(kWaitInfinite) != ProcessHandle::WaitResult::kExited || !zenity.GetExitCode(&code) ||
        code != kZenityChosen) {
        return {};
    }
    // Only one trailing newline is removed.
    if (!chosen.empty() && chosen.back() == '\n')
        chosen.pop_back();
    // One absolute path; anything else is not an answer we asked for.
    if (chosen.empty() || chosen.front() != '/' || HasControlCharacter(chosen))
        return {};
    return Utf8ToWide(chosen);
}

}  // namespace

std::wstring ZenityFolderPicker(const FolderPickerRequest& request) {
    return ZenityPick(request, nullptr);
}

std::wstring BrowseForFolder(winmsg::Handle owner, const wchar_t* title, const wchar_t* start_folder) {
    return BrowseForFolder(owner, title, start_folder, nullptr);
}

std::wstring BrowseForFolder(winmsg::Handle owner, const wchar_t* title, const wchar_t* start_folder,
                             bool* started) {
    // Stays true on every path except a zenity start failure, including a rejected start folder
    // and an installed picker.
    if (started != nullptr)
        *started = true;
    FolderPickerRequest request;
    request.owner = owner;
    if (title != nullptr) {
        request.has_title = true;
        request.title = title;
    }
    if (start_folder != nullptr) {
        if (!IsDirectory(start_folder))
            return {};
        request.has_start_folder = true;
        request.start_folder = start_folder;
    }
    if (owner != winmsg::kNullHandle) {
        if (const std::shared_ptr<IWindowSeam> seam = GetWindowSeam())
            request.owner_native_id = seam->GetNativeId(owner);
    }
    // The picker is copied so it runs without the lock, letting it block or install another
    // picker.
    FolderPicker picker;
    {
        std::lock_guard<std::mutex> lock(PickerMutex());
        picker = InstalledPicker();
    }
    return picker ? picker(request) : ZenityPick(request, started);
}

std::wstring BrowseForFolderLegacy(const wchar_t* title, winmsg::Handle owner) {
    // Arguments are in reverse order, and no start folder is given.
    return BrowseForFolder(owner, title, nullptr);
}

}  // namespace PULIB
