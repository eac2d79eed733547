/*
 * Builds the settings form once, in the constructor, and turns its clicks and toggles into
 * signals; the options themselves are not stored here. Row i of the server box stands for
 * servers.at(i), and both setCurrentServer and the handler that emits serverSelected count on that
 * order. buildServerChoice fills the box and then calls setCurrentServer for the starting choice.
 * A later pick by the user only emits the signal: the hidden row moves when the owner calls
 * setCurrentServer.
 */
#include "windows/settingswindow.h"

#include "api/server.h"
#include "api/user.h"
#include "common/button.h"
#include "common/checkbox.h"
#include "common/combobox.h"
#include "common/comboview.h"
#include "common/identity.h"
#include "windows/branding.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(const User &user, bool autoStartup, bool autoConnect, QList<Server *> servers,
                               QWidget *parent)
    : TavloWindow(parent)
    , serverCombo(new Combobox(this))
    , serverView(new ComboView(this))
    , servers(servers)
{
    hideTitleBar();
    hideSettingsButton();

    auto *logoLabel = new QLabel(this);
    logoLabel->setObjectName(QStringLiteral("logoLabel"));
    // The picture is fitted into 212 by 30 pixels without distortion: one of 424 by 100 shrinks by
    // 0.3, the smaller of 0.5 and 0.3, to 127 by 30.
    logoLabel->setPixmap(QPixmap(QStringLiteral(":/resources/applogo.png"))
                             .scaled(212, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto *logoRow = new QHBoxLayout;
    logoRow->setSpacing(10);
    logoRow->setAlignment(Qt::AlignLeft);
    logoRow->addWidget(logoLabel);

    auto *accountCaption = new QLabel(QStringLiteral("Account ID"), this);
    accountCaption->setFont(makeFont(12, true));
    auto *accountIdLabel = new QLabel(user.id, this);
    accountIdLabel->setObjectName(QStringLiteral("accountIdLabel"));
    accountIdLabel->setTextFormat(Qt::PlainText);
    accountIdLabel->setFont(makeFont(12, false));
    accountIdLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);

    auto *logoutButton = makeButton(QStringLiteral("Logout"), QColor(90, 80, 249), this);
    logoutButton->setObjectName(QStringLiteral("logoutButton"));
    auto *contactSupportButton = makeButton(QStringLiteral("Contact support"), QColor(90, 80, 249), this);
    contactSupportButton->setObjectName(QStringLiteral("contactSupportButton"));
    auto *accountRow = new QHBoxLayout;
    accountRow->addWidget(logoutButton);
    accountRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    accountRow->addWidget(contactSupportButton);

    auto *regionCaption = new QLabel(QStringLiteral("Change region"), this);
    regionCaption->setFont(makeFont(12, false));
    regionCaption->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    serverCombo->setObjectName(QStringLiteral("serverCombo"));
    serverView->setObjectName(QStringLiteral("serverView"));
    auto *regionColumn = new QVBoxLayout;
    regionColumn->setSpacing(0);
    regionColumn->setAlignment(Qt::AlignLeft);
    regionColumn->addWidget(regionCaption);
    regionColumn->addSpacing(5);
    regionColumn->addWidget(serverCombo);

    auto *autoStartupCheck = new CheckBox(QStringLiteral("Auto startup"), this);
    autoStartupCheck->setObjectName(QStringLiteral("autoStartupCheck"));
    autoStartupCheck->setChecked(autoStartup);
    auto *autoConnectCheck = new CheckBox(QStringLiteral("Auto connect"), this);
    autoConnectCheck->setObjectName(QStringLiteral("autoConnectCheck"));
    autoConnectCheck->setChecked(autoConnect);
    // A font set on the window does not reach widgets below the styled
    // window frame (Qt propagates it only between widgets without style
    // sheets), so the boxes take the window font by hand.
    autoStartupCheck->setFont(font());
    autoConnectCheck->setFont(font());
    auto *checkColumn = new QVBoxLayout;
    checkColumn->setSpacing(10);
    checkColumn->setAlignment(Qt::AlignLeft);
    checkColumn->addWidget(autoStartupCheck);
    checkColumn->addWidget(autoConnectCheck);
    auto *closeButton = makeButton(QStringLiteral("Close"), QColor(113, 164, 33), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    auto *bottomRow = new QHBoxLayout;
    bottomRow->addLayout(checkColumn);
    bottomRow->addWidget(closeButton, 0, Qt::AlignRight | Qt::AlignVCenter);

    auto *layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(10, 10, 10, 15);
    layout->setAlignment(Qt::AlignTop);
    layout->addLayout(logoRow);
    layout->addSpacing(15);
    layout->addWidget(accountCaption);
    layout->addSpacing(5);
    layout->addWidget(accountIdLabel);
    layout->addSpacing(5);
    layout->addLayout(accountRow);
    layout->addSpacing(10);
    layout->addLayout(regionColumn);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(bottomRow);
    setMainLayout(layout);

    // The boxes were set above, before these connections: opening the
    // window reports nothing.
    connect(autoStartupCheck, &CheckBox::toggled, this, &SettingsWindow::autoStartupChanged);
    connect(autoConnectCheck, &CheckBox::toggled, this, &SettingsWindow::autoConnectChanged);
    // The signal goes out first, so directly connected receivers run while the window is still
    // open.
    connect(logoutButton, &Button::clicked, this, [this] {
        emit logoutClicked();
        close();
    });
    connect(contactSupportButton, &Button::clicked, this, &SettingsWindow::supportClicked);
    connect(closeButton, &Button::clicked, this, &SettingsWindow::close);

    // devices.at needs a valid index, so currentDevice is read only when hasCurrentDevice confirms
    // it; otherwise a null string is passed on.
    buildServerChoice(user.hasCurrentDevice() ? user.devices.at(user.currentDevice).proxyServer : QString());
}

// The first server with the address wins. Without a match current stays -1: the box keeps its
// entry and, as no i equals -1, no row is hidden. With three servers and a match at 1, the pop-up
// offers rows 0 and 2.
void SettingsWindow::setCurrentServer(const QString &address)
{
    int current = -1;
    for (int i = 0; i < servers.size(); ++i) {
        if (servers.at(i)->server == address) {
            current = i;
            break;
        }
    }
    if (current >= 0)
        serverCombo->setCurrentIndex(current);
    for (int i = 0; i < servers.size(); ++i)
        serverView->setRowHidden(i, i == current);
    // A single server leaves nothing to choose, and once it is current its only row is hidden, so
    // the box is disabled.
    serverCombo->setEnabled(servers.size() > 1);
}

// To be called once, from the constructor: a second call would add the rows again and connect the
// handler twice.
void SettingsWindow::buildServerChoice(const QString &currentAddress)
{
    if (servers.isEmpty()) {
        // The view is still an ordinary child of the window here, as setView has not yet handed it
        // to the box. It has to be hidden too, or it would appear together with the window.
        serverCombo->hide();
        serverView->hide();
        return;
    }

    serverView->setStyleSheet(QStringLiteral(
        "QListView { outline: 0; background-color: #E8E8E8; border-radius: 0px; border: 1px solid lightgray; }"
        "QListView::item { border: 0px; padding-right: 3px; padding-left: 6px; background-color: transparent; }"
        "QListView::item:selected { color: black; background-color: transparent; }"));

    serverCombo->setFixedSize(135, 36);
    serverCombo->setFont(makeFont(13, false));
    serverCombo->setLayoutDirection(Qt::RightToLeft);
    // The view gets the box's model here, which has to happen before setCurrentServer can hide
    // rows in it. The box also takes ownership of the view.
    serverCombo->setView(serverView);
    serverCombo->setStyleSheet(QStringLiteral(
        "QComboBox { border: 1px solid lightgray; border-radius: 14px; }"
        "QComboBox QAbstractItemView { min-width: 140px;  }"
        "QComboBox QAbstractItemView::item { min-height: 32px; }"));

    for (int i = 0; i < servers.size(); ++i) {
        const Server *server = servers.at(i);
        const QPixmap picture(server->icon);
        QIcon icon;
        icon.addPixmap(picture, QIcon::Normal);
        // With only a normal picture the style would derive the selected one, usually tinted;
        // adding it twice keeps the colours under selection.
        icon.addPixmap(picture, QIcon::Selected);
        serverCombo->addItem(icon, server->label);
        serverCombo->setItemData(i, QStringLiteral("Select server"), Qt::ToolTipRole);
    }
    // Adding the first item to the empty box made it current, so this is the first server's label.
    shownText = serverCombo->currentText();

    // QComboBox reports a new index even when the text stays the same; only
    // a change of what the user sees counts as a choice.
    connect(serverCombo, &Combobox::currentTextChanged, this, [this](const QString &text) {
        if (text == shownText)
            return;
        // Stored before the signal because a receiver may call setCurrentServer at once. If the
        // user picks B over A and A is put back, the nested call finds B here, stores A and
        // reports A as well. Stored after the signal, B would remain here while the box shows A.
        shownText = text;
        emit serverSelected(this->servers.value(serverCombo->currentIndex()));
    });

    // This runs after the connection, so a starting server whose label differs from the first
    // one's updates shownText and emits serverSelected. That happens inside the constructor,
    // before the creator can connect to the signal.
    setCurrentServer(currentAddress);
}
