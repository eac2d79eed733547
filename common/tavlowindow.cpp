#include "common/tavlowindow.h"

#include "common/identity.h"
#include "common/imagebutton.h"

#include <QCoreApplication>

TavloWindow::TavloWindow(QWidget *parent)
    : BaseWindow(parent)
{
    settingsButton = new ImageButton(QStringLiteral(":/resources/settings_button.png"), this);
    questionButton = new ImageButton(QStringLiteral(":/resources/question_button.png"), this);
    informationButton = new ImageButton(QStringLiteral(":/resources/information_button.png"), this);
    settingsButton->setObjectName(QStringLiteral("settings_button"));
    questionButton->setObjectName(QStringLiteral("question_button"));
    informationButton->setObjectName(QStringLiteral("information_button"));
    addToolBarWidget(settingsButton);
    addToolBarWidget(questionButton);
    addToolBarWidget(informationButton);

    // The family is named here because a label does not take up the
    // window's font when that is set after the label was made.
    setToolBarText(QStringLiteral("<span style=\"font-family: Arial; font-size: 9px; color: rgb(120, 120, 120)\">"
                                  "Copyright &copy; 2021. All rights reserved by %1</span>")
                       .arg(QCoreApplication::organizationName().toHtmlEscaped()));

    resize(402, 302);
    setFont(makeFont(QStringLiteral("Arial"), 10, false));

    connect(settingsButton, &QPushButton::clicked, this, &TavloWindow::settingsButtonClicked);
    connect(questionButton, &QPushButton::clicked, this, &TavloWindow::questionButtonClicked);
    connect(informationButton, &QPushButton::clicked, this, &TavloWindow::informationButtonClicked);
}

void TavloWindow::setSettingsButtonVisible(bool state)
{
    settingsButton->setVisible(state);
}

void TavloWindow::showSettingsButton()
{
    setSettingsButtonVisible(true);
}

void TavloWindow::hideSettingsButton()
{
    setSettingsButtonVisible(false);
}

void TavloWindow::setQuestionButtonVisible(bool state)
{
    questionButton->setVisible(state);
}

void TavloWindow::showQuestionButton()
{
    setQuestionButtonVisible(true);
}

void TavloWindow::hideQuestionButton()
{
    setQuestionButtonVisible(false);
}

void TavloWindow::setInformationButtonVisible(bool state)
{
    informationButton->setVisible(state);
}

void TavloWindow::showInformationButton()
{
    setInformationButtonVisible(true);
}

void TavloWindow::hideInformationButton()
{
    setInformationButtonVisible(false);
}
