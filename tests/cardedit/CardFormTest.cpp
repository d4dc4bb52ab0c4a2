// The card form: what it copies from a card or a brand, its rows and header, the swipe that clears a field,
// the inline editors, the camera permission and the results of its sub-screens.

#include "CardEditTestSupport.h"
#include "Square/CardMagnetController.h"
#include "barcode/CardBarcodeController.h"
#include "barcode/CardCameraController.h"
#include "capture/AVCaptureDevice.h"
#include "cardedit/CardEditGenericViewController.h"
#include "cardedit/CardEditValueViewController.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "graphics/UIImage.h"
#include "graphics/UIGraphics.h"
#include "settings/UserLocaleManager.h"
#include "store/UserDefaults.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UITextView+Placeholder.h"
#include "ui/Data Tables/DataSection.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIApplication.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"
#include "util/String+Extensions.h"

#ifndef ZD_TEST_OUTPUT_DIR
// Folder for the two PNG pictures the drawing tests save. A build may define the macro itself;
// without that they land in the working directory.
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

// Fixture that puts a real card form into a window and lets the tests drive it as a user would:
// tap or swipe a row, take the sub-screen the form opened, call that screen's callback by hand,
// then read both the form's values and its cells. Work that finishes later on the main queue is
// let through with settle() before anything is checked. A few tests need no view and make the form
// directly.
class CardFormTest : public CardEditTest {
protected:
    // The form pushed onto a stack over a plain first screen, as the card detail shows it.
    std::shared_ptr<CardEditGenericViewController> showForm(
        const std::function<void(CardEditGenericViewController&)>& configure = nullptr) {
        // The plain screen below gives the form something to be pushed over. Tests of pushed
        // editors later compare the stack's top controller with the form to see that it came back.
        root = std::make_shared<UIViewController>();
        nav = std::make_shared<UINavigationController>(root);
        window = zdtest::showController(nav);
        auto form = std::dynamic_pointer_cast<CardEditGenericViewController>(instantiate(CardEditSceneIdentifier));
        EXPECT_TRUE(form);
        // Runs before the push, so the values are in place when the form first builds its rows and
        // header.
        if (configure) configure(*form);
        nav->pushViewController(form, false);
        settle();
        // The taps and measurements in the tests read frames, so the layout has to be done before
        // the form is handed back.
        zdtest::layout(nav->view());
        return form;
    }

    // Section 0 is the brand, section 1 the card data, section 2 face photo, back photo and
    // comment. With stripes off, section 1 holds barcode at row 0 and printed number at row 1.
    // With stripes on, the stripe takes row 0 and both move down one, so {1, 1} is then the
    // barcode.
    static std::shared_ptr<UITableViewCell> cell(CardEditGenericViewController& form, NSInteger section, NSInteger row) {
        return form.tableView()->cellForRowAtIndexPath({section, row});
    }
    static std::shared_ptr<UILabel> caption(const std::shared_ptr<UITableViewCell>& c) {
        return std::dynamic_pointer_cast<UILabel>(c->viewWithTag(110));
    }
    // Tag 120 is shared by different views: a text field here, a text view in the comment row, a
    // label in a photo row. The cast gives null for the latter two, so those tests look the view
    // up themselves.
    static std::shared_ptr<UITextField> field(const std::shared_ptr<UITableViewCell>& c) {
        return std::dynamic_pointer_cast<UITextField>(c->viewWithTag(120));
    }

    std::shared_ptr<UIViewController> root;
    std::shared_ptr<UINavigationController> nav;
    // Taps by point and the conversion of the field's frame for the pixel check are made in this
    // window's coordinates.
    std::shared_ptr<UIWindow> window;
};

// Drawn at scale 1, so points equal pixels: solidImage(3000, 2000) really has 3000 by 2000 pixels,
// which the size checks of the stored photos rely on.
std::shared_ptr<UIImage> solidImage(CGFloat width, CGFloat height) {
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(width, height), true, 1);
    UIColor::redColor()->setFill();
    UIRectFill(CGRectMake(0, 0, width, height));
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

