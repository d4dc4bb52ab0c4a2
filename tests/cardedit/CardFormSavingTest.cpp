// Saving and leaving the card form: validation, the card written into the store, the signals that hand it
// on, the pause under the overlay, the question to add another card and the question before unsaved changes
// are dropped, in both flows that show the form.

#include "CardEditTestSupport.h"
#include "../support/CardStoreDriving.h"
#include "app/Segues/ViewControllerSegue.h"
#include "app/AppDelegate.h"
#include "app/SynchronizationRunner.h"
#include "banners/BannersScenes.h"
#include "banners/CardKelvoBrandsController.h"
#include "cardedit/CardBrandsViewController.h"
#include "cardedit/CardEditGenericViewController.h"
#include "uikit/UIApplication.h"
#include "foundation/Log.h"
#include "foundation/NSDate.h"
#include "foundation/NSNotificationCenter.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIWindow.h"
#include "util/String+Search.h"

namespace {

// Stands in for the real synchronisation: queueCards does not call the base class, so a save that
// hands its cards on leaves a count here and starts nothing.
class CountingRunner : public SynchronizationRunner {
public:
    int queued = 0;
    void queueCards() override { ++queued; }
};

class CardFormSavingTest : public CardEditTest {
protected:
    void SetUp() override {
        // The base class goes first, since it sets up the context and scenes the rest relies on.
        // The runner exists from here on, but nothing reaches it until launchApplication gives it
        // to a delegate.
        CardEditTest::SetUp();
        runner = std::make_shared<CountingRunner>();
        observer = NSNotificationCenter::defaultCenter().addObserverForName(
            CardsModifiedNotification, nullptr, nullptr, [this](const NSNotification&) { ++modified; });
    }

    // The application delegate, launched on the counting runner: saved cards are queued through app().
    void launchApplication() {
        // A delegate left over from another test would take the queued cards instead of this
        // runner, so that is ruled out first. A failed ASSERT in a helper leaves just the helper;
        // the calling test runs on.
        ASSERT_FALSE(app());
        delegate = std::make_shared<AppDelegate>(runner);
        UIApplication::sharedApplication()->launch(delegate);
        zdtest::drainMain();
        ASSERT_EQ(app(), delegate);
    }
    // The observer's block holds a bare pointer to this fixture. Without the removal, a
    // notification posted in a later test would write to a destroyed object.
    void TearDown() override { NSNotificationCenter::defaultCenter().removeObserver(observer.get()); }

    // The add-card flow: the brand list presented modally over a first screen, the form pushed from its
    // "Add another card" row (or the row of the brand given).
    std::shared_ptr<CardEditGenericViewController> openAddFlow(NSIndexPath row = {0, 0}) {
        presenter = std::make_shared<UIViewController>();
        window = zdtest::showController(presenter);
        brands = std::dynamic_pointer_cast<CardBrandsViewController>(instantiate(CardBrandsSceneIdentifier));
        flow = std::make_shared<ViewControllerSegue>(brands, presenter);
        flow->present(ViewControllerSegueKind::Modal);
        // Here just the canceled flag is recorded; doneOptions stays empty in the add flow, so a
        // test must not index it after this helper.
        flow->setDoneBlock([this](bool canceled, const ValueDictionary&) { done.push_back(canceled); });
        settle();
        // The settle before this line lets the modal presentation end, and the one after it lets
        // the push end. Without the second, topViewController could still be the brand list and
        // the cast below would give null.
        brands->tableView()->userSelectRowAtIndexPath(row);
        settle();
        auto form = std::dynamic_pointer_cast<CardEditGenericViewController>(brands->navigationController()->topViewController());
        EXPECT_TRUE(form);
        return form;
    }

