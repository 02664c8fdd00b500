/*
 * Runs the path check and the whole-file write on a simulated machine, where a named file system
 * call can be made to fail on demand. That lets the tests stop the write at a chosen step and then
 * look at what is left: the reported step and code, the target's content and the temporary
 * sibling. Each test builds its own machine, so files do not carry over between tests.
 */
#include "agent/base/json_file.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

using testing::TempMachine;

// Some paths break two rules at once and so pin the order: C:\nao\existe\report.txt has both a
// wrong extension and a missing folder, and must be refused for the extension. "C:relatorio.json"
// has a drive but no root, so it is still relative. A name that is only ".json" counts as having
// no extension.
TEST(JsonTargetCheck, RefusalsInOrder) {
    TempMachine m;
    // A plain file, used below as the parent of r.json: a parent that exists but is not a folder
    // is refused like a missing one.
    ASSERT_TRUE(fs::write_file("C:\\Users\\Gamer\\Desktop\\arquivo", "x"));
    struct Case {
        const char* path;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"relatorio.json", "caminho precisa ser absoluto"},
        {"Users\\Gamer\\Desktop\\r.json", "caminho precisa ser absoluto"},
        {"C:relatorio.json", "caminho precisa ser absoluto"},
        {"C:\\nao\\existe\\report.txt", "o arquivo precisa ter extensão .json"},
        {"C:\\Users\\Gamer\\Desktop\\.json", "o arquivo precisa ter extensão .json"},
        {"C:\\Users\\Gamer\\Desktop\\..", "o arquivo precisa ter extensão .json"},
        {"C:\\Users\\Gamer\\Desktop\\semextensao", "o arquivo precisa ter extensão .json"},
        {"C:\\nao\\existe\\r.json", "pasta de destino inexistente"},
        {"C:\\Users\\Gamer\\Desktop\\arquivo\\r.json", "pasta de destino inexistente"},
        {"C:\\Users\\Gamer\\Desktop\\REPORT.JSON", nullptr},
        {"c:/users/gamer/desktop/r.Json", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = json_target_check(c.path);
        // The texts are compared exactly, so rewording a message in the check means changing this
        // table too.
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
    EXPECT_FALSE(fs::exists("C:\\nao"));  // the check creates nothing
}

TEST(JsonWriteAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempMachine m;
    ASSERT_TRUE(fs::create_dirs("C:\\x"));
    ASSERT_TRUE(fs::write_file("C:\\x\\data.json", "{\"v\":1}"));
    for (auto seq : {WriteSequence::Simple, WriteSequence::Durable}) {
        ASSERT_TRUE(json_write_atomic("C:\\x\\data.json", "{\"v\":2}", seq));
        EXPECT_EQ(*fs::read_file("C:\\x\\data.json"), "{\"v\":2}");
        EXPECT_FALSE(fs::exists("C:\\x\\data.json.tmp"));
    }
    EXPECT_EQ(json_temp_sibling("C:\\state\\watch_only.json"), "C:\\state\\watch_only.json.tmp");
}

// The same missing folder is no obstacle to Simple and an error for Durable.
TEST(JsonWriteAtomic, SimpleCreatesFoldersDurableDoesNot) {
    TempMachine m;
    ASSERT_TRUE(json_write_atomic("C:\\novo\\state\\watch_only.json", "[]", WriteSequence::Simple));
    EXPECT_EQ(*fs::read_file("C:\\novo\\state\\watch_only.json"), "[]");
    // With no folder step in this sequence, the missing folder first shows when the temporary file
    // is created, so the error names that file and not the target.
    auto r = json_write_atomic("C:\\outro\\export.json", "{}", WriteSequence::Durable);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, WriteStep::CreateTemp);
    EXPECT_EQ(r.error().path, "C:\\outro\\export.json.tmp");
    EXPECT_EQ(r.error().os.code, win_error::path_not_found);
}

// The create_dirs row fails although C:\x is already there, because Simple makes that call every
// time. "fs.rename" stops the move of both sequences, while "fs.rename.durable" is listed with
// Durable alone.
TEST(JsonWriteAtomic, AnyFailedStepKeepsTheOldFileWhole) {
    struct Case {
        const char* call;
        WriteStep step;
        WriteSequence seq;
    } cases[] = {
        {"fs.create_dirs", WriteStep::CreateFolders, WriteSequence::Simple},
        {"fs.create", WriteStep::CreateTemp, WriteSequence::Durable},
        {"fs.write", WriteStep::Write, WriteSequence::Simple},
        {"fs.write", WriteStep::Write, WriteSequence::Durable},
        {"fs.flush", WriteStep::Flush, WriteSequence::Durable},
        {"fs.rename", WriteStep::Move, WriteSequence::Simple},
        {"fs.rename", WriteStep::Move, WriteSequence::Durable},
        {"fs.rename.durable", WriteStep::Move, WriteSequence::Durable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        TempMachine m;
        ASSERT_TRUE(fs::create_dirs("C:\\x"));
        ASSERT_TRUE(fs::write_file("C:\\x\\data.json", "{\"old\":true}"));
        // Armed only after the old file is in place, so the setup cannot trip over it. The code is
        // passed through the write unchanged and must come back in the error.
        sim::inject_failure(c.call, 112);
        auto r = json_write_atomic("C:\\x\\data.json", "{\"new\":true}", c.seq);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().step, c.step);
        EXPECT_EQ(r.error().os.code, 112u);
        // Cleared before the checks, which then read the disk as the failed write left it.
        sim::clear_failures();
        EXPECT_EQ(*fs::read_file("C:\\x\\data.json"), "{\"old\":true}");
        EXPECT_FALSE(fs::exists("C:\\x\\data.json.tmp"));
    }
}

// A failure set on the durable move alone tells the two sequences apart: Simple still succeeds
// with it armed, Durable stops at its last step. Were Durable to use the plain move, its write
// would pass and this test would fail.
TEST(JsonWriteAtomic, OnlyTheDurableMoveWritesThrough) {
    TempMachine m;
    ASSERT_TRUE(fs::create_dirs("C:\\x"));
    sim::inject_failure("fs.rename.durable", 5);
    EXPECT_TRUE(json_write_atomic("C:\\x\\simple.json", "1", WriteSequence::Simple));
    auto r = json_write_atomic("C:\\x\\durable.json", "2", WriteSequence::Durable);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, WriteStep::Move);
    // The target did not exist before, so a failed move must not leave a new one either.
    EXPECT_FALSE(fs::exists("C:\\x\\durable.json"));
}

}  // namespace
}  // namespace zt
