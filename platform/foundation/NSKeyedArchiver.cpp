/*
 * Turns a Value tree into bytes and back. A whole archive is a frame of magic, version byte and
 * trailing checksum around a body in which a value is a tag byte and its payload. Writer and
 * Reader mirror each other, so a change to one tag's form has to be made in Writer::value,
 * Reader::value and Reader::skip together. encodedValue and decodedValue handle one value's bytes
 * without a frame, and the two member functions split a dictionary archive into such pieces and
 * join them again. Objects are rebuilt through a shared, mutex-guarded table of decoders, so a
 * class must be registered before its archives are read.
 */
#include "foundation/NSKeyedArchiver.h"

#include <zlib.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "foundation/NSObject.h"

namespace {

constexpr char kMagic[4] = {'Z', 'D', 'K', 'A'};
constexpr std::uint8_t kVersion = 1;
// Bounds the recursion of Writer::value, Reader::value and Reader::skip alike, so that deep
// nesting ends in an error and not in an exhausted stack. The root is at depth 0 and a value at
// depth 256 is still accepted.
constexpr int kMaxDepth = 256;

// These numbers are stored in archives: renumbering or inserting in the middle would make existing
// data decode as other kinds. A bool has no payload, its tag is the value.
enum Tag : std::uint8_t {
    TNull = 0, TFalse, TTrue, TInteger, TDouble, TString, TData, TDate, TArray, TDictionary, TObject
};

// Guards registry(). Being built on first use, it is ready even when registerClass runs from
// another file's static initializer.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, NSKeyedArchiver::Decoder>& registry() {
    static auto* r = new std::unordered_map<std::string, NSKeyedArchiver::Decoder>;  // never freed, as above
    return *r;
}

// Error for bytes that cannot be read, code 4864; the encoding functions report their failures
// with 4866.
NSError corrupt(const std::string& why) {
    return NSError(std::string(NSCocoaErrorDomain), 4864, "The data couldn't be read because it isn't in the correct format (" + why + ").");
}

// Appends encoded values to out. After a failed value() the bytes written so far stay in out, so
// the callers drop the whole writer.
struct Writer {
    NSData out;
    void byte(std::uint8_t b) { out.push_back(b); }
    // Seven bits to a byte, lowest first, with the high bit set while more follow: 300 becomes
    // 0xAC 0x02, and anything below 128 takes one byte.
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            out.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    // Least significant byte first by shifting, so the archive does not depend on the machine's
    // byte order.
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Copies the bit pattern, so that negative zero, infinities and NaN come back unchanged.
    void f64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        u64(v);
    }
    // A length as varint, then the raw bytes; Reader::str and the TData case read this form.
    void bytes(const void* p, std::size_t n) {
        varint(n);
        auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    // Writes the tag, then the payload, calling itself for members. depth is that of v itself; err
    // is filled in for nesting that is too deep and for objects that cannot be archived.
    bool value(const Value& v, std::string& err, int depth) {
        if (depth > kMaxDepth) {
            err = "nesting too deep";
            return false;
        }
        switch (v.kind()) {
            case Value::Kind::Null: byte(TNull); return true;
            case Value::Kind::Bool: byte(*v.boolPtr() ? TTrue : TFalse); return true;
            // The cast keeps the two's complement bits, so -1 is written as eight 0xFF bytes and
            // the reader's cast back restores it.
            case Value::Kind::Integer: byte(TInteger); u64(static_cast<std::uint64_t>(*v.integerPtr())); return true;
            case Value::Kind::Double: byte(TDouble); f64(*v.doublePtr()); return true;
            case Value::Kind::String: byte(TString); bytes(v.stringPtr()->data(), v.stringPtr()->size()); return true;
            case Value::Kind::Data: byte(TData); bytes(v.dataPtr()->data(), v.dataPtr()->size()); return true;
            case Value::Kind::Date: byte(TDate); f64(v.datePtr()->timeIntervalSinceReferenceDate()); return true;
            case Value::Kind::Array:
                byte(TArray);
                varint(v.arrayPtr()->size());
                for (auto& e : *v.arrayPtr())
                    if (!value(e, err, depth + 1)) return false;
                return true;
            case Value::Kind::Dictionary:
                byte(TDictionary);
                return dictionary(*v.dictionaryPtr(), err, depth);
            case Value::Kind::Object: {
                auto obj = v.object();
                // NSCoding does not derive from NSObject, so support for it is found at run time
                // by a cast across the object's bases. A null object gives a null result here and
                // ends in the same error.
                auto* coding = dynamic_cast<const NSCoding*>(obj.get());
                if (!coding) {
                    err = "object does not support keyed archiving";
                    return false;
                }
                byte(TObject);
                auto name = coding->archiveClassName();
                bytes(name.data(), name.size());
                // The fields follow the class name in the same form as a dictionary's members.
                // They count as one level below the object, so objects nested through their fields
                // meet the depth limit too.
                return dictionary(coding->encodeWithCoder(), err, depth);
            }
        }
        return false;
    }
    // Member count, then key and value in turn. depth is that of the dictionary or object that
    // owns the members.
    bool dictionary(const ValueDictionary& d, std::string& err, int depth) {
        varint(d.size());
        for (auto& [k, e] : d) {
            bytes(k.data(), k.size());
            if (!value(e, err, depth + 1)) return false;
        }
        return true;
    }
};

