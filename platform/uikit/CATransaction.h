#pragma once
// CATransaction: groups the animations made between begin and commit. Its completion block runs when every
// animation added while it was open has ended (on the clock), or at once on commit when none was added.
// Transactions nest; an animation belongs to every transaction open when it was added. Main thread only.
#include <functional>
#include <memory>

class CATransaction {
public:
    static void begin();
    static void commit();
    // Sets the completion of the innermost open transaction.
    static void setCompletionBlock(std::function<void()> block);
    static void setAnimationDuration(double seconds);
    static double animationDuration();
    static void setDisableActions(bool disable);
    static bool disableActions();

    // For the animation machinery: a token held while an animation runs; the transactions it joined are
    // told when the token is released.
    struct Membership;
    static std::shared_ptr<Membership> joinOpenTransactions();
};