    // The edit flow: the form pushed with the card onto a detail screen's stack.
    std::shared_ptr<CardEditGenericViewController> openEditFlow(const std::shared_ptr<ZDCard>& card) {
        detail = std::make_shared<UIViewController>();
        nav = std::make_shared<UINavigationController>(detail);
        window = zdtest::showController(nav);
        auto form = std::dynamic_pointer_cast<CardEditGenericViewController>(instantiate(CardEditSceneIdentifier));
        // The card is set before the segue shows the form, so the form opens on the card's values
        // and a save changes this record instead of adding one.
        form->setCard(card);
        flow = std::make_shared<ViewControllerSegue>(form, detail);
        flow->present(ViewControllerSegueKind::Show);
        // Flag and options are recorded together, so doneOptions[i] belongs to done[i]. The
        // options are needed where a save swaps the card for another one.
        flow->setDoneBlock([this](bool canceled, const ValueDictionary& options) {
            done.push_back(canceled);
            doneOptions.push_back(options);
        });
        settle();
        return form;
    }

    // A card as the store holds it after a synchronisation.
    std::shared_ptr<ZDCard> storedCard(const std::string& identifier, const std::string& name) {
        // The origin state is the resting one, so a test can tell a save that went through
        // (Modified) from one that was undone (still Iddle). The notes are a marker for a value
        // the tests do not type into the form. The record is saved here, so a later save starts
        // without pending changes on it.
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
        card->setIdentifier(identifier);
        card->setOrder(77);
        card->setName(name);
        card->setNotes(std::string("kept"));
        card->setOriginState(DataEntityOriginIddle);
        EXPECT_TRUE(saveContext(context));
        return card;
    }
    // The names of the card events queued for the back end, once everything sent so far is queued.
    static std::vector<std::string> cardEvents() {
        std::vector<std::string> names;
        // Events of other kinds are left out, so a test can demand an exact count. Each entry is
        // the name, a colon and the JSON; tests check the kind with rfind(prefix, 0) == 0, which
        // matches at the start of the text alone, and then search the rest for the identifier.
        for (auto& [name, json] : zdtest::settledBackendEvents())
            if (name == "new_card" || name == "edit_card") names.push_back(name + ":" + json);
        return names;
    }

    // Lays the stack out first so the bar button has its place on screen when it is tapped. The
    // answer is false when there is no button and also when the touch does not reach it, which is
    // how the overlay after a save is noticed.
    static bool tapSave(CardEditGenericViewController& form) {
        if (auto stack = form.navigationController()) zdtest::layout(stack->view());
        auto save = form.navigationItem()->rightBarButtonItem();
        return save && zdtest::tapBarButtonItem(save);
    }
    static bool tapCancel(CardEditGenericViewController& form) {
        if (auto stack = form.navigationController()) zdtest::layout(stack->view());
        // Cancel is the first of the left items. With no left item, at() throws and the test fails
        // there instead of reading past the end.
        return zdtest::tapBarButtonItem(form.navigationItem()->leftBarButtonItems().at(0));
    }

    std::vector<std::shared_ptr<ZDCard>> storedCards() { return context->fetchCards(); }