// Reads forward from p and must not pass end. It borrows the bytes, so the data it was opened on
// has to outlive it. When a read returns false, err says why and p may stand in the middle of a
// value.
struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    std::string err;

    // Compares with the bytes left instead of computing p + n, which could overflow for a huge
    // length taken from the data.
    bool need(std::size_t n) {
        if (static_cast<std::size_t>(end - p) < n) {
            err = "truncated";
            return false;
        }
        return true;
    }
    bool byte(std::uint8_t& b) {
        if (!need(1)) return false;
        b = *p++;
        return true;
    }
    bool varint(std::uint64_t& v) {
        v = 0;
        // Takes at most ten bytes, with shifts from 0 to 63; a tenth byte that still announces
        // another is refused. 0xAC 0x02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint8_t b;
            if (!byte(b)) return false;
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        err = "bad length";
        return false;
    }
    bool u64(std::uint64_t& v) {
        if (!need(8)) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        p += 8;
        return true;
    }
    bool f64(double& d) {
        std::uint64_t v;
        if (!u64(v)) return false;
        std::memcpy(&d, &v, 8);
        return true;
    }
    // The length is checked against the bytes left before the string is allocated, so a damaged
    // length cannot ask for more memory than the data has bytes.
    bool str(std::string& s) {
        std::uint64_t n;
        if (!varint(n) || !need(n)) return false;
        s.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        return true;
    }
    // Builds one value and leaves p just behind it. out is assigned only after the payload was
    // read completely.
    bool value(Value& out, int depth) {
        if (depth > kMaxDepth) {
            err = "nesting too deep";
            return false;
        }
        std::uint8_t tag;
        if (!byte(tag)) return false;
        switch (tag) {
            case TNull: out = Value(); return true;
            case TFalse: out = Value(false); return true;
            case TTrue: out = Value(true); return true;
            case TInteger: {
                std::uint64_t v;
                if (!u64(v)) return false;
                out = Value(static_cast<std::int64_t>(v));
                return true;
            }
            case TDouble: {
                double d;
                if (!f64(d)) return false;
                out = Value(d);
                return true;
            }
            case TString: {
                std::string s;
                if (!str(s)) return false;
                out = Value(std::move(s));
                return true;
            }
            case TData: {
                std::uint64_t n;
                if (!varint(n) || !need(n)) return false;
                out = Value(NSData(p, p + n));
                p += n;
                return true;
            }
            case TDate: {
                double d;
                if (!f64(d)) return false;
                out = Value(NSDate(d));
                return true;
            }
            case TArray: {
                std::uint64_t n;
                if (!varint(n)) return false;
                if (n > static_cast<std::uint64_t>(end - p)) {  // every member takes at least one byte
                    err = "bad count";
                    return false;
                }
                // The count was checked first because this reserve would otherwise allocate
                // whatever a damaged archive claims.
                ValueArray a;
                a.reserve(n);
                for (std::uint64_t i = 0; i < n; ++i) {
                    Value e;
                    if (!value(e, depth + 1)) return false;
                    a.push_back(std::move(e));
                }
                out = Value(std::move(a));
                return true;
            }
            case TDictionary: {
                ValueDictionary d;
                if (!dictionary(d, depth)) return false;
                out = Value(std::move(d));
                return true;
            }
            case TObject: {
                std::string name;
                ValueDictionary fields;
                if (!str(name) || !dictionary(fields, depth)) return false;
                // The decoder is copied under the lock and called after its release. The mutex is
                // not recursive, so a decoder that itself unarchives an object or registers a
                // class would deadlock if it were called with the lock held.
                NSKeyedArchiver::Decoder decoder;
                {
                    std::lock_guard lock(registryMutex());
                    auto it = registry().find(name);
                    if (it != registry().end()) decoder = it->second;
                }
                if (!decoder) {
                    err = "unknown class " + name;
                    return false;
                }
                // The fields are already decoded, nested objects included, so decoders run from
                // the innermost object outwards. A null result fails the whole read.
                auto obj = decoder(fields);
                if (!obj) {
                    err = "object of class " + name + " could not be decoded";
                    return false;
                }
                out = Value(std::move(obj));
                return true;
            }
            default: err = "unknown tag"; return false;
        }
    }
    // Steps over one encoded value, checking it as value() would, without building it.
    bool skip(int depth) {
        if (depth > kMaxDepth) {
            err = "nesting too deep";
            return false;
        }
        std::uint8_t tag;
        if (!byte(tag)) return false;
        std::uint64_t n;
        switch (tag) {
            case TNull: case TFalse: case TTrue: return true;
            // These three have a fixed payload of eight bytes, as u64 and f64 write it.
            case TInteger: case TDouble: case TDate:
                if (!need(8)) return false;
                p += 8;
                return true;
            case TString: case TData:
                if (!varint(n) || !need(n)) return false;
                p += n;
                return true;
            case TArray:
                if (!varint(n)) return false;
                if (n > static_cast<std::uint64_t>(end - p)) {
                    err = "bad count";
                    return false;
                }
                for (std::uint64_t i = 0; i < n; ++i)
                    if (!skip(depth + 1)) return false;
                return true;
            case TDictionary: return skipDictionary(depth);
            case TObject: {
                std::string name;
                if (!str(name)) return false;
                {
                    std::lock_guard lock(registryMutex());
                    // Only the name is looked up, the decoder is not run. An object whose decoder
                    // gives null therefore passes here and fails later, in decodedValue.
                    if (!registry().count(name)) {
                        err = "unknown class " + name;
                        return false;
                    }
                }
                return skipDictionary(depth);
            }
            default: err = "unknown tag"; return false;
        }
    }
    // Counterpart of dictionary() for skip(): keys are stepped over by their length without being
    // compared.
    bool skipDictionary(int depth) {
        std::uint64_t n;
        if (!varint(n)) return false;
        if (n > static_cast<std::uint64_t>(end - p)) {
            err = "bad count";
            return false;
        }
        for (std::uint64_t i = 0, len = 0; i < n; ++i) {
            if (!varint(len) || !need(len)) return false;
            p += len;
            if (!skip(depth + 1)) return false;
        }
        return true;
    }
    bool dictionary(ValueDictionary& d, int depth) {
        std::uint64_t n;
        if (!varint(n)) return false;
        // A member takes at least two bytes, its key's length and its value's tag, so a count
        // above the number of bytes left cannot be genuine.
        if (n > static_cast<std::uint64_t>(end - p)) {
            err = "bad count";
            return false;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            std::string k;
            Value e;
            if (!str(k) || !value(e, depth + 1)) return false;
            // A key that occurs twice keeps its last value; encodedMembersWithData follows the
            // same rule.
            d[std::move(k)] = std::move(e);
        }
        return true;
    }
};