TEST_F(CardFormTest, ACardIsCopiedWithItsOwnBarcodeTypeOverItsBrands) {
    auto brand = makeBrand(NewBrand("Лента").barcode("barcode_EAN_13"));
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
    card->setIdentifier(std::string("c1"));
    card->setBrand(brand);
    card->setName(std::string("Моя"));
    card->setComment(std::string("note"));
    card->setPrintedText(std::string("123"));
    card->setMagnetText(std::string(";1=2?"));
    card->setBarcodeText(std::string("4601"));
    card->setBarcodeChanged(true);
    card->setFaceImage(std::string("face.jpg"));

    // The form is not shown here: copying from a card or a brand has to work without a view.
    auto form = std::make_shared<CardEditGenericViewController>();
    form->setCard(card);
    EXPECT_EQ(form->brand(), brand);
    EXPECT_EQ(form->barcodeType(), std::nullopt);  // the card has none, though its brand has one
    EXPECT_EQ(form->cardName(), "Моя");
    EXPECT_EQ(form->cardComment(), "note");
    EXPECT_EQ(form->printText(), "123");
    EXPECT_EQ(form->magnetText(), ";1=2?");
    EXPECT_EQ(form->barcodeNumber(), "4601");
    EXPECT_TRUE(form->barcodeChanged());
    EXPECT_EQ(form->faceImageFile(), "face.jpg");
    // The card was given no back photo, so the form must hold none rather than an empty name.
    EXPECT_EQ(form->backImageFile(), std::nullopt);
    // Taking over a card's values does not count as an edit. A form shown without a card, in
    // contrast, starts as edited.
    EXPECT_FALSE(form->dataEdited());

    // A brand brings its symbology; no brand keeps the one there is; its name never becomes the card's.
    auto other = std::make_shared<CardEditGenericViewController>();
    other->setBrand(brand);
    EXPECT_EQ(other->barcodeType(), "barcode_EAN_13");
    EXPECT_EQ(other->cardName(), std::nullopt);
    other->setBrand(nullptr);
    EXPECT_EQ(other->barcodeType(), "barcode_EAN_13");
    // The folder photos are written to unless setDocuments names another one, as the photo test
    // does to make a write fail.
    EXPECT_EQ(other->documents(), NSFileManager::defaultManager().libraryDirectory());
}

TEST_F(CardFormTest, ANewFormWithoutBrandShowsPromptsAndOffersSave) {
    auto form = showForm();
    auto table = form->tableView();
    // Without a brand there is no logo to show, so the header is folded to nothing.
    EXPECT_EQ(table->tableHeaderView()->frame().size.height, 0);
    EXPECT_TRUE(form->dataEdited());
    auto item = form->navigationItem();
    ASSERT_TRUE(item->rightBarButtonItem());  // Save at once
    ASSERT_EQ(item->leftBarButtonItems().size(), 1u);
    EXPECT_EQ(form->sections().size(), 3u);
    EXPECT_EQ(form->sections()[1]->rows().size(), 2u);  // no stripe row while stripes are off
    EXPECT_EQ(form->sections()[1]->headerText(), L("Card data"));
    EXPECT_EQ(form->sections()[2]->headerText(), L("Additional"));

    // Empty display-only rows read as blue prompts with a blank caption.
    auto brandCell = cell(*form, 0, 0);
    EXPECT_EQ(caption(brandCell)->text(), std::nullopt);
    EXPECT_EQ(field(brandCell)->text(), L("Brand (shop name)"));
    CGFloat r, g, b, a;
    field(brandCell)->textColor()->getRed(&r, &g, &b, &a);
    EXPECT_NEAR(r, 0.25, 1e-6);
    EXPECT_NEAR(b, 1.0, 1e-6);
    // The brand row's field takes no touches of its own; the row is what gets selected.
    EXPECT_FALSE(field(brandCell)->isUserInteractionEnabled());
    EXPECT_EQ(field(cell(*form, 1, 0))->text(), L("Barcode"));
    // This row is typed in place, so its prompt is a true placeholder. Put into the text, as in
    // the barcode row, it would count as typed content.
    EXPECT_EQ(field(cell(*form, 1, 1))->placeholder(), L("Printed number"));
    auto face = cell(*form, 2, 0);
    // An empty photo row uses the "Segue" cell, which leads to the camera. Once there is a photo,
    // the row uses the "Photo" cell instead.
    EXPECT_EQ(face->reuseIdentifier(), "Segue");
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(face->viewWithTag(110))->text(), L("Face side photo"));
    EXPECT_EQ(form->sections()[2]->rows()[0]->height(), 44);
    auto comment = std::dynamic_pointer_cast<UITextView>(cell(*form, 2, 2)->viewWithTag(120));
    EXPECT_EQ(placeholder(*comment), L("Card comments"));
    // The bar takes the scheme's first colour (blue, dark): white items and light status bar.
    EXPECT_EQ(statusBarStyle(*item), UIStatusBarStyle::LightContent);
    EXPECT_TRUE(tintColor(*item)->isEqual(*UIColor::whiteColor()));
}

