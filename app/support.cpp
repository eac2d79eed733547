#include "app/app.h"

// The problem check and the support request with its four echo tests.

void App::checkProblems()
{
}

void App::sendSupportTicket(const QString &text)
{
    Q_UNUSED(text)
}

void App::pingFinished(const PingResultList &result)
{
    Q_UNUSED(result)
}

void App::supportTicketSent()
{
}
