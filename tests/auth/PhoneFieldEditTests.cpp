// Editing the phone number on its screen: the Delete key takes out the digit after the caret, over the
// separators the formatter put in, and the caret stays after the digits before it; a paste keeps to the
// country's digit limit as typing does.
#include "AuthTestSupport.h"

#include "auth/AuthPhoneViewController.h"
#include "auth/PhoneFieldInput.h"
#include "auth/PhoneNumberFormatting.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewCell.h"
#include "testing/CostGrowth.h"
#include "uikit/UITextField.h"

namespace {

using namespace authtest;

struct Press {
    NSUInteger caret;  // where the caret stands before
    int presses;       // of the Delete key
    std::string shown;
    NSUInteger caretAfter;
};

class PhoneFieldScreenTest : public SignInTest {
protected:
    std::shared_ptr<UITextField> openPhoneField() {
        AuthManager::sharedManager()->authorizeWithPhone(root, {}, [](auto) {});
        settled();
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
        auto screen = navigation ? std::dynamic_pointer_cast<AuthPhoneViewController>(navigation->topViewController()) : nullptr;
        if (!screen) return nullptr;
        screen_ = screen;
        return std::dynamic_pointer_cast<UITextField>(screen->tableView()->cellForRowAtIndexPath({0, 1})->viewWithTag(101));
    }
    std::shared_ptr<AuthPhoneViewController> screen_;
};

TEST_F(PhoneFieldScreenTest, DeleteTakesOutTheNextDigitAtEveryCaretPosition) {
    auto field = openPhoneField();
    ASSERT_TRUE(field);
    ASSERT_TRUE(zdtest::typeInto(field, "9123456789"));
    ASSERT_EQ(field->text(), "912 345-67-89");
    const Press presses[] = {
        {1, 1, "923 456-78-9", 1},
        {2, 1, "913 456-78-9", 2},
        // Before a space or a dash: the digit after it goes, and the caret stays before the separator.
        {3, 1, "912 456-78-9", 3},
        {3, 2, "912 567-89", 3},
        {3, 3, "912 678-9", 3},
        {4, 1, "912 456-78-9", 3},
        {7, 1, "912 345-78-9", 7},
        {7, 2, "912 345-89", 7},
        {10, 1, "912 345-67-9", 10},
        {12, 1, "912 345-67-8", 12},
        {13, 1, "912 345-67-89", 13},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE("Delete ×" + std::to_string(press.presses) + " at " + std::to_string(press.caret));
        // Text set in code sends no change: the screen is told as typing would tell it.
        field->setText("912 345-67-89");
        screen_->authentificator()->setRegionalPhoneNumber(field->text());
        field->setSelectedRange({press.caret, 0});
        for (int i = 0; i < press.presses; ++i) {
            auto* input = UIKeyInputFocused();
            ASSERT_EQ(input, dynamic_cast<UIKeyInput*>(field.get()));
            input->deleteForward();
        }
        EXPECT_EQ(field->text(), press.shown);
        EXPECT_EQ(field->selectedRange(), NSMakeRange(press.caretAfter, 0));
        // The screen holds the number shown.
        EXPECT_EQ(screen_->authentificator()->regionalPhoneNumber(), press.shown);
    }
}

// A paste over a selection is held to the digit limit as typing is: one that would take the number past it
// leaves the field as it was, however long; one within it is laid out. A long paste costs about its length:
// it never reaches the formatter.
TEST_F(PhoneFieldScreenTest, APasteOverASelectionKeepsToTheDigitLimit) {
    auto field = openPhoneField();
    ASSERT_TRUE(field);
    ASSERT_TRUE(zdtest::typeInto(field, "9123456789"));
    ASSERT_EQ(field->text(), "912 345-67-89");
    struct Paste {
        NSRange selection;
        std::string text;
        std::string shown;
    };
    const Paste pastes[] = {
        {{0, 3}, "99999", "912 345-67-89"},
        {{4, 9}, "12345678", "912 345-67-89"},
        {{0, 13}, std::string(16'000, '5'), "912 345-67-89"},
        {{0, 13}, "+7 (903) 123-45-67", "912 345-67-89"},  // the country code is a digit too many
        {{0, 5}, "99", "994 567-89"},
        {{0, 13}, "(903) 123-45-67", "903 123-45-67"},
    };
    for (const auto& paste : pastes) {
        SCOPED_TRACE(paste.text.substr(0, 20) + " over " + std::to_string(paste.selection.location) + "+" +
                     std::to_string(paste.selection.length));
        field->setText("912 345-67-89");
        screen_->authentificator()->setRegionalPhoneNumber(field->text());
        ASSERT_TRUE(zdtest::pasteText(paste.text, paste.selection));
        EXPECT_EQ(field->text(), paste.shown);
        EXPECT_EQ(screen_->authentificator()->regionalPhoneNumber(), paste.shown);
    }

    EXPECT_TRUE(zdtest::costGrowsLinearly("digits pasted over the number", [&](std::size_t size) -> std::function<void()> {
        const std::string digits(size, '7');
        return [&, digits] {
            field->setText("912 345-67-89");
            zdtest::pasteText(digits, NSRange{0, 13});
        };
    }, 16'000));  // 16 times this stays within the paste limit, so both sizes reach the field
    EXPECT_EQ(field->text(), "912 345-67-89");
    // Nor does a long number given to the formatter some other way cost more than its length.
    EXPECT_TRUE(zdtest::costGrowsLinearly("a long number formatted", [](std::size_t size) -> std::function<void()> {
        const std::string digits(size, '7');
        return [digits] { EXPECT_EQ(formatNationalPhoneNumber(digits, "ru"), digits); };
    }, 20'000));
}

// A number laid out with brackets: Delete before ")", " " or "-" takes out the next digit too.
struct BracketedNumber : UITextFieldDelegate {
    static std::string format(const std::string& digits) {
        std::string out;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (i == 0) out += "(";
            if (i == 3) out += ") ";
            if (i == 6 || i == 8) out += "-";
            out += digits[i];
        }
        return out;
    }
    bool textFieldShouldChangeCharactersInRange(UITextField& field, NSRange range, const std::string& replacement) override {
        return phoneFieldShouldChangeCharacters(field, range, replacement, 11, format);
    }
};

TEST(PhoneFieldBracketsTest, DeleteBeforeABracketOrSpaceTakesOutTheNextDigit) {
    ASSERT_EQ(BracketedNumber::format("9123456789"), "(912) 345-67-89");
    const Press presses[] = {
        {4, 1, "(912) 456-78-9", 4},
        {4, 2, "(912) 567-89", 4},
        {5, 1, "(912) 456-78-9", 4},
        {9, 1, "(912) 345-78-9", 9},
        {12, 1, "(912) 345-67-9", 12},
    };
    auto field = std::make_shared<UITextField>();
    auto rule = std::make_shared<BracketedNumber>();
    field->setDelegate(rule);
    for (const auto& press : presses) {
        SCOPED_TRACE("Delete ×" + std::to_string(press.presses) + " at " + std::to_string(press.caret));
        field->setText("(912) 345-67-89");
        field->setSelectedRange({press.caret, 0});
        for (int i = 0; i < press.presses; ++i) field->deleteForward();
        EXPECT_EQ(field->text(), press.shown);
        EXPECT_EQ(field->selectedRange(), NSMakeRange(press.caretAfter, 0));
    }
}

}  // namespace