TEST_F(CardFormTest, TheBarTintFollowsTheBrandColoursLuminance) {
    struct Case {
        std::optional<std::string> color;
        bool black;
    } cases[] = {{"#808080", true},   // exactly 0.5 (128/255 rounds above): dark items
                 {"#7F7F7F", false},  // just below
                 {"#FFFFFF", true},
                 {"not a colour", false}};  // falls back to the scheme's blue
    for (const auto& c : cases) {
        auto brand = makeBrand(NewBrand("B").color(c.color));
        // Each pass shows a new form, which also replaces the fixture's stack and window.
        auto form = showForm([&](CardEditGenericViewController& f) { f.setBrand(brand); });
        auto item = form->navigationItem();
        auto expected = c.black ? UIColor::blackColor() : UIColor::whiteColor();
        EXPECT_TRUE(tintColor(*item)->isEqual(*expected)) << c.color.value_or("");
        EXPECT_EQ(statusBarStyle(*item), c.black ? UIStatusBarStyle::Default : UIStatusBarStyle::LightContent);
        // The buttons carry a tint of their own, so they are checked apart from the bar's; one
        // left behind could vanish against the background.
        for (const auto& button : item->leftBarButtonItems()) EXPECT_TRUE(button->tintColor()->isEqual(*expected));
        for (const auto& button : item->rightBarButtonItems()) EXPECT_TRUE(button->tintColor()->isEqual(*expected));
        EXPECT_TRUE(backgroundImage(*item));
        EXPECT_EQ(shadowImage(*item)->size().width, 1);
        // With a brand the header is a quarter of its width high.
        auto header = form->tableView()->tableHeaderView();
        // A header 400 points wide would be 100 high. The height is tied to the width the table
        // gave it, not to a fixed number.
        EXPECT_NEAR(header->frame().size.height, header->frame().size.width * 0.25, 1e-6);
    }
}

TEST_F(CardFormTest, StripeRowShowsNeverTheDataAndClearsBySwipe) {
    // Set before the form is shown, so that its rows are built with the stripe among them.
    UserDefaults::sharedDefaults()->setMagnetEnabled(true);
    auto form = showForm([](CardEditGenericViewController& f) { f.setMagnetText(std::string(";123456=99?")); });
    ASSERT_EQ(form->sections()[1]->rows().size(), 3u);
    auto stripe = cell(*form, 1, 0);
    EXPECT_EQ(caption(stripe)->text(), L("Magnet stripe"));
    // A fixed sentence stands in for the recorded data, so the stripe's content is not readable on
    // the screen.
    EXPECT_EQ(field(stripe)->text(), L("Data were recorded"));
    EXPECT_EQ(stripe->accessoryType(), UITableViewCellAccessoryType::DisclosureIndicator);
    // Rows without a value, and the brand row, offer no swipe.
    EXPECT_FALSE(zdtest::swipeToDelete(form->tableView(), {1, 1}, false));
    EXPECT_FALSE(zdtest::swipeToDelete(form->tableView(), {0, 0}, false));
    // A form without a card starts as edited and with Save in the bar. Both are reset first;
    // otherwise the two checks at the end would hold even if the swipe changed nothing.
    form->setDataEdited(false);
    form->reloadHeader();
    ASSERT_TRUE(zdtest::swipeToDelete(form->tableView(), {1, 0}));
    settle();
    EXPECT_EQ(form->magnetText(), std::nullopt);
    // Clearing empties the value but keeps the row, which goes back to its prompt.
    EXPECT_EQ(field(cell(*form, 1, 0))->text(), L("Magnet stripe"));
    EXPECT_TRUE(form->dataEdited());
    EXPECT_TRUE(form->navigationItem()->rightBarButtonItem());  // Save is back
}

TEST_F(CardFormTest, ClearingTheBarcodeKeepsItsTypeAndHandTypedMark) {
    auto form = showForm([](CardEditGenericViewController& f) {
        f.setBarcodeNumber(std::string("4601234567890"));
        f.setBarcodeType(std::string("barcode_EAN_13"));
        f.setBarcodeChanged(true);
    });
    EXPECT_EQ(field(cell(*form, 1, 0))->text(), "4601234567890");
    // With stripes off the barcode is row 0 of its section. The swipe removes the number alone;
    // the type and the mark are separate values and must outlive it, so that a number entered next
    // still has its symbology.
    ASSERT_TRUE(zdtest::swipeToDelete(form->tableView(), {1, 0}));
    settle();
    EXPECT_EQ(form->barcodeNumber(), std::nullopt);
    EXPECT_EQ(form->barcodeType(), "barcode_EAN_13");
    EXPECT_TRUE(form->barcodeChanged());
    EXPECT_EQ(field(cell(*form, 1, 0))->text(), L("Barcode"));
}

