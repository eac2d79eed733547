#include "app/firstdrawing.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Waits for the window's first paint event, then hands the step to the
// event loop: the drawing reaches the screen once the paint event is over.
class DrawingWatch final : public QObject
{
public:
    DrawingWatch(QWidget *window, QObject *context, std::function<void()> step, int fallbackMs)
        : QObject(context)
        , step(std::move(step))
    {
        window->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, &DrawingWatch::go);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, &DrawingWatch::go);
        }
        return false;
    }

private:
    void go()
    {
        if (done)
            return;
        done = true;
        step();
        deleteLater();
    }

    std::function<void()> step;
    bool done = false;
};

} // namespace

void afterFirstDrawing(QWidget *window, QObject *context, std::function<void()> step, int fallbackMs)
{
    new DrawingWatch(window, context, std::move(step), fallbackMs);
}
