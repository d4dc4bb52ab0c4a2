// Backspace removes the whole character before the caret, as a reader sees it: an emoji with its skin tone, a
// family joined into one, a flag, a keycap; in fields and text views alike.
#include <gtest/gtest.h>

#include <string>

#include "foundation/UTF16.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"
#include "uikit/UIWindow.h"

namespace {

TEST(Backspace, RemovesAWholeEmojiSequenceInFieldsAndTextViews) {
    struct Case {
        const char* name;
        std::string text;  // the caret at its end
        std::string left;  // after one Backspace
    };
    const Case cases[] = {
        {"a skin tone", "x\U0001F44D\U0001F3FF", "x"},
        {"a family joined with ZWJ", "x\U0001F468\u200D\U0001F469\u200D\U0001F467", "x"},
        {"a rainbow flag", "x\U0001F3F3\uFE0F\u200D\U0001F308", "x"},
        {"a country flag", "x\U0001F1F7\U0001F1FA", "x"},
        {"a keycap", "x1\uFE0F\u20E3", "x"},
        {"a heart in emoji style", "x\u2764\uFE0F", "x"},
        {"an emoji alone", "x\U0001F600", "x"},
        {"a letter", "жук", "жу"},
        {"the emoji after another", "\U0001F44D\U0001F3FB\U0001F44D\U0001F3FF", "\U0001F44D\U0001F3FB"},
    };
    auto clock = zdtest::installManualClock();
    auto root = std::make_shared<UIView>();
    auto field = std::make_shared<UITextField>(CGRectMake(20, 100, 300, 30));
    auto notes = std::make_shared<UITextView>(CGRectMake(20, 200, 300, 120));
    root->addSubview(field);
    root->addSubview(notes);
    auto window = zdtest::showInWindow(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool inTextView : {false, true}) {
            SCOPED_TRACE(inTextView ? "text view" : "text field");
            if (inTextView) notes->setText(c.text);
            else field->setText(c.text);
            ASSERT_TRUE(inTextView ? notes->becomeFirstResponder() : field->becomeFirstResponder());
            ASSERT_TRUE(zdtest::deleteBackward());
            EXPECT_EQ(inTextView ? notes->text() : field->text(), c.left);
            EXPECT_EQ(UIKeyInputFocused()->selectedRange(), NSMakeRange(UTF16::length(c.left), 0));
            // What is typed next stands on its own: no joiner is left to join it.
            ASSERT_TRUE(zdtest::typeText("y"));
            EXPECT_EQ(inTextView ? notes->text() : field->text(), c.left + "y");
        }
    }
}

}  // namespace
