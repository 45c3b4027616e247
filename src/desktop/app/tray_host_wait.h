// At login the tray host may come up after the application, or much later (a panel that starts after
// the autostart entries, a desktop that has a tray only once an extension is turned on). The wait
// watches for a StatusNotifierWatcher with a registered host on the session bus and for an XEmbed tray
// on the X display, before the application asks Qt whether there is a tray: Qt decides once per process
// whether it talks to a watcher, so it must not be asked before one is there. It watches by events (the
// watcher's name and its host signal on the bus, the tray manager's announcement on the X root window),
// before and after its bound alike.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>

namespace brisel::desktop::app {

class TrayHostWait : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT
  public:
    // Watches from now on. When `bound` passes without a host, calls `onBoundPassed` once and keeps
    // watching. As soon as a host shows up (before or after the bound), calls `onHostFound` once with
    // the answer of `availability` (Qt's own test by default) and stops watching. Both run on the main
    // thread; either may destroy the wait.
    TrayHostWait(QDBusConnection sessionBus, std::chrono::milliseconds bound,
                 std::function<bool()> availability, std::function<void()> onBoundPassed,
                 std::function<void(bool available)> onHostFound);
    ~TrayHostWait() override;
    TrayHostWait(const TrayHostWait&) = delete;
    TrayHostWait& operator=(const TrayHostWait&) = delete;

    // Whether a StatusNotifierWatcher with a host or an XEmbed tray is there now.
    static bool trayHostPresent(const QDBusConnection& sessionBus);

  private slots:
    // Looks whether a host is there now; called on each event that may mean one came.
    void check();

  private:
    void boundPassed();
    // Sees the XEmbed tray manager's announcement (a MANAGER client message on the root window).
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    // Asks the X server for the root window's structure events, keeping what Qt asked for.
    void watchTrayManagers();

    QDBusConnection bus;
    std::function<bool()> trayAvailable;
    std::function<void()> onBound;
    std::function<void(bool)> onFound;
    QTimer boundTimer;
    QDBusServiceWatcher watcherName;
    std::uint32_t managerAtom = 0;    // MANAGER; 0 without an X display
    std::uint32_t selectionAtom = 0;  // _NET_SYSTEM_TRAY_S0
};

}  // namespace brisel::desktop::app
