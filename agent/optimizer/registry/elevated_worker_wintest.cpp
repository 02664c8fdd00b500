// The elevated batch on the real system: the request held against changes while the worker reads
// it, the worker's refusals, and a batch through the elevation prompt with this executable as the
// elevated copy.
#include <gtest/gtest.h>

#include "agent/optimizer/elevated/elevated_client.h"
#include "agent/optimizer/registry/elevated_worker.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"
#include "tests/support/child_mode.h"
#include "tests/support/under_wine.h"

namespace zt {
namespace {

using testing::ScratchDir;

// Makes this test executable able to play the elevated copy: started with this flag, it passes its
// remaining arguments to the worker's entry point. The prompt test below depends on it.
ZT_CHILD_MODE("--elevated-batch", [](const std::vector<std::string>& args) { return opt::elevated_batch_main(args); });

// Another process tries to change the file: 1 for each refusal with the sharing code.
ZT_CHILD_MODE("tamper", [](const std::vector<std::string>& args) {
    const auto w = win::wide(args.at(0));
    int refused = 0;
    // Full sharing is offered here, so a sharing refusal can come only from what the other holder
    // denies, not from this open's own demands.
    HANDLE h = ::CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    // Only the sharing code counts. A missing file or a denied right leaves the count lower, so
    // the test that expects 3 fails instead of passing for the wrong reason.
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) ++refused;
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (!::DeleteFileW(w.c_str()) && ::GetLastError() == ERROR_SHARING_VIOLATION) ++refused;
    if (!::MoveFileExW(w.c_str(), (w + L".x").c_str(), 0) && ::GetLastError() == ERROR_SHARING_VIOLATION) ++refused;
    return refused;
});

class WinElevated : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept as an optional so that TearDown can tell a variable that was not set, which it
        // deletes by passing null, from one with a value to put back.
        saved_ = env::get("LOCALAPPDATA");
        ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", win::wide(dir_.path()).c_str()));
        ASSERT_TRUE(fs::create_dirs(elev_));
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved_ ? win::wide(*saved_).c_str() : nullptr);
    }

    // Must stay declared before the paths below, whose initializers use it; members are built in
    // declaration order.
    ScratchDir dir_;
    std::optional<std::string> saved_;
    const std::string elev_ = dir_ / "Zantor\\elev";
    const std::string req_ = elev_ + "\\req-1-2.json";
    const std::string resp_ = elev_ + "\\resp-1-2.json";
};

// One operation names a service that does not exist and the other an action the worker does not
// permit. Both end in a message, so running the plan with dryRun false changes nothing on the
// system.
const std::string kPlan =
    R"({"protocol":2,"parentPid":1,"dryRun":false,"ops":[{"op":"plan","actionId":"A-SVC-OEM-DISABLE",)"
    R"("target":{"kind":"service","name":"ZantorNaoExiste"},"params":{}},{"op":"apply","actionId":"A-PROC-PRIORITY",)"
    R"("target":{"kind":"powerScheme"},"params":{}}]})";

// The handle from HeldFile stays open through both halves: first another process fails to touch
// the file, then the worker reads that same file while it is still held.
TEST_F(WinElevated, TheRequestIsHeldWhileTheWorkerReadsIt) {
    auto held = fs::HeldFile::create(req_, kPlan);
    ASSERT_TRUE(held) << held.error().text();
    auto child = shell::spawn_self({"--zt-child", "tamper", req_});
    ASSERT_TRUE(child) << child.error().text();
    auto code = child->wait(std::chrono::seconds(30));
    ASSERT_TRUE(code && code->has_value());
    EXPECT_EQ(**code, 3u);  // writing, deleting and renaming were all refused
    EXPECT_EQ(*fs::read_file_unlinked(req_, 1 << 20), kPlan);

    // Skipping only here lets an ordinary account still run the sharing checks above.
    if (!proc::is_admin()) GTEST_SKIP() << "the worker needs an administrator";
    ASSERT_EQ(opt::elevated_batch_main({req_, resp_}), opt::worker_exit::written);
    auto answer = opt::deserialize_elevated_batch_result(*fs::read_file(resp_));
    ASSERT_TRUE(answer) << answer.error();
    // A refused operation does not fail the batch: the worker still exits with the written code
    // and gives one result per operation, in request order.
    ASSERT_EQ(answer->results.size(), 2u);
    EXPECT_EQ(answer->results[0].message, "pré-condição: serviço \"ZantorNaoExiste\" não existe");
    EXPECT_EQ(answer->results[1].message, "ação desconhecida: A-PROC-PRIORITY não é permitida no helper elevado");
    // The hold has to end first, since deleting the file under it is refused, as the child process
    // showed.
    held->close();
    EXPECT_TRUE(fs::remove_file(req_));
}

// The request has valid content but two names, so the link is the only reason left for refusing
// it.
TEST_F(WinElevated, ASecondNameOfTheRequestIsRefused) {
    const std::string elsewhere = dir_ / "pedido.json";
    ASSERT_TRUE(fs::write_file(elsewhere, kPlan));
    if (!::CreateHardLinkW(win::wide(req_).c_str(), win::wide(elsewhere).c_str(), nullptr))
        GTEST_SKIP() << "no hard links here: " << ::GetLastError();
    EXPECT_EQ(fs::read_file_unlinked(req_, 1 << 20).error().code, fs::kLinkedFileRefused);
    if (proc::is_admin()) {
        EXPECT_EQ(opt::elevated_batch_main({req_, resp_}), opt::worker_exit::bad_request);
    }
    EXPECT_FALSE(fs::exists(resp_));
    // Same file name, one folder too high. This runs outside the administrator branch, so the
    // bad-paths answer is expected from an ordinary account as well.
    EXPECT_EQ(opt::elevated_batch_main({dir_ / "Zantor\\req-1-2.json", resp_}), opt::worker_exit::bad_paths);
}

// Goes the whole way: the client sends the batch, an elevated copy runs it and the client reads
// the answer. Systems that cannot start such a copy are recognised by the beginning of the error
// text and skipped; another error fails the test.
TEST_F(WinElevated, ABatchThroughThePrompt) {
    opt::ElevatedBatch batch = opt::elevated_batch_new();
    batch.ops.push_back(opt::ElevatedPlanOp{"A-SVC-OEM-DISABLE", opt::ServiceTarget{"ZantorNaoExiste"}, json::Json::object()});
    auto r = opt::run_elevated_batch(batch);
    if (!r && r.error().text.starts_with("ShellExecuteEx(runas)"))
        GTEST_SKIP() << "this system cannot start a program through runas: " << r.error().text;
    // Wine gives every file to the account that runs it: no folder is one only administrators
    // can change, so no elevated copy starts there (the check itself: file_security_test.cpp).
    if (!r && under_wine() && r.error().text.starts_with("O Zantor está em "))
        GTEST_SKIP() << r.error().text;
    ASSERT_TRUE(r) << opt::elevated_error_fmt(r.error());
    ASSERT_EQ(r->results.size(), 1u);
    EXPECT_EQ(r->results[0].message, "pré-condição: serviço \"ZantorNaoExiste\" não existe");
    // After a finished batch neither request nor answer may remain in the folder, and the list of
    // sent batches must be empty too.
    auto left = fs::list_dir(elev_);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    EXPECT_TRUE(opt::load_sent_batches(opt::sent_batches_path()).value().empty());
}

}  // namespace
}  // namespace zt
