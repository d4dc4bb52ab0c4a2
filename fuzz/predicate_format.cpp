// The predicate format parser: any format text, with a fixed list of arguments, parses or fails with an
// error (never an exception, an abort or a stack overflow), and what parses can be evaluated and written.
#include "FuzzSupport.h"
#include "coredata/NSPredicate.h"
#include "foundation/NSError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ValueArray arguments{Value("Карта"), Value(5), Value("city.code"), Value(ValueArray{Value(1), Value("a")}),
                                      Value(true), Value(2.5), Value(), Value("^[0-9]+$")};
    static const Value card(ValueDictionary{{"name", "Карта"},
                                            {"order", 3},
                                            {"price", 2.5},
                                            {"liked", true},
                                            {"city", ValueDictionary{{"code", "msk"}}},
                                            {"tags", ValueArray{Value("a"), Value("b")}},
                                            {"none", Value()}});
    static const Value text("4276123456789012");

    fuzz::Input input(data, size);
    const std::string format(input.rest());
    NSError error;
    auto predicate = NSPredicate::predicateWithFormat(format, arguments, &error);
    if (!predicate) {
        if (error.code == 0) fuzz::violated("a format that does not parse gives an error");
        return 0;
    }
    predicate->evaluateWithObject(card);
    predicate->evaluateWithObject(text);
    predicate->predicateFormat();
    return 0;
}
