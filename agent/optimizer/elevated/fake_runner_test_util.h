// Test helper: a fake elevated batch runner that records the batches and answers as scripted.
#pragma once
#include <optional>
#include <variant>
#include <vector>

#include "agent/optimizer/elevated/elevated.h"

namespace zt::opt::testing {

// Records every batch; answers with the scripted result or error. With neither scripted, it
// answers each op with ok and "revertido" / "aplicado".
struct FakeElevatedRunner {
    std::vector<ElevatedBatch> batches;
    std::optional<ElevatedBatchResult> result;
    std::optional<ElevatedError> error;

    ElevatedRunner runner() {
        return [this](const ElevatedBatch& b) -> Result<ElevatedBatchResult, ElevatedError> {
            batches.push_back(b);
            if (error) return err(*error);
            if (result) return *result;
            ElevatedBatchResult r;
            for (size_t i = 0; i < b.ops.size(); ++i)
                r.results.push_back({i, true, std::holds_alternative<ElevatedRevertOp>(b.ops[i]) ? "revertido" : "aplicado",
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt});
            return r;
        };
    }
};

}  // namespace zt::opt::testing