TEST_F(CardFormTest, PrintedNumberIsTypedInPlace) {
    auto form = showForm();
    // Takes Save out of the bar, so that its return after the first typed letter proves that
    // typing marks the form as edited.
    form->setDataEdited(false);
    form->reloadHeader();
    ASSERT_FALSE(form->navigationItem()->rightBarButtonItem());
    // A tap anywhere on the row puts the caret into its field; the caption shows at once.
    auto printCell = cell(*form, 1, 1);
    CGPoint center = zdtest::windowCenterOf(*printCell);
    // The x of 365 lies outside the text field. The focus must therefore come from the row's own
    // handling, not from the field being touched.
    zdtest::tapPoint(window, CGPointMake(365, center.y));  // beside the field
    EXPECT_TRUE(field(printCell)->isFirstResponder());
    EXPECT_EQ(caption(printCell)->text(), L("Printed number"));
    // The caption now carries the same words, so the placeholder is taken away while the field is
    // in use, even before a letter is typed.
    EXPECT_EQ(field(printCell)->placeholder(), std::nullopt);
    EXPECT_EQ(field(printCell)->keyboardType(), UIKeyboardType::NumbersAndPunctuation);
    ASSERT_TRUE(zdtest::typeText("7"));
    EXPECT_EQ(form->printText(), "7");
    EXPECT_TRUE(form->dataEdited());
    EXPECT_TRUE(form->navigationItem()->rightBarButtonItem());
    ASSERT_TRUE(zdtest::deleteBackward());
    EXPECT_EQ(form->printText(), "");  // an empty text, not none
    // A tap elsewhere on the table closes the keyboard.
    zdtest::tapPoint(window, CGPointMake(180, 650));
    settle();
    EXPECT_FALSE(field(printCell)->isFirstResponder());
    // For display the empty text left by the deletion counts as no value: once editing ends, the
    // caption is blank and the prompt is back, although printText() was "" and not none.
    EXPECT_EQ(caption(cell(*form, 1, 1))->text(), std::nullopt);
    EXPECT_EQ(field(cell(*form, 1, 1))->placeholder(), L("Printed number"));
}

TEST_F(CardFormTest, CommentIsTypedInPlaceAndGrowsItsRow) {
    auto form = showForm();
    auto textView = std::dynamic_pointer_cast<UITextView>(cell(*form, 2, 2)->viewWithTag(120));
    ASSERT_TRUE(textView);
    // Measured while the comment is empty, to have something to compare with after three lines
    // have been typed.
    CGFloat before = form->tableView()->rectForRowAtIndexPath({2, 2}).size.height;
    // One letter is enough to bring up the caption. The text view keeps the focus, so the next
    // typed text is appended to this "a".
    ASSERT_TRUE(zdtest::typeInto(textView, "a"));
    EXPECT_EQ(caption(cell(*form, 2, 2))->text(), L("Card comments"));
    ASSERT_TRUE(zdtest::typeText("\nsecond line\nthird line"));
    EXPECT_EQ(form->cardComment(), "a\nsecond line\nthird line");
    // The row's new height is read from the table's layout, so that has to be brought up to date
    // first.
    zdtest::layout(nav->view());
    EXPECT_GT(form->tableView()->rectForRowAtIndexPath({2, 2}).size.height, before);
}

TEST_F(CardFormTest, APhotoRowWithAPhotoShowsItsThumbnailAndClearsToACameraRow) {
    // The test writes no such file. The kind of row follows from the form having a file name, not
    // from the picture being readable.
    auto form = showForm([](CardEditGenericViewController& f) { f.setBackImageFile(std::string("0123.jpg")); });
    auto photo = cell(*form, 2, 1);
    EXPECT_EQ(photo->reuseIdentifier(), "Photo");
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(photo->viewWithTag(120))->text(), L("Back side photo"));
    // A row with a photo has no tap action: to take another picture the user must clear this one
    // first, which turns the row back into a camera row.
    EXPECT_FALSE(form->sections()[2]->rows()[1]->selectionHandler());
    ASSERT_TRUE(zdtest::swipeToDelete(form->tableView(), {2, 1}));
    settle();
    EXPECT_EQ(form->backImageFile(), std::nullopt);
    EXPECT_EQ(cell(*form, 2, 1)->reuseIdentifier(), "Segue");
    EXPECT_EQ(form->sections()[2]->rows()[1]->height(), 44);
    // After the clear there is no value left, so a second swipe finds nothing to offer.
    EXPECT_FALSE(zdtest::swipeToDelete(form->tableView(), {2, 1}, false));
}

TEST_F(CardFormTest, ARefusedCameraExplainsAndOpensNothing) {
    // This name is filled in for the "[application]" mark of the message template.
    NSBundle::mainBundle()->setInfoDictionaryValue("Application display name", Value("Зендарокс"));
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::Denied);
    auto form = showForm();
    // With stripes off this is the barcode row. The permission is already denied, so no question
    // is put to the user and the explanation comes up instead of the scanner.
    form->tableView()->userSelectRowAtIndexPath({1, 0});
    settle();
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, replaced(L("Camera barcode access template"), "[application]", "Зендарокс"));
    EXPECT_EQ(alert->message->find("[application]"), std::string::npos);
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{L("Cancel"), L("Settings")}));
    ASSERT_TRUE(zdtest::tapAlertButton(L("Settings")));
    settle();
    EXPECT_FALSE(form->presentedViewController());
    auto opened = UIApplication::sharedApplication()->openedURLs();
    // Stops the test here if nothing was opened, since back() on an empty vector is undefined.
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().absoluteString(), UIApplicationOpenSettingsURLString);
}

