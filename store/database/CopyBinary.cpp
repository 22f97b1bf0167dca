#include "CopyBinary.h"

namespace copybinary {

void appendHeader(std::string& out) {
    static constexpr char signature[] = "PGCOPY\n\377\r\n";
    out.append(signature, sizeof signature); // with its closing NUL, as the format has it
    appendBigEndian(out, 0, 4);              // flags: no OIDs
    appendBigEndian(out, 0, 4);              // no header extension
}

void appendTrailer(std::string& out) { appendBigEndian(out, 0xFFFF, 2); }

} // namespace copybinary