// zlib's CRC-32, started from 0. It detects accidental damage and says nothing about who wrote the
// data.
std::uint32_t checksum(const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}

// Checks an archive's frame (magic, version, checksum) and gives its body.
bool openFrame(const NSData& data, Reader& reader, std::string& why) {
    // The smallest archive has ten bytes: magic 4, version 1, a single tag such as TNull 1,
    // checksum 4. The fixed offsets used below rely on this check.
    if (data.size() < 4 + 1 + 1 + 4) {
        why = "too short";
        return false;
    }
    if (std::memcmp(data.data(), kMagic, 4) != 0) {
        why = "not an archive";
        return false;
    }
    if (data[4] != kVersion) {
        why = "unknown version";
        return false;
    }
    // Offset of the stored checksum, which covers everything before it, magic and version
    // included. In a ten-byte archive body is 6 and the reader gets the one byte at offset 5.
    std::size_t body = data.size() - 4;
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored |= static_cast<std::uint32_t>(data[body + i]) << (8 * i);
    if (stored != checksum(data.data(), body)) {
        why = "checksum mismatch";
        return false;
    }
    // The range ends where the checksum begins, so the checksum's bytes can never be read as a
    // value.
    reader = Reader{data.data() + 5, data.data() + body, {}};
    return true;
}

// Appends the checksum, lowest byte first, over all that out holds. It has to be the last step,
// since bytes added afterwards would make openFrame fail.
void sealFrame(NSData& out) {
    std::uint32_t c = checksum(out.data(), out.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
}

}  // namespace

