#pragma once
// The phone field's edit rule: an edit (typing, or a paste over a selection) that would take the national
// digits past the country's limit is refused; any other edit is shown as the formatter lays the digits out,
// with the caret kept after the digit it followed. The Delete key on separators alone takes out the digit
// after them as well. Answers whether the field applies the edit itself (the formatter left the text as
// typed).
#include <functional>
#include <string>

#include "foundation/NSRange.h"

class UITextField;

bool phoneFieldShouldChangeCharacters(UITextField& field, NSRange range, const std::string& replacement,
                                      long digitLimitEnd, const std::function<std::string(const std::string&)>& format);