TEST_F(CardFormTest, TheUsersAnswerToTheCameraQuestionArrivesOnTheMainThread) {
    auto form = showForm();
    // The answer comes from a background queue and is handed on on the main thread.
    AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::NotDetermined);
    AVCaptureDevice::simulateAccessAnswer(false);
    std::vector<std::pair<bool, bool>> seen;  // (authorized, on main)
    // The callback writes into a local by reference, so the test has to wait for it below before
    // it leaves the scope. The second value records the thread, because callers go on to present
    // screens, which UIKit allows on the main thread alone.
    form->requestPhotoCameraAccess([&seen](bool authorized) { seen.emplace_back(authorized, NSThread::isMainThread()); });
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, true}}));

    // From the photo row: refused opens nothing and explains nothing; granted opens the camera for its side.
    for (bool granted : {false, true}) {
        AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus::NotDetermined);
        // With no prepared answer the request stays open until answerPendingAccessRequests. That
        // gives a moment in which the question has been asked and no screen may be up yet.
        AVCaptureDevice::simulateAccessAnswer(std::nullopt);
        // The count runs on from the request made above, so the check is for one more than before,
        // not for a fixed number.
        std::size_t asked = AVCaptureDevice::accessRequestCount();
        form->tableView()->userSelectRowAtIndexPath({2, 0});
        settle();
        EXPECT_EQ(AVCaptureDevice::accessRequestCount(), asked + 1);
        EXPECT_FALSE(form->presentedViewController());
        AVCaptureDevice::answerPendingAccessRequests(granted);
        // In the refused pass the condition is not expected to come true: the 0.3 seconds give a
        // wrongly opened camera time to appear. The result of the wait is therefore not checked
        // here but on the next line.
        zdtest::runMainUntil([&] { return form->presentedViewController() != nullptr; }, granted ? 5 : 0.3);
        EXPECT_EQ(form->presentedViewController() != nullptr, granted);
        EXPECT_FALSE(zdtest::visibleAlert());
    }
    auto camera = std::dynamic_pointer_cast<CardCameraController>(form->presentedViewController());
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->title(), L("Face side"));
    EXPECT_TRUE(camera->completion());
}

TEST_F(CardFormTest, ScanResultsReachTheForm) {
    using Result = CardBarcodeController::Result;
    auto brand = makeBrand(NewBrand("Лента").barcode("barcode_CODE_128"));
    auto form = showForm([&](CardEditGenericViewController& f) { f.setBrand(brand); });

    // Opens the scanner from the barcode row and calls its callback in place of a real scan. In
    // each case the form itself has to dismiss the scanner. A failed ASSERT inside a lambda leaves
    // the lambda, not the test.
    auto scan = [&](Result result, ValueDictionary options) {
        form->tableView()->userSelectRowAtIndexPath({1, 0});
        settle();
        auto scanner = std::dynamic_pointer_cast<CardBarcodeController>(form->presentedViewController());
        ASSERT_TRUE(scanner);
        ASSERT_TRUE(scanner->onFinishing());
        scanner->onFinishing()(result, options);
        settle();
        EXPECT_FALSE(form->presentedViewController());
    };
    // Cancelled: nothing changes.
    form->setDataEdited(false);
    // The brand's type must still be there afterwards, which shows that a cancelled scan is
    // dropped before its empty options are read.
    scan(Result::Cancelled, {});
    EXPECT_FALSE(form->dataEdited());
    EXPECT_EQ(form->barcodeType(), "barcode_CODE_128");
    // Scanned without a type: the brand's type goes too; the hand-typed mark stays.
    form->setBarcodeChanged(true);
    // The options hold a text but no type. The type is replaced along with the number, since
    // keeping the brand's CODE_128 would pair it with a number scanned from some other symbology.
    scan(Result::Scanned, {{"barcodeText", Value("4601234567890")}});
    EXPECT_EQ(form->barcodeType(), std::nullopt);
    EXPECT_EQ(form->barcodeNumber(), "4601234567890");
    EXPECT_TRUE(form->barcodeChanged());
    EXPECT_TRUE(form->dataEdited());
    EXPECT_EQ(field(cell(*form, 1, 0))->text(), "4601234567890");
    // The text entry is a number here, not a string. The form takes it as no text and drops the
    // earlier 4601234567890 rather than keeping it beside the new type.
    scan(Result::Scanned, {{"barcodeType", Value("barcode_QR_CODE")}, {"barcodeText", Value(42)}});
    EXPECT_EQ(form->barcodeType(), "barcode_QR_CODE");
    EXPECT_EQ(form->barcodeNumber(), std::nullopt);  // not a text
    // RequiredPrint: the caret goes into the printed number.
    scan(Result::RequiredPrint, {});
    EXPECT_TRUE(field(cell(*form, 1, 1))->isFirstResponder());
    // RequiredManual: the value entry opens for the barcode, with the form's bar look.
    scan(Result::RequiredManual, {});
    // Unlike the scanner, this editor is pushed onto the stack, so it is looked for at the top and
    // not as a presented controller.
    auto editor = std::dynamic_pointer_cast<CardEditValueViewController>(nav->topViewController());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->caption(), L("Number for barcode generation"));
    EXPECT_EQ(editor->keyboardType(), UIKeyboardType::NumberPad);
    EXPECT_TRUE(tintColor(*editor->navigationItem())->isEqual(*tintColor(*form->navigationItem())));
}

