/*
 * Renders a card's picture and puts it in an image view, either within the call or as an operation
 * on one of the loader's queues. Each call first cancels the view's pending loads, and the
 * operation's cancelled state keeps an outdated render from reaching the view. Both paths hand the
 * completion the same pair of image and error.
 */
#include "ui/Core/UIImageView+CardContent.h"

#include "cards/UIImage+CardContent.h"
#include "dispatch/DispatchQueue.h"
#include "ui/Core/UIImageView+Loading.h"

namespace {

struct RenderResult {
    std::shared_ptr<UIImage> image;
    std::optional<NSError> error;
};

RenderResult render(const CardContent& content) {
    // The renderer's error becomes a value here because, on a queue, the exception would surface
    // on a worker thread, out of the caller's reach.
    try {
        return {UIImageWithCardContent(content), std::nullopt};
    } catch (const NSErrorException& e) {
        return {nullptr, e.error()};
    }
}

}  // namespace

void setCardContent(const std::shared_ptr<UIImageView>& imageView, const std::shared_ptr<CardContent>& content,
                    bool animation, CardContentCompletion completion) {
    if (!imageView) return;
    cancelImageLoads(*imageView);

    // Shown at once: nothing is pending for the view any more, so no spinner stays over the picture.
    if (!content || content->loaded()) {
        RenderResult result = content ? render(*content) : RenderResult{};
        setActivityAnimated(imageView, false);
        setImage(imageView, result.image, false);
        if (completion) completion(result.image, result.error);
        return;
    }

    setActivityAnimated(imageView, animation);
    setImage(imageView, nullptr, false);

    auto operation = std::make_shared<UIImageViewOperation>();
    operation->setImageView(imageView);
    // The operation stores the block, so a strong capture would make the two keep each other
    // alive.
    std::weak_ptr<UIImageViewOperation> weakOperation = operation;
    operation->addExecutionBlock([weakOperation, content, imageView, completion] {
        RenderResult result = render(*content);
        auto op = weakOperation.lock();
        if (!op || op->isCancelled()) return;
        // The worker waits for this block, which is why capturing its locals by reference is
        // valid. Cancellation is tested again inside because a later load may have cancelled the
        // operation while the block waited for the main thread.
        DispatchQueue::main()->sync([&] {
            auto current = weakOperation.lock();
            if (!current || current->isCancelled()) return;
            setActivityAnimated(imageView, false);
            setImage(imageView, result.image, true);
            if (completion) completion(result.image, result.error);
        });
    });
    auto queue = content->networkRequired() ? UIImageViewShared::networkQueue() : UIImageViewShared::operationQueue();
    queue->addOperation(operation);
}