    std::shared_ptr<CountingRunner> runner;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<NSObject> observer;
    // Counts CardsModifiedNotification. One completed save is expected to add exactly 1, a refused
    // or invalid one 0.
    int modified = 0;
    // One entry for each call of the done block: true for a cancelled flow, false for a finished
    // one. An empty vector therefore means the flow did not report an end, which differs from
    // having ended with false.
    std::vector<bool> done;
    std::vector<ValueDictionary> doneOptions;
    std::shared_ptr<UIViewController> presenter;
    std::shared_ptr<UIViewController> detail;
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<CardBrandsViewController> brands;
    std::shared_ptr<ViewControllerSegue> flow;
    std::shared_ptr<UIWindow> window;
};

TEST_F(CardFormSavingTest, WithoutNameOrBrandNothingIsSaved) {
    auto form = openAddFlow();
    launchApplication();
    // A missing name and an empty one are tried in turn on the same form, with no brand to fall
    // back on; both must be refused. A single blank is accepted, as the next test shows, so
    // validation looks for emptiness and does not trim.
    for (std::optional<std::string> name : {std::optional<std::string>(), std::optional<std::string>("")}) {
        form->setCardName(name);
        ASSERT_TRUE(tapSave(*form));
        auto alert = zdtest::visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, L("Warning"));
        EXPECT_EQ(alert->message, L("Empty brand error description"));
        EXPECT_EQ(alert->buttons, std::vector<std::string>{L("Ok")});
        ASSERT_TRUE(zdtest::tapAlertButton(L("Ok")));
        settle();
    }
    // The refusal has to come before any side effect, so the store, the notification, the queue
    // and the tag actions are each checked, after both attempts.
    EXPECT_TRUE(storedCards().empty());
    EXPECT_EQ(modified, 0);
    EXPECT_EQ(runner->queued, 0);
    EXPECT_TRUE(tagActions().empty());
    EXPECT_EQ(brands->navigationController()->topViewController(), form);
}

TEST_F(CardFormSavingTest, ANewCardIsWrittenHandedOnAndAnotherCanBeAdded) {
    auto form = openAddFlow();
    launchApplication();
    ASSERT_EQ(form->brand(), nullptr);
    form->setCardName(std::string(" "));  // blanks count as a name
    form->setPrintText(std::string("12 34"));
    form->setMagnetText(std::string(""));
    // Read before the tap, because the card's order is the save time in whole seconds with the
    // fraction cut off: 1000.8 would give 1000. The order is compared for equality, while
    // modifiedAt keeps the fraction and need only be no earlier.
    double before = NSDate::now().timeIntervalSinceReferenceDate();
    ASSERT_TRUE(tapSave(*form));

    auto cards = storedCards();
    ASSERT_EQ(cards.size(), 1u);
    auto card = cards[0];
    EXPECT_TRUE(isLowerHex(card->identifier().value_or("")));
    EXPECT_EQ(card->order(), static_cast<std::int32_t>(before));
    EXPECT_EQ(card->name(), " ");
    // The search terms are derived from the name by latinString during the save; the test does not
    // set them itself.
    EXPECT_EQ(card->searchTerms(), latinString(" "));
    EXPECT_EQ(card->printedText(), "12 34");
    // An empty text is stored as an empty text and does not turn into nullopt.
    EXPECT_EQ(card->magnetText(), "");
    EXPECT_EQ(card->originState(), DataEntityOriginModified);
    EXPECT_GE(card->modifiedAt(), before);
    EXPECT_FALSE(card->hasChanges());  // saved
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(runner->queued, 1);
    auto events = cardEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("new_card:", 0), 0u) << events[0];
    // The identifier is made during the save, so finding it in the event shows that the event
    // describes the stored record.
    EXPECT_NE(events[0].find(*card->identifier()), std::string::npos) << events[0];
    // An empty stripe text still counts as stripe data for the second event.
    EXPECT_EQ(tagActions(), (std::vector<std::string>{"Карта|Добавить карту| ", "Карта KX|Сохранение| "}));

    // For half a second the overlay takes every touch: a second save does not reach the button.
    EXPECT_FALSE(tapSave(*form));
    // The question about another card is held back as well until the pause is over, so no alert
    // may be up yet. The 0.6 seconds that follow step just past the half second.
    EXPECT_FALSE(zdtest::visibleAlert());
    settle(0.6);
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, L("Card saved prompt"));
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{L("No"), L("Yes")}));
    // The save itself pushed entries 0 and 1, so the question is entry 2 and the answer to it
    // entry 3.
    EXPECT_EQ(tagActions().at(2), "Карта|Добавить еще карту|Поп-ап");
    ASSERT_TRUE(zdtest::tapAlertButton(L("Yes")));
    settle();
    EXPECT_EQ(tagActions().at(3), "Карта|Добавить еще карту|" + L("Yes"));
    // Yes goes back to the brand list inside the same flow. The done block must stay uncalled,
    // because the flow is still open for the next card.
    EXPECT_EQ(brands->navigationController()->topViewController(), brands);
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(storedCards().size(), 1u);
}