TEST_F(CardFormTest, ManualEntrySetsTheNumberAndTheHandTypedMarkAndReturns) {
    auto form = showForm([](CardEditGenericViewController& f) {
        f.setBarcodeType(std::string("barcode_EAN_8"));
        f.setBarcodeNumber(std::string("111"));
    });
    // Goes straight to the manual entry by its segue, without passing through the scanner.
    form->performSegueWithIdentifier("Barcode.Manual", nullptr);
    settle();
    auto editor = std::dynamic_pointer_cast<CardEditValueViewController>(nav->topViewController());
    ASSERT_TRUE(editor);
    // The editor starts with the number the form already has, so it can be corrected instead of
    // typed again.
    EXPECT_EQ(editor->valueField()->text(), "111");
    editor->valueField()->setText("12345670");
    editor->saveButtonTouch(nullptr);
    settle();
    EXPECT_EQ(nav->topViewController(), form);
    EXPECT_EQ(form->barcodeNumber(), "12345670");
    EXPECT_TRUE(form->barcodeChanged());
    // Typing a number says nothing about its symbology, so the earlier type stays, unlike after a
    // scan.
    EXPECT_EQ(form->barcodeType(), "barcode_EAN_8");
}

TEST_F(CardFormTest, StripeResultsAreTakenOnlyWhenAccepted) {
    UserDefaults::sharedDefaults()->setMagnetEnabled(true);
    auto brand = makeBrand(NewBrand("Лента"));
    auto form = showForm([&](CardEditGenericViewController& f) {
        f.setBrand(brand);
        f.setMagnetText(std::string("old"));
    });
    // Opens the stripe screen from row 0, where it sits while stripes are on, and hands a result
    // to its callback.
    auto swipe = [&](bool cancelled, ValueDictionary info) {
        form->tableView()->userSelectRowAtIndexPath({1, 0});
        settle();
        // The stripe screen comes inside a navigation controller of its own, while the scanner and
        // the camera are presented directly. It has to be unwrapped first.
        auto presented = std::dynamic_pointer_cast<UINavigationController>(form->presentedViewController());
        ASSERT_TRUE(presented);
        auto screen = std::dynamic_pointer_cast<CardMagnetController>(presented->topViewController());
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->brand(), brand);
        ASSERT_TRUE(screen->doneBlock());
        screen->doneBlock()(cancelled, info);
        settle();
        EXPECT_FALSE(form->presentedViewController());
    };
    form->setDataEdited(false);
    // The cancelled flag outweighs the data: a number is passed along and must still be ignored.
    swipe(true, {{"number", Value("new")}});
    EXPECT_EQ(form->magnetText(), "old");
    EXPECT_FALSE(form->dataEdited());
    // Accepted without a number is a result too: it clears the old stripe and counts as an edit.
    swipe(false, {});
    EXPECT_EQ(form->magnetText(), std::nullopt);
    EXPECT_TRUE(form->dataEdited());
    swipe(false, {{"number", Value(";4601=1?")}});
    EXPECT_EQ(form->magnetText(), ";4601=1?");
    // Looks for the stripe's name anywhere in the last recorded action and leaves the rest of its
    // wording open.
    EXPECT_NE(tagActions().back().find("Магнитная полоса"), std::string::npos);
}

