#include "NarrowCodec.h"

#include "FileText.h"

#include <QByteArray>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cerrno>
#include <iconv.h>
#include <stdexcept>
#include <vector>

namespace {

std::string normalised(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_')
            continue;
        out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return out;
}

// The iconv descriptors of one thread, opened on first use and kept to the
// thread's end: opening one costs far more than converting a field. A
// descriptor keeps shift state, so it is never shared between threads, and
// every use starts by resetting it.
class ThreadDescriptors {
public:
    ThreadDescriptors() = default;
    ThreadDescriptors(const ThreadDescriptors&) = delete;
    ThreadDescriptors& operator=(const ThreadDescriptors&) = delete;
    ~ThreadDescriptors() {
        for (const Entry& entry : entries_)
            iconv_close(entry.cd);
    }

    // A descriptor from `from` to `to` in its initial state, or
    // (iconv_t)-1 when iconv knows no such conversion.
    iconv_t get(const std::string& to, const std::string& from) {
        for (const Entry& entry : entries_) {
            if (entry.to == to && entry.from == from) {
                iconv(entry.cd, nullptr, nullptr, nullptr, nullptr);
                return entry.cd;
            }
        }
        const iconv_t cd = iconv_open(to.c_str(), from.c_str());
        if (cd != failed())
            entries_.push_back({to, from, cd});
        return cd;
    }

