/*
 * Runs a private Xvfb and measures on it when a program's first window is mapped and when it is
 * first drawn into. start() launches the server, connects to it and subscribes to window events of
 * the root. For each measurement restart() clears what the last one left and sets the clock to
 * zero, then the program is launched, and waitForFirstWindow() turns the arriving events into
 * times. The damage objects it creates are kept in a list that forgetWindows() empties.
 */
#include "virtualdisplay.h"

#include <QDeadlineTimer>

#include <cstdlib>
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

VirtualDisplay::~VirtualDisplay()
{
    // Closed while the server still runs; the server is stopped afterwards.
    if (connection)
        xcb_disconnect(connection);
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished();
        }
    }
}

bool VirtualDisplay::start(QString *error)
{
    // The server picks a free display and writes its number once it accepts
    // connections.
    server.setStandardErrorFile(QProcess::nullDevice());
    // Descriptor 1 is the server's standard output, from which the display number is read below.
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted(10000)) {
        *error = QStringLiteral("Xvfb did not start: ") + server.errorString();
        return false;
    }
    QByteArray number;
    QDeadlineTimer deadline(20000);
    // The number may arrive in pieces, so only the newline marks it complete: "9" and then "9\n"
    // make display :99. The loop also ends if the server exits.
    while (!number.contains('\n') && !deadline.hasExpired() && server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        *error = QStringLiteral("Xvfb did not say which display it serves");
        return false;
    }
    display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    connection = xcb_connect(display.toLatin1().constData(), nullptr);
    // xcb_connect() returns an object even on failure, so the error has to be asked for; the
    // destructor releases it either way.
    if (xcb_connection_has_error(connection)) {
        *error = QStringLiteral("cannot connect to the display ") + display;
        return false;
    }
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!extension || !extension->present) {
        *error = QStringLiteral("the display has no DAMAGE extension");
        return false;
    }
    // The server assigns extension event numbers at run time, so the base is kept for recognising
    // damage events later.
    damageEvent = extension->first_event;
    // The DAMAGE protocol wants the version negotiated before its other requests. The content of
    // the reply is not needed.
    xcb_damage_query_version_reply_t *version =
        xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr);
    std::free(version);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    root = screen->root;
    // On the root this reports the creation and mapping of top-level windows, whichever client
    // makes them.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return true;
}

void VirtualDisplay::forgetWindows()
{
    for (const unsigned int damage : qAsConst(damages))
        xcb_damage_destroy(connection, damage);
    damages.clear();
    xcb_flush(connection);
}

void VirtualDisplay::restart()
{
    forgetWindows();
    // Events still queued from an earlier program would otherwise be taken for the next one's
    // window.
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
        std::free(event);
    // Zero point of both times, so the program should be started right after this call.
    clock.start();
}

VirtualDisplay::FirstWindow VirtualDisplay::waitForFirstWindow(int timeoutMs)
{
    FirstWindow first;
    unsigned int mapSequence = 0;
    QDeadlineTimer deadline(timeoutMs);
    while (first.drawnMs < 0) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            // The top bit only marks events sent by another client; without the mask such an event
            // would match no type.
            const int type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                // Watched from its creation, so that no drawing is missed:
                // nothing can draw into it before it exists.
                const auto *created = reinterpret_cast<const xcb_create_notify_event_t *>(event);
                // Only direct children of the root count, and override-redirect windows such as
                // menus and tooltips are passed over.
                if (created->parent == root && !created->override_redirect) {
                    const xcb_damage_damage_t damage = xcb_generate_id(connection);
                    xcb_damage_create(connection, damage, created->window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
                    damages.append(damage);
                    xcb_flush(connection);
                }
            } else if (type == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
                // Later mappings are ignored, so the time stays that of the first window.
                if (first.mappedMs < 0 && map->event == root && !map->override_redirect) {
                    first.mappedMs = clock.nsecsElapsed() / 1e6;
                    // A window with a background is painted by the server as
                    // it is mapped: that is not the program's drawing. Every
                    // event carries the number of the last request of ours
                    // the server had handled; drawing counts from this one.
                    mapSequence = xcb_get_input_focus(connection).sequence;
                    // The request is made only for its sequence number; its reply is dropped so
                    // that it does not pile up unread.
                    xcb_discard_reply(connection, mapSequence);
                    xcb_flush(connection);
                }
            } else if (type == damageEvent + XCB_DAMAGE_NOTIFY && first.mappedMs >= 0
                       && quint16(event->sequence - quint16(mapSequence)) < 0x8000) {
                // Events carry only 16 bits of the sequence, so order is judged by the wrapped
                // difference. With the mark at 65534, an event numbered 3 differs by 5 and counts
                // as later; one numbered 65530 differs by 65532 and is refused as the server's own
                // painting.
                first.drawnMs = clock.nsecsElapsed() / 1e6;
            }
            std::free(event);
        }
        if (first.drawnMs >= 0 || deadline.hasExpired() || xcb_connection_has_error(connection))
            break;
        // Reached only after the queue has been emptied, as events already read from the socket
        // would not wake poll(). The wait is bounded by the time left, but at least 1 ms.
        pollfd entry{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&entry, 1, int(qMax<qint64>(1, deadline.remainingTime())));
    }
    forgetWindows();
    // After a timeout or a lost connection drawnMs is still negative, though mappedMs may be set;
    // callers test drawnMs >= 0.
    return first;
}
