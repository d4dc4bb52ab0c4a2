// The back end's form reading: any body is a form of UTF-8 fields or a 400, and reading a field as text,
// number or Boolean gives its value or a 422, never anything else.
#include "Form.h"
#include "FuzzSupport.h"
#include "Support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    backend::Form form;
    try {
        form = backend::Form::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const backend::HttpError& e) {
        if (e.status() != 400) fuzz::violated("a body that is no form is a 400");
        return 0;
    }
    for (const auto& field : form.fields()) {
        const std::string& name = field.first;
        if (!backend::isValidUtf8(name) || !backend::isValidUtf8(field.second)) fuzz::violated("form fields are UTF-8");
        auto read = [&](auto&& reader) {
            try {
                reader();
            } catch (const backend::HttpError& e) {
                if (e.status() != 422) fuzz::violated("a field that does not fit is a 422");
            }
        };
        read([&] { form.text(name, 64); });
        read([&] { form.optionalText(name); });
        read([&] { form.integer(name, -1000, 1000); });
        read([&] { form.number(name); });
        read([&] { form.optionalNumber(name); });
        read([&] { form.boolean(name); });
    }
    return 0;
}
