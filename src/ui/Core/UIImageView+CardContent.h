#pragma once
// Showing rendered card pictures (CardContent) in image views. A content whose picture was rendered before
// (its PNG file exists) is shown at once; any other is rendered off the main thread, on the image loader's
// download queue when its picture must first be fetched, else on its decoding queue, with the loader's
// per-view cancellation, spinner and cross-dissolve (UIImageView+Loading.h). Renders are not kept in the
// memory cache: a content asked for again is read from its PNG file. Called on the main thread.
#include <functional>
#include <memory>
#include <optional>

#include "cards/CardContent.h"
#include "foundation/NSError.h"
#include "graphics/UIImage.h"
#include "uikit/UIImageView.h"

using CardContentCompletion =
    std::function<void(const std::shared_ptr<UIImage>& image, const std::optional<NSError>& error)>;

// Cancels the view's earlier loads, then shows the content's picture. Already rendered: shown at once and
// the completion runs before the call returns. Otherwise the view goes blank (spinner when `animation`)
// and, unless a later load for the view cancels this one, the completion runs on the main thread as the
// picture starts to fade in, with the picture or the renderer's error. No content shows no image.
void setCardContent(const std::shared_ptr<UIImageView>& imageView, const std::shared_ptr<CardContent>& content,
                    bool animation = false, CardContentCompletion completion = nullptr);
