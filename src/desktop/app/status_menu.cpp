#include "desktop/app/status_menu.h"

#include <QCursor>
#include <QDebug>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <utility>

namespace brisel::desktop::app {

namespace {

// The "V" of the menu-bar icon, drawn so that it needs no image file.
QIcon menuBarIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(size * 7 / 8);
        painter.setFont(font);
        painter.setPen(QColor(0x2e, 0x7d, 0xd1));
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("V"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QString drawnMenuLabel(const QString& text) {
    return QString(text).replace(u'&', QStringLiteral("&&"));
}

QString exportedMenuLabel(const QString& text) {
    QString label = QString(text).replace(u'_', QStringLiteral("__"));
    if (const qsizetype ampersand = label.indexOf(u'&'); ampersand >= 0) {
        label.insert(ampersand, u'&');
    }
    return label;
}

StatusMenu::StatusMenu(MenuHooks menuHooks)
    : hooks(std::move(menuHooks)),
      appMenu(std::make_unique<QMenu>()),
      leftClickMenu(std::make_unique<QMenu>()) {
    statusLine = appMenu->addAction(QString());
    statusLine->setEnabled(false);
    appMenu->addSeparator();
    connect(appMenu->addAction(QStringLiteral("Check for Updates")), &QAction::triggered, this,
            &StatusMenu::checkForUpdatesChosen);
    connect(appMenu->addAction(QStringLiteral("Preferences")), &QAction::triggered, this,
            [this] { hooks.preferences(); });
    connect(appMenu->addAction(QStringLiteral("Logs")), &QAction::triggered, this, [this] { hooks.logs(); });
    appMenu->addSeparator();
    openAtLoginItem = appMenu->addAction(QStringLiteral("Open at Login"));
    openAtLoginItem->setCheckable(true);
    connect(openAtLoginItem, &QAction::triggered, this, [this](bool checked) {
        // Qt flipped the mark already; it shows the setting only once the owner confirms it.
        openAtLoginItem->setChecked(!checked);
        emit openAtLoginChosen(checked);
    });
    connect(appMenu->addAction(QStringLiteral("About")), &QAction::triggered, this,
            [this] { hooks.about(); });
    appMenu->addSeparator();
    connect(appMenu->addAction(QStringLiteral("Quit")), &QAction::triggered, this, &StatusMenu::quitChosen);
    connect(appMenu.get(), &QMenu::aboutToShow, this, &StatusMenu::aboutToShow);

    // The left-click menu shares every item but the status line, whose label a tray host may need in
    // another form than Qt.
    drawnStatusLine = leftClickMenu->addAction(QString());
    drawnStatusLine->setEnabled(false);
    leftClickMenu->addActions(appMenu->actions().mid(1));
    connect(leftClickMenu.get(), &QMenu::aboutToShow, this, &StatusMenu::aboutToShow);
    setStatusTitle(QString::fromUtf8(kStartingTitle));
}

StatusMenu::~StatusMenu() = default;

void StatusMenu::show() {
    statusBarItem = std::make_unique<QSystemTrayIcon>(menuBarIcon());
    statusBarItem->setToolTip(QStringLiteral("Velko Brisel"));
    statusBarItem->setContextMenu(appMenu.get());
    showStatusTitle();  // the menu is exported from here on when a StatusNotifierItem host shows it
    connect(statusBarItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    displayMenu();
                }
            });
    statusBarItem->show();
}

void StatusMenu::setStatusTitle(const QString& title) {
    qInfo().noquote() << "Status:" << title;
    currentStatusTitle = title;
    showStatusTitle();
}

void StatusMenu::showStatusTitle() {
    // A title may carry names from the system (a program on the port, such as brisel_core): each "&"
    // and "_" shows as written instead of marking the next letter as the item's mnemonic.
    const bool exported = appMenu->platformMenu() != nullptr;
    statusLine->setText(exported ? exportedMenuLabel(currentStatusTitle)
                                 : drawnMenuLabel(currentStatusTitle));
    drawnStatusLine->setText(drawnMenuLabel(currentStatusTitle));
}

void StatusMenu::setOpenAtLogin(bool on) {
    openAtLoginItem->setChecked(on);
}

void StatusMenu::displayMenu() {
    leftClickMenu->popup(QCursor::pos());
}

}  // namespace brisel::desktop::app
