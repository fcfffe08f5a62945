#pragma once
// The contents of the general pasteboard: its items and change count.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Pasteboard.hpp"

namespace platform::sim {

class PasteboardStore {
  public:
    std::int64_t changeCount() const;
    std::vector<ui::PasteboardItem> items() const;
    // The text of the first item holding the type; none when no item holds readable data of it.
    std::optional<std::string> string(const std::string& type) const;

    // Each of these is one change.
    std::int64_t clear();
    // Adds the items after those already there.
    std::int64_t append(std::vector<ui::PasteboardItem> items);
    // Puts the text under the type on the first item, making one when there is none.
    std::int64_t setString(const std::string& text, const std::string& type);
    // What an application's Copy does: the items replace the contents, as one change.
    std::int64_t replace(std::vector<ui::PasteboardItem> items);

  private:
    mutable std::mutex m_;
    std::vector<ui::PasteboardItem> items_;
    std::int64_t changeCount_ = 0;
};

} // namespace platform::sim
