/*
 * Finds this process's dialog windows by enumeration and answers them by posting the button
 * command to them. Listing the boxes changes nothing, while answering and cancelling share one
 * record of the windows already pressed. A box handled by one is therefore skipped by the other.
 */
#include <windows.h>

#include <set>

#include "support/native_box.h"

namespace {

// The first call only measures the UTF-8 length and the second fills the string. Empty input
// returns early because the conversion treats a length of 0 as an error.
std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring text_of(HWND w) {
    // One extra character for the terminator GetWindowTextW writes; the resize to the copied count
    // drops it again.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
    return text;
}

// This process's visible dialog windows (a message box is one) with the longest
// static text in each: the box's message.
std::vector<std::pair<HWND, std::string>> boxes() {
    std::vector<std::pair<HWND, std::string>> found;
    // The callbacks must be plain function pointers, so the lambdas capture nothing and their
    // results travel as pointers in the LPARAM.
    EnumWindows(
        [](HWND w, LPARAM out) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            wchar_t cls[16] = {};
            GetClassNameW(w, cls, 16);
            // "#32770" is the system's window class for dialogs. TRUE means go on to the next
            // window, so a mismatch doesn't end the search.
            if (pid != GetCurrentProcessId() || !IsWindowVisible(w) || std::wstring(cls) != L"#32770") return TRUE;
            std::wstring message;
            EnumChildWindows(
                w,
                [](HWND child, LPARAM best) -> BOOL {
                    wchar_t child_cls[16] = {};
                    GetClassNameW(child, child_cls, 16);
                    auto* text = reinterpret_cast<std::wstring*>(best);
                    if (std::wstring(child_cls) == L"Static") {
                        const std::wstring t = text_of(child);
                        // A box's icon is a Static control too; keeping the longest text picks the
                        // message.
                        if (t.size() > text->size()) *text = t;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&message));
            reinterpret_cast<std::vector<std::pair<HWND, std::string>>*>(out)->emplace_back(w, narrow(message));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Each box is pressed once: it may still be on the screen a moment after the press.
std::vector<std::string> press(WPARAM button) {
    // Outlives the call, so repeated polling returns each box's text once.
    static std::set<HWND> pressed;
    std::vector<std::string> texts;
    for (const auto& [window, text] : boxes()) {
        if (!pressed.insert(window).second) continue;
        // Posted, not sent: the call returns without waiting for the thread that runs the box.
        PostMessageW(window, WM_COMMAND, button, 0);
        texts.push_back(text);
    }
    return texts;
}

}  // namespace

std::vector<std::string> answer_native_message_boxes() {
    return press(IDOK);
}

std::vector<std::string> open_native_message_boxes() {
    std::vector<std::string> texts;
    // Includes boxes already pressed but still visible, and lists the same ones again on the next
    // call.
    for (const auto& box : boxes()) texts.push_back(box.second);
    return texts;
}

void cancel_native_message_boxes() {
    press(IDCANCEL);
}
