/*
 * Runs one update check at a time over the checker's own network manager. checkForUpdates builds
 * the request, arms a deadline timer and a size guard that both abort the reply, and the reply's
 * finished handler turns what arrived into exactly one outcome for the completion. The shared
 * `running` flag refuses a second check, and the handler reads it to learn whether the checker
 * still exists; the destructor clears it, so a reply that ends later calls nothing.
 * makeUpdateAlert turns an outcome into a message box, and checkForUpdatesAndTell joins the two,
 * showing the alert and logging failures or refused checks.
 */
#include "desktop/components/updates/update_checker.h"

#include <QDebug>
#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTimer>

#include <charconv>
#include <utility>

#include "desktop/components/build_info.h"
#include "desktop/components/updates/update_feed.h"
#include "desktop/components/windows/plain_message_box.h"

namespace brisel::desktop::components {

namespace {

UpdateCheckOutcome failure(std::string message) {
    return {UpdateCheckOutcome::Kind::failed, std::nullopt, std::move(message)};
}

// Whole seconds when the wait divides evenly, otherwise milliseconds: 60000 gives "60 s", 1500
// gives "1500 ms".
std::string secondsText(std::chrono::milliseconds wait) {
    const auto milliseconds = wait.count();
    return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                    : std::to_string(milliseconds) + " ms";
}

std::string buildText(std::uint64_t build) {
    return build == 0 ? "no build" : "build " + std::to_string(build);
}

}  // namespace

UpdateChecker::UpdateChecker(UpdateCheckerSettings checkerSettings) : settings(std::move(checkerSettings)) {}

UpdateChecker::~UpdateChecker() {
    *running = false;
}

// The whole text must parse as one number, or the build is 0: "123" gives 123, while "123a"
// (characters left over) or a value too large for 64 bits gives 0.
std::uint64_t UpdateChecker::thisBuild() {
    std::uint64_t build = 0;
    const std::string_view text = build_info::kBuildNumber;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), build);
    return error == std::errc() && end == text.data() + text.size() ? build : 0;
}

