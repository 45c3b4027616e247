/*
 * Shows alerts as application-modal message boxes that do not block, and routes the user's click
 * back to the caller's callback. show() records each box in `shown` under a fresh id. The finished
 * handler erases that id and answers, while close() erases it first, so the handler then finds
 * nothing to erase and answers nobody.
 */
#include "desktop/app/alerts.h"

#include <QAbstractButton>
#include <QDebug>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "common/desktop_link.h"
#include "desktop/components/windows/plain_message_box.h"
#include "desktop/link/link_text.h"

namespace brisel::desktop::app {

namespace {

QMessageBox::Icon iconOf(AlertStyle style) {
    switch (style) {
        case AlertStyle::informational:
            return QMessageBox::Information;
        case AlertStyle::warning:
            return QMessageBox::Warning;
        case AlertStyle::critical:
            return QMessageBox::Critical;
    }
    // Reached only for a value outside the enum's three cases.
    return QMessageBox::NoIcon;
}

}  // namespace

AlertId MessageBoxAlerts::show(const Alert& alert, Answer answer) {
    // Owned by Qt from here on: deleted when closed. The message is the box's main text; the window
    // title names the program.
    auto box = std::make_unique<QMessageBox>(iconOf(alert.style),
                                             link::qtText(desktop_link::kApplicationProgram), alert.message);
    components::setPlainInformativeText(*box, alert.informativeText);
    qInfo().noquote() << "Alert:"
                      << alert.message + QStringLiteral(": ") +
                             alert.informativeText.left(components::kMostAlertLength).replace(u'\n', u' ');
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    QList<QAbstractButton*> buttons;
    for (const QString& title : alert.buttons) {
        buttons.append(
            box->addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    QMessageBox* open = box.release();
    const AlertId id = ++lastId;
    shown.emplace(id, open);
    QObject::connect(open, &QMessageBox::finished, open,
                     [this, id, open, buttons, answer = std::move(answer)] {
                         if (shown.erase(id) == 0) {
                             return;  // closed by the program: nobody answered
                         }
                         const qsizetype chosen = buttons.indexOf(open->clickedButton());
                         // The clicked button's index maps to kFirstButton plus that index. When
                         // no listed button was clicked, the last one answers: with two buttons
                         // that is 1001.
                         answer(kFirstButton + static_cast<int>(chosen >= 0 ? chosen : buttons.size() - 1));
                     });
    open->open();
    return id;
}

void MessageBoxAlerts::close(AlertId id) {
    const auto found = shown.find(id);
    if (found == shown.end()) {
        return;
    }
    // The entry is erased before done() emits finished, so the handler returns without answering.
    // The QPointer is null when the box is already deleted.
    const QPointer<QMessageBox> box = found->second;
    shown.erase(found);
    if (box) {
        qInfo().noquote() << "Alert closed:" << box->text();
        box->done(QMessageBox::Cancel);
    }
}

}  // namespace brisel::desktop::app
