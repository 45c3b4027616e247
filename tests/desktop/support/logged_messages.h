// The Qt messages that a test reads back: while a LoggedMessages lives, the messages it selects are
// recorded (each still goes to the usual output). One at a time.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace brisel::desktop_test {

class LoggedMessages {
  public:
    // Records every warning.
    static LoggedMessages warnings();
    // Records the messages that begin with `prefix`, without it.
    static LoggedMessages startingWith(QString prefix);

    ~LoggedMessages();
    LoggedMessages(const LoggedMessages&) = delete;
    LoggedMessages& operator=(const LoggedMessages&) = delete;

    // What was recorded so far, in order. Any thread.
    QStringList seen() const;

  private:
    struct Selection {
        bool warningsOnly = false;
        QString prefix;
    };
    explicit LoggedMessages(Selection selection);
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QtMessageHandler previous;
};

}  // namespace brisel::desktop_test
