#pragma once

#include "ConnectionString.h"
#include "PgConnection.h"
#include "PostgresCluster.h"
#include "SchemaSql.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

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