TEST_F(CardFormTest, APhotoIsStoredAsAJpegInTheLibraryUnderANewName) {
    auto form = showForm([](CardEditGenericViewController& f) { f.setFaceImageFile(std::nullopt); });
    // Takes a photo from the face row through the camera's callback. This works while the row is
    // empty, because a row with a photo has no tap action; that is why the face photo is cleared
    // before each further call that needs it.
    auto take = [&](ValueDictionary options, bool canceled = false) {
        form->tableView()->userSelectRowAtIndexPath({2, 0});
        settle();
        auto camera = std::dynamic_pointer_cast<CardCameraController>(form->presentedViewController());
        ASSERT_TRUE(camera);
        ASSERT_TRUE(camera->completion());
        camera->completion()(canceled, options);
        settle();
        EXPECT_FALSE(form->presentedViewController());
    };
    take({{"UIImagePickerControllerOriginalImage", Value(solidImage(3000, 2000))}});
    ASSERT_TRUE(form->faceImageFile());
    std::string first = *form->faceImageFile();
    // The stored name is made of lower-case hex digits and ".jpg", so it owes nothing to the card
    // or the side.
    EXPECT_TRUE(isLowerHex(first, ".jpg"));
    std::string library = NSFileManager::defaultManager().libraryDirectory();
    auto stored = UIImage::imageWithContentsOfFile(library + "/" + first);
    ASSERT_TRUE(stored);
    // The longer side is brought down to 1024 pixels and the other follows: 2000 * 1024 / 3000 is
    // about 682.7, hence 683 with a tolerance of one. Size times scale gives pixels whatever scale
    // the file is loaded with.
    EXPECT_NEAR(stored->size().width * stored->scale(), 1024, 1);
    EXPECT_NEAR(stored->size().height * stored->scale(), 683, 1);
    EXPECT_EQ(cell(*form, 2, 0)->reuseIdentifier(), "Photo");

    // The edited image wins; a clear and a new photo leave the earlier file where it was.
    ASSERT_TRUE(zdtest::swipeToDelete(form->tableView(), {2, 0}));
    settle();
    // Both images are given, and a width of 800 can come from the edited one alone. It also shows
    // that a picture below 1024 is not enlarged.
    take({{"UIImagePickerControllerOriginalImage", Value(solidImage(3000, 2000))},
          {"UIImagePickerControllerEditedImage", Value(solidImage(800, 600))}});
    ASSERT_TRUE(form->faceImageFile());
    EXPECT_NE(*form->faceImageFile(), first);
    EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(library + "/" + first));
    auto second = UIImage::imageWithContentsOfFile(library + "/" + *form->faceImageFile());
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->size().width * second->scale(), 800, 1);

    // Cancelled: nothing changes. A photo that cannot be written leaves the earlier one in place.
    form->setFaceImageFile(std::nullopt);
    // Rebuilds the rows after the direct change, so the face row is a camera row again and can be
    // tapped.
    form->fullReload();
    take({{"UIImagePickerControllerOriginalImage", Value(solidImage(10, 10))}}, true);
    EXPECT_EQ(form->faceImageFile(), std::nullopt);
    // The folder is never created, so writing the JPEG fails. The form must then keep its earlier
    // value, here none, rather than a name without a file behind it.
    form->setDocuments(library + "/missing-folder");
    take({{"UIImagePickerControllerOriginalImage", Value(solidImage(10, 10))}});
    EXPECT_EQ(form->faceImageFile(), std::nullopt);
    EXPECT_TRUE(Log::capturedContains("Card photo could not be stored"));
    // The user learns of it once the camera has gone.
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, L("Warning"));
    EXPECT_EQ(alert->message, L("Photo not stored"));
    EXPECT_EQ(alert->buttons, std::vector<std::string>{L("Ok")});
    ASSERT_TRUE(zdtest::tapAlertButton(L("Ok")));
    settle();
    EXPECT_FALSE(zdtest::visibleAlert());
}

TEST_F(CardFormTest, TheBrandPickersResultNamesTheCardAndReturns) {
    auto kept = makeBrand(NewBrand("Старый").barcode("barcode_EAN_13"));
    auto chosen = makeBrand(NewBrand("Лента").barcode("barcode_CODE_39"));
    auto form = showForm([&](CardEditGenericViewController& f) { f.setBrand(kept); });
    form->tableView()->userSelectRowAtIndexPath({0, 0});
    settle();
    ASSERT_NE(nav->topViewController(), form);
    // Plays the picker's answer: a typed name and no brand. The third argument is the picker's
    // screen, which the form takes off the stack.
    form->brandPickerDidEnd("Своя", nullptr, nav->topViewController());
    settle();
    EXPECT_EQ(nav->topViewController(), form);
    EXPECT_EQ(form->brand(), nullptr);
    EXPECT_EQ(form->barcodeType(), "barcode_EAN_13");  // kept without a brand
    EXPECT_EQ(form->cardName(), "Своя");
    // Losing the brand folds the header away again, as in a form that never had one.
    EXPECT_EQ(form->tableView()->tableHeaderView()->frame().size.height, 0);
    // The form is on top already, so no screen is passed to be closed. A brand that has a type
    // replaces the kept EAN_13.
    form->brandPickerDidEnd("Лента", chosen, nullptr);
    EXPECT_EQ(form->barcodeType(), "barcode_CODE_39");
    EXPECT_EQ(field(cell(*form, 0, 0))->text(), "Лента");
}

