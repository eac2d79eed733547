#pragma once

#include "common/tavlowindow.h"

class Button;
class QLabel;

// The progress of a software update download: the percentage on a button
// that offers "Retry" after a failure.
class DownloadWindow : public TavloWindow
{
    Q_OBJECT

public:
    explicit DownloadWindow(QWidget *parent = nullptr);

signals:
    void retry();
    void closed();

public slots:
    // Percentages above 100 are shown as 100.
    void setProgress(uint progress);
    void showError();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *statusLabel;
    Button *progressButton;
};
