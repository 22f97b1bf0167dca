#pragma once

#include "FileText.h"

#include <QByteArray>
#include <QStringView>
#include <cstdint>
#include <gtest/gtest.h>
#include <ios>

// The text as a Windows-1251 file holds it, through the program's own
// encoder (which the code page tests check against iconv). A character the
// code page lacks fails the test: the case meant a text that it can hold.
inline QByteArray inWindows1251(QStringView text) {
    QByteArray out;
    if (const auto lacking = encodeText(text, FileEncoding::Windows1251, out))
        ADD_FAILURE() << "Windows-1251 has no U+" << std::hex << std::uint32_t(*lacking);
    return out;
}