namespace NSKeyedArchiver {

std::optional<NSData> encodedValue(const Value& value, NSError* error) {
    Writer w;
    std::string err;
    // Depth starts at 1 because these bytes are meant to become a member of a root dictionary,
    // which itself is at depth 0. What is accepted here then still fits the limit when the
    // assembled archive is read.
    if (!w.value(value, err, 1)) {
        if (error) *error = NSError(std::string(NSCocoaErrorDomain), 4866, "The data couldn't be written: " + err + ".");
        return std::nullopt;
    }
    return std::move(w.out);
}

// Writes by hand the header of a root dictionary and copies the members in unchanged. Neither the
// pointers nor the bytes are checked: each pointer must be non-null and lead to exactly one
// encoded value, as encodedValue gives it.
NSData archivedDataWithEncodedMembers(const std::vector<std::pair<std::string_view, const NSData*>>& members) {
    Writer w;
    w.out.insert(w.out.end(), kMagic, kMagic + 4);
    w.byte(kVersion);
    w.byte(TDictionary);
    w.varint(members.size());
    for (auto& [key, encoded] : members) {
        w.bytes(key.data(), key.size());
        w.out.insert(w.out.end(), encoded->begin(), encoded->end());
    }
    sealFrame(w.out);
    return std::move(w.out);
}

std::optional<NSData> archivedDataWithRootObject(const Value& root, NSError* error) {
    Writer w;
    w.out.insert(w.out.end(), kMagic, kMagic + 4);
    w.byte(kVersion);
    std::string err;
    if (!w.value(root, err, 0)) {
        if (error) *error = NSError(std::string(NSCocoaErrorDomain), 4866, "The data couldn't be written: " + err + ".");
        return std::nullopt;
    }
    sealFrame(w.out);
    return std::move(w.out);
}

// Registering a name again replaces its decoder. The name must equal what the class returns from
// archiveClassName, since that is the text stored in the archive.
void registerClass(const std::string& className, Decoder decoder) {
    std::lock_guard lock(registryMutex());
    registry()[className] = std::move(decoder);
}

}  // namespace NSKeyedArchiver

namespace NSKeyedUnarchiver {

std::optional<Value> unarchiveObjectWithData(const NSData& data, NSError* error) {
    auto fail = [&](const std::string& why) -> std::optional<Value> {
        if (error) *error = corrupt(why);
        return std::nullopt;
    };
    Reader r{nullptr, nullptr, {}};
    std::string why;
    if (!openFrame(data, r, why)) return fail(why);
    Value v;
    if (!r.value(v, 0)) return fail(r.err);
    // A complete value has to use up the body; bytes left over mean that the structure is not what
    // was written.
    if (r.p != r.end) return fail("trailing bytes");
    return v;
}

std::optional<std::vector<std::pair<std::string, NSData>>> encodedMembersWithData(const NSData& data, NSError* error) {
    using Members = std::vector<std::pair<std::string, NSData>>;
    auto fail = [&](const std::string& why) -> std::optional<Members> {
        if (error) *error = corrupt(why);
        return std::nullopt;
    };
    Reader r{nullptr, nullptr, {}};
    std::string why;
    if (!openFrame(data, r, why)) return fail(why);
    std::uint8_t tag;
    if (!r.byte(tag)) return fail(r.err);
    if (tag != TDictionary) return fail("the root is not a dictionary");
    std::uint64_t n;
    if (!r.varint(n)) return fail(r.err);
    if (n > static_cast<std::uint64_t>(r.end - r.p)) return fail("bad count");
    Members members;
    // The bound on n above keeps this reserve within the size of the data.
    members.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string key;
        if (!r.str(key)) return fail(r.err);
        const std::uint8_t* start = r.p;
        // Steps over the value to find its end; the bytes between start and p become the member.
        // Depth 1 matches that of a root dictionary's members.
        if (!r.skip(1)) return fail(r.err);
        // A key given twice keeps its last value, as a decoded dictionary would.
        std::erase_if(members, [&](const auto& m) { return m.first == key; });
        members.emplace_back(std::move(key), NSData(start, r.p));
    }
    if (r.p != r.end) return fail("trailing bytes");
    return members;
}

std::optional<Value> decodedValue(const NSData& encoded, NSError* error) {
    Reader r{encoded.data(), encoded.data() + encoded.size(), {}};
    Value v;
    // A failed read sets err, so an empty err in this branch means that the value was read but
    // bytes remained. Empty input fails as truncated.
    if (!r.value(v, 1) || r.p != r.end) {
        if (error) *error = corrupt(r.err.empty() ? "trailing bytes" : r.err);
        return std::nullopt;
    }
    return v;
}

}  // namespace NSKeyedUnarchiver
