#include "SchemaSql.h"

#include <cstdio>

// Writes the schema's SQL to the file its argument names, for the package.
int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: write-schema-sql FILE\n", stderr);
        return 2;
    }
    const std::string sql = schema::creationSql();
    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(sql.data(), 1, sql.size(), out) != sql.size() || std::fclose(out)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
