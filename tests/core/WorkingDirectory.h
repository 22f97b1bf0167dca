#pragma once

#include "TemporaryFolder.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

// Runs each test in a fresh, empty working directory, where the category
// files are looked for.
class InTemporaryDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ASSERT_TRUE(workingDirectory_.enter(folder_.path()));
    }
    void TearDown() override { workingDirectory_.leave(); }

    static QByteArray readAll(const QString& name) { return TemporaryFolder::readFile(name); }
    static void write(const QString& name, const QByteArray& bytes) {
        TemporaryFolder::writeFile(name, bytes);
    }

private:
    TemporaryFolder folder_;
    WorkingDirectory workingDirectory_;
};
