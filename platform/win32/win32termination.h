#pragma once

#include "platform/termination.h"

#include <windows.h>

namespace platform {

// Windows: the end of the user's session arrives as WM_QUERYENDSESSION and
// WM_ENDSESSION, sent to every top-level window of the process; another
// program's request to close this one as WM_CLOSE. The process is ended as
// soon as WM_ENDSESSION has been answered, so the ending runs inside that
// message, not later from the event loop. Windows waits for the answer only
// a few seconds before it ends the process all the same, which bounds what
// the ending may take.
//
// The messages are taken by a hidden top-level window of this object's own
// rather than by a native event filter: Qt passes to its filters only the
// messages of its own windows, and a client started silently in the tray
// may have none (a widget never shown has no window yet, and the tray icon's
// window has a procedure of its own that gives nothing to the filters).
// Only a top-level window receives them; a message-only window does not.
class Win32Termination final : public Termination
{
public:
    ~Win32Termination() override;

    void watch(std::function<void()> ending) override;

private:
    void end();
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::function<void()> handler;
    HWND window = nullptr;
    bool ended = false;
};

} // namespace platform
