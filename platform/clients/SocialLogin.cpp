#include "clients/SocialLogin.h"

#include <mutex>

#include "dispatch/DispatchQueue.h"

namespace {

struct State {
    std::mutex mutex;
    std::optional<SocialLoginClient::LoginAnswer> login;
    std::optional<SocialLoginClient::GraphAnswer> graph;
    std::vector<SocialLoginClient::LoginCall> loginCalls;
    std::vector<SocialLoginClient::GraphCall> graphCalls;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void SocialLoginManager::logInWithReadPermissions(std::vector<std::string> permissions,
                                                  const std::shared_ptr<NSObject>& fromScreen, Handler handler) {
    std::optional<SocialLoginClient::LoginAnswer> answer;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.loginCalls.push_back({permissions, fromScreen});
        answer = s.login;
    }
    DispatchQueue::main()->async([answer, handler = std::move(handler)] {
        if (!handler) return;
        if (!answer) {
            handler(nullptr, NSError(std::string(SocialLoginErrorDomain), SocialLoginNotConfiguredError,
                                     "No social-login provider is configured"));
            return;
        }
        std::shared_ptr<SocialLoginResult> result;
        if (answer->hasResult) {
            std::shared_ptr<SocialAccessToken> token;
            if (answer->hasToken) token = std::make_shared<SocialAccessToken>(answer->tokenString, answer->userID);
            result = std::make_shared<SocialLoginResult>(answer->cancelled, token);
        }
        handler(result, answer->error);
    });
}

void SocialGraphRequest::startWithCompletionHandler(Completion completion) {
    std::optional<SocialLoginClient::GraphAnswer> answer;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.graphCalls.push_back({graphPath_, parameters_});
        answer = s.graph;
    }
    auto self = shared_from_this();
    DispatchQueue::main()->async([self, answer, completion = std::move(completion)] {
        if (!completion) return;
        if (!answer) {
            completion(self, Value(), NSError(std::string(SocialLoginErrorDomain), SocialLoginNotConfiguredError,
                                              "No social-login provider is configured"));
            return;
        }
        completion(self, answer->result, answer->error);
    });
}

void SocialLoginClient::setLoginAnswer(std::optional<LoginAnswer> answer) {
    std::lock_guard lock(state().mutex);
    state().login = std::move(answer);
}

void SocialLoginClient::setGraphAnswer(std::optional<GraphAnswer> answer) {
    std::lock_guard lock(state().mutex);
    state().graph = std::move(answer);
}

std::vector<SocialLoginClient::LoginCall> SocialLoginClient::loginCalls() {
    std::lock_guard lock(state().mutex);
    return state().loginCalls;
}

std::vector<SocialLoginClient::GraphCall> SocialLoginClient::graphCalls() {
    std::lock_guard lock(state().mutex);
    return state().graphCalls;
}

void SocialLoginClient::reset() {
    std::lock_guard lock(state().mutex);
    state().login.reset();
    state().graph.reset();
    state().loginCalls.clear();
    state().graphCalls.clear();
}
