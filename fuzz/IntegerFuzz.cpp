// The integer rule of the category files and the entry grid against the
// plain reference of ReferenceInteger.h. Both overloads of parseInteger are
// checked, the UTF-16 one with the input widened byte by byte and with the
// input read as code units.

#include "FuzzSupport.h"

#include "IntegerText.h"
#include "ReferenceInteger.h"

#include <QString>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::string show(std::optional<int32_t> v) { return v ? std::to_string(*v) : "nothing"; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Bytes as they are, and the same bytes widened to UTF-16 one by one.
    std::u32string widened;
    for (unsigned char c : bytes)
        widened += char32_t(c);
    const auto expected = referenceInteger(widened);
    const auto narrow = parseInteger(bytes);
    FUZZ_CHECK(narrow == expected, "bytes: %s, reference %s", show(narrow).c_str(),
               show(expected).c_str());
    const QString latin1 = QString::fromLatin1(bytes.data(), qsizetype(size));
    const auto wide = parseInteger(QStringView(latin1));
    FUZZ_CHECK(wide == expected, "widened: %s, reference %s", show(wide).c_str(),
               show(expected).c_str());

    // The input read as UTF-16 code units, so that characters above U+00FF
    // whose low byte is a digit or a blank are tried too.
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size / 2 * 2);
    std::u32string unitText;
    for (QChar c : units)
        unitText += char32_t(c.unicode());
    const auto unitsExpected = referenceInteger(unitText);
    const auto unitsResult = parseInteger(QStringView(units));
    FUZZ_CHECK(unitsResult == unitsExpected, "units: %s, reference %s", show(unitsResult).c_str(),
               show(unitsExpected).c_str());
    return 0;
}
