#pragma once
// The text selected in the focused application, and a way to put a replacement back: through the
// accessibility interface, else by copying the selection through the pasteboard and putting the
// user's pasteboard back.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/accessibility/AXUIElement.hpp"

namespace quorvel {

// What stands left of the caret.
enum class CaretLeft { letter, boundary, unknown };

namespace SelectionText {

enum class AXWritePath { ax, typing, refuse };

// Writes the replacement and confirms it; false tells the caller to type it instead.
using WriteBack = std::function<bool(const std::string& replacement)>;

struct Selection {
    std::string text;
    WriteBack writeBack; // none when read through the pasteboard
    // Gecko's text held a line break or an embedded object: it must not be written back.
    bool refusedMultiline = false;
    // The copy carried a design tool's canvas node.
    bool canvasNode = false;
};

std::optional<Selection> read();
// The selection copied with Command-C; `canvasNode` (when given) tells whether the copy carried a
// design tool's canvas node.
std::optional<std::string> readViaClipboard(bool* canvasNode = nullptr);
bool write(const platform::accessibility::ElementRef& element, const std::string& replacement,
           const std::optional<std::string>& original);

struct Verdict {
    bool ok;
    std::string label;
};
Verdict rereadVerdict(const std::optional<std::string>& now, const std::string& newText,
                      const std::optional<std::string>& original);

bool isGecko(const std::string& bundleID, const std::optional<std::filesystem::path>& bundleURL);
bool isGeckoBundleID(const std::string& bundleID);
AXWritePath axWritePath(bool gecko, const std::string& text);
bool typingUnsafeInGecko(const std::string& text);
std::string geckoRefusalReason(const std::string& text);
WriteBack makeWriteBack(AXWritePath path, const platform::accessibility::ElementRef& element,
                        const std::string& original);

CaretLeft caretLeftBlocking();
// Computed on a background queue; the callback runs there.
void caretLeftAsync(std::function<void(CaretLeft)> callback);

// The engine's frontmost application; until it is set, the workspace's.
void setFrontmostBundleIDProvider(std::function<std::string()> provider);

} // namespace SelectionText

} // namespace quorvel
