#pragma once
// ReviewViewController: the back end's feedback form in a web view. Before the page is requested it makes sure
// the device holds a service token and sends it in "X-Authorization-Token", so that the back end knows whose
// feedback it receives. Made only by its storyboard ("Settings", "Review.Content").
#include <memory>
#include <optional>

#include "settings/HttpContentController.h"

class ReviewViewController : public HttpContentController, public HttpContentControllerDelegate {
public:
    // What the storyboard's initialiser does: the page's link is set, nothing loads yet.
    ReviewViewController();

    void viewDidLoad() override;

    void httpContentControllerShouldChangeRequest(HttpContentController& controller, const NSURLRequest& request,
                                                  const std::function<void(const NSURLRequest&)>& completion) override;
    std::optional<std::string> httpContentControllerDescriptionForError(HttpContentController& controller,
                                                                        const NSError* error) override;

    // The feedback page on the back end's host. The page carries the service token, so it is requested over
    // https, like every other call to the back end.
    static std::optional<NSURL> feedbackLink();
    static constexpr std::string_view kTokenHeader = "X-Authorization-Token";
    static constexpr std::string_view kFeedbackPath = "/apiZendarox/appFeedbacks";
};
