#include "app/app.h"

// What the controller does for each repair the backend prescribes after a
// failed first dial, and the two-step network repair.

void App::rasDialErrorAction(const QString &action, const QString &code)
{
    Q_UNUSED(action)
    Q_UNUSED(code)
}

void App::resetAndRestartAction()
{
}

void App::resetNetwork()
{
}

void App::startFallback(const QString &trayText)
{
    Q_UNUSED(trayText)
}