TEST_F(CardFormSavingTest, AnsweringNoEndsTheAddFlow) {
    auto brand = makeBrand(NewBrand("Лента").terms("lenta").supported().barcode("barcode_EAN_13"));
    // Row {1, 0} is the brand made above, so the form opens with it already chosen.
    auto form = openAddFlow({1, 0});
    ASSERT_EQ(form->brand(), brand);
    ASSERT_TRUE(tapSave(*form));
    auto card = storedCards().at(0);
    EXPECT_EQ(card->brand(), brand);
    // With a brand chosen no name is needed: the card's own name and its search terms stay
    // nullopt, and the barcode type is taken over from the brand. No stripe text was set, so there
    // is one tag action and not two.
    EXPECT_EQ(card->name(), std::nullopt);
    EXPECT_EQ(card->searchTerms(), std::nullopt);
    EXPECT_EQ(card->barcodeType(), "barcode_EAN_13");
    EXPECT_EQ(tagActions(), std::vector<std::string>{"Карта|Добавить карту|Лента"});  // the brand's name
    settle(0.6);
    ASSERT_TRUE(zdtest::tapAlertButton(L("No")));
    settle();
    // Declining another card counts as finishing, hence false, and the modal flow is dismissed
    // from its presenter.
    EXPECT_EQ(done, std::vector<bool>{false});
    EXPECT_FALSE(presenter->presentedViewController());
}

TEST_F(CardFormSavingTest, APartnerCardAddedFromTheBundleEntryIsSynchronisedAndEndsTheFlow) {
    registerBannersScenes();
    makeBrand(NewBrand("Kelvo Gold").terms("kelvo").type(BrandKindKelvoCard));
    makeBrand(NewBrand("Kelvo").terms("kelvo").type(BrandKindKelvoBunch));
    // The flow is built by hand here because openAddFlow expects a card form on top after the row
    // is tapped, while this row leads to a choice screen.
    presenter = std::make_shared<UIViewController>();
    window = zdtest::showController(presenter);
    brands = std::dynamic_pointer_cast<CardBrandsViewController>(instantiate(CardBrandsSceneIdentifier));
    flow = std::make_shared<ViewControllerSegue>(brands, presenter);
    flow->present(ViewControllerSegueKind::Modal);
    flow->setDoneBlock([this](bool canceled, const ValueDictionary&) { done.push_back(canceled); });
    settle();
    launchApplication();

    // The bundle entry leads to the partner bank's card choice, in the same flow.
    brands->tableView()->userSelectRowAtIndexPath({1, 0});
    settle();
    auto choice = std::dynamic_pointer_cast<CardKelvoBrandsController>(brands->navigationController()->topViewController());
    ASSERT_TRUE(choice);
    // The launch loaded the shipped brands; the first partner card product is taken.
    ASSERT_FALSE(choice->allBrands().empty());
    // Taken before the tap, so that the saved card's brand can be compared with the very object
    // the first row stood for.
    auto product = choice->allBrands()[0];
    EXPECT_EQ(product->brandType(), std::string(BrandKindKelvoCard));
    // Choosing the product is itself the save: no form comes in between, and the card is expected
    // in the store at once, without a settle.
    choice->tableView()->userSelectRowAtIndexPath({0, 0});
    auto cards = storedCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->brand(), product);
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(runner->queued, 1);

    // No further card: the flow ends as finished.
    ASSERT_TRUE(zdtest::tapAlertButton(L("No")));
    settle();
    EXPECT_EQ(done, std::vector<bool>{false});
    EXPECT_FALSE(presenter->presentedViewController());
}

