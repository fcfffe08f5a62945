#pragma once
// Layer pieces beyond a view's own style: a shape layer (a path, used as a view's mask) and layer
// transactions. Outside a transaction that disables actions, a change to a layer's animatable
// property would animate implicitly on the system; here such changes are only counted, so a test
// can tell that a drawing loop keeps them off. Main thread only.

#include "platform/ui/Canvas.hpp"
#include "platform/ui/Geometry.hpp"

namespace platform::ui {

class ShapeLayer {
  public:
    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    const Path& path() const { return path_; }
    void setPath(Path path);
    // Changes made while implicit animations were on.
    int implicitAnimations() const { return implicitAnimations_; }

  private:
    Rect frame_;
    Path path_;
    int implicitAnimations_ = 0;
};

// One layer transaction, nested: the changes between construction and destruction commit together.
class Transaction {
  public:
    explicit Transaction(bool disableActions);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Whether the innermost open transaction disables implicit animations.
    static bool actionsDisabled();

  private:
    bool previous_;
};

} // namespace platform::ui
