#include "ThreadLocale.h"

#include <clocale>
#include <locale.h>

void keepCLocaleOnThisThread() {
    // Made once and never freed: threads use it until the process ends.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c) ::uselocale(c);
}