// A custom name longer than its field ends in an ellipsis inside the field, not in a letter cut at its edge.
TEST_F(CardFormTest, ALongCustomNameEndsInAnEllipsisInsideItsField) {
    // One long word without spaces, so there is no gap at which the drawn text could end neatly by
    // chance.
    const std::string name = "Магазинчиквозледоманапротивостановкиавтобуса";
    auto form = showForm([&](CardEditGenericViewController& f) { f.setCardName(name); });
    auto nameField = field(cell(*form, 0, 0));
    ASSERT_TRUE(nameField);
    // The field still holds the whole name: the shortening is a matter of drawing, so the test has
    // to look at pixels.
    EXPECT_EQ(nameField->text(), name);
    zdtest::layout(nav->view());
    const CGFloat scale = 2;
    auto picture = UIViewRenderer::imageOfScreen(scale)->CGImage();
    // The picture shows the whole screen, so the field's frame is needed in window coordinates.
    // Multiplied by the scale of 2 it gives pixel positions.
    const CGRect area = nameField->convertRect(nameField->bounds(), window);
    // The text's ink: dark pixels in the field; the last of them keeps clear of the field's right edge.
    int right = -1;
    for (int y = int(area.origin.y * scale); y < int(CGRectGetMaxY(area) * scale); ++y)
        for (int x = int(area.origin.x * scale); x < int(CGRectGetMaxX(area) * scale); ++x) {
            auto p = picture->pixelAt(x, y);
            // Weighted brightness on a scale of 0 to 255; below 128 counts as ink, so pale edge
            // pixels of the letters are left out. The maximum over all rows is the last inked
            // column.
            if (0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b < 128) right = std::max(right, x);
        }
    ASSERT_GE(right, 0);
    // Two pixels are one point at this scale. For a field ending at 340 points the edge is pixel
    // 680, and the last ink must lie left of 678. A letter cut by the edge would reach closer.
    EXPECT_LT(right, int(CGRectGetMaxX(area) * scale) - 2);
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-form-long-name.png", scale);
}

// The form of a card with a brand, drawn to the build folder for people to look at.
TEST_F(CardFormTest, AFilledFormIsDrawn) {
    UserDefaults::sharedDefaults()->setMagnetEnabled(true);
    auto brand = makeBrand(NewBrand("Зелёная корзина").color(std::string("#2E9E4F")));
    brand->setBrandImage(std::string("brand-green-basket.png"));
    auto form = showForm([&](CardEditGenericViewController& f) {
        f.setBrand(brand);
        f.setCardName(std::string("Зелёная корзина"));
        f.setBarcodeNumber(std::string("4601234567890"));
        f.setMagnetText(std::string(";4601=12?"));
        f.setCardComment(std::string("Скидка 5% по вторникам"));
    });
    auto logo = std::dynamic_pointer_cast<UIImageView>(form->tableView()->tableHeaderView()->viewWithTag(110));
    ASSERT_TRUE(logo);
    // The logo is set some time after the form appears, so the picture has to wait for it or the
    // header would be drawn without it.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return logo->image() != nullptr; }));
    zdtest::layout(nav->view());
    // With stripes on the stripe has row 0, so the barcode is found at row 1.
    EXPECT_EQ(field(cell(*form, 1, 1))->text(), "4601234567890");
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/cardedit-form.png"));
}

TEST_F(CardFormTest, AVisibleFormFollowsALanguageChange) {
    auto manager = UserLocaleManager::sharedManager();
    // Fixes the starting language, so the headers can be compared with plain words instead of L().
    manager->setCurrentLocale(std::make_shared<NSLocale>("en"));
    auto form = showForm();
    ASSERT_EQ(form->sections()[1]->headerText(), "Card data");
    // Holding the old button also keeps it alive, so a new one cannot get the same address and the
    // comparison below is meaningful.
    auto englishCancel = form->navigationItem()->leftBarButtonItems().at(0);
    // No settle() follows: a visible form has to have rebuilt its texts by the time this call
    // returns.
    manager->setCurrentLocale(std::make_shared<NSLocale>("ru"));
    EXPECT_EQ(form->sections()[1]->headerText(), "Данные карты");
    EXPECT_EQ(field(cell(*form, 1, 0))->text(), "Штрих-код");
    // The bar buttons are made anew in the new language.
    EXPECT_NE(form->navigationItem()->leftBarButtonItems().at(0), englishCancel);
    // Hidden behind a pushed screen, it no longer follows.
    nav->pushViewController(std::make_shared<UIViewController>(), false);
    settle();
    // The heading stays Russian after the switch back to English, which shows that the covered
    // form did not react.
    manager->setCurrentLocale(std::make_shared<NSLocale>("en"));
    EXPECT_EQ(form->sections()[1]->headerText(), "Данные карты");
}

}  // namespace
