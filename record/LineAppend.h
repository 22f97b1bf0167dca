#pragma once

#include <QByteArray>
#include <QString>

// Appends one complete line to the file at `path`, creating it when it is
// missing. A file whose last line has no line end gets CR LF first, so the
// new line never joins the old one. The line goes out in one write; if the
// write falls short, the file is cut back to its old length, so no half line
// is ever left. A failure throws std::runtime_error with a Russian message
// that names the file and the reason.
void appendLineToFile(const QString& path, const QByteArray& line);
