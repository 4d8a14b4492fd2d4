#pragma once
// What the step machine and the game upgrade manager share when they report to the user interface: the
// options record of the installed host, the state and idle setters, the progress figures, message boxes
// and step messages. Each does nothing without an installed host.

#include <cstdint>
#include <memory>
#include <string>

#include "app/launcher_option.h"
#include "app/msg_box_info.h"
#include "app/msg_handler.h"
#include "upgrade/upgrade_host.h"

namespace um::report {

// The host's options record, kept alive with the host while the reference lives.
struct OptionsRef {
    std::shared_ptr<UpgradeHost> host;
    GAMELAUNCHER::tagLauncherOption* option = nullptr;
    explicit operator bool() const { return option != nullptr; }
    GAMELAUNCHER::tagLauncherOption* operator->() const { return option; }
};
OptionsRef Options();

// done * 100 / total in double precision, truncated, within 0..100; 0 when total is not positive.
int Percent(std::int64_t total, std::int64_t done);
// Stores total, done and their percentage; true when any of the three changed.
bool StoreProgress(GAMELAUNCHER::tagLauncherOption& option, std::int64_t total, std::int64_t done);
// StoreProgress, and when a figure changed: the progress line (with or without sizes) and, with
// clear_texts, empty speed and remaining-time texts.
void UpdateProgress(std::int64_t total, std::int64_t done, bool with_sizes, bool clear_texts);

void SetStatus(int status);
void SetIdle(bool idle);
// The state goes back to the previous state of the record.
void RestorePreviousStatus();
// Hands the request to the record's message-box hook, when one is set.
void ShowBox(const GAMELAUNCHER::tagMsgBoxInfo& info);
// Publishes a step message under the upgraders' id; false without a host or a taker.
bool Publish(const std::string& name, GAMELAUNCHER::MsgPayload payload = nullptr);

}  // namespace um::report
