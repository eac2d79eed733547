#pragma once

#include "common/basewindow.h"

class ImageButton;

// The branded window of every screen: the frame of BaseWindow with the
// settings, help and information buttons and the rights notice in the tool
// bar, 402 x 302 pixels unless the screen sizes itself.
class TavloWindow : public BaseWindow
{
    Q_OBJECT

public:
    explicit TavloWindow(QWidget *parent = nullptr);

signals:
    void settingsButtonClicked();
    void questionButtonClicked();
    void informationButtonClicked();

public slots:
    void setSettingsButtonVisible(bool state);
    void showSettingsButton();
    void hideSettingsButton();
    void setQuestionButtonVisible(bool state);
    void showQuestionButton();
    void hideQuestionButton();
    void setInformationButtonVisible(bool state);
    void showInformationButton();
    void hideInformationButton();

protected:
    ImageButton *settingsButton;
    ImageButton *questionButton;
    ImageButton *informationButton;
};
