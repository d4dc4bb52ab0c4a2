#pragma once
// How much of each kind of thing the application fetches it takes in: the decoded bytes of a reply (a compressed
// body is counted as it is decoded, and the transfer stops past its kind's limit), and the pixels a picture from
// outside may be decoded into. A reply past its limit fails as a failed load of its kind does.
#include <cstdint>

namespace download_limits {

// Pictures and files that resource strings name (brand logos, offer and banner pictures, card photos).
inline constexpr std::uint64_t kPictureBytes = std::uint64_t(16) << 20;
// Replies of the back end's API. The largest is the card list of a full wallet (5000 cards): about 1.6 MB, and
// 7 MB when every card carries long texts. What its values take in memory is bounded by the JSON reader's
// budget (NSJSONSerialization::kMostValueBytes, four times this), which every real reply of this size fits.
inline constexpr std::uint64_t kAPIReplyBytes = std::uint64_t(16) << 20;
// Pages of the web content screen, where they are read as text (no page engine). The page engine fetches pages
// itself: a page there is bounded by its page process's memory limit (ZENDAROX_WEBVIEW_MEMORY_MIB).
inline constexpr std::uint64_t kPageBytes = std::uint64_t(16) << 20;

// The most pixels a picture from outside may have (a 4096 × 4096 square, more than a phone's photo): a larger one
// is refused before anything is allocated for it. Within it, a picture is decoded to the size it is shown at.
inline constexpr std::int64_t kPicturePixels = std::int64_t(4096) * 4096;

}  // namespace download_limits
