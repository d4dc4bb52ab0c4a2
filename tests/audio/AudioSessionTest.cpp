/*
 * Checks the shared audio session by playing the outside world through its simulate calls: a
 * headset being plugged in and out, and a user answering the question about recording. The first
 * test follows a change both in the current route and in the notification posted for it; the
 * second follows a request from the question to the stored decision. Both work on the one shared
 * session, so state set by a call carries over to the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "audio/AVAudioSession.h"
#include "dispatch/NSThread.h"
#include "foundation/NSNotificationCenter.h"

namespace {

std::string firstInput(const AVAudioSession& s) {
    // A route without inputs gives an empty string, since front() must not be called on an empty
    // list.
    auto route = s.currentRoute();
    return route->inputs().empty() ? std::string() : route->inputs().front()->portType();
}

TEST(AudioSession, HeadsetPlugChangesTheRouteAndPostsTheChange) {
    auto session = AVAudioSession::sharedInstance();
    EXPECT_EQ(firstInput(*session), AVAudioSessionPortBuiltInMic);

    // The list is read below without waiting or locking, so this relies on each notification
    // arriving before the simulate call returns.
    std::vector<NSNotification> posted;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        AVAudioSessionRouteChangeNotification, nullptr, nullptr, [&](const NSNotification& n) { posted.push_back(n); });
    // Fetched before the plug, because the first notification must name this route as the previous
    // one.
    auto before = session->currentRoute();
    session->simulateHeadsetPlugged(true);
    EXPECT_EQ(firstInput(*session), AVAudioSessionPortHeadsetMic);
    session->simulateHeadsetPlugged(false);
    EXPECT_EQ(firstInput(*session), AVAudioSessionPortBuiltInMic);
    // The block refers to the local list, so it has to be gone before the test returns.
    NSNotificationCenter::defaultCenter().removeObserver(token.get());

    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].object, session);
    EXPECT_EQ(posted[0].userInfo.at(std::string(AVAudioSessionRouteChangeReasonKey)).asInteger(),
              AVAudioSessionRouteChangeReasonNewDeviceAvailable);
    EXPECT_EQ(posted[0].userInfo.at(std::string(AVAudioSessionRouteChangePreviousRouteKey)).object(), before);
    EXPECT_EQ(posted[1].userInfo.at(std::string(AVAudioSessionRouteChangeReasonKey)).asInteger(),
              AVAudioSessionRouteChangeReasonOldDeviceUnavailable);
}

TEST(AudioSession, RecordPermissionIsAskedOnceAndAnsweredInTheBackground) {
    auto session = AVAudioSession::sharedInstance();
    // Needs a session on which nothing has been decided yet.
    EXPECT_EQ(session->recordPermission(), AVAudioSessionRecordPermissionUndetermined);
    // Sets the answer in advance; it is given when a request really puts the question.
    session->simulateRecordPermissionAnswer(false);

    auto ask = [&] {
        std::promise<std::pair<bool, bool>> answered;  // granted, on the main thread
        session->requestRecordPermission([&](bool granted) { answered.set_value({granted, NSThread::isMainThread()}); });
        auto f = answered.get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        return f.get();
    };
    // Refused, and answered on a thread other than the main one.
    EXPECT_EQ(ask(), std::make_pair(false, false));
    EXPECT_EQ(session->recordPermission(), AVAudioSessionRecordPermissionDenied);
    // The decision stands: the user is not asked again.
    session->simulateRecordPermissionAnswer(true);
    EXPECT_EQ(ask().first, false);

    // Forgetting the decision lets the next request ask again, and now the answer of true set
    // above takes effect.
    session->simulateRecordPermission(AVAudioSessionRecordPermissionUndetermined);
    EXPECT_EQ(ask().first, true);
    EXPECT_EQ(session->recordPermission(), AVAudioSessionRecordPermissionGranted);
}

}  // namespace
