#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

// Category files as a shop would have them after years of use: realistic
// Russian colours, appliance names and brands, prices and identifiers,
// lines as the save command writes them. The same arguments always give
// the same bytes, so the benchmarks and the tools they are compared with
// read identical files.

// `lines` lines of category `category` (0 to 5).
QByteArray sampleCategoryFile(int category, std::size_t lines);

// Writes the six category files into `directory`, `lines` lines each; with
// `deliveryOnly` the five other files are written empty. Throws
// std::runtime_error when a file cannot be written.
void writeSampleFiles(const QString& directory, std::size_t lines, bool deliveryOnly);