TEST_F(CardFormSavingTest, AnEditedCardKeepsItsIdentityAndReturnsToTheDetail) {
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
    card->setIdentifier(std::string("abc"));
    card->setOrder(77);
    card->setNotes(std::string("kept"));
    card->setName(std::string("Старое"));
    // State 0 and time 1 are starting values the save has to replace, while the identifier, order
    // and notes above must come through unchanged.
    card->setOriginState(0);
    card->setModifiedAt(1);
    saveContext(context);

    auto form = openEditFlow(card);
    form->setCardName(std::string("Новое"));
    ASSERT_TRUE(tapSave(*form));
    EXPECT_EQ(storedCards().size(), 1u);
    EXPECT_EQ(card->identifier(), "abc");
    EXPECT_EQ(card->order(), 77);
    EXPECT_EQ(card->notes(), "kept");
    EXPECT_EQ(card->name(), "Новое");
    // The terms follow the new name, turned into Latin letters: "Новое" becomes "Novoe".
    EXPECT_EQ(card->searchTerms(), "Novoe");
    EXPECT_EQ(card->originState(), DataEntityOriginModified);
    EXPECT_GT(card->modifiedAt(), 1);
    auto events = cardEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("edit_card:", 0), 0u) << events[0];
    EXPECT_NE(events[0].find("abc"), std::string::npos) << events[0];
    // Without a launched application the card waits for the next synchronisation, and says so.
    EXPECT_EQ(modified, 1);
    EXPECT_TRUE(Log::capturedContains("No application delegate: the saved card waits for the next synchronisation"));
    EXPECT_EQ(tagActions(), std::vector<std::string>{"Карта|Добавить карту|Новое"});
    // In the add flow the question about another card would be up by now. An edit must not ask it,
    // and after the pause it returns to the detail by itself.
    settle(0.6);
    EXPECT_FALSE(zdtest::visibleAlert());
    settle();
    EXPECT_EQ(nav->topViewController(), detail);
    EXPECT_EQ(done, std::vector<bool>{false});
}

TEST_F(CardFormSavingTest, ACardWithoutIdentifierGetsOneWhenSaved) {
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
    // The card gets a name but no identifier. The form takes the name over from the card, so
    // validation passes although the test types nothing, and the save has to fill the gap.
    card->setName(std::string("Без номера"));
    auto form = openEditFlow(card);
    ASSERT_TRUE(tapSave(*form));
    EXPECT_TRUE(isLowerHex(card->identifier().value_or("")));
}

TEST_F(CardFormSavingTest, CancellingAsksFirstAndNoDropsTheChanges) {
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
    card->setIdentifier(std::string("abc"));
    card->setName(std::string("Старое"));
    saveContext(context);
    auto form = openEditFlow(card);
    // The new name lives in the form until a save. That is why the card still reads "Старое" after
    // the answer No, with nothing to roll back.
    form->setCardName(std::string("Новое"));
    ASSERT_TRUE(tapCancel(*form));  // a form that has just opened counts as changed
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, L("Changes unsaved prompt"));
    ASSERT_TRUE(zdtest::tapAlertButton(L("No")));
    settle();
    EXPECT_EQ(nav->topViewController(), detail);
    EXPECT_EQ(card->name(), "Старое");
    EXPECT_EQ(modified, 0);
    EXPECT_TRUE(done.empty());  // popped back, the flow's done block is not called
}

