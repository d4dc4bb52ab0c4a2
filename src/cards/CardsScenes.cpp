/*
 * Binds scene identifiers of one storyboard to factory closures, each of which returns a
 * controller for its scene. The list, hint and detail scenes hand over to the make functions of
 * their controllers. The remaining scene wraps the list in a navigation controller and is also
 * marked as the storyboard's initial scene.
 */
#include "cards/CardsScenes.h"

#include "cards/CardDetailGenericViewController.h"
#include "cards/CardsListViewController.h"
#include "cards/NoCardsViewController.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"

void registerCardsScenes() {
    const std::string board(CardsStoryboardName);
    UIStoryboard::registerScene(board, std::string(CardsListSceneIdentifier),
                                [](UIStoryboard&) -> std::shared_ptr<UIViewController> {
                                    return makeCardsListViewController();
                                });
    UIStoryboard::registerScene(board, std::string(CardsInitialSceneIdentifier),
                                [](UIStoryboard& storyboard) -> std::shared_ptr<UIViewController> {
                                    // The list is asked for by identifier instead of through its
                                    // make function, so the navigation controller's root comes
                                    // from the factory registered above. That registration has to
                                    // be in place before this closure runs.
                                    auto list = storyboard.instantiateViewControllerWithIdentifier(CardsListSceneIdentifier);
                                    return std::make_shared<UINavigationController>(list);
                                });
    UIStoryboard::setInitialScene(board, std::string(CardsInitialSceneIdentifier));
    UIStoryboard::registerScene(board, std::string(NoCardsHintSceneIdentifier),
                                [](UIStoryboard&) -> std::shared_ptr<UIViewController> {
                                    return makeNoCardsViewController();
                                });
    UIStoryboard::registerScene(board, std::string(CardDetailGenericSceneIdentifier),
                                [](UIStoryboard&) -> std::shared_ptr<UIViewController> {
                                    return makeCardDetailGenericViewController();
                                });
}
