#include "platform/win32/win32termination.h"

#include <QDebug>

namespace platform {

template <>
Termination &hostService<Termination>()
{
    static Win32Termination service;
    return service;
}

namespace {

const wchar_t className[] = L"NorvaneSessionWatch";

} // namespace

Win32Termination::~Win32Termination()
{
    if (window)
        DestroyWindow(window);
}

void Win32Termination::watch(std::function<void()> ending)
{
    handler = std::move(ending);
    if (window)
        return;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Win32Termination::procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        qWarning("Win32Termination::watch - RegisterClassEx error: %lu", GetLastError());
        return;
    }
    // Never shown. Created on the GUI thread, whose event loop delivers the
    // messages sent to it.
    window = CreateWindowExW(0, className, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (!window) {
        qWarning("Win32Termination::watch - CreateWindowEx error: %lu", GetLastError());
        return;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void Win32Termination::end()
{
    if (ended || !handler)
        return;
    ended = true;
    handler();
}

LRESULT CALLBACK Win32Termination::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *self = reinterpret_cast<Win32Termination *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_QUERYENDSESSION:
        // Nothing to save and nothing to ask: the session may end.
        return TRUE;
    case WM_ENDSESSION:
        // FALSE: another program refused and the session goes on.
        if (wParam && self)
            self->end();
        return 0;
    case WM_CLOSE:
        // A program asks this one to close, as taskkill without /F does: the
        // counterpart of SIGTERM. The window itself stays, so that the end of
        // the session still finds it.
        if (self)
            self->end();
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace platform
