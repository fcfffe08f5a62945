// The updates page: the three switches of self-update, a check at once, and a warning with a way to
// report it when checks look broken. The update machinery itself is reached through UiServices.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "ui/UiServices.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// The check switch's row while silent installation forces it on.
constexpr double updatesForcedDimmed = 0.5;

UpdaterService* updatesService() { return UiServices::shared().updater; }

} // namespace

std::shared_ptr<ui::StackView> DetailVC::buildUpdates() {
    QV_ASSERT_MAIN();
    auto toggle = [this](bool on, void (DetailVC::*action)(ui::Switch&)) {
        return std::make_shared<ui::Switch>(on, sends(action));
    };
    auto row = [this](const std::string& key, std::shared_ptr<ui::View> control) {
        return settingRow(L10n::t(key), L10n::t(key + "Sub"), std::move(control), L10n::t(key + "Help"), key,
                          false);
    };

    const bool silent = settings.silentAutoUpdate();
    auto* updater = updatesService();
    const bool automatic = updater ? updater->automaticChecks() : true;
    // Silent installation needs the checks: the switch shows them on and cannot turn them off.
    auto check = toggle(silent || automatic, &DetailVC::toggleAutoCheck);
    check->setEnabled(!silent);
    auto checkRow = row("upd.check2", check);
    checkRow->setAlphaValue(silent ? updatesForcedDimmed : 1.0);

    auto pageTitle = title(L10n::t("upd.title"));
    pageTitle->setIdentifier("block.upd.title");
    std::vector<std::shared_ptr<ui::View>> items{
        pageTitle,
        wrappingText(L10n::t("upd.sub"), 13, ui::Color::secondaryLabel()),
        DetailVC::spacer(8),
        card({checkRow, row("upd.silent", toggle(silent, &DetailVC::toggleSilentUpdate)),
              row("upd.beta", toggle(settings.betaChannel(), &DetailVC::toggleBetaChannel)),
              buttonRow({pushButton("upd.check", &DetailVC::checkForUpdates)})},
             0),
        DetailVC::spacer(2),
        wrappingText(L10n::t("upd.foot"), 11, ui::Color::tertiaryLabel()),
    };
    for (auto& view : updateProblemViews()) items.push_back(std::move(view));
    return vstack(items);
}

std::vector<std::shared_ptr<ui::View>> DetailVC::updateProblemViews() {
    auto* updater = updatesService();
    if (!updater || !updater->updatesLookBroken()) return {};
    auto report = pushButton("upd.problemReport", &DetailVC::reportUpdateProblem);
    const std::string reason = updater->lastFailure().value_or(L10n::t("upd.problemUnknown"));
    return {DetailVC::spacer(6), card({settingRow(L10n::t("upd.problem"), reason, report, std::nullopt,
                                                  std::string("upd.problem"), false)},
                                      0)};
}

void DetailVC::toggleAutoCheck(ui::Switch& sender) {
    if (auto* updater = updatesService()) updater->setAutomaticChecks(sender.isOn());
}

void DetailVC::toggleSilentUpdate(ui::Switch& sender) {
    settings.setSilentAutoUpdate(sender.isOn());
    auto* updater = updatesService();
    if (settings.silentAutoUpdate()) {
        if (updater) {
            updater->setAutomaticChecks(true);
            updater->noteSilentModeEnabled();
        }
    } else if (updater) {
        updater->cancelSilentWait();
    }
    // The check switch shows its forced or free state once the page is built again.
    platform::dispatch::Queue::main().async([weak = weakSelf()] {
        if (auto self = weak.lock()) self->reshow();
    });
}

void DetailVC::toggleBetaChannel(ui::Switch& sender) {
    settings.setBetaChannel(sender.isOn());
    if (auto* updater = updatesService()) updater->noteChannelChanged();
}

void DetailVC::checkForUpdates() {
    if (auto* updater = updatesService()) updater->checkNow();
}

void DetailVC::reportUpdateProblem() { openFeedback(); }

} // namespace quorvel