TEST_F(CardFormSavingTest, YesOnTheUnsavedPromptRunsTheWholeSave) {
    auto form = openAddFlow();
    ASSERT_TRUE(tapCancel(*form));
    // Yes means save first, so it takes the same path as the save button, validation included.
    // This form has neither name nor brand and ends at the warning.
    ASSERT_TRUE(zdtest::tapAlertButton(L("Yes")));
    settle();
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, L("Warning"));  // validation ran: nothing to save, the form stays
    ASSERT_TRUE(zdtest::tapAlertButton(L("Ok")));
    settle();
    EXPECT_EQ(brands->navigationController()->topViewController(), form);

    // Lowering the flag and reloading the header puts the form in the state of having no changes.
    form->setDataEdited(false);
    form->reloadHeader();
    ASSERT_TRUE(tapCancel(*form));  // without changes: no question
    settle();
    EXPECT_FALSE(zdtest::visibleAlert());
    // The form was pushed onto the list, so cancelling goes back one screen and the flow itself
    // stays open.
    EXPECT_EQ(brands->navigationController()->topViewController(), brands);
}

TEST_F(CardFormSavingTest, TheFirstScreenOfAFlowCancelsTheFlow) {
    presenter = std::make_shared<UIViewController>();
    window = zdtest::showController(presenter);
    // The form is presented directly, with no brand list below it. There is nothing to pop back
    // to, so cancel has to end the whole flow, and the done block receives true.
    auto form = std::dynamic_pointer_cast<CardEditGenericViewController>(instantiate(CardEditSceneIdentifier));
    flow = std::make_shared<ViewControllerSegue>(form, presenter);
    flow->present(ViewControllerSegueKind::Modal);
    flow->setDoneBlock([this](bool canceled, const ValueDictionary&) { done.push_back(canceled); });
    settle();
    form->setDataEdited(false);
    form->reloadHeader();
    ASSERT_TRUE(tapCancel(*form));
    settle();
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_FALSE(presenter->presentedViewController());
}

// ---- Saves the store refuses, and cards removed while the form is open

// Adding (true) or editing (false).
class RefusedSaveTest : public CardFormSavingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedSaveTest, IsUndoneAndToldAndTheFormKeepsTheEditForAnotherTry) {
    const bool adding = GetParam();
    auto card = storedCard("abc", "Старое");
    auto form = adding ? openAddFlow() : openEditFlow(card);
    launchApplication();
    form->setCardName(std::string("Новое"));
    // The unsavable card sits in the same context as the form's card, so it makes the save of both
    // fail. It goes in once the flow is open and the application launched, so that neither has to
    // save with it present.
    auto blocker = zdtest::insertUnsavableCard(context);
    ASSERT_TRUE(tapSave(*form));

    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, L("Unable to save card"));
    EXPECT_EQ(alert->message, L("Card store failure"));
    EXPECT_EQ(alert->buttons, std::vector<std::string>{L("Ok")});
    // Nothing is announced, queued or sent, and the store holds what it held.
    EXPECT_EQ(modified, 0);
    EXPECT_EQ(runner->queued, 0);
    EXPECT_TRUE(cardEvents().empty());
    EXPECT_TRUE(tagActions().empty());
    // The edit was undone on the record, not merely left unsaved: the object itself reads its old
    // name and state again, while the form further down still holds the new name.
    EXPECT_EQ(card->name(), "Старое");
    EXPECT_EQ(card->originState(), DataEntityOriginIddle);
    for (auto& stored : storedCards()) EXPECT_NE(stored->name(), "Новое");
    ASSERT_TRUE(zdtest::tapAlertButton(L("Ok")));
    settle();
    auto stack = form->navigationController();
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->topViewController(), form);
    EXPECT_EQ(form->cardName(), "Новое");

    // Once the store takes saves again, the same edit goes through.
    context->deleteObject(blocker);
    ASSERT_TRUE(tapSave(*form));
    // Checked right after the tap, this rules out a second failure message. When adding, the
    // question about another card is not due until the pause has passed.
    EXPECT_FALSE(zdtest::visibleAlert());
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(runner->queued, 1);
    auto events = cardEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind(adding ? "new_card:" : "edit_card:", 0), 0u) << events[0];
    // Exactly one card may carry the new name. When adding, it stands beside "abc", which keeps
    // "Старое"; when editing, it is "abc" itself. A leftover of the refused attempt would make
    // this 2.
    std::size_t named = 0;
    for (auto& stored : storedCards()) named += stored->name() == std::optional<std::string>("Новое");
    EXPECT_EQ(named, 1u);
}

