#pragma once

#include "common/tavlowindow.h"

class Button;
class QLabel;

// Shown while the client starts and reaches the backend; offers to try
// again when the backend cannot be reached.
class StartingWindow : public TavloWindow
{
    Q_OBJECT

public:
    explicit StartingWindow(QWidget *parent = nullptr);

signals:
    void tryAgainClicked();

public slots:
    void showStarting();
    void showConnectionError(const QString &message);

private:
    QLabel *statusLabel;
    Button *tryAgainButton;
};
