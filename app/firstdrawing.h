#pragma once

#include <functional>

class QObject;
class QWidget;

// Runs step once window has been drawn for the first time (or after
// fallbackMs, should it never be), from the event loop. Work that would hold
// up the event loop, such as preparing the first secure connection, waits
// for it so that a starting client is on the screen first. Nothing runs if
// context is gone by then.
void afterFirstDrawing(QWidget *window, QObject *context, std::function<void()> step, int fallbackMs = 500);
