/*
 * Waits for a tray host. Three event sources all lead to check(): the bus watcher for the
 * StatusNotifierWatcher name, its StatusNotifierHostRegistered signal, and the X MANAGER
 * announcement seen by a native event filter. check() calls trayHostPresent and, the first time it
 * finds a host, clears onFound and reports, so later events do nothing. An empty onFound therefore
 * marks the wait as finished. The bound timer calls boundPassed, which reports the bound once and
 * keeps watching.
 */
#include "desktop/app/tray_host_wait.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <utility>

namespace brisel::desktop::app {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr char kTraySelection[] = "_NET_SYSTEM_TRAY_S0";
constexpr char kManager[] = "MANAGER";

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

// Reads the watcher's IsStatusNotifierHostRegistered property through Properties.Get, blocking for
// at most 1000 ms. No bus, no watcher, a timeout or a non-true value all give false.
bool statusNotifierHostRegistered(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusReply<QDBusVariant> reply = QDBusConnection(bus).call(call, QDBus::Block, 1000);
    return reply.isValid() && reply.value().variant().toBool();
}

// Null when there is no QGuiApplication or the platform is not X11, for example Wayland or
// offscreen.
xcb_connection_t* xConnection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Interns with only_if_exists set to 0, so the atom is created if it is absent. A failed reply
// gives XCB_ATOM_NONE, and the reply is released with free.
xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name, std::uint16_t length) {
    const XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, length, name), nullptr), &std::free);
    return atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// An XEmbed tray counts as present when some client owns the _NET_SYSTEM_TRAY_S0 selection.
bool xembedTrayPresent() {
    xcb_connection_t* connection = xConnection();
    if (connection == nullptr) {
        return false;
    }
    const xcb_atom_t selection = atomNamed(connection, kTraySelection, sizeof(kTraySelection) - 1);
    if (selection == XCB_ATOM_NONE) {
        return false;
    }
    const XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
        &std::free);
    return owner && owner->owner != XCB_NONE;
}

}  // namespace

TrayHostWait::TrayHostWait(QDBusConnection sessionBus, std::chrono::milliseconds bound,
                           std::function<bool()> availability, std::function<void()> onBoundPassed,
                           std::function<void(bool)> onHostFound)
    : bus(std::move(sessionBus)),
      trayAvailable(std::move(availability)),
      onBound(std::move(onBoundPassed)),
      onFound(std::move(onHostFound)),
      watcherName(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration) {
    // Every way a host can come is watched before the first look, so that none slips in between.
    connect(&watcherName, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWait::check);
    // Without a bus connection, only the X announcement and the later checks are left to find a
    // host.
    if (bus.isConnected()) {
        bus.connect(QString(), kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"),
                    this, SLOT(check()));
    }
    watchTrayManagers();
    boundTimer.setSingleShot(true);
    boundTimer.setInterval(bound);
    connect(&boundTimer, &QTimer::timeout, this, &TrayHostWait::boundPassed);
    boundTimer.start();
    // The first look is queued, so onHostFound, which may destroy the wait, never runs inside the
    // constructor.
    QTimer::singleShot(0, this, &TrayHostWait::check);
}

TrayHostWait::~TrayHostWait() {
    // managerAtom is nonzero only when watchTrayManagers installed the filter.
    if (managerAtom != 0 && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool TrayHostWait::trayHostPresent(const QDBusConnection& sessionBus) {
    return statusNotifierHostRegistered(sessionBus) || xembedTrayPresent();
}

void TrayHostWait::watchTrayManagers() {
    xcb_connection_t* connection = xConnection();
    const xcb_screen_t* screen =
        connection != nullptr ? xcb_setup_roots_iterator(xcb_get_setup(connection)).data : nullptr;
    if (screen == nullptr) {
        return;  // no X display (a Wayland session or the offscreen platform): the bus alone tells
    }
    managerAtom = atomNamed(connection, kManager, sizeof(kManager) - 1);
    selectionAtom = atomNamed(connection, kTraySelection, sizeof(kTraySelection) - 1);
    if (managerAtom == XCB_ATOM_NONE || selectionAtom == XCB_ATOM_NONE) {
        // Reset to 0 so the destructor does not remove a filter that was never installed.
        managerAtom = 0;
        return;
    }
    // A tray manager that takes the selection announces it to the root window's structure listeners.
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, screen->root),
                                        nullptr),
        &std::free);
    // Adds structure events to this client's current mask on the root, so the events Qt selected
    // stay selected. If the query fails, the mask becomes structure events alone.
    const std::uint32_t mask =
        (attributes ? attributes->your_event_mask : 0U) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    // Flushes so the server applies the mask at once rather than at Qt's next flush.
    xcb_flush(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool TrayHostWait::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Masking with 0x7f drops the bit that marks events delivered by SendEvent, which is how a
    // tray manager's announcement arrives.
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        // In a MANAGER message, data32[1] carries the selection the manager took; only the tray
        // selection counts.
        if (client->type == managerAtom && client->format == 32 && client->data.data32[1] == selectionAtom) {
            QTimer::singleShot(0, this, &TrayHostWait::check);  // after Qt has seen the event too
        }
    }
    // Always false, so Qt still handles every event itself.
    return false;
}

void TrayHostWait::boundPassed() {
    // An empty onFound means a host was already reported.
    if (!onFound) {
        return;
    }
    // If a host came but its event has not been handled yet, it is reported as found rather than
    // as a passed bound.
    if (trayHostPresent(bus)) {
        check();
        return;
    }
    // Clearing onBound makes it run once, even if later timeouts reach here; watching continues.
    if (auto passed = std::exchange(onBound, nullptr)) {
        passed();  // may destroy this wait
    }
}

void TrayHostWait::check() {
    if (!onFound || !trayHostPresent(bus)) {
        return;
    }
    boundTimer.stop();
    // onFound is cleared before availability and the callback run, so a check that re-enters
    // meanwhile returns early.
    const std::function<void(bool)> found = std::exchange(onFound, nullptr);
    const bool available = trayAvailable();
    found(available);  // may destroy this wait: nothing of it is touched afterwards
}

}  // namespace brisel::desktop::app
