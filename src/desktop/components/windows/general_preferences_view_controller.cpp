/*
 * A preferences window that only tracks whether something changed. Reset, Developer and text edits
 * mark it modified, which Qt shows through "[*]" in the title. Save calls the relaunch callback.
 * closeEvent goes through windowShouldClose, which asks the injected askToSave only when the
 * window is modified, so Cancel keeps it open and Don't Save lets it close.
 */
#include "desktop/components/windows/general_preferences_view_controller.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace brisel::desktop::components {

GeneralPreferencesViewController::GeneralPreferencesViewController(Relaunch relaunchApplication,
                                                                   AskToSave ask, QWidget* parent)
    : QWidget(parent), relaunch(std::move(relaunchApplication)), askToSave(std::move(ask)) {
    // Qt replaces "[*]" with a modification mark while the window is modified, and hides it
    // otherwise.
    setWindowTitle(QStringLiteral("Preferences[*]"));
    // Every widget below is owned by this window through its layouts.
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("Changes take effect when Velko Brisel relaunches."), this);
    note->setTextFormat(Qt::PlainText);
    layout->addWidget(note);
    auto* buttons = new QHBoxLayout;
    auto* reset = new QPushButton(QStringLiteral("Reset"), this);
    auto* developer = new QPushButton(QStringLiteral("Developer"), this);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    buttons->addWidget(reset);
    buttons->addWidget(developer);
    buttons->addStretch();
    buttons->addWidget(save);
    layout->addLayout(buttons);
    QObject::connect(reset, &QPushButton::clicked, this, [this] { resetClicked(); });
    QObject::connect(developer, &QPushButton::clicked, this, [this] { developerClicked(); });
    QObject::connect(save, &QPushButton::clicked, this, [this] { saveClicked(); });
}

void GeneralPreferencesViewController::resetClicked() {
    setWindowModified(true);
}

void GeneralPreferencesViewController::developerClicked() {
    setWindowModified(true);
}

void GeneralPreferencesViewController::controlTextDidChange() {
    setWindowModified(true);
}

void GeneralPreferencesViewController::saveClicked() {
    // Without a relaunch callback, Save does nothing.
    if (relaunch) {
        relaunch();
    }
}

bool GeneralPreferencesViewController::windowShouldClose() {
    if (!isWindowModified()) {
        return true;
    }
    // Only a modified window asks, so askToSave must be set whenever a change can be made; it gets
    // this window to parent its question.
    switch (askToSave(*this)) {
        case SaveChangesAnswer::save:
            saveClicked();
            return true;
        case SaveChangesAnswer::cancel:
            return false;
        case SaveChangesAnswer::dontSave:
            // Clearing the flag lets the close go ahead and keeps a later close from asking again.
            setWindowModified(false);
            return true;
    }
    // Reached only for a value outside the three answers.
    return true;
}

// exec() runs a modal loop and blocks until the box closes; the box lives on the stack as a child
// of `window`.
SaveChangesAnswer GeneralPreferencesViewController::askWithAlert(QWidget& window) {
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Preferences"),
                      QStringLiteral("Do you want to save your changes?"), QMessageBox::NoButton, &window);
    alert.setTextFormat(Qt::PlainText);
    QPushButton* save = alert.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton* cancel = alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert.addButton(QStringLiteral("Don't Save"), QMessageBox::DestructiveRole);
    alert.setDefaultButton(save);
    alert.exec();
    if (alert.clickedButton() == save) {
        return SaveChangesAnswer::save;
    }
    if (alert.clickedButton() == cancel) {
        return SaveChangesAnswer::cancel;
    }
    // Any ending other than Save or Cancel, such as Don't Save, answers dontSave.
    return SaveChangesAnswer::dontSave;
}

void GeneralPreferencesViewController::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open, which is how Cancel works.
    if (windowShouldClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace brisel::desktop::components
