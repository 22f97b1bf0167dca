#pragma once

#include "ChangeListener.h"
#include "ConnectionString.h"
#include "PgConnection.h"
#include "PostgresCluster.h"
#include "SchemaSql.h"

#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

// A test of its own database on the cluster, with the program's schema.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_POSTGRES();
        database_ = PostgresCluster::instance().newDatabase();
        conninfo_ = PostgresCluster::instance().conninfo(database_);
        connection_ = std::make_unique<PgConnection>(conninfo_);
        ASSERT_TRUE(schema::createSchema(*connection_));
    }

    PgConnection& connection() { return *connection_; }
    std::string database_, conninfo_;
    std::unique_ptr<PgConnection> connection_;
};

// The notices that reach `listener`, waiting on its socket for the first.
// The limit only keeps a listener that hears nothing from hanging the test.
inline std::vector<ChangeNotice> awaitNotices(ChangeListener& listener) {
    std::vector<ChangeNotice> notices = listener.takeNotices();
    for (int waits = 0; notices.empty() && waits < 100; ++waits) {
        pollfd watched{listener.socket(), POLLIN, 0};
        if (poll(&watched, 1, 100) > 0)
            notices = listener.takeNotices();
    }
    return notices;
}
