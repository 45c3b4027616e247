/*
 * Installs a Qt message handler that appends the selected messages, with their prefix removed, to
 * one record shared by the whole process, and restores the earlier handler on destruction. The
 * selection lives in a static because the handler is a plain function pointer. The lines are
 * guarded by a mutex, so seen() can run on any thread.
 */
#include "support/logged_messages.h"

#include <QMutex>
#include <QMutexLocker>
#include <utility>

namespace brisel::desktop_test {

namespace {

// The handler is a plain function: what it records, and how it selects, live here.
struct Recorded {
    QMutex mutex;
    QStringList lines;          // guarded by mutex
    bool warningsOnly = false;  // set before the handler is installed
    QString prefix;             // likewise
};

// The function-local static is built on its first use.
Recorded& recorded() {
    static Recorded instance;
    return instance;
}

}  // namespace

LoggedMessages LoggedMessages::warnings() {
    return LoggedMessages(Selection{.warningsOnly = true, .prefix = {}});
}

LoggedMessages LoggedMessages::startingWith(QString prefix) {
    return LoggedMessages(Selection{.warningsOnly = false, .prefix = std::move(prefix)});
}

LoggedMessages::LoggedMessages(Selection selection) {
    Recorded& state = recorded();
    {
        const QMutexLocker locker(&state.mutex);
        // Lines left by an earlier LoggedMessages are dropped before recording starts.
        state.lines.clear();
    }
    // These fields are written without the mutex, before the handler is installed.
    state.warningsOnly = selection.warningsOnly;
    state.prefix = std::move(selection.prefix);
    previous = qInstallMessageHandler(&LoggedMessages::record);
}

LoggedMessages::~LoggedMessages() {
    qInstallMessageHandler(previous);
}

QStringList LoggedMessages::seen() const {
    Recorded& state = recorded();
    const QMutexLocker locker(&state.mutex);
    return state.lines;
}

void LoggedMessages::record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Recorded& state = recorded();
    // An empty prefix matches every message; with prefix "net: ", the message "net: up" is
    // recorded as "up".
    if ((!state.warningsOnly || type == QtWarningMsg) && message.startsWith(state.prefix)) {
        const QMutexLocker locker(&state.mutex);
        state.lines << message.mid(state.prefix.size());
    }
    qt_message_output(type, context, message);
}

}  // namespace brisel::desktop_test
