/*
 * Records each alert and gives it an id equal to its position counted from 1, then posts its
 * answer to the main loop with the next scripted button. Posted answers share the `open` set, so
 * an alert closed before its answer runs is never answered.
 */
#include "support/scripted_alerts.h"

#include <QCoreApplication>
#include <QTimer>

namespace brisel::desktop_test {

desktop::app::AlertId ScriptedAlerts::show(const desktop::app::Alert& alert, Answer answer) {
    alerts.push_back(alert);
    // The first alert gets id 1, which is why isOpen and wasClosed look up index + 1.
    const desktop::app::AlertId id = alerts.size();
    open->insert(id);
    int button = desktop::app::kFirstButton;
    if (!script.empty()) {
        button = script.front();
        script.pop_front();
    }
    if (button != kLeaveOpen) {
        // A zero-delay single shot runs from the event loop, so the answer always comes after show
        // has returned.
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [open = open, id, answer = std::move(answer), button] {
                               // erase returns 0 when close already removed the id.
                               if (open->erase(id) != 0) {
                                   answer(button);
                               }
                           });
    }
    return id;
}

void ScriptedAlerts::close(desktop::app::AlertId id) {
    // Closing an id that was already answered, or one never shown, records nothing.
    if (open->erase(id) != 0) {
        closed.insert(id);
    }
}

}  // namespace brisel::desktop_test
