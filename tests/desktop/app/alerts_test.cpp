// The application's alerts and its status menu on Qt's offscreen platform.
#include "desktop/app/alerts.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>

#include "desktop/app/status_menu.h"
#include "support/event_wait.h"

namespace {

using namespace brisel::desktop::app;

// The message is the box's main text; a program's name in the text (anyone may name a process so)
// shows as written, never as a link.
TEST(MessageBoxAlerts, TheMessageIsTheMainTextAReasonShowsAsWrittenAndClosingAnswersTheLastButton) {
    const QString reason = QStringLiteral("port 4751 held by <a href=\"file:///\">helper</a>");
    MessageBoxAlerts alerts;
    int answered = 0;
    alerts.show({.style = AlertStyle::critical,
                 .message = QStringLiteral("Fatal Error"),
                 .informativeText = reason,
                 .buttons = {QStringLiteral("Relaunch"), QStringLiteral("Ignore")}},
                [&](int button) { answered = button; });
    QMessageBox* box = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        box = box != nullptr ? box : qobject_cast<QMessageBox*>(window);
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Fatal Error") << "the message is the main text";
    EXPECT_EQ(box->windowTitle(), "Velko Brisel");
    EXPECT_EQ(box->informativeText(), reason);
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    box->reject();
    EXPECT_TRUE(brisel::desktop_test::waitUntil([&] { return answered != 0; }));
    EXPECT_EQ(answered, kFirstButton + 1) << "closing answers the last button";

    // An alert that the program takes away is gone without an answer; closing it again does nothing.
    answered = 0;
    const AlertId id = alerts.show({.message = QStringLiteral("Velko Brisel failed to start"),
                                    .informativeText = QStringLiteral("No system tray found"),
                                    .buttons = {QStringLiteral("OK")}},
                                   [&](int button) { answered = button; });
    const auto shownBoxes = [] {
        int boxes = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            boxes += qobject_cast<QMessageBox*>(window) != nullptr && window->isVisible() ? 1 : 0;
        }
        return boxes;
    };
    ASSERT_EQ(shownBoxes(), 1);
    alerts.close(id);
    alerts.close(id);
    EXPECT_TRUE(brisel::desktop_test::waitUntil([&] { return shownBoxes() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(answered, 0);
}

// How a tray host shows a label that Qt exported through com.canonical.dbusmenu: Qt turns the first "&"
// (not the last character) into "_"; the host shows "__" as "_" and "_x" as the mnemonic x.
QString shownByTheTrayHost(QString label) {
    if (const qsizetype ampersand = label.indexOf(u'&'); ampersand >= 0 && ampersand < label.size() - 1) {
        label[ampersand] = u'_';
    }
    QString shown;
    for (qsizetype index = 0; index < label.size(); ++index) {
        if (label[index] == u'_' && index + 1 < label.size()) {
            ++index;  // "__" is "_"; "_x" is x, underlined
        }
        shown += label[index];
    }
    return shown;
}

// What Qt draws for a menu's first item: the item's text as the menu shows it (mnemonics taken out).
QString drawnStatusLine(QMenu& menu) {
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(&menu)->child(0);
    return item != nullptr ? item->text(QAccessible::Name) : QString();
}

// A status title that names a program keeps its "&" and "_" in the menus Qt draws (the tray's menu in an
// XEmbed tray, the left-click menu) and in the menu a StatusNotifierItem host draws.
TEST(StatusMenu, AStatusTitleShowsAsWrittenWhereverTheMenuIsDrawn) {
    StatusMenu statusMenu({});
    const QString prefix = QStringLiteral("Brisel Server not running: port 4751 is in use by ");
    for (const QString& holder : {QStringLiteral("brisel_core (process 7) of user root"),
                                  QStringLiteral("R&D&Co_srv (process 8) of user root"), QStringLiteral("&"),
                                  QStringLiteral("__&&_&")}) {
        const QString title = prefix + holder;
        SCOPED_TRACE(title.toStdString());
        statusMenu.setStatusTitle(title);
        EXPECT_EQ(statusMenu.statusTitle(), title);
        EXPECT_EQ(shownByTheTrayHost(exportedMenuLabel(title)), title);
        for (QMenu* menu : {&statusMenu.menu(), &statusMenu.drawnMenu()}) {
            EXPECT_EQ(drawnStatusLine(*menu), title);
            EXPECT_TRUE(QKeySequence::mnemonic(menu->actions().front()->text()).isEmpty());
        }
    }
    // Both menus hold the same items after the status line.
    EXPECT_EQ(statusMenu.menu().actions().mid(1), statusMenu.drawnMenu().actions().mid(1));
}

}  // namespace
