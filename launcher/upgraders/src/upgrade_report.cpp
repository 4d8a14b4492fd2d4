/*
 * Reports upgrade progress and state through the options record of whichever host GetUpgradeHost
 * returns at each call. Every function fetches a fresh OptionsRef, whose shared_ptr keeps the
 * record valid for the call. UpdateProgress, RestorePreviousStatus, ShowBox and Publish return
 * quietly without a host. SetStatus and SetIdle pass the record pointer on to the policy setters,
 * and that pointer is null when there is no host.
 */
#include "upgrade_report.h"

#include <utility>

#include "upgraders/upgrade_texts.h"

namespace um::report {

OptionsRef Options() {
    OptionsRef ref;
    ref.host = GetUpgradeHost();
    if (ref.host)
        ref.option = &ref.host->Options();
    return ref;
}

// Example: total 300 with done 150 gives 50, done 450 is capped at 100, and done 0 or less gives
// 0.
int Percent(std::int64_t total, std::int64_t done) {
    if (total <= 0 || done <= 0)
        return 0;
    const double percent = static_cast<double>(done) * 100.0 / static_cast<double>(total);
    return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

bool StoreProgress(GAMELAUNCHER::tagLauncherOption& option, std::int64_t total, std::int64_t done) {
    const int percent = Percent(total, done);
    // Each exchange stores the new value and compares it with the old one; the three are separate
    // statements, so short-circuiting skips none of the stores.
    const bool changed = option.total.exchange(total) != total;
    const bool done_changed = option.downloaded.exchange(done) != done;
    const bool percent_changed = option.percent.exchange(percent) != percent;
    return changed || done_changed || percent_changed;
}

void UpdateProgress(std::int64_t total, std::int64_t done, bool with_sizes, bool clear_texts) {
    OptionsRef options = Options();
    if (!options || !StoreProgress(*options.option, total, done))
        return;
    // Callbacks run only when a figure changed, so repeated identical updates send nothing to the
    // interface.
    if (options->on_progress)
        options->on_progress(GetUpgradeTexts()->FormatProgress(options.option, with_sizes),
                             options->percent.load());
    if (!clear_texts)
        return;
    if (options->on_remaining_text)
        options->on_remaining_text(std::wstring());
    if (options->on_speed_text)
        options->on_speed_text(std::wstring());
}

void SetStatus(int status) {
    OptionsRef options = Options();
    GAMELAUNCHER::SetOptionState(options.option, status);
}

void SetIdle(bool idle) {
    OptionsRef options = Options();
    GAMELAUNCHER::SetOptionIdle(options.option, idle);
}

void RestorePreviousStatus() {
    OptionsRef options = Options();
    if (options)
        GAMELAUNCHER::SetOptionState(options.option, options->previous_state.load());
}

void ShowBox(const GAMELAUNCHER::tagMsgBoxInfo& info) {
    OptionsRef options = Options();
    if (options && options->on_msg_box)
        options->on_msg_box(info);
}

bool Publish(const std::string& name, GAMELAUNCHER::MsgPayload payload) {
    const std::shared_ptr<UpgradeHost> host = GetUpgradeHost();
    return host && host->Publish(name, std::move(payload));
}

}  // namespace um::report