bool UpdateChecker::checkForUpdates(Completion done) {
    // A second check is refused while one runs: nothing is sent and `done` is never called for it.
    if (*running) {
        return false;
    }
    QNetworkRequest request(settings.feedUrl);
    // This bounds only silence between bytes; a server that trickles bytes stays under it, which
    // is why the whole-check timer below exists too.
    request.setTransferTimeout(static_cast<int>(settings.transferTimeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (!settings.extraCertificateAuthorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(settings.extraCertificateAuthorities);
        request.setSslConfiguration(tls);
    }
    *running = true;
    QNetworkReply* reply = network.get(request);  // owned by `network`; deleted below
    const qint64 maxBytes = settings.maxFeedBytes;
    const std::uint64_t runningBuild = settings.runningBuild;
    // These flags outlive this call inside the lambdas. Both the deadline and the size guard end
    // with an aborted reply, and the flags let the finished handler tell those aborts apart from a
    // transport error.
    const auto tooLarge = std::make_shared<bool>(false);
    const auto late = std::make_shared<bool>(false);
    const std::chrono::milliseconds deadline = settings.checkDeadline;
    // With `reply` as context, the timer is dropped once the reply is deleted, so a check that
    // finished in time is never aborted afterwards.
    QTimer::singleShot(deadline, reply, [reply, late] {
        *late = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maxBytes, tooLarge](qint64 received, qint64) {
                         // Progress may be reported again after the abort; the flag keeps it to
                         // one abort.
                         if (received > maxBytes && !*tooLarge) {
                             *tooLarge = true;
                             reply->abort();
                         }
                     });
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [reply, maxBytes, runningBuild, tooLarge, late, deadline, running = running, done = std::move(done)] {
            // Deleted later rather than now, because this runs inside the reply's own signal.
            reply->deleteLater();
            if (!*running) {
                return;  // the checker is gone
            }
            *running = false;
            // Status is 0 when no HTTP answer arrived, such as a refused connection; the error
            // check below then speaks for it.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Our own aborts come first, since they would otherwise be reported as a plain
            // transport error. The HTTP status comes before the error string, so a 404 is reported
            // as "HTTP 404".
            if (*late) {
                done(failure("The update feed did not arrive within " + secondsText(deadline) +
                             ": its server sends too slowly. Try again later."));
                return;
            }
            if (*tooLarge) {
                done(failure("The update feed is larger than " + std::to_string(maxBytes) + " bytes."));
                return;
            }
            if (status != 0 && (status < 200 || status > 299)) {
                done(failure("The update feed answered HTTP " + std::to_string(status) + "."));
                return;
            }
            if (reply->error() != QNetworkReply::NoError) {
                done(failure("The update feed could not be read: " + reply->errorString().toStdString()));
                return;
            }
            const auto items = parseAppcast(reply->readAll());
            if (!items) {
                done(failure("The update feed is not valid: " + items.error()));
                return;
            }
            // No item above the running build means the user is up to date.
            std::optional<AppcastItem> newest = newestItemAbove(*items, runningBuild);
            if (!newest) {
                done({UpdateCheckOutcome::Kind::upToDate, std::nullopt, {}});
                return;
            }
            done({UpdateCheckOutcome::Kind::updateAvailable, std::move(newest), {}});
        });
    return true;
}

std::unique_ptr<QMessageBox> makeUpdateAlert(const UpdateCheckOutcome& outcome, std::uint64_t runningBuild,
                                             std::function<void(const QUrl&)> openDownload, QWidget* parent) {
    auto alert = std::make_unique<QMessageBox>(parent);
    alert->setWindowTitle(QStringLiteral("Software Update"));
    switch (outcome.kind) {
        case UpdateCheckOutcome::Kind::updateAvailable: {
            const AppcastItem& item = *outcome.item;
            alert->setIcon(QMessageBox::Information);
            alert->setText(QStringLiteral("A new version of Velko Brisel is available."));
            // The version is optional: "2.1, build 42 is available; you have build 40." becomes
            // "build 42 is available; ..." without it.
            const std::string version = item.version.empty() ? "" : item.version + ", ";
            setPlainInformativeText(
                *alert, QString::fromStdString(version + buildText(item.build) + " is available; you have " +
                                               buildText(runningBuild) + ".\n" +
                                               item.download.toString().toStdString()));
            QPushButton* download = alert->addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
            alert->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
            // With the alert as context, the connection and the captured callback go away with the
            // alert.
            QObject::connect(download, &QPushButton::clicked, alert.get(),
                             [url = item.download, open = std::move(openDownload)] { open(url); });
            break;
        }
        case UpdateCheckOutcome::Kind::upToDate:
            alert->setIcon(QMessageBox::Information);
            alert->setText(QStringLiteral("You're up to date!"));
            setPlainInformativeText(*alert, QString::fromStdString("Velko Brisel " + buildText(runningBuild) +
                                                                   " is the newest version available."));
            alert->addButton(QMessageBox::Ok);
            break;
        case UpdateCheckOutcome::Kind::failed:
            alert->setIcon(QMessageBox::Warning);
            alert->setText(QStringLiteral("Update Error!"));
            setPlainInformativeText(*alert, QString::fromStdString(outcome.message));
            alert->addButton(QMessageBox::Ok);
            break;
    }
    return alert;
}

std::unique_ptr<UpdateChecker> makeUpdateChecker() {
    std::optional<QUrl> feed = updateFeedUrl();
    // A build without a feed address gets no checker at all.
    if (!feed) {
        return nullptr;
    }
    UpdateCheckerSettings settings;
    settings.feedUrl = *feed;
    settings.runningBuild = UpdateChecker::thisBuild();
    return std::make_unique<UpdateChecker>(std::move(settings));
}

void checkForUpdatesAndTell(UpdateChecker& checker) {
    const bool started = checker.checkForUpdates([](const UpdateCheckOutcome& outcome) {
        if (outcome.kind == UpdateCheckOutcome::Kind::failed) {
            qWarning().noquote() << "The update check failed:" << QString::fromStdString(outcome.message);
        }
        // The alert has no parent: WA_DeleteOnClose plus release() hand its lifetime to Qt.
        auto alert = makeUpdateAlert(outcome, UpdateChecker::thisBuild(),
                                     [](const QUrl& url) { QDesktopServices::openUrl(url); });
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert.release()->show();  // deletes itself when closed
    });
    // A refused check only logs; the running check's alert answers for both.
    if (!started) {
        qInfo().noquote() << "An update check is running already; its answer comes within"
                          << QString::fromStdString(secondsText(checker.checkDeadline()));
    }
}

}  // namespace brisel::desktop::components
