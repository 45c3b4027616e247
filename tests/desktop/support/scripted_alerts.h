// Alerts answered by a test: each shown alert is recorded and answered, from the main loop, with the
// next scripted button (the first button when the script is empty), or left open (kLeaveOpen).
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "desktop/app/alerts.h"

namespace brisel::desktop_test {

class ScriptedAlerts : public desktop::app::Alerts {
  public:
    // In a script: the alert stays open until the program closes it.
    static constexpr int kLeaveOpen = 0;

    // Answers the coming alerts with these buttons, in order (desktop::app::kFirstButton is the first).
    void answerWith(std::vector<int> buttons) { script.assign(buttons.begin(), buttons.end()); }
    desktop::app::AlertId show(const desktop::app::Alert& alert, Answer answer) override;
    void close(desktop::app::AlertId id) override;

    const std::vector<desktop::app::Alert>& shown() const { return alerts; }
    // Whether the n-th alert shown (from 0) is still open: neither answered nor closed.
    bool isOpen(std::size_t index) const { return open->contains(index + 1); }
    // Whether the program closed the n-th alert shown (from 0).
    bool wasClosed(std::size_t index) const { return closed.contains(index + 1); }

  private:
    std::deque<int> script;
    std::vector<desktop::app::Alert> alerts;
    // Shared with the answers that wait in the main loop.
    std::shared_ptr<std::set<desktop::app::AlertId>> open =
        std::make_shared<std::set<desktop::app::AlertId>>();
    std::set<desktop::app::AlertId> closed;
};

}  // namespace brisel::desktop_test
