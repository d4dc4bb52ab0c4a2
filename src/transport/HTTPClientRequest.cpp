/*
 * Turns a request into the platform request and, for debugging, into a curl line. urlRequest()
 * copies the headers, then picks one of its routes: the attachments are looked at first, the
 * method after them. The multipart, form and query routes all pass values through textForm(), so a
 * parameter reads the same in each. curlString() starts from urlRequest(), so it shows the URL,
 * headers and body that would be sent.
 */
#include "transport/HTTPClientRequest.h"

#include <cinttypes>
#include <cstdio>

#include "foundation/NSURL.h"
#include "foundation/NSUUID.h"
#include "net/NSURLRequest.h"
#include "transport/HTTPClientAttachment.h"
#include "util/DownloadLimits.h"
#include "util/String+Extensions.h"
#include "transport/TransportText.h"

namespace {

void append(NSData& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Views the bytes as characters without copying them, so an attachment's content is searched the
// same way as its names.
bool contains(const NSData& haystack, std::string_view needle) {
    return contains(std::string_view(reinterpret_cast<const char*>(haystack.data()), haystack.size()), needle);
}

}  // namespace

HTTPClient::Request::Request() : identifier_(NSUUID().UUIDString()) {}

std::string HTTPClient::Request::textForm(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::String: return *value.stringPtr();
        case Value::Kind::Integer: return std::to_string(*value.integerPtr());
        case Value::Kind::Bool: return *value.boolPtr() ? "1" : "0";
        case Value::Kind::Double: {
            char buf[64];
            // Sixteen significant digits keep binary rounding out of the text: 0.1 travels as 0.1,
            // where seventeen would give 0.10000000000000001. A whole number has no point: 2.0
            // travels as 2.
            std::snprintf(buf, sizeof buf, "%.16g", *value.doublePtr());
            return buf;
        }
        default: return value.description();
    }
}

std::string HTTPClient::Request::joinUrlQuery(const ValueDictionary& parameters) {
    std::string out;
    for (auto& [key, value] : parameters) {
        if (!out.empty()) out += '&';
        out += key;
        out += '=';
        // Encoding the value keeps a "&" or "=" inside it from ending the pair: key a with the
        // text x&y gives a=x%26y.
        out += NSURL::percentEncode(textForm(value));
    }
    return out;
}

ValueDictionary HTTPClient::Request::splitUrlQuery(std::string_view query) {
    std::string text(query);
    if (auto q = text.find('?'); q != std::string::npos) text.erase(q, 1);
    ValueDictionary out;
    for (auto& piece : split(text, "&")) {
        auto parts = split(piece, "=");
        // A piece without exactly two parts is dropped, and a repeated key keeps its last value:
        // a=1&b&a=2 gives just a with the text 2.
        if (parts.size() == 2) out[parts[0]] = Value(parts[1]);
    }
    return out;
}

NSURLRequest HTTPClient::Request::urlRequest() const {
    NSURLRequest request;
    request.setMaximumContentLength(download_limits::kAPIReplyBytes);
    for (auto& [name, value] : headers_) request.setValue(value, name);

    // With an entry in the list, even a null one, the request goes out as a multipart POST
    // whatever method_ says.
    if (!attachments_.empty()) {
        request.setURL(NSURL::URLWithString(url_));
        // The usual boundary, unless some part holds it: then one that no part holds.
        std::string boundary(kMultipartBoundary);
        // Looks through what goes into the parts: keys, values in the form they are sent, and each
        // attachment's names, type and bytes. A boundary found inside a part would end that part
        // early for the receiver.
        auto clash = [&](const std::string& b) {
            for (auto& [key, value] : parameters_)
                if (contains(key, b) || contains(textForm(value), b)) return true;
            for (auto& a : attachments_)
                if (a && (contains(a->name(), b) || contains(a->fileName(), b) || contains(a->mimeType(), b) ||
                          contains(a->data(), b)))
                    return true;
            return false;
        };
        while (clash(boundary)) {
            std::string uuid = NSUUID().UUIDString();
            // Adds twelve hex digits, stepping over the dash at index 8: 01234567-89AB-... adds
            // 0123456789AB. The loop then tests the new boundary too.
            boundary = std::string(kMultipartBoundary) + uuid.substr(0, 8) + uuid.substr(9, 4);
        }
        NSData body;
        for (auto& [key, value] : parameters_) {
            append(body, "--" + boundary + "\r\n");
            append(body, "Content-Disposition: form-data; name=\"" + key + "\"");
            append(body, "\r\n\r\n");
            append(body, textForm(value));
            append(body, "\r\n");
        }
        for (auto& a : attachments_) {
            if (!a) continue;
            append(body, "--" + boundary + "\r\n");
            append(body, "Content-Disposition: form-data; name=\"" + a->name() + "\"");
            if (!a->fileName().empty()) append(body, "; filename=\"" + a->fileName() + "\"");
            // The type needs a header line of its own, so it brings the line break with it. The
            // blank line added next ends the part's header with or without a type.
            if (!a->mimeType().empty()) append(body, "\r\nContent-Type: " + a->mimeType());
            append(body, "\r\n\r\n");
            body.insert(body.end(), a->data().begin(), a->data().end());
            append(body, "\r\n");
        }
        append(body, "--" + boundary + "--\r\n");
        // The type must name the boundary the body was built with, and the length is taken once
        // the closing boundary is in, as it counts that too.
        request.setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
        request.setValue(std::to_string(body.size()), "Content-Length");
        request.setHTTPBody(std::move(body));
        request.setHTTPMethod("POST");
        return request;
    }

    if (method_ == "POST" || method_ == "PUT") {
        request.setURL(NSURL::URLWithString(url_));
        std::string form = joinUrlQuery(parameters_);
        request.setHTTPBody(NSData(form.begin(), form.end()));
        request.setHTTPMethod(method_);
    } else if (method_ == "GET") {
        request.setURL(NSURL::URLWithString(parameters_.empty() ? url_ : url_ + "?" + joinUrlQuery(parameters_)));
        request.setHTTPMethod("GET");
    }
    return request;
}

std::string HTTPClient::Request::curlString() const {
    NSURLRequest request = urlRequest();
    std::string out = "curl -k -i ";
    if (request.HTTPMethod() == "POST" && request.HTTPBody()) {
        std::string_view body(reinterpret_cast<const char*>(request.HTTPBody()->data()), request.HTTPBody()->size());
        // A body that is not UTF-8, such as a multipart one with an image in it, is left out of
        // the line.
        if (transport::isValidUTF8(body)) out += "-d \"" + std::string(body) + "\" ";
    }
    for (auto& [name, value] : request.allHTTPHeaderFields()) out += "-H \"" + name + "\":\"" + value + "\" ";
    out += "\"" + (request.URL() ? request.URL()->absoluteString() : std::string()) + "\"";
    return out;
}
