#pragma once

#include "FormFixture.h"
#include "PgConnection.h"
#include "PostgresCluster.h"
#include "SchemaSql.h"

#include <memory>
#include <string>

// A window's test on a database of its own on the cluster, with the
// program's schema, and the test's own connection to it for what another
// workstation does. A test that derives from it goes on with its own set-up
// only unless this one skipped or failed.
class DatabaseFormTest : public FormTest {
protected:
    void SetUp() override {
        REQUIRE_POSTGRES();
        FormTest::SetUp();
        database_ = PostgresCluster::instance().newDatabase();
        conninfo_ = PostgresCluster::instance().conninfo(database_);
        server_ = std::make_unique<PgConnection>(conninfo_);
        ASSERT_TRUE(schema::createSchema(*server_));
    }
    bool setUpStopped() const { return IsSkipped() || HasFatalFailure(); }

    std::string database_, conninfo_;
    std::unique_ptr<PgConnection> server_;
};
