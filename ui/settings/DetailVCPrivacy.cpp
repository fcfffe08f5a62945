// The privacy page: text only. What goes online and why, what the guard helper is for, and, while
// another app holds secure keyboard entry, why switching is stuck. Nothing on it is stored.

#include <memory>
#include <string>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/L10n.hpp"
#include "ui/UiServices.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel {

namespace ui = platform::ui;

std::shared_ptr<ui::StackView> DetailVC::buildPrivacy() {
    QV_ASSERT_MAIN();
    auto text = [this](const char* key) {
        return wrappingText(L10n::t(key), 13, ui::Color::secondaryLabel());
    };

    // Read once: the block shows the state of this build and waits for the next one to go.
    const auto& secureInputShown = UiServices::shared().secureInputShown;
    const bool secure = secureInputShown && secureInputShown();
    lastSecureShown = secure;

    // The holder's name is left out on purpose: the system reports it unreliably, and the text
    // says so.
    std::shared_ptr<ui::View> secureBlock;
    if (secure) {
        auto heading = title(L10n::t("health.secureInput"));
        heading->setIdentifier("block.health.secureInput");
        secureBlock = vstack({DetailVC::spacer(8), heading, text("health.secureInputWho")});
    } else {
        secureBlock = DetailVC::spacer(0);
    }

    auto pageTitle = title(L10n::t("priv.title"));
    pageTitle->setIdentifier("block.priv.title");
    return vstack({
        pageTitle,
        text("priv.body"),
        DetailVC::spacer(2),
        text("priv.body2"),
        vstack({DetailVC::spacer(2), text(slapGestureBuilt ? "priv.guard" : "priv.guardNoSlap")}),
        secureBlock,
        DetailVC::spacer(6),
        wrappingText(L10n::t("priv.foot"), 11, ui::Color::tertiaryLabel()),
    });
}

} // namespace quorvel
