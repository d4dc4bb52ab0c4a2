// The snapshot distortion and type identifier of screens, answered by navigation and tab bar controllers for
// the screen the user sees, nested to any depth.
#include <gtest/gtest.h>

#include <memory>

#include "app/UIViewController+PresentationAttributes.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "uikit/UIViewController.h"
#include "util/LanguageExtensions.h"

namespace {

std::shared_ptr<UIViewController> screen() { return std::make_shared<UIViewController>(); }

TEST(PresentationAttributes, APlainScreenAnswersWhatItStoredElseTheDefault) {
    auto plain = screen();
    EXPECT_EQ(snapshotDistortion(*plain), NoneDistortionStyle);
    EXPECT_FALSE(typeIdentifier(*plain));

    setSnapshotDistortion(*plain, BlurDistortionStyle);
    setTypeIdentifier(*plain, "auth.phone");
    EXPECT_EQ(snapshotDistortion(*plain), BlurDistortionStyle);
    EXPECT_EQ(typeIdentifier(*plain), "auth.phone");
    setTypeIdentifier(*plain, std::nullopt);
    EXPECT_FALSE(typeIdentifier(*plain));

    // Entries of another kind read as absent.
    for (const Value& wrong : {Value(1.0), Value(true), Value("1")}) {
        auto other = screen();
        setAssociatedObject(*other, wrong, "snapshotDistortionKey");
        setAssociatedObject(*other, Value(7), "typeIdentifier");
        EXPECT_EQ(snapshotDistortion(*other), NoneDistortionStyle) << wrong.description();
        EXPECT_FALSE(typeIdentifier(*other));
    }
}

TEST(PresentationAttributes, ANavigationControllerAnswersForItsTopScreen) {
    auto root = screen(), card = screen();
    auto navigation = std::make_shared<UINavigationController>(root);
    navigation->pushViewController(card, false);
    setSnapshotDistortion(*card, BlurDistortionStyle);
    EXPECT_EQ(snapshotDistortion(*navigation), BlurDistortionStyle);
    navigation->popViewControllerAnimated(false);
    EXPECT_EQ(snapshotDistortion(*navigation), NoneDistortionStyle);

    // The type identifier is kept on the top screen, never on the container.
    setTypeIdentifier(*navigation, "auth.picker");
    EXPECT_EQ(typeIdentifier(*root), "auth.picker");
    EXPECT_EQ(typeIdentifier(*navigation), "auth.picker");
    EXPECT_FALSE(associatedObject(*navigation, "typeIdentifier").isString());

    // A value stored on the container itself wins for the distortion only.
    setSnapshotDistortion(*navigation, BlurDistortionStyle);
    EXPECT_EQ(snapshotDistortion(*navigation), BlurDistortionStyle);
    EXPECT_EQ(snapshotDistortion(*root), NoneDistortionStyle);

    // Without a top screen: the plain answers, and setting marks nothing.
    auto empty = std::make_shared<UINavigationController>();
    setTypeIdentifier(*empty, "nowhere");
    EXPECT_FALSE(typeIdentifier(*empty));
    EXPECT_EQ(snapshotDistortion(*empty), NoneDistortionStyle);
}

TEST(PresentationAttributes, ContainersNestThroughTabsAndNavigation) {
    auto list = screen(), barcode = screen(), settings = screen();
    auto cards = std::make_shared<UINavigationController>(list);
    cards->pushViewController(barcode, false);
    auto tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({cards, settings});
    setSnapshotDistortion(*barcode, BlurDistortionStyle);
    setTypeIdentifier(*barcode, "card.barcode");

    tabs->setSelectedViewController(cards);
    EXPECT_EQ(defaultSnapshotDistortion(*tabs), BlurDistortionStyle);
    EXPECT_EQ(snapshotDistortion(*tabs), BlurDistortionStyle);
    EXPECT_EQ(typeIdentifier(*tabs), "card.barcode");

    tabs->setSelectedViewController(settings);
    EXPECT_EQ(snapshotDistortion(*tabs), NoneDistortionStyle);
    EXPECT_FALSE(typeIdentifier(*tabs));
    setTypeIdentifier(*tabs, "settings");
    EXPECT_EQ(typeIdentifier(*settings), "settings");

    // Without a selected screen: the plain answers, and setting marks nothing.
    auto empty = std::make_shared<UITabBarController>();
    EXPECT_EQ(snapshotDistortion(*empty), NoneDistortionStyle);
    EXPECT_FALSE(typeIdentifier(*empty));
    setTypeIdentifier(*empty, "nowhere");
    EXPECT_FALSE(typeIdentifier(*empty));
}

}  // namespace
