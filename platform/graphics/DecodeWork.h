#pragma once
// The work one picture's decode has done, counted where the decoding library calls back (not for application
// code; ImageIO fits the budget to the picture). Units are about one input byte's or one pixel's handling: the
// bytes a library reads, the rows of the picture a scan goes over. A decode stops as a refusal once past.
#include <cstdint>
#include <limits>

namespace ImageIO {

class DecodeWork {
public:
    DecodeWork() = default;
    explicit DecodeWork(std::int64_t budget) : budget_(budget) {}

    // Counts `units`; false once the count has passed the budget (and from then on).
    bool spend(std::int64_t units) {
        spent_ += units;
        return spent_ <= budget_;
    }
    // Raises the budget (an animation's next frame brings its own share).
    void allow(std::int64_t units) {
        budget_ = units > std::numeric_limits<std::int64_t>::max() - budget_ ? std::numeric_limits<std::int64_t>::max()
                                                                           : budget_ + units;
    }
    bool exceeded() const { return spent_ > budget_; }
    // What is left before the budget is passed (0 once it is).
    std::int64_t left() const { return spent_ < budget_ ? budget_ - spent_ : 0; }

private:
    std::int64_t budget_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t spent_ = 0;
};

}  // namespace ImageIO