    static iconv_t failed() { return reinterpret_cast<iconv_t>(-1); }

private:
    struct Entry {
        std::string to;
        std::string from;
        iconv_t cd;
    };
    std::vector<Entry> entries_; // a code page or two each way: a list will do
};

iconv_t threadDescriptor(const std::string& to, const std::string& from) {
    thread_local ThreadDescriptors descriptors;
    const iconv_t cd = descriptors.get(to, from);
    if (cd == ThreadDescriptors::failed())
        throw std::invalid_argument("iconv cannot convert from " + from + " to " + to);
    return cd;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Runs iconv over all of `in`. On a byte sequence the target lacks (or the
// source does not hold), writes `substitute` and skips `skip(first byte)` bytes.
template <typename Skip>
std::string convert(iconv_t cd, std::string_view in, std::string_view substitute, Skip skip) {
    std::string out;
    out.resize(in.size() * 4 + 16);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (r != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            const std::size_t used = static_cast<std::size_t>(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: an unconvertible or truncated sequence.
        const std::size_t n = std::min(inLeft, skip(static_cast<unsigned char>(*inPtr)));
        inPtr += n;
        inLeft -= n;
        if (outLeft < substitute.size() + 1) {
            const std::size_t used = static_cast<std::size_t>(outPtr - out.data());
            out.resize(out.size() * 2 + substitute.size());
            outPtr = out.data() + used;
            outLeft = out.size() - used;
        }
        outPtr = std::copy(substitute.begin(), substitute.end(), outPtr);
        outLeft -= substitute.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(static_cast<std::size_t>(outPtr - out.data()));
    return out;
}

// QString::fromUtf8 drops a byte-order mark at the start; in a record's text
// U+FEFF is a character like any other and must survive a round trip.
QString fromUtf8KeepingMark(std::string_view bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// glibc's iconv drops the Unicode tag characters (U+E0000 to U+E007F)
// without a word when the target code page lacks them; like every other
// character a code page lacks, they must come out as "?".
QString withTagCharactersMarked(QStringView text) {
    const auto isTag = [](QStringView t, qsizetype i) {
        return t[i].unicode() == 0xDB40 && i + 1 < t.size() && t[i + 1].unicode() >= 0xDC00 &&
               t[i + 1].unicode() <= 0xDC7F;
    };
    QString marked;
    marked.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isTag(text, i)) {
            marked += u'?';
            ++i;
        } else {
            marked += text[i];
        }
    }
    return marked;
}

std::string truncateAtNul(std::string s) {
    const auto nul = s.find('\0');
    if (nul != std::string::npos)
        s.resize(nul);
    return s;
}

// Whether the code page has bytes for the one character `c` that read back
// as the same character: no "?", nothing dropped, no look-alike.
bool keeps(iconv_t to, iconv_t back, QStringView c) {
    const QByteArray utf8 = c.toUtf8();
    std::string narrow(16, '\0');
    char* in = const_cast<char*>(utf8.constData());
    std::size_t inLeft = std::size_t(utf8.size());
    char* out = narrow.data();
    std::size_t outLeft = narrow.size();
    iconv(to, nullptr, nullptr, nullptr, nullptr);
    const std::size_t r = iconv(to, &in, &inLeft, &out, &outLeft);
    narrow.resize(narrow.size() - outLeft);
    if (r == static_cast<std::size_t>(-1) || r > 0 || inLeft > 0 || narrow.empty())
        return false;
    iconv(back, nullptr, nullptr, nullptr, nullptr);
    const std::string again =
        convert(back, narrow, "\xEF\xBF\xBD", [](unsigned char) { return std::size_t{1}; });
    return again == std::string_view(utf8.constData(), std::size_t(utf8.size()));
}

// A character of `text` from position `i`, a surrogate pair read as one; an
// unpaired surrogate is returned as it stands. Advances `i` past it.
char32_t nextCharacter(QStringView text, qsizetype& i) {
    const char16_t unit = text[i++].unicode();
    if (QChar::isHighSurrogate(unit) && i < text.size() && QChar::isLowSurrogate(text[i].unicode()))
        return QChar::surrogateToUcs4(unit, text[i++].unicode());
    return unit;
}

// What iconv writes for `text` (without NULs) in Windows-1251: the table
// holds exactly the characters iconv's CP1251 holds, and every other one,
// an unpaired surrogate or a tag character included, is a "?".
std::string encodeWindows1251(QStringView text) {
    std::string out(std::size_t(text.size()), '\0');
    std::size_t n = 0;
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = nextCharacter(text, i);
        const unsigned char b = c < 0x80 ? static_cast<unsigned char>(c) : windows1251ByteOf(c);
        out[n++] = b != 0 || c == 0 ? static_cast<char>(b) : '?';
    }
    out.resize(n);
    return out;
}

// encodeWindows1251 of the text that round-trip UTF-8 bytes decode to:
// every sequence there is a well-formed character, so it needs no checks.
// Writes at most utf8.size() bytes to `out` and returns how many.
std::size_t windows1251FromUtf8(std::string_view utf8, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    std::size_t n = 0;
    while (p != end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            if (lead == 0)
                break; // a NUL character ends the narrow text
            out[n++] = static_cast<char>(lead);
            ++p;
            continue;
        }
        char32_t c;
        if (lead < 0xE0) {
            c = (char32_t(lead & 0x1F) << 6) | (p[1] & 0x3F);
            p += 2;
        } else if (lead < 0xF0) {
            c = (char32_t(lead & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            p += 3;
        } else {
            c = 0x10000; // past the BMP: no character of Windows-1251
            p += 4;
        }
        // А to я, most of any Russian text, lie in order from 0xC0.
        const unsigned char b = c >= 0x0410 && c <= 0x044F ? static_cast<unsigned char>(c - 0x350)
                                                           : windows1251ByteOf(c);
        out[n++] = b != 0 ? static_cast<char>(b) : '?';
    }
    return n;
}

std::string windows1251FromUtf8(std::string_view utf8) {
    // Built aside and copied, so that the text's capacity is its length
    // (Cyrillic takes half the bytes it took in UTF-8): records are many.
    constexpr std::size_t onStack = 256;
    if (utf8.size() <= onStack) {
        std::array<char, onStack> buffer;
        return std::string(buffer.data(), windows1251FromUtf8(utf8, buffer.data()));
    }
    std::string out(utf8.size(), '\0');
    out.resize(windows1251FromUtf8(utf8, out.data()));
    out.shrink_to_fit();
    return out;
}

} // namespace

bool isWindows1251CodePageName(std::string_view name) {
    const std::string n = normalised(name);
    return n == "CP1251" || n == "WINDOWS1251";
}

bool isUtf8CodePageName(std::string_view name) {
    const std::string n = normalised(name);
    return n == "UTF8";
}

NarrowCodec::NarrowCodec(std::string codePage, Engine engine)
    : codePage_(std::move(codePage)), utf8_(isUtf8CodePageName(codePage_)),
      table_(engine == Engine::Fastest && isWindows1251CodePageName(codePage_)) {
    if (!utf8_) {
        // Also for the table: a name iconv does not know is refused alike.
        const iconv_t probe = iconv_open("UTF-8", codePage_.c_str());
        if (probe == ThreadDescriptors::failed())
            throw std::invalid_argument("unknown code page: " + codePage_);
        iconv_close(probe);
    }
}

std::string NarrowCodec::encode(QStringView text) const {
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text = text.left(nul);
    if (utf8_) {
        const QByteArray utf8 = text.toUtf8();
        return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    if (table_)
        return encodeWindows1251(text);
    const QByteArray utf8 =
        text.contains(QChar(0xDB40)) ? withTagCharactersMarked(text).toUtf8() : text.toUtf8();
    return truncateAtNul(convert(threadDescriptor(codePage_, "UTF-8"),
                                 std::string_view(utf8.constData(), std::size_t(utf8.size())), "?",
                                 utf8SequenceLength));
}

QString NarrowCodec::decode(std::string_view bytes) const {
    const auto nul = bytes.find('\0');
    if (nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);
    if (utf8_)
        return fromUtf8KeepingMark(bytes);
    if (table_)
        return decodeWindows1251(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    const std::string utf8 = convert(threadDescriptor("UTF-8", codePage_), bytes, "\xEF\xBF\xBD",
                                     [](unsigned char) { return std::size_t{1}; });
    return fromUtf8KeepingMark(utf8);
}

std::string NarrowCodec::encodeUtf8(std::string_view utf8) const {
    if (utf8_) {
        // A fresh string of the bytes up to a NUL: its capacity is its length.
        const auto nul = utf8.find('\0');
        return std::string(utf8.substr(0, nul));
    }
    if (table_)
        return windows1251FromUtf8(utf8);
    return encode(fromUtf8KeepingMark(utf8));
}

std::optional<char32_t> NarrowCodec::firstUnrepresentable(QStringView text) const {
    const auto isAscii = [](QChar c) { return c.unicode() < 0x80; };
    if (std::all_of(text.begin(), text.end(), isAscii))
        return std::nullopt;
    if (table_) {
        for (qsizetype i = 0; i < text.size();) {
            const char32_t c = nextCharacter(text, i);
            if (c >= 0x80 && windows1251ByteOf(c) == 0)
                return c; // an unpaired surrogate among them
        }
        return std::nullopt;
    }
    // UTF-8 holds every character: only unpaired surrogates are looked for.
    const iconv_t to = utf8_ ? ThreadDescriptors::failed() : threadDescriptor(codePage_, "UTF-8");
    const iconv_t back = utf8_ ? ThreadDescriptors::failed() : threadDescriptor("UTF-8", codePage_);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80)
            continue;
        char32_t c = unit;
        qsizetype units = 1;
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
            units = 2;
        } else if (QChar::isSurrogate(unit)) {
            return c;
        }
        if (!utf8_ && !keeps(to, back, text.sliced(i, units)))
            return c;
        i += units - 1;
    }
    return std::nullopt;
}