// Bool() runs the test with false and with true. The lambda puts a readable word at the end of the
// test's name, such as /Adding, which a filter can pick; Google Test requires these words to be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(Flows, RefusedSaveTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Adding" : "Editing"; });

// The answer to keeping the edit as a new card: yes (true) or no (false).
class RemovedWhileEditedTest : public CardFormSavingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RemovedWhileEditedTest, TheEditCanBeKeptAsANewCard) {
    const bool keep = GetParam();
    auto card = storedCard("abc", "Старое");
    auto form = openEditFlow(card);
    launchApplication();
    form->setCardName(std::string("Новое"));
    form->setPrintText(std::string("12 34"));
    // The removal comes while the form is open and already edited, so the form is left with a card
    // that is no longer in the store. The typed values have to come from the form itself.
    zdtest::removeCardAsSynchronisationDoes("abc");
    ASSERT_TRUE(storedCards().empty());
    ASSERT_TRUE(tapSave(*form));

    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, L("Card removed meanwhile"));
    EXPECT_EQ(alert->message, L("Keep changes as new card prompt"));
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{L("No"), L("Yes")}));
    // The question is asked before anything is written, so no notification may have gone out yet.
    EXPECT_EQ(modified, 0);
    ASSERT_TRUE(zdtest::tapAlertButton(L(keep ? "Yes" : "No")));
    settle();

    auto cards = storedCards();
    auto events = cardEvents();
    if (!keep) {
        // The edit is dropped and the form leaves for the detail; nothing was written or sent.
        EXPECT_TRUE(cards.empty());
        EXPECT_EQ(modified, 0);
        EXPECT_EQ(runner->queued, 0);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(nav->topViewController(), detail);
        // Dropping the edit leaves like a cancel in the edit flow: the form is popped and the done
        // block is not called.
        EXPECT_TRUE(done.empty());
        return;
    }
    ASSERT_EQ(cards.size(), 1u);
    auto kept = cards[0];
    // The kept edit becomes a separate record with a fresh identifier, which is why the event
    // below is new_card although the form was opened for editing.
    EXPECT_NE(kept->identifier(), "abc");
    EXPECT_TRUE(isLowerHex(kept->identifier().value_or("")));
    EXPECT_EQ(kept->name(), "Новое");
    EXPECT_EQ(kept->printedText(), "12 34");
    EXPECT_EQ(kept->notes(), "kept");  // the removed card's notes come along
    EXPECT_EQ(kept->originState(), DataEntityOriginModified);
    EXPECT_FALSE(kept->hasChanges());
    // The form now holds the new record in place of the removed one.
    EXPECT_EQ(form->card(), kept);
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(runner->queued, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("new_card:", 0), 0u) << events[0];
    EXPECT_NE(events[0].find(*kept->identifier()), std::string::npos) << events[0];

    // The flow finishes back at the detail and names the card that stands in for the removed one.
    settle();
    EXPECT_FALSE(zdtest::visibleAlert());
    EXPECT_EQ(nav->topViewController(), detail);
    // Fatal on purpose: doneOptions[0] is read next and exists just when the done block was
    // called.
    ASSERT_EQ(done, std::vector<bool>{false});
    auto replacement = doneOptions[0].find(std::string(CardEditReplacementCardKey));
    ASSERT_NE(replacement, doneOptions[0].end());
    // The option carries the same object that was fetched from the store, not merely an equal
    // card, so the detail can go on with it directly.
    EXPECT_EQ(replacement->second.objectAs<ZDCard>(), kept);
}

INSTANTIATE_TEST_SUITE_P(Answers, RemovedWhileEditedTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Yes" : "No"; });

}  // namespace
